/*
 * Keeps the sockets of one thread in one epoll descriptor and a table of slots that map each
 * registration to its owner. add takes a free slot or appends one and hands out a token: the
 * slot's index in the low 32 bits and its generation in the high 32. remove bumps the slot's
 * generation and frees it, so deliver drops any event still carrying the old token. Events reach
 * deliver through dispatch, run by a Qt notifier on the epoll descriptor, or straight from
 * laneLoop's own wait.
 */
#include "worker/laneEpoll.h"

#include "worker/laneLoop.h"
#include "worker/threadOwned.h"

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
// Events taken per wake-up; more wait for the loop's next pass, after timers and calls.
constexpr int eventsPerPass = 512;
} // namespace

laneEpoll& laneEpoll::here()
{
    // A laneLoop thread waits on its loop's epoll itself.
    if (laneLoop* loop = laneLoop::here()) return loop->sockets();
    // Watched, since here the thread's Qt event loop must hand out the events.
    return threadOwned<laneEpoll>([] { return new laneEpoll(true); });
}

laneEpoll::laneEpoll(bool watched)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // add then refuses every registration, returning 0.
    if (m_epoll < 0) m_failure = errno;
    if (m_epoll < 0 || !watched) return;
    m_notifier = new QSocketNotifier(qintptr(m_epoll), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { dispatch(); });
}

laneEpoll::~laneEpoll()
{
    delete m_notifier;
    if (m_epoll >= 0) ::close(m_epoll);
}

quint64 laneEpoll::add(int fd, client* c)
{
    if (m_epoll < 0) return 0;
    quint32 slot;
    // A reused slot already carries the generation that remove bumped, so its new token differs
    // from the old one.
    if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else {
        slot = quint32(m_slots.size());
        m_slots.emplace_back();
    }
    // For example, slot 5 at generation 3 gives token 0x0000000300000005. Generations start at 1
    // and never become 0, so no token is 0 and none matches the loop's own generation-0 tokens.
    const quint64 token = (quint64(m_slots[slot].generation) << 32) | slot;
    epoll_event ev{};
    // Edge-triggered, a change of readiness is reported once, so the owner must read or write
    // until the kernel would block.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = token;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        // No token left this call, so the slot goes back unchanged and without an owner.
        m_free.push_back(slot);
        return 0;
    }
    m_slots[slot].owner = c;
    return token;
}

void laneEpoll::remove(quint64 token, int fd, bool listed)
{
    if (!token) return;
    const quint32 slot = quint32(token);
    // A stale or repeated token is ignored.
    if (slot >= m_slots.size() || m_slots[slot].generation != quint32(token >> 32)) return;
    if (listed) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_slots[slot].owner = nullptr;
    // On wrap-around, 0 is skipped and 1 is used instead.
    if (++m_slots[slot].generation == 0) m_slots[slot].generation = 1;
    m_free.push_back(slot);
}

void laneEpoll::dispatch()
{
    std::array<epoll_event, eventsPerPass> events;
    int n;
    // A time-out of 0 takes only what is ready, retrying when a signal interrupts; on any other
    // error n is negative and nothing is delivered.
    do n = ::epoll_wait(m_epoll, events.data(), eventsPerPass, 0);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) deliver(events[size_t(i)].data.u64, events[size_t(i)].events);
}

void laneEpoll::deliver(quint64 token, quint32 events)
{
    const quint32 slot = quint32(token);
    // A socket closed by an earlier event of this batch has left its slot.
    if (slot >= m_slots.size()) return;
    const struct slot& s = m_slots[slot];
    if (s.generation != quint32(token >> 32) || !s.owner) return;
    s.owner->socketEvent(events);
}
