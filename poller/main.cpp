// vistrel-poller: polls the rooms of a list and serves them to a team over a broker. No
// window and no display: the engine runs on Qt's offscreen platform.
#include "events/alertSettings.h"
#include "platform/settingsStore.h"
#include "poller/pollerOptions.h"
#include "poller/pollerService.h"
#include "poller/serviceNotify.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QSysInfo>

#include <csignal>
#include <syslog.h>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args == QStringList{QStringLiteral("--version")}) return std::puts("vistrel-poller " VISTREL_VERSION) < 0;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(pollerUsage, stdout);
        return 0;
    }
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

    pollerService service(opt);
    QObject::connect(&service, &pollerService::stopped, &app, &QGuiApplication::quit, Qt::QueuedConnection);
    bool ready = false;
    QObject::connect(&service, &pollerService::ready, &app, [&](const QString& status) {
        serviceLog(QStringLiteral("ready: ") + status, LOG_INFO);
        ready = true;
        notify.ready(status);
    });
    // A reload's end is READY=1 again, but never before the start's.
    QObject::connect(&service, &pollerService::reloaded, &app, [&](const QString& outcome) {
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
            return service.reload();
        }
        stopping = true;
        notify.stopping();
        service.stop();
    });
    QString why;
    if (!service.start(why)) {
        serviceLog(why, LOG_ERR);
        return 1;
    }
    return QGuiApplication::exec();
}
