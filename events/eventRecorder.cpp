#include "events/eventRecorder.h"

#include <QPointer>

#include <array>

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

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

// What the store keeps for a time, a row per kind: what goes, before which time (now less
// the days it is kept), how much goes at most in one step, and when the store opens.
const eventRecorder::pruneRule eventRecorder::pruneRules[] = {
    // The rooms' history, by the history's own clock; at the opening all that the program
    // was away for, before anything is asked of the store, in steps each its own transaction.
    {"history", [](const eventRecorder& r) { return r.m_historyClock() - r.m_historyDays * dayMs; },
     [](eventStore& s, qint64 before, int most) { return s.pruneHistory(before, most); }, pruneBatch,
     pruneRule::opening::beforeReading, pruneBatch},
    // The events cleared that long ago; at the opening all at once, before they are read.
    {"events", [](const eventRecorder& r) { return nowMs() - r.m_pruneDays * dayMs; },
     [](eventStore& s, qint64 before, int most) {
         return s.prune(QDateTime::fromMSecsSinceEpoch(before, Qt::UTC), most);
     },
     pruneBatch, pruneRule::opening::beforeReading, -1},
    // The audit trail's lines; at the opening in steps as every day, once the store is in use.
    {"audit", [](const eventRecorder& r) { return nowMs() - r.m_auditDays * dayMs; },
     [](eventStore& s, qint64 before, int most) { return s.pruneAudit(before, most); }, pruneBatch,
     pruneRule::opening::afterReading, pruneBatch},
};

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
    std::array<qint64, std::size(pruneRules)> before{};
    for (size_t i = 0; i < before.size(); ++i) before[i] = pruneRules[i].before(*this);
    m_thread.post([this, read, before, path = m_path, recent = m_recentClosed] {
        const qint64 t0 = threadCpuNs();
        auto got = std::make_shared<loaded>();
        QString error;
        m_store = std::make_unique<eventStore>();
        bool ok = m_store->open(path);
        if (ok && read) {
            // What was recorded before carried numbers the stored events may hold: the
            // event centre hands this run's events again, numbered after them.
            m_unwritten.clear();
            for (size_t i = 0; i < before.size(); ++i) {
                const pruneRule& rule = pruneRules[i];
                if (rule.atOpening == pruneRule::opening::beforeReading)
                    while (rule.step(*m_store, before[i], rule.openingBatch) == rule.openingBatch) {}
            }
            got->events = m_store->load(recent, &ok);
            got->maxId = m_store->maxId();
            if (ok) got->windows = m_store->windows(&ok);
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
    if (got.read)
        for (const pruneRule& rule : pruneRules)
            if (rule.atOpening == pruneRule::opening::afterReading) pruneStep(rule, rule.before(*this));
    emit opened(got);
    // Open is not yet usable (a full disk, a lock on writing): the store counts as back
    // once what it was handed now, and what it kept, is written.
    writeGathered(false, true);
}

void eventRecorder::confirmed()
{
    if (!m_working) return;
    m_reported = false;
    emit inUse();
}

void eventRecorder::record(const storeOp& op)
{
    if (!m_read) return;
    m_gathered.push_back(op);
    if (!m_writeTimer.isActive()) m_writeTimer.start();
}

void eventRecorder::recordHistory(std::vector<historyChange>& changes)
{
    if (m_working) {
        m_historyGathered.append(changes);
        if (!m_writeTimer.isActive()) m_writeTimer.start();
    } else if (!changes.empty()) {
        m_historyDropped = true;
    }
    changes.clear();
}

void eventRecorder::recordAudit(auditEntry entry)
{
    // Kept whether or not the store works now: written once it does.
    if (!entry.at.isValid()) entry.at = QDateTime::currentDateTimeUtc();
    m_auditGathered.push_back(std::move(entry));
    if (m_auditGathered.size() > size_t(maxUnwritten)) m_auditGathered.erase(m_auditGathered.begin());
    if (m_working && !m_writeTimer.isActive()) m_writeTimer.start();
}

void eventRecorder::recordWindows(std::vector<maintenanceWindow> windows)
{
    m_windowsGathered = std::make_shared<std::vector<maintenanceWindow>>(std::move(windows));
    if (m_working && !m_writeTimer.isActive()) m_writeTimer.start();
}

void eventRecorder::readAudit(const auditQuery& q, QObject* receiver, answer done)
{
    // What was recorded before the question is part of the answer.
    writeGathered(false);
    QPointer<QObject> to(receiver);
    m_thread.post([this, q, to, done = std::move(done)] {
        auto got = std::make_shared<std::vector<auditEntry>>();
        QString error = QStringLiteral("The audit trail is not available now");
        bool more = false;
        if (m_store) {
            bool ok = false;
            *got = m_store->audit(q, &ok, &more);
            error = ok ? QString() : m_store->lastError();
        }
        m_thread.answer(this, [to, got, more, error, done] {
            if (to) done(*got, more, error);
        });
    });
}

void eventRecorder::withStore(QObject* receiver, std::function<std::function<void()>(eventStore*)> job)
{
    writeGathered(false);
    QPointer<QObject> to(receiver);
    m_thread.post([this, to, job = std::move(job)] {
        std::function<void()> then = job(m_store && m_store->isOpen() ? m_store.get() : nullptr);
        m_thread.answer(this, [to, then = std::move(then)] {
            if (to && then) then();
        });
    });
}

void eventRecorder::flush() { writeGathered(true); }

int eventRecorder::unwrittenCount()
{
    flush();
    int n = 0;
    m_thread.postAndWait([this, &n] { n = int(m_unwritten.ops().size()); });
    return n;
}

// Each change carries the whole event as it stands; merged, the latest state of each field
// it writes holds.
void eventRecorder::unwrittenOps::add(const storeOp& op)
{
    const auto it = m_at.constFind(op.rec.id);
    if (it == m_at.constEnd()) {
        if (m_ops.size() >= size_t(maxUnwritten)) {
            // A store gone for long while events come and go: the oldest changes give way.
            const size_t drop = m_ops.size() / 10;
            m_ops.erase(m_ops.begin(), m_ops.begin() + qsizetype(drop));
            m_at.clear();
            for (size_t i = 0; i < m_ops.size(); ++i) m_at.insert(m_ops[i].rec.id, i);
        }
        m_at.insert(op.rec.id, m_ops.size());
        m_ops.push_back(op);
        return;
    }
    storeOp& was = m_ops[*it];
    // The acknowledgement as it stands now goes with whatever is written of the event.
    const auto takeAck = [&was, &op] {
        was.rec.ackBy = op.rec.ackBy;
        was.rec.ackAt = op.rec.ackAt;
        was.rec.ackUntil = op.rec.ackUntil;
        was.rec.ackComment = op.rec.ackComment;
    };
    if (op.what == storeOp::acknowledge) {
        takeAck();
        if (was.what != storeOp::insert) was.ackToo = true;
        return;
    }
    const bool ackToo = was.ackToo || was.what == storeOp::acknowledge;
    if (op.what == storeOp::insert ||
        (op.what == storeOp::clear && (was.what == storeOp::mailState || was.what == storeOp::acknowledge)) ||
        (op.what == storeOp::mailState && was.what == storeOp::acknowledge)) {
        was = op;
        was.ackToo = ackToo && op.what != storeOp::insert;
        return;
    }
    if (op.what == storeOp::clear) was.rec.cleared = op.rec.cleared;
    was.rec.unmailed = op.rec.unmailed;
    takeAck();
}

void eventRecorder::unwrittenOps::clear()
{
    m_ops.clear();
    m_at.clear();
}

template <class Answer>
void eventRecorder::ask(QObject* receiver, Answer unavailable, std::function<Answer(eventStore&)> read,
                        std::function<void(const Answer&)> done, std::function<void()> answered)
{
    // What was recorded before the question is part of the answer.
    writeGathered(false);
    QPointer<QObject> to(receiver);
    m_thread.post([this, to, unavailable = std::move(unavailable), read = std::move(read), done = std::move(done),
                   answered = std::move(answered)] {
        const qint64 t0 = threadCpuNs();
        auto got = std::make_shared<Answer>(m_store ? read(*m_store) : unavailable);
        m_cpuNs += threadCpuNs() - t0;
        // Handed through the recorder, which outlives its thread: the asker may be gone by then.
        m_thread.answer(this, [to, got, done, answered] {
            if (answered) answered();
            if (to) done(*got);
        });
    });
}

void eventRecorder::queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                              std::function<void(const roomHistory&)> done)
{
    roomHistory unavailable;
    unavailable.available = false;
    unavailable.error = historyUnavailable;
    unavailable.host = host;
    ask<roomHistory>(
        receiver, std::move(unavailable),
        [host, fromMs, toMs](eventStore& store) { return store.roomOf(host, fromMs, toMs); }, std::move(done));
}

void eventRecorder::queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done)
{
    ++m_fleetAsked;
    m_fleetMostOut = std::max(m_fleetMostOut, ++m_fleetOut);
    fleetCharts unavailable;
    unavailable.available = false;
    unavailable.error = historyUnavailable;
    ask<fleetCharts>(
        receiver, std::move(unavailable), [q](eventStore& store) { return store.history().fleet(q); }, std::move(done),
        [this] { --m_fleetOut; });
}

void eventRecorder::queryAvailability(const availabilityQuery& q, QObject* receiver,
                                      std::function<void(const availabilityAnswer&)> done)
{
    availabilityAnswer unavailable;
    unavailable.available = false;
    unavailable.error = QStringLiteral("the events file cannot be used now");
    ask<availabilityAnswer>(
        receiver, unavailable,
        [q, unavailable](eventStore& store) {
            return store.isOpen() ? availabilityStore::report(store, q) : unavailable;
        },
        std::move(done));
}

void eventRecorder::writeGathered(bool wait, bool confirm)
{
    m_writeTimer.stop();
    if (!m_read) return;
    if (m_gathered.empty() && m_historyGathered.empty() && m_auditGathered.empty() && !m_windowsGathered && !confirm) {
        // A write handed over before (the timer's, a query's) may still be running: waiting
        // means waiting for it too.
        if (wait) m_thread.postAndWait([] {});
        return;
    }
    auto batch = std::make_shared<std::vector<storeOp>>(std::move(m_gathered));
    auto history = std::make_shared<historyBlocks>(std::exchange(m_historyGathered, {}));
    auto audit = std::make_shared<std::vector<auditEntry>>(std::exchange(m_auditGathered, {}));
    m_gathered.clear();
    auto job = [this, batch, history, audit, confirm, windows = std::exchange(m_windowsGathered, {})] {
        if (windows) m_windowsUnwritten = windows;
        // Kept first, in the order they came: a store that does not work gets them later.
        for (const storeOp& op : *batch) m_unwritten.add(op);
        m_auditUnwritten.insert(m_auditUnwritten.end(), audit->begin(), audit->end());
        if (m_auditUnwritten.size() > size_t(maxUnwritten))
            m_auditUnwritten.erase(m_auditUnwritten.begin(),
                                   m_auditUnwritten.begin() + qsizetype(m_auditUnwritten.size() - maxUnwritten));
        if (!m_store) return;
        if (!m_auditUnwritten.empty()) {
            if (!m_store->writeAudit(m_auditUnwritten)) {
                const QString why = m_store->lastError();
                m_store.reset();
                m_thread.answer(this, [this, why] { reportFailure(why); });
                return;
            }
            m_auditUnwritten.clear();
        }
        if (m_windowsUnwritten) {
            if (!m_store->writeWindows(*m_windowsUnwritten)) {
                const QString why = m_store->lastError();
                m_store.reset();
                m_thread.answer(this, [this, why] { reportFailure(why); });
                return;
            }
            m_windowsUnwritten.reset();
        }
        if (m_unwritten.empty() && history->empty()) {
            if (confirm) m_thread.answer(this, [this] { confirmed(); });
            return;
        }
        const qint64 t0 = threadCpuNs();
        const bool ok = m_store->write(m_unwritten.ops(), history->blocks());
        m_cpuNs += threadCpuNs() - t0;
        ++m_transactions;
        if (ok) {
            m_changesWritten += qint64(m_unwritten.ops().size());
            m_unwritten.clear();
            if (confirm) m_thread.answer(this, [this] { confirmed(); });
            if (!history->empty()) {
                // Told to the open history windows, which draw their room's new changes.
                QSet<QString> hosts;
                for (const std::vector<historyChange>& block : history->blocks())
                    for (const historyChange& c : block) hosts.insert(c.host);
                m_thread.answer(this, [this, hosts] { emit historyWritten(hosts); });
            }
            return;
        }
        // Closed, and opened again on the next try, which writes what is kept.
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
    ++m_prunes;
    for (const pruneRule& rule : pruneRules) pruneStep(rule, rule.before(*this));
}

void eventRecorder::pruneStep(const pruneRule& rule, qint64 before)
{
    m_thread.post([this, &rule, before] {
        if (!m_store) return;
        const qint64 t0 = threadCpuNs();
        const int removed = rule.step(*m_store, before, rule.batch);
        m_cpuNs += threadCpuNs() - t0;
        // The next step goes behind what was asked of the store meanwhile.
        if (removed == rule.batch)
            m_thread.answer(this, [this, &rule, before] {
                if (m_working) pruneStep(rule, before);
            });
    });
}

void eventRecorder::reportFailure(const QString& why)
{
    ++m_failuresSeen;
    m_working = false;
    m_historyGathered = {}; // the rooms' next polls record their state in full once it is back
    m_writeTimer.stop();
    m_pruneTimer.stop();
    m_retryTimer.start();
    if (m_reported) return;
    m_reported = true;
    emit failed(why);
}
