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

// The directory of the running test executable, resolved through /proc, where vistrel-history-db
// is looked for.
QString binDir() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(); }

} // namespace

// Valid only once main has set gServer, before any test runs.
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

// The temporary directory, passfile included, lasts until return, so libpq still finds the
// passfile during open; the && skips open when the file is refused.
bool connectAs(pgConnection& c, const login& who, QString& why)
{
    QTemporaryDir dir;
    pgConnectionFile f;
    why = f.read(connectionFile(dir, who));
    return why.isEmpty() && c.open(f.keywords, 20000, {}, why);
}

// SELECT 1 makes the connection read what the server sent; each pending notification's payload is
// then collected and freed, duplicates merged by the set.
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

} // namespace historytest

// The server lives on main's stack, so gServer stays valid through RUN_ALL_TESTS and is gone only
// after it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::postgresServer server(historytest::address);
    // Exits before any test when the server cannot start.
    if (!server.start()) {
        std::fprintf(stderr, "history_tests: PostgreSQL did not start: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    historytest::gServer = &server;
    using namespace historytest;
    QByteArray said;
    // The four sites are made in order, each only if the one before succeeded; the passwords go
    // one per line, in the order of the role arguments.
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
    // Only the error text is printed; said is collected but not shown.
    if (!e.isEmpty()) {
        std::fprintf(stderr, "history_tests: make-database.sh: %s\n", qPrintable(e));
        return 1;
    }
    return RUN_ALL_TESTS();
}
