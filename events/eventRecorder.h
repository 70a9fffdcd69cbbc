#pragma once
// Keeps the events in the store without ever making the window wait on the disk: the
// store is opened, read, written and pruned on a thread of its own, changes are gathered
// and written as one transaction a second at most, and old events are pruned once a day.
// When the store cannot be used (a damaged, locked or foreign file, a full disk) that is
// reported once and the program goes on without it; the store is tried again after a
// pause. The events' changes it could not write are kept meanwhile, one per event (its
// latest state), and written first once it works again: a store that comes back needs
// room for what changed while it was away, not for the whole list. The rooms' history
// goes in the same transactions (what it could not write is not kept: the rooms' next
// polls record their state in full), and its queries run there too, their results handed
// back to the asker's thread.
#include "events/alertSettings.h"
#include "events/availabilityStore.h"
#include "events/eventStore.h"
#include "historystore/historySettings.h"
#include "platform/workThread.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class eventRecorder : public QObject, public auditReader {
    Q_OBJECT
public:
    explicit eventRecorder(QObject* parent = nullptr);
    ~eventRecorder() override; // writes what is still gathered

    struct loaded {
        bool read = false; // the store's events were read (its first opening in this run)
        std::vector<eventRecord> events;
        qint64 maxId = 0;
        std::vector<maintenanceWindow> windows; // the maintenance windows kept, when read
    };
    // Opens the store on its thread, prunes events cleared more than pruneDays ago and
    // reads the open events, those the digests have yet to tell and the newest closed
    // ones (at most recentClosed). Returns at once: opened() or failed() tells.
    void start(const QString& path, int pruneDays, int recentClosed);
    bool isWorking() const { return m_working; }
    void setPruneDays(int days) { m_pruneDays = std::max(alertSettingsKeys::pruneDays.lowest, days); }
    void setHistoryKeepDays(int days) { m_historyDays = std::max(historySettingsKeys::keepDays.lowest, days); }
    // The audit trail's lines older than this many days are pruned at the store's opening
    // and once a day, in batches of pruneBatch.
    void setAuditKeepDays(int days) { m_auditDays = std::max(alertSettingsKeys::auditDays.lowest, days); }
    int auditKeepDays() const { return m_auditDays; }
    // Who acts through this store (eventStore::author).
    QString author() const { return m_author; }
    int historyKeepDays() const { return m_historyDays; }
    // The history's time (milliseconds since the epoch): what is older than its kept days
    // is pruned at the store's opening and once a day.
    void setHistoryClock(std::function<qint64()> clock) { m_historyClock = std::move(clock); }
    qint64 historyNow() const { return m_historyClock(); }
    // The pause before an unusable store is tried again.
    void setRetryMs(int ms) { m_retryTimer.setInterval(std::max(1, ms)); }
    // The store's failures, the first (reported) and each try after it: a test waits for the
    // next try rather than for a time.
    int failuresSeen() const { return m_failuresSeen; }
    // The pause between two prunes while the store works (a day).
    void setPruneIntervalMs(int ms) { m_pruneTimer.setInterval(std::max(1, ms)); }
    // The day's prune removes old events, and old rows of the history, this many at a time,
    // each batch a job of its own on the store's thread: the writes and the history's
    // questions that come meanwhile wait for one batch, not for the whole prune.
    static constexpr int pruneBatch = 5000;
    // The prunes begun since the store opened first (the one at opening not counted).
    int prunes() const { return m_prunes; }

    // Written within a second, or kept until the store works again. Before the store's
    // events were first read the event centre hands them again then, so they are dropped.
    void record(const storeOp& op);
    // The same for the rooms' history: takes the changes, leaves `changes` empty. While the
    // store does not work they are dropped, and takeHistoryDropped() says so once.
    void recordHistory(std::vector<historyChange>& changes);
    bool takeHistoryDropped() { return std::exchange(m_historyDropped, false); }
    // A line of the audit trail (its time now when it has none): written within a second,
    // kept while the store does not work (at most maxUnwritten lines, the oldest go first).
    void recordAudit(auditEntry entry);
    // The maintenance windows as they now stand, all of them: written within a second in
    // place of those kept, or once the store works again (the latest set alone).
    void recordWindows(std::vector<maintenanceWindow> windows);
    // The audit trail's lines, read on the store's thread after what was recorded before;
    // done on this thread (error "" when read), not at all once the receiver is gone.
    void readAudit(const auditQuery& q, QObject* receiver, answer done) override;
    QString auditSourceName() const override { return QStringLiteral("this computer's events file"); }

    // The history's queries, run on the store's thread after what was recorded before
    // them; done is called on the recorder's (the window's) thread, not at all once
    // the receiver is gone.
    // While the store cannot be used the result says so (available false).
    void queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                   std::function<void(const roomHistory&)> done);
    void queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done);
    // The availability report's figures (availabilityStore::report), asked the same way.
    void queryAvailability(const availabilityQuery& q, QObject* receiver,
                           std::function<void(const availabilityAnswer&)> done);
    // A job of the store's own parts (the schedules'), run on the store's thread after what
    // was recorded before it, with the store (nullptr while it cannot be used); what it
    // returns runs on this thread, not at all once the receiver is gone.
    void withStore(QObject* receiver, std::function<std::function<void()>(eventStore*)> job);
    // Writes what is gathered now and waits until everything handed over so far is written.
    void flush();
    // Events whose changes wait for the store to work again (after flush()).
    int unwrittenCount();
    // At most this many events' changes are kept for a store that does not work; the
    // oldest go first beyond it.
    static constexpr int maxUnwritten = 100000;

    // CPU time the store's thread spent opening, reading, writing and pruning, and the
    // write transactions so far.
    double cpuSeconds() const { return double(m_cpuNs.load()) / 1e9; }
    int transactions() const { return m_transactions.load(); }
    // The events' changes written so far (each event once a transaction).
    qint64 changesWritten() const { return m_changesWritten.load(); }
    // The fleet's questions asked so far, and the most that were out at one time: each
    // costs the store's thread about a second at ten thousand rooms.
    int fleetQueries() const { return m_fleetAsked; }
    int fleetQueriesAtOnce() const { return m_fleetMostOut; }

signals:
    // The store is open (again); got.read tells whether its events were read now. What
    // is recorded from here on is written first, then inUse() tells it worked.
    void opened(const eventRecorder::loaded& got);
    void inUse();
    // The store cannot be used; raised once until it works again.
    void failed(const QString& why);
    // Changes of these rooms' history are in the store: a query asked now reads them.
    void historyWritten(const QSet<QString>& hosts);

private:
    void tryOpen();
    void openDone(const loaded& got, const QString& error); // error "": opened
    void writeGathered(bool wait, bool confirm = false);
    void confirmed();
    // The housekeeping: one rule a kind of what the store keeps for a time (pruneRules).
    struct pruneRule {
        const char* what;
        qint64 (*before)(const eventRecorder&);            // what is older goes
        int (*step)(eventStore&, qint64 before, int most); // the rows removed, -1 on failure
        int batch; // the most one step removes: a step that removed as many is followed by another
        enum class opening { beforeReading, afterReading } atOpening; // its first prune
        int openingBatch; // before reading: the most a step removes then (-1: all at once)
    };
    static const pruneRule pruneRules[];
    // A question to the store, read on its thread after what was recorded before it
    // (unavailable while there is no store) and answered on this thread: answered() first,
    // then done, not at all once the receiver is gone.
    template <class Answer>
    void ask(QObject* receiver, Answer unavailable, std::function<Answer(eventStore&)> read,
             std::function<void(const Answer&)> done, std::function<void()> answered = {});
    void prune();
    void pruneStep(const pruneRule& rule, qint64 before);
    void reportFailure(const QString& why);

    // The events' changes not yet written, the latest state of each event once, in the
    // order they first changed. On m_thread only.
    class unwrittenOps {
    public:
        void add(const storeOp& op);
        void clear();
        const std::vector<storeOp>& ops() const { return m_ops; }
        bool empty() const { return m_ops.empty(); }

    private:
        std::vector<storeOp> m_ops;
        QHash<qint64, size_t> m_at; // event id -> index in m_ops
    };

    std::unique_ptr<eventStore> m_store; // used on m_thread only
    unwrittenOps m_unwritten;            // m_thread only
    std::vector<storeOp> m_gathered;
    historyBlocks m_historyGathered;
    std::vector<auditEntry> m_auditGathered;
    std::vector<auditEntry> m_auditUnwritten; // m_thread only
    std::shared_ptr<std::vector<maintenanceWindow>> m_windowsGathered;
    std::shared_ptr<std::vector<maintenanceWindow>> m_windowsUnwritten; // m_thread only
    int m_auditDays = alertSettingsKeys::auditDays.def;
    QString m_author = eventStore::author();
    std::function<qint64()> m_historyClock;
    int m_historyDays = historySettingsKeys::keepDays.def;
    QTimer m_writeTimer;
    QTimer m_pruneTimer;
    QTimer m_retryTimer;
    QString m_path;
    int m_recentClosed = 0;
    int m_pruneDays = alertSettingsKeys::pruneDays.def;
    bool m_working = false;
    bool m_opening = false;
    bool m_read = false;
    bool m_reported = false;
    int m_failuresSeen = 0;
    bool m_historyDropped = false;
    int m_prunes = 0;
    int m_fleetAsked = 0;
    int m_fleetOut = 0;
    int m_fleetMostOut = 0;
    std::atomic<qint64> m_cpuNs{0};
    std::atomic<int> m_transactions{0};
    std::atomic<qint64> m_changesWritten{0};
    platform::workThread m_thread{QStringLiteral("eventStore"), QThread::LowPriority}; // last: gone first
};
