// Poll benchmark of the netvoy workers: N connection objects (as many workers as they
// need), each polling its own loopback device (127.10.x.y) once a second, against lighttpd
// serving a status page; wrk against the same servers in the same run, at each size, gives
// the machine's ceiling and the least CPU a request costs. The floor (worker_floor, a
// plain epoll client) polls the same N addresses at the same pace with the same request,
// a connection per poll: the least CPU a poll costs, the workers' measure, taken before
// and after the workers' window and held against it by the mean of both. Where perf is
// installed the kernel's counts per poll (system calls, context switches, timers, wake-ups)
// of both are set side by side.
//
//   worker_bench [seconds per run (10)] [N ... (100 1000 5000)]
//   BENCH_FLOOR_THREADS: the floor's threads (1)
#include "bench/support/machineLoad.h"
#include "bench/support/perfStat.h"
#include "bench/support/processStats.h"
#include "bench/support/runLoop.h"
#include "tests/support/syscallTally.h"
#include "tests/support/webServer.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// lighttpd refuses a few thousand socket blocks in one config: one instance per slice.
constexpr int addressesPerServer = 500;

QString deviceAddress(int i) { return QStringLiteral("127.10.%1.%2").arg(i / 250).arg(i % 250 + 1); }

void raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// All of a process's CPU time, or only what it spent in the kernel.
double processCpuSeconds(qint64 pid, bool kernelOnly = false)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double((kernelOnly ? 0 : fields[11].toLongLong()) + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double selfCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

qint64 residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

using benchsupport::runFor;

struct ceiling {
    double rps = 0;
    double cpuPerRequestUs = 0;
    double sleepsPerRequest = 0;
    double requests = 0;
};

// Times the threads of a process went to sleep waiting: each costs a wake-up later.
qint64 processSleeps(qint64 pid)
{
    qint64 n = 0;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& t : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task + "/" + t + "/status");
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:")) n += line.mid(24).trimmed().toLongLong();
    }
    return n;
}

// wrk as children, so their CPU time comes back with their exit. One wrk process cannot
// hold the descriptors of the largest runs either: several run side by side, each against
// its own server, and their figures add up.
ceiling runWrk(const QStringList& urls)
{
    ceiling c;
    struct child {
        pid_t pid = -1;
        int out = -1;
        QByteArray text;
    };
    std::vector<child> kids;
    for (const QString& url : urls) {
        int out[2];
        if (pipe(out) != 0) break;
        const QByteArray u = url.toLatin1();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            execlp("wrk", "wrk", "-t2", "-c50", "-d5s", "-H", "Connection: close", u.constData(), nullptr);
            _exit(127);
        }
        close(out[1]);
        kids.push_back({pid, out[0], QByteArray()});
    }
    double cpu = 0, requests = 0, sleeps = 0;
    for (child& k : kids) {
        char buf[4096];
        ssize_t n;
        while ((n = read(k.out, buf, sizeof buf)) > 0) k.text.append(buf, n);
        close(k.out);
        int status = 0;
        rusage ru{};
        wait4(k.pid, &status, 0, &ru);
        const QRegularExpressionMatch rps =
            QRegularExpression("Requests/sec:\\s+([0-9.]+)").match(QString::fromLatin1(k.text));
        const QRegularExpressionMatch total =
            QRegularExpression("(\\d+) requests in").match(QString::fromLatin1(k.text));
        if (!rps.hasMatch() || !total.hasMatch()) {
            std::fprintf(stderr, "wrk gave no figures:\n%s\n", k.text.constData());
            return ceiling{};
        }
        c.rps += rps.captured(1).toDouble();
        requests += total.captured(1).toDouble();
        cpu +=
            double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        sleeps += double(ru.ru_nvcsw);
    }
    c.requests = requests;
    if (requests > 0) c.cpuPerRequestUs = cpu / requests * 1e6;
    if (requests > 0) c.sleepsPerRequest = sleeps / requests;
    return c;
}

void line(const char* what, double value, const char* unit, const char* baseName, double base)
{
    std::printf("%-44s %12.2f %-6s %-30s %12.2f  ratio %.2f\n", what, value, unit, baseName, base,
                base != 0 ? value / base : 0.0);
    std::fflush(stdout);
}

// The workers serving the objects now, each once.
std::vector<qint64> workerPids(const std::vector<std::unique_ptr<httpClientCls2>>& objs)
{
    std::vector<qint64> pids;
    for (const auto& o : objs) {
        const qint64 pid = o->workerPid();
        if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    return pids;
}

double workersCpuSeconds(const std::vector<qint64>& pids, bool kernelOnly = false)
{
    double sum = 0;
    for (qint64 pid : pids) sum += processCpuSeconds(pid, kernelOnly);
    return sum;
}

qint64 workersResidentKiB(const std::vector<qint64>& pids)
{
    qint64 sum = 0;
    for (qint64 pid : pids) sum += residentKiB(pid);
    return sum;
}

// What a worker's objects may hold between them, per object.
constexpr double residentTargetKiB = 12;

// The lighttpd instances serving the addresses: this process's children of that name.
QStringList lighttpdPids()
{
    QStringList pids;
    for (const QString& pid : benchsupport::childrenOf(QByteArray::number(qint64(getpid())))) {
        QFile f("/proc/" + pid + "/comm");
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "lighttpd") pids << pid;
    }
    return pids;
}

// Where the machine's CPU went over the window, and what the kernel's TCP counters say of
// connections dropped or retransmitted: a SYN dropped on a full listen queue comes back
// after a second, exactly a late poll.
void machineLines(int n, qint64 polls, double elapsed, double workers, double servers, double self,
                  const benchsupport::machineCpu& m, const benchsupport::tcpCounters& t1,
                  const benchsupport::tcpCounters& t0)
{
    const double cores = double(sysconf(_SC_NPROCESSORS_ONLN));
    const double others = std::max(0.0, m.busy - workers - servers - self);
    std::printf("machine over the window, in cores of %.0f: workers %.2f, lighttpd %.2f, this bench %.2f, other "
                "processes %.2f, idle %.2f (softirq %.2f, counted within its processes)\n",
                cores, workers / elapsed, servers / elapsed, self / elapsed, others / elapsed, m.idle / elapsed,
                m.softirq / elapsed);
    if (polls > 0) {
        const double perPoll = (workers + servers + self) / double(polls);
        std::printf("CPU per poll, workers %.2f + lighttpd %.2f + this bench %.2f = %.2f us: %d polls a second "
                    "need %.2f cores; others left %.2f\n",
                    workers / double(polls) * 1e6, servers / double(polls) * 1e6, self / double(polls) * 1e6,
                    perPoll * 1e6, n, perPoll * double(n), cores - others / elapsed);
    }
    std::printf(
        "TCP over the window: listen overflows %lld, listen drops %lld, SYN retransmits %lld, segments "
        "retransmitted %lld, retransmit timeouts %lld, SYNs met by an open connection %lld, time-wait overflows "
        "%lld, resets sent %lld\n",
        static_cast<long long>(t1.since(t0, "TcpExtListenOverflows")),
        static_cast<long long>(t1.since(t0, "TcpExtListenDrops")),
        static_cast<long long>(t1.since(t0, "TcpExtTCPSynRetrans")),
        static_cast<long long>(t1.since(t0, "TcpRetransSegs")),
        static_cast<long long>(t1.since(t0, "TcpExtTCPTimeouts")),
        static_cast<long long>(t1.since(t0, "TcpExtTCPSYNChallenge")),
        static_cast<long long>(t1.since(t0, "TcpExtTCPTimeWaitOverflow")),
        static_cast<long long>(t1.since(t0, "TcpOutRsts")));
}

// The floor's figures over windows like the workers': CPU and sleeps in the first, system
// calls and the kernel's counts in one of their own after it.
struct floorFigures {
    bool ok = false;
    double cpuPerPollUs = 0, kernelPerPollUs = 0, sleepsPerPoll = 0, pollsPerSecond = 0;
    qint64 polls = 0, late = 0, failed = 0, maxGapMs = 0;
    testsupport::syscallTally::counts called;
    qint64 countedPolls = 0;
    QByteArray notCounted;
    std::map<QByteArray, double> kernel; // perf's counts over the counting window
    qint64 perfPolls = 0;                // and the polls in it
    int processes = 0;
};

struct floorMark {
    qint64 polls = 0, failed = 0, late = 0, gapMs = 0;
};

// One floor process over addresses [first, first + n).
class floorProcess {
public:
    bool start(int first, int n, int threads)
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QCoreApplication::applicationDirPath() + "/worker_floor", {QString::number(threads)});
        if (!m_proc.waitForStarted(5000)) return false;
        QByteArray list;
        for (int i = first; i < first + n; ++i) list += deviceAddress(i).toLatin1() + '\n';
        m_proc.write(list + "go\n");
        return true;
    }
    qint64 pid() const { return m_proc.processId(); }
    bool waitForLine(const QByteArray& prefix, QByteArray& line, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && m_proc.state() == QProcess::Running) {
            m_out += m_proc.readAllStandardOutput();
            for (qsizetype nl; (nl = m_out.indexOf('\n')) >= 0;) {
                line = m_out.left(nl);
                m_out.remove(0, nl + 1);
                if (line.startsWith(prefix)) return true;
            }
            m_proc.waitForReadyRead(50);
        }
        return false;
    }
    void askMark() { m_proc.write("mark\n"); }
    floorMark readMark()
    {
        QByteArray line;
        floorMark m;
        if (!waitForLine("polls ", line, 10000)) return m;
        // "polls P failed F late L gap G"
        const QList<QByteArray> f = line.split(' ');
        if (f.size() >= 8) m = {f[1].toLongLong(), f[3].toLongLong(), f[5].toLongLong(), f[7].toLongLong()};
        return m;
    }
    ~floorProcess()
    {
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) m_proc.kill();
        m_proc.waitForFinished(2000);
    }

private:
    QProcess m_proc;
    QByteArray m_out;
};

// The counts of all floor processes at one moment (asked of all before any answer is read).
floorMark markAll(const std::vector<std::unique_ptr<floorProcess>>& floors)
{
    for (const auto& p : floors) p->askMark();
    floorMark sum;
    for (const auto& p : floors) {
        const floorMark m = p->readMark();
        sum.polls += m.polls;
        sum.failed += m.failed;
        sum.late += m.late;
        sum.gapMs = std::max(sum.gapMs, m.gapMs);
    }
    return sum;
}

// As many floor processes as the workers have, each with as many addresses: one process
// cannot hold a socket for each of 50,000 addresses within the open-file limit either.
floorFigures runFloor(int n, int processes, int seconds, int countingSeconds)
{
    floorFigures f;
    const int threads = std::max(1, qEnvironmentVariableIntValue("BENCH_FLOOR_THREADS"));
    std::vector<std::unique_ptr<floorProcess>> floors;
    QList<qint64> pids;
    QStringList pidTexts;
    const int share = (n + processes - 1) / processes;
    for (int first = 0; first < n; first += share) {
        floors.push_back(std::make_unique<floorProcess>());
        if (!floors.back()->start(first, std::min(share, n - first), threads)) {
            std::fprintf(stderr, "worker_floor did not start\n");
            return f;
        }
        pids << floors.back()->pid();
        pidTexts << QString::number(floors.back()->pid());
    }
    for (const auto& p : floors) {
        QByteArray line;
        if (!p->waitForLine("ready", line, 30000)) {
            std::fprintf(stderr, "not every address answered the floor\n");
            return f;
        }
    }
    f.processes = int(floors.size());
    // Settled as the workers are before their window.
    runFor(2500);
    const auto cpuOf = [&pids](bool kernelOnly) {
        double sum = 0;
        for (qint64 pid : pids) sum += processCpuSeconds(pid, kernelOnly);
        return sum;
    };
    const auto sleepsOf = [&pids] {
        qint64 sum = 0;
        for (qint64 pid : pids) sum += processSleeps(pid);
        return sum;
    };
    const floorMark m0 = markAll(floors);
    const double cpu0 = cpuOf(false), kernel0 = cpuOf(true);
    const qint64 sleeps0 = sleepsOf();
    QElapsedTimer window;
    window.start();
    runFor(seconds * 1000);
    const floorMark m1 = markAll(floors);
    const double elapsed = window.elapsed() / 1000.0;
    const double cpu = cpuOf(false) - cpu0, kernel = cpuOf(true) - kernel0;
    const qint64 sleeps = sleepsOf() - sleeps0;
    f.polls = m1.polls - m0.polls;
    f.failed = m1.failed - m0.failed;
    f.late = m1.late - m0.late;
    f.maxGapMs = m1.gapMs;
    f.pollsPerSecond = double(f.polls) / elapsed;
    if (f.polls > 0) {
        f.cpuPerPollUs = cpu / double(f.polls) * 1e6;
        f.kernelPerPollUs = kernel / double(f.polls) * 1e6;
        f.sleepsPerPoll = double(sleeps) / double(f.polls);
    }
    {
        benchsupport::perfStat perf;
        perf.start(pidTexts);
        const bool counting = perf.begin();
        const testsupport::syscallTally calls(pids);
        const floorMark c0 = markAll(floors);
        runFor(countingSeconds * 1000);
        const floorMark c1 = markAll(floors);
        f.called = calls.read();
        if (counting && perf.end()) f.kernel = perf.stop();
        f.notCounted = calls.unavailable();
        f.countedPolls = f.perfPolls = c1.polls - c0.polls;
        f.failed += c1.failed - c0.failed;
        f.late += c1.late - c0.late;
    }
    f.ok = f.polls > 0;
    return f;
}

// The kernel's counts per poll of the workers beside the floor's, one line each.
void kernelLines(const std::map<QByteArray, double>& workers, qint64 workerPolls,
                 const std::map<QByteArray, double>& floor, qint64 floorPolls)
{
    if (workers.empty() || floor.empty() || workerPolls <= 0 || floorPolls <= 0) return;
    for (const QString& e : benchsupport::perfStat::events()) {
        const auto w = workers.find(e.toLatin1()), f = floor.find(e.toLatin1());
        if (w == workers.end() || f == floor.end()) continue;
        // task-clock is in ms: per poll in us.
        const double scale = e == "task-clock" ? 1000.0 : 1.0;
        const QByteArray what = "workers' " + e.toLatin1() + " per poll";
        line(what.constData(), w->second * scale / double(workerPolls), e == "task-clock" ? "us" : "", "floor's",
             f->second * scale / double(floorPolls));
    }
}

// The processor and how busy the machine is as a size starts: other work on it moves the
// CPU figures, the ratios against the floor measured beside them much less.
QByteArray machineText()
{
    QByteArray model = "unknown processor";
    QFile cpu("/proc/cpuinfo");
    if (cpu.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpu.readAll().split('\n'))
            if (line.startsWith("model name")) {
                model = line.mid(line.indexOf(':') + 1).trimmed();
                break;
            }
    QFile load("/proc/loadavg");
    const QByteArray avg = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').mid(0, 3).join(' ') : "?";
    return model + ", " + QByteArray::number(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, load average " + avg;
}

void runPolls(int n, int seconds, const QStringList& servers)
{
    std::printf("\n-- %d connection objects, 1 s poll interval, %d s --\n", n, seconds);
    std::printf("machine: %s\n", machineText().constData());
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    objs.reserve(size_t(n));
    std::vector<qint64> lastResult(size_t(n), -1);
    qint64 polls = 0, errors = 0, late = 0, maxGap = 0;
    // When the late polls came, by second of the window: all at once is a stall of one
    // party, spread out is a machine that cannot keep up.
    // The system calls are counted in a window of their own after the CPU's (below).
    const int countingSeconds = std::min(seconds, 3);
    std::vector<qint64> lateBySecond(size_t(seconds + countingSeconds) + 1, 0);
    qint64 windowStart = 0;
    std::vector<qint32> latePerObject(size_t(n), 0);
    int answered = 0; // rooms that have had a reply before the window
    bool measuring = false;
    QElapsedTimer clock;
    clock.start();

    // A worker with one object: what every worker costs before its objects.
    objs.push_back(std::make_unique<httpClientCls2>());
    objs[0]->debugOn(false);
    bool firstIn = false;
    QObject::connect(objs[0].get(), &httpClientCls2::debugStatus, [&firstIn] { firstIn = true; });
    while (!firstIn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 baseRss = residentKiB(objs[0]->workerPid());
    for (int i = 1; i < n; ++i) objs.push_back(std::make_unique<httpClientCls2>());
    for (int i = 0; i < n; ++i) {
        httpClientCls2* o = objs[size_t(i)].get();
        const QByteArray url = "http://" + deviceAddress(i).toLatin1() + "/var.txt";
        QObject::connect(o, &httpClientCls2::timerExpiry, o,
                         [o, url] { o->sendImmediateCmd(url, "", 5000, false, false); });
        QObject::connect(
            o, &httpClientCls2::httpReturn, o, [&, i](int r, int, const QByteArray&, const QByteArray&, bool) {
                const qint64 now = clock.elapsed();
                if (measuring) {
                    ++polls;
                    if (r != 200) ++errors;
                    if (lastResult[size_t(i)] >= 0) {
                        const qint64 gap = now - lastResult[size_t(i)];
                        maxGap = std::max(maxGap, gap);
                        if (gap > 1500) {
                            ++late;
                            ++latePerObject[size_t(i)];
                            ++lateBySecond[std::min(lateBySecond.size() - 1, size_t((now - windowStart) / 1000))];
                        }
                    }
                }
                if (lastResult[size_t(i)] < 0 && !measuring) ++answered;
                lastResult[size_t(i)] = now;
            });
    }
    // Every object is in place in its worker once its status line is back.
    int pending = n;
    for (int i = 0; i < n; ++i) {
        QObject::connect(objs[size_t(i)].get(), &httpClientCls2::debugStatus, [&pending] { --pending; });
        objs[size_t(i)]->debugOn(false);
    }
    while (pending > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::vector<qint64> pids = workerPids(objs);
    // For a profiler to attach to.
    std::printf("worker processes:");
    for (qint64 pid : pids) std::printf(" %lld", static_cast<long long>(pid));
    std::printf("\n");
    std::fflush(stdout);
    // The wrk figures of this size: one wrk process per 10,000 objects, side by side.
    QStringList urls;
    const int wrks = std::max(1, (n + 9999) / 10000);
    for (int k = 0; k < wrks; ++k)
        urls << "http://" + deviceAddress(k * addressesPerServer % std::max(n, 1)) + "/var.txt";
    const double serversWrk0 = benchsupport::cpuSecondsOf(servers);
    const ceiling ceil = runWrk(urls);
    const double serverPerRequestUs =
        ceil.requests > 0 ? (benchsupport::cpuSecondsOf(servers) - serversWrk0) / ceil.requests * 1e6 : 0;
    std::printf("wrk: %d process(es) side by side, each -t2 -c50 -d5s -H 'Connection: close': %.0f requests/s, "
                "%.2f us CPU per request, lighttpd %.2f us per request\n",
                wrks, ceil.rps, ceil.cpuPerRequestUs, serverPerRequestUs);
    std::fflush(stdout);
    // The floor, while the workers' objects wait with their timers stopped.
    // The floor is measured before the workers' window and again after it, and held against
    // their CPU by the mean of both: a machine shared with other work drifts over the minute
    // between the windows, and one window on each side of the workers' takes the drift out of
    // the ratio.
    floorFigures floor = runFloor(n, int(pids.size()), seconds, countingSeconds);
    if (floor.ok) {
        std::printf("floor: %d process(es) of %d thread(s), %.0f polls/s, late polls %lld, longest gap %lld ms, "
                    "failed polls %lld\n",
                    floor.processes, std::max(1, qEnvironmentVariableIntValue("BENCH_FLOOR_THREADS")),
                    floor.pollsPerSecond, static_cast<long long>(floor.late), static_cast<long long>(floor.maxGapMs),
                    static_cast<long long>(floor.failed));
        std::fflush(stdout);
    }
    // Rooms start one after another, as a room list opens, spread over one interval. One
    // timer starts them as their moment comes: with a single-shot timer per room, 50,000
    // rooms started seconds late and thousands in the same tenth of a second, and those
    // polls, all at once, held up the others' for a second: late polls that were the
    // bench's own.
    {
        QElapsedTimer ramp;
        ramp.start();
        int started = 0;
        QTimer starter;
        starter.setTimerType(Qt::PreciseTimer);
        QObject::connect(&starter, &QTimer::timeout, [&] {
            const int due = int(std::min<qint64>(n, (ramp.elapsed() + 1) * n / 1000));
            while (started < due) objs[size_t(started++)]->startTimer(1000);
        });
        starter.start(2);
        while (started < n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Measured once every room has answered and a few rounds have passed.
    QElapsedTimer settling;
    settling.start();
    while (answered < n && settling.elapsed() < 30000) runFor(100);
    runFor(2500);
    const double cpu0 = workersCpuSeconds(pids), kernel0 = workersCpuSeconds(pids, true), self0 = selfCpuSeconds();
    const double servers0 = benchsupport::cpuSecondsOf(servers);
    const benchsupport::machineCpu machine0 = benchsupport::machineCpu::now();
    const benchsupport::tcpCounters tcp0 = benchsupport::tcpCounters::now();
    qint64 sleeps0 = 0;
    for (qint64 pid : pids) sleeps0 += processSleeps(pid);
    measuring = true;
    windowStart = clock.elapsed();
    std::fill(lastResult.begin(), lastResult.end(), -1);
    QElapsedTimer window;
    window.start();
    runFor(seconds * 1000);
    measuring = false;
    const double elapsed = window.elapsed() / 1000.0;
    const double cpu = workersCpuSeconds(pids) - cpu0, self = selfCpuSeconds() - self0;
    const double kernelCpu = workersCpuSeconds(pids, true) - kernel0;
    const double serverCpu = benchsupport::cpuSecondsOf(servers) - servers0;
    const benchsupport::machineCpu machine = benchsupport::machineCpu::now() - machine0;
    const benchsupport::tcpCounters tcp = benchsupport::tcpCounters::now();
    qint64 sleeps = -sleeps0;
    for (qint64 pid : pids) sleeps += processSleeps(pid);
    const qint64 rss = workersResidentKiB(pids);
    // The workers' system calls are counted in a window of their own after it: counting
    // them costs the worker's every call a tracepoint (about 2 % of its CPU at 50,000
    // objects), which wrk does not pay. They do not depend on how busy the machine is.
    const qint64 pollsInCpuWindow = polls;
    testsupport::syscallTally::counts called;
    qint64 countedPolls = 0;
    QByteArray notCounted;
    std::map<QByteArray, double> kernel;
    qint64 perfPolls = 0;
    {
        QStringList perfPids;
        for (qint64 pid : pids) perfPids << QString::number(pid);
        benchsupport::perfStat perf;
        perf.start(perfPids);
        const bool counting = perf.begin();
        const testsupport::syscallTally calls(QList<qint64>(pids.begin(), pids.end()));
        measuring = true;
        runFor(countingSeconds * 1000);
        measuring = false;
        called = calls.read();
        if (counting && perf.end()) kernel = perf.stop();
        countedPolls = perfPolls = polls - pollsInCpuWindow;
        notCounted = calls.unavailable();
    }
    // CPU and rates are of the first window; late and failed polls are of both.

    // The floor again, the objects' timers stopped and their last polls ended.
    for (auto& o : objs) o->stopTimer();
    runFor(1500);
    const floorFigures floorAfter = floor.ok ? runFloor(n, int(pids.size()), seconds, countingSeconds) : floorFigures{};
    if (floor.ok && floorAfter.ok) {
        std::printf("floor CPU per poll before the workers' window %.2f us (kernel %.2f), after it %.2f us (kernel "
                    "%.2f): their mean below; late polls after %lld, failed %lld\n",
                    floor.cpuPerPollUs, floor.kernelPerPollUs, floorAfter.cpuPerPollUs, floorAfter.kernelPerPollUs,
                    static_cast<long long>(floorAfter.late), static_cast<long long>(floorAfter.failed));
        floor.cpuPerPollUs = (floor.cpuPerPollUs + floorAfter.cpuPerPollUs) / 2;
        floor.kernelPerPollUs = (floor.kernelPerPollUs + floorAfter.kernelPerPollUs) / 2;
        floor.sleepsPerPoll = (floor.sleepsPerPoll + floorAfter.sleepsPerPoll) / 2;
    }

    std::printf("workers: %d\n", int(pids.size()));
    // A room's poll period is its interval plus the request's own time.
    line("polls per second (target: N per second)", double(pollsInCpuWindow) / elapsed, "/s", "target", double(n));
    const double workerCpuPerPoll = pollsInCpuWindow ? cpu / double(pollsInCpuWindow) * 1e6 : 0;
    if (floor.ok)
        line("CPU per poll, all workers together", workerCpuPerPoll, "us", "floor CPU per poll", floor.cpuPerPollUs);
    if (floor.ok && pollsInCpuWindow) {
        // Where the difference is: in the kernel (calls, switches, wake-ups) or in the
        // process's own code.
        line("  of which in the kernel", kernelCpu / double(pollsInCpuWindow) * 1e6, "us", "floor's",
             floor.kernelPerPollUs);
        line("  of which in the process", (cpu - kernelCpu) / double(pollsInCpuWindow) * 1e6, "us", "floor's",
             floor.cpuPerPollUs - floor.kernelPerPollUs);
    }
    line("CPU per poll, all workers together", workerCpuPerPoll, "us", "wrk CPU per request", ceil.cpuPerRequestUs);
    if (floor.ok) line("floor CPU per poll", floor.cpuPerPollUs, "us", "wrk CPU per request", ceil.cpuPerRequestUs);
    line("program CPU per poll (proxies + channel)", pollsInCpuWindow ? self / double(pollsInCpuWindow) * 1e6 : 0, "us",
         "wrk CPU per request", ceil.cpuPerRequestUs);
    if (!notCounted.isEmpty()) std::printf("system calls not counted: %s\n", notCounted.constData());
    else if (countedPolls) {
        std::printf("workers' system calls per poll (a window of their own): %.2f (waits %.2f, reads %.2f, writes "
                    "%.2f)\n",
                    double(called.all) / double(countedPolls), double(called.waits) / double(countedPolls),
                    double(called.reads) / double(countedPolls), double(called.writes) / double(countedPolls));
        if (floor.ok && floor.notCounted.isEmpty() && floor.countedPolls) {
            std::printf("floor's system calls per poll: %.2f (waits %.2f, reads %.2f, writes %.2f)\n",
                        double(floor.called.all) / double(floor.countedPolls),
                        double(floor.called.waits) / double(floor.countedPolls),
                        double(floor.called.reads) / double(floor.countedPolls),
                        double(floor.called.writes) / double(floor.countedPolls));
            line("workers' system calls per poll", double(called.all) / double(countedPolls), "",
                 "floor's system calls per poll", double(floor.called.all) / double(floor.countedPolls));
        }
    }
    line("workers' sleeps per poll", pollsInCpuWindow ? double(sleeps) / double(pollsInCpuWindow) : 0, "",
         "wrk sleeps per request", ceil.sleepsPerRequest);
    if (floor.ok)
        line("workers' sleeps per poll", pollsInCpuWindow ? double(sleeps) / double(pollsInCpuWindow) : 0, "",
             "floor sleeps per poll", floor.sleepsPerPoll);
    kernelLines(kernel, perfPolls, floor.kernel, floor.perfPolls);
    line("polls per second against the machine's ceiling", double(pollsInCpuWindow) / elapsed, "/s", "wrk requests/s",
         ceil.rps);
    line("workers' resident memory per object", double(rss - qint64(pids.size()) * baseRss) / double(n), "KiB",
         "target (KiB)", residentTargetKiB);
    std::printf("a worker with one object: %lld KiB resident\n", static_cast<long long>(baseRss));
    machineLines(n, pollsInCpuWindow, elapsed, cpu, serverCpu, self, machine, tcp, tcp0);
    std::printf("late polls (more than 1.5 s apart): %lld of %lld, longest gap %lld ms, failed polls %lld\n",
                static_cast<long long>(late), static_cast<long long>(polls), static_cast<long long>(maxGap),
                static_cast<long long>(errors));
    if (late > 0) {
        std::printf("late polls by second of the window:");
        for (qint64 k : lateBySecond) std::printf(" %lld", static_cast<long long>(k));
        std::printf("\nlate polls by worker:");
        for (qint64 pid : pids) {
            qint64 sum = 0, objects = 0;
            for (int i = 0; i < n; ++i)
                if (objs[size_t(i)]->workerPid() == pid) {
                    sum += latePerObject[size_t(i)];
                    ++objects;
                }
            std::printf(" %lld of %lld objects' polls;", static_cast<long long>(sum), static_cast<long long>(objects));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    for (auto& o : objs) o->stopTimer();
    objs.clear();
    // The workers end with their last object; wait so the next run starts clean.
    QElapsedTimer t;
    t.start();
    for (qint64 pid : pids)
        while (QFile::exists(QStringLiteral("/proc/%1").arg(pid)) && t.elapsed() < 10000) runFor(50);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    int seconds = 10;
    std::vector<int> sizes;
    if (argc > 1) seconds = std::max(1, atoi(argv[1]));
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, atoi(argv[i])));
    if (sizes.empty()) sizes = {100, 1000, 5000};
    const int most = *std::max_element(sizes.begin(), sizes.end());
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    std::printf("open-file limit %llu (each worker needs 1 per object, lighttpd 1 per address and connection)\n",
                static_cast<unsigned long long>(rl.rlim_cur));

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("www");
    {
        QFile page(dir.path() + "/www/var.txt");
        page.open(QIODevice::WriteOnly);
        QByteArray text = "Version=2.0\r\n";
        for (int i = 0; text.size() < 900; ++i)
            text += "Key" + QByteArray::number(i) + "=Value" + QByteArray::number(i * 7) + "\r\n";
        page.write(text);
    }
    std::vector<std::unique_ptr<testsupport::webServer>> servers;
    for (int first = 0; first < most; first += addressesPerServer) {
        // A connection is handed to lighttpd once its request is in (TCP_DEFER_ACCEPT): not
        // woken for the bare connect and then again for the request, a poll costs it a fifth
        // less, and 50,000 polls a second on this machine are as much lighttpd's as the
        // workers'.
        QString extra = "server.max-fds = 20000\nserver.max-connections = 8000\nserver.defer-accept = 1\n";
        for (int i = first + 1; i < std::min(most, first + addressesPerServer); ++i)
            extra += "$SERVER[\"socket\"] == \"" + deviceAddress(i) + ":80\" { }\n";
        servers.push_back(testsupport::webServer::lighttpd(deviceAddress(first), dir.path() + "/www", extra));
        if (!servers.back()->running()) {
            std::fprintf(stderr, "lighttpd did not start: %s\n", qPrintable(servers.back()->errorText()));
            return 1;
        }
    }
    const QStringList serverPids = lighttpdPids();
    for (int n : sizes) runPolls(n, seconds, serverPids);
    return 0;
}
