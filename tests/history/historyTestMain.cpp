// The history database's tests: one server for all, made before the first test.
#include "historyDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace historytest {

namespace {
testsupport::postgresServer* gServer = nullptr;

QString sourceDir() { return QStringLiteral(VISTREL_SOURCE_DIR); }
QString binDir() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(); }

QString runTool(const QString& program, const QStringList& args, const QByteArray& input, QByteArray* out)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString socket = gServer->superuserConninfo("x").section(' ', 0, 0).mid(5);
    env.insert("PGHOST", socket);
    env.insert("PGPORT", QString::number(testsupport::postgresServer::port));
    env.insert("PGUSER", "postgres");
    env.insert("PGDATABASE", "vistrel");
    env.insert("VISTREL_HISTORY_DB", binDir() + "/vistrel-history-db");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return program + ": " + p.errorString();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(2000);
        return program + ": did not finish";
    }
    const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
    if (out) *out = said;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " exited " + QString::number(p.exitCode()) + ": " + QString::fromLocal8Bit(said);
    return {};
}

} // namespace

testsupport::postgresServer& server() { return *gServer; }

QString makeDatabase(const QStringList& args, const QByteArray& passwords, QByteArray* out)
{
    return runTool("bash", QStringList{sourceDir() + "/tools/team/make-database.sh"} + args, passwords, out);
}

QString historyDbTool(const QStringList& args, QByteArray* out)
{
    return runTool(binDir() + "/vistrel-history-db", args, {}, out);
}

QString connectionFile(const QTemporaryDir& dir, const login& who, const QByteArray& extra)
{
    const QString name = QString::fromLatin1(who.name);
    const QString pass = dir.path() + "/" + name + ".pgpass", conf = dir.path() + "/" + name + ".conf";
    QByteArray pw = who.password;
    pw.replace("\\", "\\\\").replace(":", "\\:");
    QFile p(pass), c(conf);
    if (!p.open(QIODevice::WriteOnly | QIODevice::Truncate) || !c.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    p.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    c.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    p.write(QByteArray(address) + ":5432:vistrel:" + who.name + ":" + pw + "\n");
    c.write("# the team's history database\nhost = " + QByteArray(address) +
            "\nport = 5432\ndbname = vistrel\nuser = " + who.name + "\nsslrootcert = " +
            QFile::encodeName(server().caPath()) + "\npassfile = " + QFile::encodeName(pass) + "\n" + extra);
    return conf;
}

bool connectAs(pgConnection& c, const login& who, QString& why)
{
    QTemporaryDir dir;
    pgConnectionFile f;
    why = f.read(connectionFile(dir, who));
    return why.isEmpty() && c.open(f.keywords, 20000, {}, why);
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
    if (!e.isEmpty()) {
        std::fprintf(stderr, "history_tests: make-database.sh: %s\n", qPrintable(e));
        return 1;
    }
    return RUN_ALL_TESTS();
}
