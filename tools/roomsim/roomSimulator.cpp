/*
 * Runs every simulated room on one epoll thread. Each online room has a listening socket, and
 * accepted connections buffer their input. process hands each complete request to the room's
 * roomDevice under mu, then delivers the written answer as its replyPlan says: sent, stalled, held
 * back, cut mid-body or closed. A min-heap of timers drives held-back answers, the end of a
 * restart's downtime and the resumption of a paused listener, and a sweep each second closes idle
 * connections. Public methods read and change room state under mu and notify cv for waitFor;
 * setOnline does its socket work on the loop thread through runOnLoop and the eventfd.
 */
#include "tools/roomsim/roomSimulator.h"
#include "tools/roomsim/roomDevice.h"

#include <QtGlobal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

namespace roomsim {

namespace {

// Steady-clock milliseconds: the common base for idle times, timer due values and device time.
long long monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A head still incomplete past this size is refused with 431.
constexpr size_t maxHeaderBytes = 64 * 1024;
// A Content-Length above this fails parsing, and the request gets 400.
constexpr long long maxBodyBytes = 64LL * 1024 * 1024;
constexpr long long keepAliveIdleMs = 30000; // a kept-alive socket the client forgets
constexpr long long stalledIdleMs = 600000;  // a stalled request nobody gives up on

// ASCII case-insensitive equality, used for header names and values.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Unlike the device side's trim, this also strips a trailing CR.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

} // namespace

// The common first part of everything registered with epoll. The event's data pointer is cast back
// to pollTarget, and kind decides whether it is a listener, a connection or the wake eventfd.
struct pollTarget {
    enum kindT { listenerT, connectionT, wakeT } kind;
};

// There is one slot per room, indexed by room number; fd is -1 while the room has no listener.
struct listenerSlot : pollTarget {
    int fd = -1;
    int room = 0;
};

// Pooled in a deque and reused, so its address stays valid as epoll's data pointer across uses.
struct connection : pollTarget {
    int fd = -1;
    int room = 0;
    // Incremented on each close. A timer or event holding an older value belongs to a use of this
    // slot that has already ended.
    quint32 generation = 0;
    std::string in, out;
    // Number of bytes of out already sent.
    size_t outPos = 0;
    bool writing = false; // EPOLLOUT armed
    bool closeAfterWrite = false;
    // Set by a stall plan: input is dropped, and process does nothing more until the client or the
    // sweep closes the connection.
    bool stalled = false;
    bool delayed = false; // an answer waits for its timer
    std::string delayedOut;
    replyPlan delayedPlan;
    // The request being read.
    bool haveHead = false;
    bool continued = false; // "100" went out
    // Head length including the blank line, i.e. the offset in `in` where the body starts.
    size_t headLen = 0;
    long long contentLength = 0;
    bool keepAlive = false, expectContinue = false;
    // The parsed head is kept as strings because simRequest holds only views into them.
    std::string method, target, authorization, ifModifiedSince;
    // Set at accept and on every received byte; the sweep measures idle time from it.
    long long lastActivityMs = 0;
    // Position in liveConns, which lets closeConn remove the connection without a search.
    size_t liveIndex = 0;
};

// Ordered by due through operator>, so the priority queue with std::greater pops the earliest
// timer first.
struct timerEntry {
    enum whatT { answer, restartEnd, resumeAccept };
    long long due;
    connection* conn; // answer: the connection whose answer was held back
    // The connection's generation when the timer was set; a mismatch means the answer's connection
    // is gone.
    quint32 generation;
    int room;
    whatT what = answer;
    bool operator>(const timerEntry& o) const { return due > o.due; }
};

class roomSimulator::impl {
public:
    // The index here is the room number used everywhere else, including listeners and
    // connection::room.
    std::vector<std::unique_ptr<roomDevice>> rooms;
    std::vector<listenerSlot> listeners;
    // A deque, so growth never moves existing connections whose addresses epoll and timers hold.
    std::deque<connection> connPool;
    // Closed slots waiting to be reused.
    std::vector<connection*> freeConns;
    // Open connections, in no particular order.
    std::vector<connection*> liveConns;
    pollTarget wakeTarget{pollTarget::wakeT};
    int epfd = -1, wakefd = -1;
    int logLimit = 1000;
    std::thread loopThread;
    std::atomic<bool> quit{false};
    std::atomic<bool> running{false};
    std::atomic<quint64> total{0};
    mutable std::mutex mu; // guards the rooms' states
    std::condition_variable cv;
    // Guards only the commands queue.
    std::mutex cmdMu;
    std::vector<std::function<void()>> commands;
    std::priority_queue<timerEntry, std::vector<timerEntry>, std::greater<timerEntry>> timers;
    // The answer buffer, reused for every request; only the loop thread writes it.
    std::string scratch;
    long long lastSweepMs = 0;

    bool openListener(int room, QString* error);
    void closeListener(int room);
    void loop();
    void runCommands();
    void runOnLoop(std::function<void()> fn);
    void accept(listenerSlot& l);
    void onReadable(connection* c);
    void onWritable(connection* c);
    void process(connection* c);
    bool parseHead(connection* c, size_t headEnd);
    void deliver(connection* c, const std::string& text, const replyPlan& plan);
    void flush(connection* c);
    void closeConn(connection* c);
    void armWrite(connection* c, bool on);
    void sweep(long long now);
    void restart(int room, int downtimeMs, connection* answering);
    void refuse(connection* c, int status, const char* reason);
};

// ------------------------------------------------------------------------ loop

bool roomSimulator::impl::openListener(int room, QString* error)
{
    // Opens a nonblocking IPv4 listener at the room's address and port. On failure, error gets the
    // reason and no socket is left open.
    const roomConfig& cfg = rooms[size_t(room)]->config();
    listenerSlot& l = listeners[size_t(room)];
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(cfg.port);
    // inet_pton returns 1 only for a valid dotted IPv4 address.
    if (inet_pton(AF_INET, cfg.address.toLatin1().constData(), &sa.sin_addr) != 1) {
        if (error) *error = QStringLiteral("not an IPv4 address: %1").arg(cfg.address);
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
        if (error)
            *error = QStringLiteral("%1:%2: %3")
                         .arg(cfg.address)
                         .arg(cfg.port)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    l.kind = pollTarget::listenerT;
    l.fd = fd;
    l.room = room;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = static_cast<pollTarget*>(&l);
    // Registration is skipped while no epoll set exists.
    if (epfd >= 0) ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    return true;
}

void roomSimulator::impl::closeListener(int room)
{
    listenerSlot& l = listeners[size_t(room)];
    // The slot is left out of epoll before its fd is closed; a slot that is already closed is a
    // no-op.
    if (l.fd >= 0) {
        ::epoll_ctl(epfd, EPOLL_CTL_DEL, l.fd, nullptr);
        ::close(l.fd);
        l.fd = -1;
    }
}

void roomSimulator::impl::runOnLoop(std::function<void()> fn)
{
    // The function runs directly when the loop is not running, or when the caller is the loop
    // thread itself, which would deadlock waiting on its own promise.
    if (!running || std::this_thread::get_id() == loopThread.get_id()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    {
        std::lock_guard<std::mutex> g(cmdMu);
        // The wrapper fulfils the promise after fn returns, so the caller's wait below ends only
        // once the loop has applied the change.
        commands.push_back([fn = std::move(fn), done] {
            fn();
            done->set_value();
        });
    }
    quint64 one = 1;
    // Adding to the eventfd counter wakes epoll_wait; the loop reads it back to zero.
    [[maybe_unused]] auto n = ::write(wakefd, &one, sizeof one);
    fut.wait();
}

void roomSimulator::impl::runCommands()
{
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard<std::mutex> g(cmdMu);
        // The queue is swapped out under the lock and run without it, so a command may queue
        // another without deadlocking.
        todo.swap(commands);
    }
    for (auto& fn : todo) fn();
}

void roomSimulator::impl::loop()
{
    std::vector<epoll_event> events(256);
    while (!quit.load()) {
        long long now = monotonicMs();
        int timeout = 1000;
        // Waits at most 1 s, so quit is seen and the sweep runs; it waits less when the earliest
        // timer is due sooner, and an overdue timer gives 0.
        if (!timers.empty()) timeout = int(std::clamp<long long>(timers.top().due - now, 0, 1000));
        int n = ::epoll_wait(epfd, events.data(), int(events.size()), timeout);
        // An interrupted wait is retried; any other error ends the loop.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            auto* t = static_cast<pollTarget*>(events[size_t(i)].data.ptr);
            if (t->kind == pollTarget::wakeT) {
                quint64 v;
                [[maybe_unused]] auto r = ::read(wakefd, &v, sizeof v);
                runCommands();
            } else if (t->kind == pollTarget::listenerT) {
                accept(*static_cast<listenerSlot*>(t));
            } else {
                auto* c = static_cast<connection*>(t);
                // A connection closed by an earlier event in this batch is skipped.
                if (c->fd < 0) continue;
                quint32 gen = c->generation;
                // Write readiness is handled first, so pending output drains before new input is
                // processed.
                if (events[size_t(i)].events & EPOLLOUT) onWritable(c);
                // If writing closed the connection, fd or generation has changed and the read is
                // skipped.
                if (c->fd >= 0 && c->generation == gen &&
                    (events[size_t(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
                    onReadable(c);
            }
        }
        // Time is read again, since handling events took some.
        now = monotonicMs();
        while (!timers.empty() && timers.top().due <= now) {
            timerEntry te = timers.top();
            timers.pop();
            connection* c = te.conn;
            if (te.what == timerEntry::restartEnd) {
                bool online;
                {
                    std::lock_guard<std::mutex> g(mu);
                    online = rooms[size_t(te.room)]->state().online;
                }
                // The listener reopens only if the room is still online and has no listener. A
                // failure to bind is not reported here.
                if (online && listeners[size_t(te.room)].fd < 0) openListener(te.room, nullptr);
                continue;
            }
            if (te.what == timerEntry::resumeAccept) {
                listenerSlot& l = listeners[size_t(te.room)];
                // Re-arms EPOLLIN on a listener that accept paused.
                if (l.fd >= 0) {
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.ptr = static_cast<pollTarget*>(&l);
                    ::epoll_ctl(epfd, EPOLL_CTL_MOD, l.fd, &ev);
                }
                continue;
            }
            // An answer timer is dropped when its connection was closed or reused, or no longer
            // holds an answer.
            if (c->fd < 0 || c->generation != te.generation || !c->delayed) continue;
            c->delayed = false;
            std::string text = std::move(c->delayedOut);
            // A moved-from string has an unspecified value, so it is cleared explicitly.
            c->delayedOut.clear();
            replyPlan plan = c->delayedPlan;
            // Zeroing the delay makes deliver send now instead of scheduling another timer.
            plan.delayMs = 0;
            deliver(c, text, plan);
            // Requests that arrived while the answer was held back are processed now.
            if (c->fd >= 0 && c->generation == te.generation) process(c);
        }
        // The sweep runs at most once a second.
        if (now - lastSweepMs >= 1000) sweep(now);
    }
}

void roomSimulator::impl::accept(listenerSlot& l)
{
    // One connection per readiness: the listener is level-triggered, so more pending ones
    // come with the next wait, and a lone connection costs no extra failing accept.
    for (int once = 0; once < 1; ++once) {
        // accept4 makes the new socket nonblocking and close-on-exec at creation.
        int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that gave up before the accept, or an interrupted call, is ignored; the
            // next wait tries again.
            if (errno == EINTR || errno == ECONNABORTED) return;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the pending connection stays queued, and a
                // level-triggered listener would wake the loop for ever. Pause it briefly.
                epoll_event ev{};
                ev.events = 0;
                ev.data.ptr = static_cast<pollTarget*>(&l);
                ::epoll_ctl(epfd, EPOLL_CTL_MOD, l.fd, &ev);
                // After 100 ms the resumeAccept timer re-arms EPOLLIN on this listener.
                timers.push(timerEntry{monotonicMs() + 100, nullptr, 0, l.room, timerEntry::resumeAccept});
            }
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connection* c;
        // A freed slot is reused before the pool grows.
        if (!freeConns.empty()) {
            c = freeConns.back();
            freeConns.pop_back();
        } else {
            connPool.emplace_back();
            c = &connPool.back();
        }
        c->kind = pollTarget::connectionT;
        c->fd = fd;
        c->room = l.room;
        c->in.clear();
        c->out.clear();
        c->outPos = 0;
        // Every per-request flag is reset because the slot may still hold its last use's values.
        // generation is kept and goes on counting across uses.
        c->writing = c->closeAfterWrite = c->stalled = c->delayed = false;
        c->haveHead = c->continued = false;
        c->lastActivityMs = monotonicMs();
        epoll_event ev{};
        // EPOLLRDHUP reports a client's half-close as a readable event.
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = static_cast<pollTarget*>(c);
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        c->liveIndex = liveConns.size();
        liveConns.push_back(c);
    }
}

void roomSimulator::impl::closeConn(connection* c)
{
    // Closing twice is harmless: a slot with fd -1 returns at once.
    if (c->fd < 0) return;
    ::close(c->fd); // also leaves the epoll set: the descriptor is not shared
    c->fd = -1;
    ++c->generation;
    c->in.clear();
    c->out.clear();
    c->delayedOut.clear();
    // A very large input buffer is released instead of staying with the pooled slot.
    if (c->in.capacity() > 256 * 1024) std::string().swap(c->in);
    freeConns.push_back(c);
    // Swap-remove: the last live connection takes c's position, so the order of liveConns is not
    // kept. When c is itself last, it swaps with itself.
    connection* last = liveConns.back();
    liveConns[c->liveIndex] = last;
    last->liveIndex = c->liveIndex;
    liveConns.pop_back();
}

void roomSimulator::impl::armWrite(connection* c, bool on)
{
    // epoll_ctl is called only when EPOLLOUT actually changes; input interest is always kept.
    if (c->writing == on) return;
    c->writing = on;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (on ? quint32(EPOLLOUT) : 0u);
    ev.data.ptr = static_cast<pollTarget*>(c);
    ::epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev);
}

void roomSimulator::impl::onReadable(connection* c)
{
    char buf[16384];
    for (;;) {
        ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            c->lastActivityMs = monotonicMs();
            // A stalled connection still reads, so the socket drains, but the data is discarded.
            if (!c->stalled) c->in.append(buf, size_t(n));
            // A short read means the kernel buffer is empty for now, which saves one recv that
            // would only fail with EAGAIN.
            if (size_t(n) < sizeof buf) break;
            continue;
        }
        if (n == 0) {
            closeConn(c); // the client is gone; whatever was still to come is dropped
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        closeConn(c);
        return;
    }
    // Any request now complete in `in` is processed.
    process(c);
}

void roomSimulator::impl::onWritable(connection* c)
{
    flush(c);
    // Once output is fully sent, EPOLLOUT is disarmed and processing resumes, since process waits
    // while out is not empty.
    if (c->fd >= 0 && !c->writing) process(c);
}

void roomSimulator::impl::flush(connection* c)
{
    // Sends until out is empty or the socket would block. On a block, EPOLLOUT is armed and
    // onWritable continues later. Any other error, or a send of 0, closes.
    while (c->outPos < c->out.size()) {
        ssize_t n = ::send(c->fd, c->out.data() + c->outPos, c->out.size() - c->outPos, MSG_NOSIGNAL);
        if (n > 0) {
            c->outPos += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            armWrite(c, true);
            return;
        }
        closeConn(c);
        return;
    }
    // With everything sent, the buffer and offset are reset and EPOLLOUT is disarmed.
    c->out.clear();
    c->outPos = 0;
    armWrite(c, false);
    if (c->closeAfterWrite) {
        // Read what the client still sent, so that the close is a plain FIN and not a reset.
        char buf[4096];
        // Nonblocking, so this only drains bytes that are already there and never waits.
        while (::recv(c->fd, buf, sizeof buf, 0) > 0) {}
        closeConn(c);
    }
}

void roomSimulator::impl::deliver(connection* c, const std::string& text, const replyPlan& plan)
{
    // Nothing is sent: the input is dropped, and process stops looking at this connection.
    if (plan.what == replyPlan::stall) {
        c->stalled = true;
        c->in.clear();
        return;
    }
    if (plan.delayMs > 0) {
        // The answer is held in delayedOut. Its timer carries the generation and sends the answer
        // unless the connection closes first.
        c->delayed = true;
        c->delayedOut = text;
        c->delayedPlan = plan;
        timers.push(timerEntry{monotonicMs() + plan.delayMs, c, c->generation, c->room, timerEntry::answer});
        return;
    }
    if (plan.closeMidBody) {
        size_t headEnd = text.find("\r\n\r\n");
        // Keeps the head and half the body. A 100-byte head (blank line included) with a 40-byte
        // body sends 100 + 40/2 = 120 bytes. Text without a blank line is cut at half its length.
        size_t keep = headEnd == std::string::npos ? text.size() / 2 : headEnd + 4 + (text.size() - headEnd - 4) / 2;
        c->out.append(text, 0, keep);
    } else {
        c->out.append(text);
    }
    // The socket closes after the cut text, so the client receives fewer bytes than Content-Length
    // announced.
    if (plan.close || plan.closeMidBody) c->closeAfterWrite = true;
    flush(c);
}

bool roomSimulator::impl::parseHead(connection* c, size_t headEnd)
{
    // headEnd covers the request line and headers up to the last header's CRLF, without the blank
    // line.
    std::string_view head(c->in.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // The request line needs two spaces, separating method, target and version; anything else is a
    // bad request.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    c->method.assign(requestLine.substr(0, sp1));
    c->target.assign(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = requestLine.substr(sp2 + 1);
    if (c->target.empty() || version.substr(0, 5) != "HTTP/") return false;
    // These fields are reset for each request, since on keep-alive they still hold the previous
    // request's values.
    c->contentLength = 0;
    c->keepAlive = false;
    c->expectContinue = false;
    c->authorization.clear();
    c->ifModifiedSince.clear();
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view line = head.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        // A line without a colon is ignored.
        if (colon == std::string_view::npos) continue;
        std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsNoCase(name, "Content-Length")) {
            long long v = 0;
            // The value must be digits only and is checked against maxBodyBytes after every digit,
            // so a long number cannot overflow. An empty value gives 0.
            for (char ch : value) {
                if (ch < '0' || ch > '9') return false;
                v = v * 10 + (ch - '0');
                if (v > maxBodyBytes) return false;
            }
            c->contentLength = v;
        } else if (equalsNoCase(name, "Connection")) {
            // Only an exact "keep-alive" keeps the connection; an absent Connection header closes
            // after the answer.
            c->keepAlive = equalsNoCase(value, "keep-alive");
        } else if (equalsNoCase(name, "Expect")) {
            c->expectContinue = equalsNoCase(value, "100-continue");
        } else if (equalsNoCase(name, "Authorization")) {
            c->authorization.assign(value);
        } else if (equalsNoCase(name, "If-Modified-Since")) {
            c->ifModifiedSince.assign(value);
        }
    }
    return true;
}

void roomSimulator::impl::process(connection* c)
{
    // Pipelined requests are handled one at a time. The loop stops while an answer is unsent, held
    // back, stalled or about to close, so answers leave in request order.
    while (c->fd >= 0 && !c->stalled && !c->delayed && !c->closeAfterWrite && c->out.empty()) {
        if (!c->haveHead) {
            size_t headEnd = c->in.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                // 431 goes out only when no blank line has appeared within the buffered input and
                // that input exceeds maxHeaderBytes.
                if (c->in.size() > maxHeaderBytes) refuse(c, 431, "Request Header Fields Too Large");
                return;
            }
            // headEnd + 2 keeps the last header line's CRLF inside the parsed head.
            if (!parseHead(c, headEnd + 2)) {
                refuse(c, 400, "Bad Request");
                return;
            }
            c->haveHead = true;
            c->continued = false;
            c->headLen = headEnd + 4;
        }
        simRequest rq;
        rq.method = c->method;
        rq.target = c->target;
        rq.authorization = c->authorization;
        rq.ifModifiedSince = c->ifModifiedSince;
        rq.keepAlive = c->keepAlive;
        rq.expectContinue = c->expectContinue;
        rq.contentLength = c->contentLength;
        // The body is complete once `in` holds the whole head plus contentLength bytes; with
        // Content-Length 0 that is the head alone.
        const bool bodyComplete = c->in.size() >= c->headLen + size_t(c->contentLength);
        if (!bodyComplete) {
            // This happens only once per request: continued stays set from the "100" until the
            // next head.
            if (c->expectContinue && !c->continued) {
                scratch.clear();
                replyPlan plan;
                {
                    std::lock_guard<std::mutex> g(mu);
                    // preflight runs under mu, like every device call, because the public side
                    // reads the same state.
                    plan = rooms[size_t(c->room)]->preflight(rq, scratch, monotonicMs());
                }
                if (plan.what == replyPlan::sendContinue) {
                    c->continued = true;
                    c->out.append(scratch);
                    flush(c);
                    continue; // the "100" is out; the body follows
                }
                // Answered without the body: the client does not send it.
                ++total;
                cv.notify_all();
                // Only the head is removed, because the client does not send the body.
                c->in.erase(0, c->headLen);
                c->haveHead = false;
                deliver(c, scratch, plan);
                continue;
            }
            // Otherwise the loop waits for more of the body.
            return;
        }
        // The body view points into `in` and stays valid until the erase below.
        rq.body = std::string_view(c->in.data() + c->headLen, size_t(c->contentLength));
        scratch.clear();
        replyPlan plan;
        int restartMs;
        {
            std::lock_guard<std::mutex> g(mu);
            plan = rooms[size_t(c->room)]->handle(rq, scratch, monotonicMs(), c->continued);
            // takeRestart is read under the same lock, so a restart that this request asked for is
            // paired with its answer.
            restartMs = rooms[size_t(c->room)]->takeRestart();
        }
        ++total;
        cv.notify_all();
        c->in.erase(0, c->headLen + size_t(c->contentLength));
        c->haveHead = false;
        if (restartMs > 0) {
            plan.close = true;
            // The room's listener and other connections close now. This connection still carries
            // the answer and closes after it, because plan.close is set.
            restart(c->room, restartMs, c);
        }
        deliver(c, scratch, plan);
    }
}

void roomSimulator::impl::refuse(connection* c, int status, const char* reason)
{
    // Any unread input is dropped; the device's error answer goes straight into out, and the
    // connection closes once it is sent.
    c->in.clear();
    {
        std::lock_guard<std::mutex> g(mu);
        rooms[size_t(c->room)]->writeProtocolError(c->out, status, reason);
    }
    c->closeAfterWrite = true;
    flush(c);
}

// The device goes away for a while: no listener, no connections but the one that carries
// the answer to the command that restarted it.
void roomSimulator::impl::restart(int room, int downtimeMs, connection* answering)
{
    closeListener(room);
    // The connections are collected first, because closeConn reorders liveConns.
    std::vector<connection*> others;
    for (connection* c : liveConns)
        if (c->room == room && c != answering) others.push_back(c);
    for (connection* c : others) closeConn(c);
    // When the downtime ends, the restartEnd timer reopens the listener if the room is still
    // online.
    timers.push(timerEntry{monotonicMs() + downtimeMs, nullptr, 0, room, timerEntry::restartEnd});
}

void roomSimulator::impl::sweep(long long now)
{
    lastSweepMs = now;
    for (size_t i = 0; i < liveConns.size();) {
        connection* c = liveConns[i];
        long long idle = now - c->lastActivityMs;
        // A connection with nothing to send and nothing held back is closed when idle: after
        // keepAliveIdleMs normally, or stalledIdleMs when stalled.
        if (!c->delayed && c->out.empty() && idle > (c->stalled ? stalledIdleMs : keepAliveIdleMs)) {
            closeConn(c); // swaps the last live connection into slot i
            continue;
        }
        ++i;
    }
}

// ------------------------------------------------------------------------ public side

roomSimulator::roomSimulator() : d(std::make_unique<impl>()) {}

roomSimulator::~roomSimulator() { stop(); }

int roomSimulator::addRoom(const roomConfig& config)
{
    if (d->running) return -1; // the loop holds the listeners by address
    std::lock_guard<std::mutex> g(d->mu);
    // The room's number is its position in rooms.
    d->rooms.push_back(std::make_unique<roomDevice>(config, d->logLimit));
    return int(d->rooms.size()) - 1;
}

void roomSimulator::setRequestLogLimit(int limit)
{
    std::lock_guard<std::mutex> g(d->mu);
    // Kept here as well, so rooms added later start with the same limit.
    d->logLimit = limit;
    for (auto& r : d->rooms) r->setLogLimit(limit);
}

// Raises the soft descriptor limit toward wanted, capped at the hard limit, and never lowers it.
// It returns the limit in effect, wanted when unlimited, or -1 when the limit cannot be read.
// Example: soft 1024, hard 4096, wanted 8000 gives 4096.
long roomSimulator::raiseOpenFileLimit(long wanted)
{
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    if (rl.rlim_cur != RLIM_INFINITY && rlim_t(wanted) > rl.rlim_cur) {
        rlim_t target = rlim_t(wanted);
        if (rl.rlim_max != RLIM_INFINITY && target > rl.rlim_max) target = rl.rlim_max;
        rl.rlim_cur = target;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur == RLIM_INFINITY ? wanted : long(rl.rlim_cur);
}

bool roomSimulator::start(QString* error)
{
    if (d->running) return true;
    // One listener per room, and room for a few connections each.
    raiseOpenFileLimit(long(d->rooms.size()) * 4 + 256);
    d->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    d->wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // stop closes whichever of the two was created.
    if (d->epfd < 0 || d->wakefd < 0) {
        if (error) *error = QStringLiteral("epoll: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        stop();
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &d->wakeTarget;
    ::epoll_ctl(d->epfd, EPOLL_CTL_ADD, d->wakefd, &ev);
    // Offline rooms get a slot too, so setOnline can open them later by index.
    d->listeners.assign(d->rooms.size(), listenerSlot{});
    for (size_t i = 0; i < d->rooms.size(); ++i) {
        d->listeners[i].kind = pollTarget::listenerT;
        if (!d->rooms[i]->state().online) continue;
        if (!d->openListener(int(i), error)) {
            stop();
            return false;
        }
    }
    d->quit = false;
    // From here on, runOnLoop queues commands for the loop thread instead of running them
    // directly.
    d->running = true;
    d->loopThread = std::thread([this] { d->loop(); });
    return true;
}

void roomSimulator::stop()
{
    if (d->running) {
        d->quit = true;
        quint64 one = 1;
        // The wake makes epoll_wait return at once, so quit is seen without waiting up to a
        // second.
        [[maybe_unused]] auto n = ::write(d->wakefd, &one, sizeof one);
        d->loopThread.join();
        d->running = false;
        d->runCommands(); // whoever still waits for a command gets released
    }
    while (!d->liveConns.empty()) d->closeConn(d->liveConns.back());
    for (size_t i = 0; i < d->listeners.size(); ++i)
        if (d->listeners[i].fd >= 0) {
            ::close(d->listeners[i].fd);
            d->listeners[i].fd = -1;
        }
    if (d->epfd >= 0) ::close(d->epfd);
    if (d->wakefd >= 0) ::close(d->wakefd);
    d->epfd = d->wakefd = -1;
    // Pending timers are dropped, since they refer to connections and listeners that are now
    // closed.
    d->timers = {};
}

bool roomSimulator::isRunning() const { return d->running; }

int roomSimulator::roomCount() const
{
    std::lock_guard<std::mutex> g(d->mu);
    return int(d->rooms.size());
}

int roomSimulator::roomIndex(const QString& address) const
{
    std::lock_guard<std::mutex> g(d->mu);
    for (size_t i = 0; i < d->rooms.size(); ++i)
        if (d->rooms[i]->config().address == address) return int(i);
    return -1;
}

roomConfig roomSimulator::config(int room) const
{
    std::lock_guard<std::mutex> g(d->mu);
    return d->rooms.at(size_t(room))->config();
}

roomState roomSimulator::state(int room) const
{
    std::lock_guard<std::mutex> g(d->mu);
    roomDevice& r = *d->rooms.at(size_t(room));
    // The state is brought up to now, then returned as a copy.
    r.advance(monotonicMs());
    return r.state();
}

void roomSimulator::update(int room, const std::function<void(roomState&)>& change)
{
    {
        std::lock_guard<std::mutex> g(d->mu);
        roomDevice& r = *d->rooms.at(size_t(room));
        r.advance(monotonicMs());
        bool wasOnline = r.state().online;
        change(r.state());
        r.state().online = wasOnline; // only setOnline opens and closes the listener
    }
    // Notified after the lock is released, so a waiter in waitFor can take mu at once.
    d->cv.notify_all();
}

void roomSimulator::setFault(int room, const faultSpec& fault)
{
    update(room, [&](roomState& s) { s.fault = fault; });
}

bool roomSimulator::setOnline(int room, bool online)
{
    bool ok = true;
    auto apply = [&] {
        {
            std::lock_guard<std::mutex> g(d->mu);
            roomDevice& r = *d->rooms.at(size_t(room));
            // No change means nothing to open or close.
            if (r.state().online == online) return;
            r.state().online = online;
        }
        // Without the loop only the flag changes; start later opens listeners for the rooms that
        // are online.
        if (!d->running) return;
        if (online) {
            // ok becomes false when the bind fails, while the room stays online in its state.
            ok = d->openListener(room, nullptr);
        } else {
            d->closeListener(room);
            std::vector<connection*> mine;
            for (connection* c : d->liveConns)
                if (c->room == room) mine.push_back(c);
            // Going offline drops every open connection of the room as well as its listener.
            for (connection* c : mine) d->closeConn(c);
        }
    };
    // Blocks until the loop has applied the change, so ok is final when it is returned.
    d->runOnLoop(apply);
    d->cv.notify_all();
    return ok;
}

void roomSimulator::clearRequestLog(int room)
{
    update(room, [](roomState& s) { s.requestLog.clear(); });
}

quint64 roomSimulator::totalRequests() const { return d->total.load(); }

// Returns as soon as pred holds. It checks again on every notify and at least every 50 ms, and
// after the deadline one last check decides.
bool roomSimulator::waitFor(int room, const std::function<bool(const roomState&)>& pred, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(d->mu);
    for (;;) {
        roomDevice& r = *d->rooms.at(size_t(room));
        r.advance(monotonicMs());
        if (pred(r.state())) return true;
        // Warm-up and cool-down move on without a request: look again at least every 50 ms.
        auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        d->cv.wait_until(g, next);
        if (std::chrono::steady_clock::now() >= deadline) {
            r.advance(monotonicMs());
            return pred(r.state());
        }
    }
}

QByteArray roomSimulator::statusPage(int room) const
{
    std::lock_guard<std::mutex> g(d->mu);
    std::string page;
    // A fresh string is written, so the caller gets its own copy of the page.
    d->rooms.at(size_t(room))->writeStatusPage(page, monotonicMs());
    return QByteArray::fromStdString(page);
}

// ------------------------------------------------------------------------ names

const char* powerStateName(powerState p)
{
    switch (p) {
    case powerState::off: return "off";
    case powerState::warming1: return "warming1";
    case powerState::warming2: return "warming2";
    case powerState::on: return "on";
    case powerState::cooling: return "cooling";
    }
    // A value outside the enum gets "?".
    return "?";
}

namespace {
struct faultName {
    faultKind kind;
    const char* name;
};
// One table serves both directions, so a kind's name and its lookup always agree.
constexpr faultName faultNames[] = {
    {faultKind::none, "none"},
    {faultKind::slowReply, "slowReply"},
    {faultKind::noReply, "noReply"},
    {faultKind::closeMidBody, "closeMidBody"},
    {faultKind::brokenPage, "brokenPage"},
    {faultKind::incompletePage, "incompletePage"},
    {faultKind::unauthorized, "unauthorized"},
    {faultKind::noWebPages, "noWebPages"},
    {faultKind::httpStatus, "httpStatus"},
    {faultKind::badReadBack, "badReadBack"},
    {faultKind::badPanelReply, "badPanelReply"},
};
} // namespace

const char* faultKindName(faultKind k)
{
    for (const auto& f : faultNames)
        if (f.kind == k) return f.name;
    return "?";
}

// The match is exact and case-sensitive; kind is left unchanged when no name matches.
bool faultKindFromName(const QByteArray& name, faultKind* kind)
{
    for (const auto& f : faultNames)
        if (name == f.name) {
            *kind = f.kind;
            return true;
        }
    return false;
}

} // namespace roomsim
