// The schema as make-database.sh leaves it: its version, a migration run again that
// changes nothing, and the script run again for a site it made before; what the script
// prints for the clients' network and the logins' connection files.
#include "historyDb.h"

#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"

#include <QFileInfo>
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
    EXPECT_TRUE(out.contains("make-database.sh: the database vistrel holds the site north with 1 login\n"))
        << out.toStdString();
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
