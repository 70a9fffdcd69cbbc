#include "worker/engineTimer.h"

#include "worker/threadOwned.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace {
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// An entry this close to its time fires with the ones due now, one wake-up for all: a
// few milliseconds, or 5% of its interval, the slack of the platform's coarse timers.
// Never sooner: the thread is woken for the earliest deadline itself.
qint64 slackOf(int interval) { return std::max<qint64>(2, interval / 20); }

// A periodic timer's next period is put back this many entries at most among the later
// starts of its interval; a thread behind by more starts it from the last one (late by what
// the thread is behind, never early).
constexpr int mostMovedBack = 4;
} // namespace

// The deadlines of one thread's engine timers, driven by one timer of the thread.
class engineClock {
public:
    // A thread takes its clock with it.
    static engineClock& here()
    {
        return threadOwned<engineClock>([] { return new engineClock; });
    }

    // A timer's slot while it lives; a slot's serial tells its live entry from the ones
    // left behind by a stop, a restart or an earlier timer of the slot.
    quint32 add()
    {
        quint32 slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            slot = quint32(m_serials.size());
            m_serials.emplace_back();
            m_dueAt.emplace_back();
            m_expiries.emplace_back();
        }
        return slot;
    }
    void remove(quint32 slot)
    {
        ++m_serials[slot];
        m_expiries[slot] = nullptr;
        m_free.push_back(slot);
    }
    void setExpiry(quint32 slot, std::function<void()> f) { m_expiries[slot] = std::move(f); }
    // A running timer started again: its entry stays where it waits and only its deadline
    // moves on. An entry that comes to its queue's front before its timer's deadline waits
    // for it among the deferred ones.
    void moveOn(quint32 slot, qint64 at)
    {
        m_dueAt[slot] = at;
        ++m_work;
    }
    qint64 entries() const
    {
        qint64 n = qint64(m_deferred.size());
        for (const queue& q : m_queues) n += qint64(q.size());
        return n;
    }
    // Whatever entry the slot has waiting is left behind.
    void cancel(quint32 slot) { ++m_serials[slot]; }

    // The slot's live entry, due at `at`, after the ones of its interval started before.
    void schedule(quint32 slot, int interval, qint64 at)
    {
        const quint32 serial = ++m_serials[slot];
        m_dueAt[slot] = at;
        queue& q = queueOf(interval);
        q.push({at, slot, serial}, m_work);
        if (!m_driverArmed || at < m_driverAt) arm(nowMs());
    }

    qint64 work() const { return m_work; }

private:
    struct entry {
        qint64 at;
        quint32 slot;
        quint32 serial;
    };

    // A ring of entries in order of their deadlines.
    class queue {
    public:
        explicit queue(int interval) : m_interval(interval), m_slack(slackOf(interval)) {}
        int interval() const { return m_interval; }
        qint64 slack() const { return m_slack; }
        bool empty() const { return m_count == 0; }
        size_t size() const { return m_count; }
        const entry& front() const { return m_ring[m_head]; }
        void pop()
        {
            m_head = (m_head + 1) & (m_ring.size() - 1);
            --m_count;
        }
        void push(entry e, qint64& work)
        {
            if (m_count == m_ring.size()) grow();
            // Starts come in order of their deadlines; a periodic timer's next period
            // may end a little before the latest starts' and goes back among them.
            size_t i = m_count;
            for (int moved = 0; i > 0 && moved < mostMovedBack; ++moved) {
                ++work;
                entry& before = at(i - 1);
                if (before.at <= e.at) break;
                at(i) = before;
                --i;
            }
            if (i > 0 && at(i - 1).at > e.at) e.at = at(i - 1).at;
            ++work;
            at(i) = e;
            ++m_count;
        }

    private:
        entry& at(size_t i) { return m_ring[(m_head + i) & (m_ring.size() - 1)]; }
        void grow()
        {
            std::vector<entry> bigger(std::max<size_t>(64, m_ring.size() * 2));
            for (size_t i = 0; i < m_count; ++i) bigger[i] = at(i);
            m_ring.swap(bigger);
            m_head = 0;
        }

        int m_interval;
        qint64 m_slack;
        std::vector<entry> m_ring; // a power of two in size
        size_t m_head = 0, m_count = 0;
    };

    engineClock()
    {
        m_driver.setSingleShot(true);
        m_driver.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_driver, &QTimer::timeout, [this] { run(); });
    }

    // A thread's timers have a handful of intervals between them (a room's poll interval,
    // its time-outs): a look along a short list.
    queue& queueOf(int interval)
    {
        if (m_last < m_queues.size() && m_queues[m_last].interval() == interval) return m_queues[m_last];
        for (size_t i = 0; i < m_queues.size(); ++i)
            if (m_queues[i].interval() == interval) return m_queues[m_last = i];
        m_queues.emplace_back(interval);
        m_last = m_queues.size() - 1;
        return m_queues.back();
    }

    bool live(const entry& e) const { return m_serials[e.slot] == e.serial; }

    // An entry whose timer's deadline moved on, with the interval of its queue.
    struct deferred {
        qint64 at;
        quint32 slot;
        quint32 serial;
        int interval;
        // Ordered for a heap whose front is the earliest.
        bool operator<(const deferred& o) const { return at > o.at; }
    };

    void defer(const entry& e, int interval)
    {
        m_deferred.push_back({m_dueAt[e.slot], e.slot, e.serial, interval});
        std::push_heap(m_deferred.begin(), m_deferred.end());
        ++m_work;
    }

    // The timer of a live entry is due: its next period is scheduled, then it runs.
    void fire(quint32 slot, int interval, qint64 now)
    {
        // A timer keeps firing at its interval while enabled: its next period starts when
        // this one was due, or now when the thread was behind.
        qint64 next = m_dueAt[slot] + interval;
        if (next <= now) next = now + interval;
        schedule(slot, interval, next);
        if (m_expiries[slot]) {
            const std::function<void()> f = m_expiries[slot];
            f(); // may start, stop or delete any timer, this one included
        }
    }

    void arm(qint64 now)
    {
        // Entries left behind at the fronts are dropped here: no wake-up for them.
        qint64 next = std::numeric_limits<qint64>::max();
        for (queue& q : m_queues) {
            while (!q.empty() && !live(q.front())) q.pop();
            ++m_work;
            if (!q.empty()) next = std::min(next, q.front().at);
        }
        while (!m_deferred.empty() && m_serials[m_deferred.front().slot] != m_deferred.front().serial) {
            std::pop_heap(m_deferred.begin(), m_deferred.end());
            m_deferred.pop_back();
        }
        if (!m_deferred.empty()) next = std::min(next, m_deferred.front().at);
        if (next == std::numeric_limits<qint64>::max()) {
            m_driver.stop();
            m_driverArmed = false;
            return;
        }
        m_driverArmed = true;
        m_driverAt = next;
        m_driver.start(int(std::clamp<qint64>(next - now, 0, std::numeric_limits<int>::max())));
    }

    void run()
    {
        m_driverArmed = false; // it fired: single-shot
        // Read once: a later time would only let more entries fire now, never fewer.
        const qint64 now = nowMs();
        // By index: an expiry may start timers of a new interval, which adds a queue.
        for (size_t i = 0; i < m_queues.size(); ++i) {
            for (;;) {
                queue& q = m_queues[i];
                ++m_work;
                if (q.empty() || q.front().at - q.slack() > now) break;
                const entry e = q.front();
                q.pop();
                if (!live(e)) continue;
                const int interval = q.interval();
                if (m_dueAt[e.slot] - slackOf(interval) > now) defer(e, interval);
                else fire(e.slot, interval, now);
            }
        }
        while (!m_deferred.empty()) {
            const deferred d = m_deferred.front();
            ++m_work;
            if (d.at - slackOf(d.interval) > now) break;
            std::pop_heap(m_deferred.begin(), m_deferred.end());
            m_deferred.pop_back();
            if (m_serials[d.slot] != d.serial) continue;
            // Moved on again meanwhile: it waits for its new deadline.
            if (m_dueAt[d.slot] - slackOf(d.interval) > now) defer({d.at, d.slot, d.serial}, d.interval);
            else fire(d.slot, d.interval, now);
        }
        arm(nowMs());
    }

    QTimer m_driver;
    qint64 m_driverAt = 0;
    bool m_driverArmed = false;
    std::vector<queue> m_queues;
    size_t m_last = 0;
    // By slot: the serial of its live entry (what a stop and every check of an entry
    // reads), when that entry is due, what it runs.
    std::vector<quint32> m_serials;
    std::vector<qint64> m_dueAt;
    std::vector<std::function<void()>> m_expiries;
    std::vector<quint32> m_free;
    std::vector<deferred> m_deferred; // a heap, the earliest first
    qint64 m_work = 0;
};

engineTimer::engineTimer() : m_clock(&engineClock::here()) { m_slot = m_clock->add(); }

engineTimer::~engineTimer() { m_clock->remove(m_slot); }

void engineTimer::setExpiry(std::function<void()> f) { m_clock->setExpiry(m_slot, std::move(f)); }

qint64 engineTimer::clockWork() { return engineClock::here().work(); }

qint64 engineTimer::clockEntries() { return engineClock::here().entries(); }

void engineTimer::restart()
{
    // Running: only its deadline moves on. A watchdog is started again at every call of its
    // object, and an entry for each start would fill its clock with thousands of entries
    // left behind.
    if (m_enabled && m_interval > 0) {
        m_clock->moveOn(m_slot, nowMs() + m_interval);
        return;
    }
    setEnabled(true);
}

void engineTimer::setEnabled(bool on)
{
    const bool was = m_enabled;
    m_enabled = on;
    if (!on || m_interval <= 0) {
        // Only an enabled timer has an entry waiting: stopping a stopped one costs nothing.
        if (was) m_clock->cancel(m_slot);
        return;
    }
    m_clock->schedule(m_slot, m_interval, nowMs() + m_interval);
}
