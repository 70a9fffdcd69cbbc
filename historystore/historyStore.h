#pragma once
// The rooms' history in the events' database: the change points the recorder finds, and
// the queries the history and fleet charts draw from. Rooms are numbered in a table of
// their own so that each change costs a few bytes. Used by eventStore on the store's
// thread, inside its transactions; it holds no connection of its own.
#include "historystore/historyRecord.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QString>

#include <climits>
#include <span>
#include <utility>
#include <vector>

class historyStore {
public:
    explicit historyStore(const QString& connection) : m_conn(connection) {}

    // Within the caller's transaction; false with lastError() when it could not be written.
    // The rooms' day totals (history_days) are kept with the rows.
    bool write(std::span<const std::vector<historyChange>> blocks);
    // Removes what is older than the time, save the value each series had then, at most
    // `most` rows a call (a bounded step: called again while it removes `most`), and makes
    // the day totals of their rooms agree with what is left; the rows removed, -1 on
    // failure.
    int prune(qint64 beforeMs, int most);
    // The day totals of every room made anew from the change points, within the caller's
    // transaction (the schema step that brings them); false with lastError() on failure.
    bool rebuildDays();
    // The rooms' problems by day (event_days), kept as the events are written: of each
    // room's cleared events of a kind, the UTC hours they touched and the hours whose end
    // they lasted past. These events' hours, added to what their days hold (within the
    // caller's transaction); false with lastError() on failure.
    bool addEventDays(std::span<const qint64> eventIds);
    // The problems' days up to the one holding beforeMs made anew from the events the file
    // holds (within the caller's transaction): after a prune of the events cleared before
    // it, and by the schema step that brings them (LLONG_MAX: every day).
    bool rebuildEventDays(qint64 beforeMs = LLONG_MAX);
    // A room's history for its window, without its events (eventStore::roomOf adds them
    // from their own table): the texts (legends, alert titles) cut to
    // maxShownText characters, with a mark, so that a damaged or hostile store never hands
    // a window a text to lay out for seconds.
    roomHistory room(const QString& host, qint64 fromMs, qint64 toMs);
    static constexpr int maxShownText = historyText::maxShownText;
    fleetCharts fleet(const fleetQuery& q);
    // What was read or numbered is read again (the file was opened anew, or a write was
    // rolled back).
    void reset()
    {
        m_roomIds.clear();
        m_newRooms.clear();
        m_last.clear();
    }

    QSqlError lastError() const { return m_error; }
    // The rows the fleet's figures have read from the file, all told.
    qint64 fleetRowsRead() const { return m_rowsRead; }

private:
    struct change {
        qint64 at = 0, value = 0;
    };
    qint64 roomId(const QString& host); // 0 on failure
    bool rebuildDays(qint64 room, qint64 fromMs, qint64 toMs);
    QString m_conn;
    QSqlError m_error;
    QHash<QString, qint64> m_roomIds;
    QSet<qint64> m_newRooms; // numbered since the file was opened
    // The last change of each room's totalled series (room, series), as written.
    QHash<std::pair<qint64, int>, change> m_last;
    qint64 m_rowsRead = 0;
};
