#pragma once
// Work a thread receives in bulk (thousands of rooms' events at once, a worker's rooms
// coming back to its successor) and does a slice at a time, so that its timers and drawing
// get their turn in between. Items are handed out in the order they came, also those that
// come while a slice is under way. However long the thread stays behind, an item is moved
// in once and out once (and now and then once more as the queue grows), and the queue lets
// go of it as it hands it out: a thread that never catches up holds only what it has still
// to do (an item's move leaves its slot empty, as Qt's texts and pointers and a
// std::function do). The items live in one ring of slots that is reused, so a steady
// stream of batches asks the heap for nothing.
#include <QElapsedTimer>

#include <utility>
#include <vector>

template <typename T>
class slicedQueue {
public:
    // Takes every item of batch; batch is left empty.
    void append(std::vector<T>& batch)
    {
        if (m_count + batch.size() > m_ring.size()) grow(m_count + batch.size());
        for (T& item : batch) {
            m_ring[(m_head + m_count) & (m_ring.size() - 1)] = std::move(item);
            ++m_count;
        }
        batch.clear();
    }
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }
    // Items handed out that the queue still holds: none, each slot is emptied as its item
    // is moved out.
    size_t keptAfterHandingOut() const { return 0; }

    // Hands the items to handle(T&), in order, until none is left or sliceMs have passed;
    // true when some remain. The item handed out has already left the queue, so handle may
    // append, or run a nested event loop that takes the next ones.
    template <typename F>
    bool runSlice(qint64 sliceMs, F&& handle)
    {
        QElapsedTimer spent;
        spent.start();
        while (m_count > 0) {
            T item = std::move(m_ring[m_head]);
            m_head = (m_head + 1) & (m_ring.size() - 1);
            --m_count;
            handle(item);
            if (m_count > 0 && spent.elapsed() >= sliceMs) return true;
        }
        // A burst that grew the ring far gives its memory back once it is done.
        if (m_count == 0 && m_ring.size() > keptSlots) std::vector<T>().swap(m_ring);
        return false;
    }

private:
    static constexpr size_t keptSlots = 4096;

    void grow(size_t atLeast)
    {
        size_t n = 64;
        while (n < atLeast) n *= 2;
        std::vector<T> ring(n);
        for (size_t i = 0; i < m_count; ++i) ring[i] = std::move(m_ring[(m_head + i) & (m_ring.size() - 1)]);
        m_ring.swap(ring);
        m_head = 0;
    }

    std::vector<T> m_ring; // a power of two in size (or empty)
    size_t m_head = 0;
    size_t m_count = 0;
};
