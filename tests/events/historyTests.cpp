// The rooms' history: a room of the device simulator (127.0.23.140) changing power, input,
// lamp hours and reachability through the real room list, recorded as change points by
// the event centre in the real store on its thread; the schema step from a file of the
// last version; retention from the "History" settings; the fleet's figures; a damaged
// or locked file.
#include "eventsTestSupport.h"
#include "events/eventCenter.h"
#include "events/eventRecorder.h"
#include "events/eventStore.h"
#include "events/historyRecorder.h"
#include "events/historySettings.h"
#include "room/roomCodes.h"
#include "tests/support/allocationCount.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

constexpr qint64 hourMs = 3600 * 1000, dayMs = 24 * hourMs;
// A fixed "now" for the history's clock: 2026-12-15 00:00 UTC.
constexpr qint64 t0 = 1797292800000;

class historyTest : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    QString path() const { return dirs.dataHome() + "/Vistrel/events.sqlite"; }

    QVariant one(const QString& sql)
    {
        QVariant v;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
            db.setDatabaseName(path());
            QSqlQuery q(db);
            if (db.open() && q.exec(sql) && q.next()) v = q.value(0);
        }
        QSqlDatabase::removeDatabase("peek");
        return v;
    }
};

// Waits for a query's answer on this thread, as a window would get it.
template <class R>
struct answer {
    std::optional<R> got;
    QObject receiver;
    std::function<void(const R&)> take()
    {
        return [this](const R& r) { got = r; };
    }
    bool wait()
    {
        return testsupport::waitUntil([this] { return got.has_value(); }, 20000);
    }
};

roomHistory roomOf(eventRecorder& rec, const QString& host, qint64 from, qint64 to)
{
    answer<roomHistory> a;
    rec.queryRoom(host, from, to, &a.receiver, a.take());
    EXPECT_TRUE(a.wait());
    return a.got.value_or(roomHistory{});
}

fleetCharts fleetOf(eventRecorder& rec, const fleetQuery& q)
{
    answer<fleetCharts> a;
    rec.queryFleet(q, &a.receiver, a.take());
    EXPECT_TRUE(a.wait());
    return a.got.value_or(fleetCharts{});
}

historyChange change(qint64 at, const QString& host, historySeries s, qint64 value, const QString& text = {})
{
    return {at, host, s, value, text};
}

void startAndWait(eventCenter& c, const QString& path)
{
    QSignalSpy inUse(&c, &eventCenter::storeInUse);
    c.start(path);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
}

} // namespace

TEST_F(historyTest, aFileOfTheLastVersionMigratesKeepingItsEventsAndThenKeepsHistory)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v3");
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* sql :
             {"CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, host TEXT NOT "
              "NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '', unmailed "
              "INTEGER NOT NULL DEFAULT 0)",
              "CREATE INDEX events_cleared ON events (cleared)",
              "CREATE INDEX events_unmailed ON events (id) WHERE unmailed <> 0",
              "INSERT INTO events (id, opened, cleared, host, room, kind, detail) VALUES (5, 1797289200000, NULL, "
              "'10.0.0.5', 'Hall', 'HTTP Timout', 'no answer')",
              "PRAGMA user_version=3"})
            ASSERT_TRUE(q.exec(sql)) << sql;
    }
    QSqlDatabase::removeDatabase("v3");

    eventStore s;
    ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
    EXPECT_EQ(s.fileVersion(), eventStore::schemaVersion);
    const auto events = s.load(10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 5);
    EXPECT_EQ(events[0].detail, "no answer");
    // History and an event in one transaction; a room's history joins its events.
    eventRecord e = events[0];
    e.cleared = QDateTime::fromMSecsSinceEpoch(t0 + 10 * 60000, Qt::UTC);
    ASSERT_TRUE(s.write({{storeOp::clear, e}}, {change(t0 - hourMs, "10.0.0.5", historySeries::reach, 3),
                                                change(t0 + 10 * 60000, "10.0.0.5", historySeries::reach, 0)}))
        << s.lastError().toStdString();
    const roomHistory h = s.history().room("10.0.0.5", t0, t0 + dayMs);
    ASSERT_TRUE(h.available) << h.error.toStdString();
    ASSERT_EQ(h.reach.size(), 2u);
    EXPECT_EQ(h.reach[0].atMs, t0); // the value in force when the range begins
    EXPECT_EQ(h.reach[0].value, qint64(historyReach::timeout));
    EXPECT_EQ(h.reach[1].atMs, t0 + 10 * 60000);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].kind, "HTTP Timout");
    EXPECT_EQ(h.events[0].cleared.toMSecsSinceEpoch(), t0 + 10 * 60000);
}

// A file of the history's first schema keeps its rows, and its rooms' series are read
// from their index alone from then on: the fleet's figures walk millions of them.
TEST_F(historyTest, aFileOfTheHistorysFirstSchemaMigratesKeepingItsHistory)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v4");
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        const QString on = QString::number(eLampState::On), off = QString::number(eLampState::Off);
        const QString at1 = QString::number(t0 + hourMs), at3 = QString::number(t0 + 3 * hourMs);
        for (const QString& sql :
             {QString(
                  "CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, host TEXT "
                  "NOT NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '', "
                  "unmailed INTEGER NOT NULL DEFAULT 0)"),
              QString("CREATE INDEX events_cleared ON events (cleared)"),
              QString("CREATE INDEX events_unmailed ON events (id) WHERE unmailed <> 0"),
              QString("CREATE TABLE history_rooms (id INTEGER PRIMARY KEY, host TEXT NOT NULL UNIQUE)"),
              QString("CREATE TABLE history (at INTEGER NOT NULL, room INTEGER NOT NULL, series INTEGER NOT NULL, "
                      "value INTEGER NOT NULL, text TEXT)"),
              QString("CREATE INDEX history_room ON history (room, series, at)"),
              QString("CREATE INDEX history_at ON history (series, at)"),
              QString("INSERT INTO history_rooms (id, host) VALUES (7, '10.0.0.7')"),
              QString("INSERT INTO history VALUES (%1, 7, 0, %2, NULL), (%3, 7, 0, %4, NULL), (%1, 7, 5, 3, NULL), "
                      "(%3, 7, 5, 0, NULL)")
                  .arg(at1, on, at3, off),
              QString("INSERT INTO events (id, opened, cleared, host, room, kind) VALUES (9, %1, %2, '10.0.0.7', "
                      "'Hall', 'HTTP Timout')")
                  .arg(at1, at3),
              QString("PRAGMA user_version=4")})
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
    }
    QSqlDatabase::removeDatabase("v4");

    eventStore s;
    ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
    EXPECT_EQ(s.fileVersion(), eventStore::schemaVersion);
    ASSERT_EQ(s.load(10).size(), 1u);
    const roomHistory h = s.history().room("10.0.0.7", t0, t0 + dayMs);
    ASSERT_TRUE(h.available) << h.error.toStdString();
    ASSERT_EQ(h.power.size(), 2u);
    EXPECT_EQ(h.power[0].value, eLampState::On);
    fleetQuery q;
    q.fromMs = t0;
    q.toMs = t0 + dayMs;
    const fleetCharts f = s.history().fleet(q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    ASSERT_EQ(f.usage.size(), 1u);
    EXPECT_DOUBLE_EQ(f.usage[0].onHours, 2);
    ASSERT_EQ(f.outages.size(), 1u);
    EXPECT_DOUBLE_EQ(f.outages[0].minutes, 120);
    ASSERT_EQ(f.problems.kinds, QStringList({"HTTP Timout"}));
    EXPECT_EQ(f.problems.counts[0], std::vector<int>({1}));
    // The values are in the rooms' index: the series are read without a look-up of each
    // change in the table.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v5");
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q5(db);
        QStringList columns;
        ASSERT_TRUE(q5.exec("PRAGMA index_info(history_room)"));
        while (q5.next()) columns << q5.value(2).toString();
        EXPECT_EQ(columns, QStringList({"room", "series", "at", "value"}));
    }
    QSqlDatabase::removeDatabase("v5");
}

// The room's history as the window will draw it: the values in force at the range's
// start, the changes in it in order, alerts still raised, nothing of another room.
TEST_F(historyTest, aRoomsHistoryGivesEachSeriesFromTheStartOfTheRangeOnward)
{
    eventCenter center;
    startAndWait(center, path());
    eventRecorder& rec = center.recorder();
    const QString a = "10.0.0.1";
    std::vector<historyChange> rows{
        change(t0 - 3 * hourMs, a, historySeries::power, eLampState::Off),
        change(t0 - 2 * hourMs, a, historySeries::power, eLampState::On),
        change(t0 - 2 * hourMs, a, historySeries::input, 2, "Laptop"),
        change(t0 - 2 * hourMs, a, historySeries::alert, 1, "Help Button Pressed!"),
        change(t0 - hourMs, a, historySeries::alert, 1, "Projector Cable Disconnected!"),
        change(t0 - hourMs / 2, a, historySeries::alert, 0, "Projector Cable Disconnected!"),
        change(t0 + hourMs, a, historySeries::power, eLampState::Warm2),
        change(t0 + hourMs + 5000, a, historySeries::power, eLampState::Off),
        change(t0 + 2 * hourMs, a, historySeries::lampHours, 1201),
        change(t0 + 2 * hourMs, "10.0.0.2", historySeries::power, eLampState::On),
        change(t0 + 3 * hourMs, a, historySeries::alert, 0, "Help Button Pressed!"),
        change(t0 + 30 * hourMs, a, historySeries::power, eLampState::On), // after the range
    };
    rec.recordHistory(rows);
    EXPECT_TRUE(rows.empty());
    const roomHistory h = roomOf(rec, a, t0, t0 + dayMs);
    ASSERT_TRUE(h.available);
    ASSERT_EQ(h.power.size(), 3u);
    EXPECT_EQ(h.power[0].atMs, t0);
    EXPECT_EQ(h.power[0].value, eLampState::On);
    EXPECT_EQ(h.power[1].value, eLampState::Warm2);
    EXPECT_EQ(h.power[2].atMs, t0 + hourMs + 5000);
    ASSERT_EQ(h.input.size(), 1u);
    EXPECT_EQ(h.input[0].text, "Laptop");
    ASSERT_EQ(h.lampHours.size(), 1u);
    EXPECT_TRUE(h.reach.empty());
    ASSERT_EQ(h.alerts.size(), 2u); // the cable's came and went before the range
    EXPECT_EQ(h.alerts[0].atMs, t0);
    EXPECT_EQ(h.alerts[0].text, "Help Button Pressed!");
    EXPECT_EQ(h.alerts[1].value, 0);
    EXPECT_EQ(h.alerts[1].atMs, t0 + 3 * hourMs);
    EXPECT_TRUE(roomOf(rec, "10.0.0.9", t0, t0 + dayMs).power.empty());
}

// KeepDays of the "History" section: at the store's opening what is older goes, save the
// value each series stood at then; the events keep their own time.
TEST_F(historyTest, retentionRemovesWhatIsOlderThanTheHistorysKeptDays)
{
    ASSERT_TRUE(historySettingsKeys::store().putNumber(historySettingsKeys::keepDays, 30));
    const QString a = "10.0.0.1";
    {
        eventCenter center;
        center.setHistoryClock([] { return t0 - 100 * dayMs; });
        startAndWait(center, path());
        std::vector<historyChange> rows{
            change(t0 - 90 * dayMs, a, historySeries::power, eLampState::On),
            change(t0 - 80 * dayMs, a, historySeries::power, eLampState::Off), // the value in force 30 days ago
            change(t0 - 80 * dayMs, a, historySeries::alert, 1, "Help Button Pressed!"),
            change(t0 - 79 * dayMs, a, historySeries::alert, 0, "Help Button Pressed!"),
            change(t0 - 10 * dayMs, a, historySeries::power, eLampState::On),
        };
        center.recorder().recordHistory(rows);
        center.recorder().flush();
        EXPECT_EQ(center.recorder().historyKeepDays(), 30);
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM history").toInt(), 5);
    eventCenter center;
    center.setHistoryClock([] { return t0; });
    startAndWait(center, path());
    EXPECT_EQ(one("SELECT COUNT(*) FROM history").toInt(), 2);
    const roomHistory h = roomOf(center.recorder(), a, t0 - 400 * dayMs, t0);
    ASSERT_EQ(h.power.size(), 2u);
    EXPECT_EQ(h.power[0].atMs, t0 - 80 * dayMs);
    EXPECT_EQ(h.power[0].value, eLampState::Off);
    EXPECT_TRUE(h.alerts.empty());
}

// The fleet's figures over a range, for every room or the filter's shown ones.
TEST_F(historyTest, theFleetsFiguresCountProblemsUsageOutagesAndPlanTheLamps)
{
    eventCenter center;
    startAndWait(center, path());
    eventRecorder& rec = center.recorder();
    std::vector<historyChange> rows;
    std::vector<storeOp> events;
    auto event = [&](qint64 id, const QString& host, const QString& kind, qint64 opened, qint64 cleared) {
        eventRecord e;
        e.id = id;
        e.host = host;
        e.kind = kind;
        e.opened = QDateTime::fromMSecsSinceEpoch(opened, Qt::UTC);
        if (cleared) e.cleared = QDateTime::fromMSecsSinceEpoch(cleared, Qt::UTC);
        rec.record({storeOp::insert, e});
    };
    // Two rooms time out in the first hour (one twice), one goes on into the third; one
    // has no network in the second.
    event(1001, "r1", "Timeout", t0 + 60000, t0 + 120000);
    event(1002, "r1", "Timeout", t0 + 600000, t0 + 700000);
    event(1003, "r2", "Timeout", t0 + 1000, t0 + 2 * hourMs + 1000);
    event(1004, "r3", "Networking error", t0 + hourMs + 5, t0 + hourMs + 60000);
    // Usage: r1 on from 22:00 before the range into its first day for 4 hours; r2 on for
    // 3 hours on the second day; r3 warming only.
    rows.push_back(change(t0 - 2 * hourMs, "r1", historySeries::power, eLampState::On));
    rows.push_back(change(t0 + 2 * hourMs, "r1", historySeries::power, eLampState::Off));
    rows.push_back(change(t0 + dayMs + hourMs, "r2", historySeries::power, eLampState::On));
    rows.push_back(change(t0 + dayMs + 4 * hourMs, "r2", historySeries::power, eLampState::Off));
    rows.push_back(change(t0, "r3", historySeries::power, eLampState::Warm2));
    // Outages: 25 rooms down for 1..25 minutes.
    for (int i = 1; i <= 25; ++i) {
        const QString host = QString("o%1").arg(i, 2, 10, QChar('0'));
        rows.push_back(change(t0 + hourMs, host, historySeries::reach, qint64(historyReach::answering)));
        rows.push_back(change(t0 + 2 * hourMs, host, historySeries::reach, qint64(historyReach::timeout)));
        rows.push_back(change(t0 + 2 * hourMs + i * 60000, host, historySeries::reach, 0));
    }
    // Lamps, "today" at t0 + 2 days: used 10 hours a day for the last 30 days (and 1,000
    // hours left), 5 a day, not at all, and one with two days of history only.
    const qint64 now = t0 + 2 * dayMs;
    for (int d = 0; d <= 40; ++d) {
        const qint64 at = now - 40 * dayMs + d * dayMs;
        rows.push_back(change(at, "lamp10", historySeries::lampHours, 1900 + 10 * d));
        rows.push_back(change(at, "lamp5", historySeries::lampHours, 100 + 5 * d));
    }
    rows.push_back(change(now - 50 * dayMs, "lamp10", historySeries::lampMax, 3300));
    rows.push_back(change(now - 50 * dayMs, "lamp5", historySeries::lampMax, 3000));
    rows.push_back(change(now - 50 * dayMs, "idle", historySeries::lampHours, 500));
    rows.push_back(change(now - 50 * dayMs, "idle", historySeries::lampMax, 3000));
    rows.push_back(change(now - 2 * dayMs, "new", historySeries::lampHours, 2950));
    rows.push_back(change(now - dayMs, "new", historySeries::lampHours, 2970));
    rows.push_back(change(now - 2 * dayMs, "new", historySeries::lampMax, 3000));
    rec.recordHistory(rows);

    fleetQuery q;
    q.fromMs = t0;
    q.toMs = t0 + 3 * dayMs;
    q.nowMs = now;
    q.hourly = true;
    const fleetCharts f = fleetOf(rec, q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    ASSERT_EQ(f.problems.bucketMs.size(), 72u);
    EXPECT_EQ(f.problems.bucketMs[1], t0 + hourMs);
    ASSERT_EQ(f.problems.kinds, QStringList({"Networking error", "Timeout"}));
    EXPECT_EQ(std::vector<int>(f.problems.counts[1].begin(), f.problems.counts[1].begin() + 4),
              std::vector<int>({2, 1, 1, 0}));
    EXPECT_EQ(std::vector<int>(f.problems.counts[0].begin(), f.problems.counts[0].begin() + 3),
              std::vector<int>({0, 1, 0}));

    ASSERT_EQ(f.usage.size(), 3u);
    EXPECT_EQ(f.usage[0].dayMs, t0);
    EXPECT_DOUBLE_EQ(f.usage[0].onHours, 2);
    EXPECT_DOUBLE_EQ(f.usage[1].onHours, 3);
    EXPECT_DOUBLE_EQ(f.usage[2].onHours, 0); // nothing known after now

    ASSERT_EQ(f.outages.size(), 20u);
    EXPECT_EQ(f.outages[0].host, "o25");
    EXPECT_DOUBLE_EQ(f.outages[0].minutes, 25);
    EXPECT_EQ(f.outages[19].host, "o06");

    ASSERT_EQ(f.lamps.size(), 4u);
    EXPECT_EQ(f.lamps[0].host, "new"); // 30 hours left at 10 a day
    EXPECT_EQ(f.lamps[1].host, "lamp10");
    EXPECT_DOUBLE_EQ(f.lamps[1].hoursPerDay, 10);
    EXPECT_EQ(f.lamps[1].lampHours, 2300);
    EXPECT_EQ(f.lamps[1].dueMs, now + 100 * dayMs);
    EXPECT_EQ(f.lamps[2].host, "lamp5");
    EXPECT_EQ(f.lamps[2].dueMs, now + (3000 - 300) / 5 * dayMs);
    EXPECT_EQ(f.lamps[3].host, "idle");
    EXPECT_EQ(f.lamps[3].dueMs, 0);
    // Lamps due per month: "new" in December 2026, lamp10 in March 2027, lamp5 in 2028.
    ASSERT_EQ(f.dueByMonth.size(), 3u);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(f.dueByMonth[1].monthMs, Qt::UTC).date(), QDate(2027, 3, 1));
    EXPECT_EQ(f.dueByMonth[1].lamps, 1);

    // Only the filter's shown rooms.
    q.hosts = QStringList{"r2", "o03", "lamp5"};
    q.hourly = false;
    const fleetCharts g = fleetOf(rec, q);
    ASSERT_EQ(g.problems.bucketMs.size(), 3u);
    ASSERT_EQ(g.problems.kinds, QStringList({"Timeout"}));
    EXPECT_EQ(g.problems.counts[0], std::vector<int>({1, 0, 0}));
    EXPECT_DOUBLE_EQ(g.usage[0].onHours, 0);
    EXPECT_DOUBLE_EQ(g.usage[1].onHours, 3);
    ASSERT_EQ(g.outages.size(), 1u);
    EXPECT_EQ(g.outages[0].host, "o03");
    ASSERT_EQ(g.lamps.size(), 1u);
    EXPECT_EQ(g.lamps[0].host, "lamp5");
}

// The lamp's rate is the line fitted through its daily readings of the last 30 days: a
// day's burst at either edge of those days weighs as one reading of 31, where comparing
// the two ends would take it for a thirtieth of the whole rate; a lamp replaced meanwhile
// is fitted from its replacement on.
TEST_F(historyTest, theLampsRateIsTheLineFittedThroughItsLastThirtyDays)
{
    struct lampCase {
        const char* host;
        std::vector<qint64> hours; // the reading of each day, from 30 days before now to now
        double rate;               // the fitted hours a day
    };
    auto steady = [](qint64 first, qint64 perDay, int from, int to) {
        std::vector<qint64> v;
        for (int k = from; k <= to; ++k) v.push_back(first + perDay * (k - from));
        return v;
    };
    auto join = [](std::vector<qint64> a, const std::vector<qint64>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // On 24 hours the first day, then 5 a day: the ends differ by 169 hours (5.63 a day);
    // the fit's slope is 5 + 15 * 19 / 2480, the sum of (k - 15)^2 over 0..30 being 2480.
    const lampCase burstFirst{"burstFirst", join({0}, steady(24, 5, 1, 30)), 5 + 15.0 * 19 / 2480};
    // 4 a day, then 24 hours the last day: the ends give 4.67, the fit 4 + 15 * 20 / 2480.
    const lampCase burstLast{"burstLast", join(steady(0, 4, 0, 29), {140}), 4 + 15.0 * 20 / 2480};
    // 8 a day on a lamp replaced 10 days ago and on the new one since: the ends went down.
    const lampCase replaced{"replaced", join(steady(2900, 8, 0, 19), steady(0, 8, 20, 30)), 8};
    const lampCase cases[] = {burstFirst, burstLast, replaced};

    eventCenter center;
    startAndWait(center, path());
    const qint64 now = t0 + 40 * dayMs;
    std::vector<historyChange> rows;
    for (const lampCase& c : cases) {
        ASSERT_EQ(c.hours.size(), 31u) << c.host;
        rows.push_back(change(now - 60 * dayMs, c.host, historySeries::lampMax, 3000));
        for (size_t k = 0; k < c.hours.size(); ++k)
            rows.push_back(change(now - (30 - qint64(k)) * dayMs, c.host, historySeries::lampHours, c.hours[k]));
    }
    center.recorder().recordHistory(rows);
    fleetQuery q;
    q.fromMs = now - 30 * dayMs;
    q.toMs = now;
    const fleetCharts f = fleetOf(center.recorder(), q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    ASSERT_EQ(f.lamps.size(), std::size(cases));
    for (const lampCase& c : cases) {
        const auto e =
            std::find_if(f.lamps.begin(), f.lamps.end(), [&](const lampPlanEntry& l) { return l.host == c.host; });
        ASSERT_NE(e, f.lamps.end()) << c.host;
        EXPECT_NEAR(e->hoursPerDay, c.rate, 1e-9) << c.host;
        const double left = double(3000 - c.hours.back()) / c.rate;
        EXPECT_NEAR(double(e->dueMs - now) / dayMs, left, 1e-6) << c.host;
    }
}

// A room of the simulator through the real room list: power, input, lamp hours and
// reachability change on command and the history holds those changes, one row for
// each, timed by the history's clock; polls that change nothing write nothing.
TEST_F(historyTest, whatTheSimulatedRoomDidIsWhatTheHistoryHolds)
{
    const QString host = "127.0.23.140";
    roomsim::roomSimulator sim;
    const int r = sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    QTemporaryDir logs;
    eventCenter center;
    qint64 clock = t0;
    center.setHistoryClock([&] { return clock; });
    startAndWait(center, path());
    eventstest::listedRooms rooms(logs.path());
    center.watchRooms(&rooms.list);
    eventstest::pollCounter polls(rooms.list);
    roomObj& room = rooms.add(host);
    auto rowsNow = [&] {
        center.recorder().flush();
        return one("SELECT COUNT(*) FROM history").toInt();
    };
    // Waits until the room shows what the test set, then for one more poll.
    auto settle = [&](const std::function<bool()>& shown) {
        ASSERT_TRUE(testsupport::waitUntil(shown, 20000));
        const int n = polls.polls.value(host);
        ASSERT_TRUE(testsupport::waitUntil([&] { return polls.polls.value(host) > n; }, 20000));
    };
    settle([&] { return room.dataIsValid; });
    // The first poll: every series once.
    const int first = rowsNow();
    EXPECT_EQ(first, 6); // reach, power, input, lamp hours, lamp maximum, total hours
    // Only the room's first poll looks it up among the rooms: the later ones go straight
    // to what was last recorded of it (a poll per room per second, with 50,000 rooms).
    EXPECT_EQ(center.historyHostLookups(), 1);

    // A room's poll that changed nothing: a comparison, no row, no allocation.
    historyRecorder own;
    std::vector<historyChange> out;
    out.reserve(16);
    own.observe(room, out);
    out.clear();
    {
        const qint64 lookups = own.hostLookups();
        testsupport::allocationCount count;
        EXPECT_EQ(own.observe(room, out), 0);
        EXPECT_EQ(count.blocks(), 0);
        EXPECT_EQ(own.hostLookups(), lookups);
    }

    clock = t0 + hourMs;
    sim.update(r, [](roomsim::roomState& s) { s.input = 3; });
    settle([&] { return room.currentSelection() == 3; });
    EXPECT_EQ(rowsNow(), first + 1);
    clock = t0 + 2 * hourMs;
    sim.update(r, [](roomsim::roomState& s) {
        s.power = roomsim::powerState::on;
        s.lampHours = 1201;
    });
    settle([&] { return room.projectorPower() == eLampState::On && room.projectorHours() == 1201; });
    EXPECT_EQ(rowsNow(), first + 3);
    clock = t0 + 3 * hourMs;
    ASSERT_TRUE(sim.setOnline(r, false));
    settle([&] { return room.roomHttpStatus() != eRoomHttpStatus::OK; });
    const qint32 down = room.roomHttpStatus();
    clock = t0 + 4 * hourMs;
    ASSERT_TRUE(sim.setOnline(r, true));
    settle([&] { return room.roomHttpStatus() == eRoomHttpStatus::OK; });
    center.watchRooms(nullptr);

    const roomHistory h = roomOf(center.recorder(), host, t0, t0 + dayMs);
    ASSERT_TRUE(h.available);
    ASSERT_EQ(h.input.size(), 2u);
    EXPECT_EQ(h.input[0].value, 1);
    EXPECT_EQ(h.input[0].text, "PC");
    EXPECT_EQ(h.input[1].atMs, t0 + hourMs);
    EXPECT_EQ(h.input[1].text, "VCR Deck");
    ASSERT_EQ(h.power.size(), 2u);
    EXPECT_EQ(h.power[0].value, eLampState::Off);
    EXPECT_EQ(h.power[1].value, eLampState::On);
    EXPECT_EQ(h.power[1].atMs, t0 + 2 * hourMs);
    ASSERT_EQ(h.lampHours.size(), 2u);
    EXPECT_EQ(h.lampHours[1].value, 1201);
    historyReach lost{};
    ASSERT_TRUE(historyRecorder::reachOf(down, &lost));
    EXPECT_NE(lost, historyReach::answering);
    ASSERT_EQ(h.reach.size(), 3u);
    EXPECT_EQ(h.reach[1].atMs, t0 + 3 * hourMs);
    EXPECT_EQ(h.reach[1].value, qint64(lost));
    EXPECT_EQ(h.reach[2].atMs, t0 + 4 * hourMs);
    EXPECT_EQ(h.reach[2].value, qint64(historyReach::answering));
}

// The first poll of every room of a long list records each in full, all at once: the
// rows are gathered where they stay until the store takes them, so the window's thread
// writes each row once and never copies the ones gathered before it again, as an array
// grown by doubling would. All of them reach the file.
TEST_F(historyTest, aRoundOfFirstPollsIsGatheredWithoutMovingARowTwice)
{
    eventCenter center;
    center.setHistoryClock([] { return t0; });
    startAndWait(center, path());
    constexpr int rooms = 2000, series = 6;
    QStringList hosts;
    for (int i = 0; i < rooms; ++i) hosts << QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250);
    std::vector<historyChange> poll; // as the centre hands over each poll's rows
    poll.reserve(series);
    qint64 bytes = 0;
    {
        testsupport::allocationCount count;
        for (const QString& host : hosts) {
            for (int s = 0; s < series; ++s) poll.push_back({t0, host, historySeries(s), 1, QString()});
            center.recorder().recordHistory(poll);
        }
        bytes = count.bytes();
    }
    const qint64 rows = qint64(rooms) * series;
    EXPECT_LE(bytes, rows * qint64(sizeof(historyChange)) * 11 / 10) << "bytes for " << rows << " rows";
    center.recorder().flush();
    EXPECT_EQ(one("SELECT COUNT(*) FROM history").toInt(), rows);
}

// A damaged file: the history is unavailable and says so, the rooms' polls go on being
// heard, the failure is told once.
TEST_F(historyTest, aDamagedFileLeavesTheHistoryUnavailableAndMonitoringGoesOn)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("not a database\n").repeated(300));
    }
    eventCenter center;
    center.recorder().setRetryMs(100);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    center.start(path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    std::vector<historyChange> rows{change(t0, "10.0.0.1", historySeries::power, 3)};
    center.recorder().recordHistory(rows); // dropped, never kept for later
    const roomHistory h = roomOf(center.recorder(), "10.0.0.1", 0, t0 + dayMs);
    EXPECT_FALSE(h.available);
    EXPECT_FALSE(h.error.isEmpty());
    EXPECT_FALSE(fleetOf(center.recorder(), fleetQuery{}).available);
    testsupport::waitUntil([] { return false; }, 500); // tried again meanwhile
    EXPECT_EQ(failed.count(), 1);
}

// Locked by another program while in use: the history's writes fail, are told once, and
// once the lock is gone the rooms' state is recorded afresh rather than left a gap.
TEST_F(historyTest, aLockedFileIsToldOnceAndTheRoomsAreRecordedAfreshOnceItIsFree)
{
    const QString host = "127.0.23.140";
    roomsim::roomSimulator sim;
    sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    QTemporaryDir logs;
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    eventstest::listedRooms rooms(logs.path());
    center.watchRooms(&rooms.list);
    roomObj& room = rooms.add(host);
    ASSERT_TRUE(testsupport::waitUntil([&] { return room.dataIsValid; }, 20000));
    center.recorder().flush();
    const int first = one("SELECT COUNT(*) FROM history").toInt();
    EXPECT_EQ(first, 6);

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
    db.setDatabaseName(path());
    ASSERT_TRUE(db.open());
    QSqlQuery lock(db);
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));
    // A change to write while the lock is held.
    std::vector<historyChange> rows{change(t0, "10.0.0.1", historySeries::power, 3)};
    center.recorder().recordHistory(rows);
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 20000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("locked")) << failed.at(0).at(0).toString().toStdString();
    EXPECT_FALSE(roomOf(center.recorder(), host, 0, t0).available);
    ASSERT_TRUE(lock.exec("ROLLBACK"));
    lock.finish();
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 2; }, 20000));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            center.recorder().flush();
            return one("SELECT COUNT(*) FROM history").toInt() == 2 * first;
        },
        20000));
    EXPECT_EQ(failed.count(), 1);
    center.watchRooms(nullptr);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
}
