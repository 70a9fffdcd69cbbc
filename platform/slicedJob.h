#pragma once
// Work done a slice at a time on the thread's own event loop: the items wait in a
// slicedQueue, each turn of the loop takes them for one slice (platform::sliceMs), and
// the window draws and runs its timers between two slices. Nothing here runs an event loop
// of its own: an item is never taken from inside another's handling.
//
// An item may wait for something done elsewhere (a large message decoded on another thread):
// while ready says no, it and the items behind it stay where they are, in order, and the
// job sleeps until wake() is called.
//
// The job belongs to the thread that made it; it must not be destroyed from inside one of
// its own steps.
#include "platform/slicedQueue.h"

#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace platform {

// Slices under way on the calling thread (0 or 1 unless an event loop runs inside a slice,
// which is what a test of "no nested event loop" looks for).
inline thread_local qint32 slicesUnderWayHere = 0;

template <typename T>
class slicedJob {
public:
    struct steps {
        std::function<void(T&)> take;          // one item
        std::function<bool(const T&)> ready{}; // false: this item holds the queue until wake()
        std::function<void()> begin{};         // before a slice takes its first item
        std::function<void(bool done)> end{};  // after a slice; done: no item is left
        // At most this many items a slice (0: as many as sliceMs allows): work whose items
        // are many and short is bounded by its count as well as by the clock, which a slice
        // reads only between two items.
        qint64 maxItems = 0;
    };

    explicit slicedJob(steps s) : m_steps(std::move(s))
    {
        m_turn.setSingleShot(true);
        m_turn.setInterval(0);
        m_turn.callOnTimeout([this] { turn(); });
    }
    slicedJob(const slicedJob&) = delete;
    slicedJob& operator=(const slicedJob&) = delete;

    // Takes every item of batch (batch is left empty); a slice follows on a later turn of the
    // event loop, also for an empty batch (its end then tells done).
    void add(std::vector<T>& batch)
    {
        m_queue.append(batch);
        wake();
    }
    void add(T item)
    {
        std::vector<T> one;
        one.push_back(std::move(item));
        add(one);
    }
    // Something an item waited for came: a slice follows on a later turn.
    void wake()
    {
        if (!m_inSlice && !m_turn.isActive()) m_turn.start();
    }
    // The items still waiting are dropped, untaken; no slice follows for them, and a slice
    // under way ends without telling done.
    void clear()
    {
        m_queue = slicedQueue<T>();
        m_turn.stop();
        m_dropped = m_inSlice;
    }
    bool isEmpty() const { return m_queue.empty(); }
    size_t size() const { return m_queue.size(); }
    bool inSlice() const { return m_inSlice; }
    qint64 slicesRun() const { return m_slices; }

private:
    bool frontReady() const { return !m_steps.ready || m_queue.empty() || m_steps.ready(m_queue.front()); }

    void turn()
    {
        if (m_inSlice) return;
        if (!frontReady()) return; // wake() brings the next turn
        m_inSlice = true;
        ++slicesUnderWayHere;
        ++m_slices;
        if (m_steps.begin) m_steps.begin();
        if (m_steps.ready) m_queue.runSlice(sliceMs, m_steps.take, m_steps.ready, m_steps.maxItems);
        else
            m_queue.runSlice(
                sliceMs, m_steps.take, [](const T&) { return true; }, m_steps.maxItems);
        --slicesUnderWayHere;
        m_inSlice = false;
        const bool done = m_queue.empty() && !std::exchange(m_dropped, false);
        if (!m_queue.empty() && frontReady()) m_turn.start();
        // Last: end may start new work on this job (or on a new one).
        if (m_steps.end) m_steps.end(done);
    }

    steps m_steps;
    slicedQueue<T> m_queue;
    QTimer m_turn;
    bool m_inSlice = false;
    bool m_dropped = false; // cleared during the slice under way
    qint64 m_slices = 0;
};

} // namespace platform
