// A real poller (build/bin/vistrel-poller) with --history-db on a simulated room: what it
// records reaches the team's database under its site and name, the team's acknowledgements
// of its events reach it, and a connection file it cannot use stops it at the start with
// the reason.
#include "historyDb.h"

#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace historytest;
using testsupport::waitUntil;

namespace {

const QString roomHost = QStringLiteral("127.0.44.20");

QString sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? QString::fromUtf8(out.trimmed()) : e;
}

struct pollerRig {
    pollerRig()
    {
        roomsim::roomConfig panel;
        panel.address = roomHost;
        room = sim.addRoom(panel);
        QFile f(dir.path() + "/rooms.mrl");
        f.open(QIODevice::WriteOnly);
        f.write(roomHost.toLatin1() + ";0\r\n");
    }
    testsupport::pollerProcess::setup setup(const QString& historyDb, const QString& id = "poller")
    {
        testsupport::pollerProcess::setup s;
        s.list = dir.path() + "/rooms.mrl";
        s.brokerUrl = broker.url();
        s.site = "north";
        s.id = id;
        s.user = id;
        s.password = id.toUtf8() + "-secret";
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", historyDb};
        return s;
    }
    QTemporaryDir dir;
    roomsim::roomSimulator sim;
    int room = 0;
    testsupport::mosquittoBroker broker{"127.0.44.2"};
};

} // namespace

TEST(pollerHistory, aPollersRecordsReachTheTeamsDatabase)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    pollerRig rig;
    ASSERT_TRUE(testsupport::startSimulator(rig.sim));
    ASSERT_TRUE(rig.broker.start()) << rig.broker.errorText().toStdString();
    testsupport::pollerProcess poller(rig.setup(connectionFile(rig.dir, pollerNorth)));
    QString why;
    ASSERT_TRUE(poller.start(&why)) << why.toStdString();
    const QByteArray rows = "SELECT count(*) FROM vistrel.changes c JOIN vistrel.rooms r ON r.id = c.room JOIN "
                            "vistrel.pollers p ON p.id = c.poller WHERE r.host = '127.0.44.20' AND p.name = "
                            "'poller'";
    ASSERT_TRUE(waitUntil([&] { return rig.sim.state(rig.room).pollCount >= 3; }, 60000));
    // The projector goes on, then the room stops answering: each change follows.
    rig.sim.update(rig.room, [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    ASSERT_TRUE(waitUntil([&] { return sql(rows + " AND c.series = 0 AND c.value = 3").toInt() > 0; }, 90000))
        << poller.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return poller.output().contains("history database: writing"); }, 30000))
        << poller.output().toStdString();
    rig.sim.setOnline(rig.room, false);
    ASSERT_TRUE(waitUntil([&] { return sql(rows + " AND c.series = 5 AND c.value <> 0").toInt() > 0; }, 90000))
        << poller.output().toStdString();
    EXPECT_EQ(sql("SELECT s.name FROM vistrel.rooms r JOIN vistrel.sites s ON s.id = r.site WHERE r.host = "
                  "'127.0.44.20'"),
              "north");
    EXPECT_TRUE(poller.stop());
}

TEST(pollerHistory, aConnectionFileItCannotUseStopsItAtTheStart)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    pollerRig rig;
    const QString conf = connectionFile(rig.dir, pollerNorth, "sslmode = require\n");
    testsupport::pollerProcess poller(rig.setup(conf));
    QString why;
    ASSERT_TRUE(poller.start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !poller.running(); }, 30000));
    EXPECT_TRUE(poller.output().contains("only sslmode = verify-full is taken")) << poller.output().toStdString();
}

// An operator's acknowledgement of the poller's open event, made in the team's database, is
// the poller's too (its digests name it, it notifies no more): its events' file keeps it.
TEST(pollerHistory, theTeamsAcknowledgementOfItsEventReachesThePoller)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    pollerRig rig;
    ASSERT_TRUE(testsupport::startSimulator(rig.sim));
    ASSERT_TRUE(rig.broker.start()) << rig.broker.errorText().toStdString();
    testsupport::pollerProcess poller(rig.setup(connectionFile(rig.dir, pollerNorth), "poller-b"));
    QString why;
    ASSERT_TRUE(poller.start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.sim.state(rig.room).pollCount >= 3; }, 60000));
    rig.sim.setOnline(rig.room, false);
    const QByteArray open = "SELECT e.id FROM vistrel.events e JOIN vistrel.pollers p ON p.id = e.poller WHERE "
                            "p.name = 'poller-b' AND e.host = '127.0.44.20' AND e.cleared IS NULL";
    ASSERT_TRUE(waitUntil([&] { return !sql(open).isEmpty(); }, 90000)) << poller.output().toStdString();
    pgConnection op;
    ASSERT_TRUE(connectAs(op, operatorNorth, why)) << why.toStdString();
    ASSERT_TRUE(op.query("INSERT INTO vistrel.acks (site, poller, event, comment) SELECT e.site, e.poller, e.id, "
                         "'the cable is out' FROM vistrel.events e JOIN vistrel.pollers p ON p.id = e.poller WHERE "
                         "p.name = 'poller-b' AND e.host = '127.0.44.20' AND e.cleared IS NULL",
                         {}, why))
        << why.toStdString();

    QString file;
    for (QDirIterator it(poller.folder(), {"events.sqlite"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        file = it.next();
    ASSERT_FALSE(file.isEmpty());
    const auto kept = [&] {
        QString author;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pollerAcks");
            db.setDatabaseName(file);
            db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000");
            QSqlQuery q(db);
            if (db.open() && q.exec("SELECT author || '|' || comment FROM event_acks") && q.next())
                author = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase("pollerAcks");
        return author;
    };
    EXPECT_TRUE(waitUntil([&] { return kept() == "operator-north|the cable is out"; }, 30000))
        << kept().toStdString() << poller.output().toStdString();
    EXPECT_TRUE(poller.stop());
}
