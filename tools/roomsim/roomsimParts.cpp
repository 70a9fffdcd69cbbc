/*
 * Splits the rooms over child processes and relays to them. partOpenFileLimit, roomsPerProcess and
 * splitRooms size and cut the room list. runParts then hands the slices to a partRunner, which
 * re-executes this binary once per slice with --part and --commands and talks to each copy over a
 * pair of pipes. The runner must be started with run: it blocks signals into a signalfd, starts
 * every child, waits for each child's "ready", and then serves commands one at a time. Its
 * destructor always calls endAll, which closes the children's inputs and reaps them, killing any
 * that linger.
 */
#include "tools/roomsim/roomsimParts.h"

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace roomsim {

namespace {

// Descriptors a process keeps for itself: standard streams, the loop's epoll and wake-up, the
// libraries' own, and spare connections for rooms being sent firmware or polled twice at once.
constexpr long reservedFiles = 64;

// Bookkeeping for one part. buffer holds output not yet split into lines. ready turns true once
// "ready" has been read. running stays true until waitpid collects the process.
struct child {
    part slice;
    pid_t pid = -1;
    int in = -1;  // its standard input: commands, and its end
    int out = -1; // its standard output: "ready", then one answer a command
    QByteArray buffer;
    bool ready = false;
    bool running = false;
};

// Uses the steady clock, so the endAll deadline is not moved by changes to the wall clock.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Loops over partial writes and retries after EINTR. Because SIGPIPE is ignored, a part that has
// died shows up as a failed write, and this returns false.
bool writeAll(int fd, const QByteArray& data)
{
    qint64 done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Reads what the child has written; false at its end.
bool readSome(child& c)
{
    // Makes one read per call, which can block. Callers call it only after poll reports the
    // descriptor ready.
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(c.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        c.buffer.append(buf, n);
        return true;
    }
}

// Removes the first complete line, without its '\n', from buffer. For example, "ready\nok\n"
// yields "ready" and leaves "ok\n". It returns false and leaves buffer untouched while no '\n' is
// present.
bool takeLine(QByteArray& buffer, QByteArray& line)
{
    qsizetype nl = buffer.indexOf('\n');
    if (nl < 0) return false;
    line = buffer.left(nl);
    buffer.remove(0, nl + 1);
    return true;
}

// Keeps argv as a pointer and addresses as a reference, so both must outlive the runner.
class partRunner {
public:
    // Only records the slices; no process starts until run.
    partRunner(int argc, char** argv, const QList<QString>& addresses, const std::vector<part>& parts)
        : m_argc(argc), m_argv(argv), m_addresses(addresses)
    {
        for (const part& p : parts) {
            child c;
            c.slice = p;
            m_children.push_back(c);
        }
    }
    // Because of this destructor, every return from run, early failures included, also ends and
    // reaps the parts started so far.
    ~partRunner() { endAll(); }

    int run(bool commands, bool exitWithParent);

private:
    bool startChild(child& c);
    bool waitUntilReady();
    int serve(bool commands);
    bool routeLine(const QByteArray& line, bool& quit);
    void reap(bool* unexpected);
    void endAll();

    int m_argc;
    char** m_argv;
    const QList<QString>& m_addresses;
    std::vector<child> m_children;
    QHash<QString, int> m_owner; // address -> child
    sigset_t m_stopSignals{}, m_oldMask{};
    int m_signals = -1;
};

// The signals are blocked before any child exists, so no SIGCHLD is lost and no child's end
// arrives before the signalfd can report it.
int partRunner::run(bool commands, bool exitWithParent)
{
    // Stop signals and child ends arrive through a descriptor, so that one poll waits for them,
    // the parts and the commands alike.
    sigemptyset(&m_stopSignals);
    sigaddset(&m_stopSignals, SIGINT);
    sigaddset(&m_stopSignals, SIGTERM);
    sigaddset(&m_stopSignals, SIGCHLD);
    sigprocmask(SIG_BLOCK, &m_stopSignals, &m_oldMask);
    m_signals = ::signalfd(-1, &m_stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN); // a part that died shows as a failed write, not as our death
    if (exitWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return 1;
    }
    for (size_t i = 0; i < m_children.size(); ++i) {
        const part& p = m_children[i].slice;
        // The owner map is built from the slices before any process starts. For example, with
        // slices {0,480} and {480,480}, room 480's address maps to child 1.
        for (int r = p.first; r < p.first + p.count; ++r) m_owner.insert(m_addresses[r], int(i));
    }
    for (child& c : m_children)
        if (!startChild(c)) {
            std::fprintf(stderr, "roomsim: cannot start a process: %s\n", std::strerror(errno));
            return 1;
        }
    if (!waitUntilReady()) return 1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return serve(commands);
}

// A child's command line is this program's own arguments plus "--part FIRST,COUNT" and
// "--commands". With --commands, the child takes its commands from the pipe and stops at the
// pipe's end.
bool partRunner::startChild(child& c)
{
    // Everything the child needs is built before fork: after it, only calls that are safe
    // between fork and exec.
    std::vector<std::string> args;
    for (int i = 0; i < m_argc; ++i) args.emplace_back(m_argv[i]);
    args.emplace_back("--part");
    args.push_back(std::to_string(c.slice.first) + "," + std::to_string(c.slice.count));
    args.emplace_back("--commands");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int toChild[2], fromChild[2];
    // With O_CLOEXEC, later children don't inherit earlier children's pipe ends. An inherited
    // write end would keep a part's input open after endAll closes it.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    // The pid is taken before fork so the child can tell whether its parent has already been
    // replaced.
    const pid_t self = getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        // Killed with us however we end; the check closes the gap in which we may have died already.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != self) _exit(1);
        struct sigaction dfl {};
        // An ignored signal and a blocked mask both survive exec. So SIGPIPE is reset and the
        // parent's old mask is restored, which leaves the child's SIGINT, SIGTERM and SIGCHLD
        // behaving as in a directly started roomsim.
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
        ::execv("/proc/self/exe", argv.data());
        // /proc/self/exe reruns this same binary whatever argv[0] says. Status 127 marks a failed
        // exec.
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent has already closed the child's pipe ends, so a failed fork needs only the
    // remaining two closed.
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    c.pid = pid;
    c.in = toChild[1];
    c.out = fromChild[0];
    c.running = true;
    return true;
}

// Each round polls the signalfd plus the outputs of parts not yet ready, rebuilding the set every
// time. A stop signal gives false. SIGCHLD is drained and ignored here: a part that died is seen
// instead as the end of its output.
bool partRunner::waitUntilReady()
{
    size_t ready = 0;
    while (ready < m_children.size()) {
        std::vector<pollfd> fds{{m_signals, POLLIN, 0}};
        std::vector<child*> who{nullptr};
        for (child& c : m_children)
            if (!c.ready) {
                fds.push_back({c.out, POLLIN, 0});
                who.push_back(&c);
            }
        // After EINTR, every revents is 0, so the round simply repeats.
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR) return false;
        if (fds[0].revents) {
            signalfd_siginfo si{};
            while (::read(m_signals, &si, sizeof si) == ssize_t(sizeof si))
                if (si.ssi_signo != SIGCHLD) return false;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            child& c = *who[i];
            QByteArray line;
            bool open = readSome(c);
            // Lines before "ready" are discarded. Anything after it stays in buffer for the first
            // command's answer.
            while (!c.ready && takeLine(c.buffer, line))
                if (line == "ready") {
                    c.ready = true;
                    ++ready;
                }
            // The message numbers rooms from 1. For example, slice {480,480} is reported as rooms
            // 481 to 960.
            if (!c.ready && !open) {
                // The part said why on the standard error it shares with us.
                std::fprintf(stderr, "roomsim: the process for rooms %d to %d did not start\n", c.slice.first + 1,
                             c.slice.first + c.slice.count);
                return false;
            }
        }
    }
    return true;
}

// Returns 0 on a stop signal, on "quit" or at the end of standard input. It returns 1 when a part
// ends or can't be reached. Without commands, only the signalfd is polled.
int partRunner::serve(bool commands)
{
    QByteArray input;
    bool inputOpen = commands;
    for (;;) {
        pollfd fds[2] = {{m_signals, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, inputOpen ? 2 : 1, -1) < 0 && errno != EINTR) return 1;
        if (fds[0].revents) {
            signalfd_siginfo si{};
            bool stop = false, died = false;
            while (::read(m_signals, &si, sizeof si) == ssize_t(sizeof si))
                if (si.ssi_signo != SIGCHLD) stop = true;
            // Parts ended by the same signal (a terminal's interrupt reaches the whole group) are
            // no failure.
            if (stop) return 0;
            // Any part that ends while serving counts as a failure, and reap reports it.
            reap(&died);
            if (died) return 1;
        }
        if (inputOpen && fds[1].revents) {
            char buf[65536];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            bool atEnd = n <= 0;
            if (!atEnd) input.append(buf, n);
            else if (!input.isEmpty()) input.append('\n'); // a last line without its end still counts
            QByteArray line;
            bool quit = false;
            // Lines are handled in order. Whatever follows "quit" is ignored.
            while (!quit && takeLine(input, line))
                if (!routeLine(line, quit)) return 1;
            if (quit || atEnd) return 0;
        }
    }
}

// Answers what needs no part as one process would, and passes the rest to the part that serves
// the address; false when that part is gone.
bool partRunner::routeLine(const QByteArray& line, bool& quit)
{
    // An empty line gets no answer, just as a single process prints none. The other local answers
    // are the same text runCommand gives.
    QList<QByteArray> w = line.simplified().split(' ');
    QByteArray answer;
    if (w[0].isEmpty()) return true;
    if (w[0] == "quit") {
        quit = true;
        answer = "ok";
    } else if (w.size() < 2) {
        answer = "error: missing address";
    } else if (auto it = m_owner.constFind(QString::fromLatin1(w[1])); it == m_owner.cend()) {
        answer = "error: unknown room " + w[1];
    } else {
        // Commands are handled strictly one at a time. The line is written, then exactly one
        // answer line is awaited. So answers come out in command order, and each part answers
        // every non-empty line it is sent.
        child& c = m_children[size_t(*it)];
        if (!writeAll(c.in, line + '\n')) return false;
        while (!takeLine(c.buffer, answer)) {
            pollfd fd{c.out, POLLIN, 0};
            if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return false;
            // If the part's output is readable but at its end, the part is gone and serving stops.
            if (fd.revents && !readSome(c)) {
                std::fprintf(stderr, "roomsim: the process for rooms %d to %d ended\n", c.slice.first + 1,
                             c.slice.first + c.slice.count);
                return false;
            }
        }
    }
    answer += '\n';
    std::fputs(answer.constData(), stdout);
    std::fflush(stdout);
    return true;
}

// Collects every child that has ended without blocking. Passing null, as endAll does, marks the
// children stopped without reporting them.
void partRunner::reap(bool* unexpected)
{
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
        for (child& c : m_children)
            if (c.pid == pid && c.running) {
                c.running = false;
                if (unexpected) {
                    *unexpected = true;
                    if (WIFSIGNALED(status))
                        std::fprintf(stderr, "roomsim: the process for rooms %d to %d was ended by signal %d\n",
                                     c.slice.first + 1, c.slice.first + c.slice.count, WTERMSIG(status));
                    else
                        std::fprintf(stderr, "roomsim: the process for rooms %d to %d ended (status %d)\n",
                                     c.slice.first + 1, c.slice.first + c.slice.count, WEXITSTATUS(status));
                }
            }
}

// The end of their input stops the parts as "quit" would; one that does not stop is killed.
void partRunner::endAll()
{
    // Closing a part's input ends its command loop, just as "quit" does. The parts get 10 seconds
    // in all; any still running after that are sent SIGKILL and waited for. Outputs are closed
    // only at the end.
    for (child& c : m_children)
        if (c.in >= 0) {
            ::close(c.in);
            c.in = -1;
        }
    const long long until = nowMs() + 10000;
    for (;;) {
        reap(nullptr);
        bool any = std::any_of(m_children.begin(), m_children.end(), [](const child& c) { return c.running; });
        if (!any) break;
        long long left = until - nowMs();
        if (left <= 0) {
            for (child& c : m_children)
                if (c.running) ::kill(c.pid, SIGKILL);
            for (child& c : m_children)
                if (c.running && ::waitpid(c.pid, nullptr, 0) == c.pid) c.running = false;
            break;
        }
        pollfd fd{m_signals, POLLIN, 0};
        ::poll(&fd, 1, int(std::min(left, 200LL)));
        signalfd_siginfo si{};
        while (::read(m_signals, &si, sizeof si) == ssize_t(sizeof si)) {}
    }
    for (child& c : m_children)
        if (c.out >= 0) {
            ::close(c.out);
            c.out = -1;
        }
}

} // namespace

// When the hard limit is unlimited or can't be read, 1 << 20 (1048576) stands in. For example,
// with a hard limit of 4096, wanted 1024 gives 1024 and wanted 0 gives 4096.
long partOpenFileLimit(long wanted)
{
    rlimit rl{};
    long limit = 1L << 20;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_max != RLIM_INFINITY) limit = long(rl.rlim_max);
    return wanted > 0 ? std::min(wanted, limit) : limit;
}

// For example, 1024 descriptors give (1024 - 64) / 2 = 480 rooms. Any limit below 66 still gives 1
// room.
int roomsPerProcess(long openFiles) { return int(std::max(1L, (openFiles - reservedFiles) / 2)); }

std::vector<part> splitRooms(int rooms, int perProcess)
{
    // n is the number of processes: rooms divided by perProcess, rounded up. Slice sizes differ by
    // at most one, and the first rooms % n slices are the larger. For example, 1000 rooms at 480
    // give n = 3 and the slices {0,334}, {334,333}, {667,333}.
    const int n = std::max(1, (rooms + perProcess - 1) / perProcess);
    std::vector<part> parts;
    for (int i = 0, first = 0; i < n; ++i) {
        int count = rooms / n + (i < rooms % n ? 1 : 0);
        parts.push_back({first, count});
        first += count;
    }
    return parts;
}

int runParts(int argc, char** argv, const QList<QString>& addresses, const std::vector<part>& parts, bool commands,
             bool exitWithParent)
{
    // The runner lives in this frame, so its destructor ends the parts whatever run returns.
    partRunner runner(argc, argv, addresses, parts);
    return runner.run(commands, exitWithParent);
}

} // namespace roomsim
