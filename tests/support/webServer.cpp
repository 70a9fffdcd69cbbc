#include "tests/support/webServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

namespace {
bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(text.toUtf8());
    return true;
}
} // namespace

bool webServer::waitForPort(const QString& address, quint16 port, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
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
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(program, args);
    if (!m_proc.waitForStarted(5000)) {
        m_error = program + " did not start: " + m_proc.errorString();
        return false;
    }
    if (!waitForPort(m_address, 80, 5000)) {
        m_proc.waitForFinished(100);
        m_error = program + " is not listening on " + m_address + ":80: " + QString::fromLocal8Bit(m_proc.readAll());
        return false;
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
    text += "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain\", \"\" => \"application/octet-stream\")\n";
    text += "index-file.names = (\"index.html\")\n";
    if (!keepAlive) text += "server.max-keep-alive-requests = 0\n";
    text += extraConfig + "\n";
    writeText(conf, text);
    s->launch("lighttpd", {"-D", "-f", conf});
    return s;
}

std::unique_ptr<webServer> webServer::nginx(const QString& address, const QString& docRoot,
                                            const QString& extraConfig)
{
    std::unique_ptr<webServer> s(new webServer);
    s->m_address = address;
    const QString w = s->workDir();
    const QString conf = w + "/nginx.conf";
    QString text;
    text += "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n";
    text += "pid " + w + "/nginx.pid;\nerror_log " + w + "/error.log;\n";
    text += "events { worker_connections 1024; }\n";
    text += "http {\n access_log off;\n";
    text += " client_body_temp_path " + w + "/body;\n proxy_temp_path " + w + "/proxy;\n";
    text += " fastcgi_temp_path " + w + "/fastcgi;\n uwsgi_temp_path " + w + "/uwsgi;\n scgi_temp_path " + w + "/scgi;\n";
    text += " default_type application/octet-stream;\n";
    text += " server {\n  listen " + address + ":80;\n  root " + docRoot + ";\n  index index.html;\n";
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
