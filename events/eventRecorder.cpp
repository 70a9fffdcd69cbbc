#include "events/eventRecorder.h"

#include <QPointer>

#include <time.h>

#include <utility>

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An unusable store is tried again this long after it failed: a lock another program
// holds, or a disk that was full, is usually gone by then.
constexpr int retryPauseMs = 30000;
constexpr qint64 dayMs = 24 * 3600 * 1000;

const QString historyUnavailable = QStringLiteral("The history is not available now");

} // namespace

eventRecorder::eventRecorder(QObject* parent)
    : QObject(parent), m_historyClock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(1000);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { writeGathered(false); });
    m_pruneTimer.setInterval(24 * 3600 * 1000);
    connect(&m_pruneTimer, &QTimer::timeout, this, &eventRecorder::prune);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryPauseMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &eventRecorder::tryOpen);
}

eventRecorder::~eventRecorder()
{
    flush();
    m_thread.post([this] { m_store.reset(); });
    m_thread.stop();
}

void eventRecorder::start(const QString& path, int pruneDays, int recentClosed)
{
    m_path = path;
    m_pruneDays = std::max(alertSettingsKeys::pruneDays.lowest, pruneDays);
    m_recentClosed = recentClosed;
    tryOpen();
}

void eventRecorder::tryOpen()
{
    if (m_opening || m_working || m_path.isEmpty()) return;
    m_opening = true;
    const bool read = !m_read;
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-m_pruneDays);
    const qint64 historyBefore = m_historyClock() - m_historyDays * dayMs;
    m_thread.post([this, read, before, historyBefore, path = m_path, recent = m_recentClosed] {
        const qint64 t0 = threadCpuNs();
        auto got = std::make_shared<loaded>();
        QString error;
        m_store = std::make_unique<eventStore>();
        bool ok = m_store->open(path);
        if (ok && read) {
            m_store->prune(before);
            m_store->pruneHistory(historyBefore);
            got->events = m_store->load(recent, &ok);
            got->maxId = m_store->maxId();
            got->read = ok;
        }
        if (!ok) {
            error = m_store->lastError();
            m_store.reset();
            got->events.clear();
        }
        m_cpuNs += threadCpuNs() - t0;
        if (!ok && error.isEmpty()) error = path + ": cannot be opened";
        m_thread.answer(this, [this, got, error] { openDone(*got, error); });
    });
}

void eventRecorder::openDone(const loaded& got, const QString& error)
{
    m_opening = false;
    if (!error.isEmpty()) {
        reportFailure(error);
        return;
    }
    m_working = true;
    if (got.read) m_read = true;
    m_pruneTimer.start();
    emit opened(got);
    // Open is not yet usable (a full disk, a lock on writing): the store counts as back
    // once what was handed to it now is written.
    if (m_gathered.empty() && m_historyGathered.empty()) confirmed();
    else writeGathered(false, true);
}

void eventRecorder::confirmed()
{
    if (!m_working) return;
    m_reported = false;
    emit inUse();
}

void eventRecorder::record(const storeOp& op)
{
    if (!m_working) return;
    m_gathered.push_back(op);
    if (!m_writeTimer.isActive()) m_writeTimer.start();
}

void eventRecorder::recordHistory(std::vector<historyChange>& changes)
{
    if (m_working) {
        m_historyGathered.append(changes);
        if (!m_writeTimer.isActive()) m_writeTimer.start();
    }
    changes.clear();
}

void eventRecorder::flush() { writeGathered(true); }

void eventRecorder::queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                              std::function<void(const roomHistory&)> done)
{
    // What was recorded before the question is part of the answer.
    writeGathered(false);
    QPointer<QObject> to(receiver);
    m_thread.post([this, host, fromMs, toMs, to, done = std::move(done)] {
        const qint64 t0 = threadCpuNs();
        auto got = std::make_shared<roomHistory>();
        if (m_store) {
            *got = m_store->history().room(host, fromMs, toMs);
        } else {
            got->available = false;
            got->error = historyUnavailable;
            got->host = host;
        }
        m_cpuNs += threadCpuNs() - t0;
        // Handed through the recorder, which outlives its thread: the asker may be gone by then.
        m_thread.answer(this, [to, got, done] {
            if (to) done(*got);
        });
    });
}

void eventRecorder::queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done)
{
    // What was recorded before the question is part of the answer.
    writeGathered(false);
    ++m_fleetAsked;
    m_fleetMostOut = std::max(m_fleetMostOut, ++m_fleetOut);
    QPointer<QObject> to(receiver);
    m_thread.post([this, q, to, done = std::move(done)] {
        const qint64 t0 = threadCpuNs();
        auto got = std::make_shared<fleetCharts>();
        if (m_store) {
            *got = m_store->history().fleet(q);
        } else {
            got->available = false;
            got->error = historyUnavailable;
        }
        m_cpuNs += threadCpuNs() - t0;
        // Handed through the recorder, which outlives its thread: the asker may be gone by then.
        m_thread.answer(this, [this, to, got, done] {
            --m_fleetOut;
            if (to) done(*got);
        });
    });
}

void eventRecorder::writeGathered(bool wait, bool confirm)
{
    m_writeTimer.stop();
    if (!m_working) return;
    if (m_gathered.empty() && m_historyGathered.empty()) {
        // A write handed over before (the timer's, a query's) may still be running: waiting
        // means waiting for it too.
        if (wait) m_thread.postAndWait([] {});
        return;
    }
    auto batch = std::make_shared<std::vector<storeOp>>(std::move(m_gathered));
    auto history = std::make_shared<historyBlocks>(std::exchange(m_historyGathered, {}));
    m_gathered.clear();
    auto job = [this, batch, history, confirm] {
        if (!m_store) return;
        const qint64 t0 = threadCpuNs();
        const bool ok = m_store->write(*batch, history->blocks());
        m_cpuNs += threadCpuNs() - t0;
        ++m_transactions;
        if (ok && confirm) m_thread.answer(this, [this] { confirmed(); });
        if (ok) return;
        // Closed, and opened again on the next try: what was not written is handed to
        // the store anew by the event centre then.
        const QString why = m_store->lastError();
        m_store.reset();
        m_thread.answer(this, [this, why] { reportFailure(why); });
    };
    if (wait) m_thread.postAndWait(job);
    else m_thread.post(job);
}

void eventRecorder::prune()
{
    if (!m_working) return;
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-m_pruneDays);
    const qint64 historyBefore = m_historyClock() - m_historyDays * dayMs;
    m_thread.post([this, before, historyBefore] {
        if (!m_store) return;
        const qint64 t0 = threadCpuNs();
        m_store->prune(before);
        m_store->pruneHistory(historyBefore);
        m_cpuNs += threadCpuNs() - t0;
    });
}

void eventRecorder::reportFailure(const QString& why)
{
    m_working = false;
    m_gathered.clear();
    m_historyGathered = {};
    m_writeTimer.stop();
    m_pruneTimer.stop();
    m_retryTimer.start();
    if (m_reported) return;
    m_reported = true;
    emit failed(why);
}
