#pragma once
// A real poller (build/bin/vistrel-poller beside the test or benchmark) as a separate process
// on a room list, joined to a broker: in a folder of its own that holds its settings (the
// refresh the test asks for), its data (events, command ledger) and the broker password in a
// file only the user reads. The folder outlives a stop, so a poller started again is the same
// poller (its ledger of commands carried out, its persistent session).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

namespace testsupport {

class pollerProcess {
public:
    struct setup {
        QString list; // the room list (.mrl)
        QString brokerUrl;
        QString site;
        QString id;
        QString user;
        QByteArray password;
        QString caFile;
        qint32 refreshSeconds = 1;
        qint32 timeoutSeconds = 2;
        QByteArray moreSettings;   // further sections of its settings file ("[Alerts]\n...")
        QByteArray mailPassword;   // given by --mail-password-file when not empty
        QStringList moreArguments; // after the others (--allow-plaintext)
    };

    explicit pollerProcess(setup s) : m_setup(std::move(s)) {}
    // A poller taking its rooms from the team's database: no list file, its id, broker user
    // and database login one name.
    static setup inDatabaseMode(const QString& brokerUrl, const QString& caFile, const QString& site,
                                const QString& login, const QByteArray& password, const QString& connectionFile)
    {
        setup s;
        s.brokerUrl = brokerUrl;
        s.caFile = caFile;
        s.site = site;
        s.id = s.user = login;
        s.password = password;
        s.moreArguments = {QStringLiteral("--history-db"), connectionFile};
        return s;
    }
    ~pollerProcess() { stop(); }
    pollerProcess(const pollerProcess&) = delete;
    pollerProcess& operator=(const pollerProcess&) = delete;

    static QString program() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/vistrel-poller"; }
    static bool available() { return QFileInfo(program()).isExecutable(); }

    // Starts it; false with why when it could not be started or ended at once.
    bool start(QString* why = nullptr)
    {
        const QString d = m_dir.path();
        // The poller keeps its settings in its data folder.
        for (const char* sub : {"/poller/config/Vistrel", "/run", "/home"}) QDir().mkpath(d + sub);
        for (const char* sub : {"/run", "/poller"})
            QFile::setPermissions(d + sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile ini(d + "/poller/config/Vistrel/Vistrel.ini");
        QFile pw(d + "/password");
        if (!ini.open(QIODevice::WriteOnly) || !pw.open(QIODevice::WriteOnly)) {
            if (why) *why = "cannot write the poller's folder " + d;
            return false;
        }
        ini.write(QStringLiteral("[%General]\nTCPRefreshInt=%1\nTCPTimeoutInt=%2\n")
                      .arg(m_setup.refreshSeconds)
                      .arg(m_setup.timeoutSeconds)
                      .toUtf8());
        ini.write(m_setup.moreSettings);
        pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        pw.write(m_setup.password + "\n");
        ini.close();
        pw.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", d + "/run");
        env.insert("HOME", d + "/home");
        env.remove("VISTREL_POLLER_PASSWORD");
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        // No list: the site's list in the team's database (--history-db among the arguments).
        QStringList args = m_setup.list.isEmpty() ? QStringList() : QStringList{m_setup.list};
        args << QStringList{"--broker",
                            m_setup.brokerUrl,
                            "--site",
                            m_setup.site,
                            "--id",
                            m_setup.id.isEmpty() ? m_setup.user : m_setup.id,
                            "--user",
                            m_setup.user,
                            "--password-file",
                            d + "/password",
                            "--data-dir",
                            d + "/poller"};
        if (!m_setup.caFile.isEmpty()) args << "--ca-file" << m_setup.caFile;
        if (!m_setup.mailPassword.isEmpty()) {
            QFile mail(d + "/mail-password");
            if (!mail.open(QIODevice::WriteOnly)) {
                if (why) *why = "cannot write the poller's folder " + d;
                return false;
            }
            mail.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            mail.write(m_setup.mailPassword + "\n");
            args << "--mail-password-file" << d + "/mail-password";
        }
        m_proc.start(program(), args + m_setup.moreArguments);
        if (!m_proc.waitForStarted(10000)) {
            if (why) *why = "vistrel-poller did not start: " + m_proc.errorString();
            return false;
        }
        return true;
    }

    // Ends it as a crash or a power cut would: no clean goodbye to the broker.
    void kill()
    {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.kill();
        m_proc.waitForFinished(10000);
    }
    // Ends it as the service manager does (SIGTERM); false when it had to be killed.
    bool stop()
    {
        if (m_proc.state() == QProcess::NotRunning) return true;
        ::kill(pid_t(m_proc.processId()), SIGTERM);
        if (m_proc.waitForFinished(15000)) return true;
        kill();
        return false;
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    qint64 pid() const { return running() ? m_proc.processId() : 0; }
    // What it wrote so far (standard output and error).
    QByteArray output()
    {
        m_output += m_proc.readAll();
        return m_output;
    }
    QString folder() const { return m_dir.path(); }

private:
    setup m_setup;
    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_output;
};

} // namespace testsupport
