#pragma once
// Keeps the events in the store without ever making the window wait on the disk: the
// store runs on a thread of its own, changes are gathered and written as one transaction
// a second at most, and old events are pruned once a day. When the store fails (a damaged
// or locked file, a full disk) the failure is reported once and the program goes on
// without it; nothing more is written in this run.
#include "events/eventStore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

class eventRecorder : public QObject {
    Q_OBJECT
public:
    explicit eventRecorder(QObject* parent = nullptr);
    ~eventRecorder() override; // writes what is still gathered

    struct loaded {
        bool ok = false;
        QString error;
        std::vector<eventRecord> events;
        qint64 maxId = 0;
    };
    // Opens the store, prunes events cleared more than pruneDays ago and reads the open
    // events and the newest closed ones. Waits for the store's thread (start-up only).
    loaded start(const QString& path, int pruneDays, int recentClosed);
    bool isWorking() const { return m_working; }
    void setPruneDays(int days) { m_pruneDays = std::max(1, days); }

    // Gathered; written within a second.
    void record(const storeOp& op);
    // Writes what is gathered now and waits for it (program end, tests).
    void flush();

    // CPU time the store's thread spent writing and pruning, and the transactions so far.
    double cpuSeconds() const { return double(m_cpuNs.load()) / 1e9; }
    int transactions() const { return m_transactions.load(); }

signals:
    // The store cannot be used; raised once.
    void failed(const QString& why);

private:
    void writeGathered(bool wait);
    void prune();
    void reportFailure(const QString& why);

    QThread m_thread;
    std::unique_ptr<eventStore> m_store; // used on m_thread only
    QObject* m_context = nullptr;         // lives on m_thread
    std::vector<storeOp> m_gathered;
    QTimer m_writeTimer;
    QTimer m_pruneTimer;
    int m_pruneDays = 90;
    bool m_working = false;
    bool m_reported = false;
    std::atomic<qint64> m_cpuNs{0};
    std::atomic<int> m_transactions{0};
};
