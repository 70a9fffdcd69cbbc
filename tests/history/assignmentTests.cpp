// The assignment's rule: rooms taken over from a lost poller at once and evenly, moved
// back to a returning one a bounded number per round, and never back and forth.
#include "history/assignmentRule.h"
#include "tests/support/assignmentInvariants.h"

#include <QList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>

namespace {

using assignmentRule::input;

std::vector<QByteArray> hosts(int n)
{
    std::vector<QByteArray> out;
    for (int i = 1; i <= n; ++i) out.push_back("h" + QByteArray::number(i).rightJustified(2, '0'));
    return out;
}

// "1:h01 h02,2:h03": each poller's rooms.
std::map<QByteArray, int> parse(const std::string& text)
{
    std::map<QByteArray, int> out;
    for (const auto& part : QByteArray::fromStdString(text).split(',')) {
        if (part.isEmpty()) continue;
        const auto pair = part.split(':');
        for (const auto& host : pair[1].split(' '))
            if (!host.isEmpty()) out[host] = pair[0].toInt();
    }
    return out;
}

std::string show(const std::map<QByteArray, int>& a)
{
    std::map<int, QByteArray> by;
    for (const auto& [host, p] : a) by[p] += (by[p].isEmpty() ? "" : " ") + host;
    std::string out;
    for (const auto& [p, list] : by) out += (out.empty() ? "" : ",") + std::to_string(p) + ":" + list.toStdString();
    return out;
}

TEST(assignmentRule, aRoundAnswersEachCase)
{
    const struct {
        const char* what;
        int rooms;
        std::vector<int> live;
        std::string now;
        int maxMoves;
        std::string next;
        int takenOver, balanced;
    } cases[] = {
        {"the first poller takes every room", 4, {1}, "", 20, "1:h01 h02 h03 h04", 4, 0},
        {"three pollers share new rooms in turn", 7, {1, 2, 3}, "", 20, "1:h01 h04 h07,2:h02 h05,3:h03 h06", 7, 0},
        {"a lost poller's rooms go to the least loaded, one at a time",
         9,
         {1, 3},
         "1:h01 h02 h03,2:h04 h05 h06,3:h07 h08 h09",
         0,
         "1:h01 h02 h03 h04 h06,3:h05 h07 h08 h09",
         3,
         0},
        {"a returning poller gets the most loaded's last rooms, bounded",
         9,
         {1, 2, 3},
         "1:h01 h02 h03 h04 h06,3:h05 h07 h08 h09",
         2,
         "1:h01 h02 h03,2:h04 h06,3:h05 h07 h08 h09",
         0,
         2},
        {"the next round goes on from there",
         9,
         {1, 2, 3},
         "1:h01 h02 h03,2:h04 h06,3:h05 h07 h08 h09",
         2,
         "1:h01 h02 h03,2:h04 h06 h09,3:h05 h07 h08",
         0,
         1},
        {"a spread of one room stays",
         7,
         {1, 2},
         "1:h01 h02 h03 h04,2:h05 h06 h07",
         20,
         "1:h01 h02 h03 h04,2:h05 h06 h07",
         0,
         0},
        {"no moves this round: only orphans are placed",
         5,
         {1, 2},
         "1:h01 h02 h03 h04",
         0,
         "1:h01 h02 h03 h04,2:h05",
         1,
         0},
        {"a room left the list, one joined", 4, {1, 2}, "1:h01 h02,2:h03 h09", 20, "1:h01 h02,2:h03 h04", 1, 0},
        {"a room of an unknown poller is an orphan", 2, {1, 2}, "1:h01,7:h02", 20, "1:h01,2:h02", 1, 0},
        {"no live poller: nothing moves", 3, {}, "1:h01,2:h02", 20, "1:h01,2:h02", 0, 0},
        {"no room: nothing to do", 0, {1, 2}, "1:h01", 20, "", 0, 0},
    };
    for (const auto& c : cases) {
        input in{hosts(c.rooms), c.live, parse(c.now), c.maxMoves};
        const auto r = assignmentRule::round(in);
        EXPECT_EQ(show(r.next), c.next) << c.what;
        EXPECT_EQ(r.takenOver, c.takenOver) << c.what;
        EXPECT_EQ(r.balanced, c.balanced) << c.what;
        EXPECT_EQ(testsupport::assignmentBroken(in, r), "") << c.what;
    }
}

// Sequences of joins, losses, returns and list changes, the rounds between them: each round
// holds to the invariants, a fixed set of pollers and rooms reaches a balance within its
// bound of rounds, and until something changes again no room moves twice.
TEST(assignmentRule, sequencesOfJoinsAndLossesStayEvenAndSettle)
{
    QRandomGenerator random(55);
    for (int run = 0; run < 200; ++run) {
        input in;
        in.rooms = hosts(random.bounded(0, 60));
        in.maxMoves = random.bounded(1, 6);
        std::set<int> live;
        for (int step = 0; step < 30; ++step) {
            const int p = random.bounded(1, 6);
            switch (random.bounded(4)) {
            case 0: live.insert(p); break;
            case 1: live.erase(p); break;
            case 2: in.rooms = hosts(random.bounded(0, 60)); break;
            default: break;
            }
            in.live.assign(live.begin(), live.end());
            std::set<QByteArray> movedOnce;
            for (int rounds = 0;; ++rounds) {
                const auto r = assignmentRule::round(in);
                ASSERT_EQ(testsupport::assignmentBroken(in, r), "") << "run " << run << " step " << step;
                for (const auto& [host, poller] : r.next) {
                    const auto was = in.now.find(host);
                    if (was != in.now.end() && was->second != poller)
                        ASSERT_TRUE(movedOnce.insert(host).second) << "run " << run << ": a room moved back";
                }
                in.now = r.next;
                if (r.balanced == 0 && r.takenOver == 0) break;
                // A returning poller fills from nothing: at most a load's worth of rounds.
                ASSERT_LE(rounds, int(in.rooms.size()) / in.maxMoves + 2) << "run " << run << ": no balance";
            }
        }
    }
}

} // namespace
