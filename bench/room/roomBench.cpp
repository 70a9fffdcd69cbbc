// End-to-end polling: N rooms of mixed kinds served by the simulator program, each a
// roomObj with its own connection object in the real worker, refreshed every second.
// The simulator runs as a separate process so that only the program's own work counts.
//
// For each N it prints, with a baseline measured in the same run:
//   polls completed against the target (every room once a second);
//   the program's CPU time per poll, against bare connection objects polling the same
//   rooms without a room engine (so the ratio is the engine's cost on top of the proxy);
//   resident memory per room, against a bare connection object;
//   the program's share of one core.
//
// It also prints the engine's own cost per reply (parsing, properties, logging at level 2,
// then with logging off) with no worker at all, against replies whose page changed only in
// its clock.
//
// Usage: room_bench [seconds per phase, default 10] [room counts, default 1000 5000]
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/cpuTime.h"
#include "bench/support/openFiles.h"
#include "bench/support/recordedRooms.h"
#include "bench/support/runLoop.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using benchsupport::cpuSeconds;

qint64 residentBytes()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Runs the event loop for ms without spinning (the figures are the program's CPU time).
using benchsupport::runFor;

QString addressAt(const QString& first, int i)
{
    return QHostAddress(QHostAddress(first).toIPv4Address() + quint32(i)).toString();
}

class noRoomList : public iRoomList {
public:
    void updateRowData(const QString&) override { ++redraws; }
    void updateOpenConnections(bool) override {}
    void roomPolled(roomObj&, roomNews) override {}
    qint64 redraws = 0;
};

// A connection object that polls its room on every tick, with nothing behind the reply.
class barePoller : public QObject {
public:
    barePoller(const QString& host, qint64& replies) : m_url("http://" + host.toLatin1() + "/var.txt")
    {
        connect(&m_cli, &httpClientCls2::timerExpiry, this,
                [this] { m_cli.sendImmediateCmd(m_url, QByteArray(), 5000, false, false); });
        connect(&m_cli, &httpClientCls2::httpReturn, this,
                [&replies](int r, int, const QByteArray&, const QByteArray&, bool) {
                    if (r != eHttpRetPutProgress) ++replies;
                });
        m_cli.startTimer(1000);
    }

private:
    httpClientCls2 m_cli;
    QByteArray m_url;
};

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

constexpr int roomsPerSimulator = 2500;

// A connection that answers nothing by itself: the engine-only phase feeds replies in.
class feedConn : public httpClientCls2 {
public:
    feedConn() : httpClientCls2(noWorker{}) {}
    void feed(const QByteArray& hdr, const QByteArray& body) { emit httpReturn(200, 0, hdr, body, true); }
    void tick() { emit timerExpiry(); }
};

// The engine alone: one room answering its own polls from memory, with status pages that
// change on every reply (so each is parsed, its properties written and changes logged at
// level 2) against pages that differ only in the clock (dispatched, not parsed).
void measureEngine(const QString& logDir)
{
    auto pageWith = [](int volume, const QByteArray& clock) {
        QByteArray p = "format=2.0\r\nver=2.10\r\nabv=1\r\nsec=1\r\ncbl=1\r\nppl=1\r\nv=" + QByteArray::number(volume) +
                       "\r\nSd=7\r\nSp=0\r\nSs=0\r\nlk=0\r\ni=1\r\nD=Driver\r\nN=Room\r\n";
        for (int i = 0; i < 8; ++i) p += "L" + QByteArray::number(i) + "=Input " + QByteArray::number(i) + "\r\n";
        p += "tR=2026-11-01 09:30:00\r\ntC=" + clock +
             "\r\ntS=2026-11-14 08:00:00\r\nP=1200\r\nQ=3000\r\n"
             "s8=120.5\r\nAl=0\r\nHb=Help\r\n";
        for (int i = 0; i < 8; ++i) p += "s" + QByteArray::number(i) + "=10\r\n";
        p += "E0=3E,09/01/26,06/30/27,07:30-c8,e7,\r\nE1=3E,09/01/26,06/30/27,18:00-c9,e6,\r\n";
        return p;
    };
    const QByteArray hdr = "HTTP/1.1 200 OK\r\nServer: TQX/2.10\r\n";
    // The pages are made before the clock starts: only the engine's work is timed.
    constexpr int kinds = 400; // eight volumes by fifty clocks
    std::vector<QByteArray> changingPages, clockOnlyPages;
    for (int i = 0; i < kinds; ++i) {
        const QByteArray clock = "2026-12-14 10:00:" + QByteArray::number(10 + i % 50);
        changingPages.push_back(pageWith(i % 8, clock));
        clockOnlyPages.push_back(pageWith(3, clock));
    }
    auto run = [&](bool changing, int n, qint32 logLevel) {
        const std::vector<QByteArray>& pages = changing ? changingPages : clockOnlyPages;
        auto* conn = new feedConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.11.255.1", 1, 5, logDir, logLevel);
        const double c0 = cpuSeconds();
        for (int i = 0; i < n; ++i) {
            conn->feed(hdr, pages[size_t(i % kinds)]);
            conn->tick();
        }
        return (cpuSeconds() - c0) * 1e6 / n;
    };
    const int n = 20000;
    const double parsed = run(true, n, 2);
    const double skipped = run(false, n, 2);
    std::printf("engine per reply (us)    %9.1f  clock-only page %9.1f  ratio %.2f  (parse, properties, log level 2)\n",
                parsed, skipped, ratio(parsed, skipped));
    const double parsedQuiet = run(true, n, 0);
    const double skippedQuiet = run(false, n, 0);
    std::printf("engine per reply (us)    %9.1f  clock-only page %9.1f  ratio %.2f  (parse, properties, logging off)\n",
                parsedQuiet, skippedQuiet, ratio(parsedQuiet, skippedQuiet));
}

// Bytes the heap holds now, blocks and their headers counted as the allocator counts them.
qint64 heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// What a room keeps on the heap once it has been polled: rooms on connections with nothing
// behind them, each polled with both states of a recorded device, against the bare
// connection objects. Unlike resident memory, this does not depend on what the allocator
// returned to the system, so small changes show.
void measureEngineMemory(const QString& logDir, int n)
{
    const std::vector<benchsupport::recordedPage> pages = benchsupport::recordPages();
    const qint64 h0 = heapBytes();
    std::vector<std::unique_ptr<benchsupport::replayConn>> bare;
    bare.reserve(size_t(n));
    for (int i = 0; i < n; ++i) bare.push_back(std::make_unique<benchsupport::replayConn>());
    const double bareBytes = double(heapBytes() - h0) / n;
    bare.clear();
    const qint64 h1 = heapBytes();
    std::vector<std::unique_ptr<roomObj>> rooms;
    rooms.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto* conn = new benchsupport::replayConn;
        rooms.push_back(std::make_unique<roomObj>(std::unique_ptr<httpClientCls2>(conn)));
        rooms.back()->startMonitoring(addressAt("127.13.0.1", i), 1, 5, logDir, 2);
        const benchsupport::recordedPage& p = pages[size_t(i) % pages.size()];
        conn->deliver(p.header, p.a);
        conn->deliver(p.header, p.b);
        conn->deliver(p.header, p.a);
    }
    const double roomBytes = double(heapBytes() - h1) / n;
    std::printf("engine heap per room (B) %9.0f  bare connection %9.0f  ratio %.2f  (%d rooms, %zu B of object)\n",
                roomBytes, bareBytes, ratio(roomBytes, bareBytes), n, sizeof(roomObj));
}

struct figures {
    qint64 polls = 0;
    double cpu = 0;
    qint64 memory = 0;
};

struct simulator {
    QProcess proc;
    bool start(const QString& first, int n)
    {
        const QString program = QCoreApplication::applicationDirPath() + "/roomsim";
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(program, {"--range", QString("%1,%2,mixed").arg(first).arg(n), "--warmup", "2000", "--log-limit",
                             "0", "--exit-with-parent"});
        if (!proc.waitForStarted(5000)) return false;
        QDeadlineTimer dl(60000);
        QByteArray out;
        while (!out.contains("ready") && !dl.hasExpired()) {
            proc.waitForReadyRead(200);
            out += proc.readAllStandardOutput();
            if (proc.state() != QProcess::Running) return false;
        }
        return out.contains("ready");
    }
    ~simulator()
    {
        if (proc.state() == QProcess::Running) {
            proc.terminate();
            if (!proc.waitForFinished(10000)) proc.kill();
            proc.waitForFinished(2000);
        }
    }
};

figures measureBare(const QString& first, int n, int seconds)
{
    figures f;
    qint64 replies = 0;
    const qint64 mem0 = residentBytes();
    std::vector<std::unique_ptr<barePoller>> pollers;
    pollers.reserve(size_t(n));
    for (int i = 0; i < n; ++i) pollers.push_back(std::make_unique<barePoller>(addressAt(first, i), replies));
    runFor(2500); // every connection made and polling
    f.memory = (residentBytes() - mem0) / n;
    const qint64 r0 = replies;
    const double c0 = cpuSeconds();
    runFor(seconds * 1000);
    f.cpu = cpuSeconds() - c0;
    f.polls = replies - r0;
    pollers.clear();
    runFor(500);
    return f;
}

figures measureRooms(const QString& first, int n, int seconds, const QString& logDir)
{
    figures f;
    const qint64 mem0 = residentBytes();
    std::vector<std::unique_ptr<roomObj>> rooms;
    rooms.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        rooms.push_back(std::make_unique<roomObj>());
        rooms.back()->startMonitoring(addressAt(first, i), 1, 5, logDir, 2);
    }
    runFor(2500);
    f.memory = (residentBytes() - mem0) / n;
    auto total = [&] {
        qint64 s = 0;
        for (const auto& r : rooms) s += r->responseCnt;
        return s;
    };
    const qint64 p0 = total();
    const double c0 = cpuSeconds();
    runFor(seconds * 1000);
    f.cpu = cpuSeconds() - c0;
    f.polls = total() - p0;
    int valid = 0;
    for (const auto& r : rooms) valid += r->dataIsValid ? 1 : 0;
    std::printf("  rooms with valid data at the end: %d of %d\n", valid, n);
    rooms.clear();
    runFor(500);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(QByteArray(argv[i]).toInt());
    if (counts.empty()) counts = {1000, 5000};

    noRoomList list;
    roomServices::setRoomList(&list);
    QTemporaryDir logDir;
    benchsupport::raiseOpenFileLimit();

    measureEngine(logDir.path());
    measureEngineMemory(logDir.path(), 2000);
    std::fflush(stdout);
    for (size_t k = 0; k < counts.size(); ++k) {
        const int n = counts[k];
        // Rooms on the benchmark's two ranges, one range per room count.
        const QString first = k % 2 == 0 ? "127.11.0.1" : "127.12.0.1";
        // The simulator serves its rooms from one thread: one process per slice of rooms,
        // so the devices keep up and the figures are the program's.
        std::vector<std::unique_ptr<simulator>> sims;
        for (int from = 0; from < n; from += roomsPerSimulator) {
            sims.push_back(std::make_unique<simulator>());
            if (!sims.back()->start(addressAt(first, from), std::min(roomsPerSimulator, n - from))) {
                std::fprintf(stderr, "room_bench: the simulator did not start for %d rooms\n", n);
                return 1;
            }
        }
        std::printf("%d rooms (half panels, half controllers), %d s per phase\n", n, seconds);
        const figures bare = measureBare(first, n, seconds);
        const figures room = measureRooms(first, n, seconds, logDir.path());
        const double target = double(n) * seconds;
        std::printf("polls completed          %9lld  target %9.0f  ratio %.3f\n", (long long)room.polls, target,
                    ratio(room.polls, target));
        std::printf("bare polls completed     %9lld  target %9.0f  ratio %.3f\n", (long long)bare.polls, target,
                    ratio(bare.polls, target));
        const double roomUs = ratio(room.cpu * 1e6, double(room.polls));
        const double bareUs = ratio(bare.cpu * 1e6, double(bare.polls));
        std::printf("cpu per poll (us)        %9.1f  bare connection %9.1f  ratio %.2f\n", roomUs, bareUs,
                    ratio(roomUs, bareUs));
        std::printf("memory per room (KiB)    %9.1f  bare connection %9.1f  ratio %.2f\n", room.memory / 1024.0,
                    bare.memory / 1024.0, ratio(double(room.memory), double(bare.memory)));
        std::printf("share of one core (%%)    %9.2f  bare connection %9.2f  ratio %.2f  (target below 30%%)\n",
                    100 * room.cpu / seconds, 100 * bare.cpu / seconds, ratio(room.cpu, bare.cpu));
        std::fflush(stdout);
    }
    roomServices::setRoomList(nullptr);
    return 0;
}
