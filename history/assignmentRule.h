#pragma once
// Which poller of a site serves each room: the rule the database's round applies
// (vistrel.assign_round, in pgHistorySchema) under its lock, here as a plain function so that
// its cases can be tabled and fuzzed, and held to the database's answer on a real server.
//   1. A room with no poller, or whose poller is not live, goes (in the order of its host,
//      byte by byte) to the live poller holding the fewest rooms at that moment (ties: the
//      smallest id): a lost poller's rooms spread evenly over the others, all in one round.
//      A round that does not claim (the beat of a poller in its first beat interval) leaves
//      such rooms where they are: at a cold start the pollers started together have all
//      beaten before the first claiming round spreads the rooms over them.
//   2. Then, while the most loaded live poller (ties: the smallest id) holds at least two
//      rooms more than the least loaded (ties: the smallest id), its last room (by host)
//      moves to the least loaded, at most maxMoves times: a returning poller fills
//      gradually. A spread of one room is balanced, and every such move lowers the sum of
//      the squared loads, so a fixed set of pollers never sees a room go back and forth.
//   3. With no live poller nothing changes: nobody can take a room, and the first poller
//      back resumes its own rather than one taking all.
// A room not in the list keeps no assignment.
#include <QByteArray>

#include <map>
#include <vector>

namespace assignmentRule {

struct input {
    std::vector<QByteArray> rooms; // the site's rooms (hosts), each once
    std::vector<int> live;         // the live pollers' ids, each once
    std::map<QByteArray, int> now; // the assignment as it stands: host -> poller
    int maxMoves = 0;              // the balancing moves this round may make
    bool claim = true;             // whether rooms without a live poller are given one (step 1)
};

struct result {
    std::map<QByteArray, int> next; // every room's poller (none when there is no live poller)
    int takenOver = 0;              // rooms given a poller by step 1
    int balanced = 0;               // rooms moved by step 2
};

result round(const input& in);

} // namespace assignmentRule
