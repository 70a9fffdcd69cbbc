// A site's shared room list and its assignment, as tools/team/make-database.sh sets them up:
// operators of the site change the list, viewers and pollers read it, each change told on
// the channel; a poller's login beats only for itself, and a poller whose last beat is older
// than the site's failover delay has its rooms given to the others, evenly.
#include "historyDb.h"

using namespace historytest;

namespace {

constexpr login beatA{"beat-a", "beat a's secret"};
constexpr login beatB{"beat-b", "beat b's secret"};
constexpr login beatC{"beat-c", "beat c's secret"};
constexpr login beatOperator{"beat-operator", "beat operator"};
constexpr login beatViewer{"beat-viewer", "beat viewer"};

// The rooms a beat gave back, "" with why.
QByteArray beat(pgConnection& c, QString& why, const char* site = "beat", const char* brokerUp = "true")
{
    const auto r =
        c.query("SELECT array_to_string(rooms, ' ') FROM vistrel.poller_beat($1, NULL, $2)", {site, brokerUp}, why);
    return r && r->rows() == 1 ? r->value(0, 0) : QByteArray();
}

QByteArray sql(const QByteArray& statements)
{
    QByteArray out;
    const QString e = server().runSql(statements, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

TEST(teamRoomList, operatorsChangeItViewersReadItAndPollersShareItsRooms)
{
    ASSERT_EQ(makeDatabase({"--failover-delay", "45", "beat", "poller:beat-a", "poller:beat-b", "poller:beat-c",
                            "operator:beat-operator", "viewer:beat-viewer"},
                           QByteArray(beatA.password) + "\n" + beatB.password + "\n" + beatC.password + "\n" +
                               beatOperator.password + "\n" + beatViewer.password + "\n"),
              "");
    pgConnection op, viewer, a, b, c, northOperator;
    QString why;
    for (auto [conn, who] : {std::pair{&op, beatOperator},
                             {&viewer, beatViewer},
                             {&a, beatA},
                             {&b, beatB},
                             {&c, beatC},
                             {&northOperator, operatorNorth}})
        ASSERT_TRUE(connectAs(*conn, who, why)) << who.name << ": " << why.toStdString();
    ASSERT_TRUE(viewer.exec("LISTEN vistrel_team", why)) << why.toStdString();
    notices(viewer);

    // The operator's rooms, its name on them whatever it said; told to the listeners.
    ASSERT_TRUE(op.query("INSERT INTO vistrel.room_list (site, host, name, place) SELECT s.id, 'r' || i, 'Room ' || "
                         "i, i FROM vistrel.sites s, generate_series(1, 6) i WHERE s.name = 'beat'",
                         {}, why))
        << why.toStdString();
    EXPECT_EQ(notices(viewer), std::set<QByteArray>{"beat rooms"});
    EXPECT_EQ(sql("SELECT DISTINCT author FROM vistrel.room_list"), "beat-operator");
    const auto seen = viewer.query("SELECT count(*) FROM vistrel.room_list", {}, why);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->value(0, 0), "6");
    // Nobody else changes it: the viewer, a poller, an operator of another site.
    const QByteArray add = "INSERT INTO vistrel.room_list (site, host) VALUES (" +
                           sql("SELECT id FROM vistrel.sites WHERE name = 'beat'") + ", 'rogue')";
    for (pgConnection* other : {&viewer, &a, &northOperator}) {
        EXPECT_FALSE(other->query(add, {}, why));
        other->exec("ROLLBACK", why);
    }
    const auto north = northOperator.query("SELECT count(*) FROM vistrel.room_list", {}, why);
    ASSERT_TRUE(north);
    EXPECT_EQ(north->value(0, 0), "0");

    // Only a poller's login beats, and for a site of its own.
    EXPECT_EQ(beat(viewer, why), "");
    EXPECT_TRUE(why.contains("permission denied")) << why.toStdString();
    EXPECT_EQ(beat(a, why, "north"), "");
    EXPECT_TRUE(why.contains("not this login's")) << why.toStdString();
    // Nor does anyone else leave for a poller: a login leaves only as its own poller.
    EXPECT_FALSE(viewer.query("SELECT * FROM vistrel.poller_leave('beat')", {}, why));
    EXPECT_TRUE(why.contains("permission denied")) << why.toStdString();
    EXPECT_FALSE(a.query("SELECT * FROM vistrel.poller_leave('north')", {}, why));
    EXPECT_TRUE(why.contains("not this login's")) << why.toStdString();
    // Nobody writes the assignment or a lease but the beat.
    for (pgConnection* other : {&op, &a}) {
        EXPECT_FALSE(other->query("UPDATE vistrel.assignment SET poller = poller", {}, why));
        EXPECT_FALSE(other->query("UPDATE vistrel.poller_leases SET beat = now()", {}, why));
    }

    // The first poller takes every room; the next ones get their share, one round at a time.
    EXPECT_EQ(beat(a, why), "r1 r2 r3 r4 r5 r6") << why.toStdString();
    EXPECT_EQ(notices(viewer), std::set<QByteArray>{"beat assignment"});
    EXPECT_EQ(beat(b, why), "r4 r5 r6") << why.toStdString();
    // Within the site's gap between balancing rounds, a third poller waits for its share.
    EXPECT_EQ(sql("UPDATE vistrel.site_settings SET last_round = now() + interval '1 hour'"), "");
    EXPECT_EQ(beat(c, why), "") << why.toStdString();
    EXPECT_EQ(sql("UPDATE vistrel.site_settings SET last_round = NULL"), "");
    EXPECT_EQ(beat(c, why), "r3 r6") << why.toStdString();
    EXPECT_EQ(beat(a, why), "r1 r2");
    EXPECT_EQ(beat(b, why), "r4 r5");

    // c silent for 20 s: within the delay the script set (45 s) it keeps its rooms; for 46 s,
    // at the next beat of another its rooms are theirs, one each.
    EXPECT_EQ(sql("SELECT failover_delay FROM vistrel.site_settings"), "45");
    const QByteArray silence = "UPDATE vistrel.poller_leases SET beat = beat - interval '%1 seconds' WHERE poller = "
                               "(SELECT id FROM vistrel.pollers WHERE name = 'beat-c')";
    EXPECT_EQ(sql(QByteArray(silence).replace("%1", "20")), "");
    EXPECT_EQ(beat(a, why), "r1 r2");
    EXPECT_EQ(sql(QByteArray(silence).replace("%1", "26")), "");
    EXPECT_EQ(beat(a, why), "r1 r2 r3");
    EXPECT_EQ(beat(b, why), "r4 r5 r6");
    // A room removed from the list leaves the assignment with it.
    ASSERT_TRUE(op.query("DELETE FROM vistrel.room_list WHERE host = 'r3'", {}, why)) << why.toStdString();
    EXPECT_EQ(beat(a, why), "r1 r2");
    // A poller that cannot reach the broker serves no console: while another reaches it, that
    // one takes its rooms; once it reaches the broker again it gets its share back, gradually.
    EXPECT_EQ(beat(b, why, "beat", "false"), "") << why.toStdString();
    EXPECT_EQ(beat(a, why), "r1 r2 r4 r5 r6");
    EXPECT_EQ(sql("UPDATE vistrel.site_settings SET last_round = NULL"), "");
    EXPECT_EQ(beat(b, why), "r5 r6");
    // The failover delay is 10 s at least.
    EXPECT_TRUE(sql("UPDATE vistrel.site_settings SET failover_delay = 9").contains("check constraint"));
}

} // namespace
