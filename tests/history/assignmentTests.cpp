// The assignment's rule: rooms taken over from a lost poller at once and evenly, moved
// back to a returning one a bounded number per round, and never back and forth; and the
// database's round (vistrel.assign_round) giving the same answer on a real server.
#include "historyDb.h"

#include "history/assignmentRule.h"
#include "history/pgConnection.h"
#include "tests/support/assignmentInvariants.h"

#include <QList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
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

struct tableCase {
    const char* what;
    int rooms;
    std::vector<int> live;
    std::string now;
    int maxMoves;
    std::string next;
    int takenOver, balanced;
    bool claim = true;
};
const tableCase cases[] = {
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
    {"a cold start's first beats claim nothing", 4, {1, 2}, "", 20, "", 0, 0, false},
    {"a round that does not claim leaves a lost poller's rooms and still balances",
     6,
     {1, 3},
     "1:h01 h02 h03 h04,2:h05,3:h06",
     20,
     "1:h01 h02 h03,2:h05,3:h04 h06",
     0,
     1,
     false},
};

TEST(assignmentRule, aRoundAnswersEachCase)
{
    for (const auto& c : cases) {
        input in{hosts(c.rooms), c.live, parse(c.now), c.maxMoves, c.claim};
        const auto r = assignmentRule::round(in);
        EXPECT_EQ(show(r.next), c.next) << c.what;
        EXPECT_EQ(r.takenOver, c.takenOver) << c.what;
        EXPECT_EQ(r.balanced, c.balanced) << c.what;
        EXPECT_EQ(testsupport::assignmentBroken(in, r), "") << c.what;
    }
}

// Sequences of joins, losses, returns and list changes, with rounds between them until
// nothing moves: each round (before is the rule's input, after its answer) goes to check.
void sequences(quint32 seed, int runs,
               const std::function<void(const input& before, const assignmentRule::result& after, int run)>& check)
{
    QRandomGenerator random(seed);
    for (int run = 0; run < runs; ++run) {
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
            // A poller in its first beat interval beats without claiming.
            in.claim = random.bounded(4) != 0;
            for (int rounds = 0;; ++rounds) {
                const auto r = assignmentRule::round(in);
                check(in, r, run);
                in.now = r.next;
                if ((r.balanced == 0 && r.takenOver == 0) || rounds > 200) break;
            }
        }
    }
}

// Each round holds to the invariants, a fixed set of pollers and rooms reaches a balance
// within its bound of rounds, and until something changes again no room moves twice.
TEST(assignmentRule, sequencesOfJoinsAndLossesStayEvenAndSettle)
{
    std::set<QByteArray> movedOnce;
    std::vector<int> lastLive;
    std::vector<QByteArray> lastRooms;
    int rounds = 0;
    sequences(55, 200, [&](const input& in, const assignmentRule::result& r, int run) {
        if (in.live != lastLive || in.rooms != lastRooms) {
            movedOnce.clear();
            rounds = 0;
            lastLive = in.live;
            lastRooms = in.rooms;
        }
        ASSERT_EQ(testsupport::assignmentBroken(in, r), "") << "run " << run;
        for (const auto& [host, poller] : r.next) {
            const auto was = in.now.find(host);
            if (was != in.now.end() && was->second != poller)
                ASSERT_TRUE(movedOnce.insert(host).second) << "run " << run << ": a room moved back";
        }
        // A returning poller fills from nothing: at most a load's worth of rounds that move.
        if (r.balanced > 0 || r.takenOver > 0)
            ASSERT_LE(++rounds, int(in.rooms.size()) / in.maxMoves + 2) << "run " << run << ": no balance";
    });
}

// The database's round on the same inputs, in a transaction rolled back at the end (a site
// and pollers of its own, seen by no other test): every case of the table and the rounds
// of fifty sequences give the rule's answer.
class databaseRound {
public:
    databaseRound()
    {
        std::vector<std::pair<QByteArray, QByteArray>> superuser;
        for (const QString& kv : historytest::server().superuserConninfo("vistrel").split(' '))
            superuser.emplace_back(kv.section('=', 0, 0).toUtf8(), kv.section('=', 1).toUtf8());
        if (!m_db.open(superuser, 20000, {}, m_why) || !m_db.exec("BEGIN", m_why)) return;
        const auto site = m_db.query("INSERT INTO vistrel.sites (name) VALUES ('assign') RETURNING id", {}, m_why);
        if (!site) return;
        m_site = site->value(0, 0);
        for (int p = 1; p <= 7; ++p) {
            const auto id = m_db.query("INSERT INTO vistrel.pollers (site, name) VALUES ($1, $2) RETURNING id",
                                       {m_site, "p" + QByteArray::number(p)}, m_why);
            if (!id) return;
            m_ids[p] = id->value(0, 0).toInt();
            m_names[m_ids[p]] = p;
        }
    }
    ~databaseRound()
    {
        QString ignored;
        m_db.exec("ROLLBACK", ignored);
    }
    QString why() const { return m_why; }

    // The round as the database makes it from this input, with the rule's names.
    std::optional<assignmentRule::result> round(const input& in)
    {
        QByteArray rooms, hosts, pollers, live;
        for (const auto& h : in.rooms) rooms += (rooms.isEmpty() ? "" : ",") + h;
        for (const auto& [h, p] : in.now) {
            if (std::find(in.rooms.begin(), in.rooms.end(), h) == in.rooms.end()) continue;
            hosts += (hosts.isEmpty() ? "" : ",") + h;
            pollers += (pollers.isEmpty() ? "" : ",") + QByteArray::number(m_ids.at(p));
        }
        for (int p : in.live) live += (live.isEmpty() ? "" : ",") + QByteArray::number(m_ids.at(p));
        const auto array = [](const QByteArray& list) { return "{" + list + "}"; };
        // Each round from nothing, in a savepoint given back: no round leaves rows behind.
        if (!m_db.exec("SAVEPOINT round", m_why) ||
            !m_db.query("INSERT INTO vistrel.room_list (site, host) SELECT $1, unnest($2::text[])",
                        {m_site, array(rooms)}, m_why) ||
            !m_db.query("INSERT INTO vistrel.assignment (site, host, poller) SELECT $1, unnest($2::text[]), "
                        "unnest($3::integer[])",
                        {m_site, array(hosts), array(pollers)}, m_why))
            return {};
        const auto done =
            m_db.query("SELECT r[1], r[2] FROM vistrel.assign_round($1, $2::integer[], $3, $4::boolean) r",
                       {m_site, array(live), QByteArray::number(in.maxMoves), in.claim ? "true" : "false"}, m_why);
        const auto rows =
            m_db.query("SELECT host, poller FROM vistrel.assignment WHERE site = $1 ORDER BY host", {m_site}, m_why);
        if (!done || !rows || !m_db.exec("ROLLBACK TO SAVEPOINT round", m_why)) return {};
        assignmentRule::result r;
        r.takenOver = done->value(0, 0).toInt();
        r.balanced = done->value(0, 1).toInt();
        for (int i = 0; i < rows->rows(); ++i) r.next[rows->value(i, 0)] = m_names.at(rows->value(i, 1).toInt());
        return r;
    }

private:
    pgConnection m_db;
    QString m_why;
    QByteArray m_site;
    std::map<int, int> m_ids, m_names; // the rule's poller -> the database's id, and back
};

TEST(assignmentRule, theDatabaseRoundGivesTheSameAnswer)
{
    databaseRound db;
    ASSERT_EQ(db.why(), "");
    for (const auto& c : cases) {
        const input in{hosts(c.rooms), c.live, parse(c.now), c.maxMoves, c.claim};
        const auto r = db.round(in);
        ASSERT_TRUE(r) << c.what << ": " << db.why().toStdString();
        EXPECT_EQ(show(r->next), c.next) << c.what;
        EXPECT_EQ(r->takenOver, c.takenOver) << c.what;
        EXPECT_EQ(r->balanced, c.balanced) << c.what;
    }
    int rounds = 0;
    sequences(53, 50, [&](const input& in, const assignmentRule::result& rule, int run) {
        ++rounds;
        const auto r = db.round(in);
        ASSERT_TRUE(r) << db.why().toStdString();
        ASSERT_EQ(show(r->next), show(rule.next)) << "run " << run;
        ASSERT_EQ(r->takenOver, rule.takenOver) << "run " << run;
        ASSERT_EQ(r->balanced, rule.balanced) << "run " << run;
    });
    EXPECT_GT(rounds, 1000); // the sequences did reach the database
}

} // namespace
