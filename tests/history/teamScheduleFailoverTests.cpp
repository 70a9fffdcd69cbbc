// A site's schedule run by two real pollers (build/bin/vistrel-poller) that take their rooms
// from the team's database, on simulated rooms and a real broker: one is killed at the run's
// minute, before its rooms' run; the other runs its own rooms at the minute and, once the
// failover gives it the killed one's, runs those within the grace, every room switched off
// by exactly one command. Started again, the killed one gets rooms back and runs nothing twice.
#include "historyDb.h"

#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDateTime>

#include <map>
#include <memory>

using namespace historytest;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("sf");
constexpr login sfA{"sf-a", "sf a's secret"};
constexpr login sfB{"sf-b", "sf b's secret"};
constexpr login sfOperator{"sf-operator", "sf operator's secret"};
constexpr int roomCount = 4;

QString roomHost(int i) { return QStringLiteral("127.0.44.%1").arg(90 + i); }

QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// The panel's Power Off ("x=6") requests the room took.
int powerOffsOf(const roomsim::roomState& s)
{
    int n = 0;
    for (const auto& r : s.requestLog)
        if (r.target.contains("x=6")) ++n;
    return n;
}

struct scheduleRig {
    ~scheduleRig()
    {
        sql("DELETE FROM vistrel.schedules WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'sf'); DELETE FROM "
            "vistrel.room_list WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'sf'); DELETE FROM "
            "vistrel.poller_leases WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'sf')");
    }
    bool prepare()
    {
        for (int i = 0; i < roomCount; ++i) rooms.push_back(sim.addRoom({roomHost(i), 80, roomsim::deviceKind::panel}));
        if (!testsupport::startSimulator(sim)) return false;
        for (int r : rooms) sim.update(r, [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
        if (!broker.start()) {
            ADD_FAILURE() << broker.errorText().toStdString();
            return false;
        }
        const QString made =
            makeDatabase({"--failover-delay", "10", site, "poller:sf-a", "poller:sf-b", "operator:sf-operator"},
                         QByteArray(sfA.password) + "\n" + sfB.password + "\n" + sfOperator.password + "\n");
        if (!made.isEmpty()) {
            ADD_FAILURE() << made.toStdString();
            return false;
        }
        QString why;
        if (!connectAs(op, sfOperator, why)) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        for (int i = 0; i < roomCount; ++i)
            if (!operatorSql("INSERT INTO vistrel.room_list (site, host, name, place) SELECT id, $1, $1, 0 FROM "
                             "vistrel.sites WHERE name = 'sf'",
                             {roomHost(i).toUtf8()}))
                return false;
        return true;
    }
    bool operatorSql(const QByteArray& statement, const std::vector<pgConnection::param>& params)
    {
        QString why;
        if (op.query(statement, params, why)) return true;
        ADD_FAILURE() << why.toStdString();
        return false;
    }
    std::unique_ptr<testsupport::pollerProcess> poller(const login& who)
    {
        testsupport::pollerProcess::setup s;
        s.brokerUrl = broker.url();
        s.site = site;
        s.id = s.user = QString::fromLatin1(who.name);
        s.password = who.password;
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", connectionFile(dir, who)};
        auto p = std::make_unique<testsupport::pollerProcess>(s);
        QString why;
        EXPECT_TRUE(p->start(&why)) << why.toStdString();
        return p;
    }
    std::map<QString, int> loads()
    {
        std::map<QString, int> n;
        for (const QByteArray& name : sql("SELECT p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = "
                                          "a.poller JOIN vistrel.sites s ON s.id = a.site WHERE s.name = 'sf'")
                                          .split('\n'))
            if (!name.isEmpty()) ++n[QString::fromUtf8(name)];
        return n;
    }

    QTemporaryDir dir;
    roomsim::roomSimulator sim;
    std::vector<int> rooms;
    testsupport::mosquittoBroker broker{"127.0.44.5",
                                        {{{sfA.name, sfA.password, "poller", site},
                                          {sfB.name, sfB.password, "poller", site},
                                          {sfOperator.name, sfOperator.password, "operator", site}}}};
    pgConnection op;
};

} // namespace

TEST(teamSchedules, aPollerKilledAtTheRunsMinuteLeavesItsRoomsToItsSuccessorWhoRunsThemOnce)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    scheduleRig rig;
    ASSERT_TRUE(rig.prepare());
    auto a = rig.poller(sfA), b = rig.poller(sfB);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto n = rig.loads();
            return n.size() == 2 && n.begin()->second == 2 && n.rbegin()->second == 2;
        },
        90000))
        << a->output().toStdString() << b->output().toStdString();

    // Power Off of every room of the site (their hosts' words), once at the next minute at least 25 s away.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime runAt = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(60);
    if (now.secsTo(runAt) < 25) runAt = runAt.addSecs(60);
    ASSERT_TRUE(rig.operatorSql(
        "INSERT INTO vistrel.schedules (site, name, rooms, words, repeat, from_day, days, minute, grace, kind, "
        "action, guards, in_use_minutes) SELECT id, 'Night', 0, '127.0.44.9', 0, $1::date, 0, $2::smallint, 15, 0, 8, "
        "2, 30 FROM "
        "vistrel.sites WHERE name = 'sf'",
        {runAt.date().toString(Qt::ISODate).toUtf8(),
         QByteArray::number(runAt.time().hour() * 60 + runAt.time().minute())}));
    for (auto* p : {a.get(), b.get()})
        ASSERT_TRUE(waitUntil([&] { return p->output().contains("schedules from the team's database: 1"); }, 30000))
            << p->output().toStdString();
    ASSERT_EQ(rig.loads()["sf-a"], 2);

    // The run's minute is there: sf-a is killed before it claimed anything.
    waitUntil([] { return false; }, int(std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(runAt) - 3000)));
    a->kill();
    ASSERT_EQ(sql("SELECT count(*) FROM vistrel.schedule_runs"), "0");

    // sf-b runs its own at the minute, and the others once they are its own, within the grace.
    const QByteArray rows = "SELECT string_agg(poller || '|' || outcome, E'\\n' ORDER BY host) FROM "
                            "vistrel.schedule_runs WHERE host <> ''";
    const QByteArray allEnded = "sf-b|ended\nsf-b|ended\nsf-b|ended\nsf-b|ended";
    ASSERT_TRUE(waitUntil([&] { return sql(rows) == allEnded; }, int(now.msecsTo(runAt)) + 90000))
        << sql(rows).toStdString() << b->output().toStdString();
    for (int r : rig.rooms) {
        EXPECT_TRUE(rig.sim.waitFor(
            r, [](const roomsim::roomState& s) { return s.power == roomsim::powerState::off; }, 20000));
        EXPECT_EQ(powerOffsOf(rig.sim.state(r)), 1);
    }
    // sf-b's lines in the team's audit trail, all done: its own rooms at the minute, the rest
    // once they came (one line, on a machine so slow that they came before the minute).
    const QByteArray lines = "SELECT count(*) FILTER (WHERE outcome LIKE 'done: %'), count(*) FROM vistrel.audit a "
                             "JOIN vistrel.pollers p ON p.id = a.poller WHERE p.name = 'sf-b' AND a.action = "
                             "'Schedule Night: Power Off'";
    EXPECT_TRUE(waitUntil([&] { return sql(lines) == "2|2"; }, 30000) || sql(lines) == "1|1")
        << sql(lines).toStdString();
    const QByteArray linesThen = sql(lines);

    // sf-a back: it gets rooms again and runs nothing twice.
    a = rig.poller(sfA);
    ASSERT_TRUE(waitUntil([&] { return rig.loads()["sf-a"] >= 1; }, 90000)) << a->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return a->output().contains("schedules from the team's database: 1"); }, 30000));
    waitUntil([] { return false; }, 5000);
    EXPECT_EQ(sql(rows), allEnded);
    for (int r : rig.rooms) EXPECT_EQ(powerOffsOf(rig.sim.state(r)), 1);
    EXPECT_EQ(sql(lines), linesThen);
}
