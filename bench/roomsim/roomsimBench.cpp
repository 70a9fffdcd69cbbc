// How many rooms the simulator serves from one process: N rooms (addresses 127.13.x.y) each
// polled once a second with a fresh connection, as the program polls. Figures: polls answered
// against the target, the simulator's CPU time per poll against lighttpd serving the same page
// at the same rate, its resident memory and start-up against a one-room simulator.
//
//   roomsim_bench [rooms (5000)] [seconds (5)]
#include "tools/roomsim/roomSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct procFigures {
    double cpuSeconds = 0;
    double rssKb = 0;
};

procFigures readProc(qint64 pid)
{
    procFigures f;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        QByteArray text = stat.readAll();
        QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
        if (fields.size() > 12)
            f.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) f.rssKb = line.mid(6).trimmed().split(' ').first().toDouble();
    return f;
}

struct pollResult {
    long long target = 0, answered = 0, failed = 0, missed = 0;
};

// Polls every address once a second for `seconds`, each poll a new connection with
// "Connection: close", spread evenly over the second.
pollResult pollAll(const std::vector<sockaddr_in>& addrs, int seconds)
{
    struct slot {
        int fd = -1;
        std::string in;
        bool sent = false;
    };
    const size_t n = addrs.size();
    std::vector<slot> polls(n);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    const char request[] = "GET /var.txt HTTP/1.1\r\nUser-Agent: bench\r\nHost: room\r\n"
                           "Content-type: application/x-www-form-urlencoded\r\n\r\n";
    pollResult r;
    auto finish = [&](size_t i, bool ok) {
        slot& s = polls[i];
        epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
        close(s.fd);
        s.fd = -1;
        if (ok && s.in.compare(0, 12, "HTTP/1.1 200") == 0) ++r.answered;
        else ++r.failed;
        s.in.clear();
    };
    const long long start = nowMs();
    const long long end = start + seconds * 1000LL;
    long long issued = 0;
    std::vector<epoll_event> events(1024);
    char buf[16384];
    for (;;) {
        long long now = nowMs();
        long long due = std::min<long long>((now - start) * (long long)n / 1000, (long long)n * seconds);
        for (; issued < due; ++issued) {
            size_t i = size_t(issued % (long long)n);
            ++r.target;
            if (polls[i].fd >= 0) {
                ++r.missed; // the previous poll of this room is still open
                continue;
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++r.failed;
                continue;
            }
            if (connect(fd, reinterpret_cast<const sockaddr*>(&addrs[i]), sizeof(sockaddr_in)) != 0 &&
                errno != EINPROGRESS) {
                close(fd);
                ++r.failed;
                continue;
            }
            polls[i].fd = fd;
            polls[i].sent = false;
            epoll_event ev{};
            ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        bool open = false;
        for (const slot& s : polls)
            if (s.fd >= 0) {
                open = true;
                break;
            }
        if (now >= end && issued >= (long long)n * seconds && (!open || now > end + 3000)) break;
        int k = epoll_wait(ep, events.data(), int(events.size()), 1);
        for (int e = 0; e < k; ++e) {
            size_t i = size_t(events[size_t(e)].data.u64);
            slot& s = polls[i];
            if (s.fd < 0) continue;
            if (!s.sent && (events[size_t(e)].events & EPOLLOUT)) {
                if (send(s.fd, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1)) {
                    finish(i, false);
                    continue;
                }
                s.sent = true;
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = i;
                epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
                continue;
            }
            if (events[size_t(e)].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                for (;;) {
                    ssize_t got = recv(s.fd, buf, sizeof buf, 0);
                    if (got > 0) {
                        s.in.append(buf, size_t(got));
                        continue;
                    }
                    if (got == 0) finish(i, true);
                    else if (errno != EAGAIN) finish(i, false);
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (polls[i].fd >= 0) finish(i, false);
    close(ep);
    return r;
}

sockaddr_in addressOf(quint32 hostOrder)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    sa.sin_addr.s_addr = htonl(hostOrder);
    return sa;
}

bool waitForLine(QProcess& p, const QByteArray& line, int timeoutMs)
{
    QByteArray seen;
    long long until = nowMs() + timeoutMs;
    while (nowMs() < until) {
        if (p.waitForReadyRead(100)) seen += p.readAllStandardOutput();
        if (seen.contains(line)) return true;
        if (p.state() == QProcess::NotRunning) return false;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rooms = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    roomsim::roomSimulator::raiseOpenFileLimit(long(rooms) * 2 + 256);
    const QString program = QCoreApplication::applicationDirPath() + "/roomsim";
    const quint32 first = (127u << 24) | (13u << 16) | 1u; // 127.13.0.1

    // Baseline: lighttpd serving a panel's page as a file, on one address.
    QTemporaryDir work;
    {
        roomsim::roomSimulator pageSource;
        pageSource.addRoom({"127.13.255.1", 80, roomsim::deviceKind::panel});
        QFile page(work.filePath("var.txt"));
        if (!page.open(QIODevice::WriteOnly)) return 1;
        page.write(pageSource.statusPage(0));
    }
    QFile conf(work.filePath("lighttpd.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return 1;
    conf.write(QStringLiteral("server.document-root = \"%1\"\nserver.bind = \"127.13.255.254\"\nserver.port = 80\n"
                              "server.errorlog = \"%1/error.log\"\nserver.max-keep-alive-requests = 0\n"
                              "server.max-fds = 16384\nmimetype.assign = (\".txt\" => \"text/plain\")\n")
                   .arg(work.path())
                   .toUtf8());
    conf.close();
    QProcess lighttpd;
    lighttpd.start("lighttpd", {"-D", "-f", conf.fileName()});
    bool haveBaseline = lighttpd.waitForStarted(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pollResult base;
    procFigures baseBefore, baseAfter;
    if (haveBaseline) {
        std::vector<sockaddr_in> one(size_t(rooms), addressOf((127u << 24) | (13u << 16) | (255u << 8) | 254u));
        baseBefore = readProc(lighttpd.processId());
        base = pollAll(one, seconds);
        baseAfter = readProc(lighttpd.processId());
        lighttpd.terminate();
        lighttpd.waitForFinished(3000);
    }

    // A one-room simulator: start-up and memory baseline.
    QProcess small;
    long long t0 = nowMs();
    small.start(program, {"--room", "127.13.255.2,panel", "--exit-with-parent"});
    if (!waitForLine(small, "ready", 10000)) {
        std::fprintf(stderr, "roomsim did not start: %s\n", small.readAllStandardError().constData());
        return 1;
    }
    long long smallReadyMs = nowMs() - t0;
    procFigures smallFig = readProc(small.processId());
    small.terminate();
    small.waitForFinished(3000);

    QProcess sim;
    t0 = nowMs();
    sim.start(program,
              {"--range", QStringLiteral("127.13.0.1,%1,mixed").arg(rooms), "--log-limit", "0", "--exit-with-parent"});
    if (!waitForLine(sim, "ready", 30000)) {
        std::fprintf(stderr, "roomsim did not start: %s\n", sim.readAllStandardError().constData());
        return 1;
    }
    long long readyMs = nowMs() - t0;
    std::vector<sockaddr_in> addrs;
    for (int i = 0; i < rooms; ++i) addrs.push_back(addressOf(first + quint32(i)));
    procFigures before = readProc(sim.processId());
    pollResult got = pollAll(addrs, seconds);
    procFigures after = readProc(sim.processId());
    sim.terminate();
    sim.waitForFinished(3000);

    const double simUs = got.answered ? (after.cpuSeconds - before.cpuSeconds) * 1e6 / double(got.answered) : 0;
    const double baseUs =
        base.answered ? (baseAfter.cpuSeconds - baseBefore.cpuSeconds) * 1e6 / double(base.answered) : 0;
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("rooms %d, %d s, one poll per room per second, a new connection each\n", rooms, seconds);
    std::printf(
        "polls answered: %lld of %lld target (missed %lld, failed %lld); lighttpd baseline %lld of %lld; ratio %.3f\n",
        got.answered, got.target, got.missed, got.failed, base.answered, base.target,
        ratio(double(got.answered) / double(std::max(1LL, got.target)),
              double(base.answered) / double(std::max(1LL, base.target))));
    if (haveBaseline)
        std::printf("simulator CPU per poll: %.1f us; lighttpd baseline %.1f us; ratio %.2f\n", simUs, baseUs,
                    ratio(simUs, baseUs));
    else std::printf("simulator CPU per poll: %.1f us; lighttpd baseline not available\n", simUs);
    std::printf("simulator CPU at this rate: %.1f%% of one core\n",
                (after.cpuSeconds - before.cpuSeconds) * 100.0 / seconds);
    std::printf("resident memory: %.0f KB for %d rooms (%.1f KB a room); one-room baseline %.0f KB; ratio %.1f\n",
                after.rssKb, rooms, after.rssKb / rooms, smallFig.rssKb, ratio(after.rssKb, smallFig.rssKb));
    std::printf("ready after %lld ms for %d rooms; one-room baseline %lld ms; ratio %.1f\n", readyMs, rooms,
                smallReadyMs, ratio(double(readyMs), double(std::max(1LL, smallReadyMs))));
    return 0;
}
