#pragma once
// The rooms' history in the events' database: the change points the recorder finds, and
// the queries the history and fleet charts draw from. Rooms are numbered in a table of
// their own so that each change costs a few bytes. Used by eventStore on the store's
// thread, inside its transactions; it holds no connection of its own.
#include "events/historyRecord.h"

#include <QHash>
#include <QSqlError>
#include <QString>

#include <vector>

class historyStore {
public:
    explicit historyStore(const QString& connection) : m_conn(connection) {}

    // Within the caller's transaction; false with lastError() when it could not be written.
    bool write(std::span<const std::vector<historyChange>> blocks);
    // Removes what is older than the time, save the value each series had then; the rows
    // removed, -1 on failure.
    int prune(qint64 beforeMs);
    roomHistory room(const QString& host, qint64 fromMs, qint64 toMs);
    fleetCharts fleet(const fleetQuery& q);
    // The room numbers are read again (the file was opened anew).
    void reset() { m_roomIds.clear(); }

    QSqlError lastError() const { return m_error; }

private:
    qint64 roomId(const QString& host); // 0 on failure
    QString m_conn;
    QSqlError m_error;
    QHash<QString, qint64> m_roomIds;
};
