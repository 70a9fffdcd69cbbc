// Poll benchmark of the netvoy worker: N connection objects in one worker, each polling
// its own loopback device (127.10.x.y) once a second, against lighttpd serving a status
// page; wrk against the same server in the same run gives the machine's ceiling.
//
//   worker_bench [seconds per run (10)] [N ... (100 1000 5000)]
#include "tests/support/webServer.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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

double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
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

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct ceiling {
    double rps = 0;
    double cpuPerRequestUs = 0;
};

// wrk as a child, so its CPU time comes back with its exit.
ceiling runWrk(const QString& url)
{
    ceiling c;
    int out[2];
    if (pipe(out) != 0) return c;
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
    QByteArray text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(out[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const QRegularExpressionMatch rps =
        QRegularExpression("Requests/sec:\\s+([0-9.]+)").match(QString::fromLatin1(text));
    const QRegularExpressionMatch total = QRegularExpression("(\\d+) requests in").match(QString::fromLatin1(text));
    if (!rps.hasMatch() || !total.hasMatch()) {
        std::fprintf(stderr, "wrk gave no figures:\n%s\n", text.constData());
        return c;
    }
    c.rps = rps.captured(1).toDouble();
    const double cpu =
        double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    c.cpuPerRequestUs = cpu / total.captured(1).toDouble() * 1e6;
    return c;
}

void line(const char* what, double value, const char* unit, const char* baseName, double base)
{
    std::printf("%-44s %12.2f %-6s %-30s %12.2f  ratio %.2f\n", what, value, unit, baseName, base,
                base != 0 ? value / base : 0.0);
    std::fflush(stdout);
}

void runPolls(int n, int seconds, const ceiling& ceil)
{
    std::printf("\n-- %d connection objects, 1 s poll interval, %d s --\n", n, seconds);
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    objs.reserve(size_t(n));
    std::vector<qint64> lastResult(size_t(n), -1);
    qint64 polls = 0, errors = 0, late = 0, maxGap = 0;
    bool measuring = false;
    QElapsedTimer clock;
    clock.start();

    objs.push_back(std::make_unique<httpClientCls2>());
    objs[0]->debugOn(false);
    const qint64 pid = httpClientCls2::workerProcessId();
    const qint64 baseRss = residentKiB(pid);
    for (int i = 1; i < n; ++i) objs.push_back(std::make_unique<httpClientCls2>());
    for (int i = 0; i < n; ++i) {
        httpClientCls2* o = objs[size_t(i)].get();
        const QByteArray url = "http://" + deviceAddress(i).toLatin1() + "/var.txt";
        QObject::connect(o, &httpClientCls2::timerExpiry, o,
                         [o, url] { o->sendImmediateCmd(url, "", 5000, false, false); });
        QObject::connect(o, &httpClientCls2::httpReturn, o,
                         [&, i](int r, int, const QByteArray&, const QByteArray&, bool) {
                             const qint64 now = clock.elapsed();
                             if (measuring) {
                                 ++polls;
                                 if (r != 200) ++errors;
                                 if (lastResult[size_t(i)] >= 0) {
                                     const qint64 gap = now - lastResult[size_t(i)];
                                     maxGap = std::max(maxGap, gap);
                                     if (gap > 1500) ++late;
                                 }
                             }
                             lastResult[size_t(i)] = now;
                         });
    }
    // Every object is in place in the worker once the last one's status line is back.
    bool allIn = false;
    QObject::connect(objs.back().get(), &httpClientCls2::debugStatus, [&allIn] { allIn = true; });
    objs.back()->debugOn(false);
    while (!allIn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Rooms start one after another, as a room list opens, spread over one interval.
    for (int i = 0; i < n; ++i)
        QTimer::singleShot(i * 1000 / n, objs[size_t(i)].get(), [o = objs[size_t(i)].get()] { o->startTimer(1000); });
    runFor(2500);
    const double cpu0 = processCpuSeconds(pid), self0 = selfCpuSeconds();
    measuring = true;
    std::fill(lastResult.begin(), lastResult.end(), -1);
    QElapsedTimer window;
    window.start();
    runFor(seconds * 1000);
    measuring = false;
    const double elapsed = window.elapsed() / 1000.0;
    const double cpu = processCpuSeconds(pid) - cpu0, self = selfCpuSeconds() - self0;
    const qint64 rss = residentKiB(pid);

    // A room's poll period is its interval plus the request's own time.
    line("polls per second (target: N per second)", double(polls) / elapsed, "/s", "target", double(n));
    line("worker CPU per poll", polls ? cpu / double(polls) * 1e6 : 0, "us", "wrk CPU per request",
         ceil.cpuPerRequestUs);
    line("program CPU per poll (proxies + channel)", polls ? self / double(polls) * 1e6 : 0, "us",
         "wrk CPU per request", ceil.cpuPerRequestUs);
    line("polls per second against the machine's ceiling", double(polls) / elapsed, "/s", "wrk requests/s", ceil.rps);
    line("worker resident memory per object", double(rss - baseRss) / double(n - 1 > 0 ? n - 1 : 1), "KiB",
         "worker with one object (KiB)", double(baseRss));
    std::printf("late polls (more than 1.5 s apart): %lld of %lld, longest gap %lld ms, failed polls %lld\n",
                static_cast<long long>(late), static_cast<long long>(polls), static_cast<long long>(maxGap),
                static_cast<long long>(errors));
    std::fflush(stdout);
    for (auto& o : objs) o->stopTimer();
    objs.clear();
    // The worker ends with its last object; wait so the next run starts clean.
    QElapsedTimer t;
    t.start();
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
    std::printf("open-file limit %llu (the worker needs 1 per object, lighttpd 1 per address and connection)\n",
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
        QString extra = "server.max-fds = 20000\nserver.max-connections = 8000\n";
        for (int i = first + 1; i < std::min(most, first + addressesPerServer); ++i)
            extra += "$SERVER[\"socket\"] == \"" + deviceAddress(i) + ":80\" { }\n";
        servers.push_back(testsupport::webServer::lighttpd(deviceAddress(first), dir.path() + "/www", extra));
        if (!servers.back()->running()) {
            std::fprintf(stderr, "lighttpd did not start: %s\n", qPrintable(servers.back()->errorText()));
            return 1;
        }
    }
    const ceiling ceil = runWrk("http://" + deviceAddress(0) + "/var.txt");
    std::printf("ceiling: wrk -t2 -c50 -d5s -H 'Connection: close': %.0f requests/s, wrk CPU %.2f us per request\n",
                ceil.rps, ceil.cpuPerRequestUs);
    for (int n : sizes) {
        // The worker holds a socket per object, and a few descriptors of its own.
        const rlim_t needed = rlim_t(n + 64);
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < needed) {
            std::printf("\n-- %d connection objects: skipped, the open-file limit %llu is below the %llu needed --\n",
                        n, static_cast<unsigned long long>(rl.rlim_cur), static_cast<unsigned long long>(needed));
            continue;
        }
        runPolls(n, seconds, ceil);
    }
    return 0;
}
