#include "events/eventRecorder.h"

#include <QPointer>

#include <time.h>

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

eventRecorder::eventRecorder(QObject* parent) : QObject(parent)
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(1000);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { writeGathered(false); });
    m_pruneTimer.setInterval(24 * 3600 * 1000);
    connect(&m_pruneTimer, &QTimer::timeout, this, &eventRecorder::prune);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("eventStore"));
    m_thread.start(QThread::LowPriority);
}

eventRecorder::~eventRecorder()
{
    writeGathered(true);
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_store.reset();
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

eventRecorder::loaded eventRecorder::start(const QString& path, int pruneDays, int recentClosed)
{
    m_pruneDays = std::max(1, pruneDays);
    loaded result;
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-m_pruneDays);
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            const qint64 t0 = threadCpuNs();
            m_store = std::make_unique<eventStore>();
            if (!m_store->open(path)) {
                result.error = m_store->lastError();
                m_store.reset();
                return;
            }
            m_store->prune(before);
            result.events = m_store->load(recentClosed);
            result.maxId = m_store->maxId();
            result.ok = true;
            m_cpuNs += threadCpuNs() - t0;
        },
        Qt::BlockingQueuedConnection);
    m_working = result.ok;
    if (m_working) m_pruneTimer.start();
    else reportFailure(result.error);
    return result;
}

void eventRecorder::record(const storeOp& op)
{
    if (!m_working) return;
    m_gathered.push_back(op);
    if (!m_writeTimer.isActive()) m_writeTimer.start();
}

void eventRecorder::flush() { writeGathered(true); }

void eventRecorder::writeGathered(bool wait)
{
    m_writeTimer.stop();
    if (!m_working || m_gathered.empty()) return;
    auto batch = std::make_shared<std::vector<storeOp>>(std::move(m_gathered));
    m_gathered.clear();
    QPointer<eventRecorder> self(this);
    auto job = [this, batch, self] {
        if (!m_store) return;
        const qint64 t0 = threadCpuNs();
        const bool ok = m_store->write(*batch);
        m_cpuNs += threadCpuNs() - t0;
        ++m_transactions;
        if (ok) return;
        const QString why = m_store->lastError();
        m_store.reset();
        QMetaObject::invokeMethod(self.data(), [self, why] {
            if (self) self->reportFailure(why);
        });
    };
    QMetaObject::invokeMethod(m_context, job, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void eventRecorder::prune()
{
    if (!m_working) return;
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-m_pruneDays);
    QMetaObject::invokeMethod(m_context, [this, before] {
        if (!m_store) return;
        const qint64 t0 = threadCpuNs();
        m_store->prune(before);
        m_cpuNs += threadCpuNs() - t0;
    });
}

void eventRecorder::reportFailure(const QString& why)
{
    m_working = false;
    m_gathered.clear();
    m_writeTimer.stop();
    m_pruneTimer.stop();
    if (m_reported) return;
    m_reported = true;
    emit failed(why);
}
