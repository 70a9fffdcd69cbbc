// The schema as make-database.sh leaves it: its version, a migration run again that
// changes nothing, the script run again for a site it made before, what each role of a
// site may do there, as the tables of docs/team-rights.md say; what the script prints for
// the clients' network and the logins' connection files.
#include "historyDb.h"

#include "history/pgAudit.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"
#include "history/pgHistorySchema.h"
#include "history/pgHistoryStore.h"
#include "history/pgTeamRecords.h"
#include "tests/support/docTable.h"
#include "tests/support/waitUntil.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace historytest;

TEST(historySchema, migratedOnceAndRunAgainChangesNothing)
{
    QByteArray out;
    ASSERT_EQ(historyDbTool({"version"}, &out), "");
    EXPECT_EQ(out.trimmed(), QByteArray::number(pgHistorySchema::version));
    ASSERT_EQ(historyDbTool({"migrate", "--role", "vistrel_owner"}, &out), "");
    ASSERT_EQ(server().runSql("SELECT count(*) FROM vistrel.schema_version", &out, "vistrel"), "");
    EXPECT_EQ(out.trimmed(), "1");
    // The script again for north: nothing new, the passwords set again.
    ASSERT_EQ(makeDatabase({"north", "viewer:viewer-north"}, QByteArray(viewerNorth.password) + "\n", &out), "");
    ASSERT_EQ(server().runSql("SELECT count(*) FROM vistrel.sites; SELECT count(*) FROM vistrel.site_access", &out,
                              "vistrel"),
              "");
    EXPECT_EQ(out, "4\n9\n");
    // Everything of the history belongs to the owner role, not the superuser.
    ASSERT_EQ(
        server().runSql("SELECT DISTINCT pg_get_userbyid(relowner) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                        "c.relnamespace WHERE n.nspname LIKE 'vistrel%'",
                        &out, "vistrel"),
        "");
    EXPECT_EQ(out.trimmed(), "vistrel_owner");
}

TEST(historySchema, refusesBadArgumentsAndPasswords)
{
    const struct {
        QStringList args;
        QByteArray stdinText;
        const char* said;
    } cases[] = {
        {{"bad site!", "poller:x"}, "pw\n", "a site is"},
        {{"north", "admin:x"}, "pw\n", "unknown role"},
        {{"north", "poller:postgres"}, "pw\n", "a login is"},
        {{"north", "poller:vistrel_owner"}, "pw\n", "a login is"},
        {{"north", "poller:a", "viewer:a"}, "pw\npw\n", "given twice"},
        {{"north", "poller:a", "viewer:b"}, "pw\n", "no password line for b"},
        {{"north", "poller:a"}, "\n", "empty password"},
        {{"--database", "Bad-Name", "north", "poller:a"}, "pw\n", "a database name"},
        {{"--failover-delay", "9", "north", "poller:a"}, "pw\n", "a failover delay is 10-3600"},
        {{"--failover-delay", "3601", "north", "poller:a"}, "pw\n", "a failover delay is 10-3600"},
        {{"--failover-delay", "30;", "north", "poller:a"}, "pw\n", "a failover delay is 10-3600"},
    };
    for (const auto& c : cases) {
        QByteArray out;
        const QString e = makeDatabase(c.args, c.stdinText, &out);
        EXPECT_TRUE(e.contains(c.said)) << c.args.join(' ').toStdString() << ": " << e.toStdString();
    }
    // Nothing of those was made.
    QByteArray out;
    ASSERT_EQ(server().runSql("SELECT count(*) FROM pg_roles WHERE rolname IN ('a', 'b')", &out), "");
    EXPECT_EQ(out.trimmed(), "0");
}

namespace {

QByteArray sqlIn(const QString& database, const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, database);
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// vistrel-history-db run on another database of the server, as an administrator runs it.
QString toolOn(const QString& database, const QStringList& args, QByteArray* out)
{
    return server().runAsAdministrator(
        "env",
        QStringList{"PGDATABASE=" + database, QCoreApplication::applicationDirPath() + "/vistrel-history-db"} + args,
        {}, out);
}

// What each program that uses the database says when it connects: a poller's store, a
// console's reader and audit trail (their open's answer), a console's or poller's
// acknowledgements (their reach, told).
QStringList openersSay()
{
    QStringList said;
    QTemporaryDir dir;
    pgConnectionFile poller, viewer;
    EXPECT_EQ(poller.read(connectionFile(dir, pollerNorth)), "");
    EXPECT_EQ(viewer.read(connectionFile(dir, viewerNorth)), "");
    pgHistoryStore store;
    said << store.open(poller, "north", "schema-poller");
    pgHistoryReader reader;
    said << reader.open(viewer, "north");
    pgAudit audit;
    said << audit.open(viewer, "north");
    pgTeamRecords::settings s;
    s.connectionFile = connectionFile(dir, viewerNorth);
    s.site = "north";
    pgTeamRecords records(s);
    QString told;
    bool heard = false;
    QObject::connect(&records, &pgTeamRecords::reachChanged, [&](bool reachable, const QString& why) {
        heard = true;
        told = reachable ? QString() : why;
    });
    records.start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard; }, 60000));
    said << told;
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(reader.isOpen());
    return said;
}

} // namespace

// A database its programs were not brought forward to, or one a newer program made: every
// program that opens it refuses it and says what to do, the same words each; nothing is
// written; the administrator's tool refuses to take a newer one back.
TEST(historySchema, aDatabaseOfAnotherVersionIsRefusedByEveryProgramThatOpensIt)
{
    const auto restore = qScopeGuard([] {
        sqlIn("vistrel", "UPDATE vistrel.schema_version SET version = " + QByteArray::number(pgHistorySchema::version));
    });
    const QByteArray pollers = "SELECT count(*) FROM vistrel.pollers WHERE name = 'schema-poller'";
    const struct {
        int version;
        QString said;
    } cases[] = {
        {pgHistorySchema::version - 1,
         QStringLiteral("the database's history schema is version %1, older than this program's %2 (bring it forward "
                        "with vistrel-history-db migrate)")
             .arg(pgHistorySchema::version - 1)
             .arg(pgHistorySchema::version)},
        {pgHistorySchema::version + 1,
         QStringLiteral("the database's history schema is version %1, newer than this program's %2 (update this "
                        "program)")
             .arg(pgHistorySchema::version + 1)
             .arg(pgHistorySchema::version)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_EQ(sqlIn("vistrel", "UPDATE vistrel.schema_version SET version = " + QByteArray::number(c.version)), "");
        EXPECT_EQ(openersSay(), QStringList(4, c.said));
        EXPECT_EQ(sqlIn("vistrel", pollers), "0");
    }
    QByteArray out;
    const QString e = historyDbTool({"migrate", "--role", "vistrel_owner"}, &out);
    EXPECT_TRUE(e.contains(QStringLiteral("the database's schema is version %1, newer than this program's %2")
                               .arg(pgHistorySchema::version + 1)
                               .arg(pgHistorySchema::version)))
        << e.toStdString();
    EXPECT_EQ(sqlIn("vistrel", "SELECT version FROM vistrel.schema_version"),
              QByteArray::number(pgHistorySchema::version + 1));
}

// A step that cannot be made (here an object of its already there) is rolled back whole:
// the version stays where it was, nothing of the step is left, the tool says which step
// and why and ends with a failure; once the obstacle is gone the step is made.
TEST(historySchema, aStepThatFailsIsRolledBackWholeAndSaid)
{
    const QString db = QStringLiteral("vistrel_steps");
    ASSERT_EQ(sqlIn("postgres", "CREATE DATABASE vistrel_steps OWNER vistrel_owner ENCODING 'UTF8' TEMPLATE template0"),
              "");
    const auto drop = qScopeGuard([] { sqlIn("postgres", "DROP DATABASE IF EXISTS vistrel_steps"); });
    QByteArray out;
    ASSERT_EQ(toolOn(db, {"migrate", "--role", "vistrel_owner"}, &out), "");
    // The last step (a room's open events handed over) to be made again, with one of its
    // functions left in the way.
    const int last = pgHistorySchema::version;
    ASSERT_EQ(
        sqlIn(db, "SET ROLE vistrel_owner; DROP FUNCTION vistrel.close_taken(text, text, bigint, bigint, bigint), "
                  "vistrel.take_events(text, text); DROP INDEX vistrel.events_room_open; ALTER POLICY "
                  "events_add ON vistrel.events WITH CHECK (true); ALTER POLICY events_change ON vistrel.events "
                  "USING (true) WITH CHECK (true); ALTER TABLE vistrel.events DROP COLUMN holder; UPDATE "
                  "vistrel.schema_version SET version = " +
                      QByteArray::number(last - 1)),
        "");
    const QString e = toolOn(db, {"migrate", "--role", "vistrel_owner"}, &out);
    EXPECT_TRUE(e.contains(QStringLiteral("exited 1"))) << e.toStdString();
    EXPECT_TRUE(e.contains(QStringLiteral("vistrel-history-db: step %1 -> %2: ").arg(last - 1).arg(last)))
        << e.toStdString();
    EXPECT_TRUE(e.contains(QStringLiteral("event_taker"))) << e.toStdString();
    EXPECT_EQ(sqlIn(db, "SELECT version FROM vistrel.schema_version"), QByteArray::number(last - 1));
    // Nothing the step made before it failed.
    EXPECT_EQ(sqlIn(db, "SELECT to_regclass('vistrel.events_room_open') IS NULL, count(*) FROM "
                        "information_schema.columns WHERE table_schema = 'vistrel' AND table_name = 'events' AND "
                        "column_name = 'holder'"),
              "t|0");
    // The obstacle gone, the step is made.
    ASSERT_EQ(sqlIn(db, "SET ROLE vistrel_owner; DROP FUNCTION vistrel.event_taker(text)"), "");
    ASSERT_EQ(toolOn(db, {"migrate", "--role", "vistrel_owner"}, &out), "");
    EXPECT_EQ(sqlIn(db, "SELECT version FROM vistrel.schema_version"), QByteArray::number(last));
    EXPECT_EQ(sqlIn(db, "SELECT to_regprocedure('vistrel.take_events(text, text)') IS NOT NULL"), "t");
}

// Retention drops the problems' days with the months of their events: none is left before
// the first month kept, nor after it of an event of a dropped month that reached into it;
// those of the events kept stay.
TEST(historySchema, droppedMonthsTakeTheirEventsProblemDaysWithThem)
{
    ASSERT_EQ(sqlIn("postgres", "CREATE DATABASE vistrel_drop OWNER vistrel_owner ENCODING 'UTF8' TEMPLATE template0"),
              "");
    const auto drop = qScopeGuard([] { sqlIn("postgres", "DROP DATABASE IF EXISTS vistrel_drop"); });
    QByteArray out;
    ASSERT_EQ(toolOn("vistrel_drop", {"migrate", "--role", "vistrel_owner"}, &out), "");
    // Last month and this one: an event on the first's first day, one from the last hour of
    // its last day into this month, one on this month's first day.
    const QDate today = QDate::currentDate(), first = QDate(today.year(), today.month(), 1).addMonths(-1),
                second = first.addMonths(1), lastOfFirst = second.addDays(-1);
    auto day = [](const QDate& d) { return d.toString(Qt::ISODate).toLatin1(); };
    auto shown = [](const QDate& d) { return d.toString(QStringLiteral("MM-dd")).toLatin1(); };
    const QByteArray days = "SELECT string_agg(to_char(to_timestamp(day / 1000) AT TIME ZONE 'UTC', 'MM-DD'), ' ' "
                            "ORDER BY day) FROM vistrel.event_days";
    ASSERT_EQ(
        sqlIn("vistrel_drop",
              "SET ROLE vistrel_owner; INSERT INTO vistrel.sites (name) VALUES ('drop'); INSERT INTO "
              "vistrel.pollers (site, name) SELECT id, 'p' FROM vistrel.sites; SELECT "
              "vistrel.make_months(ARRAY[date '" +
                  day(first) + "', date '" + day(second) +
                  "']) > 0; INSERT INTO vistrel.events (site, poller, id, opened, cleared, host, room_name, kind, "
                  "detail) SELECT s.id, p.id, e.id, e.opened, e.cleared, 'h', '', 'Timeout', '' FROM "
                  "vistrel.sites s, vistrel.pollers p, (VALUES (1, timestamptz '" +
                  day(first) + " 10:00+00', timestamptz '" + day(first) + " 11:30+00'), (2, timestamptz '" +
                  day(lastOfFirst) + " 23:00+00', timestamptz '" + day(second) + " 02:30+00'), (3, timestamptz '" +
                  day(second) + " 12:00+00', timestamptz '" + day(second) + " 12:10+00')) AS e(id, opened, cleared); " +
                  days),
        "t\n" + shown(first) + " " + shown(lastOfFirst) + " " + shown(second));
    // Last month dropped: this month's first day holds the third event's hours alone.
    ASSERT_EQ(sqlIn("vistrel_drop", "SET ROLE vistrel_owner; SELECT vistrel.drop_months_before(date '" + day(second) +
                                        "') > 0; " + days + "; SELECT hours FROM vistrel.event_days"),
              "t\n" + shown(second) + "\n" + QByteArray::number(1 << 12));
}

// What the administrator does after the script, as it prints it: the line pg_hba.conf needs
// for the clients' network, and each login's connection file written by
// vistrel-history-db connection-file, with which the login connects.
TEST(teamSetup, theScriptPrintsTheClientsLineAndAConnectionFileCommandThatConnects)
{
    QByteArray out;
    ASSERT_EQ(makeDatabase({"--clients", "10.20.0.0/16", "north", "viewer:viewer-north"},
                           QByteArray(viewerNorth.password) + "\n", &out),
              "");
    EXPECT_TRUE(out.contains("\nhostssl vistrel +vistrel_poller,+vistrel_viewer 10.20.0.0/16 scram-sha-256\n"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("viewer viewer-north: on its machine, vistrel-history-db connection-file FILE --host "
                             "SERVER --user viewer-north --ca-file CA --database vistrel"))
        << out.toStdString();
    // A network that is none is refused before anything is made.
    EXPECT_NE(makeDatabase({"--clients", "10.0.0.0/8 trust", "north", "viewer:viewer-north"}, "x\n"), "");

    QTemporaryDir dir;
    const QString file = dir.path() + "/team-db.conf";
    const QString tool = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/vistrel-history-db";
    ASSERT_EQ(server().runAsAdministrator(tool,
                                          {"connection-file", file, "--host", address, "--user", viewerNorth.name,
                                           "--ca-file", server().caPath()},
                                          QByteArray(viewerNorth.password) + "\n", &out),
              "")
        << out.toStdString();
    // Both private to the user.
    for (const QString& f : {file, file + ".pgpass"})
        EXPECT_EQ(QFileInfo(f).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::Permissions())
            << f.toStdString();
    pgConnectionFile conf;
    ASSERT_EQ(conf.read(file), "");
    pgConnection c;
    QString why;
    ASSERT_TRUE(c.open(conf.keywords, 20000, {}, why)) << why.toStdString();
    const auto me = c.query("SELECT session_user", {}, why);
    ASSERT_TRUE(me.has_value()) << why.toStdString();
    EXPECT_EQ(me->value(0, 0), QByteArray(viewerNorth.name));
    // No password in the connection file itself.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains(viewerNorth.password));
}

// A login's role is by site: carol, an operator of north and a viewer of south, adds and
// removes north's maintenance windows and acknowledgements, and none of south's, though her
// login is in the operators' group.
TEST(historySchema, anOperatorOfOneSiteIsAViewerOfAnother)
{
    const login carol{"carol", "carol's secret"};
    QByteArray out;
    ASSERT_EQ(makeDatabase({"north", "operator:carol"}, QByteArray(carol.password) + "\n", &out), "") << out.data();
    ASSERT_EQ(makeDatabase({"south", "viewer:carol"}, QByteArray(carol.password) + "\n", &out), "") << out.data();
    pgConnection c;
    QString why;
    ASSERT_TRUE(connectAs(c, carol, why)) << why.toStdString();
    const auto window = [&](const char* site) {
        QString refused;
        const bool ok = c.exec("INSERT INTO vistrel.maintenance (site, name, rooms, repeat, from_at, to_at) SELECT id, "
                               "'ten years', 'words', 'once', now(), now() + interval '10 years' FROM vistrel.sites "
                               "WHERE name = '" +
                                   QByteArray(site) + "'",
                               refused);
        return ok;
    };
    EXPECT_TRUE(window("north"));
    EXPECT_FALSE(window("south"));
    // Removing: only north's rows are hers to remove, whatever the statement names.
    ASSERT_EQ(server().runSql("INSERT INTO vistrel.maintenance (site, name, rooms, repeat, from_at, to_at) SELECT id, "
                              "'south window', 'words', 'once', now(), now() + interval '1 day' FROM vistrel.sites "
                              "WHERE name = 'south'",
                              &out, "vistrel"),
              "");
    ASSERT_TRUE(c.exec("DELETE FROM vistrel.maintenance WHERE name IN ('ten years', 'south window')", why))
        << why.toStdString();
    ASSERT_EQ(server().runSql("SELECT s.name FROM vistrel.maintenance m JOIN vistrel.sites s ON s.id = m.site WHERE "
                              "m.name IN ('ten years', 'south window')",
                              &out, "vistrel"),
              "");
    EXPECT_EQ(out.trimmed(), "south");
    c.close();
    ASSERT_EQ(server().runSql("DELETE FROM vistrel.maintenance WHERE name = 'south window'; DELETE FROM "
                              "vistrel.site_access WHERE member = 'carol'",
                              &out, "vistrel"),
              "");
}

// A second poller login of a site, in the wrong hands, writes nothing of the pollers another
// login made: neither their marks, nor their history and events, nor audit lines in their
// name, nor a poller row for another login. Its own poller's rows it writes.
TEST(historySchema, aPollerLoginWritesOnlyTheRowsAndMarksOfItsOwnPollers)
{
    const login rogue{"poller-rogue", "rogue's secret"};
    QByteArray out;
    ASSERT_EQ(makeDatabase({"north", "poller:poller-rogue"}, QByteArray(rogue.password) + "\n", &out), "")
        << out.data();
    pgConnection genuine, bad;
    QString why;
    ASSERT_TRUE(connectAs(genuine, pollerNorth, why)) << why.toStdString();
    ASSERT_TRUE(connectAs(bad, rogue, why)) << why.toStdString();
    const QByteArray north = "(SELECT id FROM vistrel.sites WHERE name = 'north')";
    const QByteArray genuineId = "(SELECT id FROM vistrel.pollers WHERE name = 'genuine-rows')";
    ASSERT_TRUE(genuine.exec("INSERT INTO vistrel.pollers (site, name) SELECT " + north + ", 'genuine-rows'", why))
        << why.toStdString();
    ASSERT_TRUE(
        genuine.exec("UPDATE vistrel.pollers SET changes_done = 5, events_done = 5 WHERE name = 'genuine-rows'", why))
        << why.toStdString();
    ASSERT_TRUE(genuine.exec("SELECT vistrel.make_months(ARRAY[now()::date])", why)) << why.toStdString();
    const QByteArray event = "INSERT INTO vistrel.events (site, poller, id, opened, host, room_name, kind, detail) "
                             "SELECT " +
                             north + ", " + genuineId;
    ASSERT_TRUE(genuine.exec(event + ", 1, now(), 'h.example', 'Hall', 'Lamp', ''", why)) << why.toStdString();

    // As the rogue: every write to the genuine poller's rows is refused or touches none.
    EXPECT_FALSE(bad.exec(event + ", 2, now(), 'h.example', 'Hall', 'Forged', ''", why));
    EXPECT_TRUE(
        bad.exec("UPDATE vistrel.pollers SET changes_done = 0, events_done = 0 WHERE name = 'genuine-rows'", why));
    EXPECT_TRUE(bad.exec("UPDATE vistrel.events SET cleared = now() WHERE poller = " + genuineId, why));
    EXPECT_FALSE(bad.exec("INSERT INTO vistrel.audit (site, author, poller, line, action, rooms, outcome) SELECT " +
                              north + ", 'alice', " + genuineId + ", 1, 'Lock', 'h.example', 'done'",
                          why));
    EXPECT_FALSE(bad.exec(
        "INSERT INTO vistrel.pollers (site, name, login) SELECT " + north + ", 'for-another', 'poller-north'", why));
    ASSERT_EQ(server().runSql("SELECT changes_done, events_done FROM vistrel.pollers WHERE name = 'genuine-rows'; "
                              "SELECT count(*), count(cleared) FROM vistrel.events WHERE poller = " +
                                  genuineId,
                              &out, "vistrel"),
              "");
    EXPECT_EQ(out, "5|5\n1|0\n");
    // Its own poller it writes.
    EXPECT_TRUE(bad.exec("INSERT INTO vistrel.pollers (site, name) SELECT " + north + ", 'rogue-own'", why))
        << why.toStdString();
    genuine.close();
    bad.close();
    ASSERT_EQ(server().runSql("DELETE FROM vistrel.events WHERE poller = " + genuineId +
                                  "; DELETE FROM vistrel.pollers WHERE name IN ('genuine-rows', 'rogue-own'); DELETE "
                                  "FROM vistrel.site_access WHERE member = 'poller-rogue'",
                              &out, "vistrel"),
              "");
}

// A poller login makes the months near now only: not every month from 1970 to 2099, whose
// thousands of partitions every reader's statement would plan over.
TEST(historySchema, aPollerMakesOnlyTheMonthsNearNow)
{
    pgConnection c;
    QString why;
    ASSERT_TRUE(connectAs(c, pollerNorth, why)) << why.toStdString();
    const QDate today = QDate::currentDate();
    const struct {
        QDate month;
        bool made;
    } cases[] = {
        {QDate(1970, 1, 1), false},
        {QDate(2099, 12, 1), false},
        {today.addMonths(-130), false},
        {today.addMonths(3), false},
        {today, true},
        {today.addMonths(-119), true},
        {today.addMonths(1), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.month.toString(Qt::ISODate).toStdString());
        const bool ok =
            c.exec("SELECT vistrel.make_months(ARRAY['" + k.month.toString(Qt::ISODate).toLatin1() + "'::date])", why);
        EXPECT_EQ(ok, k.made) << why.toStdString();
        if (!ok) EXPECT_TRUE(why.contains("not near now")) << why.toStdString();
    }
    QByteArray out;
    ASSERT_EQ(server().runSql("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                              "n.nspname = 'vistrel_part' AND c.relname LIKE '%1970%'",
                              &out, "vistrel"),
              "");
    EXPECT_EQ(out.trimmed(), "0");
    // The oldest month made here is no other test's: it goes again.
    const QByteArray oldest = today.addMonths(-119).toString("yyyy_MM").toLatin1();
    ASSERT_EQ(server().runSql("DROP TABLE vistrel_part.changes_" + oldest + ", vistrel_part.days_" + oldest +
                                  ", vistrel_part.events_" + oldest,
                              &out, "vistrel"),
              "");
}

// Every login's rights in the database are the table of docs/team-rights.md: each right tried
// as the login, in a transaction taken back, against the policies make-database.sh left.
TEST(historySchema, everyRoleMayDoExactlyWhatTheDocumentedTableSays)
{
    const login carol{"carol", "carol's secret"};
    QByteArray out;
    ASSERT_EQ(makeDatabase({"north", "operator:carol"}, QByteArray(carol.password) + "\n", &out), "") << out.data();
    ASSERT_EQ(makeDatabase({"south", "viewer:carol"}, QByteArray(carol.password) + "\n", &out), "") << out.data();
    // A poller row another login made.
    ASSERT_EQ(server().runSql("INSERT INTO vistrel.pollers (site, name, login) SELECT id, 'table-other', "
                              "'someone-else' FROM vistrel.sites WHERE name = 'north'",
                              &out, "vistrel"),
              "");
    const QByteArray north = "(SELECT id FROM vistrel.sites WHERE name = 'north')";
    const QByteArray south = "(SELECT id FROM vistrel.sites WHERE name = 'south')";
    const auto window = [](const QByteArray& site) {
        return "INSERT INTO vistrel.maintenance (site, name, rooms, repeat, from_at, to_at) SELECT " + site +
               ", 'table', 'words', 'once', now(), now() + interval '1 day' RETURNING 1";
    };
    const auto auditLine = [&](const QByteArray& author) {
        return "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) SELECT " + north + ", " + author +
               ", 'Lock', 'h.example', 'done' RETURNING 1";
    };
    // In the order of the table's letters: RHOMASCN.
    const QByteArray rights[] = {
        "SELECT 1 FROM vistrel.sites WHERE name = 'north'",
        "INSERT INTO vistrel.pollers (site, name) SELECT " + north + ", 'table-own' RETURNING 1",
        "UPDATE vistrel.pollers SET changes_done = changes_done + 1 WHERE name = 'table-other' RETURNING 1",
        "SELECT vistrel.make_months(ARRAY[now()::date])",
        window(north),
        window(south),
        auditLine("session_user::text"),
        auditLine("'someone-else'"),
    };
    const QHash<QString, login> logins{{"poller-north", pollerNorth},
                                       {"operator-north", operatorNorth},
                                       {"viewer-north", viewerNorth},
                                       {"carol", carol}};
    const QList<QStringList> table = testsupport::docTable("team-rights", "database");
    ASSERT_EQ(table.size(), logins.size()) << "docs/team-rights.md's database table";
    for (const QStringList& row : table) {
        SCOPED_TRACE(row.join(" | ").toStdString());
        ASSERT_EQ(row.size(), 3);
        ASSERT_TRUE(logins.contains(row[0]));
        const QString may = row[2];
        ASSERT_EQ(may.size(), qsizetype(std::size(rights)));
        pgConnection c;
        QString why;
        ASSERT_TRUE(connectAs(c, logins.value(row[0]), why)) << why.toStdString();
        for (size_t k = 0; k < std::size(rights); ++k) {
            SCOPED_TRACE(rights[k].toStdString());
            ASSERT_TRUE(c.exec("BEGIN", why)) << why.toStdString();
            const auto r = c.query(rights[k], {}, why);
            const bool done = r && r->rows() > 0;
            EXPECT_EQ(done, may[qsizetype(k)] != '.') << why.toStdString();
            ASSERT_TRUE(c.exec("ROLLBACK", why)) << why.toStdString();
        }
    }
    ASSERT_EQ(server().runSql("DELETE FROM vistrel.pollers WHERE name = 'table-other'; DELETE FROM "
                              "vistrel.site_access WHERE member = 'carol'",
                              &out, "vistrel"),
              "");
}
