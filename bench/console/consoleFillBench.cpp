// A console filling from a site's retained room states, alone: a local mosquitto (TLS,
// password file, ACL, as the tests set one up) holding every room's state as pollers publish
// them, then, in each run, mosquitto_sub taking those states and the main window of this
// process connecting through File > Connect to Team... and filling its grid from them. No
// room is polled and no poller runs, so that what the figures say is the console's intake.
//   - states a second: the console's fill against mosquitto_sub's in the same run (ratio);
//   - the fill's time and the window's lateness while it fills (a 10 ms probe, p99 and max);
//   - the CPU each thread of the process spent on the fill (the window's, the decoders', the
//     link's network thread), and the work counted: slices, messages, the views' notices;
//   - with CONSOLE_FILL_LONG_EVENTS=MS, the window's events that took MS or longer in each
//     fill, on standard error;
//   - with CONSOLE_FILL_PERF set (perf's own arguments, e.g. "record -g -o fill.data"),
//     perf attached to this process for the first run's fill only.
//   console_fill_bench [rooms] [pollers] [runs]      (default 50000 rooms, 5 pollers, 3 runs)
// The broker listens on 127.0.36.2:8883.
#include "app/team/frmTeamConnect.h"
#include "app/window/frmVistrel.h"
#include "console/teamConsole.h"
#include "records/eventRecord.h"
#include "platform/messageBox.h"
#include "platform/widgets/modalDialogs.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/linkPublish.h"
#include "tests/support/mosquittoBroker.h"

#include "bench/support/benchHome.h"
#include "bench/support/cpuTime.h"
#include "bench/support/lateProbe.h"
#include "bench/support/longEvents.h"
#include "bench/support/processStats.h"
#include "bench/support/runLoop.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPaintEvent>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {
using benchsupport::lateness;
using benchsupport::summarise;

const QString brokerAddress = QStringLiteral("127.0.36.2");
const QString site = QStringLiteral("bench");
const QByteArray pollerPassword = "poller-bench-secret";

struct silentBoxes final : platform::iMessageBox {
    int show(QWidget*, const QString& text, const QString&, int) override
    {
        std::fprintf(stderr, "console_fill_bench: message: %s\n", qPrintable(text));
        return platform::mbrOK;
    }
};

QString pollerName(int k);
// The operator accepts every poller a run may start.
QString acceptedPollers()
{
    QStringList names;
    for (int k = 0; k < 512; ++k) names << pollerName(k);
    return names.join(',');
}

// File > Connect to Team... answered as the operator would.
struct connectDialog final : platform::iModalDialogs {
    QString url, caFile;
    int exec(QDialog& d) override
    {
        auto* c = qobject_cast<frmTeamConnect*>(&d);
        if (!c) return QDialog::Accepted; // the question before the list is given up
        c->txtBroker->setText(url);
        c->txtUser->setText(QStringLiteral("operator"));
        c->txtPassword->setText(QStringLiteral("operator-secret"));
        c->txtCAFile->setText(caFile);
        c->txtSite->setText(site);
        c->txtPollers->setText(acceptedPollers());
        c->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return d.result();
    }
    std::optional<QString> inputBox(QWidget*, const QString&, const QString&) override { return std::nullopt; }
};

using benchsupport::runFor;
using benchsupport::runUntil;

QString pollerName(int k) { return QStringLiteral("poller%1").arg(k + 1); }
QString hostAt(int i) { return QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256); }

// A room's state as a poller publishes it: a panel that answers, powered on, named for the room;
// one room in ten with an open event (it stopped answering), as in a site's daily state.
QByteArray stateOf(const QString& host, const QString& poller, qint32 order)
{
    static std::unique_ptr<roomObj> r = [] {
        std::unique_ptr<roomObj> room = roomObj::unpolled();
        room->startMonitoring(QStringLiteral("10.0.0.1"), 1, 5, QString(), 0);
        room->dataIsValid = true;
        room->setPanlResponding(true);
        room->setWevloIsPolling(true);
        room->setProductType(ptOstrikPanel);
        room->setProjectorPower(eLampState::On);
        return room;
    }();
    r->setRoomName("Room " + host.toLatin1());
    teamMessages::roomStateMsg m;
    m.host = host;
    m.poller = poller;
    m.epoch = 1;
    m.seq = 1;
    m.order = order;
    m.time = QDateTime::currentDateTimeUtc();
    m.props = r->stateProps();
    m.props.insert(QLatin1String("host"), host);
    if (order % 10 == 0) {
        eventRecord e;
        e.id = order;
        e.host = host;
        e.roomName = "Room " + host;
        e.kind = QStringLiteral("Not responding");
        e.detail = QStringLiteral("The room's panel did not answer within 5 s.");
        e.opened = QDateTime::currentDateTimeUtc().addSecs(-600);
        m.events << e;
    }
    return teamMessages::encodeRoomState(m);
}

// mosquitto_sub taking every room's retained state once; ms from its start to its end.
double subscriberMs(const testsupport::mosquittoBroker& b, int n)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start("mosquitto_sub", {"-h",       brokerAddress,
                              "-p",       "8883",
                              "--cafile", b.caPath(),
                              "-u",       "viewer",
                              "-P",       "viewer-secret",
                              "-I",       "viewer:",
                              "-V",       "mqttv5",
                              "-q",       "1",
                              "-t",       teamTopics::allRoomStates(site),
                              "-C",       QString::number(n),
                              "-F",       "%p"});
    p.closeWriteChannel();
    qint64 lines = 0;
    while (p.state() != QProcess::NotRunning && t.elapsed() < 120000) {
        p.waitForReadyRead(50);
        lines += p.readAllStandardOutput().count('\n');
    }
    lines += p.readAllStandardOutput().count('\n');
    if (p.state() != QProcess::NotRunning || lines < n) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// The views' notices while the console fills, and the grid's paints.
struct notices {
    qint64 dataChanged = 0, rowsInserted = 0, layoutChanged = 0, rowsRemoved = 0, reset = 0, paints = 0,
           pixelsPainted = 0;
};

struct paintCounter final : QObject {
    notices& told;
    explicit paintCounter(notices& n) : told(n) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Paint) return false;
        ++told.paints;
        for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
            told.pixelsPainted += qint64(r.width()) * r.height();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchsupport::useHome(home);
    benchsupport::timedApplication app(argc, argv);
    const double longEventMs = qEnvironmentVariable("CONSOLE_FILL_LONG_EVENTS").toDouble();
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    const int pollers = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const int runs = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    if (n <= 0 || pollers <= 0 || pollers > n || runs <= 0) {
        std::fprintf(stderr, "usage: console_fill_bench [rooms] [pollers] [runs]\n");
        return 2;
    }
    silentBoxes boxes;
    platform::setMessageBox(&boxes);
    benchsupport::windowSettings(home);

    testsupport::mosquittoBroker::setup bs;
    for (int k = 0; k < pollers; ++k) bs.users.append({pollerName(k), pollerPassword, "poller", QString()});
    bs.maxQueuedMessages = 100000; // as tools/team/mosquitto.conf
    testsupport::mosquittoBroker b(brokerAddress, bs);
    if (!b.start()) {
        std::fprintf(stderr, "console_fill_bench: the broker did not start: %s\n", qPrintable(b.errorText()));
        return 1;
    }

    // Every poller's roster, presence and rooms' states, retained, as the pollers leave them.
    qint64 bytes = 0;
    {
        QElapsedTimer publishing;
        publishing.start();
        for (int k = 0; k < pollers; ++k) {
            const int from = int(qint64(n) * k / pollers), to = int(qint64(n) * (k + 1) / pollers);
            mqttLink link;
            bool up = false;
            qint32 answered = 0;
            QObject::connect(&link, &mqttLink::connected, [&] { up = true; });
            QObject::connect(&link, &mqttLink::published, [&](qint32, qint32) { ++answered; });
            mqttLink::options o;
            o.url = b.url();
            o.user = pollerName(k);
            o.password = pollerPassword;
            o.caFile = b.caPath();
            link.start(o);
            if (!runUntil([&] { return up; }, 20000)) return 1;
            teamMessages::rosterMsg roster;
            for (int i = from; i < to; ++i) roster.hosts << hostAt(i);
            queued(link, teamTopics::roster(site, pollerName(k)), teamMessages::encodeRoster(roster), 1, true);
            queued(link, teamTopics::presence(site, pollerName(k)),
                   teamMessages::encodePresence({true, to - from, QDateTime::currentDateTimeUtc(), {}, 1}), 1, true);
            for (int i = from; i < to; ++i) {
                const QByteArray state = stateOf(hostAt(i), pollerName(k), i - from + 1);
                bytes += state.size();
                queued(link, teamTopics::roomState(site, pollerName(k), hostAt(i)), state, 1, true);
                // A few thousand in flight at most, as a poller's link keeps them.
                if ((i - from) % 2000 == 1999) runUntil([&] { return answered >= i - from - 2000; }, 60000);
            }
            if (!runUntil([&] { return answered == to - from + 2; }, 120000)) {
                std::fprintf(stderr, "console_fill_bench: %s published %d of %d\n", qPrintable(pollerName(k)), answered,
                             to - from + 2);
                return 1;
            }
            link.stop();
        }
        std::fprintf(stderr, "console_fill_bench: %d states (%.0f bytes each) published in %.1f s\n", n,
                     double(bytes) / n, double(publishing.elapsed()) / 1000);
    }

    frmVistrel w;
    if (!w.startup(cmdLineInfo{})) return 1;
    w.show();
    runFor(1000);
    connectDialog dialog;
    dialog.url = b.url();
    dialog.caFile = b.caPath();
    platform::setModalDialogs(&dialog);
    QAction* connectItem = w.findChild<QAction*>("mnuFileTeam");
    QAction* disconnectItem = w.findChild<QAction*>("mnuFileTeamDisconnect");
    if (!connectItem || !disconnectItem) return 1;

    notices told;
    const QAbstractItemModel* model = w.gridModel()->model();
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++told.dataChanged; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++told.rowsInserted; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++told.rowsRemoved; });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, [&] { ++told.layoutChanged; });
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++told.reset; });
    paintCounter painted(told);
    if (QTableView* view = w.gridModel()->view()) view->viewport()->installEventFilter(&painted);

    std::printf("console_fill_bench: %d rooms from %d pollers, %.0f bytes a state, %s; load %s\n", n, pollers,
                double(bytes) / n, qPrintable(QGuiApplication::platformName()),
                [] {
                    QFile f("/proc/loadavg");
                    f.open(QIODevice::ReadOnly);
                    return f.readAll().trimmed();
                }()
                    .constData());
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        const double subMs = subscriberMs(b, n);
        runFor(500);
        std::unique_ptr<QProcess> perf;
        if (const QByteArray args = qgetenv("CONSOLE_FILL_PERF"); run == 0 && !args.isEmpty()) {
            perf = std::make_unique<QProcess>();
            perf->setProcessChannelMode(QProcess::ForwardedChannels);
            QStringList a = QString::fromLocal8Bit(args).split(' ', Qt::SkipEmptyParts);
            a << "-p" << QString::number(getpid());
            perf->start("perf", a);
            perf->waitForStarted();
            runFor(1500); // attached
        }
        told = {};
        const std::map<QByteArray, double> cpu0 = benchsupport::threadCpu();
        benchsupport::probe probe;
        QElapsedTimer filling;
        probe.start();
        filling.start();
        if (longEventMs > 0) app.record(longEventMs);
        connectItem->trigger();
        const bool filled = runUntil([&] { return w.roomList()->roomCount() == n; }, 120000);
        const double fillMs = double(filling.nsecsElapsed()) / 1e6;
        // The rooms placed once the states paused, and the views told.
        runFor(500);
        const lateness late = summarise(probe.stop());
        if (longEventMs > 0) {
            app.print(qPrintable(QStringLiteral("run %1").arg(run + 1)), app.stopRecording());
            std::fprintf(stderr, "run %d: every room shown at %.0f ms\n", run + 1, fillMs);
        }
        const std::map<QByteArray, double> cpu1 = benchsupport::threadCpu();
        if (perf) {
            ::kill(pid_t(perf->processId()), SIGINT);
            perf->waitForFinished(60000);
        }
        const teamConsole* t = w.team();
        const double rate = filled ? n / (fillMs / 1000) : 0, subRate = subMs > 0 ? n / (subMs / 1000) : 0;
        if (subRate > 0) ratios.push_back(rate / subRate);
        std::printf("  run %d: fill %s ms, %.0f states/s; mosquitto_sub %.0f states/s; ratio %.2f\n", run + 1,
                    filled ? qPrintable(QString::number(fillMs, 'f', 0)) : "(not filled)", rate, subRate,
                    subRate > 0 ? rate / subRate : 0);
        std::printf("         lateness p50 / p99 / max (ms) %.2f / %.2f / %.2f\n", late.p50, late.p99, late.max);
        std::printf("         messages %lld, slices %lld, rooms made %lld, decoded off the window %lld\n",
                    t ? (long long)t->messagesTaken() : -1, t ? (long long)t->slicesRun() : -1,
                    t ? (long long)t->roomsMade() : -1, t ? (long long)t->decodedOffThread() : -1);
        std::printf("         views told: dataChanged %lld, rowsInserted %lld, layoutChanged %lld, reset %lld; "
                    "grid painted %lld times, %.1f Mpixels\n",
                    (long long)told.dataChanged, (long long)told.rowsInserted, (long long)told.layoutChanged,
                    (long long)told.reset, (long long)told.paints, double(told.pixelsPainted) / 1e6);
        std::printf("         cpu (ms) by thread:");
        for (const auto& [name, s] : cpu1) {
            const double spent = 1000 * (s - (cpu0.count(name) ? cpu0.at(name) : 0));
            if (spent >= 1) std::printf(" %s %.0f;", name.constData(), spent);
        }
        std::printf("\n");
        std::fflush(stdout);
        disconnectItem->trigger();
        runFor(1000);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("  ratio to mosquitto_sub, median of %d runs: %.2f  (goal 0.50)\n", int(ratios.size()),
                    ratios[ratios.size() / 2]);
    }
    platform::setModalDialogs(nullptr);
    platform::setMessageBox(nullptr);
    return 0;
}
