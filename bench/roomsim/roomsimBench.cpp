// How many rooms the simulator serves: N rooms (addresses 127.13.x.y) each polled once a second
// with a fresh connection, as the program polls. Beyond what one process may hold descriptors
// for, the simulator runs as several processes, and so does lighttpd. Figures, every process
// counted: polls answered against the target, the simulator's CPU time per poll against
// lighttpd serving the same page on as many addresses (127.16.x.y) at the same rate, its
// resident memory and start-up against a one-room simulator.
//
//   roomsim_bench [rooms (5000)] [seconds (5)]
#include "tools/roomsim/roomSimulator.h"
#include "tools/roomsim/roomsimParts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Milliseconds on the monotonic clock, so schedules and timeouts are unaffected by changes to the
// wall clock; only differences between two readings mean anything.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU seconds (user plus system) and resident set size in kB for one process, or summed over
// several; both stay 0 when the process cannot be read.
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
        // The command name in parentheses may contain spaces, so fields are split only after the
        // last ')', and +2 skips the closing parenthesis and the space after it.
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

// The process and its children (the simulator's parts), summed.
std::vector<qint64> processTree(qint64 pid)
{
    // Only the given process and its direct children are found; every numeric entry under /proc is
    // checked, and entries that vanish while being read are skipped.
    std::vector<qint64> out{pid};
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 p = entry.toLongLong(&isPid);
        if (!isPid) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // After the name, f[0] is the state and f[1] the parent pid.
        if (f.size() > 1 && f[1].toLongLong() == pid) out.push_back(p);
    }
    return out;
}

// A process that has exited reads as zeros, so it adds nothing to the sum.
procFigures readProcs(const std::vector<qint64>& pids)
{
    procFigures sum;
    for (qint64 p : pids) {
        const procFigures f = readProc(p);
        sum.cpuSeconds += f.cpuSeconds;
        sum.rssKb += f.rssKb;
    }
    return sum;
}

struct pollResult {
    // target counts every poll that fell due; missed ones are inside target but are counted
    // neither as answered nor as failed.
    long long target = 0, answered = 0, failed = 0, missed = 0;
    double pollerCpuSeconds = 0; // the polling threads' own, kernel time included
};

double ownCpuSeconds()
{
    // RUSAGE_SELF covers every thread of this process, user and system time together.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Polls every address once a second for `seconds`, each poll a new connection with
// "Connection: close", spread evenly over the second.
pollResult pollSlice(const std::vector<sockaddr_in>& addrs, int seconds)
{
    // fd is -1 while the room has no poll open; in collects the reply until the server closes;
    // sent records whether the request has been written.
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
    size_t open = 0;
    // Ends one poll. It counts as answered only when the server closed cleanly and the collected
    // bytes start with the 200 status line; a shorter reply fails the comparison and counts as
    // failed.
    auto finish = [&](size_t i, bool ok) {
        slot& s = polls[i];
        epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
        close(s.fd);
        s.fd = -1;
        --open;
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
        // Polls are issued in proportion to elapsed time, capped at n a second. For example, with
        // n = 5000 and 250 ms gone, 1250 are due; index issued % n walks the rooms in order, so
        // each room comes round once a second.
        long long due = std::min<long long>((now - start) * (long long)n / 1000, (long long)n * seconds);
        for (; issued < due; ++issued) {
            size_t i = size_t(issued % (long long)n);
            ++r.target;
            // A room gets no second socket while its previous poll is still open.
            if (polls[i].fd >= 0) {
                ++r.missed; // the previous poll of this room is still open
                continue;
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++r.failed;
                continue;
            }
            // A non-blocking connect normally returns EINPROGRESS; the outcome is reported later
            // as writability or an error on epoll.
            if (connect(fd, reinterpret_cast<const sockaddr*>(&addrs[i]), sizeof(sockaddr_in)) != 0 &&
                errno != EINPROGRESS) {
                close(fd);
                ++r.failed;
                continue;
            }
            polls[i].fd = fd;
            polls[i].sent = false;
            ++open;
            epoll_event ev{};
            // Writability signals that the connect completed; the read and hang-up flags catch
            // refusals and resets. The slot index rides in the event data.
            ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        // The loop stops once every poll has been issued and time is up, and either nothing is
        // open or 3 s of grace have passed; polls still open then count as failed below.
        if (now >= end && issued >= (long long)n * seconds && (open == 0 || now > end + 3000)) break;
        // A 1 ms timeout keeps the issuing schedule close to millisecond accuracy.
        int k = epoll_wait(ep, events.data(), int(events.size()), 1);
        for (int e = 0; e < k; ++e) {
            size_t i = size_t(events[size_t(e)].data.u64);
            slot& s = polls[i];
            // An earlier event in the same batch may already have finished this slot.
            if (s.fd < 0) continue;
            // The first writable event sends the whole request at once; a short or failed send
            // ends the poll as failed.
            if (!s.sent && (events[size_t(e)].events & EPOLLOUT)) {
                if (send(s.fd, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1)) {
                    finish(i, false);
                    continue;
                }
                s.sent = true;
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = i;
                // Writability is dropped after sending, since a level-triggered EPOLLOUT would
                // otherwise fire on every wait.
                epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
                continue;
            }
            if (events[size_t(e)].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                // The socket is drained until it would block; a read of 0 means the server closed
                // and the reply is complete, while any other error fails the poll.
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

// One poller thread per 10,000 rooms, so that at 50,000 the poller is not what falls behind.
pollResult pollAll(const std::vector<sockaddr_in>& addrs, int seconds)
{
    // Threads = ceil(rooms / 10000), at least 1. For example, 25000 rooms give 3 threads with
    // slices 0–8333, 8333–16666 and 16666–25000.
    const size_t per = 10000;
    const size_t threads = std::max<size_t>(1, (addrs.size() + per - 1) / per);
    std::vector<pollResult> results(threads);
    std::vector<std::thread> pollers;
    const double cpu0 = ownCpuSeconds();
    for (size_t t = 0; t < threads; ++t) {
        const size_t from = addrs.size() * t / threads, to = addrs.size() * (t + 1) / threads;
        // Each thread polls its own copy of its slice and writes only its own result slot, so the
        // threads share no counters until the join.
        pollers.emplace_back([&, t, from, to] {
            results[t] =
                pollSlice(std::vector<sockaddr_in>(addrs.begin() + long(from), addrs.begin() + long(to)), seconds);
        });
    }
    pollResult sum;
    for (size_t t = 0; t < threads; ++t) {
        pollers[t].join();
        sum.target += results[t].target;
        sum.answered += results[t].answered;
        sum.failed += results[t].failed;
        sum.missed += results[t].missed;
    }
    // This is the whole process's CPU over the polling window, the waiting main thread included.
    sum.pollerCpuSeconds = ownCpuSeconds() - cpu0;
    return sum;
}

// Port 80, with the address given as a host-order number. For example, (127<<24)|(13<<16)|1
// becomes 127.13.0.1.
sockaddr_in addressOf(quint32 hostOrder)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    sa.sin_addr.s_addr = htonl(hostOrder);
    return sa;
}

QString addressText(quint32 hostOrder)
{
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

// Blocking readiness probe: true only if a connect, a full send and a 12-byte MSG_WAITALL read all
// succeed and the reply begins with the 200 status line.
bool answers(quint32 hostOrder)
{
    const sockaddr_in sa = addressOf(hostOrder);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    const char request[] = "GET /var.txt HTTP/1.1\r\nHost: room\r\nConnection: close\r\n\r\n";
    char head[12] = {};
    ok = ok && send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1) &&
         recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head) && std::memcmp(head, "HTTP/1.1 200", 12) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// lighttpd on `rooms` addresses from `first` on, split as the simulator splits them, and further
// where lighttpd's own limit asks for it. It binds an address beyond its first only in a
// conditional block of its own, which costs it on every request (and it takes at most 4,096),
// so the sockets are bound here and handed over as a service manager would (LISTEN_FDS): it
// serves every socket it is given, up to 4,999 a process.
class lighttpdFarm {
public:
    bool start(const QString& docRoot, quint32 first, int rooms, long openFiles)
    {
        // The per-process room count is capped at 4999, whatever roomsPerProcess allows.
        const int perProcess = std::min(roomsim::roomsPerProcess(openFiles), 4999);
        const std::vector<roomsim::part> parts = roomsim::splitRooms(rooms, perProcess);
        for (size_t i = 0; i < parts.size(); ++i) {
            // Its first address named as its own, so that it binds nothing beyond what it is given.
            QFile conf(m_work.filePath(QStringLiteral("lighttpd%1.conf").arg(i)));
            if (!conf.open(QIODevice::WriteOnly)) return false;
            // Each part gets its own config: the part's first address, port 80, socket activation,
            // keep-alive disabled through a zero request limit, max-fds set to the open-file
            // limit, and an error log in the work directory.
            conf.write(
                QStringLiteral("server.document-root = \"%1\"\nserver.bind = \"%2\"\nserver.port = 80\n"
                               "server.errorlog = \"%3/error.log\"\nserver.systemd-socket-activation = \"enable\"\n"
                               "server.max-keep-alive-requests = 0\nserver.max-fds = %4\n"
                               "mimetype.assign = (\".txt\" => \"text/plain\")\n")
                    .arg(docRoot, addressText(first + quint32(parts[i].first)), m_work.path())
                    .arg(openFiles)
                    .toUtf8());
            conf.close();
            if (!startOne(conf.fileName(), first + quint32(parts[i].first), parts[i].count)) return false;
        }
        // One 60 s deadline covers all parts. Each part is ready once its last address answers
        // with a 200.
        QDeadlineTimer dl(60000);
        for (const roomsim::part& p : parts)
            while (!answers(first + quint32(p.first + p.count - 1))) {
                if (dl.hasExpired()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        return true;
    }
    const std::vector<qint64>& pids() const { return m_pids; }
    // Every instance gets SIGTERM first and is then reaped, so the instances shut down in parallel
    // rather than one after another.
    ~lighttpdFarm()
    {
        for (qint64 p : m_pids) kill(pid_t(p), SIGTERM);
        for (qint64 p : m_pids) waitpid(pid_t(p), nullptr, 0);
    }

private:
    // Binds and listens on count consecutive addresses, then forks lighttpd with them as
    // descriptors 3 onwards. On a bind or listen failure, every socket made so far is closed and
    // false is returned.
    bool startOne(const QString& confPath, quint32 first, int count)
    {
        std::vector<int> socks;
        auto closeAll = [&] {
            for (int fd : socks) close(fd);
        };
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            const sockaddr_in sa = addressOf(first + quint32(i));
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0) {
                std::fprintf(stderr, "lighttpd: cannot listen on %s: %s\n", qPrintable(addressText(first + quint32(i))),
                             std::strerror(errno));
                if (fd >= 0) close(fd);
                closeAll();
                return false;
            }
            socks.push_back(fd);
        }
        // Everything the child needs is made before fork.
        std::string conf = confPath.toStdString();
        std::vector<std::string> envText;
        // Inherited LISTEN_* variables are dropped, so lighttpd sees only the two set here.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LISTEN_", 7) != 0) envText.emplace_back(*e);
        envText.push_back("LISTEN_FDS=" + std::to_string(count));
        // Ten placeholder digits leave room for any 32-bit pid, which the child writes in place
        // without allocating after fork.
        envText.push_back("LISTEN_PID=0000000000");
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The offset of 11 skips "LISTEN_PID=" and points at the first placeholder digit.
        char* pidText = envText.back().data() + 11;
        std::string prog = "lighttpd", dash = "-D", f = "-f";
        char* argv[] = {prog.data(), dash.data(), f.data(), conf.data(), nullptr};
        const pid_t self = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // If this program dies, lighttpd receives SIGTERM. The getppid check covers a parent
            // that died before prctl took effect.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != self) _exit(1);
            const int n = int(socks.size());
            // Sockets already in 3..n+2 move out of the way first, then each goes to its place.
            for (int& fd : socks)
                if (fd < 3 + n) {
                    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3 + n);
                    close(fd);
                    fd = moved;
                }
            for (int i = 0; i < n; ++i) {
                // dup2 leaves the new descriptor without close-on-exec, so descriptors 3..n+2
                // survive exec while the moved copies, which are close-on-exec, do not.
                dup2(socks[size_t(i)], 3 + i);
                close(socks[size_t(i)]);
            }
            unsigned long v = (unsigned long)getpid();
            // Digits are written from the right, zero-padded. For example, pid 4321 is written as
            // 0000004321.
            for (int k = 9; k >= 0; --k, v /= 10) pidText[k] = char('0' + v % 10);
            execvpe("lighttpd", argv, envp.data());
            _exit(127);
        }
        // The parent's copies are closed whether or not fork succeeded; only the child keeps the
        // listeners.
        closeAll();
        if (pid < 0) return false;
        m_pids.push_back(pid);
        return true;
    }

    // Holds the configs and the error log; it is removed with the farm, after the destructor body
    // has stopped the processes.
    QTemporaryDir m_work;
    std::vector<qint64> m_pids;
};

bool waitForLine(QProcess& p, const QByteArray& line, int timeoutMs)
{
    // Output is accumulated across reads, so a marker split between two reads is still found. The
    // result is false on timeout or if the process has exited.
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
    // For example, 5000 rooms ask for a limit of 10256 descriptors.
    roomsim::roomSimulator::raiseOpenFileLimit(long(rooms) * 2 + 256);
    const QString program = QCoreApplication::applicationDirPath() + "/roomsim";
    const quint32 first = (127u << 24) | (13u << 16) | 1u;         // 127.13.0.1
    const quint32 baselineFirst = (127u << 24) | (16u << 16) | 1u; // 127.16.0.1
    // This limit sets both lighttpd's split and its max-fds, and is printed with the results.
    const long openFiles = roomsim::partOpenFileLimit(0);

    // Baseline: lighttpd serving a panel's page as a file, on as many addresses.
    QTemporaryDir work;
    {
        // The simulator is built in this process only to render a panel's page, so that lighttpd
        // serves the same bytes from var.txt. It is gone before any timing starts.
        roomsim::roomSimulator pageSource;
        pageSource.addRoom({"127.13.255.1", 80, roomsim::deviceKind::panel});
        QFile page(work.filePath("var.txt"));
        if (!page.open(QIODevice::WriteOnly)) return 1;
        page.write(pageSource.statusPage(0));
    }
    pollResult base;
    procFigures baseBefore, baseAfter;
    size_t baseProcesses = 0;
    bool haveBaseline = false;
    {
        // The farm is scoped so its destructor stops lighttpd before the simulator phase. If it
        // fails to start, every baseline figure stays zero.
        lighttpdFarm lighttpd;
        haveBaseline = lighttpd.start(work.path(), baselineFirst, rooms, openFiles);
        if (haveBaseline) {
            std::vector<sockaddr_in> addrs;
            for (int i = 0; i < rooms; ++i) addrs.push_back(addressOf(baselineFirst + quint32(i)));
            baseProcesses = lighttpd.pids().size();
            // lighttpd's CPU is read just before and just after polling, so only the work inside
            // the polling window counts.
            baseBefore = readProcs(lighttpd.pids());
            base = pollAll(addrs, seconds);
            baseAfter = readProcs(lighttpd.pids());
        } else {
            std::fprintf(stderr, "lighttpd did not start on %d addresses\n", rooms);
        }
    }

    // A one-room simulator: start-up and memory baseline.
    QProcess small;
    // Start-up time is measured until the "ready" line appears.
    long long t0 = nowMs();
    small.start(program, {"--room", "127.13.255.2,panel", "--exit-with-parent"});
    if (!waitForLine(small, "ready", 10000)) {
        std::fprintf(stderr, "roomsim did not start: %s\n", small.readAllStandardError().constData());
        return 1;
    }
    long long smallReadyMs = nowMs() - t0;
    // Memory is read while the one-room simulator is still running, before it is terminated.
    procFigures smallFig = readProc(small.processId());
    small.terminate();
    small.waitForFinished(3000);

    QProcess sim;
    t0 = nowMs();
    sim.start(program,
              {"--range", QStringLiteral("127.13.0.1,%1,mixed").arg(rooms), "--log-limit", "0", "--exit-with-parent"});
    if (!waitForLine(sim, "ready", 120000)) {
        std::fprintf(stderr, "roomsim did not start: %s\n", sim.readAllStandardError().constData());
        return 1;
    }
    long long readyMs = nowMs() - t0;
    // The tree is read after "ready", once the parts are up.
    const std::vector<qint64> simPids = processTree(sim.processId());
    std::vector<sockaddr_in> addrs;
    for (int i = 0; i < rooms; ++i) addrs.push_back(addressOf(first + quint32(i)));
    procFigures before = readProcs(simPids);
    pollResult got = pollAll(addrs, seconds);
    procFigures after = readProcs(simPids);
    sim.terminate();
    sim.waitForFinished(15000);

    // The parent of several parts only waits; the parts serve (one process serves alone).
    const size_t simProcesses = simPids.size() > 1 ? simPids.size() - 1 : 1;
    // CPU per answered poll. For example, 2.0 s over 25000 answers gives 80 µs. It is 0 when
    // nothing was answered.
    const double simUs = got.answered ? (after.cpuSeconds - before.cpuSeconds) * 1e6 / double(got.answered) : 0;
    const double baseUs =
        base.answered ? (baseAfter.cpuSeconds - baseBefore.cpuSeconds) * 1e6 / double(base.answered) : 0;
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("rooms %d, %d s, one poll per room per second, a new connection each\n", rooms, seconds);
    std::printf("processes: simulator %zu serving (open-file limit %ld); lighttpd baseline %zu\n", simProcesses,
                openFiles, baseProcesses);
    // The ratio compares answer rates, the simulator's over lighttpd's; max(1, target) avoids
    // dividing by zero.
    std::printf(
        "polls answered: %lld of %lld target (missed %lld, failed %lld); lighttpd baseline %lld of %lld; ratio %.3f\n",
        got.answered, got.target, got.missed, got.failed, base.answered, base.target,
        ratio(double(got.answered) / double(std::max(1LL, got.target)),
              double(base.answered) / double(std::max(1LL, base.target))));
    if (haveBaseline)
        std::printf("simulator CPU per poll: %.1f us; lighttpd baseline %.1f us; ratio %.2f\n", simUs, baseUs,
                    ratio(simUs, baseUs));
    else std::printf("simulator CPU per poll: %.1f us; lighttpd baseline not available\n", simUs);
    // CPU time over wall time. For example, 1.5 s in 5 s is 30%.
    std::printf("simulator CPU at this rate: %.1f%% of one core; lighttpd baseline %.1f%%; ratio %.2f\n",
                (after.cpuSeconds - before.cpuSeconds) * 100.0 / seconds,
                (baseAfter.cpuSeconds - baseBefore.cpuSeconds) * 100.0 / seconds,
                ratio(after.cpuSeconds - before.cpuSeconds, baseAfter.cpuSeconds - baseBefore.cpuSeconds));
    // Where the poller itself runs short of CPU, missed polls are its own and not the servers'.
    std::printf("poller CPU (this program, %zu threads): %.1f%% of one core; lighttpd phase %.1f%%\n",
                size_t(std::max(1, (rooms + 9999) / 10000)), got.pollerCpuSeconds * 100.0 / seconds,
                base.pollerCpuSeconds * 100.0 / seconds);
    // The total sums every process in the tree, the waiting parent included.
    std::printf("resident memory: %.0f KB for %d rooms (%.1f KB a room); one-room baseline %.0f KB; ratio %.1f\n",
                after.rssKb, rooms, after.rssKb / rooms, smallFig.rssKb, ratio(after.rssKb, smallFig.rssKb));
    // max(1, …) guards against a one-room start-up that rounds to 0 ms.
    std::printf("ready after %lld ms for %d rooms; one-room baseline %lld ms; ratio %.1f\n", readyMs, rooms,
                smallReadyMs, ratio(double(readyMs), double(std::max(1LL, smallReadyMs))));
    return 0;
}
