#pragma once
// history_bench's PostgreSQL half (historyPgBench.cpp): the same day of rooms written to
// the team's database by pollers, as their shippers write it.
#include "records/eventRecord.h"
#include "events/eventStore.h"
#include "historystore/historyRecord.h"

#include <map>
#include <vector>

class benchDatabase;

struct pgWriteFigures {
    double cpuSharePercent = 0;  // the server's processes' CPU over the day's length
    double growthPerRoomDay = 0; // bytes of the database per room per day
    double busiestRoundMs = 0;   // the longest round's wall time
    qint64 rounds = 0, rows = 0; // transactions written, change rows among them
    double wallSeconds = 0;      // how long the play took
    QString error;               // "" when every round went in
};

// Writes the day's rows (by the second, as history_bench plans them) with `pollers`
// pollers, each its own rooms, a round of what its rooms recorded every 5 s (a poller's
// shipping interval) in one transaction: change rows, the touched rooms' day totals, the
// events opened and cleared, the marks. The rounds are played as fast as the server takes
// them; the server's CPU time over the day's length is its share of a core at the real rate.
pgWriteFigures pgWriteDay(benchDatabase& db, const std::map<qint64, std::vector<historyChange>>& history,
                          const std::map<qint64, std::vector<storeOp>>& events, qint64 dayStartMs, int rooms, int hours,
                          int pollers);

struct pgReadFigures {
    double roomYearMs = 0;  // one room's year read by the console's reader (the median of three)
    qint64 roomPoints = 0;  // its change points and events
    double fleetMs = 0;     // the fleet charts' figures read (the median of three)
    qint64 fleetDays = 0;   // day totals the fleet's range holds in the database
    double makeSeconds = 0; // how long the history took to make
    QString error;
};

// After pgWriteDay: the played day's day totals and events copied to the `days` days
// before it in SQL (as history_bench's SQLite half copies its rows; the change points only
// to the range's first day, where the figures read the rooms' values at the edge), and the
// busy room's year written by a poller of its own through the store. Then the console's
// reader (a viewer's login) reads the room's year and the fleet's figures over the days
// up to the played day's afternoon, as the windows ask.
pgReadFigures pgReadDays(benchDatabase& db, qint64 dayStartMs, int days, const QString& roomHost,
                         const std::vector<historyChange>& roomRows, const std::vector<storeOp>& roomEvents,
                         qint64 roomFromMs, qint64 roomToMs);
