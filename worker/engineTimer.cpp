#include "worker/engineTimer.h"

#include "worker/threadOwned.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <queue>
#include <vector>

namespace {
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// An entry this close to its time fires with the ones due now, one wake-up for all: a
// few milliseconds, or 5% of its interval, the slack of the platform's coarse timers.
qint64 slackOf(int interval) { return std::max<qint64>(2, interval / 20); }
} // namespace

// The deadlines of one thread's engine timers, driven by one timer of the thread.
class engineClock {
public:
    // A thread takes its clock with it.
    static engineClock& here()
    {
        return threadOwned<engineClock>([] { return new engineClock; });
    }

    // A timer's place in the clock: a slot of its own while it lives, whose generation
    // tells its entries from those of a timer that had the slot before.
    void add(engineTimer* t)
    {
        quint32 slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            slot = quint32(m_timers.size());
            m_timers.push_back(nullptr);
            m_generations.push_back(0);
        }
        m_timers[slot] = t;
        t->m_key = (quint64(m_generations[slot]) << 32) | slot;
    }
    void remove(engineTimer* t)
    {
        const quint32 slot = quint32(t->m_key);
        m_timers[slot] = nullptr;
        ++m_generations[slot];
        m_free.push_back(slot);
    }

    void schedule(engineTimer* t, qint64 at)
    {
        t->m_entryAt = at;
        m_heap.push({at, slackOf(t->m_interval), t->m_key});
        if (!m_driver.isActive() || at < m_driverAt) arm(nowMs());
    }

private:
    struct entry {
        qint64 at;
        qint64 slack;
        quint64 key;
        bool operator>(const entry& o) const { return at > o.at; }
    };

    // The live timer an entry names, or null when its timer is gone.
    engineTimer* timerOf(quint64 key) const
    {
        const quint32 slot = quint32(key);
        return m_generations[slot] == quint32(key >> 32) ? m_timers[slot] : nullptr;
    }

    engineClock()
    {
        m_driver.setSingleShot(true);
        m_driver.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_driver, &QTimer::timeout, [this] { run(); });
    }

    void arm(qint64 now)
    {
        if (m_heap.empty()) {
            m_driver.stop();
            return;
        }
        m_driverAt = m_heap.top().at;
        m_driver.start(int(std::max<qint64>(0, m_driverAt - now)));
    }

    void run()
    {
        qint64 now = nowMs();
        while (!m_heap.empty() && m_heap.top().at - m_heap.top().slack <= now) {
            const entry e = m_heap.top();
            m_heap.pop();
            engineTimer* t = timerOf(e.key);
            // Entries of a timer that is gone, or that was put back for a later time.
            if (!t || t->m_entryAt != e.at) continue;
            t->m_entryAt = -1;
            if (!t->due(now)) continue;
            if (t->m_onExpiry) {
                const std::function<void()> f = t->m_onExpiry;
                f(); // may restart, stop or delete any timer, this one included
            }
            now = nowMs();
        }
        arm(now);
    }

    QTimer m_driver;
    qint64 m_driverAt = 0;
    std::priority_queue<entry, std::vector<entry>, std::greater<entry>> m_heap;
    // Timers by slot: an entry finds its timer without a search.
    std::vector<engineTimer*> m_timers;
    std::vector<quint32> m_generations;
    std::vector<quint32> m_free;
};

engineTimer::engineTimer() : m_clock(&engineClock::here()) { m_clock->add(this); }

engineTimer::~engineTimer() { m_clock->remove(this); }

void engineTimer::setEnabled(bool on)
{
    m_enabled = on;
    if (!on || m_interval <= 0) return; // an entry still in the clock finds out when it comes due
    const qint64 now = nowMs();
    m_dueAt = now + m_interval;
    if (m_entryAt >= 0 && m_entryAt <= m_dueAt) return;
    m_clock->schedule(this, m_dueAt);
}

bool engineTimer::due(qint64 now)
{
    if (!armed()) return false;
    if (m_dueAt - slackOf(m_interval) > now) {
        m_clock->schedule(this, m_dueAt);
        return false;
    }
    // It keeps firing at its interval while enabled.
    m_dueAt += m_interval;
    if (m_dueAt <= now) m_dueAt = now + m_interval;
    m_clock->schedule(this, m_dueAt);
    return true;
}
