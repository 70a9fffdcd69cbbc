// A real poller (build/bin/vistrel-poller) with --history-db on a simulated room: what it
// records reaches the team's database under its site and name, the team's acknowledgements
// of its events and its site's maintenance windows reach it, and a connection file it
// cannot use stops it at the start with the reason.
#include "historyDb.h"

#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/smtpServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace historytest;
using testsupport::waitUntil;

namespace {

const QString roomHost = QStringLiteral("127.0.44.20");

// Runs the statement against the test server's "vistrel" database and returns the trimmed output,
// or the error text if there was one. An error string usually reads as 0 through toInt() and never
// equals an expected value, so waitUntil keeps waiting instead of failing on a query error.
QString sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? QString::fromUtf8(out.trimmed()) : e;
}

// The first value the statement reads from the poller's events file ("" none).
QString fromEventsFile(const QString& folder, const QString& statement)
{
    // The events file may sit in any subfolder. If several match, the last one listed is kept; if
    // none match, file stays empty and the query below is skipped.
    QString file;
    for (QDirIterator it(folder, {"events.sqlite"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        file = it.next();
    QString value;
    {
        // A named connection keeps the default one untouched. db and q live in an inner block so
        // both are gone before removeDatabase, which Qt needs. The file is opened read-only with a
        // 2000 ms busy timeout because the running poller writes it at the same time.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pollerEvents");
        db.setDatabaseName(file);
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000");
        QSqlQuery q(db);
        // Any failure, or a query with no rows, leaves the value empty; callers compare the result
        // with an expected string, so an empty value just means "not yet".
        if (!file.isEmpty() && db.open() && q.exec(statement) && q.next()) value = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase("pollerEvents");
    return value;
}

// Owns the temporary folder, a simulator holding one room at roomHost, and a broker. The
// constructor body runs after all members exist, so dir is ready when rooms.mrl is written there.
struct pollerRig {
    pollerRig()
    {
        roomsim::roomConfig panel;
        panel.address = roomHost;
        room = sim.addRoom(panel);
        QFile f(dir.path() + "/rooms.mrl");
        f.open(QIODevice::WriteOnly);
        // One line per room. The maintenance test rewrites this file with two lines before its
        // poller starts.
        f.write(roomHost.toLatin1() + ";0\r\n");
    }
    // The credentials follow the id: user is the id and the password is id + "-secret", so
    // "poller-b" logs in with "poller-b-secret". The site is always "north", which the tests'
    // queries and logins rely on.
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
    // The index from addRoom, passed to state, update and setOnline.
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
    // Counts this room's changes recorded under the poller name 'poller', the id that setup uses
    // by default. Giving this test another id means changing this query to match.
    const QByteArray rows = "SELECT count(*) FROM vistrel.changes c JOIN vistrel.rooms r ON r.id = c.room JOIN "
                            "vistrel.pollers p ON p.id = c.poller WHERE r.host = '127.0.44.20' AND p.name = "
                            "'poller'";
    // Three polls give the poller a first state of the room before anything changes, so the next
    // steps show up as changes.
    ASSERT_TRUE(waitUntil([&] { return rig.sim.state(rig.room).pollCount >= 3; }, 60000));
    // The projector goes on, then the room stops answering: each change follows.
    rig.sim.update(rig.room, [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    ASSERT_TRUE(waitUntil([&] { return sql(rows + " AND c.series = 0 AND c.value = 3").toInt() > 0; }, 90000))
        << poller.output().toStdString();
    // This is an EXPECT, so a missing log line is reported but the checks on the database still
    // run.
    EXPECT_TRUE(waitUntil([&] { return poller.output().contains("history database: writing"); }, 30000))
        << poller.output().toStdString();
    rig.sim.setOnline(rig.room, false);
    ASSERT_TRUE(waitUntil([&] { return sql(rows + " AND c.series = 5 AND c.value <> 0").toInt() > 0; }, 90000))
        << poller.output().toStdString();
    // The room's site is resolved through vistrel.sites and has to match the "north" that setup
    // passes.
    EXPECT_EQ(sql("SELECT s.name FROM vistrel.rooms r JOIN vistrel.sites s ON s.id = r.site WHERE r.host = "
                  "'127.0.44.20'"),
              "north");
    EXPECT_TRUE(poller.stop());
}

TEST(pollerHistory, aConnectionFileItCannotUseStopsItAtTheStart)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    pollerRig rig;
    // The extra "sslmode = require" line is what the poller rejects. No simulator or broker is
    // started, because the poller is expected to stop before it needs either.
    const QString conf = connectionFile(rig.dir, pollerNorth, "sslmode = require\n");
    testsupport::pollerProcess poller(rig.setup(conf));
    QString why;
    // start succeeding only means the process was launched; the stop on its own and its reason are
    // checked next.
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
    // The distinct id keeps this test's events apart from other tests' rows in the shared
    // database.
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
    // INSERT … SELECT acknowledges every open event of this poller and room, along with its site
    // and poller ids.
    ASSERT_TRUE(op.query("INSERT INTO vistrel.acks (site, poller, event, comment) SELECT e.site, e.poller, e.id, "
                         "'the cable is out' FROM vistrel.events e JOIN vistrel.pollers p ON p.id = e.poller WHERE "
                         "p.name = 'poller-b' AND e.host = '127.0.44.20' AND e.cleared IS NULL",
                         {}, why))
        << why.toStdString();

    const auto kept = [&] {
        // Reads the first acknowledgement kept in the poller's own events file. The expected
        // author is the operator login's name.
        return fromEventsFile(poller.folder(), "SELECT author || '|' || comment FROM event_acks");
    };
    EXPECT_TRUE(waitUntil([&] { return kept() == "operator-north|the cable is out"; }, 30000))
        << kept().toStdString() << poller.output().toStdString();
    EXPECT_TRUE(poller.stop());
}

// A maintenance window an operator writes in the team's database, choosing one of the
// poller's rooms, is in force on the poller: that room's problem opens marked with the
// window's name and its digest leaves it out, while another room's problem is mailed.
TEST(pollerHistory, theSitesMaintenanceWindowHoldsOnThePollersEventsAndDigests)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    const QString mailAddress = QStringLiteral("127.0.44.60");
    // The address, port and credentials have to match the [Alerts] settings and mailPassword
    // below.
    testsupport::smtpServer smtp(mailAddress, 2525, "alerts", "mail-secret");
    ASSERT_TRUE(smtp.start()) << smtp.errorText().toStdString();
    pollerRig rig;
    const QString otherHost = QStringLiteral("127.0.44.21");
    roomsim::roomConfig other;
    other.address = otherHost;
    // The second room is added before the simulator starts, and both hosts are written over the
    // single-room list from the constructor.
    const int otherRoom = rig.sim.addRoom(other);
    {
        QFile f(rig.dir.path() + "/rooms.mrl");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((roomHost + ";0\r\n" + otherHost + ";0\r\n").toLatin1());
    }
    ASSERT_TRUE(testsupport::startSimulator(rig.sim));
    ASSERT_TRUE(rig.broker.start()) << rig.broker.errorText().toStdString();
    auto setup = rig.setup(connectionFile(rig.dir, pollerNorth), "poller-c");
    setup.moreSettings = QStringLiteral("[Alerts]\nMail=True\nServer=%1\nPort=2525\nSecurity=STARTTLS\nCAFile=%2\n"
                                        "User=alerts\nFrom=poller@example.org\nRecipients=ops@example.org\n"
                                        "DigestMinutes=1\n")
                             .arg(mailAddress, smtp.certificatePath())
                             .toUtf8();
    setup.mailPassword = "mail-secret";
    testsupport::pollerProcess poller(setup);
    QString why;
    ASSERT_TRUE(poller.start(&why)) << why.toStdString();
    // None at first; the operator's window comes with its notice.
    ASSERT_TRUE(
        waitUntil([&] { return poller.output().contains("maintenance windows from the team's database: 0"); }, 60000))
        << poller.output().toStdString();
    pgConnection op;
    ASSERT_TRUE(connectAs(op, operatorNorth, why)) << why.toStdString();
    // Deletes the window however the test ends, including an ASSERT returning early, so later runs
    // start with no windows. Errors from the delete are ignored.
    const auto removeWindow = qScopeGuard([&] {
        QString ignored;
        op.query("DELETE FROM vistrel.maintenance WHERE name = 'cabling in C'", {}, ignored);
    });
    ASSERT_TRUE(op.query("INSERT INTO vistrel.maintenance (site, name, rooms, hosts, repeat, from_at, to_at, comment) "
                         "SELECT id, 'cabling in C', 'hosts', '127.0.44.20', 'once', now() - interval '1 hour', now() "
                         "+ interval '1 hour', 'the cables are redone' FROM vistrel.sites WHERE name = 'north'",
                         {}, why))
        << why.toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return poller.output().contains("maintenance windows from the team's database: 1"); }, 30000))
        << poller.output().toStdString();

    ASSERT_TRUE(waitUntil(
        [&] { return rig.sim.state(rig.room).pollCount >= 3 && rig.sim.state(otherRoom).pollCount >= 3; }, 60000));
    rig.sim.setOnline(rig.room, false);
    const auto marked = [&] {
        return fromEventsFile(poller.folder(), "SELECT e.host || '|' || m.window FROM events e JOIN "
                                               "event_maintenance m ON m.event = e.id");
    };
    // Only the first room is offline at this point, so the single marked event must belong to it.
    ASSERT_TRUE(waitUntil([&] { return marked() == "127.0.44.20|cabling in C"; }, 90000))
        << marked().toStdString() << poller.output().toStdString();
    // Then the other room: its digest is the one mailed, and no digest tells the first.
    rig.sim.setOnline(otherRoom, false);
    const auto mailedAbout = [&](const QString& host) {
        for (const auto& m : smtp.messages())
            if (m.body.contains(host)) return true;
        return false;
    };
    // 150 s allows for DigestMinutes=1 plus the time to detect the outage.
    ASSERT_TRUE(waitUntil([&] { return mailedAbout(otherHost); }, 150000))
        << poller.output().toStdString() << smtp.log().toStdString();
    // This is checked only after the other room's digest has arrived, by which time the first
    // room's problem would already have been mailed if the window did not hold it back.
    EXPECT_FALSE(mailedAbout(roomHost));
    EXPECT_TRUE(poller.stop());
}
