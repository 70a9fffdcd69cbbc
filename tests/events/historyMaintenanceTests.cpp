// Maintenance left out of the history's figures: the one subtraction of spans from a
// stretch (overlapping, touching, none, several), the spans made from the windows for each
// room (chosen by words or by host, weekly across a change of daylight saving in two time
// zones), and the fleet's outage minutes and projector-on hours of the real store with
// and without them, over whole days read from the day totals and over part-days.
#include "events/eventStore.h"
#include "history/maintenanceCut.h"
#include "room/roomCodes.h"
#include "roomlist/roomFilter.h"
#include "tests/support/tempUserDirs.h"
#include "tests/events/weeklyWindow.h"

#include <QDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

constexpr qint64 minuteMs = 60 * 1000, hourMs = 60 * minuteMs, dayMs = 24 * hourMs;

maintenanceWindow once(qint64 fromMs, qint64 toMs, const QStringList& hosts)
{
    maintenanceWindow w;
    w.name = QStringLiteral("Once");
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = hosts;
    w.from = QDateTime::fromMSecsSinceEpoch(fromMs, Qt::UTC);
    w.to = QDateTime::fromMSecsSinceEpoch(toMs, Qt::UTC);
    return w;
}

// A row's key as the grid makes it from its shown cells.
QString keyOf(const QStringList& cells) { return roomFilter::keyOf(cells.constData(), int(cells.size())); }

constexpr int sunday = 1 << 6, saturday = 1 << 5;

} // namespace

TEST(historyMaintenance, aStretchKeepsWhatFallsOutsideTheSpans)
{
    using historyCut::spans;
    struct row {
        const char* what;
        qint64 a, b;
        spans cut;
        spans outside;
    } const cases[] = {
        {"no spans", 10, 20, {}, {{10, 20}}},
        {"a span before", 10, 20, {{0, 5}}, {{10, 20}}},
        {"a span after", 10, 20, {{25, 30}}, {{10, 20}}},
        {"touching before", 10, 20, {{5, 10}}, {{10, 20}}},
        {"touching after", 10, 20, {{20, 25}}, {{10, 20}}},
        {"overlapping the start", 10, 20, {{5, 12}}, {{12, 20}}},
        {"overlapping the end", 10, 20, {{18, 25}}, {{10, 18}}},
        {"inside", 10, 20, {{12, 15}}, {{10, 12}, {15, 20}}},
        {"the whole of it", 10, 20, {{10, 20}}, {}},
        {"more than the whole", 10, 20, {{0, 30}}, {}},
        {"several, one touching the next",
         0,
         100,
         {{10, 20}, {20, 30}, {50, 60}, {90, 120}},
         {{0, 10}, {30, 50}, {60, 90}}},
        {"an empty stretch", 10, 10, {{0, 30}}, {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        const spans cut = historyCut::merged(c.cut);
        spans got;
        historyCut::forOutside(c.a, c.b, cut, [&](qint64 x, qint64 y) { got.emplace_back(x, y); });
        EXPECT_EQ(got, c.outside);
        qint64 ms = 0;
        for (const auto& [x, y] : c.outside) ms += y - x;
        EXPECT_EQ(historyCut::outsideMs(c.a, c.b, cut), ms);
    }
    // Merged: in order, overlapping and touching ones made one, empty ones dropped.
    EXPECT_EQ(historyCut::merged({{50, 60}, {10, 20}, {15, 30}, {30, 35}, {40, 40}, {45, 44}}),
              spans({{10, 35}, {50, 60}}));
}

TEST(historyMaintenance, eachRoomGetsTheSpansOfTheWindowsChoosingIt)
{
    // A day's outage under a weekly window over a change of daylight saving, in two time
    // zones: the window keeps its local hours, so it is shorter or longer in UTC that day.
    struct row {
        const char* what;
        const char* zone;
        int days, start, end; // local minutes
        const char* day;      // the day of the outage, 00:00 UTC
        qint64 leftMinutes;   // of the day's 1,440
    } const cases[] = {
        {"Berlin, 01:00-04:00 over the skipped hour: two hours", "Europe/Berlin", sunday, 60, 4 * 60,
         "2026-03-29T00:00:00Z", 1440 - 120},
        {"Berlin, 01:00-04:00 over the hour shown twice: three of its four in the day", "Europe/Berlin", sunday, 60,
         4 * 60, "2026-10-25T00:00:00Z", 1440 - 180},
        {"Berlin, a summer Sunday: two of its three hours in the UTC day", "Europe/Berlin", sunday, 60, 4 * 60,
         "2026-07-12T00:00:00Z", 1440 - 120},
        {"New York, overnight into the spring change: seven hours", "America/New_York", saturday, 22 * 60, 6 * 60,
         "2026-03-08T00:00:00Z", 1440 - 7 * 60},
        {"New York, overnight into the autumn change: nine hours", "America/New_York", saturday, 22 * 60, 6 * 60,
         "2026-11-01T00:00:00Z", 1440 - 9 * 60},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 day = utc(c.day);
        const std::vector<historyMaintenance::room> rooms{{"10.0.0.1", keyOf({"Hall 1", "10.0.0.1"})},
                                                          {"10.0.0.2", keyOf({"Lab", "10.0.0.2"})}};
        const maintenanceCut cut =
            historyMaintenance::cutOf({weekly(c.zone, c.days, c.start, c.end)}, rooms, day - dayMs, day + 2 * dayMs);
        ASSERT_NE(cut.of("10.0.0.1"), nullptr);
        EXPECT_EQ(cut.of("10.0.0.2"), nullptr); // its row has not the window's words
        EXPECT_EQ(historyCut::outsideMs(day, day + dayMs, *cut.of("10.0.0.1")) / minuteMs, c.leftMinutes);
    }

    // Rooms chosen by the same windows share one list; a host a window lists that has no
    // row (gone from the list, still in the history) is chosen by its host; case does not
    // matter to a host.
    const qint64 t = utc("2026-06-01T00:00:00Z");
    maintenanceWindow hall = weekly("Europe/Berlin", 0x7f, 8 * 60, 10 * 60);
    const std::vector<maintenanceWindow> windows{hall, once(t + hourMs, t + 2 * hourMs, {"10.0.0.3", "GONE.example"}),
                                                 once(t - 2 * dayMs, t - dayMs, {"10.0.0.2"})};
    const std::vector<historyMaintenance::room> rooms{{"10.0.0.1", keyOf({"Hall 1"})},
                                                      {"10.0.0.2", keyOf({"Hall 2"})},
                                                      {"10.0.0.3", keyOf({"Hall 3"})},
                                                      {"10.0.0.4", keyOf({"Lab"})}};
    const maintenanceCut cut = historyMaintenance::cutOf(windows, rooms, t, t + dayMs);
    ASSERT_NE(cut.of("10.0.0.1"), nullptr);
    ASSERT_NE(cut.of("10.0.0.3"), nullptr);
    EXPECT_EQ(cut.setOf.value("10.0.0.1"), cut.setOf.value("10.0.0.2")); // the once window of 10.0.0.2 was before
    EXPECT_EQ(*cut.of("10.0.0.1"), historyCut::spans({{t + 6 * hourMs, t + 8 * hourMs}}));
    EXPECT_EQ(*cut.of("10.0.0.3"), historyCut::spans({{t + hourMs, t + 2 * hourMs}, {t + 6 * hourMs, t + 8 * hourMs}}));
    EXPECT_EQ(cut.of("10.0.0.4"), nullptr);
    ASSERT_NE(cut.of("GONE.example"), nullptr);
    EXPECT_EQ(*cut.of("GONE.example"), historyCut::spans({{t + hourMs, t + 2 * hourMs}}));
    EXPECT_EQ(cut.sets.size(), 3u);
    // No window in force in the range, or none at all: nothing to leave out.
    EXPECT_TRUE(
        historyMaintenance::cutOf({windows[1], windows[2]}, rooms, t - 10 * dayMs, t - 9 * dayMs).setOf.isEmpty());
    EXPECT_TRUE(historyMaintenance::cutOf({}, rooms, t, t + dayMs).setOf.isEmpty());
}

TEST(historyMaintenance, theFleetsOutageMinutesAndHoursOnLeaveOutTheRoomsMaintenance)
{
    testsupport::tempUserDirs dirs;
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    eventStore s;
    ASSERT_TRUE(s.open(dirs.dataHome() + "/Vistrel/events.sqlite")) << s.lastError().toStdString();
    // 2026-12-15 00:00 UTC; the history's now at noon.
    const qint64 t0 = 1797292800000, now = t0 + 12 * hourMs;
    const QString a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3";
    const std::string sa = a.toStdString(), sb = b.toStdString(), sc = c.toStdString();
    std::vector<historyChange> rows;
    auto reach = [&](const QString& host, qint64 at, historyReach r) {
        rows.push_back({at, host, historySeries::reach, qint64(r), {}});
    };
    auto power = [&](const QString& host, qint64 at, qint64 v) {
        rows.push_back({at, host, historySeries::power, v, {}});
    };
    const qint64 d10 = t0 - 10 * dayMs, d5 = t0 - 5 * dayMs;
    // a: 12 hours without an answer ten days ago, its projector on 4 hours five days ago.
    reach(a, d10, historyReach::answering);
    reach(a, d10 + 6 * hourMs, historyReach::timeout);
    reach(a, d10 + 18 * hourMs, historyReach::answering);
    power(a, d5 + 8 * hourMs, eLampState::On);
    power(a, d5 + 12 * hourMs, eLampState::Off);
    // b: silent since three days ago at noon, still (the stretch since its last change).
    reach(b, d10, historyReach::answering);
    reach(b, t0 - 3 * dayMs + 12 * hourMs, historyReach::networkError);
    // c, in no window: an hour ten days ago.
    reach(c, d10, historyReach::answering);
    reach(c, d10 + 6 * hourMs, historyReach::timeout);
    reach(c, d10 + 7 * hourMs, historyReach::answering);
    ASSERT_TRUE(s.write({}, rows)) << s.lastError().toStdString();

    maintenanceCut cut;
    // a: two hours inside its outage, one over its end; one over its projector's last hour.
    cut.sets.push_back(historyCut::merged({{d10 + 8 * hourMs, d10 + 10 * hourMs},
                                           {d10 + 17 * hourMs, d10 + 20 * hourMs},
                                           {d5 + 11 * hourMs, d5 + 13 * hourMs}}));
    // b: a whole day, and the first two hours of today.
    cut.sets.push_back({{t0 - 2 * dayMs, t0 - dayMs}, {t0, t0 + 2 * hourMs}});
    cut.setOf = {{a, 0}, {b, 1}};

    auto outages = [](const fleetCharts& f) {
        std::map<std::string, double> m;
        for (const fleetOutage& o : f.outages) m[o.host.toStdString()] = o.minutes;
        return m;
    };
    auto onHours = [](const fleetCharts& f, qint64 day) {
        for (const fleetUsageDay& u : f.usage)
            if (u.dayMs == day) return u.onHours;
        return -1.0;
    };
    using minutes = std::map<std::string, double>;
    struct row {
        const char* what;
        qint64 spanMs;
        bool hourly;
        bool leaveOut;
        minutes outage;
        double onFiveDaysAgo; // -1: not in the range
    } const cases[] = {
        {"30 days, as recorded", 30 * dayMs, false, false, {{sa, 720}, {sb, 4320}, {sc, 60}}, 4},
        {"30 days, maintenance left out", 30 * dayMs, false, true, {{sa, 540}, {sb, 4320 - 1440 - 120}, {sc, 60}}, 3},
        {"the last day, as recorded", dayMs, true, false, {{sb, 1440}}, -1},
        {"the last day, maintenance left out", dayMs, true, true, {{sb, 1440 - 120}}, -1},
    };
    for (const row& k : cases) {
        SCOPED_TRACE(k.what);
        fleetQuery q;
        q.nowMs = q.toMs = now;
        q.fromMs = now - k.spanMs;
        q.hourly = k.hourly;
        if (k.leaveOut) q.leaveOut = cut;
        const fleetCharts f = s.history().fleet(q);
        ASSERT_TRUE(f.available) << f.error.toStdString();
        EXPECT_EQ(outages(f), k.outage);
        EXPECT_EQ(onHours(f, d5), k.onFiveDaysAgo);
    }
    // Only the shown rooms counted: a room's maintenance is still its own.
    fleetQuery q;
    q.nowMs = q.toMs = now;
    q.fromMs = now - 30 * dayMs;
    q.hosts = QStringList{b, c};
    q.leaveOut = cut;
    const fleetCharts f = s.history().fleet(q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    EXPECT_EQ(outages(f), minutes({{sb, 4320 - 1440 - 120}, {sc, 60}}));
    EXPECT_EQ(onHours(f, d5), 0);
}
