// The history database's tests: one server for all, made before the first test.
#include "historyDb.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace historytest {

namespace {
testsupport::postgresServer* gServer = nullptr;

QString binDir() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(); }

} // namespace

testsupport::postgresServer& server() { return *gServer; }

QString makeDatabase(const QStringList& args, const QByteArray& passwords, QByteArray* out)
{
    return gServer->makeDatabase(args, passwords, out);
}

QString historyDbTool(const QStringList& args, QByteArray* out)
{
    return gServer->runAsAdministrator(binDir() + "/vistrel-history-db", args, {}, out);
}

QString connectionFile(const QTemporaryDir& dir, const login& who, const QByteArray& extra)
{
    return gServer->connectionFile(dir.path(), who.name, who.password, extra);
}

bool connectAs(pgConnection& c, const login& who, QString& why)
{
    QTemporaryDir dir;
    pgConnectionFile f;
    why = f.read(connectionFile(dir, who));
    return why.isEmpty() && c.open(f.keywords, 20000, {}, why);
}

std::set<QByteArray> notices(pgConnection& c)
{
    QString why;
    c.exec("SELECT 1", why);
    std::set<QByteArray> out;
    PQconsumeInput(c.handle());
    while (PGnotify* n = PQnotifies(c.handle())) {
        out.insert(n->extra);
        PQfreemem(n);
    }
    return out;
}

copyBreak::copyBreak()
{
    error = gServer->runSql(
        "CREATE TABLE public.test_break (how text NOT NULL);"
        // Owned by the superuser: it may end the session that calls it.
        "CREATE FUNCTION public.test_break_here() RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
        "pg_catalog AS $$ DECLARE h text; BEGIN SELECT how INTO h FROM public.test_break; IF h = 'refuse' THEN RAISE "
        "EXCEPTION 'the server refuses this row'; ELSIF h = 'end' THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
        "END IF; RETURN true; END $$;"
        "CREATE FUNCTION public.test_break_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.ord = 5 THEN "
        "PERFORM public.test_break_here(); END IF; RETURN NEW; END $$;"
        "CREATE FUNCTION public.test_break_arm() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN IF "
        "to_regclass('pg_temp.in_changes') IS NOT NULL AND NOT EXISTS (SELECT FROM pg_catalog.pg_trigger WHERE "
        "tgrelid = to_regclass('pg_temp.in_changes') AND tgname = 'test_break') THEN CREATE TRIGGER test_break "
        "BEFORE INSERT ON pg_temp.in_changes FOR EACH ROW EXECUTE FUNCTION public.test_break_row(); END IF; END $$;"
        "CREATE EVENT TRIGGER test_break ON ddl_command_end WHEN TAG IN ('CREATE TABLE') EXECUTE FUNCTION "
        "public.test_break_arm();"
        "CREATE POLICY test_break ON vistrel.audit AS RESTRICTIVE FOR SELECT USING (action <> '" +
            QByteArray(breakAction) + "' OR public.test_break_here());",
        nullptr, "vistrel");
}

copyBreak::~copyBreak()
{
    gServer->runSql("DROP POLICY IF EXISTS test_break ON vistrel.audit; DROP EVENT TRIGGER IF EXISTS test_break; "
                    "DROP FUNCTION IF EXISTS public.test_break_arm(); DROP FUNCTION IF EXISTS public.test_break_row() "
                    "CASCADE; DROP FUNCTION IF EXISTS public.test_break_here(); DROP TABLE IF EXISTS public.test_break",
                    nullptr, "vistrel");
}

QString copyBreak::arm(const QByteArray& how)
{
    return gServer->runSql("DELETE FROM public.test_break; INSERT INTO public.test_break VALUES ('" + how + "')",
                           nullptr, "vistrel");
}

} // namespace historytest

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::postgresServer server(historytest::address);
    if (!server.start()) {
        std::fprintf(stderr, "history_tests: PostgreSQL did not start: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    historytest::gServer = &server;
    using namespace historytest;
    QByteArray said;
    QString e = makeDatabase(
        {"north", "poller:poller-north", "operator:operator-north", "viewer:viewer-north"},
        QByteArray(pollerNorth.password) + "\n" + operatorNorth.password + "\n" + viewerNorth.password + "\n", &said);
    if (e.isEmpty())
        e = makeDatabase({"south", "poller:poller-south", "viewer:viewer-south"},
                         QByteArray(pollerSouth.password) + "\n" + viewerSouth.password + "\n", &said);
    if (e.isEmpty())
        e = makeDatabase({"same", "poller:poller-same", "viewer:viewer-same"},
                         QByteArray(pollerSame.password) + "\n" + viewerSame.password + "\n", &said);
    if (e.isEmpty())
        e = makeDatabase({"cut", "poller:poller-cut", "viewer:viewer-cut"},
                         QByteArray(pollerCut.password) + "\n" + viewerCut.password + "\n", &said);
    if (!e.isEmpty()) {
        std::fprintf(stderr, "history_tests: make-database.sh: %s\n", qPrintable(e));
        return 1;
    }
    return RUN_ALL_TESTS();
}
