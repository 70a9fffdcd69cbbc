// The schema as make-database.sh leaves it: its version, a migration run again that
// changes nothing, and the script run again for a site it made before.
#include "historyDb.h"

#include "history/pgHistorySchema.h"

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
