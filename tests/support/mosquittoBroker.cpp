/*
 * Runs a mosquitto broker for tests out of a temporary folder. prepare() makes a test CA and a
 * server certificate, has make-users.sh write the password file and ACL, then writes the
 * configuration, once per broker. start() waits for the ports to be free, launches the process,
 * then waits for its log line and for each port. stop(), kill() and reload() act on the process by
 * signal. The log file grows across restarts, so each reader looks only past an offset taken
 * beforehand, and m_error carries the reason of the last failure.
 */
#include "tests/support/mosquittoBroker.h"

#include "tests/support/testCertificates.h"
#include "tests/support/waitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

namespace testsupport {

namespace {

// Truncates any earlier file and limits it to owner read and write; true only when every byte was
// written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return f.write(data) == data.size();
}

// Another checkout's copy of the tests may hold the address for a while: wait until every
// port is free (up to 45 s) rather than fail or, worse, have the test talk to that broker.
bool portsFree(const QString& address, const QList<quint16>& ports)
{
    // Each probe closes as it goes out of scope, so a free port is released again before the
    // broker binds it; the check is retried until every port is free or 45 s pass.
    return waitUntil(
        [&] {
            for (quint16 port : ports) {
                QTcpServer probe;
                if (!probe.listen(QHostAddress(address), port)) return false;
            }
            return true;
        },
        45000);
}

bool accepts(const QString& address, quint16 port)
{
    QTcpSocket s;
    s.connectToHost(address, port);
    // A connection within 2 s shows the listener is open; abort() then drops it at once.
    const bool ok = s.waitForConnected(2000);
    s.abort();
    return ok;
}

} // namespace

QList<mosquittoBroker::user> mosquittoBroker::defaultUsers()
{
    // Every site field is empty, so each user holds on every site.
    return {{"poller", "poller-secret", "poller", ""},
            {"poller-b", "poller-b-secret", "poller", ""},
            {"operator", "operator-secret", "operator", ""},
            {"viewer", "viewer-secret", "viewer", ""}};
}

QByteArray mosquittoBroker::acl() const
{
    QFile f(m_dir.path() + "/acl");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool mosquittoBroker::reload()
{
    if (!running()) {
        m_error = "the broker does not run";
        return false;
    }
    const QString logFile = m_dir.path() + "/mosquitto.log";
    // The size before the signal marks where to look, so a reload logged after an earlier SIGHUP
    // is not taken for this one.
    const qint64 from = QFileInfo(logFile).size();
    ::kill(pid_t(m_proc.processId()), SIGHUP);
    // It says so as it reads them, on the thread that handles every client: whatever a
    // client sends after this line meets the files as they are now.
    if (waitUntil(
            [&] {
                // Reopens the log on each try and searches only past the saved offset.
                QFile log(logFile);
                return log.open(QIODevice::ReadOnly) && log.seek(from) && log.readAll().contains("Reloading config");
            },
            30000))
        return true;
    m_error = "the broker did not say it read its files again";
    return false;
}

mosquittoBroker::mosquittoBroker(const QString& address) : mosquittoBroker(address, setup{}) {}

mosquittoBroker::mosquittoBroker(const QString& address, const setup& s) : m_address(address), m_setup(s) {}

mosquittoBroker::~mosquittoBroker()
{
    // Asks for a clean end first and gives it 5 s, then kills it, so no broker outlives the
    // fixture holding its ports.
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
}

bool mosquittoBroker::prepare()
{
    // Later calls reuse the certificates, users and configuration already written, which is how a
    // restart keeps them.
    if (m_prepared) return true;
    const QString d = m_dir.path();
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    QString e = makeCa("Vistrel test CA", d + "/ca.pem", d + "/ca.key");
    // The server certificate is made only if the CA was; either's error text ends the preparation.
    if (e.isEmpty())
        e = makeSigned(d + "/ca.pem", d + "/ca.key", m_address,
                       m_setup.certificateNames.isEmpty() ? "IP:" + m_address + ",DNS:localhost"
                                                          : m_setup.certificateNames,
                       true, d + "/server.pem", d + "/server.key");
    if (!e.isEmpty()) {
        m_error = e;
        return false;
    }
    // The password file and the ACL, as a team's are written: by make-users.sh, each
    // password a line on its standard input.
    const QString passwords = d + "/passwd";
    QStringList args{QStringLiteral(VISTREL_SOURCE_DIR "/tools/team/make-users.sh"), d};
    QByteArray lines;
    for (const user& u : m_setup.users) {
        // Each argument is role:name, with :site added when a site is given (poller:poller for the
        // default poller); the passwords follow in the same order on standard input.
        args << u.role + ":" + u.name + (u.site.isEmpty() ? QString() : ":" + u.site);
        lines += u.password + "\n";
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", args);
    p.write(lines);
    // Closing the input tells the script no more passwords follow.
    p.closeWriteChannel();
    // A timeout, an abnormal exit or a nonzero code all fail, with the script's merged output as
    // the reason.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = "make-users.sh: " + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    // The folder named by persistence_location below.
    QDir().mkpath(d + "/data");
    if (!writeConfiguration()) return false;
    m_prepared = true;
    return true;
}

bool mosquittoBroker::writeConfiguration()
{
    const QString d = m_dir.path();
    const QString passwords = d + "/passwd";
    const QByteArray tls = "cafile " + (d + "/ca.pem").toUtf8() + "\ncertfile " + (d + "/server.pem").toUtf8() +
                           "\nkeyfile " + (d + "/server.key").toUtf8() + "\n";
    QByteArray conf = "per_listener_settings false\n"
                      "allow_anonymous false\n";
    if (m_setup.clientIdPlugin) conf += "plugin " VISTREL_CLIENTID_PLUGIN "\n";
    conf += "password_file " + passwords.toUtf8() + "\nacl_file " + (d + "/acl").toUtf8() +
            "\npersistence true\npersistence_location " + (d + "/data/").toUtf8() +
            "\nuser root\n"
            "log_dest file " +
            (d + "/mosquitto.log").toUtf8() +
            "\n"
            "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
            "connection_messages true\n";
    conf += "max_queued_messages " + QByteArray::number(m_setup.maxQueuedMessages) + "\n";
    if (m_setup.maxPacketBytes > 0) conf += "max_packet_size " + QByteArray::number(m_setup.maxPacketBytes) + "\n";
    // The TLS listener is always written; the plain and certificate listeners only as setup asks,
    // the latter with the same TLS files and the client certificate's identity as both user name
    // and client id.
    conf += "listener " + QByteArray::number(tlsPort) + " " + m_address.toUtf8() + "\n" + tls;
    if (m_setup.plainListener) conf += "listener " + QByteArray::number(plainPort) + " " + m_address.toUtf8() + "\n";
    if (m_setup.certificateListener)
        conf += "listener " + QByteArray::number(certificatePort) + " " + m_address.toUtf8() + "\n" + tls +
                "require_certificate true\nuse_identity_as_username true\nuse_username_as_clientid true\n";
    if (!writeFile(d + "/mosquitto.conf", conf)) {
        m_error = "cannot write the configuration";
        return false;
    }
    return true;
}

bool mosquittoBroker::setMaxPacketBytes(qint32 bytes)
{
    m_setup.maxPacketBytes = bytes;
    // Before preparation the limit is written later with the rest; after it, the configuration is
    // rewritten now and read at the next start.
    return !m_prepared || writeConfiguration();
}

bool mosquittoBroker::start()
{
    // A running broker is left as it is, even if its setup changed since.
    if (running()) return true;
    m_error.clear();
    if (!prepare()) return false;
    // Only the ports this configuration opens are checked and later probed.
    QList<quint16> ports{tlsPort};
    if (m_setup.plainListener) ports << plainPort;
    if (m_setup.certificateListener) ports << certificatePort;
    if (!portsFree(m_address, ports)) {
        m_error = "the address " + m_address + " stays busy";
        return false;
    }
    // The log file is written at once (its standard output only when a buffer fills), and
    // goes on across restarts: only what follows this start counts.
    const qint64 logStart = QFileInfo(m_dir.path() + "/mosquitto.log").size();
    // Its standard output says only that it runs as root, as the configuration asks.
    m_proc.setStandardOutputFile(QProcess::nullDevice());
    m_proc.setStandardErrorFile(QProcess::nullDevice());
    m_proc.start("mosquitto", {"-c", m_dir.path() + "/mosquitto.conf"});
    if (!m_proc.waitForStarted(10000)) {
        m_error = "mosquitto did not start: " + m_proc.errorString();
        return false;
    }
    // It says it runs once every listener is open; then each port must take a connection
    // (and the process must still be ours: one that lost a port to another exits).
    const bool up = waitUntil(
        [&] { return log().mid(logStart).contains(" running") || m_proc.state() != QProcess::Running; }, 30000);
    // The wait also ends when the process exits, so running() is checked again before each port
    // must accept a connection.
    bool ok = up && running();
    for (quint16 port : ports) ok = ok && accepts(m_address, port);
    // On failure the whole log, earlier starts included, becomes the error text.
    if (!ok || !running()) {
        m_error = "mosquitto did not come up: " + QString::fromLocal8Bit(log());
        return false;
    }
    return true;
}

bool mosquittoBroker::stop()
{
    if (m_proc.state() == QProcess::NotRunning) return true;
    m_proc.terminate();
    // Allows up to 30 s for the process to end after SIGTERM; past that it is killed and stop()
    // reports false.
    const bool ended = waitUntil([&] { return m_proc.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
        m_error = "mosquitto did not stop";
        kill();
        return false;
    }
    return true;
}

void mosquittoBroker::kill()
{
    if (m_proc.state() == QProcess::NotRunning) return;
    // Waits up to 10 s for the process to end before the caller goes on.
    m_proc.kill();
    m_proc.waitForFinished(10000);
}

QString mosquittoBroker::otherCaPath()
{
    const QString path = m_dir.path() + "/other-ca.pem";
    // Made once and reused; when making it fails, m_error holds the reason and the path returned
    // is empty.
    if (!QFile::exists(path)) {
        if (const QString e = makeCa("Another test CA", path, m_dir.path() + "/other-ca.key"); !e.isEmpty()) {
            m_error = e;
            return {};
        }
    }
    return path;
}

bool mosquittoBroker::clientCertificate(const QString& userName, QString& certPath, QString& keyPath)
{
    // Signing needs the broker's CA and its key, which prepare() makes.
    if (!prepare()) return false;
    certPath = m_dir.path() + "/client-" + userName + ".pem";
    keyPath = m_dir.path() + "/client-" + userName + ".key";
    // Both files present means they were made for this user before, so they are reused, not signed
    // again.
    if (QFile::exists(certPath) && QFile::exists(keyPath)) return true;
    const QString e = makeSigned(caPath(), m_dir.path() + "/ca.key", userName, {}, false, certPath, keyPath);
    if (!e.isEmpty()) {
        m_error = e;
        return false;
    }
    return true;
}

QByteArray mosquittoBroker::log()
{
    // Reads the whole file; empty when it does not exist yet.
    QFile f(m_dir.path() + "/mosquitto.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace testsupport
