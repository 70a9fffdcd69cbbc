#pragma once
// Real web servers from Debian (lighttpd, nginx) as peers in tests. Each instance runs in
// the foreground under a private folder, bound to one loopback address on port 80, and is
// stopped when the object goes away.
//
// Loopback addresses by user, so that test executables can run side by side:
//   127.0.1.x  worker tests          127.0.2.x/127.0.3.x  room engine tests
//   127.0.4.x  file database tests   127.0.5.x            room transfer tests
//   127.0.6.x  simulator tests       127.0.7.x            print
//   127.6.0.0/16 simulator tests in several processes
//   127.0.8.x  platform tests        127.0.9.x            demo
//   127.0.10.x main window end to end   127.0.11.x         main window tests (nothing listens)
//   127.0.12.x room list grid test
//   127.10.0.0/16 worker bench       127.11.0.0/16, 127.12.0.0/16 room bench
//   127.13.0.0/16 simulator and file database benches (not run side by side)
//   127.14.0.0/16, 127.15.0.0/16, 127.17.0.0/16 whole-program bench
//   127.0.23.x events and alerts tests (SMTP on 127.0.23.250:2525)
//   127.23.0.0/16 events bench
//   127.0.44.x history database tests (PostgreSQL on 127.0.44.1:5432)
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class webServer {
public:
    // lighttpd serving docRoot; extraConfig lines are appended to the generated config
    // (modules mod_auth, mod_authn_file and mod_webdav are loaded; keep-alive off unless
    // keepAlive is true).
    static std::unique_ptr<webServer> lighttpd(const QString& address, const QString& docRoot,
                                               const QString& extraConfig = QString(), bool keepAlive = false);
    // nginx serving docRoot with index.html as the index; extraConfig goes into the server block.
    static std::unique_ptr<webServer> nginx(const QString& address, const QString& docRoot,
                                            const QString& extraConfig = QString());
    ~webServer();

    bool running() const { return m_running; }
    QString address() const { return m_address; }
    QString workDir() const { return m_work.path(); }
    QString errorText() const { return m_error; }

    // Waits until addr:port accepts a connection; false after timeoutMs.
    static bool waitForPort(const QString& address, quint16 port, int timeoutMs);

private:
    webServer() = default;
    bool launch(const QString& program, const QStringList& args);

    QTemporaryDir m_work;
    QProcess m_proc;
    QString m_address;
    QString m_error;
    bool m_running = false;
};

} // namespace testsupport
