#pragma once
// A console's side of the team's history database: a room's history and the fleet's
// figures of one site, read as a viewer's or an operator's login (the database's
// row-level security keeps it to the sites the login may use), with the same answers the
// local store gives for the same recorded days. The fleet's figures are summed by the
// server from the day totals and the change points at the range's edges; only the
// figures cross the link, never a room's every change.
//
// A room recorded by several pollers (handed from one to another, or polled by two) is
// one room: its change points are taken together in time order (of changes at one time,
// the one of the poller numbered last holds), and its day totals are summed over the
// pollers. A stretch counts up to the next change its own poller recorded; the room's
// last change counts on to the range's end as in the local store. So the minutes between
// one poller's last change of a room and another's first are counted by neither: no one
// was watching the room then.
//
// Leaving maintenance out, the rooms in maintenance are left out of the server's sums and
// counted here from their change points over the whole range, taken together as a
// part-day's are (fleetStretches, the local store's rules), cut by their spans: the server
// cannot tell when in a day a minute of its day totals fell.
//
// Every row read is outside input: each statement asks for a bounded number of rows, and
// each row is checked field by field (pgHistoryRows) before it is used. Plain and
// synchronous: one instance is used on one work thread.
#include "historystore/historyRecord.h"

#include "history/pgConnection.h"

#include <QString>

#include <functional>

struct pgConnectionFile;

class pgHistoryReader {
public:
    // The most rows one read takes: a room's change points and events, the fleet's
    // problem cells, its lamps, the power and reach changes of the rooms whose maintenance
    // is left out (past it the figures say they could not be read).
    static constexpr int maxRoomPoints = 2000000, maxRoomEvents = 100000, maxProblemCells = 2000000, maxLamps = 500000,
                         maxCutPoints = 2000000;

    // Connects as a console's login (a viewer's or operator's role) to the site's rows; "" or why.
    QString open(const pgConnectionFile& where, const QString& site, const std::function<bool()>& stopping = {});
    // False again once a read found the link broken: open anew.
    bool isOpen() const { return m_db.isOpen(); }
    void close();

    roomHistory room(const QString& host, qint64 fromMs, qint64 toMs); // available=false + error when it fails
    fleetCharts fleet(const fleetQuery& q);                            // the same

    pgConnection& connection() { return m_db; }

private:
    QString fail(const QString& why);

    pgConnection m_db;
    QByteArray m_siteId;
};
