// The program while its worker cannot be started: N rooms (roomObj, real connection
// objects) polling every second, with the worker's program replaced by one that exits at
// once, against the same rooms with a working worker polling addresses where nothing
// listens (every poll a refused connection). The worker's stand-in counts its starts.
//
// Figures, one line each with the baseline beside it:
//   the program's CPU as a share of one core;
//   the longest event-loop stall (a 10 ms timer's lateness), and the most CPU time the
//   loop's thread spent between two beats (the share of a stall that is the program's
//   own work rather than a busy machine);
//   the program's peak thread count;
//   worker starts from the rooms' creation to the end of the run;
// and, with the working worker, the time from a kill of the worker until every room has
// a reply from the new one, against the one-second target.
//
// Usage: worker_restart_bench [seconds per phase, default 60] [rooms, default 200]
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/cpuTime.h"

#include <csignal>
#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using benchsupport::cpuSeconds;
using benchsupport::threadCpuMs;

int threadCount()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return 0;
}

class noRoomList : public iRoomList {
public:
    void updateRowData(const QString&) override {}
    void updateOpenConnections(bool) override {}
    void roomPolled(roomObj&, roomNews) override {}
};

struct figures {
    double coreShare = 0; // percent of one core
    qint64 longestStallMs = 0;
    double longestBusyMs = 0; // the event-loop thread's own CPU time between two beats
    int peakThreads = 0;
    int workerStarts = 0;
    qint64 recoveryMs = -1; // after a kill, with the working worker
};

int countStarts(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// N rooms for `seconds`, after a short start; the worker is whatever NETVOY_PATH names.
figures runRooms(int n, int seconds, const QString& logDir, const QString& startsFile, bool killWorker)
{
    figures f;
    const int startsBefore = countStarts(startsFile);
    std::vector<std::unique_ptr<roomObj>> rooms;
    rooms.reserve(size_t(n));
    const quint32 first = QHostAddress(QStringLiteral("127.13.0.1")).toIPv4Address();
    for (int i = 0; i < n; ++i) {
        rooms.push_back(std::make_unique<roomObj>());
        rooms.back()->startMonitoring(QHostAddress(first + quint32(i)).toString(), 1, 5, logDir, 2);
    }
    {
        QEventLoop settle;
        QTimer::singleShot(2000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double lastBusy = threadCpuMs();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const double busy = threadCpuMs();
        f.longestStallMs = std::max(f.longestStallMs, now - last - 10);
        f.longestBusyMs = std::max(f.longestBusyMs, busy - lastBusy);
        last = now;
        lastBusy = busy;
    });
    beat.start(10);
    QTimer threads;
    QObject::connect(&threads, &QTimer::timeout, [&] { f.peakThreads = std::max(f.peakThreads, threadCount()); });
    threads.start(100);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.coreShare = (cpuSeconds() - cpu0) / (double(clock.elapsed()) / 1000.0) * 100.0;
    f.workerStarts = countStarts(startsFile) - startsBefore;
    const qint64 pid = killWorker ? httpClientCls2::workerProcessId() : 0;
    if (pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0) {
        const auto lost = [&] {
            return std::all_of(rooms.begin(), rooms.end(), [](const auto& r) {
                return r->roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed;
            });
        };
        const auto back = [&] {
            return std::all_of(rooms.begin(), rooms.end(), [](const auto& r) {
                return r->roomHttpStatus() != eRoomHttpStatus::HTTPAsyncProcFailed && r->responseCnt > 0;
            });
        };
        QElapsedTimer since;
        since.start();
        while (!lost() && since.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        while (!back() && since.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        f.recoveryMs = back() ? since.elapsed() : -1;
    }
    rooms.clear();
    return f;
}

void line(const char* what, double value, const char* unit, double base)
{
    std::printf("%-44s %10.2f %-4s baseline %10.2f  ratio %.2f\n", what, value, unit, base,
                base != 0 ? value / base : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int n = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    QTemporaryDir dir;
    noRoomList list;
    gVistrel = &list;

    // Both stand-ins count their starts; the working one then runs the real worker.
    const QString starts = dir.filePath(QStringLiteral("starts"));
    const QByteArray real = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/netvoy"));
    const QString good = dir.filePath(QStringLiteral("netvoy-good")), bad = dir.filePath(QStringLiteral("netvoy-bad"));
    for (const auto& [path, body] :
         {std::pair{good, "echo >> '" + starts.toLocal8Bit() + "'\nexec '" + real + "' \"$@\"\n"},
          std::pair{bad, "echo >> '" + starts.toLocal8Bit() + "'\nexit 1\n"}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::printf("-- %d rooms, 1 s refresh, %d s per phase: worker failing to start, against a working worker "
                "whose polls are all refused --\n",
                n, seconds);
    qputenv("NETVOY_PATH", QFile::encodeName(good));
    const figures base = runRooms(n, seconds, dir.path(), starts, true);
    qputenv("NETVOY_PATH", QFile::encodeName(bad));
    const figures down = runRooms(n, seconds, dir.path(), starts, false);

    line("program CPU, share of one core", down.coreShare, "%", base.coreShare);
    line("longest event-loop stall", double(down.longestStallMs), "ms", double(base.longestStallMs));
    line("  of it the loop's own CPU (longest)", down.longestBusyMs, "ms", base.longestBusyMs);
    line("peak threads of the program", down.peakThreads, "", base.peakThreads);
    line("worker starts in the run", down.workerStarts, "", base.workerStarts);
    line("working worker killed: all rooms replying again", double(base.recoveryMs), "ms", 1000);
    gVistrel = nullptr;
    return 0;
}
