/*
 * Runs posted jobs in order on a private QThread through a context object moved onto that thread;
 * answer() sends results back to a receiver's own thread. stop() queues the thread's quit behind
 * the jobs already posted and waits for the thread to end. After stop(), post and postAndWait do
 * nothing, because the context pointer is then null.
 */
#include "platform/workThread.h"

namespace platform {

workThread::workThread(const QString& name, QThread::Priority priority) : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    // The thread's end deletes the context, so stop() only nulls the pointer and never deletes it
    // itself.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.setObjectName(name);
    m_thread.start(priority);
}

workThread::~workThread() { stop(); }

void workThread::post(std::function<void()> job)
{
    if (m_context) QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

void workThread::postAndWait(std::function<void()> job)
{
    if (m_context) QMetaObject::invokeMethod(m_context, std::move(job), Qt::BlockingQueuedConnection);
}

void workThread::answer(QObject* receiver, std::function<void()> f) const
{
    if (!stopping()) QMetaObject::invokeMethod(receiver, std::move(f), Qt::QueuedConnection);
}

void workThread::stop()
{
    // exchange turns a second stop, such as the destructor's after an explicit call, into an
    // immediate return.
    if (m_stopping.exchange(true)) return;
    // Queued behind the jobs already posted, so each of them still runs.
    QMetaObject::invokeMethod(
        m_context, [this] { m_thread.quit(); }, Qt::QueuedConnection);
    m_thread.wait();
    m_context = nullptr; // gone with the thread
}

} // namespace platform
