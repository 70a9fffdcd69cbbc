// A console's reads of the team's history: the same recorded days written into pollers'
// local stores, taken to the database by the real shipper, give the same room histories
// and fleet figures from the database as from a local store holding them all; a viewer
// reads and writes nothing; a login of another site sees nothing of this one.
#include "historyDb.h"

#include "events/eventStore.h"
#include "history/pgAvailability.h"
#include "history/pgHistoryReader.h"
#include "history/pgHistoryShipper.h"
#include "room/roomCodes.h"
#include "tests/support/waitUntil.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <sstream>

using namespace historytest;
using testsupport::waitUntil;

namespace {

constexpr qint64 minuteMs = 60000, hourMs = 60 * minuteMs, dayMs = 24 * hourMs;
constexpr qint64 t0 = 1797292800000; // 2026-12-15 00:00 UTC
constexpr qint64 now = t0 + 13 * hourMs + 17 * minuteMs + 5;

qint64 at(qint64 day, qint64 hour, qint64 minute = 0) { return t0 + day * dayMs + hour * hourMs + minute * minuteMs; }

// What a window is handed, written out field by field so that a difference shows where it is.
std::string dump(const roomHistory& h)
{
    std::ostringstream o;
    o << "available " << h.available << " error " << h.error.toStdString() << " host " << h.host.toStdString()
      << " range " << h.fromMs << ".." << h.toMs << "\n";
    const std::pair<const char*, const std::vector<historyPoint>*> series[] = {
        {"power", &h.power},      {"input", &h.input}, {"lampHours", &h.lampHours}, {"lampMax", &h.lampMax},
        {"total", &h.totalHours}, {"reach", &h.reach}, {"alerts", &h.alerts}};
    for (const auto& [name, points] : series) {
        o << name << ":";
        for (const historyPoint& p : *points)
            o << " " << p.atMs << "=" << p.value << "'" << p.text.toStdString() << "'";
        o << "\n";
    }
    for (const eventRecord& e : h.events)
        o << "event " << e.id << " " << e.opened.toMSecsSinceEpoch() << ".."
          << (e.cleared.isValid() ? e.cleared.toMSecsSinceEpoch() : -1) << " " << e.host.toStdString() << " "
          << e.roomName.toStdString() << " " << e.kind.toStdString() << " " << e.detail.toStdString() << "\n";
    return o.str();
}

std::string dump(const fleetCharts& f)
{
    std::ostringstream o;
    o.precision(17);
    o << "available " << f.available << " error " << f.error.toStdString() << "\nbuckets";
    for (qint64 b : f.problems.bucketMs) o << " " << b;
    for (qsizetype k = 0; k < f.problems.kinds.size(); ++k) {
        o << "\n" << f.problems.kinds[k].toStdString() << ":";
        for (int c : f.problems.counts[size_t(k)]) o << " " << c;
    }
    o << "\nusage:";
    for (const fleetUsageDay& d : f.usage) o << " " << d.dayMs << "=" << d.onHours;
    o << "\noutages:";
    for (const fleetOutage& r : f.outages) o << " " << r.host.toStdString() << "=" << r.minutes;
    o << "\nlamps:";
    for (const lampPlanEntry& l : f.lamps)
        o << "\n " << l.host.toStdString() << " " << l.lampHours << "/" << l.lampMax << " " << l.hoursPerDay
          << "h/d due " << l.dueMs << " rate " << int(l.rate) << " since " << l.gainedSinceMs;
    o << "\ndue by month:";
    for (const lampsDueMonth& m : f.dueByMonth) o << " " << m.monthMs << "=" << m.lamps;
    return o.str();
}

// The local store answers with every change it holds, several of a series at one time
// among them; the database keeps the one recorded last, the one a window draws.
roomHistory lastOfEachTime(roomHistory h)
{
    for (auto* points : {&h.power, &h.input, &h.lampHours, &h.lampMax, &h.totalHours, &h.reach}) {
        std::vector<historyPoint> kept;
        for (historyPoint& p : *points) {
            if (!kept.empty() && kept.back().atMs == p.atMs) kept.back() = std::move(p);
            else kept.push_back(std::move(p));
        }
        *points = std::move(kept);
    }
    return h;
}

eventRecord event(qint64 id, const char* host, const char* kind, qint64 opened, qint64 cleared = -1)
{
    eventRecord e;
    e.id = id;
    e.host = QString::fromUtf8(host);
    e.roomName = QStringLiteral("Room ") + e.host;
    e.kind = QString::fromUtf8(kind);
    e.detail = QStringLiteral("what was seen");
    e.opened = QDateTime::fromMSecsSinceEpoch(opened, Qt::UTC);
    if (cleared >= 0) e.cleared = QDateTime::fromMSecsSinceEpoch(cleared, Qt::UTC);
    return e;
}

std::vector<storeOp> inserts(const std::vector<eventRecord>& events)
{
    std::vector<storeOp> ops;
    for (const eventRecord& e : events) ops.push_back({storeOp::insert, e});
    return ops;
}

// Takes a local store to the database as the poller would, until every row is in.
bool ship(const QString& localFile, const QString& poller, const login& who = pollerNorth,
          const QString& site = "north")
{
    QTemporaryDir dir;
    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, who);
    s.localFile = localFile;
    s.site = site;
    s.poller = poller;
    s.intervalMs = 20;
    s.batchRows = 300; // several rounds, split anywhere
    qint64 rows = 0, events = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
        db.setDatabaseName(localFile);
        QSqlQuery q(db);
        if (db.open() && q.exec("SELECT (SELECT MAX(rowid) FROM history), (SELECT MAX(id) FROM events)") && q.next()) {
            rows = q.value(0).toLongLong();
            events = q.value(1).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase("count");
    pgHistoryShipper shipper(s);
    bool done = false;
    QString error;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone, [&](const pgHistoryShipper::progress& p) {
        error = p.error;
        done = p.error.isEmpty() && p.caughtUp && p.changesDone == rows && p.eventsDone == events;
    });
    shipper.start();
    const bool ok = waitUntil([&] { return done; }, 120000);
    EXPECT_TRUE(ok) << error.toStdString();
    return ok;
}

struct reader {
    explicit reader(const login& who, const QString& site = "north")
    {
        pgConnectionFile f;
        error = f.read(connectionFile(dir, who));
        if (error.isEmpty()) error = db.open(f, site);
    }
    QTemporaryDir dir;
    pgHistoryReader db;
    QString error;
};

} // namespace

// The recorded days of two pollers, one room handed from the first to the second: the
// database's answers are the local store's that holds both.
TEST(historyReader, theSameRecordedDaysGiveTheSameHistoryAndFiguresAsTheLocalStore)
{
    using S = historySeries;
    const qint64 on = eLampState::On, off = eLampState::Off, timeout = qint64(historyReach::timeout);
    // The first poller's rows in three writes (the third after the store was opened anew),
    // the second's in one.
    std::vector<historyChange> first, second, third, other;
    auto to = [](std::vector<historyChange>& rows, qint64 t, const char* host, S s, qint64 v, QString text = {}) {
        rows.push_back({t, QString::fromUtf8(host), s, v, std::move(text)});
    };
    const QString longTitle = QString(300, QChar('T'));
    for (qint64 d = -40; d <= 0; ++d) {
        auto& rows = d < -20 ? first : second;
        // On from 22:00 to 02:00: a state spanning midnight, every day.
        to(rows, at(d, 22), "midnight", S::power, on);
        to(rows, at(d + 1, 2), "midnight", S::power, off);
        // A school day: on 8:00 to 17:00 (today still on at now), the lamp counting each hour
        // on, its input chosen, a minute's timeout across 23:59 now and then, two alerts raised
        // at one time and cleared at another.
        to(rows, at(d, 8), "school", S::power, eLampState::Warm2);
        to(rows, at(d, 8, 1), "school", S::power, on);
        to(rows, at(d, 8, 1), "school", S::input, d % 2, d % 2 ? "HDMI 1" : "VGA");
        if (d < 0) to(rows, at(d, 17), "school", S::power, off);
        for (qint64 h = 9; h <= (d < 0 ? 17 : 13); ++h)
            to(rows, at(d, h), "school", S::lampHours, 1000 + 9 * (d + 40) + h - 8);
        if (d % 7 == 0) {
            to(rows, at(d, 23, 59), "school", S::reach, timeout);
            to(rows, at(d + 1, 0, 1), "school", S::reach, 0);
        }
        if (d % 5 == 0) {
            to(rows, at(d, 9, 30), "school", S::alert, 1, "Filter");
            to(rows, at(d, 9, 30), "school", S::alert, 1, "Lamp temperature");
            to(rows, at(d, 12), "school", S::alert, 0, "Filter");
            to(rows, at(d, 12), "school", S::alert, 0, "Lamp temperature");
        }
        if (d % 10 == 0) to(rows, at(d, 3), "school", S::totalHours, 5000 + d);
        // Handed to the second poller at 17:00 ten days ago: its first poll finds what the
        // first poller's last one did.
        if (d <= -10) {
            to(rows, at(d, 8), "handed", S::power, on);
            to(rows, at(d, 17), "handed", S::power, off);
            to(rows, at(d, 12), "handed", S::lampHours, 200 + 5 * (d + 40));
        } else {
            to(other, at(d, 8), "handed", S::power, on);
            if (d < 0) to(other, at(d, 17), "handed", S::power, off);
            to(other, at(d, 12), "handed", S::lampHours, 200 + 5 * (d + 40));
        }
    }
    to(first, at(-60, 0), "school", S::lampMax, 3000);
    to(first, at(-60, 0), "school", S::alert, 1, longTitle); // raised since long before
    to(first, at(-60, 0), "handed", S::lampMax, 1500);
    to(first, at(-40, 7), "handed", S::reach, 0);
    to(first, at(-25, 3), "handed", S::reach, timeout);
    to(first, at(-25, 4), "handed", S::reach, 0);
    to(other, at(-10, 17), "handed", S::power, off);
    to(other, at(-10, 17), "handed", S::reach, 0);
    to(other, at(-10, 17), "handed", S::lampHours, 200 + 5 * 30);
    // On and out of reach since long before any range asked, never changed since.
    to(first, at(-60, 5), "carried", S::power, on);
    to(first, at(-60, 5), "carried", S::reach, qint64(historyReach::networkError));
    // On through every range until a change after now.
    to(first, at(-50, 3), "across", S::power, on);
    to(second, at(1, 3), "across", S::power, off);
    // Many changes in one second, some at the very same time: the one written last holds.
    for (int k = 0; k < 40; ++k) to(second, at(-3, 10) + k * 25, "burst", S::power, k % 2 ? on : off);
    to(second, at(-3, 10) + 1000, "burst", S::power, off);
    to(second, at(-3, 10) + 1000, "burst", S::power, on);
    to(second, at(-2, 10), "burst", S::power, on);
    to(second, at(-2, 10), "burst", S::power, off);
    // Answering with HTTP errors between timeouts: only the timeouts are outages.
    to(second, at(-19, 7), "refused", S::reach, qint64(historyReach::httpError));
    to(second, at(-14, 7), "refused", S::reach, timeout);
    to(second, at(-9, 7), "refused", S::reach, qint64(historyReach::httpError));
    to(second, at(-9, 8), "refused", S::reach, 0);
    // Today's changes only, the day still open at now.
    to(third, at(0, 9), "today", S::power, on);
    to(third, at(0, 12), "today", S::reach, timeout);
    // The clock set back: changes written after others but timed before them, a new lamp.
    to(first, at(-30, 6), "setBack", S::power, on);
    to(first, at(-5, 6), "setBack", S::power, off);
    to(first, at(-30, 6), "setBack", S::lampHours, 500);
    to(first, at(-30, 6), "setBack", S::lampMax, 2000);
    to(first, at(-2, 6), "setBack", S::lampHours, 800);
    to(third, at(-20, 12), "setBack", S::power, off);
    to(third, at(-15, 12), "setBack", S::power, on);
    to(third, at(-12, 12), "setBack", S::lampHours, 50);
    to(third, at(-12, 12) + 1, "setBack", S::lampHours, 60);
    // The same without a lamp: the days the clock set back emptied hold nothing any more.
    to(first, at(-30, 6), "rewound", S::power, on);
    to(first, at(-5, 6), "rewound", S::power, off);
    to(third, at(-20, 12), "rewound", S::power, off);
    to(third, at(-15, 12), "rewound", S::power, on);
    // Lamps in their first days: one rated by the hours it gained, one by the device's own
    // daily use.
    to(third, at(-60, 0), "young", S::lampMax, 2000);
    to(third, at(-1, 7, 20), "young", S::lampHours, 10);
    for (qint64 h = 8; h <= 20; ++h) to(third, at(-1, h), "young", S::lampHours, 3 + h);
    to(third, at(-60, 0), "device", S::lampMax, 2500);
    to(third, at(-1, 8), "device", S::lampHours, 100);
    to(third, at(-1, 8), "device", S::dailyUse, 6);
    to(other, at(-30, 0), "bee", S::power, on);
    to(other, at(-29, 0), "bee", S::reach, timeout);
    to(other, at(-28, 0), "bee", S::reach, 0);

    std::vector<eventRecord> firstEvents = {
        event(1, "school", "Lamp failure", at(-3, 9), at(-3, 11)),
        event(2, "refused", "Not answering", at(-14, 7), at(-9, 7)),
        event(3, "carried", "Not answering", at(-60, 5)),
        event(4, "handed", "Lamp failure", at(-20, 9), at(-19, 9)),
    };
    // Events of every length whose ends fall anywhere in an hour, some across midnight:
    // both stores count the ranges' whole hours from their problems' days and the
    // part-hours at the ends from the events.
    for (qint64 k = 0; k < 120; ++k) {
        const qint64 opened = now - 32 * dayMs + (k * 7919 * minuteMs + k * k * 1013) % (32 * dayMs);
        const qint64 length = k % 9 == 0 ? (k + 1) * 37 * minuteMs : (k * 131 + 7) * 1000 % (3 * hourMs);
        const char* kind = k % 2 ? "Not answering" : "Filter";
        firstEvents.push_back(
            event(100 + k, k % 3 ? "midnight" : "burst", kind, opened, std::min(now, opened + length)));
    }
    const std::vector<eventRecord> otherEvents = {
        event(1001, "handed", "Filter", at(-5, 10)),
        event(1002, "bee", "\xc3\x84rger \xc3\xbc", at(-2, 3), at(-2, 4)),
        event(1003, "bee", "Lamp failure", at(-29, 0), at(-28, 0)),
    };

    QTemporaryDir dir;
    const QString fileA = dir.path() + "/a.sqlite", fileB = dir.path() + "/b.sqlite", all = dir.path() + "/all.sqlite";
    {
        eventStore a, both;
        ASSERT_TRUE(a.open(fileA)) << a.lastError().toStdString();
        ASSERT_TRUE(both.open(all)) << both.lastError().toStdString();
        ASSERT_TRUE(a.write(inserts(firstEvents), first));
        ASSERT_TRUE(both.write(inserts(firstEvents), first));
        ASSERT_TRUE(a.write({}, second));
        ASSERT_TRUE(both.write({}, second));
        a.close();
        both.close();
    }
    // The first poller's rounds first: the second poller is numbered after it. What it
    // recorded since (the clock set back among it) goes in later rounds, which make days
    // already sent anew.
    // A site of the test's own: the other tests' rooms and events are not in its figures.
    ASSERT_TRUE(ship(fileA, "same-a", pollerSame, "same"));
    {
        eventStore a, b, both;
        // Opened anew: the rooms' last changes are read from the file.
        ASSERT_TRUE(a.open(fileA));
        ASSERT_TRUE(b.open(fileB)) << b.lastError().toStdString();
        ASSERT_TRUE(both.open(all));
        ASSERT_TRUE(a.write({}, third));
        ASSERT_TRUE(both.write({}, third));
        ASSERT_TRUE(b.write(inserts(otherEvents), other));
        ASSERT_TRUE(both.write(inserts(otherEvents), other));
    }
    ASSERT_TRUE(ship(fileA, "same-a", pollerSame, "same"));
    ASSERT_TRUE(ship(fileB, "same-b", pollerSame, "same"));

    eventStore local;
    ASSERT_TRUE(local.open(all)) << local.lastError().toStdString();
    reader viewer(viewerSame, "same");
    ASSERT_EQ(viewer.error, "");

    const QStringList hosts = {"midnight", "school",  "handed", "carried", "across", "burst",        "refused",
                               "today",    "setBack", "young",  "device",  "bee",    "never.example"};
    const struct {
        const char* what;
        qint64 from, to, now;
        bool hourly;
        std::optional<QStringList> hosts;
    } ranges[] = {
        {"a month to now, mid-day to mid-day", now - 30 * dayMs, now, now, false, {}},
        {"the last day by the hour", now - dayMs, now, now, true, {}},
        {"the last week by the hour", now - 7 * dayMs, now, now, true, {}},
        {"midnight to midnight in the past", at(-20, 0), at(-10, 0), at(-10, 0), false, {}},
        {"in the past, now later", at(-25, 5), at(-3, 7), now, false, {}},
        {"the shown rooms only", now - 30 * dayMs, now, now, false,
         QStringList{"midnight", "today", "setBack", "handed"}},
        {"a year, back before any row", now - 365 * dayMs, now, now, false, {}},
        {"a part of a day", at(-3, 9, 15), at(-3, 16), now, true, {}},
        {"beyond now", now - 2 * dayMs, now + 3 * dayMs, now, false, {}},
    };
    for (const auto& r : ranges) {
        fleetQuery q;
        q.fromMs = r.from;
        q.toMs = r.to;
        q.nowMs = r.now;
        q.hourly = r.hourly;
        q.hosts = r.hosts;
        const fleetCharts expected = local.history().fleet(q);
        ASSERT_TRUE(expected.available) << expected.error.toStdString();
        const fleetCharts got = viewer.db.fleet(q);
        ASSERT_TRUE(got.available) << r.what << ": " << got.error.toStdString();
        EXPECT_EQ(dump(got), dump(expected)) << r.what;
        for (const QString& host : hosts) {
            const roomHistory want = lastOfEachTime(local.roomOf(host, r.from, r.to));
            ASSERT_TRUE(want.available) << want.error.toStdString();
            EXPECT_EQ(dump(viewer.db.room(host, r.from, r.to)), dump(want)) << r.what << ", " << host.toStdString();
        }
    }
    // The figures the test is about are there to compare.
    fleetQuery month;
    month.fromMs = now - 30 * dayMs;
    month.toMs = month.nowMs = now;
    const fleetCharts f = viewer.db.fleet(month);
    EXPECT_GE(f.lamps.size(), 5u);
    EXPECT_FALSE(f.outages.empty());
    EXPECT_FALSE(f.dueByMonth.empty());
    EXPECT_EQ(f.problems.kinds.size(), 4);
    const std::vector<lampRateSource> sources = [&] {
        std::vector<lampRateSource> s;
        for (const lampPlanEntry& l : f.lamps) s.push_back(l.rate);
        return s;
    }();
    for (lampRateSource s : {lampRateSource::readings, lampRateSource::device, lampRateSource::gained})
        EXPECT_NE(std::find(sources.begin(), sources.end(), s), sources.end()) << int(s);
    const roomHistory school = viewer.db.room("school", now - 30 * dayMs, now);
    EXPECT_GT(school.alerts.size(), 10u);
    EXPECT_EQ(school.alerts.front().text.size(), historyText::maxShownText);

    // The availability report: the same figures from the database as from the local store,
    // the room handed between pollers and the one out of reach since before any range too.
    const auto figuresOf = [](const availabilityAnswer& a) {
        std::ostringstream o;
        o << "available " << a.available << " " << a.error.toStdString() << "\n";
        for (const auto* list : {&a.rooms, &a.groups})
            for (const availabilityAnswer::row& r : *list) {
                const availability::figures& f = r.figures;
                o << r.name.toStdString() << " " << f.rooms << " " << f.serviceMs << " " << f.answeringMs << " "
                  << f.downMs << " " << f.unknownMs << " " << f.maintenanceMs << " " << f.outages << " " << f.longestMs
                  << "\n";
            }
        return o.str();
    };
    const maintenanceWindow teaching = availabilityStore::servicePeriod(0x1f, 7 * 60, 18 * 60, "Europe/Berlin");
    maintenanceWindow works = teaching;
    works.name = "Works";
    works.words = "handed";
    works.rooms = maintenanceWindow::choice::words;
    works.days = 0x7f;
    works.startMinute = 3 * 60;
    works.endMinute = 5 * 60;
    for (const auto& r : ranges) {
        availabilityQuery q;
        q.fromMs = r.from;
        q.toMs = r.to;
        q.hosts = r.hosts;
        q.service = teaching;
        q.maintenance = {works};
        q.how.shortMs = 90000;
        const availabilityAnswer want = availabilityStore::report(local, q);
        ASSERT_TRUE(want.available) << want.error.toStdString();
        EXPECT_EQ(figuresOf(pgAvailability::report(viewer.db, "same", q)), figuresOf(want)) << r.what;
        q.service.reset();
        q.how = {availability::maintenanceMode::ignored, true, 0};
        EXPECT_EQ(figuresOf(pgAvailability::report(viewer.db, "same", q)),
                  figuresOf(availabilityStore::report(local, q)))
            << r.what;
    }
    availabilityQuery month30;
    month30.fromMs = now - 30 * dayMs;
    month30.toMs = now;
    const qint64 sentBefore = viewer.db.connection().statementsSent();
    const availabilityAnswer a = pgAvailability::report(viewer.db, "same", month30);
    EXPECT_GT(a.all.outages, 0);
    EXPECT_GT(a.rooms.size(), 10u);
    // The rooms' reach points are read a few hundred rooms a statement, not a room (and its
    // every series) at a time: the list, then one batch.
    EXPECT_LE(viewer.db.connection().statementsSent() - sentBefore, 2);
}

// A viewer's and an operator's logins read their site and write nothing; a login of
// another site opens nothing of it and sees none of its rooms in its own.
TEST(historyReader, aConsolesLoginReadsItsSiteOnlyAndWritesNothing)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/events.sqlite";
    {
        eventStore s;
        ASSERT_TRUE(s.open(file)) << s.lastError().toStdString();
        ASSERT_TRUE(
            s.write(inserts({event(1, "read.example", "Lamp failure", at(-2, 9))}),
                    std::vector<historyChange>{{at(-2, 8), "read.example", historySeries::power, 3, {}},
                                               {at(-2, 8), "read.example", historySeries::lampMax, 900, {}},
                                               {at(-2, 9), "read.example", historySeries::lampHours, 800, {}}}));
    }
    ASSERT_TRUE(ship(file, "reads"));
    fleetQuery q;
    q.fromMs = now - 7 * dayMs;
    q.toMs = q.nowMs = now;
    auto lampsOf = [](const fleetCharts& f) {
        QStringList hosts;
        for (const lampPlanEntry& l : f.lamps) hosts << l.host;
        return hosts;
    };
    for (const login& who : {viewerNorth, operatorNorth}) {
        reader r(who);
        ASSERT_EQ(r.error, "") << who.name;
        const roomHistory h = r.db.room("read.example", q.fromMs, q.toMs);
        ASSERT_TRUE(h.available) << h.error.toStdString();
        ASSERT_EQ(h.power.size(), 1u) << who.name;
        EXPECT_EQ(h.power[0].value, 3);
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_TRUE(lampsOf(r.db.fleet(q)).contains("read.example")) << who.name;
        // The login's connection writes nothing, whatever it sends.
        QString why;
        const QByteArray writes[] = {
            "INSERT INTO vistrel.changes (site, poller, room, series, at, value) SELECT site, poller, room, 0, now(), "
            "1 "
            "FROM vistrel.changes LIMIT 1",
            "UPDATE vistrel.days SET on_ms = 0",
            "DELETE FROM vistrel.events",
            "INSERT INTO vistrel.rooms (site, host) SELECT id, 'new.example' FROM vistrel.sites",
        };
        for (const QByteArray& w : writes) {
            EXPECT_FALSE(r.db.connection().query(w, {}, why)) << who.name << ": " << w.toStdString();
            EXPECT_TRUE(why.contains("permission denied")) << why.toStdString();
        }
        // Refused statements leave the reader reading.
        EXPECT_EQ(r.db.room("read.example", q.fromMs, q.toMs).power.size(), 1u);
    }
    // Another site's login may not open this site, and its own site holds none of its rooms.
    reader south(viewerSouth, "north");
    EXPECT_TRUE(south.error.contains("may not use it")) << south.error.toStdString();
    EXPECT_FALSE(south.db.isOpen());
    EXPECT_FALSE(south.db.room("read.example", q.fromMs, q.toMs).available);
    reader own(viewerSouth, "south");
    ASSERT_EQ(own.error, "");
    const roomHistory h = own.db.room("read.example", q.fromMs, q.toMs);
    ASSERT_TRUE(h.available) << h.error.toStdString();
    EXPECT_TRUE(h.power.empty());
    EXPECT_TRUE(h.events.empty());
    const fleetCharts f = own.db.fleet(q);
    ASSERT_TRUE(f.available) << f.error.toStdString();
    EXPECT_FALSE(lampsOf(f).contains("read.example"));
    EXPECT_TRUE(f.problems.kinds.isEmpty() ||
                std::all_of(f.problems.counts.begin(), f.problems.counts.end(),
                            [](auto& c) { return std::all_of(c.begin(), c.end(), [](int n) { return n == 0; }); }));
}

// Leaving maintenance out: the rooms in maintenance are counted from their change points,
// cut by their spans, the others summed by the server as before; the figures are the local
// store's holding the same rows, one room handed from one poller to another, for whole
// days inside a window, a window over part of a day, a room in maintenance staying among
// the 20 longest without an answer and one leaving them, and the shown rooms only.
TEST(historyReader, leavingMaintenanceOutGivesTheLocalStoresFigures)
{
    using S = historySeries;
    const qint64 on = eLampState::On, off = eLampState::Off, answering = 0, timeout = qint64(historyReach::timeout);
    std::vector<historyChange> first, second;
    auto to = [](std::vector<historyChange>& rows, qint64 t, const QString& host, S s, qint64 v) {
        rows.push_back({t, host, s, v, {}});
    };
    // Handed from the first poller to the second at 17:00 a week ago, whose first poll finds
    // what the first's last did: on 8:00 to 17:00 (still on now), an hour without an answer
    // from 20:00 every day.
    for (qint64 d = -12; d <= 0; ++d) {
        auto& before = d < -7 ? first : second;
        to(d <= -7 ? first : second, at(d, 8), "handed", S::power, on);
        if (d < 0) to(d <= -7 ? first : second, at(d, 17), "handed", S::power, off);
        if (d < 0) {
            to(before, at(d, 20), "handed", S::reach, timeout);
            to(before, at(d, 21), "handed", S::reach, answering);
        }
    }
    to(second, at(-7, 17), "handed", S::power, off);
    to(second, at(-7, 17), "handed", S::reach, answering);
    // Two and a half days without an answer and on throughout; three hours without one.
    to(first, at(-5, 6), "big", S::power, on);
    to(first, at(-1, 18), "big", S::power, off);
    to(first, at(-4, 0), "big", S::reach, timeout);
    to(first, at(-2, 12), "big", S::reach, answering);
    to(second, at(-3, 10), "edge", S::reach, qint64(historyReach::networkError));
    to(second, at(-3, 13), "edge", S::reach, answering);
    // 22 rooms without an answer 100 to 205 minutes yesterday: "edge" is among the 20
    // longest only while its three hours count.
    for (int k = 0; k < 22; ++k) {
        const QString host = QStringLiteral("f%1").arg(k, 2, 10, QChar('0'));
        auto& rows = k % 2 ? second : first;
        to(rows, at(-1, 1), host, S::reach, timeout);
        to(rows, at(-1, 1) + (100 + 5 * k) * minuteMs, host, S::reach, answering);
    }

    QTemporaryDir dir;
    const QString fileA = dir.path() + "/a.sqlite", fileB = dir.path() + "/b.sqlite", all = dir.path() + "/all.sqlite";
    {
        eventStore a, b, both;
        ASSERT_TRUE(a.open(fileA) && b.open(fileB) && both.open(all));
        ASSERT_TRUE(a.write({}, first));
        ASSERT_TRUE(b.write({}, second));
        ASSERT_TRUE(both.write({}, first));
        ASSERT_TRUE(both.write({}, second));
    }
    ASSERT_TRUE(ship(fileA, "cut-a", pollerCut, "cut"));
    ASSERT_TRUE(ship(fileB, "cut-b", pollerCut, "cut"));
    eventStore local;
    ASSERT_TRUE(local.open(all)) << local.lastError().toStdString();
    reader viewer(viewerCut, "cut");
    ASSERT_EQ(viewer.error, "");

    using spansOf = std::vector<std::pair<const char*, historyCut::spans>>;
    const struct {
        const char* what;
        spansOf rooms;
        std::optional<QStringList> hosts;
        const char* gone; // not among the month's 20 longest without an answer, left out
    } cuts[] = {
        {"whole days inside a window",
         {{"big", {{at(-4, 0), at(-2, 0)}}}, {"handed", {{at(-5, 0), at(-3, 0)}, {at(-10, 0), at(-9, 0)}}}},
         {},
         nullptr},
        {"a window over part of a day",
         {{"handed", {{at(-2, 8, 30), at(-2, 20, 30)}}}, {"edge", {{at(-3, 11), at(-3, 11, 30)}}}},
         {},
         nullptr},
        {"one stays among the 20, one leaves them",
         {{"big", {{at(-3, 0), at(-2, 0)}}}, {"edge", {{at(-3, 10), at(-3, 12, 30)}}}},
         {},
         "edge"},
        {"a window over all of a room's outage", {{"f21", {{at(-2, 0), at(0, 0)}}}}, {}, "f21"},
        {"the shown rooms only",
         {{"big", {{at(-4, 0), at(-2, 0)}}}, {"handed", {{at(-2, 8, 30), at(-2, 20, 30)}}}},
         QStringList{"handed", "edge", "f03", "f20"},
         "big"},
    };
    const struct {
        const char* what;
        qint64 from, to;
        bool hourly;
    } ranges[] = {
        {"a month to now", now - 30 * dayMs, now, false},
        {"the last week by the hour", now - 7 * dayMs, now, true},
        {"a part of a day", at(-2, 7), at(-2, 22), true},
        {"midnight to midnight in the past", at(-6, 0), at(-1, 0), false},
    };
    for (const auto& c : cuts)
        for (const auto& r : ranges) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            fleetQuery q;
            q.fromMs = r.from;
            q.toMs = r.to;
            q.nowMs = now;
            q.hourly = r.hourly;
            q.hosts = c.hosts;
            const fleetCharts asRecorded = viewer.db.fleet(q);
            ASSERT_TRUE(asRecorded.available) << asRecorded.error.toStdString();
            q.leaveOut = maintenanceCut();
            for (const auto& [host, spans] : c.rooms) {
                q.leaveOut->sets.push_back(historyCut::merged(spans));
                q.leaveOut->setOf.insert(QString::fromLatin1(host), int(q.leaveOut->sets.size()) - 1);
            }
            const fleetCharts expected = local.history().fleet(q);
            ASSERT_TRUE(expected.available) << expected.error.toStdString();
            const fleetCharts got = viewer.db.fleet(q);
            ASSERT_TRUE(got.available) << got.error.toStdString();
            EXPECT_EQ(dump(got), dump(expected));
            if (r.from != now - 30 * dayMs) continue;
            // The figures the case is about are there: the cut changed them.
            EXPECT_NE(dump(got), dump(asRecorded));
            if (c.gone) {
                auto has = [&](const fleetCharts& f) {
                    return std::any_of(f.outages.begin(), f.outages.end(),
                                       [&](const fleetOutage& o) { return o.host == c.gone; });
                };
                EXPECT_TRUE(has(asRecorded) || c.hosts);
                EXPECT_FALSE(has(got));
                EXPECT_EQ(got.outages.size(), c.hosts ? 4u : 20u);
            }
        }
}

// The server going away under a console: the fleet's read says the history cannot be read
// and the reader counts as closed (the console's source opens it anew); once the server is
// back, a reader opened anew answers.
TEST(historyReader, aFleetReadTheServerDoesNotAnswerIsSaidAndTheReaderOpensAgain)
{
    QTemporaryDir dir;
    pgConnectionFile f;
    ASSERT_EQ(f.read(connectionFile(dir, viewerNorth)), "");
    pgHistoryReader reader;
    ASSERT_EQ(reader.open(f, "north"), "");
    fleetQuery q;
    q.toMs = now;
    q.fromMs = now - 7 * dayMs;
    ASSERT_TRUE(reader.fleet(q).available);
    ASSERT_TRUE(server().stop());
    const fleetCharts lost = reader.fleet(q);
    ASSERT_TRUE(server().start()) << server().errorText().toStdString();
    EXPECT_FALSE(lost.available);
    EXPECT_FALSE(lost.error.isEmpty());
    EXPECT_FALSE(reader.isOpen());
    ASSERT_EQ(reader.open(f, "north"), "");
    const fleetCharts back = reader.fleet(q);
    EXPECT_TRUE(back.available) << back.error.toStdString();
}
