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
#include "historystore/historySettings.h"
#include "room/roomCodes.h"
#include "tests/support/allocationCount.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QSqlDriver>
#include <QVariant>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <tuple>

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

fleetQuery query(qint64 from, qint64 to, qint64 now, bool hourly, std::optional<QStringList> hosts = {})
{
    fleetQuery q;
    q.fromMs = from;
    q.toMs = to;
    q.nowMs = now;
    q.hourly = hourly;
    q.hosts = std::move(hosts);
    return q;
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
    const roomHistory h = s.roomOf("10.0.0.5", t0, t0 + dayMs);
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
    const roomHistory h = s.roomOf("10.0.0.7", t0, t0 + dayMs);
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
    // A room answering 404 for an hour and one refusing its login for another: answers, no outage.
    for (const auto& [host, why] : {std::pair{"h404", historyReach::httpError}, {"h401", historyReach::httpError}}) {
        rows.push_back(change(t0 + hourMs, host, historySeries::reach, qint64(why)));
        rows.push_back(change(t0 + 2 * hourMs, host, historySeries::reach, 0));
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

// A lamp in its first days has no two readings at 00:00 UTC to fit: the plan takes what
// is known from its first hour, the device's own average daily use, else the hours it
// gained since its first whole hour seen (a replaced lamp's since its replacement), and
// says it has nothing where nothing is known yet.
TEST_F(historyTest, aLampsFirstDaysPlanWithWhatIsKnownFromItsFirstHour)
{
    const qint64 now = t0 + 40 * dayMs + 13 * hourMs, minute = 60000;
    struct lampCase {
        const char* host;
        std::vector<std::pair<qint64, qint64>> hours; // (minutes before now, lamp hours)
        qint64 deviceDaily;                           // 0: the device gives none
        lampRateSource rate;
        double perDay;
        qint64 sinceMinutes; // rate gained: from when
    };
    const lampCase cases[] = {
        // Seen 40 minutes ago; the device says it is used 6 hours a day.
        {"device", {{40, 1000}}, 6, lampRateSource::device, 6, 0},
        // Seen part of an hour past 400, then turned three times: 2 hours in the 150 minutes
        // since its first whole hour.
        {"gained", {{180, 400}, {150, 401}, {90, 402}, {30, 403}}, 0, lampRateSource::gained, 2 * 24 * 60 / 150.0, 150},
        // Turned once only: nothing to measure yet.
        {"once", {{60, 500}, {20, 501}}, 0, lampRateSource::none, 0, 0},
        {"unseen", {{50, 700}}, 0, lampRateSource::none, 0, 0},
        // Replaced five hours ago after weeks of use: the new lamp's hours since it turned 1.
        {"replaced",
         {{40 * 24 * 60, 2000}, {20 * 24 * 60, 2600}, {300, 0}, {240, 1}, {180, 2}, {120, 3}},
         0,
         lampRateSource::gained,
         2 * 24 * 60 / 240.0,
         240},
    };
    eventCenter center;
    startAndWait(center, path());
    std::vector<historyChange> rows;
    for (const lampCase& c : cases) {
        rows.push_back(change(now - c.hours.front().first * minute, c.host, historySeries::lampMax, 3000));
        for (const auto& [before, hours] : c.hours)
            rows.push_back(change(now - before * minute, c.host, historySeries::lampHours, hours));
        if (c.deviceDaily)
            rows.push_back(
                change(now - c.hours.front().first * minute, c.host, historySeries::dailyUse, c.deviceDaily));
    }
    center.recorder().recordHistory(rows);
    fleetQuery q;
    q.fromMs = now - 30 * dayMs;
    q.toMs = q.nowMs = now;
    const fleetCharts f = fleetOf(center.recorder(), q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    ASSERT_EQ(f.lamps.size(), std::size(cases));
    for (const lampCase& c : cases) {
        const auto e =
            std::find_if(f.lamps.begin(), f.lamps.end(), [&](const lampPlanEntry& l) { return l.host == c.host; });
        ASSERT_NE(e, f.lamps.end()) << c.host;
        EXPECT_EQ(e->rate, c.rate) << c.host;
        EXPECT_NEAR(e->hoursPerDay, c.perDay, 1e-9) << c.host;
        if (c.rate == lampRateSource::gained) EXPECT_EQ(e->gainedSinceMs, now - c.sinceMinutes * minute) << c.host;
        if (c.perDay > 0)
            EXPECT_NEAR(double(e->dueMs - now) / dayMs, double(3000 - c.hours.back().second) / c.perDay, 1e-6)
                << c.host;
        else EXPECT_EQ(e->dueMs, 0) << c.host;
    }
    // Those with a date first, soonest first; the lamps due counted by month.
    EXPECT_EQ(f.lamps[0].host, "gained");
    int due = 0;
    for (const lampsDueMonth& m : f.dueByMonth) due += m.lamps;
    EXPECT_EQ(due, 3);
}

namespace {

// The fleet's figures as the change points give them, worked out here from the rows the
// file holds: a series stands at its last change at or before a time (of changes at one
// time, the one written last) and stays there until its next.
struct rawChange {
    qint64 at, value;
};
using rawHistory = std::map<std::pair<QString, historySeries>, std::vector<rawChange>>;

rawHistory rawHistoryOf(const QString& path)
{
    rawHistory out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT r.host, h.series, h.at, h.value FROM history AS h JOIN history_rooms AS r ON r.id "
                           "= h.room ORDER BY h.at, h.rowid"));
        while (q.next())
            out[{q.value(0).toString(), historySeries(q.value(1).toInt())}].push_back(
                {q.value(2).toLongLong(), q.value(3).toLongLong()});
    }
    QSqlDatabase::removeDatabase("raw");
    return out;
}

std::optional<qint64> valueAt(const std::vector<rawChange>& changes, qint64 t)
{
    std::optional<qint64> v;
    for (const rawChange& c : changes)
        if (c.at <= t) v = c.value;
    return v;
}

// What the fleet window shows, by room, so that two answers compare whole.
struct fleetFigures {
    std::vector<std::pair<qint64, double>> usage;
    std::map<QString, double> outageMinutes;
    std::map<QString, std::tuple<qint64, qint64, double, qint64>> lamps; // hours, maximum, a day, due
    bool operator==(const fleetFigures&) const = default;
};

std::ostream& operator<<(std::ostream& o, const fleetFigures& f)
{
    for (const auto& [d, h] : f.usage) o << "day " << d << ": " << h << " h\n";
    for (const auto& [host, m] : f.outageMinutes) o << host.toStdString() << " out " << m << " min\n";
    for (const auto& [host, l] : f.lamps)
        o << host.toStdString() << " lamp " << std::get<0>(l) << "/" << std::get<1>(l) << " at " << std::get<2>(l)
          << " a day, due " << std::get<3>(l) << "\n";
    return o;
}

fleetFigures figuresOf(const fleetCharts& f)
{
    fleetFigures out;
    for (const fleetUsageDay& d : f.usage) out.usage.push_back({d.dayMs, d.onHours});
    for (const fleetOutage& o : f.outages) out.outageMinutes[o.host] = o.minutes;
    for (const lampPlanEntry& l : f.lamps) out.lamps[l.host] = {l.lampHours, l.lampMax, l.hoursPerDay, l.dueMs};
    return out;
}

fleetFigures expectedFigures(const rawHistory& rows, const fleetQuery& q)
{
    fleetFigures out;
    const qint64 now = q.nowMs, end = std::min(q.toMs, now);
    auto shown = [&](const QString& host) { return !q.hosts || q.hosts->contains(host); };
    const qint64 firstDay = q.fromMs - ((q.fromMs % dayMs) + dayMs) % dayMs;
    std::vector<qint64> onMs;
    for (qint64 d = firstDay; d < q.toMs; d += dayMs) onMs.push_back(0);
    for (const auto& [key, changes] : rows) {
        const auto& [host, series] = key;
        if (!shown(host) || (series != historySeries::power && series != historySeries::reach)) continue;
        qint64 outMs = 0;
        for (size_t i = 0; i < changes.size(); ++i) {
            const qint64 a = std::max(q.fromMs, changes[i].at);
            const qint64 b = std::min(end, i + 1 < changes.size() ? changes[i + 1].at : end);
            for (qint64 t = a; t < b;) { // a day at a time
                const qint64 dayEnd = std::min(b, firstDay + ((t - firstDay) / dayMs + 1) * dayMs);
                if (series == historySeries::power && changes[i].value == eLampState::On)
                    onMs[size_t((t - firstDay) / dayMs)] += dayEnd - t;
                // Minutes without an answer: an HTTP error is an answer.
                if (series == historySeries::reach && (changes[i].value == qint64(historyReach::timeout) ||
                                                       changes[i].value == qint64(historyReach::networkError)))
                    outMs += dayEnd - t;
                t = dayEnd;
            }
        }
        if (outMs > 0) out.outageMinutes[host] = double(outMs) / 60000;
    }
    for (size_t i = 0; i < onMs.size(); ++i)
        out.usage.push_back({firstDay + qint64(i) * dayMs, double(onMs[i]) / hourMs});
    // The lamps: read at the start of each of the last 30 days, the line fitted through
    // those readings from the last replacement on.
    const qint64 today = now - ((now % dayMs) + dayMs) % dayMs;
    for (const auto& [key, changes] : rows) {
        const auto& [host, series] = key;
        if (!shown(host) || series != historySeries::lampHours) continue;
        const auto maxIt = rows.find({host, historySeries::lampMax});
        const std::optional<qint64> hours = valueAt(changes, now);
        const std::optional<qint64> max = maxIt == rows.end() ? std::nullopt : valueAt(maxIt->second, now);
        if (!hours || !max || *max < 1) continue;
        std::vector<std::pair<double, double>> readings;
        for (int k = 0; k <= 30; ++k)
            if (const auto v = valueAt(changes, today - (30 - k) * dayMs)) {
                if (!readings.empty() && double(*v) < readings.back().second) readings.clear();
                readings.push_back({double(k), double(*v)});
            }
        double n = double(readings.size()), sx = 0, sy = 0, sxy = 0, sxx = 0;
        for (const auto& [x, y] : readings) sx += x, sy += y, sxy += x * y, sxx += x * x;
        const double rate = n >= 2 && n * sxx - sx * sx > 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
        qint64 due = 0;
        if (*hours >= *max) due = now;
        else if (rate > 0 && (double(*max) - double(*hours)) / rate < 36500)
            due = now + qint64((double(*max) - double(*hours)) / rate * dayMs);
        out.lamps[host] = {*hours, *max, rate, due};
    }
    return out;
}

} // namespace

// The fleet's whole days come from each room's day totals, kept as the rows are written,
// made by the schema step from an older file's rows and pruned with them; whatever the
// range, the rooms or the order the rows came in, the figures are those the change points
// give.
TEST_F(historyTest, theFleetsFiguresFromTheDayTotalsAreThoseOfTheChangePoints)
{
    const qint64 now = t0 + 13 * hourMs + 17 * 60000 + 5; // in the afternoon
    auto at = [](qint64 day, qint64 hour, qint64 minute = 0) {
        return t0 + day * dayMs + hour * hourMs + minute * 60000;
    };
    using S = historySeries;
    const qint64 on = eLampState::On, off = eLampState::Off, timeout = qint64(historyReach::timeout);
    std::vector<historyChange> first, second, third; // written apart; the third after a restart
    auto to = [](std::vector<historyChange>& rows, qint64 t, const char* host, S s, qint64 v) {
        rows.push_back(change(t, host, s, v));
    };
    for (qint64 d = -40; d <= 0; ++d) {
        auto& rows = d < -20 ? first : second;
        // On from 22:00 to 02:00: a state spanning midnight, every day.
        to(rows, at(d, 22), "midnight", S::power, on);
        to(rows, at(d + 1, 2), "midnight", S::power, off);
        // A school day: on 8:00 to 17:00 (today still on at now), the lamp counting each
        // hour on, a minute's timeout across 23:59 now and then.
        to(rows, at(d, 8), "school", S::power, eLampState::Warm2);
        to(rows, at(d, 8, 1), "school", S::power, on);
        if (d < 0) to(rows, at(d, 17), "school", S::power, off);
        for (qint64 h = 9; h <= (d < 0 ? 17 : 13); ++h)
            to(rows, at(d, h), "school", S::lampHours, 1000 + 9 * (d + 40) + h - 8);
        if (d % 7 == 0) {
            to(rows, at(d, 23, 59), "school", S::reach, timeout);
            to(rows, at(d + 1, 0, 1), "school", S::reach, 0);
        }
    }
    to(first, at(-60, 0), "school", S::lampMax, 3000);
    // On and out of reach since long before any range asked, never changed since.
    to(first, at(-60, 5), "carried", S::power, on);
    to(first, at(-60, 5), "carried", S::reach, qint64(historyReach::networkError));
    // On through every range until a change after now.
    to(first, at(-50, 3), "across", S::power, on);
    to(second, at(1, 3), "across", S::power, off);
    // Many changes in one second, some at the very same time: the one written last holds.
    for (int k = 0; k < 40; ++k) to(second, at(-3, 10) + k * 25, "burst", S::power, k % 2 ? on : off);
    to(second, at(-3, 10) + 1000, "burst", S::power, off);
    to(second, at(-3, 10) + 1000, "burst", S::power, on); // on from here
    to(second, at(-2, 10), "burst", S::power, on);
    to(second, at(-2, 10), "burst", S::power, off); // off from here
    // Answering with HTTP errors (a page missing, a login refused) for days, between
    // timeouts: only the timeouts are minutes without an answer.
    to(second, at(-19, 7), "refused", S::reach, qint64(historyReach::httpError));
    to(second, at(-14, 7), "refused", S::reach, timeout);
    to(second, at(-9, 7), "refused", S::reach, qint64(historyReach::httpError));
    to(second, at(-9, 8), "refused", S::reach, 0);
    to(second, at(-4, 8), "refused", S::reach, qint64(historyReach::httpError));
    // Today's changes only, the day still open at now: on, then out of reach.
    to(third, at(0, 9), "today", S::power, on);
    to(third, at(0, 12), "today", S::reach, timeout);
    // The clock set back: changes written after others but timed before them.
    to(first, at(-30, 6), "setBack", S::power, on);
    to(first, at(-5, 6), "setBack", S::power, off);
    to(first, at(-30, 6), "setBack", S::lampHours, 500);
    to(first, at(-30, 6), "setBack", S::lampMax, 2000);
    to(first, at(-2, 6), "setBack", S::lampHours, 800);
    to(third, at(-20, 12), "setBack", S::power, off);
    to(third, at(-15, 12), "setBack", S::power, on);
    to(third, at(-12, 12), "setBack", S::lampHours, 50); // a new lamp
    to(third, at(-12, 12) + 1, "setBack", S::lampHours, 60);

    auto check = [&](const char* when) {
        const fleetQuery queries[] = {
            query(now - 30 * dayMs, now, now, false),         // starts and ends mid-day
            query(now - dayMs, now, now, true),               // by the hour, two part-days
            query(now - 7 * dayMs, now, now, true),           // by the hour over whole days
            query(at(-20, 0), at(-10, 0), at(-10, 0), false), // midnight to midnight, in the past
            query(at(-25, 5), at(-3, 7), now, false),         // in the past, now later
            query(now - 30 * dayMs, now, now, false, QStringList{"midnight", "today", "setBack"}),
            query(now - 365 * dayMs, now, now, false), // back before any row
        };
        eventCenter center;
        center.setHistoryClock([now] { return now; });
        startAndWait(center, path());
        const rawHistory rows = rawHistoryOf(path()); // as the store left them when it opened
        for (size_t i = 0; i < std::size(queries); ++i) {
            const fleetCharts f = fleetOf(center.recorder(), queries[i]);
            ASSERT_TRUE(f.available) << f.error.toStdString();
            EXPECT_EQ(figuresOf(f), expectedFigures(rows, queries[i])) << when << ", range " << i;
        }
    };

    {
        eventCenter center;
        center.setHistoryClock([now] { return now; });
        startAndWait(center, path());
        for (auto* rows : {&first, &second}) {
            center.recorder().recordHistory(*rows);
            center.recorder().flush();
        }
    }
    {
        eventCenter center; // opened anew: the rooms' last changes are read from the file
        center.setHistoryClock([now] { return now; });
        startAndWait(center, path());
        center.recorder().recordHistory(third);
        center.recorder().flush();
    }
    EXPECT_GT(one("SELECT COUNT(*) FROM history_days").toInt(), 100);
    check("as written");

    // A file of the last version holding the same rows: the step makes the totals.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v5");
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("DROP TABLE history_days"));
        ASSERT_TRUE(q.exec("PRAGMA user_version=5"));
    }
    QSqlDatabase::removeDatabase("v5");
    check("made by the schema step");
    EXPECT_EQ(one("PRAGMA user_version").toInt(), eventStore::schemaVersion);

    // A file whose totals were kept by the rule that counted HTTP errors as outages (here:
    // every day's time without an answer an hour too long): its step makes them anew.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v6");
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("UPDATE history_days SET outMs = outMs + 3600000"));
        ASSERT_TRUE(q.exec("PRAGMA user_version=6"));
    }
    QSqlDatabase::removeDatabase("v6");
    check("made anew by the step that counts answers right");
    EXPECT_EQ(one("PRAGMA user_version").toInt(), eventStore::schemaVersion);

    // Retention: 20 days kept; the older days' totals go with their rows, and what is
    // left agrees with the rows left.
    ASSERT_TRUE(historySettingsKeys::store().putNumber(historySettingsKeys::keepDays, 20));
    const QString oldDays = QString("SELECT COUNT(*) FROM history_days WHERE day < %1").arg(now - 21 * dayMs);
    const int rowsBefore = one("SELECT COUNT(*) FROM history").toInt(), oldDaysBefore = one(oldDays).toInt();
    check("pruned");
    EXPECT_LT(one("SELECT COUNT(*) FROM history").toInt(), rowsBefore);
    // Of the old days, only those a kept change (the value a series stood at then) spans.
    EXPECT_LT(one(oldDays).toInt(), oldDaysBefore / 2);
    EXPECT_EQ(one("SELECT COUNT(*) FROM history_days WHERE day < (SELECT MIN(at) FROM history) - 86400000").toInt(), 0);
}

// The fleet's whole days cost a row a room and day however often the rooms changed in
// them: only the part-days at the range's edges are read change by change.
TEST_F(historyTest, theFleetsWholeDaysReadTheirTotalsNotEveryChange)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    eventStore s;
    ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
    const int rooms = 20, days = 30, perDay = 48; // on and off every half hour
    std::vector<historyChange> rows;
    for (int r = 0; r < rooms; ++r)
        for (qint64 k = 0; k < days * perDay; ++k) {
            const QString host = QString("10.0.1.%1").arg(r);
            rows.push_back(change(t0 + k * dayMs / perDay, host, historySeries::power, k % 2 ? 0 : eLampState::On));
            rows.push_back(change(t0 + k * dayMs / perDay + 1000, host, historySeries::reach, k % 2 ? 0 : 3));
        }
    ASSERT_TRUE(s.write({}, rows)) << s.lastError().toStdString();
    fleetQuery q;
    q.nowMs = q.toMs = t0 + days * dayMs - 11 * hourMs;
    q.fromMs = q.toMs - (days - 2) * dayMs;
    const qint64 before = s.history().fleetRowsRead();
    const fleetCharts f = s.history().fleet(q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    EXPECT_NEAR(f.usage[5].onHours, rooms * 12, 1e-9);
    const qint64 read = s.history().fleetRowsRead() - before;
    EXPECT_LT(read, qint64(rows.size()) / 8) << read << " rows read of " << rows.size();
}

namespace {

struct rawEvent {
    qint64 opened;
    std::optional<qint64> cleared;
    QString host, kind;
};

std::vector<rawEvent> rawEventsOf(const QString& path)
{
    std::vector<rawEvent> out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "rawEvents");
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT opened, cleared, host, kind FROM events"));
        while (q.next())
            out.push_back({q.value(0).toLongLong(),
                           q.value(1).isNull() ? std::nullopt : std::optional(q.value(1).toLongLong()),
                           q.value(2).toString(), q.value(3).toString()});
    }
    QSqlDatabase::removeDatabase("rawEvents");
    return out;
}

// The problems chart read from the events themselves: a room counted once per kind and
// bucket its events touch within the range ([opened, cleared], an event still open up to
// now), the program's own events (no host) not at all.
std::map<QString, std::vector<int>> expectedProblems(const std::vector<rawEvent>& events, const fleetQuery& q)
{
    const qint64 step = q.hourly ? hourMs : dayMs;
    const qint64 first = q.fromMs - ((q.fromMs % step) + step) % step, end = std::min(q.toMs, q.nowMs);
    const qint64 buckets = (q.toMs - first + step - 1) / step;
    std::set<std::tuple<QString, QString, qint64>> touched;
    for (const rawEvent& e : events) {
        if (e.host.isEmpty() || e.opened >= q.toMs || (e.cleared && *e.cleared < q.fromMs)) continue;
        if (q.hosts && !q.hosts->contains(e.host)) continue;
        const qint64 a = std::max(q.fromMs, e.opened), b = std::max(a, e.cleared ? std::min(end, *e.cleared) : end);
        for (qint64 k = (a - first) / step; k <= std::min(buckets - 1, (b - first) / step); ++k)
            touched.insert({e.kind, e.host, k});
    }
    std::map<QString, std::vector<int>> out;
    for (const auto& [kind, host, k] : touched) {
        std::vector<int>& c = out[kind];
        c.resize(size_t(buckets));
        ++c[size_t(k)];
    }
    return out;
}

std::map<QString, std::vector<int>> problemsOf(const fleetCharts& f)
{
    std::map<QString, std::vector<int>> out;
    for (qsizetype i = 0; i < f.problems.kinds.size(); ++i) out[f.problems.kinds[i]] = f.problems.counts[size_t(i)];
    return out;
}

} // namespace

// The fleet's problems come from each room's problems by day, kept as the events are
// written (an event cleared later, an outage across midnight, events of every length
// whose ends fall anywhere in an hour), made by the schema step from an older file's
// events and made anew for the days a prune of events changes; whatever the range, the
// counts are those the events give.
TEST_F(historyTest, theFleetsProblemsFromTheDaysTotalsAreThoseOfTheEvents)
{
    const qint64 now = t0 + 13 * hourMs + 17 * 60000 + 5;
    std::mt19937 rng(58);
    auto within = [&](qint64 a, qint64 b) { return a + qint64(rng() % quint64(b - a)); };
    const QStringList hosts{"a", "b", "c", "d", "e", "f"}, kinds{"Timeout", "Lamp Failure"};
    std::vector<storeOp> written, clearedLater;
    qint64 id = 0;
    auto add = [&](qint64 opened, std::optional<qint64> cleared, const QString& host, const QString& kind,
                   bool laterCleared = false) {
        storeOp op;
        op.rec.id = ++id;
        op.rec.host = host;
        op.rec.roomName = "Room " + host;
        op.rec.kind = kind;
        op.rec.opened = QDateTime::fromMSecsSinceEpoch(opened, Qt::UTC);
        if (cleared && !laterCleared) op.rec.cleared = QDateTime::fromMSecsSinceEpoch(*cleared, Qt::UTC);
        written.push_back(op);
        if (cleared && laterCleared) {
            op.what = storeOp::clear;
            op.rec.cleared = QDateTime::fromMSecsSinceEpoch(*cleared, Qt::UTC);
            clearedLater.push_back(op);
        }
    };
    // Over the last twelve days: short and long events, some cleared in a later write.
    for (int k = 0; k < 400; ++k) {
        const qint64 opened = within(now - 12 * dayMs, now);
        const qint64 length = k % 10 == 0 ? within(hourMs, 3 * dayMs) : within(1000, 2 * hourMs);
        add(opened, std::min(now, opened + length), hosts[int(rng() % 6)], kinds[int(rng() % 2)], k % 3 == 0);
    }
    // An outage across midnight; one ending and one starting on the very hour; one still
    // open since long before any range; the program's own (no room), counted nowhere.
    add(t0 - 3 * dayMs - 10 * 60000, t0 - 3 * dayMs + 20 * 60000, "midnight", "Timeout");
    add(t0 - 2 * dayMs + 5 * hourMs, t0 - 2 * dayMs + 7 * hourMs, "onTheHour", "Timeout");
    add(t0 - 40 * dayMs, std::nullopt, "open", "Lamp Failure");
    add(t0 - 5 * dayMs, t0 - 4 * dayMs, "", "Store");

    auto check = [&](const char* when) {
        const fleetQuery queries[] = {
            query(now - 10 * dayMs, now, now, false),                     // both ends mid-hour
            query(now - dayMs, now, now, true),                           // by the hour
            query(now - 7 * dayMs, now, now, true),                       // a week by the hour
            query(t0 - 8 * dayMs, t0 - 2 * dayMs, t0 - 2 * dayMs, false), // midnight to midnight
            query(t0 - 6 * dayMs + 1, t0 - dayMs - 1, now, false),        // a millisecond inside both ends
            query(now - 5 * dayMs, now + 2 * dayMs, now, false),          // asked past now
            query(now - 9 * dayMs, now, now, false, QStringList{"a", "midnight", "open"}),
            query(now - 20 * 60000, now, now, true),                                    // within an hour
            query(t0 - 3 * dayMs - hourMs / 2, t0 - 3 * dayMs + hourMs / 2, now, true), // across midnight
        };
        const std::vector<rawEvent> events = rawEventsOf(path());
        eventStore s;
        ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
        for (size_t i = 0; i < std::size(queries); ++i) {
            const fleetCharts f = s.history().fleet(queries[i]);
            ASSERT_TRUE(f.available) << f.error.toStdString();
            EXPECT_EQ(problemsOf(f), expectedProblems(events, queries[i])) << when << ", range " << i;
        }
    };

    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        eventStore s;
        ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
        ASSERT_TRUE(s.write(written)) << s.lastError().toStdString();
        ASSERT_TRUE(s.write(clearedLater)) << s.lastError().toStdString();
    }
    EXPECT_GT(one("SELECT COUNT(*) FROM event_days").toInt(), 50);
    check("as written");

    // A file of the version before: the step makes the days from its events.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v11");
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("DROP TABLE event_days"));
        ASSERT_TRUE(q.exec("DROP INDEX events_opened"));
        ASSERT_TRUE(q.exec("PRAGMA user_version=11"));
    }
    QSqlDatabase::removeDatabase("v11");
    check("made by the schema step");
    EXPECT_EQ(one("PRAGMA user_version").toInt(), eventStore::schemaVersion);

    // The events cleared before a time in the afternoon six days ago pruned, in steps as the
    // store prunes every day, then the rest at once as it prunes when it opens: the days they
    // touched agree with the events left.
    {
        eventStore s;
        ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
        int steps = 0;
        while (s.prune(QDateTime::fromMSecsSinceEpoch(now - 9 * dayMs, Qt::UTC), 10) == 10) ++steps;
        EXPECT_GT(steps, 2);
    }
    check("pruned in steps");
    {
        eventStore s;
        ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
        ASSERT_GT(s.prune(QDateTime::fromMSecsSinceEpoch(now - 6 * dayMs + 2 * hourMs, Qt::UTC), -1), 20);
    }
    check("pruned");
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
    // reach, power, input, lamp hours, lamp maximum, the device's daily use, total hours
    EXPECT_EQ(first, 7);
    EXPECT_EQ(one(QString("SELECT value FROM history WHERE series = %1").arg(int(historySeries::dailyUse))).toInt(),
              3); // the simulated panel's "T"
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

// Polls heard before the store is open (a large file takes a while at start) are not
// written then; once it is in use, each room's next poll is kept in full, so its first
// state is not missing until it changes.
TEST_F(historyTest, aRoomPolledBeforeTheStoreOpenedIsKeptInFullOnceItIs)
{
    const QString host = "127.0.23.141";
    roomsim::roomSimulator sim;
    sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    QTemporaryDir logs;
    eventCenter center;
    center.setHistoryClock([] { return t0; });
    eventstest::listedRooms rooms(logs.path());
    center.watchRooms(&rooms.list);
    eventstest::pollCounter polls(rooms.list);
    roomObj& room = rooms.add(host);
    ASSERT_TRUE(testsupport::waitUntil([&] { return room.dataIsValid; }, 20000));
    startAndWait(center, path());
    const int n = polls.polls.value(host);
    ASSERT_TRUE(testsupport::waitUntil([&] { return polls.polls.value(host) > n; }, 20000));
    center.recorder().flush();
    // reach, power, input, lamp hours and maximum, the device's daily use, hours
    EXPECT_EQ(one("SELECT COUNT(*) FROM history").toInt(), 7);
}

// A question writes what was gathered on the store's thread first; a flush right after it
// waits for that write too, so that what was handed over is in the file when it returns.
TEST_F(historyTest, aFlushWaitsForTheWriteAQuestionStarted)
{
    eventCenter center;
    center.setHistoryClock([] { return t0; });
    startAndWait(center, path());
    constexpr int rows = 100000;
    std::vector<historyChange> batch;
    batch.reserve(rows);
    for (int i = 0; i < rows; ++i)
        batch.push_back({t0 + i, QStringLiteral("10.2.%1.%2").arg(i / 250 % 250).arg(i % 250), historySeries::power,
                         i % 2, QString()});
    center.recorder().recordHistory(batch);
    QObject asker;
    center.recorder().queryRoom("10.2.0.1", t0, t0 + rows, &asker, [](const roomHistory&) {});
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
    const int seen = center.recorder().failuresSeen(); // tried again meanwhile
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().failuresSeen() > seen; }, 20000));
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
    EXPECT_EQ(first, 7);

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

// The disk fills while the rooms are recorded: the failure is told once, the history says
// it is not available meanwhile instead of showing a history that stopped, and once there
// is room the rooms' state is recorded afresh, what changed meanwhile included.
TEST_F(historyTest, aFullDiskWhileRecordingIsToldOnceAndTheRoomsAreRecordedAfreshOnceThereIsRoom)
{
    const QString host = "127.0.23.142";
    roomsim::roomSimulator sim;
    const int r = sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    eventstest::smallDisk disk(dirs.root() + "/disk", "size=2m");
    if (!disk.mounted) GTEST_SKIP() << "no small disk of its own here (mount: " << disk.why << ")";
    const QString store = disk.at + "/events.sqlite";
    QTemporaryDir logs;
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(store);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    eventstest::listedRooms rooms(logs.path());
    center.watchRooms(&rooms.list);
    roomObj& room = rooms.add(host);
    ASSERT_TRUE(testsupport::waitUntil([&] { return room.dataIsValid; }, 20000));
    const qint64 since = QDateTime::currentMSecsSinceEpoch() - 60000;
    auto inputs = [&] {
        const roomHistory h = roomOf(center.recorder(), host, since, QDateTime::currentMSecsSinceEpoch() + 60000);
        return h.available && !h.input.empty() ? h.input.back().value : -1;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return inputs() == 1; }, 10000));

    disk.fill();
    sim.update(r, [](roomsim::roomState& st) { st.input = 2; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 20000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("full")) << failed.at(0).at(0).toString().toStdString();
    const roomHistory meanwhile = roomOf(center.recorder(), host, since, QDateTime::currentMSecsSinceEpoch());
    EXPECT_FALSE(meanwhile.available);
    EXPECT_FALSE(meanwhile.error.isEmpty());
    EXPECT_FALSE(fleetOf(center.recorder(), fleetQuery{}).available);
    sim.update(r, [](roomsim::roomState& st) { st.input = 3; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return room.currentSelection() == 3; }, 20000));

    disk.makeRoom(1024 * 1024);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 2; }, 20000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return inputs() == 3; }, 20000));
    EXPECT_EQ(failed.count(), 1);
    center.watchRooms(nullptr);
}

// A store on a disk that cannot be written (mounted read-only): told as such, not as a
// damaged file; the history is not available meanwhile, and once the disk can be written
// the store is taken up with the history it held.
TEST_F(historyTest, aStoreOnAReadOnlyDiskIsToldAsSuchAndTakenUpOnceItCanBeWritten)
{
    eventstest::smallDisk disk(dirs.root() + "/disk", "size=2m");
    if (!disk.mounted) GTEST_SKIP() << "no small disk of its own here (mount: " << disk.why << ")";
    const QString store = disk.at + "/events.sqlite";
    {
        eventStore s;
        ASSERT_TRUE(s.open(store)) << s.lastError().toStdString();
        ASSERT_TRUE(s.write({}, {change(t0, "10.0.0.1", historySeries::power, eLampState::On)}));
    }
    ASSERT_TRUE(disk.setReadOnly(true)) << strerror(errno);
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(store);
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    const QString why = failed.at(0).at(0).toString();
    EXPECT_FALSE(why.contains("damaged")) << why.toStdString();
    EXPECT_TRUE(why.contains("disk is read-only")) << why.toStdString();
    EXPECT_FALSE(roomOf(center.recorder(), "10.0.0.1", t0, t0 + dayMs).available);
    const int seen = center.recorder().failuresSeen(); // tried again meanwhile, in vain
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().failuresSeen() > seen; }, 20000));
    EXPECT_EQ(failed.count(), 1);

    ASSERT_TRUE(disk.setReadOnly(false)) << strerror(errno);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    const roomHistory h = roomOf(center.recorder(), "10.0.0.1", t0, t0 + dayMs);
    ASSERT_TRUE(h.available) << h.error.toStdString();
    ASSERT_EQ(h.power.size(), 1u);
    EXPECT_EQ(h.power[0].value, eLampState::On);
}

// Retention goes in bounded steps: each removes at most its batch of rows, with a number of
// statements that depends on the rooms it touched, not on how much the file holds; what is
// left after the last step gives the figures its change points give.
TEST_F(historyTest, retentionRemovesOldRowsInBoundedStepsAndMakesTheirRoomsDaysAnew)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    eventStore s;
    ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
    const int rooms = 12, days = 40;
    std::vector<historyChange> rows;
    for (int r = 0; r < rooms; ++r) {
        const QString host = QString("10.0.2.%1").arg(r);
        for (qint64 h = 0; h < days * 24; h += 2 + r % 3) {
            rows.push_back(change(t0 + h * hourMs + r, host, historySeries::power, (h / 2) % 2 ? 0 : eLampState::On));
            if (h % 5 == 0)
                rows.push_back(change(t0 + h * hourMs + r, host, historySeries::reach, (h / 5) % 2 ? 0 : 3));
            if (h % 24 == 9) rows.push_back(change(t0 + h * hourMs, host, historySeries::lampHours, 100 + h));
        }
        rows.push_back(change(t0, host, historySeries::lampMax, 3000));
        rows.push_back(change(t0 + dayMs, host, historySeries::alert, 1, "Filter"));
    }
    ASSERT_TRUE(s.write({}, rows)) << s.lastError().toStdString();
    const qint64 before = t0 + 25 * dayMs + 7 * hourMs;
    const int eligible =
        one(QString("SELECT COUNT(*) FROM history AS h WHERE at < %1 AND (series = %2 OR EXISTS (SELECT 1 FROM history "
                    "AS l WHERE l.room = h.room AND l.series = h.series AND l.at > h.at AND l.at < %1))")
                .arg(before)
                .arg(int(historySeries::alert)))
            .toInt();
    ASSERT_GT(eligible, 2000);

    // The statements the store's connection runs, counted by SQLite itself.
    const QStringList names = QSqlDatabase::connectionNames();
    ASSERT_EQ(names.size(), 1);
    const QVariant handle = QSqlDatabase::database(names[0], false).driver()->handle();
    ASSERT_STREQ(handle.typeName(), "sqlite3*");
    sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
    qint64 statements = 0;
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* n, void*, void*) {
            ++*static_cast<qint64*>(n);
            return 0;
        },
        &statements);
    const int batch = 500;
    int removed = 0, steps = 0;
    for (;;) {
        statements = 0;
        const int n = s.pruneHistory(before, batch);
        ASSERT_GE(n, 0) << s.lastError().toStdString();
        ++steps;
        removed += n;
        EXPECT_LE(n, batch);
        // A few to find and remove the rows, a few for each of the (at most) 12 rooms' days.
        EXPECT_LE(statements, 12 + rooms * 20) << "step " << steps;
        if (n < batch) break;
    }
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    EXPECT_EQ(removed, eligible);
    EXPECT_EQ(steps, eligible / batch + 1);
    EXPECT_EQ(s.pruneHistory(before, batch), 0);

    const rawHistory left = rawHistoryOf(path());
    for (const fleetQuery& q : {fleetQuery{before, t0 + days * dayMs, false, {}, t0 + days * dayMs - 5 * hourMs, {}},
                                fleetQuery{t0, t0 + days * dayMs, false, {}, t0 + days * dayMs, {}}}) {
        const fleetCharts f = s.history().fleet(q);
        ASSERT_TRUE(f.available) << f.error.toStdString();
        EXPECT_EQ(figuresOf(f), expectedFigures(left, q));
    }
    // No day is left before what the rows tell.
    EXPECT_EQ(one("SELECT COUNT(*) FROM history_days WHERE day < (SELECT MIN(at) FROM history) - 86400000").toInt(), 0);
}
