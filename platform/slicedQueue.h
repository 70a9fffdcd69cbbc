#pragma once
// Work a thread receives in bulk (thousands of rooms' events at once, a worker's rooms
// coming back to its successor) and does a slice at a time, so that its timers and drawing
// get their turn in between. Items are handed out in the order they came, also those that
// come while a slice is under way. However long the thread stays behind, an item is moved
// in once and out once: the items live in blocks of a fixed size, and a queue that grows
// takes one more block and never moves what it holds (a thread that is 50,000 items behind
// does not stop to copy them all). The queue lets go of an item as it hands it out: a
// thread that never catches up holds only what it has still to do (an item's move leaves
// its slot empty, as Qt's texts and pointers and a std::function do). A few emptied blocks
// are kept for reuse, so a steady stream of batches asks the heap for next to nothing (the
// list of blocks, now and then).
//
// slicedJob (platform/slicedJob.h) runs such a queue on its thread's event loop; every
// sliced piece of work of the program goes through the two, with the one slice length.
#include <QElapsedTimer>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace platform {
// How long a slice of work holds its thread: a timer or a drawing that comes due meanwhile
// waits no longer than this (a frame is 16 ms).
inline constexpr qint64 sliceMs = 8;
} // namespace platform

template <typename T>
class slicedQueue {
public:
    // Takes every item of batch; batch is left empty.
    void append(std::vector<T>& batch)
    {
        for (T& item : batch) {
            if (m_blocks.empty() || m_tail == blockSlots) {
                m_blocks.push_back(takeBlock());
                m_tail = 0;
            }
            m_blocks.back()[m_tail++] = std::move(item);
            ++m_count;
        }
        batch.clear();
    }
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }
    // Items handed out that the queue still holds: none, each slot is emptied as its item
    // is moved out.
    size_t keptAfterHandingOut() const { return 0; }

    // The item handed out next; the queue must not be empty.
    const T& front() const { return m_blocks.front()[m_head]; }

    // Hands the items to handle(T&), in order, until none is left or sliceMs have passed;
    // true when some remain. The item handed out has already left the queue, so handle may
    // append to it.
    template <typename F>
    bool runSlice(qint64 sliceMs, F&& handle)
    {
        return runSlice(sliceMs, handle, [](const T&) { return true; });
    }
    // The same, stopping also at an item that is not ready (ready(const T&) false): it and
    // every item behind it wait, in order, for a later slice; and after maxItems items when
    // that is above 0.
    template <typename F, typename R>
    bool runSlice(qint64 sliceMs, F&& handle, R&& ready, qint64 maxItems = 0)
    {
        QElapsedTimer spent;
        spent.start();
        qint64 handled = 0;
        while (m_count > 0) {
            if (!ready(front())) return true;
            T item = std::move(m_blocks.front()[m_head]);
            --m_count;
            if (++m_head == blockSlots || m_count == 0) dropFront();
            handle(item);
            if (m_count > 0 && (spent.elapsed() >= sliceMs || ++handled == maxItems)) return true;
        }
        return false;
    }

private:
    static constexpr size_t blockSlots = 1024;
    static constexpr size_t keptBlocks = 4;
    using block = std::unique_ptr<T[]>;

    block takeBlock()
    {
        if (m_spare.empty()) return std::make_unique<T[]>(blockSlots);
        block b = std::move(m_spare.back());
        m_spare.pop_back();
        return b;
    }
    // The front block is done with (all of it handed out, or the queue is empty).
    void dropFront()
    {
        if (m_spare.size() < keptBlocks) m_spare.push_back(std::move(m_blocks.front()));
        m_blocks.pop_front();
        m_head = 0;
        if (m_blocks.empty()) m_tail = 0;
    }

    std::deque<block> m_blocks; // in order; the front one from m_head, the back one up to m_tail
    std::vector<block> m_spare;
    size_t m_head = 0;
    size_t m_tail = 0;
    size_t m_count = 0;
};
