/*
 * Starts lighttpd or nginx in the foreground on port 80 of a given IPv4 address, from a
 * configuration written into the object's work folder. Each factory builds that text, writes it
 * and calls launch, which restarts the program until that very process is seen listening, for up
 * to 45 seconds. Listening is checked through /proc/net/tcp and the process's descriptors, not by
 * connecting, so another server on the same address is not taken for it. The destructor
 * terminates, then kills, a running server.
 */
#include "tests/support/webServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

namespace testsupport {

namespace {
bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(text.toUtf8());
    return true;
}

// Whether process pid holds a socket listening on address:port (IPv4). Someone else's
// server on the same address would answer a connect just as well.
bool listensOn(qint64 pid, const QString& address, quint16 port)
{
    const quint32 ip = QHostAddress(address).toIPv4Address();
    const QByteArray local = QByteArray::number(qToBigEndian(ip), 16).rightJustified(8, '0').toUpper() + ":" +
                             QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) return false;
    QSet<QByteArray> inodes;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Field 1 is the local address, field 3 the state with 0A for listening, field 9 the
        // socket inode; simplified() removes the leading spaces so the fields line up.
        if (f.size() > 9 && f[1] == local && f[3] == "0A") inodes.insert("socket:[" + f[9] + "]");
    }
    if (inodes.isEmpty()) return false;
    const QString fds = "/proc/" + QString::number(pid) + "/fd";
    // A socket descriptor's link reads socket:[inode], and QDir::System lists these links although
    // they point to no file.
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (inodes.contains(QFile::symLinkTarget(fds + "/" + fd).section('/', -1).toLatin1())) return true;
    return false;
}
} // namespace

bool webServer::waitForPort(const QString& address, quint16 port, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Each try waits up to 200 ms to connect, then pauses 20 ms, until timeoutMs pass; any
    // listener on the address counts.
    while (t.elapsed() < timeoutMs) {
        QTcpSocket s;
        s.connectToHost(address, port);
        if (s.waitForConnected(200)) {
            s.disconnectFromHost();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool webServer::launch(const QString& program, const QStringList& args)
{
    // Another checkout's copy of the tests on the same machine may hold the address for a
    // while: the server then fails to bind and ends, and is started again (for up to 45 s).
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    QDeadlineTimer dl(45000);
    for (;;) {
        m_proc.start(program, args);
        if (!m_proc.waitForStarted(30000)) {
            m_error = program + " did not start: " + m_proc.errorString();
            return false;
        }
        // waitForFinished(20) acts as a 20 ms pause that also notices the process ending, as when
        // it could not bind and exited.
        while (m_proc.state() == QProcess::Running && !listensOn(m_proc.processId(), m_address, 80) && !dl.hasExpired())
            m_proc.waitForFinished(20);
        // Checked again because the loop also ends on the deadline or on exit.
        if (m_proc.state() == QProcess::Running && listensOn(m_proc.processId(), m_address, 80)) break;
        // A process that is not listening is killed and started over after 250 ms, until the 45 s
        // deadline shared by all tries has passed.
        m_proc.kill();
        m_proc.waitForFinished(30000);
        if (dl.hasExpired()) {
            m_error =
                program + " is not listening on " + m_address + ":80: " + QString::fromLocal8Bit(m_proc.readAll());
            return false;
        }
        QThread::msleep(250);
    }
    m_running = true;
    return true;
}

std::unique_ptr<webServer> webServer::lighttpd(const QString& address, const QString& docRoot,
                                               const QString& extraConfig, bool keepAlive)
{
    std::unique_ptr<webServer> s(new webServer);
    s->m_address = address;
    const QString conf = s->workDir() + "/lighttpd.conf";
    QString text;
    text += "server.document-root = \"" + docRoot + "\"\n";
    text += "server.bind = \"" + address + "\"\n";
    text += "server.port = 80\n";
    text += "server.errorlog = \"" + s->workDir() + "/error.log\"\n";
    text += "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n";
    text += "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain\", \"\" => "
            "\"application/octet-stream\")\n";
    text += "index-file.names = (\"index.html\")\n";
    // Zero keep-alive requests makes lighttpd close each connection after its response.
    if (!keepAlive) text += "server.max-keep-alive-requests = 0\n";
    // Extra configuration goes last, after all the defaults above.
    text += extraConfig + "\n";
    writeText(conf, text);
    // -D keeps lighttpd in the foreground, so the process launch watches is the server itself.
    s->launch("lighttpd", {"-D", "-f", conf});
    return s;
}

std::unique_ptr<webServer> webServer::nginx(const QString& address, const QString& docRoot, const QString& extraConfig)
{
    std::unique_ptr<webServer> s(new webServer);
    s->m_address = address;
    const QString w = s->workDir();
    const QString conf = w + "/nginx.conf";
    QString text;
    // daemon off and master_process off keep nginx as the single process QProcess started, so its
    // pid is the one listensOn checks.
    text += "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n";
    text += "pid " + w + "/nginx.pid;\nerror_log " + w + "/error.log;\n";
    text += "events { worker_connections 1024; }\n";
    text += "http {\n access_log off;\n";
    // Temporary paths, the pid file and the error log all go into the work folder.
    text += " client_body_temp_path " + w + "/body;\n proxy_temp_path " + w + "/proxy;\n";
    text +=
        " fastcgi_temp_path " + w + "/fastcgi;\n uwsgi_temp_path " + w + "/uwsgi;\n scgi_temp_path " + w + "/scgi;\n";
    text += " default_type application/octet-stream;\n";
    text += " server {\n  listen " + address + ":80;\n  root " + docRoot + ";\n  index index.html;\n";
    // extraConfig lands inside the server block, after root and index.
    text += extraConfig + "\n }\n}\n";
    writeText(conf, text);
    s->launch("nginx", {"-c", conf, "-p", w});
    return s;
}

webServer::~webServer()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
}

} // namespace testsupport
