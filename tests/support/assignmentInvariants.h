/*
 * Checks one round of the assignment rule against the rules every round must keep and returns the
 * first that fails as text, or an empty string when all hold. It first rejects pollers kept for
 * rooms outside the list, then splits on whether any poller is live. With none, nothing may change
 * and nothing may be counted. Otherwise it counts, room by room, takeovers from an absent or dead
 * poller and moves between live pollers, then compares those counts, the move bound and the spread
 * of load against what the round reported.
 */
#pragma once
// What every round of the assignment's rule must leave, whatever came before: the table
// test and the fuzz target hold each round to it. "" or the first thing that fails.
#include "history/assignmentRule.h"

#include <QString>

#include <algorithm>
#include <map>
#include <set>

namespace testsupport {

inline QString assignmentBroken(const assignmentRule::input& in, const assignmentRule::result& r)
{
    // Sets drop duplicates, so a room listed twice is checked and counted once.
    const std::set<QByteArray> rooms(in.rooms.begin(), in.rooms.end());
    const std::set<int> live(in.live.begin(), in.live.end());
    for (const auto& [host, poller] : r.next)
        if (!rooms.count(host)) return "a room not in the list kept a poller: " + QString::fromLatin1(host.toHex());
    if (live.empty()) {
        for (const auto& host : rooms) {
            const auto was = in.now.find(host);
            const auto is = r.next.find(host);
            // A room found in one map but not the other, or in both with different pollers, has
            // changed.
            if ((was == in.now.end()) != (is == r.next.end()) || (is != r.next.end() && is->second != was->second))
                return QStringLiteral("with no live poller a room changed");
        }
        return r.takenOver == 0 && r.balanced == 0 ? QString() : QStringLiteral("moves counted with no live poller");
    }
    std::map<int, int> load;
    for (int p : live) load[p] = 0;
    int orphans = 0, moved = 0;
    std::set<int> takers;
    for (const auto& host : rooms) {
        const auto is = r.next.find(host);
        const auto was = in.now.find(host);
        // A room left with no poller or a dead one is allowed only when the round does not claim,
        // and then only unchanged.
        if (is == r.next.end() || !live.count(is->second)) {
            if (in.claim) return QStringLiteral("a room without a live poller");
            // A round that does not claim leaves it where it was.
            if ((was == in.now.end()) != (is == r.next.end()) || (is != r.next.end() && is->second != was->second))
                return QStringLiteral("a room without a live poller moved in a round that does not claim");
            continue;
        }
        ++load[is->second];
        // A room taken from no poller or a dead one is a takeover, not a move; its taker is noted
        // for the even-share check below.
        if (was == in.now.end() || !live.count(was->second)) {
            ++orphans;
            takers.insert(is->second);
        } else if (was->second != is->second) {
            ++moved;
        }
    }
    if (orphans > 0 && !in.claim)
        return QStringLiteral("%1 rooms taken over by a round that does not claim").arg(orphans);
    if (orphans != r.takenOver) return QStringLiteral("taken over %1, counted %2").arg(orphans).arg(r.takenOver);
    if (moved != r.balanced) return QStringLiteral("moved %1, counted %2").arg(moved).arg(r.balanced);
    // A negative bound counts as zero, so then any move fails.
    if (moved > std::max(in.maxMoves, 0)) return QStringLiteral("%1 moves past the bound").arg(moved);
    // load has an entry for every live poller, so a poller holding no rooms pulls least to 0.
    int least = rooms.size(), most = 0;
    for (const auto& [p, n] : load) {
        least = std::min(least, n);
        most = std::max(most, n);
    }
    // With loads 3, 3 and 1, a poller that took rooms over and now holds 3 fails, since 3 > 1 + 1.
    for (int p : takers)
        if (load[p] > least + 1) return QStringLiteral("poller %1 took rooms over past an even share").arg(p);
    // The loads must end within one of each other only while the move budget was not used up.
    if (moved < in.maxMoves && most - least > 1)
        return QStringLiteral("a spread of %1 left with moves to spare").arg(most - least);
    return {};
}

} // namespace testsupport
