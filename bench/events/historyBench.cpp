// The rooms' history as the store writes it: a school day of N rooms polled every second,
// their changes in the demo's mix (the projectors switched on in the morning through both
// warm-up steps and off in the evening, some also at noon, inputs changed while on, lamp
// and total hours counting each hour on, one room in twelve answering only now and then,
// one in twelve raising and clearing an alert twice a day), written as the store's thread
// writes them: what one second gathered in one transaction. The day is played as fast as
// the store can write it; its CPU time over the day's length is its share of a core at
// the real rate. Figures, each beside the same day's events alone (the baseline: the
// program without history):
//   - the store's CPU share of one core at the real rate, and its busiest second in ms;
//   - the rows written, and the database's growth per room per day in bytes;
//   - one room's year opened in the room history window until drawn, beside the same rows
//     read with one plain SELECT and drawn point by point (historyRoomDraw.cpp);
//   - the fleet charts over the rooms' last days of history (fleetDrawBench.cpp).
//   history_bench [rooms] [hours] [days] [--postgres]   (default 10000 rooms, 24 hours, 30 days)
// With --postgres the same day also goes to the team's history database (a private
// PostgreSQL started for the run, as tests/history starts one; run it in a network
// namespace of its own), written by 5 pollers as their shippers write it: the server's CPU
// share of a core and the database's growth per room per day, each beside the SQLite
// store's figure of the same run (bench/history/historyPgBench.cpp).
#include "bench/events/fleetDrawBench.h"
#include "bench/events/historyRoomDraw.h"
#include "bench/history/benchDatabase.h"
#include "bench/history/historyPgBench.h"
#include "events/eventStore.h"
#include "room/roomCodes.h"
#include "tests/support/tempUserDirs.h"

#include <QApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <time.h>

namespace {

constexpr qint64 dayStartMs = 1797292800000; // a Tuesday, 00:00 UTC

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What each second of the day changes: history rows and events, by the second.
struct dayPlan {
    std::map<qint64, std::vector<historyChange>> history;
    std::map<qint64, std::vector<storeOp>> events;
    qint64 rows = 0, eventOps = 0;
};

dayPlan planDay(int rooms, int hours)
{
    dayPlan p;
    std::mt19937 rng(20261215);
    auto at = [](int second) { return dayStartMs + qint64(second) * 1000; };
    auto minuteIn = [&](int fromMin, int toMin) { return (fromMin + int(rng() % unsigned(toMin - fromMin))) * 60; };
    const int end = hours * 3600;
    qint64 eventId = 0;
    auto add = [&](int second, const QString& host, historySeries s, qint64 v, const QString& text = {}) {
        if (second < end) p.history[second].push_back({at(second), host, s, v, text}), ++p.rows;
    };
    auto event = [&](int opened, int cleared, const QString& host, const QString& kind) {
        eventRecord e;
        e.id = ++eventId;
        e.host = host;
        e.roomName = "Room " + host;
        e.kind = kind;
        e.opened = QDateTime::fromMSecsSinceEpoch(at(opened), Qt::UTC);
        if (opened < end) p.events[opened].push_back({storeOp::insert, e}), ++p.eventOps;
        e.cleared = QDateTime::fromMSecsSinceEpoch(at(cleared), Qt::UTC);
        if (cleared < end) p.events[cleared].push_back({storeOp::clear, e}), ++p.eventOps;
    };
    for (int r = 0; r < rooms; ++r) {
        const QString host = QString("10.%1.%2.%3").arg(r >> 16).arg((r >> 8) & 255).arg(r & 255);
        // The first poll of the day's run: every series once.
        for (historySeries s : {historySeries::reach, historySeries::power, historySeries::input,
                                historySeries::lampHours, historySeries::lampMax, historySeries::totalHours})
            add(0, host, s, 0);
        qint64 lamp = 1000 + rng() % 1000, total = 100 + rng() % 500;
        std::vector<std::pair<int, int>> onStretches{{minuteIn(7 * 60, 9 * 60), minuteIn(16 * 60, 18 * 60)}};
        if (rng() % 10 < 3) { // off over lunch
            const int off = minuteIn(12 * 60, 12 * 60 + 30);
            onStretches = {{onStretches[0].first, off}, {off + 3600, onStretches[0].second}};
        }
        for (const auto& [on, off] : onStretches) {
            add(on, host, historySeries::power, eLampState::Warm1NoControl);
            add(on + 30, host, historySeries::power, eLampState::Warm2);
            add(on + 60, host, historySeries::power, eLampState::On);
            add(off, host, historySeries::power, eLampState::Off);
            for (int t = on + 3600; t < off; t += 3600) {
                add(t, host, historySeries::lampHours, ++lamp);
                add(t + 1, host, historySeries::totalHours, ++total);
            }
            for (int k = 0; k < 3; ++k)
                add(on + 60 + int(rng() % unsigned(std::max(1, off - on - 60))), host, historySeries::input,
                    1 + rng() % 4, "Laptop");
        }
        if (r % 12 == 1) { // the slow room: a timeout now and then, each a minute or so
            for (int k = 0; k < 10; ++k) {
                const int t = int(rng() % unsigned(86400 - 120));
                add(t, host, historySeries::reach, qint64(historyReach::timeout));
                add(t + 60, host, historySeries::reach, qint64(historyReach::answering));
                event(t + 3, t + 63, host, "HTTP Timout");
            }
        }
        if (r % 12 == 2) { // the alerting room: its button pressed twice a day
            for (int k = 0; k < 2; ++k) {
                const int t = minuteIn(8 * 60, 17 * 60);
                add(t, host, historySeries::alert, 1, "Help Button Pressed!");
                add(t + 300, host, historySeries::alert, 0, "Help Button Pressed!");
                event(t + 3, t + 303, host, "Help Button Pressed!");
            }
        }
    }
    return p;
}

struct figures {
    double cpuSeconds = 0, worstSecondMs = 0;
    qint64 bytes = 0;
    int transactions = 0;
};

figures play(const QString& path, const dayPlan& p, bool withHistory)
{
    figures f;
    eventStore store;
    if (!store.open(path)) {
        std::fprintf(stderr, "history_bench: %s\n", qPrintable(store.lastError()));
        return f;
    }
    const qint64 before = QFileInfo(path).size();
    static const std::vector<storeOp> noEvents;
    static const std::vector<historyChange> noHistory;
    auto h = p.history.begin();
    auto e = p.events.begin();
    while (h != p.history.end() || e != p.events.end()) {
        const qint64 second = std::min(h != p.history.end() && withHistory ? h->first : LLONG_MAX,
                                       e != p.events.end() ? e->first : LLONG_MAX);
        if (second == LLONG_MAX) break;
        const bool hasH = withHistory && h != p.history.end() && h->first == second;
        const bool hasE = e != p.events.end() && e->first == second;
        const qint64 t0 = threadCpuNs();
        if (!store.write(hasE ? e->second : noEvents, hasH ? h->second : noHistory))
            std::fprintf(stderr, "history_bench: %s\n", qPrintable(store.lastError()));
        const double ms = double(threadCpuNs() - t0) / 1e6;
        f.cpuSeconds += ms / 1000;
        f.worstSecondMs = std::max(f.worstSecondMs, ms);
        ++f.transactions;
        if (hasH) ++h;
        if (hasE) ++e;
        if (!withHistory)
            while (h != p.history.end() && h->first <= second) ++h;
    }
    store.close();
    // The write-ahead log folded back into the file, so its size is what the day left.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "size");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QSqlDatabase::removeDatabase("size");
    f.bytes = QFileInfo(path).size() - before;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<QByteArray> args;
    bool postgres = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--postgres") postgres = true;
        else args << argv[i];
    }
    const int rooms = args.size() > 0 ? std::max(1, args[0].toInt()) : 10000;
    const int hours = args.size() > 1 ? std::clamp(args[1].toInt(), 1, 24) : 24;
    const int days = args.size() > 2 ? std::clamp(args[2].toInt(), 1, 400) : 30;
    testsupport::tempUserDirs dirs;
    const dayPlan p = planDay(rooms, hours);
    const figures base = play(dirs.dataHome() + "/events-only.sqlite", p, false);
    const figures with = play(dirs.dataHome() + "/with-history.sqlite", p, true);
    const double seconds = hours * 3600.0;
    auto line = [](const char* what, double v, double b, const char* unit) {
        std::printf("%-44s %12.4f %s   baseline %12.4f %s   ratio %.2f\n", what, v, unit, b, unit, b > 0 ? v / b : 0.0);
    };
    auto beside = [](const char* what, double v, double sqlite, const char* unit) {
        std::printf("%-44s %12.4f %s   SQLite %12.4f %s\n", what, v, unit, sqlite, unit);
    };
    std::printf("history_bench: %d rooms, %d hours, %lld history rows, %lld event changes\n", rooms, hours,
                static_cast<long long>(p.rows), static_cast<long long>(p.eventOps));
    line("store CPU share of one core at the real rate", 100 * with.cpuSeconds / seconds,
         100 * base.cpuSeconds / seconds, "%");
    line("store's busiest second", with.worstSecondMs, base.worstSecondMs, "ms");
    line("transactions", with.transactions, base.transactions, "");
    line("database growth per room per day", double(with.bytes) / rooms * 24 / hours,
         double(base.bytes) / rooms * 24 / hours, "bytes");
    std::unique_ptr<benchDatabase> db;
    if (postgres) {
        constexpr int pollers = 5;
        db = std::make_unique<benchDatabase>();
        const QString why = db->start();
        const pgWriteFigures pg =
            why.isEmpty() ? pgWriteDay(*db, p.history, p.events, dayStartMs, rooms, hours, pollers) : pgWriteFigures{};
        if (!why.isEmpty() || !pg.error.isEmpty()) {
            std::fprintf(stderr, "history_bench: PostgreSQL: %s\n", qPrintable(why.isEmpty() ? pg.error : why));
            return 1;
        }
        std::printf("PostgreSQL: %d pollers, %lld rounds of %llds, %lld change rows, played in %.1f s\n", pollers,
                    static_cast<long long>(pg.rounds), 5LL, static_cast<long long>(pg.rows), pg.wallSeconds);
        beside("database CPU share of one core at the real rate", pg.cpuSharePercent, 100 * with.cpuSeconds / seconds,
               "%");
        beside("database growth per room per day", pg.growthPerRoomDay, double(with.bytes) / rooms * 24 / hours,
               "bytes");
        std::printf("%-44s %12.4f ms\n", "busiest round (wall, 5 at once)", pg.busiestRoundMs);
    }
    const double roomMs = printRoomDrawFigures(dirs.dataHome());
    double fleetMs = 0;
    const int failed = fleetDrawBench(rooms, days, &fleetMs);
    if (db) {
        const benchRoomYear year = roomYear();
        const pgReadFigures r =
            pgReadDays(*db, dayStartMs, days, year.host, year.history, year.events, year.fromMs, year.toMs);
        if (!r.error.isEmpty()) {
            std::fprintf(stderr, "history_bench: PostgreSQL: %s\n", qPrintable(r.error));
            return 1;
        }
        std::printf("PostgreSQL reads (a viewer's login, pgHistoryReader; %lld day totals, made in %.1f s):\n",
                    static_cast<long long>(r.fleetDays), r.makeSeconds);
        // The console's windows drawing what the reader hands them come with its history
        // source; until then the reads alone stand beside the SQLite windows' whole time.
        beside("room's year read (window not drawn)", r.roomYearMs, roomMs, "ms");
        std::printf("%-44s %12lld\n", "  its change points and events", static_cast<long long>(r.roomPoints));
        beside("fleet charts' figures read (not drawn)", r.fleetMs, fleetMs, "ms");
    }
    return failed;
}
