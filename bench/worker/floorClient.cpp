// The least a poller of many devices can do, for worker_bench to hold the workers against:
// each address polled once a second with the request the worker sends for a status page,
// a connection of its own per poll (non-blocking connect, the request, the reply read to
// its announced end or the device's close, close), a time-out per request, on epoll in
// plain C++: no event loop of a framework, no channel to a program, no timers of the
// system beyond the wait's own time-out. Polls due within the worker's timer slack start
// together, as the worker's do.
//
//   worker_floor [threads (1)]
//
// Standard input: the addresses, one a line, then "go"; after that each "mark" line is
// answered with the counts since "go": "polls P failed F late L gap G" (G the longest
// time between two replies of one address since the last mark, in ms). "ready" comes once every address has
// answered once. The end of standard input ends the program.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long intervalNs = 1000000000LL;
constexpr long long timeoutNs = 5000000000LL; // the worker's time-out in the bench
constexpr long long lateNs = 1500000000LL;
// A poll this close to its time goes with the ones due now, one wake-up for all: the
// slack the worker's timers take (5 % of the interval).
constexpr long long slackNs = intervalNs / 20;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bytes the worker sends to ask a device for its status page, without keep-alive.
std::string statusRequest(const std::string& host)
{
    return "GET /var.txt HTTP/1.1\r\n"
           "User-Agent: Java(tm) 2 SDK, Standard Edition v1.5.0_10 Java/1.5.0_10\r\n"
           "Host: " +
           host +
           "\r\n"
           "Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n"
           "Content-type: application/x-www-form-urlencoded\r\n"
           "\r\n";
}

struct device {
    sockaddr_in address{};
    std::string request;
    int fd = -1;
    bool connected = false;
    unsigned serial = 0;     // tells a time-out entry of an earlier poll from this one's
    std::string head;        // the reply's header as it comes in (its buffer stays for the next poll)
    long long bodyLeft = -1; // body bytes still to come; -1 until the header is in
    bool untilClose = false; // no length announced: the reply ends with the device's close
    long long lastReply = -1;
};

struct counts {
    std::atomic<long long> polls{0}, failed{0}, late{0}, maxGapNs{0};
    std::atomic<int> answered{0};
};

// One thread's share of the addresses behind one epoll descriptor. Polls are due in the
// order they were scheduled (each one interval after its previous reply) and time-outs
// in the order the polls began, so two queues in arrival order keep every deadline.
class lane {
public:
    lane(std::vector<device*> devices, counts& c) : m_devices(std::move(devices)), m_counts(c)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        const long long start = nowNs();
        const long long n = (long long)m_devices.size();
        m_due.reserve(m_devices.size());
        for (long long i = 0; i < n; ++i) m_due.push_back({start + i * intervalNs / n, int(i), 0});
    }

    [[noreturn]] void run()
    {
        std::vector<epoll_event> events(512);
        for (;;) {
            const long long now = nowNs();
            while (m_dueAt < m_due.size() && m_due[m_dueAt].at - slackNs <= now) startPoll(m_due[m_dueAt++].index, now);
            while (m_deadlineAt < m_deadlines.size() && m_deadlines[m_deadlineAt].at <= now) {
                const entry e = m_deadlines[m_deadlineAt++];
                device& d = *m_devices[size_t(e.index)];
                if (d.fd >= 0 && d.serial == e.serial) finish(e.index, false, now);
            }
            compact();
            long long next = -1;
            if (m_dueAt < m_due.size()) next = m_due[m_dueAt].at;
            if (m_deadlineAt < m_deadlines.size() && (next < 0 || m_deadlines[m_deadlineAt].at < next))
                next = m_deadlines[m_deadlineAt].at;
            const int wait = next < 0 ? -1 : int(std::max(0LL, (next - now + 999999) / 1000000));
            const int got = ::epoll_wait(m_epoll, events.data(), int(events.size()), wait);
            for (int i = 0; i < got; ++i) socketEvent(int(events[size_t(i)].data.u32), events[size_t(i)].events);
        }
    }

private:
    struct entry {
        long long at;
        int index;
        unsigned serial;
    };

    void compact()
    {
        // The queues are vectors read from the front; what was read goes now and then.
        if (m_dueAt > 4096 && m_dueAt * 2 > m_due.size()) {
            m_due.erase(m_due.begin(), m_due.begin() + long(m_dueAt));
            m_dueAt = 0;
        }
        if (m_deadlineAt > 4096 && m_deadlineAt * 2 > m_deadlines.size()) {
            m_deadlines.erase(m_deadlines.begin(), m_deadlines.begin() + long(m_deadlineAt));
            m_deadlineAt = 0;
        }
    }

    void startPoll(int index, long long now)
    {
        device& d = *m_devices[size_t(index)];
        ++d.serial;
        d.connected = false;
        d.head.clear();
        d.bodyLeft = -1;
        d.untilClose = false;
        d.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (d.fd < 0) return finish(index, false, now);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u32 = unsigned(index);
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, d.fd, &ev) != 0 ||
            (::connect(d.fd, reinterpret_cast<const sockaddr*>(&d.address), sizeof d.address) != 0 &&
             errno != EINPROGRESS))
            return finish(index, false, now);
        m_deadlines.push_back({now + timeoutNs, index, d.serial});
    }

    void socketEvent(int index, unsigned events)
    {
        device& d = *m_devices[size_t(index)];
        if (d.fd < 0) return;
        if (!d.connected) {
            if (events & (EPOLLERR | EPOLLHUP)) return finish(index, false, nowNs());
            if (!(events & EPOLLOUT)) return;
            d.connected = true;
            // A request of a few hundred bytes fits an empty socket buffer.
            if (::send(d.fd, d.request.data(), d.request.size(), MSG_NOSIGNAL) != ssize_t(d.request.size()))
                return finish(index, false, nowNs());
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
        for (;;) {
            const ssize_t got = ::read(d.fd, m_buffer, sizeof m_buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return;
            // The device's close ends a reply that announced no length.
            if (got <= 0) return finish(index, got == 0 && d.untilClose, nowNs());
            size_t bodyBytes = size_t(got);
            if (d.bodyLeft < 0 && !d.untilClose) {
                const size_t before = d.head.size();
                d.head.append(m_buffer, size_t(got));
                const size_t end = d.head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
                if (end == std::string::npos) continue;
                if (d.head.compare(0, 5, "HTTP/") != 0 || d.head.size() < 12 || d.head.compare(9, 3, "200") != 0)
                    return finish(index, false, nowNs());
                d.bodyLeft = contentLength(d.head.data(), end + 2);
                d.untilClose = d.bodyLeft < 0;
                bodyBytes -= end + 4 - before;
            }
            if (d.untilClose) continue;
            d.bodyLeft -= (long long)bodyBytes;
            if (d.bodyLeft <= 0) return finish(index, true, nowNs());
            if (size_t(got) < sizeof m_buffer && !(events & (EPOLLRDHUP | EPOLLHUP))) return;
        }
    }

    // The length a header announces (its last line's end included), -1 without one.
    static long long contentLength(const char* head, size_t size)
    {
        static const char name[] = "\r\ncontent-length:";
        constexpr size_t n = sizeof name - 1;
        for (size_t at = 0; at + n < size; ++at)
            if (head[at] == '\r' && strncasecmp(head + at, name, n) == 0)
                return std::strtoll(head + at + n, nullptr, 10);
        return -1;
    }

    void finish(int index, bool ok, long long now)
    {
        device& d = *m_devices[size_t(index)];
        if (d.fd >= 0) ::close(d.fd);
        d.fd = -1;
        ++d.serial;
        if (d.lastReply < 0) m_counts.answered.fetch_add(1, std::memory_order_relaxed);
        m_counts.polls.fetch_add(1, std::memory_order_relaxed);
        if (!ok) m_counts.failed.fetch_add(1, std::memory_order_relaxed);
        if (d.lastReply >= 0) {
            const long long gap = now - d.lastReply;
            if (gap > lateNs) m_counts.late.fetch_add(1, std::memory_order_relaxed);
            long long most = m_counts.maxGapNs.load(std::memory_order_relaxed);
            while (gap > most && !m_counts.maxGapNs.compare_exchange_weak(most, gap)) {}
        }
        d.lastReply = now;
        m_due.push_back({now + intervalNs, index, 0});
    }

    std::vector<device*> m_devices;
    counts& m_counts;
    int m_epoll = -1;
    std::vector<entry> m_due, m_deadlines;
    size_t m_dueAt = 0, m_deadlineAt = 0;
    char m_buffer[16384];
};

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::vector<device> devices;
    std::string line;
    while (std::getline(std::cin, line) && line != "go") {
        device d;
        d.address.sin_family = AF_INET;
        d.address.sin_port = htons(80);
        if (::inet_pton(AF_INET, line.c_str(), &d.address.sin_addr) != 1) {
            std::fprintf(stderr, "worker_floor: not an address: %s\n", line.c_str());
            return 2;
        }
        d.request = statusRequest(line);
        devices.push_back(std::move(d));
    }
    if (devices.empty()) return 2;
    counts c;
    std::vector<std::unique_ptr<lane>> lanes;
    for (int t = 0; t < threads; ++t) {
        std::vector<device*> share;
        for (size_t i = size_t(t); i < devices.size(); i += size_t(threads)) share.push_back(&devices[i]);
        if (!share.empty()) lanes.push_back(std::make_unique<lane>(std::move(share), c));
    }
    for (auto& l : lanes) std::thread([lp = l.get()] { lp->run(); }).detach();
    std::thread([&c, n = int(devices.size())] {
        while (c.answered.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::printf("ready\n");
        std::fflush(stdout);
    }).detach();
    while (std::getline(std::cin, line)) {
        if (line != "mark") continue;
        // The longest gap is of the time since the last mark.
        std::printf("polls %lld failed %lld late %lld gap %lld\n", c.polls.load(), c.failed.load(), c.late.load(),
                    c.maxGapNs.exchange(0) / 1000000);
        std::fflush(stdout);
    }
    std::_Exit(0);
}
