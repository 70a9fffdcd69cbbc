/*
 * Runs a throwaway PostgreSQL cluster for tests by driving its command-line programs as child
 * processes. start() calls prepare() once, which makes the test CA and server certificate, creates
 * the cluster with initdb and writes its access rules and settings. start() then waits for the
 * address to be free and launches the server with pg_ctl, while stop() and the destructor shut it
 * down. Every helper reports failure as a non-empty message and success as an empty string, and
 * m_prepared and m_running keep each phase from running twice.
 */
#include "tests/support/postgresServer.h"

#include "tests/support/testCertificates.h"
#include "tests/support/waitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <unistd.h>

namespace testsupport {

namespace {

constexpr char binDir[] = "/usr/lib/postgresql/15/bin/";

// True only when every byte was written. append adds to the end of an existing file, which is used
// for the settings initdb wrote; otherwise the file is emptied first.
bool writeFile(const QString& path, const QByteArray& data, bool append = false)
{
    QFile f(path);
    if (!f.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

bool asRoot() { return ::geteuid() == 0; }

} // namespace

postgresServer::postgresServer(const QString& address) : m_address(address) {}

postgresServer::~postgresServer()
{
    if (!m_running) return;
    // Nothing of the cluster is kept: an immediate stop is enough.
    run(bin("pg_ctl"), {"-D", m_dir.path() + "/data", "-m", "immediate", "-w", "-t", "30", "stop"});
}

QString postgresServer::bin(const QString& name) const { return QString::fromLatin1(binDir) + name; }

// Returns an empty string on success, else the program name and what went wrong. With out, only
// standard output reaches the caller and standard error joins the message on failure; without out,
// both streams are merged. input is written and then closed, so programs reading standard input
// (psql -f -) see its end. A program still running at timeoutMs is killed.
QString postgresServer::run(const QString& program, const QStringList& args, QByteArray* out, const QByteArray& input,
                            int timeoutMs)
{
    // The server's own programs run as its owner; psql is a client like any other.
    const bool server = program.startsWith(QLatin1String(binDir)) && !program.endsWith(QLatin1String("/psql"));
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::MergedChannels);
    // As root, runuser makes the server's own tools run as the postgres user, who owns the
    // cluster.
    if (server && asRoot()) p.start("runuser", QStringList{"-u", "postgres", "--", program} + args);
    else p.start(program, args);
    if (!p.waitForStarted(10000)) return program + ": " + p.errorString();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return program + ": did not finish";
    }
    const QByteArray said = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(said + p.readAllStandardError());
    if (out) *out = said;
    return {};
}

bool postgresServer::prepare()
{
    if (m_prepared) return true;
    const QString d = m_dir.path();
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    // Each step runs only while e is still empty, so the first failure skips the rest and becomes
    // m_error. The certificate names both the address and localhost, so a client checking either
    // name accepts it.
    QString e = makeCa("Vistrel test database CA", d + "/ca.pem", d + "/ca.key");
    if (e.isEmpty())
        e = makeSigned(d + "/ca.pem", d + "/ca.key", m_address, "IP:" + m_address + ",DNS:localhost", true,
                       d + "/server.pem", d + "/server.key");
    if (e.isEmpty() && !QDir().mkpath(d + "/sock")) e = "cannot make the socket folder";
    // The whole folder is the server's: its key, its socket, its data.
    if (e.isEmpty() && asRoot()) e = run("chown", {"-R", "postgres:postgres", d});
    if (e.isEmpty())
        e = run(bin("initdb"), {"-D", d + "/data", "-U", "postgres", "-E", "UTF8", "--locale=C.UTF-8",
                                "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync"});
    if (!e.isEmpty()) {
        m_error = e;
        return false;
    }
    // Logins over TCP with TLS and a password only; the superuser over the socket alone.
    const QByteArray hba = "local all postgres trust\n"
                           "hostssl all all " +
                           m_address.toUtf8() + "/32 scram-sha-256\nhostssl all all 127.0.0.1/32 scram-sha-256\n";
    // This is appended to initdb's postgresql.conf, so these lines come last and take precedence
    // over its defaults. With fsync, synchronous_commit and full_page_writes off, commits can be
    // lost if the machine crashes.
    const QByteArray conf = "\nlisten_addresses = '" + m_address.toUtf8() + "'\nport = " + QByteArray::number(port) +
                            "\nunix_socket_directories = '" + (d + "/sock").toUtf8() +
                            "'\nssl = on\nssl_cert_file = '" + (d + "/server.pem").toUtf8() + "'\nssl_key_file = '" +
                            (d + "/server.key").toUtf8() +
                            "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                            "shared_buffers = 32MB\nmax_connections = 100\nlogging_collector = off\n";
    // pg_hba.conf is overwritten, not appended, so only the three rules above apply.
    if (!writeFile(d + "/data/pg_hba.conf", hba) || !writeFile(d + "/data/postgresql.conf", conf, true)) {
        m_error = "cannot write the configuration";
        return false;
    }
    m_prepared = true;
    return true;
}

bool postgresServer::start()
{
    if (m_running) return true;
    m_error.clear();
    if (!prepare()) return false;
    // Another checkout's copy of the tests may hold the address a while.
    if (!waitUntil(
            [&] {
                // The probe is destroyed after each try, which frees the port again before pg_ctl
                // binds it. waitUntil repeats the try until it succeeds or 45 s pass.
                QTcpServer probe;
                return probe.listen(QHostAddress(m_address), port);
            },
            45000)) {
        m_error = "the address " + m_address + " stays busy";
        return false;
    }
    const QString d = m_dir.path();
    // -w makes pg_ctl return only once the server accepts connections (waiting up to 60 s). On
    // failure the server log is added to the message.
    if (const QString e = run(bin("pg_ctl"), {"-D", d + "/data", "-l", d + "/server.log", "-w", "-t", "60", "start"});
        !e.isEmpty()) {
        m_error = e + "\n" + QString::fromLocal8Bit(log());
        return false;
    }
    m_running = true;
    return true;
}

bool postgresServer::stop()
{
    if (!m_running) return true;
    // On failure m_running stays true, so the destructor still tries its immediate stop.
    const QString e = run(bin("pg_ctl"), {"-D", m_dir.path() + "/data", "-m", "fast", "-w", "-t", "60", "stop"});
    if (!e.isEmpty()) {
        m_error = e;
        return false;
    }
    m_running = false;
    return true;
}

QString postgresServer::superuserConninfo(const QString& database) const
{
    // A host that is a folder path makes libpq use the Unix socket in it, which pg_hba.conf trusts
    // for postgres.
    return "host=" + m_dir.path() + "/sock port=" + QString::number(port) + " user=postgres dbname=" + database;
}

QString postgresServer::runSql(const QByteArray& sql, QByteArray* out, const QString& database)
{
    QByteArray said;
    // -X skips any psqlrc, -A -t print bare unaligned rows, and ON_ERROR_STOP ends psql with a
    // non-zero exit at the first failing statement. Passing said keeps only standard output, so
    // notices stay out of out.
    const QString e = run(
        bin("psql"), {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", superuserConninfo(database), "-f", "-"},
        &said, sql);
    if (out) *out = said;
    return e;
}

QString postgresServer::otherCaPath()
{
    const QString path = m_dir.path() + "/other-ca.pem";
    // Made on the first call only; later calls find the file and return the same path.
    if (!QFile::exists(path)) makeCa("Another CA", path, m_dir.path() + "/other-ca.key");
    return path;
}

QByteArray postgresServer::log() const
{
    QFile f(m_dir.path() + "/server.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString postgresServer::runAsAdministrator(const QString& program, const QStringList& args, const QByteArray& input,
                                           QByteArray* out)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGHOST", m_dir.path() + "/sock");
    env.insert("PGPORT", QString::number(port));
    env.insert("PGUSER", "postgres");
    env.insert("PGDATABASE", "vistrel");
    env.insert("VISTREL_HISTORY_DB",
               QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/vistrel-history-db");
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
    // Standard output followed by standard error, not interleaved. out receives it even when the
    // program fails.
    const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
    if (out) *out = said;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " exited " + QString::number(p.exitCode()) + ": " + QString::fromLocal8Bit(said);
    return {};
}

QString postgresServer::makeDatabase(const QStringList& args, const QByteArray& passwords, QByteArray* out)
{
    return runAsAdministrator(QStringLiteral("bash"),
                              QStringList{QStringLiteral(VISTREL_SOURCE_DIR "/tools/team/make-database.sh")} + args,
                              passwords, out);
}

QString postgresServer::connectionFile(const QString& dir, const QByteArray& login, const QByteArray& password,
                                       const QByteArray& extra) const
{
    const QString name = QString::fromLatin1(login);
    const QString pass = dir + "/" + name + ".pgpass", conf = dir + "/" + name + ".conf";
    QByteArray pw = password;
    // Backslashes are escaped before colons so that the colon escapes are not doubled: a:b\c
    // becomes a\:b\\c. This is needed because colons separate passfile fields.
    pw.replace("\\", "\\\\").replace(":", "\\:");
    QFile p(pass), c(conf);
    if (!p.open(QIODevice::WriteOnly | QIODevice::Truncate) || !c.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Permissions are set right after opening, before any password is written.
    p.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    c.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray host = m_address.toLatin1();
    // One passfile line, host:port:database:user:password, matching the connection settings below.
    p.write(host + ":" + QByteArray::number(port) + ":vistrel:" + login + ":" + pw + "\n");
    c.write("# the team's history database\nhost = " + host + "\nport = " + QByteArray::number(port) +
            "\ndbname = vistrel\nuser = " + login + "\nsslrootcert = " + QFile::encodeName(caPath()) +
            "\npassfile = " + QFile::encodeName(pass) + "\n" + extra);
    return conf;
}

} // namespace testsupport
