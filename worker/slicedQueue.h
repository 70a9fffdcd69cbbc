#pragma once
// Work a thread receives in bulk (thousands of rooms' events at once, a worker's rooms
// coming back to its successor) and does a slice at a time, so that its timers and drawing
// get their turn in between. Items are handed out in the order they came, also those that
// come while a slice is under way. An item is moved in once and out once however long the
// thread stays behind, and the queue lets go of it as it hands it out: a thread that never
// catches up holds only what it has still to do.
#include <QElapsedTimer>

#include <deque>
#include <utility>
#include <vector>

template <typename T>
class slicedQueue {
public:
    void append(T&& item) { m_items.push_back(std::move(item)); }
    // Takes every item of batch; batch is left empty.
    void append(std::vector<T>& batch)
    {
        for (T& item : batch) m_items.push_back(std::move(item));
        batch.clear();
    }
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    // Items handed out that the queue still holds: none, each leaves as it is handed out.
    size_t keptAfterHandingOut() const { return 0; }

    // Hands the items to handle(T&), in order, until none is left or sliceMs have passed;
    // true when some remain. The item handed out has already left the queue, so handle may
    // append, or run a nested event loop that takes the next ones.
    template <typename F>
    bool runSlice(qint64 sliceMs, F&& handle)
    {
        QElapsedTimer spent;
        spent.start();
        while (!m_items.empty()) {
            T item = std::move(m_items.front());
            m_items.pop_front();
            handle(item);
            if (!m_items.empty() && spent.elapsed() >= sliceMs) return true;
        }
        return false;
    }

private:
    std::deque<T> m_items;
};
