#pragma once
// A poller's side of the team's history database: its connection (TLS, the server's
// certificate checked), its site and poller rows, and the writes of what its local store
// recorded, each round in one transaction that also moves the poller's marks, the local
// row numbers written up to. A round that fails is rolled back whole and the marks stay:
// the same rows go again, and their keys (room, series, time, poller and an alert's
// title; poller, event and opening) make a row written twice the same row. Plain and
// synchronous: one instance is used on one thread (pgHistoryShipper runs it on a work
// thread).
#include "records/auditRecord.h"
#include "records/eventRecord.h"
#include "historystore/historyRecord.h"

#include "history/pgConnection.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

struct pgConnectionFile;

// One round of rows from a poller's local store, oldest first.
struct pgHistoryBatch {
    struct day {
        QString host;
        qint64 dayMs = 0; // 00:00 UTC
        qint64 onMs = 0, outMs = 0;
        std::optional<qint64> lamp;
    };
    std::vector<historyChange> changes; // in the order they were recorded
    std::vector<day> days;              // the day totals as they stand now
    // The rooms whose days from then on (00:00 UTC) are those in days: a day the local store
    // no longer holds (its totals made anew empty, the clock set back) holds nothing here
    // either.
    std::vector<std::pair<QString, qint64>> daysFrom;
    std::vector<eventRecord> events; // new ones and those cleared since
    // The lines of the poller's local audit trail past its mark (id: the line's number
    // there), each the command of the broker user it names.
    std::vector<auditEntry> audit;
    // The marks once the round is in.
    qint64 changesDone = 0, eventsDone = 0, auditDone = 0;
};

class pgHistoryStore {
public:
    // The most of a poller's events the database holds open that are read back at once.
    static constexpr int maxOpenEvents = 100000;

    // The longest a statement may run, in ms: the server ends one that takes longer (one
    // waiting on a lock another session holds) and the round is rolled back and tried
    // again; a server that does not even answer is left a few seconds later. Taken by the
    // next open.
    void setStatementTimeout(int ms) { m_statementMs = std::max(ms, 1); }

    // Connects and finds (makes) the poller's rows; "" or why. stopping: see pgConnection::open.
    // Without a poller's name it opens to read the site's rows only (a console's login).
    QString open(const pgConnectionFile& where, const QString& site, const QString& poller,
                 const std::function<bool()>& stopping = {});
    bool isOpen() const { return m_db.isOpen(); }
    void close();

    // The marks the database holds for this poller.
    qint64 changesDone() const { return m_changesDone; }
    qint64 eventsDone() const { return m_eventsDone; }
    qint64 auditDone() const { return m_auditDone; }
    // The ids of this poller's events the database holds open (at most maxOpenEvents).
    const QSet<qint64>& openEvents() const { return m_openEvents; }

    // Writes the round in one transaction; "" or why (and nothing written). Rows the
    // database cannot keep (a time outside 1970-2099, a host it cannot name, an audit line
    // without author or action) are passed by and counted in skipped.
    QString write(const pgHistoryBatch& b, qint64* skipped = nullptr);

    pgConnection& connection() { return m_db; }

private:
    QString openRows(const pgConnectionFile& where, const QString& site, const QString& poller,
                     const std::function<bool()>& stopping);
    QString fail(const QString& why);
    QString roomIds(const QSet<QString>& hosts);

    pgConnection m_db;
    QByteArray m_siteId, m_pollerId;
    qint64 m_changesDone = 0, m_eventsDone = 0, m_auditDone = 0;
    QSet<qint64> m_openEvents;
    QHash<QString, qint64> m_rooms; // host -> id, as committed
    QSet<qint64> m_months;          // months known to be made (ms of their first day)
    int m_statementMs = 30000;
};
