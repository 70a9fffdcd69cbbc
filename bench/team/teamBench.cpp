// A team on 10,000 (or as many as asked) simulated rooms, 10% of them faulty, polled every
// second: the simulator as separate processes, a local mosquitto set up as tools/team sets
// one up (TLS, password file, ACL, persistence), a real poller process (vistrel-poller), and
// the main window in this process as a console connected through File > Connect to Team...
// (offscreen unless a display is set). Against it, in the same run, the same rooms polled by
// the same window alone (the desktop program, as program_bench runs it), and mosquitto's
// own clients moving the same payloads.
//   - poll-to-console latency: a room's volume changed through the simulator's command
//     channel; from the state the poller made of the poll that saw it (its "time") to the
//     console's row showing it (p50, p99), and from the change itself to the row, beside
//     the same change seen by the desktop program alone;
//   - the console's user-interface lateness (a 10 ms probe, p99 and max) while the grid
//     fills from the broker and while the rooms are polled, against the desktop alone;
//   - CPU per poll of the broker and of the poller (its workers included), against the
//     desktop program's own (its workers included) on the same rooms;
//   - messages per second: the console taking every room's retained state against
//     mosquitto_sub taking the same ones, and the broker link publishing those payloads to
//     a subscribing link against mosquitto_pub to mosquitto_sub (same count and sizes);
//   - recovery: the broker restarted under the poller and the console; from the broker back
//     to every row current again (no row marked as old or as its poller's, the poller
//     online), and the events the console opened meanwhile besides its own "Broker
//     unreachable" (goals: below 5 s, and none).
//   - a site of several pollers (each a block of the list) and consoles: the first console is
//     the window here, each further one a window of its own in a copy of this program
//     (team_bench --console), filling from the broker at the same time and connected after;
//     each poller's CPU per poll beside the desktop program's.
//   team_bench [seconds] [rooms] [samples] [pollers] [consoles]
//                                  (default 20 s, 10000 rooms, 50 samples, 1 poller, 1 console)
//   team_bench --failover [rooms] [pollers] [return moves]: bench/team/failoverFigure.h
// Rooms on port 80 (run as root): up to 1,000 on 127.14.0.0/16, up to 10,000 on
// 127.15.0.0/16, more on 127.17.0.0/16; the broker on 127.0.36.1:8883.
#include "app/team/frmTeamConnect.h"
#include "app/window/frmVistrel.h"
#include "bench/team/ackLatency.h"
#include "bench/team/failoverFigure.h"
#include "console/teamConsole.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "platform/messageBox.h"
#include "platform/widgets/modalDialogs.h"
#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/linkPublish.h"
#include "tests/support/pollerProcess.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/benchHome.h"
#include "bench/support/cpuTime.h"
#include "bench/support/lateProbe.h"
#include "bench/support/longEvents.h"
#include "bench/support/openFiles.h"
#include "bench/support/processStats.h"
#include "bench/support/simulatorProcess.h"
#include "bench/support/runLoop.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <cstdio>
#include <map>
#include <vector>

namespace {
using benchsupport::addressAt;
using benchsupport::cpuSecondsOf;
using benchsupport::lateness;
using benchsupport::summarise;
using benchsupport::withChildren;

const QString brokerAddress = QStringLiteral("127.0.36.1");
const QString site = QStringLiteral("bench");

struct silentBoxes final : platform::iMessageBox {
    int show(QWidget*, const QString& text, const QString&, int) override
    {
        std::fprintf(stderr, "team_bench: message: %s\n", qPrintable(text));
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
    QString url, user, password, caFile;
    int exec(QDialog& d) override
    {
        auto* c = qobject_cast<frmTeamConnect*>(&d);
        if (!c) return QDialog::Rejected;
        c->txtBroker->setText(url);
        c->txtUser->setText(user);
        c->txtPassword->setText(password);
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

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// The k-th poller (from 0) and the block of the list it serves.
QString pollerName(int k) { return k == 0 ? QStringLiteral("poller") : QStringLiteral("poller%1").arg(k + 1); }
struct block {
    int from = 0, count = 0;
};
block blockOf(int k, int pollers, int n)
{
    return {int(qint64(n) * k / pollers), int(qint64(n) * (k + 1) / pollers) - int(qint64(n) * k / pollers)};
}
int pollerOfRoom(int i, int pollers, int n)
{
    for (int k = 0; k < pollers; ++k)
        if (i < blockOf(k, pollers, n).from + blockOf(k, pollers, n).count) return k;
    return pollers - 1;
}

QByteArray randomPassword() { return QByteArray::number(QRandomGenerator::system()->generate64(), 36) + "x7"; }

// The broker as tools/team sets one up, in a folder of its own.
class broker {
public:
    QString url() const { return "mqtts://" + brokerAddress + ":8883"; }
    QString caFile() const { return m_dir.path() + "/ca.crt"; }
    QByteArray pollerPassword = randomPassword(), operatorPassword = randomPassword(),
               viewerPassword = randomPassword();
    int pollers = 1; // every poller logs in with pollerPassword

    bool start() { return prepare() && launch(); }
    // As an administrator stops it: its persistence written.
    bool stop()
    {
        m_proc.terminate();
        return m_proc.waitForFinished(30000);
    }

    bool prepare()
    {
        const QString d = m_dir.path();
        const QString tools = QStringLiteral(VISTREL_SOURCE_DIR "/tools/team");
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ExeGroup | QFileDevice::ExeOther);
        QDir().mkpath(d + "/data");
        if (!run("bash", {tools + "/make-certs.sh", "--days", "2", d, brokerAddress}, {})) return false;
        QStringList users{tools + "/make-users.sh", d};
        QByteArray passwords;
        for (int k = 0; k < pollers; ++k) {
            users << "poller:" + pollerName(k);
            passwords += pollerPassword + "\n";
        }
        users << "operator:operator"
              << "viewer:viewer";
        if (!run("bash", users, passwords + operatorPassword + "\n" + viewerPassword + "\n")) return false;
        if (getuid() == 0) QProcess::execute("chown", {"mosquitto", d + "/data"});
        QFile in(tools + "/mosquitto.conf");
        QFile out(d + "/mosquitto.conf");
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
        QByteArray conf = in.readAll();
        conf.replace("/etc/mosquitto/vistrel", d.toUtf8());
        conf.replace("plugin /usr/lib/vistrel-team-tools/vistrel-clientid.so", "plugin " VISTREL_CLIENTID_PLUGIN);
        // Started alone, the drop-in needs the persistence Debian's main file would give it.
        conf.prepend("persistence true\npersistence_location " + (d + "/data/").toUtf8() + "\n");
        conf.replace("\nlistener 8883\n", ("\nlistener 8883 " + brokerAddress + "\n").toUtf8());
        out.write(conf);
        out.close();
        return true;
    }
    bool launch()
    {
        const QString d = m_dir.path();
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start("mosquitto", {"-c", d + "/mosquitto.conf"});
        if (!m_proc.waitForStarted(10000)) return false;
        const bool running = runUntil(
            [&] {
                m_log += m_proc.readAll();
                return m_log.contains(" running") || m_proc.state() != QProcess::Running;
            },
            10000);
        return running && m_log.contains(" running");
    }
    QByteArray log() const { return m_log; }
    qint64 pid() const { return m_proc.processId(); }
    ~broker()
    {
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000)) m_proc.kill();
    }

private:
    static bool run(const QString& program, const QStringList& args, const QByteArray& input)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_log;
};

// CPU seconds of the window's own process and its connection workers (the children that
// are none of the other parts).
double programCpuSeconds(const QList<qint64>& others)
{
    QStringList workers = benchsupport::childrenOf(QByteArray::number(getpid()));
    for (qint64 p : others) workers.removeAll(QString::number(p));
    return benchsupport::cpuSeconds() + cpuSecondsOf(workers);
}

// Polls answered by every room so far, as the simulator counts them.
// Polls answered by each room so far, as the simulator counts them (in the list's order).
std::vector<quint64> pollsByRoom(benchsupport::simulatorProcess& sim, const QString& first, int n)
{
    QByteArray commands;
    for (int i = 0; i < n; ++i) commands += "state " + addressAt(first, i).toLatin1() + "\n";
    std::vector<quint64> polls;
    polls.reserve(size_t(n));
    for (const QByteArray& line : sim.answers(commands, n, 120000)) {
        const qsizetype at = line.indexOf(" polls=");
        polls.push_back(at < 0 ? 0 : line.mid(at + 7, line.indexOf(' ', at + 7) - at - 7).toULongLong());
    }
    polls.resize(size_t(n));
    return polls;
}

// The polls of a block of the list.
quint64 pollsOf(const std::vector<quint64>& polls, int from, int count)
{
    return std::accumulate(polls.begin() + from, polls.begin() + from + count, quint64(0));
}

// A change of one room's volume, timed from the command to the row that shows it.
struct latencySamples {
    std::vector<double> changeToRow; // ms
    std::vector<double> stateToRow;  // ms, from the poller's state (console only)
};

struct percentiles {
    double p50 = 0, p99 = 0;
};
percentiles of(std::vector<double> v)
{
    const lateness l = summarise(std::move(v));
    return {l.p50, l.p99};
}

// Changes the volume of `samples` working rooms one after the other through the simulator's
// command channel and waits (with the window's events running) for the row to show it.
// stateTimes: host -> the time of the poller's state carrying that volume (console only).
latencySamples measureLatency(frmVistrel& w, benchsupport::simulatorProcess& sim, const QString& first, int n,
                              int samples, const QHash<QString, QPair<qint32, qint64>>* stateTimes)
{
    latencySamples out;
    QHash<QString, roomObj*> rooms;
    for (int i = 1; i <= w.roomList()->roomCount(); ++i)
        rooms.insert(w.roomList()->room(i)->roomFQDN(), w.roomList()->room(i));
    roomObj* target = nullptr;
    qint32 wanted = -1;
    qint64 shownAt = -1;
    QElapsedTimer clock;
    clock.start();
    const auto watch = QObject::connect(w.gridModel()->model(), &QAbstractItemModel::dataChanged, [&] {
        if (target && shownAt < 0 && target->volumeLevel() == wanted) shownAt = clock.nsecsElapsed();
    });
    const int step = std::max(1, n / samples);
    for (int k = 0; k < samples; ++k) {
        int i = k * step + 1;
        if (i % 10 == 0) ++i; // one room in ten is faulty
        if (i >= n) break;
        const QString host = addressAt(first, i);
        target = rooms.value(host);
        if (!target || !target->dataIsValid) continue;
        wanted = (target->volumeLevel() + 3) % 8;
        shownAt = -1;
        const qint64 sentAt = clock.nsecsElapsed();
        const qint64 sentWall = QDateTime::currentMSecsSinceEpoch();
        sim.answers("set " + host.toLatin1() + " volume " + QByteArray::number(wanted) + "\n", 1, 5000);
        if (!runUntil([&] { return shownAt >= 0; }, 10000)) {
            std::fprintf(stderr, "team_bench: %s never showed volume %d\n", qPrintable(host), wanted);
            continue;
        }
        const qint64 shownWall = sentWall + (shownAt - sentAt) / 1000000;
        out.changeToRow.push_back(double(shownAt - sentAt) / 1e6);
        runFor(QRandomGenerator::global()->bounded(50, 250)); // not in step with the polls
        if (stateTimes) {
            const auto it = stateTimes->constFind(host);
            if (it != stateTimes->constEnd() && it->first == wanted && it->second >= sentWall)
                out.stateToRow.push_back(double(shownWall - it->second));
        }
    }
    QObject::disconnect(watch);
    target = nullptr;
    return out;
}

// Lateness of the window's thread and the CPU of the parts over a window of time.
struct steadyFigures {
    lateness late;
    double programCpu = 0, pollerCpu = 0, brokerCpu = 0, wall = 0;
    quint64 polls = 0;
    std::vector<double> eachPollerCpu;    // by poller
    std::vector<quint64> eachPollerPolls; // the polls of its block
};

// pollerPids: each poller's (none for the desktop alone), serving the list's blocks in turn.
steadyFigures measureSteady(int seconds, benchsupport::simulatorProcess& sim, const QString& first, int n,
                            const QList<qint64>& pollerPids, qint64 brokerPid, const QList<qint64>& others)
{
    steadyFigures f;
    const int pollers = int(pollerPids.size());
    // The polls of every room in one question (it takes a while), then every CPU figure at once.
    const std::vector<quint64> polls0 = pollsByRoom(sim, first, n);
    std::vector<double> each0;
    for (int k = 0; k < pollers; ++k) each0.push_back(cpuSecondsOf(withChildren(pollerPids[k])));
    const double program0 = programCpuSeconds(others), broker0 = brokerPid ? cpuSecondsOf(withChildren(brokerPid)) : 0;
    QElapsedTimer wall;
    wall.start();
    benchsupport::probe p;
    p.start();
    runFor(seconds * 1000);
    f.late = summarise(p.stop());
    f.wall = double(wall.nsecsElapsed()) / 1e9;
    f.programCpu = programCpuSeconds(others) - program0;
    f.brokerCpu = brokerPid ? cpuSecondsOf(withChildren(brokerPid)) - broker0 : 0;
    for (int k = 0; k < pollers; ++k) {
        f.eachPollerCpu.push_back(cpuSecondsOf(withChildren(pollerPids[k])) - each0[size_t(k)]);
        f.pollerCpu += f.eachPollerCpu.back();
    }
    const std::vector<quint64> polls1 = pollsByRoom(sim, first, n);
    for (int k = 0; k < pollers; ++k) {
        const block b = blockOf(k, pollers, n);
        f.eachPollerPolls.push_back(pollsOf(polls1, b.from, b.count) - pollsOf(polls0, b.from, b.count));
    }
    f.polls = pollsOf(polls1, 0, n) - pollsOf(polls0, 0, n);
    return f;
}

// mosquitto_sub (or _pub) with the bench's viewer or operator login, run to its end.
struct timedRun {
    double ms = -1;
    QByteArray out;
};
timedRun runClient(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    QByteArray out;
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        p.waitForReadyRead(50);
        out += p.readAllStandardOutput();
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    out += p.readAllStandardOutput();
    return {double(t.nsecsElapsed()) / 1e6, out};
}

// team_bench --console ROOMS [NUMBER]: a further console, a window of its own, told the
// broker's URL, the operator's password and the CA file on standard input (a line each);
// says "filled MS LATE_P99 LATE_MAX" once it shows every room, then stays until it is ended.
// With TEAM_BENCH_LONG_EVENTS=MS (passed on from the bench) its window's long events, the
// probe's stalls and each thread's CPU in the fill go to standard error, as the window
// console's do; with TEAM_BENCH_CONSOLE_PERF set (perf's own arguments) perf is attached to
// it from its start (perf's clock: -k CLOCK_MONOTONIC, as the time it tells its fill began).
int furtherConsole(int argc, char** argv)
{
    QTemporaryDir home;
    benchsupport::useHome(home);
    benchsupport::timedApplication app(argc, argv);
    const int n = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    const QByteArray phase = "console " + QByteArray(argc > 3 ? argv[3] : "2") + " filling";
    const double longEventMs = qEnvironmentVariable("TEAM_BENCH_LONG_EVENTS").toDouble();
    QFile in;
    if (n <= 0 || !in.open(stdin, QIODevice::ReadOnly)) return 2;
    connectDialog dialog;
    dialog.url = QString::fromUtf8(in.readLine().trimmed());
    dialog.user = QStringLiteral("operator");
    dialog.password = QString::fromUtf8(in.readLine().trimmed());
    dialog.caFile = QString::fromUtf8(in.readLine().trimmed());
    silentBoxes boxes;
    platform::setMessageBox(&boxes);
    benchsupport::windowSettings(home);
    std::unique_ptr<QProcess> perf;
    if (const QByteArray args = qgetenv("TEAM_BENCH_CONSOLE_PERF"); !args.isEmpty()) {
        perf = std::make_unique<QProcess>();
        perf->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        perf->start("perf", QString::fromLocal8Bit(args).split(' ', Qt::SkipEmptyParts)
                                << "-p" << QString::number(getpid()));
        perf->waitForStarted();
    }
    frmVistrel w;
    if (!w.startup(cmdLineInfo{})) return 1;
    w.show();
    runFor(500); // perf attached meanwhile
    platform::setModalDialogs(&dialog);
    benchsupport::probe fillProbe;
    QElapsedTimer filling;
    const std::map<QByteArray, double> cpu0 = benchsupport::threadCpu();
    fillProbe.start();
    filling.start();
    if (longEventMs > 0) {
        app.count = [&w] { return w.team() ? w.team()->messagesTaken() : 0; };
        app.record(longEventMs);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "%s: begins (pid %lld, monotonic clock %.3f s)\n", phase.constData(), (long long)getpid(),
                     double(now.tv_sec) + double(now.tv_nsec) / 1e9);
    }
    if (QAction* connectItem = w.findChild<QAction*>("mnuFileTeam")) connectItem->trigger();
    const bool filled = runUntil([&] { return w.roomList()->roomCount() == n; }, 120000);
    const double fillMs = double(filling.nsecsElapsed()) / 1e6;
    const lateness late = summarise(fillProbe.stop());
    const std::map<QByteArray, double> cpu1 = benchsupport::threadCpu();
    if (perf) {
        ::kill(pid_t(perf->processId()), SIGINT);
        perf->waitForFinished(60000);
    }
    if (longEventMs > 0) {
        app.print(phase.constData(), app.stopRecording());
        app.count = nullptr;
        for (const auto& [at, stall] : fillProbe.m_stalls)
            std::fprintf(stderr, "%s: the probe waited from %.0f ms, %.1f ms late\n", phase.constData(), at, stall);
        const teamConsole* t = w.team();
        std::fprintf(stderr, "%s: every room shown at %.0f ms; messages %lld, slices %lld; cpu (ms) by thread:",
                     phase.constData(), fillMs, t ? (long long)t->messagesTaken() : -1,
                     t ? (long long)t->slicesRun() : -1);
        for (const auto& [name, s] : cpu1) {
            const double spent = 1000 * (s - (cpu0.count(name) ? cpu0.at(name) : 0));
            if (spent >= 1) std::fprintf(stderr, " %s %.0f;", name.constData(), spent);
        }
        std::fprintf(stderr, "\n");
    }
    std::printf("filled %.0f %.2f %.2f\n", filled ? fillMs : -1, late.p99, late.max);
    std::fflush(stdout);
    runFor(24 * 3600 * 1000);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--console") return furtherConsole(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--failover") {
        QCoreApplication app(argc, argv);
        return failoverFigureMain(argc > 2 ? QByteArray(argv[2]).toInt() : 10000,
                                  argc > 3 ? QByteArray(argv[3]).toInt() : 4,
                                  argc > 4 ? QByteArray(argv[4]).toInt() : 250);
    }
    if (argc > 1 && QByteArray(argv[1]) == "--acks") {
        QCoreApplication app(argc, argv);
        return ackLatencyMain(argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 200,
                              argc > 3 ? std::max(0, QByteArray(argv[3]).toInt()) : 0);
    }
    QTemporaryDir home;
    benchsupport::useHome(home);

    benchsupport::timedApplication app(argc, argv);
    // TEAM_BENCH_LONG_EVENTS=MS: the window's events that took MS or longer while the console
    // filled, told on standard error beside the probe's stalls.
    const double longEventMs = qEnvironmentVariable("TEAM_BENCH_LONG_EVENTS").toDouble();
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const int n = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
    const int samples = argc > 3 ? QByteArray(argv[3]).toInt() : 50;
    const int pollers = argc > 4 ? QByteArray(argv[4]).toInt() : 1;
    const int consoles = argc > 5 ? QByteArray(argv[5]).toInt() : 1;
    if (seconds <= 0 || n <= 0 || samples <= 0 || pollers <= 0 || pollers > n || consoles <= 0) {
        std::fprintf(stderr, "usage: team_bench [seconds] [rooms] [samples] [pollers] [consoles]\n");
        return 2;
    }
    if (!testsupport::pollerProcess::available()) {
        std::fprintf(stderr, "team_bench: no vistrel-poller beside the benchmark\n");
        return 1;
    }
    benchsupport::raiseOpenFileLimit();
    silentBoxes boxes;
    platform::setMessageBox(&boxes);
    benchsupport::windowSettings(home);

    const QString first = n <= 1000 ? "127.14.0.1" : n <= 10000 ? "127.15.0.1" : "127.17.0.1";
    benchsupport::simulatorProcess sim;
    if (!sim.start(first, n)) {
        std::fprintf(stderr, "team_bench: the simulator did not start for %d rooms\n", n);
        return 1;
    }
    sim.makeFaulty(first, n);
    const QList<qint64> simPids = {sim.pid()};
    QByteArray listBytes;
    for (int i = 0; i < n; ++i) listBytes += addressAt(first, i).toLatin1() + ";0\r\n";
    const QString list = home.path() + QString("/lists/rooms%1.mrl").arg(n);
    {
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        f.write(listBytes);
    }
    // Each poller's block of the list.
    QStringList pollerLists;
    for (int k = 0; k < pollers; ++k) {
        const block bl = blockOf(k, pollers, n);
        QByteArray bytes;
        for (int i = bl.from; i < bl.from + bl.count; ++i) bytes += addressAt(first, i).toLatin1() + ";0\r\n";
        pollerLists << home.path() + QString("/lists/rooms%1-%2.mrl").arg(n).arg(k + 1);
        QFile f(pollerLists.back());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    frmVistrel w;
    if (!w.startup(cmdLineInfo{})) {
        std::fprintf(stderr, "team_bench: the program did not start\n");
        return 1;
    }
    w.show();
    runFor(1000);

    // ---- the desktop program alone on the rooms
    w.openRoomList(list);
    if (!runUntil([&] { return w.roomList()->roomCount() == n; }, 120000)) return 1;
    runFor(5000); // every room polled a few times, the faulty ones in their failures
    const steadyFigures alone = measureSteady(seconds, sim, first, n, {}, 0, simPids);
    const latencySamples aloneLatency = measureLatency(w, sim, first, n, samples, nullptr);
    w.roomList()->roomDeleteAll();
    runFor(2000);

    // ---- the team: broker, poller, console
    broker b;
    b.pollers = pollers;
    if (!b.start()) {
        std::fprintf(stderr, "team_bench: the broker did not start:\n%s\n", b.log().constData());
        return 1;
    }
    std::vector<std::unique_ptr<testsupport::pollerProcess>> pollerProcs;
    QList<qint64> pollerPids;
    for (int k = 0; k < pollers; ++k) {
        testsupport::pollerProcess::setup ps;
        ps.list = pollerLists[k];
        ps.brokerUrl = b.url();
        ps.site = site;
        ps.user = pollerName(k);
        ps.password = b.pollerPassword;
        ps.caFile = b.caFile();
        ps.timeoutSeconds = 5;
        pollerProcs.push_back(std::make_unique<testsupport::pollerProcess>(ps));
        QString why;
        if (!pollerProcs.back()->start(&why)) {
            std::fprintf(stderr, "team_bench: %s\n", qPrintable(why));
            return 1;
        }
        pollerPids << pollerProcs.back()->pid();
    }
    testsupport::pollerProcess& poller = *pollerProcs.front();
    // A viewer's link counts the rooms whose state the broker holds, and later keeps the
    // time of the sampled rooms' states.
    mqttLink viewer;
    QSet<QString> retained;
    QHash<QString, QPair<qint32, qint64>> stateTimes; // host -> volume, the state's time
    bool timing = false;
    // Keeps the first state of a sampled room that carries a new volume.
    auto takeState = [&](const QString& topic, const QByteArray& payload) {
        teamTopics::parsed p;
        if (!teamTopics::parse(topic, p).isEmpty() || p.what != teamTopics::kind::roomState) return;
        if (!timing) {
            retained.insert(p.host);
            return;
        }
        teamMessages::roomStateMsg m;
        QString error;
        if (!teamMessages::decodeRoomState(payload, m, error)) return;
        const qint32 volume = m.props.value("volumeLevel").toInt();
        if (!stateTimes.contains(p.host) || stateTimes[p.host].first != volume)
            stateTimes[p.host] = {volume, m.time.toMSecsSinceEpoch()};
    };
    QObject::connect(&viewer, &mqttLink::message,
                     [&](const QString& topic, const QByteArray& payload, bool) { takeState(topic, payload); });
    mqttLink::options vo;
    vo.url = b.url();
    vo.user = QStringLiteral("viewer");
    vo.password = b.viewerPassword;
    vo.caFile = b.caFile();
    viewer.subscribe(teamTopics::allRoomStates(site), 1);
    viewer.start(vo);
    if (!runUntil([&] { return retained.size() >= n; }, 180000)) {
        std::fprintf(stderr, "team_bench: the broker holds %d of %d rooms' states\n%s\n", int(retained.size()), n,
                     poller.output().constData());
        return 1;
    }
    viewer.stop();
    runFor(3000);

    // The further consoles fill at the same time as the window's, each in a process of its own.
    std::vector<std::unique_ptr<QProcess>> further;
    QList<qint64> furtherPids;
    for (int c = 1; c < consoles; ++c) {
        further.push_back(std::make_unique<QProcess>());
        QProcess& p = *further.back();
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {"--console", QString::number(n), QString::number(c + 1)});
        if (!p.waitForStarted(10000)) {
            std::fprintf(stderr, "team_bench: a further console did not start\n");
            return 1;
        }
        p.write(b.url().toUtf8() + "\n" + b.operatorPassword + "\n" + b.caFile().toUtf8() + "\n");
        p.closeWriteChannel();
        furtherPids << p.processId();
    }
    // TEAM_BENCH_FILL_SUB set: mosquitto_sub takes the same states at the same moment, a
    // subscriber more for the broker to serve, so that the consoles' fill is seen beside what
    // the broker gives a client that does nothing with what it takes.
    QProcess besideSub;
    QElapsedTimer besideClock;
    double besideMs = -1;
    if (!qEnvironmentVariableIsEmpty("TEAM_BENCH_FILL_SUB")) {
        QObject::connect(&besideSub, &QProcess::finished, [&] { besideMs = double(besideClock.nsecsElapsed()) / 1e6; });
        besideSub.setStandardOutputFile(QProcess::nullDevice());
        besideClock.start();
        besideSub.start("mosquitto_sub", {"-h",       brokerAddress,
                                          "-p",       "8883",
                                          "--cafile", b.caFile(),
                                          "-u",       "viewer",
                                          "-P",       QString::fromUtf8(b.viewerPassword),
                                          "-I",       "viewer:",
                                          "-V",       "mqttv5",
                                          "-q",       "1",
                                          "-t",       teamTopics::allRoomStates(site),
                                          "-C",       QString::number(n)});
    }

    // The console fills from the retained states, the probe running.
    connectDialog dialog;
    dialog.url = b.url();
    dialog.user = QStringLiteral("operator");
    dialog.password = QString::fromUtf8(b.operatorPassword);
    dialog.caFile = b.caFile();
    platform::iModalDialogs* before = platform::setModalDialogs(&dialog);
    benchsupport::probe fillProbe;
    QElapsedTimer filling;
    const std::map<QByteArray, double> fillCpu0 = benchsupport::threadCpu();
    const double brokerFillCpu0 = cpuSecondsOf(withChildren(b.pid()));
    fillProbe.start();
    filling.start();
    if (longEventMs > 0) {
        // The desktop's rooms leave their logs behind in the folder the console's rooms share.
        const QDir logs(w.roomList()->LoggingPath());
        std::fprintf(stderr, "filling: the log folder holds %lld files\n",
                     (long long)logs.entryList(QDir::Files | QDir::Hidden | QDir::System).size());
        // The messages the console took in each.
        app.count = [&w] { return w.team() ? w.team()->messagesTaken() : 0; };
        app.record(longEventMs);
        std::fprintf(stderr, "filling: begins (pid %lld)\n", (long long)getpid());
    }
    QAction* connectItem = w.findChild<QAction*>("mnuFileTeam");
    if (connectItem) connectItem->trigger();
    const bool filled = runUntil([&] { return w.roomList()->roomCount() == n; }, 60000);
    const double fillMs = double(filling.nsecsElapsed()) / 1e6;
    const std::map<QByteArray, double> fillCpu1 = benchsupport::threadCpu();
    const double brokerFillCpu = cpuSecondsOf(withChildren(b.pid())) - brokerFillCpu0;
    runFor(1000);
    const lateness fillLate = summarise(fillProbe.stop());
    if (longEventMs > 0) {
        app.print("filling", app.stopRecording());
        app.count = nullptr;
        for (const auto& [at, late] : fillProbe.m_stalls)
            std::fprintf(stderr, "filling: the probe waited from %.0f ms, %.1f ms late\n", at, late);
        std::fprintf(
            stderr, "filling: every room shown at %.0f ms; messages %lld, slices %lld; cpu (ms) by thread:", fillMs,
            w.team() ? (long long)w.team()->messagesTaken() : -1, w.team() ? (long long)w.team()->slicesRun() : -1);
        for (const auto& [name, s] : fillCpu1) {
            const double spent = 1000 * (s - (fillCpu0.count(name) ? fillCpu0.at(name) : 0));
            if (spent >= 1) std::fprintf(stderr, " %s %.0f;", name.constData(), spent);
        }
        // The broker serves every console at once: its CPU over the window console's fill.
        std::fprintf(stderr, " the broker %.0f\n", 1000 * brokerFillCpu);
    }
    platform::setModalDialogs(before);
    if (besideSub.state() != QProcess::NotRunning || besideMs >= 0) {
        runUntil([&] { return besideMs >= 0; }, 60000);
        std::fprintf(stderr, "filling: mosquitto_sub beside the consoles took %d states in %.0f ms\n", n, besideMs);
    }
    if (!filled || !w.team()) {
        std::fprintf(stderr, "team_bench: the console shows %d of %d rooms\n", w.roomList()->roomCount(), n);
        return 1;
    }
    runFor(3000);
    // The further consoles' fill, as each told it.
    QList<QByteArray> furtherFills;
    for (auto& p : further) {
        runUntil([&] { return p->canReadLine() || p->state() != QProcess::Running; }, 120000);
        furtherFills << p->readLine().trimmed();
    }
    const QList<qint64> others = QList<qint64>{sim.pid(), b.pid()} + pollerPids + furtherPids;
    const qint64 taken0 = w.team()->messagesTaken();
    const steadyFigures team = measureSteady(seconds, sim, first, n, pollerPids, b.pid(), others);
    const qint64 taken = w.team()->messagesTaken() - taken0;

    // The sampled rooms' states, on a link of their own.
    mqttLink timer;
    timing = true;
    QObject::connect(&timer, &mqttLink::message,
                     [&](const QString& topic, const QByteArray& payload, bool) { takeState(topic, payload); });
    const int step = std::max(1, n / samples);
    for (int k = 0; k < samples; ++k) {
        int i = k * step + 1;
        if (i % 10 == 0) ++i;
        if (i < n)
            timer.subscribe(teamTopics::roomState(site, pollerName(pollerOfRoom(i, pollers, n)), addressAt(first, i)),
                            1);
    }
    timer.start(vo);
    runUntil([&] { return timer.isConnected(); }, 10000);
    runFor(1000);
    const latencySamples teamLatency = measureLatency(w, sim, first, n, samples, &stateTimes);
    timer.stop();

    // ---- recovery: the broker restarted under the poller and the console
    const eventCenter& center = vistrelEvents::of(w)->center();
    const size_t eventsBefore = center.events().size();
    const auto allCurrent = [&] {
        const teamConsole* t = w.team();
        if (!t || !t->linkUp() || t->pollersAway() > 0) return false;
        vistrelObj& rooms = *w.roomList();
        for (int i = 1; i <= rooms.roomCount(); ++i)
            if (rooms.room(i)->teamStale || rooms.room(i)->pollerOffline) return false;
        return true;
    };
    double recoveryMs = -1;
    qint64 recoveryEvents = -1;
    if (b.stop() && runUntil([&] { return !w.team()->linkUp(); }, 60000)) {
        QElapsedTimer recovering;
        recovering.start();
        if (b.launch() && runUntil(allCurrent, 120000)) recoveryMs = double(recovering.nsecsElapsed()) / 1e6;
        recoveryEvents = 0;
        for (size_t i = eventsBefore; i < center.events().size(); ++i)
            if (center.events()[i].kind != teamConsole::brokerUnreachableKind()) ++recoveryEvents;
    }

    // ---- messages per second: every room's retained state, taken by mosquitto_sub
    const QStringList sub = {"-h",       brokerAddress, "-p",     "8883",   "--cafile",
                             b.caFile(), "-u",          "viewer", "-P",     QString::fromUtf8(b.viewerPassword),
                             "-I",       "viewer:",     "-V",     "mqttv5", "-q",
                             "1"};
    const timedRun subAll = runClient(
        "mosquitto_sub", sub + QStringList{"-t", teamTopics::allRoomStates(site), "-C", QString::number(n), "-F", "%p"},
        {}, 120000);
    QList<QByteArray> payloads = subAll.out.split('\n');
    payloads.removeAll(QByteArray());
    qint64 bytes = 0;
    for (const QByteArray& p : payloads) bytes += p.size();

    // The same payloads published by the broker link to a subscribing link, and by
    // mosquitto_pub to mosquitto_sub; both on one topic of a site of their own.
    const QString copyTopic =
        teamTopics::roomState(QStringLiteral("bench-copy"), QStringLiteral("poller"), QStringLiteral("one"));
    mqttLink publisher, receiver;
    mqttLink::options po = vo;
    po.user = QStringLiteral("poller");
    po.password = b.pollerPassword;
    int received = 0;
    QObject::connect(&receiver, &mqttLink::message, [&](const QString&, const QByteArray&, bool) { ++received; });
    receiver.subscribe(copyTopic, 1);
    receiver.start(vo);
    publisher.start(po);
    runUntil([&] { return receiver.isConnected() && publisher.isConnected(); }, 10000);
    runFor(500);
    QElapsedTimer linkClock;
    linkClock.start();
    for (const QByteArray& p : payloads) queued(publisher, copyTopic, p, 1, false);
    const bool allReceived = runUntil([&] { return received >= payloads.size(); }, 120000);
    const double linkMs = double(linkClock.nsecsElapsed()) / 1e6;
    publisher.stop();
    receiver.stop();

    QProcess toolSub;
    toolSub.start("mosquitto_sub", sub + QStringList{"-t", copyTopic, "-C", QString::number(payloads.size())});
    toolSub.waitForStarted();
    runFor(1000); // subscribed
    QByteArray lines;
    for (const QByteArray& p : payloads) lines += p + "\n";
    QElapsedTimer toolClock;
    toolClock.start();
    const timedRun pub = runClient("mosquitto_pub",
                                   {"-h", brokerAddress, "-p", "8883", "--cafile", b.caFile(), "-u", "poller", "-P",
                                    QString::fromUtf8(b.pollerPassword), "-I", "poller:", "-V", "mqttv5", "-q", "1",
                                    "-t", copyTopic, "-l"},
                                   lines, 120000);
    const bool toolsDone = toolSub.waitForFinished(120000);
    const double toolMs = double(toolClock.nsecsElapsed()) / 1e6;

    // ---- figures
    const double alonePerPoll = alone.polls ? 1e6 * alone.programCpu / double(alone.polls) : 0;
    const double pollerPerPoll = team.polls ? 1e6 * team.pollerCpu / double(team.polls) : 0;
    const double brokerPerPoll = team.polls ? 1e6 * team.brokerCpu / double(team.polls) : 0;
    const double consolePerPoll = team.polls ? 1e6 * team.programCpu / double(team.polls) : 0;
    const percentiles aloneChange = of(aloneLatency.changeToRow), teamChange = of(teamLatency.changeToRow),
                      teamState = of(teamLatency.stateToRow);
    std::printf("team_bench: %d rooms (10%% faulty), 1 s refresh, %d s; %d poller(s), %d console(s) %s\n", n, seconds,
                pollers, consoles, qPrintable(QGuiApplication::platformName()));
    std::printf("  poll to console p50 (ms)           %8.1f  (%d samples: the poller's state to the row)\n",
                teamState.p50, int(teamLatency.stateToRow.size()));
    std::printf("  poll to console p99 (ms)           %8.1f  target 250  ratio %.2f\n", teamState.p99,
                teamState.p99 / 250);
    std::printf("  change to row p50 (ms)             %8.1f  desktop alone %8.1f  ratio %.2f\n", teamChange.p50,
                aloneChange.p50, ratio(teamChange.p50, aloneChange.p50));
    std::printf("  change to row p99 (ms)             %8.1f  desktop alone %8.1f  ratio %.2f\n", teamChange.p99,
                aloneChange.p99, ratio(teamChange.p99, aloneChange.p99));
    std::printf("  console fill, %d retained states (ms) %8.0f  target 2000  ratio %.2f\n", n, fillMs, fillMs / 2000);
    std::printf("  lateness while filling p99 / max (ms) %6.2f / %.2f  (target max below 100)\n", fillLate.p99,
                fillLate.max);
    for (qsizetype c = 0; c < furtherFills.size(); ++c) {
        const QList<QByteArray> f = furtherFills[c].split(' ');
        if (f.size() == 4 && f[0] == "filled")
            std::printf("  console %lld fill (ms)               %8s  lateness while filling p99 / max (ms) %s / %s\n",
                        (long long)c + 2, f[1].constData(), f[2].constData(), f[3].constData());
        else std::printf("  console %lld did not fill: %s\n", (long long)c + 2, furtherFills[c].constData());
    }
    std::printf("  lateness p99 (ms)                  %8.2f  desktop alone %8.2f  ratio %.2f  (target below 16)\n",
                team.late.p99, alone.late.p99, ratio(team.late.p99, alone.late.p99));
    std::printf("  lateness max (ms)                  %8.2f  desktop alone %8.2f  ratio %.2f\n", team.late.max,
                alone.late.max, ratio(team.late.max, alone.late.max));
    std::printf("  polls served: team %llu, desktop alone %llu\n", (unsigned long long)team.polls,
                (unsigned long long)alone.polls);
    std::printf("  poller cpu per poll (us)           %8.1f  desktop alone %8.1f  ratio %.2f\n", pollerPerPoll,
                alonePerPoll, ratio(pollerPerPoll, alonePerPoll));
    for (size_t k = 0; k < team.eachPollerCpu.size() && pollers > 1; ++k) {
        const double perPoll =
            team.eachPollerPolls[k] ? 1e6 * team.eachPollerCpu[k] / double(team.eachPollerPolls[k]) : 0;
        std::printf("    %-8s cpu per poll (us)        %8.1f  desktop alone %8.1f  ratio %.2f  (%llu polls)\n",
                    qPrintable(pollerName(int(k))), perPoll, alonePerPoll, ratio(perPoll, alonePerPoll),
                    (unsigned long long)team.eachPollerPolls[k]);
    }
    std::printf("  broker cpu per poll (us)           %8.1f  desktop alone %8.1f  ratio %.2f\n", brokerPerPoll,
                alonePerPoll, ratio(brokerPerPoll, alonePerPoll));
    std::printf("  poller + broker per poll (us)      %8.1f  desktop alone %8.1f  ratio %.2f\n",
                pollerPerPoll + brokerPerPoll, alonePerPoll, ratio(pollerPerPoll + brokerPerPoll, alonePerPoll));
    std::printf("  messages the console took per poll %8.3f  (%lld in %d s)\n",
                team.polls ? double(taken) / double(team.polls) : 0, (long long)taken, seconds);
    std::printf("  console cpu per poll (us)          %8.1f  (%.2f%% of a core)\n", consolePerPoll,
                100 * team.programCpu / team.wall);
    if (recoveryMs >= 0)
        std::printf("  broker restart to all rows current (ms) %5.0f  goal 5000  ratio %.2f\n", recoveryMs,
                    recoveryMs / 5000);
    else std::printf("  broker restart: the rows were not all current within 120 s\n");
    std::printf("  events opened by the broker restart %7lld  goal 0\n", (long long)recoveryEvents);
    if (subAll.ms > 0 && !payloads.isEmpty()) {
        const double consoleRate = n / (fillMs / 1000), subRate = payloads.size() / (subAll.ms / 1000);
        std::printf("  retained states taken (msg/s)      %8.0f  mosquitto_sub %8.0f  ratio %.2f  (%d states, "
                    "%.0f bytes each)\n",
                    consoleRate, subRate, ratio(consoleRate, subRate), int(payloads.size()),
                    double(bytes) / double(payloads.size()));
    }
    if (allReceived && toolsDone && pub.ms > 0) {
        const double linkRate = payloads.size() / (linkMs / 1000), toolRate = payloads.size() / (toolMs / 1000);
        std::printf("  link to link, QoS 1 (msg/s)        %8.0f  mosquitto_pub to _sub %8.0f  ratio %.2f\n", linkRate,
                    toolRate, ratio(linkRate, toolRate));
    } else {
        std::printf("  link to link: %d of %d received; mosquitto_pub/_sub %s\n", received, int(payloads.size()),
                    toolsDone ? "done" : "not done");
    }
    std::fflush(stdout);
    for (auto& p : further) {
        p->terminate();
        p->waitForFinished(10000);
    }
    w.roomList()->roomDeleteAll();
    for (auto& p : pollerProcs) p->stop();
    platform::setMessageBox(nullptr);
    return 0;
}
