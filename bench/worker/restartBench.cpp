// The program while a worker is lost, in two cases.
//
// First, while its worker cannot be started: N rooms (roomObj, real connection objects)
// polling every second, with the worker's program replaced by one that exits at once,
// against the same rooms with a working worker polling addresses where nothing listens
// (every poll a refused connection). The worker's stand-in counts its starts.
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
// Second, one of five workers killed: M rooms polling simulated panels (a roomsim process
// on 127.19.0.0/16) on five workers (the objects a worker takes set to a fifth of M). A
// phase with nothing done is the baseline; at the start of a second phase of the same
// length the third worker is killed. Figures: the survivors' poll lateness (how much later
// than one refresh interval after its previous reply each reply came, p99 and max) with
// the kill against without; the rooms that heard their worker was lost against the killed
// worker's rooms, and those of other workers that did (none); the time from the kill until
// every room that left replies again, against the one-second target.
//
// Usage: worker_restart_bench [seconds per phase, default 60] [rooms, default 200]
//                             [rooms on five workers, default 1000]   (0 rooms skips a case)
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/cpuTime.h"

#include <csignal>
#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
    void roomPolled(roomObj& r, roomNews n) override
    {
        if (polled) polled(r, n);
    }
    std::function<void(roomObj&, roomNews)> polled;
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

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Pred>
bool waitUntil(Pred done, int ms)
{
    QElapsedTimer since;
    since.start();
    while (!done() && since.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Simulated panels in a process of their own, so that serving them costs the program nothing.
class simulator {
public:
    ~simulator()
    {
        if (m_proc.state() != QProcess::Running) return;
        m_proc.closeWriteChannel();
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    bool start(const QString& first, int n)
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(
            QCoreApplication::applicationDirPath() + "/roomsim",
            {"--range", QStringLiteral("%1,%2,panel").arg(first).arg(n), "--log-limit", "0", "--exit-with-parent"});
        if (!m_proc.waitForStarted(5000)) return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("ready") && t.elapsed() < 120000 && m_proc.state() == QProcess::Running) {
            m_proc.waitForReadyRead(200);
            out += m_proc.readAllStandardOutput();
        }
        return out.contains("ready");
    }

private:
    QProcess m_proc;
};

struct splitFigures {
    int workers = 0;
    int victims = 0;         // rooms of the killed worker
    int left = 0;            // rooms that heard their worker was lost
    int leftElsewhere = 0;   // of them, rooms of other workers
    qint64 backMs = -1;      // from the kill until every room that left replied again
    double p99 = 0, max = 0; // survivors' poll lateness, ms
};

// How much later than one refresh interval after its previous reply each reply of the
// watched rooms comes, over one phase; a room still waiting at the end counts too.
class latenessProbe {
public:
    static constexpr double intervalMs = 1000;
    void start(const QSet<const roomObj*>& watched)
    {
        m_watched = watched;
        m_last.clear();
        m_late.clear();
        m_clock.start();
        for (const roomObj* r : watched) m_last.insert(r, 0);
    }
    void reply(const roomObj& r)
    {
        const auto it = m_last.find(&r);
        if (it == m_last.end()) return;
        const qint64 now = m_clock.nsecsElapsed();
        m_late.push_back(std::max(0.0, double(now - *it) / 1e6 - intervalMs));
        *it = now;
    }
    void finish(splitFigures& f)
    {
        const qint64 end = m_clock.nsecsElapsed();
        for (const qint64 last : std::as_const(m_last))
            m_late.push_back(std::max(0.0, double(end - last) / 1e6 - intervalMs));
        std::sort(m_late.begin(), m_late.end());
        if (m_late.empty()) return;
        f.p99 = m_late[std::min(m_late.size() - 1, size_t(double(m_late.size()) * 0.99))];
        f.max = m_late.back();
        m_last.clear();
    }

private:
    QSet<const roomObj*> m_watched;
    QHash<const roomObj*, qint64> m_last;
    std::vector<double> m_late;
    QElapsedTimer m_clock;
};

// The five-worker case: the baseline phase, then the phase with the kill.
std::pair<splitFigures, splitFigures> runSplit(int n, int seconds, const QString& logDir, noRoomList& list)
{
    std::pair<splitFigures, splitFigures> out;
    const int perWorker = (n + 4) / 5;
    const QByteArray oldLimit = qgetenv("NETVOY_OBJECTS_PER_WORKER");
    qputenv("NETVOY_OBJECTS_PER_WORKER", QByteArray::number(perWorker));
    simulator sim;
    if (!sim.start(QStringLiteral("127.19.0.1"), n)) {
        std::printf("the simulator did not start\n");
        return out;
    }
    std::vector<std::unique_ptr<roomObj>> rooms;
    std::vector<httpClientCls2*> clients; // each room's first connection object
    rooms.reserve(size_t(n));
    const quint32 first = QHostAddress(QStringLiteral("127.19.0.1")).toIPv4Address();
    for (int i = 0; i < n; ++i) {
        auto cli = std::make_unique<httpClientCls2>();
        clients.push_back(cli.get());
        rooms.push_back(std::make_unique<roomObj>(std::move(cli)));
        rooms.back()->startMonitoring(QHostAddress(first + quint32(i)).toString(), 1, 5, logDir, 0);
    }
    const auto allPolling = [&] {
        return std::all_of(rooms.begin(), rooms.end(),
                           [](const auto& r) { return r->dataIsValid && r->roomHttpStatus() == eRoomHttpStatus::OK; });
    };
    if (!waitUntil(allPolling, 120000)) std::printf("not every room polls; going on\n");
    // The rooms' polls spread out before the baseline is taken.
    wait(5000);

    const QList<qint64> pids = httpClientCls2::workerProcessIds();
    const qint64 victim = pids.value(2);
    QSet<const roomObj*> survivors, victims;
    for (int i = 0; i < n; ++i)
        (clients[size_t(i)]->workerPid() == victim ? victims : survivors).insert(rooms[size_t(i)].get());

    latenessProbe probe;
    QSet<const roomObj*> left;
    QHash<const roomObj*, qint64> backAt;
    QElapsedTimer sinceKill;
    list.polled = [&](roomObj& r, roomNews news) {
        if (news == roomNews::workerLost) {
            left.insert(&r);
            return;
        }
        if (r.roomHttpStatus() == eRoomHttpStatus::OK) probe.reply(r);
        if (left.contains(&r) && !backAt.contains(&r) && r.roomHttpStatus() != eRoomHttpStatus::HTTPAsyncProcFailed)
            backAt.insert(&r, sinceKill.elapsed());
    };
    for (splitFigures* f : {&out.first, &out.second}) {
        f->workers = int(pids.size());
        f->victims = int(victims.size());
        probe.start(survivors);
        const bool kill = f == &out.second;
        if (kill) {
            sinceKill.start();
            if (victim <= 0 || ::kill(pid_t(victim), SIGKILL) != 0) std::printf("no third worker to kill\n");
        }
        wait(seconds * 1000);
        probe.finish(*f);
        if (!kill) continue;
        waitUntil([&] { return !left.isEmpty() && backAt.size() == left.size(); }, 30000);
        f->left = int(left.size());
        for (const roomObj* r : left)
            if (!victims.contains(r)) ++f->leftElsewhere;
        if (!left.isEmpty() && backAt.size() == left.size())
            f->backMs = *std::max_element(backAt.cbegin(), backAt.cend());
    }
    list.polled = nullptr;
    rooms.clear();
    if (oldLimit.isNull()) qunsetenv("NETVOY_OBJECTS_PER_WORKER");
    else qputenv("NETVOY_OBJECTS_PER_WORKER", oldLimit);
    return out;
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
    const int n = argc > 2 ? std::max(0, atoi(argv[2])) : 200;
    const int split = argc > 3 ? std::max(0, atoi(argv[3])) : 1000;
    QTemporaryDir dir;
    noRoomList list;
    roomServices::setRoomList(&list);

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

    if (n > 0) {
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
    }
    if (split > 0) {
        qunsetenv("NETVOY_PATH");
        std::printf("-- %d rooms on five workers (at most %d objects each), simulated panels, 1 s refresh, %d s per "
                    "phase: the third worker killed at the start of the second, against the first --\n",
                    split, (split + 4) / 5, seconds);
        const auto [quiet, killed] = runSplit(split, seconds, dir.path(), list);
        line("workers running", killed.workers, "", 5);
        line("survivors' poll lateness p99", killed.p99, "ms", quiet.p99);
        line("survivors' poll lateness max", killed.max, "ms", quiet.max);
        line("rooms that left (against the killed worker's)", killed.left, "", killed.victims);
        line("  of them rooms of other workers", killed.leftElsewhere, "", 0);
        line("worker killed: every room that left replying again", double(killed.backMs), "ms", 1000);
    }
    roomServices::setRoomList(nullptr);
    return 0;
}
