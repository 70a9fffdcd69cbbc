// The whole program's responsiveness: the main window with its room list opened on
// 1,000 and 10,000 (or as many as asked) simulated rooms (10% of them faulty: vanishing,
// stalling, garbage, 401) at a 1 s refresh, against the same program with no rooms. A 10 ms
// probe timer on the user-interface thread measures how late the thread gets to it (p50,
// p99, max); the program's CPU share counts its own process and its connection workers;
// resident memory is given per room for the program and per connection object for its
// workers. The simulator runs as separate processes (not counted).
// Opening each list is measured too: the time from Open to every room's row in the grid
// (and drawn), and the probe's lateness from Open until two seconds after that, against
// the same probe with no rooms; beside it, what the user-interface thread did meanwhile
// (its own CPU time and how long it waited for a CPU while it could run) and the CPU the
// workers and the simulator took, which compete with it for the machine's cores.
//   program_bench [seconds] [rooms...]      (default 20 s, 1000 and 10000 rooms)
// Rooms on port 80 (run as root): up to 1,000 on 127.14.0.0/16, up to 10,000 on
// 127.15.0.0/16, more on 127.17.0.0/16.
#include "app/window/frmVistrel.h"
#include "app/window/singleInstance.h"
#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"
#include "roomlist/vistrelObj.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/benchHome.h"
#include "bench/support/cpuTime.h"
#include "bench/support/lateProbe.h"
#include "bench/support/openFiles.h"
#include "bench/support/processStats.h"
#include "bench/support/simulatorProcess.h"
#include "bench/support/runLoop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using benchsupport::addressAt;
using benchsupport::childrenOf;
using benchsupport::cpuSecondsOf;
using benchsupport::lateness;
using benchsupport::probe;
using benchsupport::residentKiB;
using benchsupport::summarise;

// Message boxes would stop the measurement: answer every one with its default.
struct silentBoxes final : platform::iMessageBox {
    int show(QWidget*, const QString& text, const QString&, int) override
    {
        std::fprintf(stderr, "program_bench: message: %s\n", qPrintable(text));
        return platform::mbrOK;
    }
};

// The simulator's first process, started by this one too but not part of the program.
qint64 simulatorPid = 0;

// The processes this one started for the program (its connection workers), without the simulator.
QStringList childPids()
{
    QStringList pids = childrenOf(QByteArray::number(getpid()));
    pids.removeAll(QString::number(simulatorPid));
    return pids;
}

// The simulator's processes: the one started and the ones it started to share the rooms.
QStringList simulatorPids() { return benchsupport::withChildren(simulatorPid); }

// CPU seconds of this process and of its workers.
double programCpuSeconds() { return benchsupport::cpuSeconds() + cpuSecondsOf(childPids()); }

// The user-interface thread's time on a CPU and waiting for one, in ms (the scheduler's own counts).
std::pair<double, double> uiThreadRunAndWaitMs()
{
    QFile f(QString("/proc/self/task/%1/schedstat").arg(getpid()));
    if (!f.open(QIODevice::ReadOnly)) return {0, 0};
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    return {fields.value(0).toDouble() / 1e6, fields.value(1).toDouble() / 1e6};
}

// Resident memory of the workers.
qint64 workersResidentKiB()
{
    qint64 kib = 0;
    for (const QString& pid : childPids()) kib += residentKiB(pid);
    return kib;
}

using benchsupport::runFor;

struct figures {
    double p50 = 0, p99 = 0, max = 0; // ms late
    double cpuShare = 0;              // of one core
    qint64 rssKiB = 0;                // the program's own process
    qint64 workersKiB = 0;
    int rows = 0;
    qint64 ticks = 0;
};

// Runs the window for seconds and measures with the 10 ms probe.
figures measure(frmVistrel& w, int seconds)
{
    std::vector<double> late;
    late.reserve(size_t(seconds) * 110);
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    qint64 last = -1;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) late.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
        last = now;
    });
    const double cpu0 = programCpuSeconds();
    clock.start();
    probe.start();
    runFor(seconds * 1000);
    probe.stop();
    // The gap to the end counts too: a thread that never got back to the probe was late all along.
    const qint64 end = clock.nsecsElapsed();
    late.push_back(std::max(0.0, double(end - std::max<qint64>(last, 0)) / 1e6 - 10.0));
    const double wall = double(end) / 1e9;
    figures f;
    f.cpuShare = (programCpuSeconds() - cpu0) / wall;
    f.rssKiB = residentKiB(QString::number(getpid()));
    f.workersKiB = workersResidentKiB();
    f.rows = w.roomList()->roomCount();
    f.ticks = qint64(late.size());
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        f.p50 = late[late.size() / 2];
        f.p99 = late[std::min(late.size() - 1, size_t(double(late.size()) * 0.99))];
        f.max = late.back();
    }
    return f;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchsupport::useHome(home);

    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(QByteArray(argv[i]).toInt());
    if (counts.empty()) counts = {1000, 10000};

    benchsupport::raiseOpenFileLimit();

    silentBoxes boxes;
    platform::setMessageBox(&boxes);
    benchsupport::windowSettings(home);

    frmVistrel w;
    if (!w.startup(cmdLineInfo{})) {
        std::fprintf(stderr, "program_bench: the program did not start\n");
        return 1;
    }
    w.show();
    runFor(1000);
    const figures idle = measure(w, seconds);
    std::printf("program with no rooms, %d s: lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms; cpu %.2f%% of a core; "
                "resident %lld KiB\n",
                seconds, idle.p50, idle.p99, idle.max, 100 * idle.cpuShare, (long long)idle.rssKiB);
    std::fflush(stdout);

    for (size_t k = 0; k < counts.size(); ++k) {
        const int n = counts[k];
        const QString first = n <= 1000 ? "127.14.0.1" : n <= 10000 ? "127.15.0.1" : "127.17.0.1";
        benchsupport::simulatorProcess sim;
        if (!sim.start(first, n)) {
            std::fprintf(stderr, "program_bench: the simulator did not start for %d rooms\n", n);
            return 1;
        }
        simulatorPid = sim.pid();
        sim.makeFaulty(first, n);
        QByteArray list;
        for (int i = 0; i < n; ++i) list += addressAt(first, i).toLatin1() + ";0\r\n";
        const QString path = home.path() + QString("/lists/rooms%1.mrl").arg(n);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(list);
        f.close();

        // Open from the event loop, as the File menu does, with the probe running; the rows
        // count as shown once the grid holds every room and has been painted since.
        QElapsedTimer opening;
        double openMs = -1, rowsMs = -1;
        probe p;
        QTableView* view = w.gridModel()->view();
        bool painted = false;
        struct paintSpy : QObject {
            bool* flag;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint) *flag = true;
                return false;
            }
        } spy;
        spy.flag = &painted;
        if (view) view->viewport()->installEventFilter(&spy);
        auto rowsShown = [&] {
            if (rowsMs < 0 && w.roomList()->roomCount() == n && w.gridModel()->model()->rowCount() == n) {
                if (!view || painted) rowsMs = double(opening.nsecsElapsed()) / 1e6;
                else painted = false, view->viewport()->update();
            }
        };
        p.onTick = rowsShown;
        p.start();
        std::pair<double, double> uiAtOpen, uiAtRows;
        double workersAtOpen = 0, simAtOpen = 0, workersAtRows = 0, simAtRows = 0;
        QTimer::singleShot(0, [&] {
            uiAtOpen = uiThreadRunAndWaitMs();
            workersAtOpen = cpuSecondsOf(childPids());
            simAtOpen = cpuSecondsOf(simulatorPids());
            opening.start();
            painted = false;
            w.openRoomList(path);
            openMs = double(opening.nsecsElapsed()) / 1e6;
            rowsShown();
        });
        QElapsedTimer wait;
        wait.start();
        while (rowsMs < 0 && wait.elapsed() < 120000) runFor(10);
        uiAtRows = uiThreadRunAndWaitMs();
        workersAtRows = cpuSecondsOf(childPids());
        simAtRows = cpuSecondsOf(simulatorPids());
        runFor(2000);
        p.onTick = nullptr;
        const lateness opened = summarise(p.stop());
        for (const auto& [at, late] : p.m_stalls)
            std::printf("  (a tick %.0f ms late, waiting from %.0f ms after the probe started)\n", late, at);
        if (view) view->viewport()->removeEventFilter(&spy);
        runFor(3000); // every room polled a few times, the faulty ones in their failures
        const figures busy = measure(w, seconds);
        std::printf("%d rooms (10%% faulty), opening the list: Open returned after %.0f ms\n", n, openMs);
        const int openTarget = n <= 10000 ? 1000 : 3000;
        std::printf("  open to all rows shown (ms) %8.0f  target %8d  ratio %.2f\n", rowsMs, openTarget,
                    rowsMs / openTarget);
        std::printf("  meanwhile: user-interface thread on a cpu %.0f ms, waiting for one %.0f ms; workers' cpu "
                    "%.0f ms, simulator's %.0f ms\n",
                    uiAtRows.first - uiAtOpen.first, uiAtRows.second - uiAtOpen.second,
                    1000 * (workersAtRows - workersAtOpen), 1000 * (simAtRows - simAtOpen));
        std::printf("  lateness p99 (ms)        %8.2f  no rooms %8.2f  ratio %.2f\n", opened.p99, idle.p99,
                    ratio(opened.p99, idle.p99));
        std::printf("  lateness max (ms)        %8.2f  no rooms %8.2f  ratio %.2f  (target never above 100)\n",
                    opened.max, idle.max, ratio(opened.max, idle.max));
        std::printf("%d rooms (10%% faulty), 1 s refresh, %d s; %lld probe ticks\n", n, seconds, (long long)busy.ticks);
        std::printf("  lateness p50 (ms)        %8.2f  no rooms %8.2f  ratio %.2f\n", busy.p50, idle.p50,
                    ratio(busy.p50, idle.p50));
        std::printf("  lateness p99 (ms)        %8.2f  no rooms %8.2f  ratio %.2f  (target below 16)\n", busy.p99,
                    idle.p99, ratio(busy.p99, idle.p99));
        std::printf("  lateness max (ms)        %8.2f  no rooms %8.2f  ratio %.2f  (target below 100)\n", busy.max,
                    idle.max, ratio(busy.max, idle.max));
        std::printf("  cpu share of a core (%%)  %8.2f  no rooms %8.2f  ratio %.2f\n", 100 * busy.cpuShare,
                    100 * idle.cpuShare, ratio(busy.cpuShare, idle.cpuShare));
        const double perRoom = double(busy.rssKiB - idle.rssKiB) / n;
        std::printf("  resident per room, program (KiB)    %6.1f  target 30  (no rooms: %lld KiB in all)\n", perRoom,
                    (long long)idle.rssKiB);
        std::printf("  resident per object, workers (KiB)  %6.1f  target 12  (%d worker processes)\n",
                    double(busy.workersKiB) / n, int(childPids().size()));
        std::fflush(stdout);
        // Empty the list before the simulator goes, so no room waits on a vanished peer.
        w.roomList()->roomDeleteAll();
        runFor(1000);
    }
    platform::setMessageBox(nullptr);
    return 0;
}
