#pragma once
// Takes what a poller's local store recorded (the rooms' change points, their day totals,
// the events, the audit trail's lines of its commands) to the team's history database,
// oldest first. The local store is the queue: every round reads, on a work thread, the rows past the marks the database holds for the
// poller and writes them with the new marks in one transaction. While the database cannot
// be reached the rows simply wait in the local file, and the rounds catch up once it is
// back; a round written twice (the link lost before its commit was heard) is the same rows
// again. The local file is only read here, by a connection of the thread's own.
#include "platform/workThread.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class pgHistoryShipper : public QObject {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile; // pgConnectionFile
        QString localFile;      // the poller's events database (eventStore)
        QString site, poller;
        int intervalMs = 5000;          // between rounds that found nothing more
        int batchRows = 5000;           // change rows (and events) a round takes at most
        int statementTimeoutMs = 30000; // pgHistoryStore::setStatementTimeout
    };

    explicit pgHistoryShipper(settings s, QObject* parent = nullptr);
    ~pgHistoryShipper() override;

    // The first round at once, then one every interval (back to back while catching up).
    void start();
    // Ends the round under way within the work thread's bound.
    void stop();

    // What the last round found; caughtUp: nothing more waited when it ended.
    struct progress {
        bool connected = false;
        QString error; // "" when the round went through
        qint64 changesDone = 0, eventsDone = 0, auditDone = 0;
        qint64 changesWritten = 0, eventsWritten = 0, auditWritten = 0, skipped = 0; // by this round
        bool caughtUp = false;
    };

signals:
    // The database came into reach or went out of it (why), told once per change.
    void reachChanged(bool reachable, const QString& why);
    // After every round (tests, the service log).
    void roundDone(const pgHistoryShipper::progress& p);

private:
    struct worker;
    void round();
    void finished(const progress& p);

    settings m_settings;
    std::unique_ptr<platform::workThread> m_thread;
    std::shared_ptr<worker> m_worker; // used on m_thread only
    QTimer m_timer;
    bool m_busy = false;
    bool m_reachable = false, m_told = false;
};
