#include "worker/laneLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Events taken per wake-up; more stay ready for the next pass, after posted calls and timers.
constexpr int eventsPerPass = 512;
// Tokens of the loop's own descriptors: generation 0, which no socket's token has.
constexpr quint64 wakeToken = 0;
constexpr quint64 notifierToken = quint64(1) << 31;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

laneLoop::laneLoop()
{
    const auto fail = [this](const char* what, int err) {
        m_failure = QByteArray(what) + ": " + QByteArray(std::strerror(err));
    };
    if (m_sockets.m_epoll < 0) {
        fail("epoll descriptor", m_sockets.failure());
        return;
    }
    // Never read: edge-triggered, every write is an event of its own, and the count
    // cannot come near its limit one write per wake-up.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        fail("wake-up descriptor", errno);
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = wakeToken;
    if (::epoll_ctl(m_sockets.m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) fail("wake-up descriptor's watch", errno);
}

laneLoop::~laneLoop()
{
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

laneLoop* laneLoop::here()
{
    // Asked at every connect: the cast is made once per dispatcher a thread has.
    thread_local QAbstractEventDispatcher* seen = nullptr;
    thread_local laneLoop* loop = nullptr;
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    if (d != seen) {
        seen = d;
        loop = dynamic_cast<laneLoop*>(d);
    }
    return loop;
}

bool laneLoop::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Without its epoll the loop could only spin, without its wake-up handle it would sleep
    // through every call posted to it: the process ends with why rather than either.
    if (!ok()) qFatal("laneLoop: a thread cannot run its loop without its %s", m_failure.constData());
    m_interrupted.store(false, std::memory_order_relaxed);
    // Whatever was posted before this point is sent next; a post after it marks the pass
    // so that it does not go to sleep.
    m_wake.store(running);
    emit awake();
    QCoreApplication::sendPostedEvents();

    // As under Qt's loop: the thread says it is about to block whenever nothing posted
    // waits, even if a timer is due at once.
    int timeout = 0;
    if ((flags & QEventLoop::WaitForMoreEvents) && !m_interrupted.load(std::memory_order_relaxed) &&
        m_wake.load() == running) {
        emit aboutToBlock();
        timeout = nextTimeout();
        int expected = running;
        if (timeout != 0 && !m_wake.compare_exchange_strong(expected, asleep)) timeout = 0;
    }
    int handled = 0;
    if (m_sockets.m_epoll >= 0) {
        std::array<epoll_event, eventsPerPass> events;
        int n = ::epoll_wait(m_sockets.m_epoll, events.data(), eventsPerPass, timeout);
        m_wake.store(running);
        for (int i = 0; i < n; ++i) {
            const quint64 token = events[size_t(i)].data.u64;
            if (token >> 32) {
                m_sockets.deliver(token, events[size_t(i)].events);
                ++handled;
            } else if (token & notifierToken) {
                if (!(flags & QEventLoop::ExcludeSocketNotifiers))
                    handled += activateNotifiers(int(token & ~notifierToken), events[size_t(i)].events);
            }
        }
    } else {
        m_wake.store(running);
    }
    handled += fireTimers();
    return handled > 0;
}

void laneLoop::wakeUp()
{
    if (m_wake.exchange(pending) == asleep && m_wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t w = ::write(m_wakeFd, &one, sizeof one);
    }
}

void laneLoop::interrupt()
{
    m_interrupted.store(true);
    wakeUp();
}

// Timers, as Qt's loop keeps them: a period restarts from the time it was due, or from
// now when the thread was too late for it.

std::vector<laneLoop::timer>::iterator laneLoop::findTimer(int id)
{
    return std::find_if(m_timers.begin(), m_timers.end(), [id](const timer& t) { return t.id == id; });
}

void laneLoop::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    m_timers.push_back({timerId, interval, timerType, object, nowNs() + interval * 1000000, false});
}

bool laneLoop::unregisterTimer(int timerId)
{
    const auto it = findTimer(timerId);
    if (it == m_timers.end()) return false;
    m_timers.erase(it);
    return true;
}

bool laneLoop::unregisterTimers(QObject* object)
{
    const auto from =
        std::remove_if(m_timers.begin(), m_timers.end(), [object](const timer& t) { return t.object == object; });
    const bool any = from != m_timers.end();
    m_timers.erase(from, m_timers.end());
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> laneLoop::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const timer& t : m_timers)
        if (t.object == object) list.append(TimerInfo(t.id, int(t.intervalMs), t.type));
    return list;
}

int laneLoop::remainingTime(int timerId)
{
    const auto it = findTimer(timerId);
    if (it == m_timers.end()) return -1;
    return int(std::max<qint64>(0, (it->dueNs - nowNs() + 999999) / 1000000));
}

int laneLoop::nextTimeout() const
{
    qint64 due = std::numeric_limits<qint64>::max();
    for (const timer& t : m_timers)
        if (!t.firing) due = std::min(due, t.dueNs);
    if (due == std::numeric_limits<qint64>::max()) return -1;
    const qint64 ms = (due - nowNs() + 999999) / 1000000;
    return int(std::clamp<qint64>(ms, 0, 1 << 30));
}

int laneLoop::fireTimers()
{
    if (m_timers.empty()) return 0;
    const qint64 now = nowNs();
    // Taken first: a timer's handler may start or stop any timer, itself included.
    m_due.clear();
    for (const timer& t : m_timers)
        if (t.dueNs <= now && !t.firing) m_due.push_back(t.id);
    int fired = 0;
    for (size_t i = 0; i < m_due.size(); ++i) {
        const int id = m_due[i];
        auto it = findTimer(id);
        if (it == m_timers.end() || it->firing) continue;
        it->dueNs += it->intervalMs * 1000000;
        if (it->dueNs <= now) it->dueNs = now + it->intervalMs * 1000000;
        it->firing = true;
        QTimerEvent e(id);
        QCoreApplication::sendEvent(it->object, &e);
        it = findTimer(id);
        if (it != m_timers.end()) it->firing = false;
        ++fired;
    }
    return fired;
}

// Socket notifiers: level-triggered, one registration per descriptor for all three kinds.

void laneLoop::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    m_notifiers[fd][size_t(notifier->type())] = notifier;
    watch(fd);
}

void laneLoop::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const auto it = m_notifiers.find(fd);
    if (it == m_notifiers.end() || it->second[size_t(notifier->type())] != notifier) return;
    it->second[size_t(notifier->type())] = nullptr;
    watch(fd);
}

void laneLoop::watch(int fd)
{
    const auto it = m_notifiers.find(fd);
    if (it == m_notifiers.end()) return;
    const auto& n = it->second;
    epoll_event ev{};
    ev.events = (n[QSocketNotifier::Read] ? EPOLLIN : 0u) | (n[QSocketNotifier::Write] ? EPOLLOUT : 0u) |
                (n[QSocketNotifier::Exception] ? EPOLLPRI : 0u);
    ev.data.u64 = notifierToken | quint64(fd);
    if (!ev.events) {
        ::epoll_ctl(m_sockets.m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_notifiers.erase(it);
        return;
    }
    if (::epoll_ctl(m_sockets.m_epoll, EPOLL_CTL_MOD, fd, &ev) != 0)
        ::epoll_ctl(m_sockets.m_epoll, EPOLL_CTL_ADD, fd, &ev);
}

int laneLoop::activateNotifiers(int fd, quint32 events)
{
    int activated = 0;
    const auto fire = [&](QSocketNotifier::Type type, quint32 when) {
        if (!(events & when)) return;
        // An earlier activation may have removed this one.
        const auto it = m_notifiers.find(fd);
        if (it == m_notifiers.end() || !it->second[size_t(type)]) return;
        QEvent e(QEvent::SockAct);
        QCoreApplication::sendEvent(it->second[size_t(type)], &e);
        ++activated;
    };
    fire(QSocketNotifier::Read, EPOLLIN | EPOLLHUP | EPOLLERR);
    fire(QSocketNotifier::Write, EPOLLOUT | EPOLLHUP | EPOLLERR);
    fire(QSocketNotifier::Exception, EPOLLPRI);
    return activated;
}
