#pragma once
// Work off the window's thread, in one shape: a QThread with a context object living on
// it. Jobs run there one after another in the order they were posted; what they find goes
// back to an object of the window's thread with answer(). Ending it asks the job under way
// to stop (a long one, such as a network transfer, looks at stopping() at least every
// second), lets the queued ones run (they see stopping() too), and waits for the thread:
// the program's close never waits on a server that stopped answering.
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>

namespace platform {

class workThread {
public:
    explicit workThread(const QString& name, QThread::Priority priority = QThread::InheritPriority);
    ~workThread(); // stop()
    workThread(const workThread&) = delete;
    workThread& operator=(const workThread&) = delete;

    // Runs job on the thread after what was posted before; returns at once.
    void post(std::function<void()> job);
    // The same, and waits until it has run.
    void postAndWait(std::function<void()> job);
    // Hands f to receiver's thread, unless the thread is stopping: its owner is going
    // then, and takes no more news. The receiver outlives the thread (it owns it).
    void answer(QObject* receiver, std::function<void()> f) const;

    // Asks the job under way to end, runs the queued ones and waits for the thread to end.
    // What is posted afterwards is dropped.
    void stop();
    // Safe from any thread.
    bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }

private:
    QThread m_thread;
    QObject* m_context; // lives on m_thread, deleted as it ends; nullptr then
    std::atomic<bool> m_stopping{false};
};

} // namespace platform
