/*
 * Benchmarks the PostgreSQL history store by writing and by reading. planRounds turns a played day
 * of room changes and events into each poller's rounds, with rooms spread over pollers by host,
 * and it keeps running day totals and forward-only marks. pgWriteDay writes those rounds from one
 * thread and one store per poller at once. It reports the wall time, the slowest round, the
 * server's CPU share of the played hours and the database growth per room-day. pgReadDays copies
 * the played day's rows, which must already be in the tables, back over earlier days, and it ships
 * a busy room's year. It then times a viewer's room and fleet queries.
 */
#include "bench/history/historyPgBench.h"

#include "bench/history/benchDatabase.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"
#include "history/pgHistoryStore.h"
#include "room/roomCodes.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

// A change at second 12 falls in window 12 / 5 = 2; each window becomes one round.
constexpr qint64 roundSeconds = 5; // a poller's shipping interval

// What one poller sends: its rounds, each the batch of one 5 s window.
struct pollerRounds {
    std::vector<pgHistoryBatch> rounds;
};

// A room's day so far, as the local store keeps its day totals.
struct roomDay {
    // With these defaults a room starts its day off and answering, so the time before its first
    // change adds to neither total.
    qint64 power = eLampState::Off, reach = 0, since = 0;
    qint64 onMs = 0, outMs = 0;
    std::optional<qint64> lamp;
    // -1 matches no window, so a room's first day row is always appended.
    qint64 window = -1; // the round its day row is in, and where
    size_t dayRow = 0;
};

std::vector<pollerRounds> planRounds(const std::map<qint64, std::vector<historyChange>>& history,
                                     const std::map<qint64, std::vector<storeOp>>& events, qint64 dayStartMs,
                                     int pollers, qint64& rows)
{
    std::vector<pollerRounds> out{size_t(pollers)};
    std::vector<std::map<qint64, pgHistoryBatch>> windows{size_t(pollers)};
    QHash<QString, roomDay> days;
    std::vector<qint64> changesDone(size_t(pollers), qint64(0));
    // A host always maps to the same poller, so a room's dayRow indexes a batch of that same
    // poller.
    auto pollerOf = [&](const QString& host) { return size_t(qHash(host) % uint(pollers)); };
    rows = 0;
    for (const auto& [second, changes] : history) {
        for (const historyChange& c : changes) {
            const size_t p = pollerOf(c.host);
            pgHistoryBatch& b = windows[p][second / roundSeconds];
            b.changes.push_back(c);
            // The mark after each change is the poller's running count of changes, so a batch ends
            // with the count at its last change.
            b.changesDone = ++changesDone[p];
            ++rows;
            roomDay& d = days[c.host];
            // The stretch since the last change counted into the day's totals.
            const qint64 stretch = c.atMs - dayStartMs - d.since;
            if (d.power == eLampState::On) d.onMs += stretch;
            if (d.reach != 0) d.outMs += stretch;
            d.since = c.atMs - dayStartMs;
            if (c.series == historySeries::power) d.power = c.value;
            else if (c.series == historySeries::reach) d.reach = c.value;
            else if (c.series == historySeries::lampHours) d.lamp = c.value;
            if (c.series == historySeries::power || c.series == historySeries::reach ||
                c.series == historySeries::lampHours) {
                pgHistoryBatch::day row{c.host, dayStartMs, d.onMs, d.outMs, d.lamp};
                // One row per room and round: the totals as the round leaves them.
                const qint64 window = second / roundSeconds;
                // Within a window the room's existing day row is overwritten with the later
                // totals; a new window appends a new row.
                if (d.window == window) {
                    b.days[d.dayRow] = row;
                } else {
                    d.window = window;
                    d.dayRow = b.days.size();
                    b.days.push_back(row);
                }
            }
        }
    }
    for (const auto& [second, ops] : events)
        for (const storeOp& op : ops) {
            const size_t p = pollerOf(op.rec.host);
            pgHistoryBatch& b = windows[p][second / roundSeconds];
            b.events.push_back(op.rec);
            // A window's eventsDone is its highest inserted event id; clears do not move it.
            if (op.what == storeOp::insert) b.eventsDone = std::max(b.eventsDone, op.rec.id);
        }
    for (size_t p = 0; p < size_t(pollers); ++p) {
        qint64 changes = 0, eventsDone = 0;
        for (auto& [w, b] : windows[p]) {
            // A window of events alone keeps the marks where they were.
            changes = b.changes.empty() ? changes : b.changesDone;
            b.changesDone = changes;
            // Event marks are carried forward, so a window holding only clears keeps the previous
            // mark instead of falling back.
            eventsDone = std::max(eventsDone, b.eventsDone);
            b.eventsDone = eventsDone;
            out[p].rounds.push_back(std::move(b));
        }
    }
    return out;
}

} // namespace

pgWriteFigures pgWriteDay(benchDatabase& db, const std::map<qint64, std::vector<historyChange>>& history,
                          const std::map<qint64, std::vector<storeOp>>& events, qint64 dayStartMs, int rooms, int hours,
                          int pollers)
{
    pgWriteFigures f;
    const std::vector<pollerRounds> plan = planRounds(history, events, dayStartMs, pollers, f.rows);
    pgConnectionFile where;
    if (QString why = where.read(db.connectionFile(benchDatabase::pollerLogin)); !why.isEmpty()) {
        f.error = why;
        return f;
    }
    std::vector<std::unique_ptr<pgHistoryStore>> stores;
    for (int p = 0; p < pollers; ++p) {
        // One store per poller, named bench-1 to bench-N, is opened before the clock starts, so
        // connecting is not timed.
        stores.push_back(std::make_unique<pgHistoryStore>());
        if (QString why = stores.back()->open(where, benchDatabase::site, QStringLiteral("bench-%1").arg(p + 1));
            !why.isEmpty()) {
            f.error = why;
            return f;
        }
    }
    // A checkpoint first, so dirty pages from earlier work are not flushed and counted in this
    // run's CPU and size.
    db.value("CHECKPOINT");
    const qint64 sizeBefore = db.value("SELECT pg_database_size('vistrel')").toLongLong();
    const double cpuBefore = db.cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    std::mutex m;
    std::vector<std::thread> threads;
    // Each poller on its own connection, at once, as five pollers' shippers are.
    for (int p = 0; p < pollers; ++p)
        threads.emplace_back([&, p] {
            double worst = 0;
            qint64 done = 0;
            QString error;
            for (const pgHistoryBatch& b : plan[size_t(p)].rounds) {
                QElapsedTimer t;
                t.start();
                error = stores[size_t(p)]->write(b);
                if (!error.isEmpty()) break;
                worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
                ++done;
            }
            // Merged under the lock: rounds add up, the busiest round is the maximum, and the
            // first error any thread reports is kept.
            std::lock_guard<std::mutex> lock(m);
            f.busiestRoundMs = std::max(f.busiestRoundMs, worst);
            f.rounds += done;
            if (f.error.isEmpty()) f.error = error;
        });
    for (std::thread& t : threads) t.join();
    f.wallSeconds = double(wall.elapsed()) / 1000;
    // The checkpoint the day's writes cause is part of their cost.
    db.value("CHECKPOINT");
    // 36 CPU seconds over a 1-hour played day gives 100 * 36 / 3600 = 1%.
    f.cpuSharePercent = 100 * (db.cpuSeconds() - cpuBefore) / (hours * 3600.0);
    // Scaled to a full day: 12,000,000 bytes of growth for 1,000 rooms over 6 hours gives 12,000 *
    // 24 / 6 = 48,000 bytes.
    f.growthPerRoomDay =
        double(db.value("SELECT pg_database_size('vistrel')").toLongLong() - sizeBefore) / rooms * 24 / hours;
    return f;
}

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Even sizes take the upper middle; an empty list gives 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

pgReadFigures pgReadDays(benchDatabase& db, qint64 dayStartMs, int days, const QString& roomHost,
                         const std::vector<historyChange>& roomRows, const std::vector<storeOp>& roomEvents,
                         qint64 roomFromMs, qint64 roomToMs)
{
    pgReadFigures f;
    QElapsedTimer made;
    made.start();
    // The days before the played one: its day totals and events shifted, lamps younger by
    // the hours of the days between; its change points once more on the range's first day.
    const QByteArray day0 = "(timestamptz 'epoch' + " + QByteArray::number(dayStartMs) + " * interval '1 millisecond')";
    const QByteArray n = QByteArray::number(days);
    // Each copy reads back the played day's rows, so they must be in the tables already. Event ids
    // are offset by k * 100000000 per day back so the copies stay distinct. Lamp hours drop by 8 a
    // day, never below 0, and change points move back by all n days at once.
    const QByteArray statements[] = {
        "SET TimeZone = 'UTC'; SELECT vistrel.make_months(ARRAY(SELECT DISTINCT date_trunc('month', " + day0 +
            " - k * interval '1 day')::date FROM generate_series(0, " + n + ") AS k))",
        "INSERT INTO vistrel.days (site, poller, room, day, on_ms, out_ms, lamp_hours) SELECT site, poller, room, day "
        "- "
        "k, on_ms, out_ms, CASE WHEN lamp_hours IS NULL THEN NULL ELSE greatest(lamp_hours - 8 * k, 0) END FROM "
        "vistrel.days, generate_series(1, " +
            n + ") AS k WHERE day = (" + day0 + " AT TIME ZONE 'UTC')::date",
        "INSERT INTO vistrel.events (site, poller, id, opened, cleared, host, room_name, kind, detail) SELECT site, "
        "poller, id + k::bigint * 100000000, opened - k * interval '1 day', cleared - k * interval '1 day', host, "
        "room_name, "
        "kind, detail FROM vistrel.events, generate_series(1, " +
            n + ") AS k WHERE opened >= " + day0,
        "INSERT INTO vistrel.changes (site, poller, room, series, at, value, text) SELECT site, poller, room, series, "
        "at - " +
            n + " * interval '1 day', value, text FROM vistrel.changes WHERE at >= " + day0,
        "ANALYZE",
        "SELECT count(*) FROM vistrel.days",
    };
    QByteArray count;
    // Each statement runs on a new superuser connection, and count is overwritten each time, so it
    // ends with the last statement's value, the number of day rows.
    for (const QByteArray& statement : statements)
        if (QString why = db.run(statement, &count); !why.isEmpty()) {
            f.error = "the days before: " + why;
            return f;
        }
    f.fleetDays = count.toLongLong();
    // The busy room's year, by a poller of its own, in rounds as a shipper catching up sends them.
    pgConnectionFile poller, viewer;
    if (QString why = poller.read(db.connectionFile(benchDatabase::pollerLogin)); !why.isEmpty()) {
        f.error = why;
        return f;
    }
    if (QString why = viewer.read(db.connectionFile(benchDatabase::viewerLogin)); !why.isEmpty()) {
        f.error = why;
        return f;
    }
    {
        // The store lives only in this block, so its connection is gone before the reads are
        // timed.
        pgHistoryStore store;
        if (QString why = store.open(poller, benchDatabase::site, QStringLiteral("bench-year")); !why.isEmpty()) {
            f.error = why;
            return f;
        }
        // 12,000 rows go out as rounds of 5,000, 5,000 and 2,000 with marks 5,000, 10,000 and
        // 12,000; the room's events go with the first round only.
        constexpr size_t perRound = 5000;
        for (size_t i = 0; i < roomRows.size(); i += perRound) {
            pgHistoryBatch b;
            b.changes.assign(roomRows.begin() + qsizetype(i),
                             roomRows.begin() + qsizetype(std::min(roomRows.size(), i + perRound)));
            b.changesDone = qint64(i + b.changes.size());
            if (i == 0)
                for (const storeOp& e : roomEvents) b.events.push_back(e.rec);
            if (QString why = store.write(b); !why.isEmpty()) {
                f.error = why;
                return f;
            }
        }
    }
    f.makeSeconds = double(made.elapsed()) / 1000;

    pgHistoryReader reader;
    if (QString why = reader.open(viewer, benchDatabase::site); !why.isEmpty()) {
        f.error = why;
        return f;
    }
    std::vector<double> room, fleet;
    // As the windows ask: the room's year up to its end; the fleet's days up to the
    // played day's afternoon.
    const qint64 end = dayStartMs + 13 * 3600 * 1000LL;
    // The fleet range ends 13 hours into the played day, with now at its end, and starts days
    // times 86,400,000 ms earlier.
    fleetQuery q;
    q.toMs = end;
    q.fromMs = end - days * 24 * 3600 * 1000LL;
    q.nowMs = end;
    // Three timed runs of each query; a failure stops further runs, but the failing run is still
    // timed.
    for (int run = 0; run < 3 && f.error.isEmpty(); ++run) {
        QElapsedTimer t;
        t.start();
        const roomHistory h = reader.room(roomHost, roomFromMs, roomToMs);
        room.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!h.available) f.error = h.error;
        // Points from the latest run, summed over every series the room history returns.
        f.roomPoints = qint64(h.power.size() + h.input.size() + h.lampHours.size() + h.lampMax.size() +
                              h.totalHours.size() + h.reach.size() + h.alerts.size() + h.events.size());
        t.restart();
        const fleetCharts c = reader.fleet(q);
        fleet.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!c.available && f.error.isEmpty()) f.error = c.error;
    }
    f.roomYearMs = median(room);
    f.fleetMs = median(fleet);
    return f;
}
