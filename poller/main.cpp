// vistrel-poller: polls the rooms of a list and serves them to a team over a broker. No
// window and no display: the engine runs on Qt's offscreen platform.
#include "events/alertSettings.h"
#include "platform/settingsStore.h"
#include "poller/pollerMail.h"
#include "poller/pollerOptions.h"
#include "poller/pollerService.h"
#include "poller/serviceNotify.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QSysInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <syslog.h>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// The signal's number goes down the pipe: the event loop tells a stop from a reload.
void onSignal(int sig)
{
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

QString defaultDataDir()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state)) return state + QStringLiteral("/vistrel-poller");
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/state/vistrel-poller");
}

// The stop's bound, kept whatever the program's own end takes (a loaded disk under the event
// store, hundreds of rooms to let go): once it has passed, the process ends there. What the
// store had not written yet is what a kill would lose; a transaction cut short is rolled
// back by the store itself.
class stopBound {
public:
    ~stopBound()
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_ended = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void arm()
    {
        m_from = std::chrono::steady_clock::now();
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> l(m_lock);
            if (m_wake.wait_until(l, m_from + std::chrono::milliseconds(pollerService::stopMs),
                                  [this] { return m_ended; }))
                return;
            std::fprintf(stderr, "vistrel-poller: stopped at its bound of %d ms, the rest of its end left out\n",
                         pollerService::stopMs);
            std::fflush(stderr);
            std::_Exit(0);
        });
    }
    bool armed() const { return m_thread.joinable(); }
    qint64 elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_from).count();
    }

private:
    std::chrono::steady_clock::time_point m_from;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::thread m_thread;
};

// vistrel-poller --write-mail-settings ...: the settings kept in the data folder, mail
// turned on with what the options say, the rest as it stood.
int writeMailSettings(int argc, char** argv, const QStringList& args)
{
    alertSettings given;
    QString dataDir;
    const QString bad = parsePollerMail(args, defaultDataDir(), given, dataDir);
    if (!bad.isEmpty()) {
        std::fprintf(stderr, "vistrel-poller: %s\n%s", qPrintable(bad), pollerMailUsage);
        return 2;
    }
    dataDir = QDir(dataDir).absolutePath();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dataDir + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vistrel-poller"));
    alertSettings kept = alertSettings::load();
    kept.mailOn = true;
    kept.server = given.server;
    kept.port = given.port;
    kept.security = given.security;
    kept.caFile = given.caFile;
    kept.user = given.user;
    if (!given.password.isEmpty()) kept.password = given.password;
    kept.from = given.from;
    kept.recipients = given.recipients;
    kept.digestMinutes = given.digestMinutes;
    if (!kept.save()) {
        std::fprintf(stderr, "vistrel-poller: the e-mail settings cannot be kept in %s\n", qPrintable(dataDir));
        return 1;
    }
    std::printf("vistrel-poller: the e-mail settings are kept in %s (digests to %s every %d minutes, from the next "
                "start)\n",
                qPrintable(dataDir), qPrintable(kept.recipients.join(QStringLiteral(", "))), kept.digestMinutes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args == QStringList{QStringLiteral("--version")}) return std::puts("vistrel-poller " VISTREL_VERSION) < 0;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(pollerUsage, stdout);
        std::fputs(pollerMailUsage, stdout);
        return 0;
    }
    if (args.contains(QLatin1String("--write-mail-settings"))) return writeMailSettings(argc, argv, args);
    pollerOptions opt;
    const QString bad = parsePollerOptions(args, QProcessEnvironment::systemEnvironment(), QSysInfo::machineHostName(),
                                           defaultDataDir(), opt);
    if (!bad.isEmpty()) {
        std::fprintf(stderr, "vistrel-poller: %s\n%s", qPrintable(bad), pollerUsage);
        return 2;
    }
    // The password has been read: it stays out of the environment children inherit.
    ::unsetenv(pollerPasswordVariable);

    // Everything the engine keeps (settings with the sealed credentials, the sealing key,
    // the event store) lives in the data folder.
    opt.dataDir = QDir(opt.dataDir).absolutePath();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(opt.dataDir + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(opt.dataDir + QStringLiteral("/data")));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    stopBound bound; // made before the application and the service: their end is within the bound
    QGuiApplication app(argc, argv);
    // systemd's notify socket and watchdog are this process's alone: they leave the
    // environment the worker inherits too. The watchdog is fed from this loop.
    serviceNotify notify;
    installJournalMessageHandler();
    // What the engine would ask or tell in a box goes to the service log under this name,
    // and a question takes its cautious answer (platform/messageBox.h).
    QGuiApplication::setApplicationName(QStringLiteral("vistrel-poller"));
    // Credentials a console sends are kept (sealed) across the poller's restarts.
    if (platform::getSetting(platform::programName, "General", "SavePass").isEmpty())
        platform::saveSetting(platform::programName, "General", "SavePass", "True");

    // The poller mails its site's events with its own alert settings; the password the
    // administrator gave is kept sealed, as the desktop keeps its own.
    if (opt.mailPasswordGiven) {
        alertSettings mail = alertSettings::load();
        mail.password = opt.mailPassword;
        if (!mail.save()) {
            serviceLog(QStringLiteral("the e-mail password cannot be kept in ") + opt.dataDir, LOG_ERR);
            return 1;
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);
    QSocketNotifier signalNotice(signalPipe[0], QSocketNotifier::Read);

    std::optional<pollerService> service(std::in_place, opt);
    QObject::connect(&*service, &pollerService::stopped, &app, &QGuiApplication::quit, Qt::QueuedConnection);
    bool ready = false;
    QObject::connect(&*service, &pollerService::ready, &app, [&](const QString& status) {
        serviceLog(QStringLiteral("ready: ") + status, LOG_INFO);
        ready = true;
        notify.ready(status);
    });
    // A reload's end is READY=1 again, but never before the start's.
    QObject::connect(&*service, &pollerService::reloaded, &app, [&](const QString& outcome) {
        serviceLog(outcome, LOG_NOTICE);
        if (ready) notify.ready(outcome);
        else notify.status(outcome);
    });
    bool stopping = false;
    QObject::connect(&signalNotice, &QSocketNotifier::activated, &app, [&] {
        char sig = 0;
        if (::read(signalPipe[0], &sig, 1) != 1 || stopping) return;
        if (sig == SIGHUP) {
            notify.reloading();
            return service->reload();
        }
        stopping = true;
        signalNotice.setEnabled(false);
        bound.arm();
        notify.stopping();
        service->stop();
    });
    QString why;
    if (!service->start(why)) {
        serviceLog(why, LOG_ERR);
        return 1;
    }
    const int rc = QGuiApplication::exec();
    service.reset();
    if (bound.armed())
        std::fprintf(stderr, "vistrel-poller: stopped in %lld ms\n", static_cast<long long>(bound.elapsedMs()));
    return rc;
}
