#include "bench/history/historyPgBench.h"

#include "bench/history/benchDatabase.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryStore.h"
#include "room/roomCodes.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

constexpr qint64 roundSeconds = 5; // a poller's shipping interval

// What one poller sends: its rounds, each the batch of one 5 s window.
struct pollerRounds {
    std::vector<pgHistoryBatch> rounds;
};

// A room's day so far, as the local store keeps its day totals.
struct roomDay {
    qint64 power = eLampState::Off, reach = 0, since = 0;
    qint64 onMs = 0, outMs = 0;
    std::optional<qint64> lamp;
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
    auto pollerOf = [&](const QString& host) { return size_t(qHash(host) % uint(pollers)); };
    rows = 0;
    for (const auto& [second, changes] : history) {
        for (const historyChange& c : changes) {
            const size_t p = pollerOf(c.host);
            pgHistoryBatch& b = windows[p][second / roundSeconds];
            b.changes.push_back(c);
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
            if (op.what == storeOp::insert) b.eventsDone = std::max(b.eventsDone, op.rec.id);
        }
    for (size_t p = 0; p < size_t(pollers); ++p) {
        qint64 changes = 0, eventsDone = 0;
        for (auto& [w, b] : windows[p]) {
            // A window of events alone keeps the marks where they were.
            changes = b.changes.empty() ? changes : b.changesDone;
            b.changesDone = changes;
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
        stores.push_back(std::make_unique<pgHistoryStore>());
        if (QString why = stores.back()->open(where, benchDatabase::site, QStringLiteral("bench-%1").arg(p + 1));
            !why.isEmpty()) {
            f.error = why;
            return f;
        }
    }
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
            std::lock_guard<std::mutex> lock(m);
            f.busiestRoundMs = std::max(f.busiestRoundMs, worst);
            f.rounds += done;
            if (f.error.isEmpty()) f.error = error;
        });
    for (std::thread& t : threads) t.join();
    f.wallSeconds = double(wall.elapsed()) / 1000;
    // The checkpoint the day's writes cause is part of their cost.
    db.value("CHECKPOINT");
    f.cpuSharePercent = 100 * (db.cpuSeconds() - cpuBefore) / (hours * 3600.0);
    f.growthPerRoomDay =
        double(db.value("SELECT pg_database_size('vistrel')").toLongLong() - sizeBefore) / rooms * 24 / hours;
    return f;
}
