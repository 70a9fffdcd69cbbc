#include "historystore/historyStore.h"

#include "historystore/fleetRange.h"
#include "historystore/fleetStretches.h"
#include "historystore/lampPlan.h"
#include "room/roomCodes.h"

#include <QDateTime>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using historyTime::dayMs;
qint64 floorTo(qint64 t, qint64 step) { return fleetRange::floorTo(t, step); }

// The days the rooms' totals are kept for (fleetRange).
constexpr qint64 totalsFromMs = fleetRange::daysFromMs;
constexpr qint64 totalsToMs = fleetRange::daysToMs;

// The series whose time or value the day totals keep.
bool totalled(historySeries s)
{
    return s == historySeries::power || s == historySeries::reach || s == historySeries::lampHours;
}

// What a stretch of a series holding the value counts as (the projector on, the room not
// answering): the day totals and the part-days read from the change points both ask
// fleetStretches, so that the two always agree.
using fleetStretches::countsOn;
using fleetStretches::countsOut;
using fleetStretches::forDays;

// One room's day: the time its projector was on, the time it did not answer, and the
// lamp's hours at the day's start (00:00 UTC, a change at that very time included).
// Each counts the stretches between a room's changes only: the one since its last change
// is still open and is read from the change points.
struct dayTotal {
    qint64 onMs = 0, outMs = 0;
    std::optional<qint64> lamp;
};
using dayTotals = std::map<qint64, dayTotal>; // by the day's start

// What the stretch [a, b) of a series holding the value adds to a room's days, of those
// in [lo, hi) only.
void addStretch(historySeries s, qint64 a, qint64 b, qint64 value, qint64 lo, qint64 hi, dayTotals& into)
{
    a = std::max({a, lo, totalsFromMs});
    b = std::min({b, hi, totalsToMs});
    if (b <= a) return;
    if (countsOn(s, value)) forDays(a, b, [&](qint64 d, qint64 ms) { into[d].onMs += ms; });
    else if (countsOut(s, value)) forDays(a, b, [&](qint64 d, qint64 ms) { into[d].outMs += ms; });
    else if (s == historySeries::lampHours)
        for (qint64 d = fleetRange::ceilTo(a, dayMs); d < b; d += dayMs) into[d].lamp = value;
}

struct point {
    qint64 at;
    qint64 value;
    qint64 row = 0; // the order it was written in
};
// The change points of one series for each room: the value in force at the start (as a
// point at the start) and the changes up to the end, in time order.
using pointsByRoom = std::unordered_map<qint64, std::vector<point>>;

// A statement run on the connection's own SQLite handle, its columns read as they are: the
// fleet's figures read millions of rows, and Qt's rows of variants cost them several
// times what SQLite takes to find them. On the store's thread, like the connection.
class rawQuery {
public:
    // counter: where the rows read are counted, when given.
    explicit rawQuery(const QString& connection, qint64* counter = nullptr) : m_counter(counter)
    {
        const QSqlDatabase db = QSqlDatabase::database(connection, false);
        const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) m_db = *static_cast<sqlite3* const*>(h.constData());
    }
    ~rawQuery() { sqlite3_finalize(m_stmt); }
    rawQuery(const rawQuery&) = delete;
    rawQuery& operator=(const rawQuery&) = delete;

    bool prepare(const char* sql)
    {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (!m_db) return failed("the database is not open");
        return sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) == SQLITE_OK || failed();
    }
    bool isPrepared() const { return m_stmt; }
    sqlite3* handle() const { return m_db; }
    // A named parameter (":name"); each use of the name in the statement takes the value.
    void bind(const char* name, qint64 v)
    {
        if (m_stmt) sqlite3_bind_int64(m_stmt, sqlite3_bind_parameter_index(m_stmt, name), v);
    }
    void bindNull(const char* name)
    {
        if (m_stmt) sqlite3_bind_null(m_stmt, sqlite3_bind_parameter_index(m_stmt, name));
    }
    // Ready to be run again (with new values bound).
    void reset()
    {
        if (m_stmt) sqlite3_reset(m_stmt);
    }
    // Runs a statement that gives no rows; false on an error.
    bool run()
    {
        while (next()) {}
        reset();
        return ok();
    }
    // The next row; false at the end, or on an error (ok() false).
    bool next()
    {
        if (!m_stmt) return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            if (m_counter) ++*m_counter;
            return true;
        }
        if (rc != SQLITE_DONE) failed();
        return false;
    }
    qint64 integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    QString text(int col) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, col));
    }
    // The column's bytes, valid until the next step.
    std::string_view bytes(int col) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return t ? std::string_view(t, size_t(sqlite3_column_bytes(m_stmt, col))) : std::string_view();
    }
    bool ok() const { return !m_error.isValid(); }
    QSqlError error() const { return m_error; }

private:
    bool failed(const QString& why = {})
    {
        m_error = QSqlError(QStringLiteral("Unable to fetch row"),
                            why.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(m_db)) : why, QSqlError::StatementError,
                            m_db ? QString::number(sqlite3_extended_errcode(m_db)) : QString());
        return false;
    }
    sqlite3* m_db = nullptr;
    qint64* m_counter = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QSqlError m_error;
};

// Takes the rows (room, time, value, row) of an executed query, in room order, and hands
// each room's points to f(room, points) (the rooms allowed only, when given): a time
// before `from` counts as `from`, a row without a value is passed by, and of the changes
// at one time the one written last holds (the index gives them in the order of their
// values).
template <class F>
bool forRooms(rawQuery& q, qint64 from, const QSet<qint64>* allowed, F f)
{
    qint64 last = -1;
    bool taken = false;
    std::vector<point> pts;
    auto hand = [&] {
        if (taken && !pts.empty()) f(last, pts);
        pts.clear();
    };
    while (q.next()) {
        const qint64 room = q.integer(0);
        if (room != last) {
            hand();
            last = room;
            taken = !allowed || allowed->contains(room);
        }
        if (!taken || q.isNull(2)) continue;
        const point p{std::max(from, q.integer(1)), q.integer(2), q.integer(3)};
        if (!pts.empty() && pts.back().at == p.at) {
            if (p.row > pts.back().row) pts.back() = p;
        } else {
            pts.push_back(p);
        }
    }
    hand();
    return q.ok();
}

bool takePoints(rawQuery& q, qint64 from, const QSet<qint64>* allowed, pointsByRoom& out)
{
    return forRooms(q, from, allowed, [&](qint64 room, std::vector<point>& pts) { out[room] = std::move(pts); });
}

// Asks for the change points of one series of every room (or of one room) from `from` to
// `to`: the last change at or before `from` (the value in force then), then the changes;
// withNext: also the first change at or after `to`, which ends the stretch going on at
// `to`.
bool askSeries(rawQuery& q, historySeries s, qint64 from, qint64 to, bool withNext, qint64 room = 0)
{
    // Room by room through the index of each room's series, which holds the values too:
    // the rows come in the order they are used, without sorting millions of them first,
    // nor a look-up of each in the table.
    std::string sql = "SELECT r.id, h.at, h.value, h.rowid FROM (SELECT id, (SELECT COALESCE(MAX(p.at), :from) FROM "
                      "history AS p WHERE p.room = history_rooms.id AND p.series = :s AND p.at <= :from) AS since";
    if (withNext)
        sql += ", (SELECT MIN(p.at) FROM history AS p WHERE p.room = history_rooms.id AND p.series = :s AND p.at >= "
               ":to) AS next";
    sql += " FROM history_rooms";
    if (room) sql += " WHERE id = :room";
    sql += ") AS r CROSS JOIN history AS h INDEXED BY history_room ON h.room = r.id AND h.series = :s AND h.at >= "
           "r.since AND ";
    sql += withNext ? "h.at <= COALESCE(r.next, :to)" : "h.at < :to";
    sql += " ORDER BY r.id, h.at";
    if (!q.prepare(sql.c_str())) return false;
    q.bind(":from", from);
    q.bind(":to", to);
    q.bind(":s", int(s));
    if (room) q.bind(":room", room);
    return true;
}

// The change points of one series of every room (of those allowed, when given) from
// `from` to `to`: the value in force at `from` as a point there, then the changes.
bool readSeries(rawQuery& q, historySeries s, qint64 from, qint64 to, const QSet<qint64>* allowed, pointsByRoom& out)
{
    return askSeries(q, s, from, to, false) && takePoints(q, from, allowed, out);
}

// Calls f(start, end, value) for each stretch of a room's series inside [lo, hi); the
// last point's stretch goes on to hi.
template <class F>
void forStretches(const std::vector<point>& pts, qint64 lo, qint64 hi, F f)
{
    fleetStretches::forEach(pts, lo, hi, f);
}

// Writes a room's day totals, added to what its days hold.
bool addTotals(rawQuery& up, qint64 room, const dayTotals& days)
{
    for (const auto& [day, t] : days) {
        if (t.onMs == 0 && t.outMs == 0 && !t.lamp) continue;
        up.bind(":room", room);
        up.bind(":day", day);
        up.bind(":on", t.onMs);
        up.bind(":out", t.outMs);
        if (t.lamp) up.bind(":lamp", *t.lamp);
        else up.bindNull(":lamp");
        if (!up.run()) return false;
    }
    return true;
}

constexpr const char* addTotalsSql =
    "INSERT INTO history_days (room, day, onMs, outMs, lamp) VALUES (:room, :day, :on, :out, :lamp) ON CONFLICT "
    "(room, day) DO UPDATE SET onMs = onMs + excluded.onMs, outMs = outMs + excluded.outMs, lamp = "
    "COALESCE(excluded.lamp, lamp)";

} // namespace

namespace {

using historyTime::hourMs;

// The hours a..b (times within a day, b included) as the bits of a day's totals.
qint64 hourBits(qint64 a, qint64 b)
{
    const int i = int(a / hourMs), j = int(b / hourMs);
    return ((qint64(2) << j) - 1) & ~((qint64(1) << i) - 1);
}

// Calls f(day, hours, carried) for each UTC day a cleared event touches within the days
// the totals are kept for: the hours of [opened, cleared] (both ends in; an event cleared
// before it opened is the moment it opened, as the fleet's problems take it), and of those
// the ones whose end it lasted past (it was open at the next hour's start).
template <class F>
void forEventDays(qint64 opened, qint64 cleared, F f)
{
    const qint64 until = std::max(opened, cleared);
    if (until < totalsFromMs || opened >= totalsToMs) return;
    const qint64 first = floorTo(std::max(opened, totalsFromMs), hourMs);
    const qint64 last = floorTo(std::min(until, totalsToMs - 1), hourMs);
    const qint64 lastCarried = std::min(last, floorTo(until, hourMs) - hourMs);
    for (qint64 d = floorTo(first, dayMs); d <= last; d += dayMs) {
        const qint64 a = std::max(first, d), b = std::min(last, d + dayMs - hourMs);
        const qint64 carriedTo = std::min(b, lastCarried);
        f(d, hourBits(a - d, b - d), carriedTo >= a ? hourBits(a - d, carriedTo - d) : 0);
    }
}

constexpr const char* addEventDaysSql =
    "INSERT INTO event_days (day, kind, host, hours, carried) SELECT :day, kind, host, :hours, :carried FROM events "
    "WHERE id = :id ON CONFLICT (day, kind, host) DO UPDATE SET hours = hours | excluded.hours, carried = carried | "
    "excluded.carried";

// One event's days added (lastDay: the last day written).
bool addEventHours(rawQuery& up, qint64 id, qint64 opened, qint64 cleared, qint64 lastDay = LLONG_MAX)
{
    bool ok = true;
    forEventDays(opened, cleared, [&](qint64 day, qint64 hours, qint64 carried) {
        if (!ok || day > lastDay) return;
        up.bind(":day", day);
        up.bind(":hours", hours);
        up.bind(":carried", carried);
        up.bind(":id", id);
        ok = up.run();
    });
    return ok;
}

} // namespace

bool historyStore::addEventDays(std::span<const qint64> eventIds)
{
    if (eventIds.empty()) return true;
    rawQuery ev(m_conn), up(m_conn);
    if (!ev.prepare("SELECT opened, cleared FROM events WHERE id = :id AND cleared IS NOT NULL AND host <> ''") ||
        !up.prepare(addEventDaysSql)) {
        m_error = ev.ok() ? up.error() : ev.error();
        return false;
    }
    for (const qint64 id : eventIds) {
        ev.bind(":id", id);
        if (ev.next() && !addEventHours(up, id, ev.integer(0), ev.integer(1))) {
            m_error = up.error();
            return false;
        }
        ev.reset();
        if (!ev.ok()) {
            m_error = ev.error();
            return false;
        }
    }
    return true;
}

bool historyStore::rebuildEventDays(qint64 beforeMs)
{
    const bool all = beforeMs == LLONG_MAX;
    const qint64 lastDay = all ? LLONG_MAX : floorTo(fleetRange::kept(beforeMs), dayMs);
    rawQuery q(m_conn), up(m_conn);
    auto failed = [&](const rawQuery& r) {
        m_error = r.error();
        return false;
    };
    if (!q.prepare(all ? "DELETE FROM event_days" : "DELETE FROM event_days WHERE day <= :last")) return failed(q);
    q.bind(":last", lastDay);
    if (!q.run()) return failed(q);
    // Only the events opened by the last day's end touch it (found by the index of their
    // opening).
    if (!q.prepare(all ? "SELECT id, opened, cleared FROM events WHERE cleared IS NOT NULL AND host <> ''"
                       : "SELECT id, opened, cleared FROM events WHERE opened < :end AND cleared IS NOT NULL AND "
                         "host <> ''") ||
        !up.prepare(addEventDaysSql))
        return failed(q.ok() ? up : q);
    q.bind(":end", all ? LLONG_MAX : lastDay + dayMs);
    while (q.next())
        if (!addEventHours(up, q.integer(0), q.integer(1), q.integer(2), lastDay)) return failed(up);
    return q.ok() || failed(q);
}

qint64 historyStore::roomId(const QString& host)
{
    if (const auto it = m_roomIds.constFind(host); it != m_roomIds.cend()) return *it;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO history_rooms (host) VALUES (?)"));
    q.bindValue(0, host);
    QSqlQuery id(db);
    id.prepare(QStringLiteral("SELECT id FROM history_rooms WHERE host = ?"));
    id.bindValue(0, host);
    if (!q.exec() || !id.exec() || !id.next()) {
        m_error = q.lastError().isValid() ? q.lastError() : id.lastError();
        return 0;
    }
    const qint64 n = id.value(0).toLongLong();
    m_roomIds.insert(host, n);
    if (q.numRowsAffected() == 1) m_newRooms.insert(n);
    return n;
}

bool historyStore::write(std::span<const std::vector<historyChange>> blocks)
{
    if (std::all_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.empty(); })) return true;
    QSqlQuery ins(QSqlDatabase::database(m_conn, false));
    if (!ins.prepare(QStringLiteral("INSERT INTO history (at, room, series, value, text) VALUES (?, ?, ?, ?, ?)"))) {
        m_error = ins.lastError();
        return false;
    }
    // The day totals: each change ends the stretch its series was in since its last one,
    // and that stretch is added to the room's days. A change written out of time order
    // (the clock set back) splits a stretch already added: the days it touches are made
    // anew from the change points once the rows are in.
    rawQuery lastOf(m_conn), up(m_conn);
    std::unordered_map<qint64, dayTotals> added;
    std::unordered_map<qint64, std::pair<qint64, qint64>> redo; // room: the days [first, end)
    auto failed = [&](const QSqlError& e) {
        m_error = e;
        return false;
    };
    for (const std::vector<historyChange>& changes : blocks)
        for (const historyChange& c : changes) {
            const qint64 room = roomId(c.host);
            if (room == 0) return false;
            const bool total = totalled(c.series);
            const std::pair<qint64, int> key(room, int(c.series));
            auto last = m_last.find(key);
            if (total && last == m_last.end() && !m_newRooms.contains(room)) {
                // The room's last change as the file has it, before this one is in (a
                // room numbered since the file was opened has none but those written since).
                if (!lastOf.isPrepared() &&
                    !lastOf.prepare("SELECT at, value FROM history WHERE room = :room AND series = :s AND at = "
                                    "(SELECT MAX(at) FROM history WHERE room = :room AND series = :s) ORDER BY "
                                    "rowid DESC LIMIT 1"))
                    return failed(lastOf.error());
                lastOf.bind(":room", room);
                lastOf.bind(":s", int(c.series));
                if (lastOf.next()) last = m_last.insert(key, {lastOf.integer(0), lastOf.integer(1)});
                lastOf.reset();
                if (!lastOf.ok()) return failed(lastOf.error());
            }
            ins.bindValue(0, c.atMs);
            ins.bindValue(1, room);
            ins.bindValue(2, int(c.series));
            ins.bindValue(3, c.value);
            // Most changes carry no text: NULL keeps their rows a byte shorter.
            ins.bindValue(4, c.text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(c.text));
            if (!ins.exec()) return failed(ins.lastError());
            if (!total) continue;
            if (last == m_last.end()) {
                m_last.insert(key, {c.atMs, c.value});
            } else if (c.atMs >= last->at) {
                addStretch(c.series, last->at, c.atMs, last->value, totalsFromMs, totalsToMs, added[room]);
                *last = {c.atMs, c.value};
            } else {
                auto day = [](qint64 t) { return floorTo(std::clamp(t, totalsFromMs, totalsToMs), dayMs); };
                const qint64 first = day(c.atMs), end = day(last->at) + dayMs;
                const auto [r, made] = redo.try_emplace(room, first, end);
                if (!made) r->second = {std::min(r->second.first, first), std::max(r->second.second, end)};
            }
        }
    if (!added.empty()) {
        if (!up.prepare(addTotalsSql)) return failed(up.error());
        for (const auto& [room, days] : added)
            if (!addTotals(up, room, days)) return failed(up.error());
    }
    for (const auto& [room, days] : redo)
        if (!rebuildDays(room, days.first, days.second)) return false;
    return true;
}

int historyStore::prune(qint64 beforeMs, int most)
{
    rawQuery q(m_conn);
    auto failed = [&] {
        m_error = q.error();
        return -1;
    };
    // A row before the time goes once a later row of its series is before the time too:
    // the last one still tells what the series stood at then. An alert raised and cleared
    // before the time says nothing of later. At most `most` rows a call: the rows, then the
    // rooms they were of, then the rows go, each one statement.
    if (!q.prepare("CREATE TEMP TABLE IF NOT EXISTS history_pruned (id INTEGER PRIMARY KEY)") || !q.run() ||
        !q.prepare("DELETE FROM temp.history_pruned") || !q.run() ||
        !q.prepare("INSERT INTO temp.history_pruned SELECT rowid FROM history WHERE at < :before AND (series = :alert "
                   "OR EXISTS (SELECT 1 FROM history AS later WHERE later.room = history.room AND later.series = "
                   "history.series AND later.at > history.at AND later.at < :before)) LIMIT :most"))
        return failed();
    q.bind(":before", beforeMs);
    q.bind(":alert", int(historySeries::alert));
    q.bind(":most", most);
    if (!q.run()) return failed();
    std::vector<qint64> rooms;
    if (!q.prepare("SELECT DISTINCT room FROM history WHERE rowid IN (SELECT id FROM temp.history_pruned)"))
        return failed();
    while (q.next()) rooms.push_back(q.integer(0));
    if (!q.ok() || !q.prepare("DELETE FROM history WHERE rowid IN (SELECT id FROM temp.history_pruned)") || !q.run())
        return failed();
    const int removed = int(sqlite3_changes(q.handle()));
    // The days up to the time's own told what the removed rows did; they now tell what is
    // left, as the change points do: the days of the rooms the rows were of.
    const qint64 daysTo = floorTo(std::clamp(beforeMs, totalsFromMs, totalsToMs), dayMs) + dayMs;
    for (const qint64 room : rooms)
        if (!rebuildDays(room, LLONG_MIN, daysTo)) return -1;
    return removed;
}

bool historyStore::rebuildDays() { return rebuildDays(0, LLONG_MIN, LLONG_MAX); }

// The day totals from fromMs to toMs (day starts) of one room (0: of every room), made
// anew from the change points.
bool historyStore::rebuildDays(qint64 room, qint64 fromMs, qint64 toMs)
{
    rawQuery q(m_conn), up(m_conn);
    auto failed = [&](const rawQuery& r) {
        m_error = r.error();
        return false;
    };
    if (!q.prepare(room ? "DELETE FROM history_days WHERE room = :room AND day >= :from AND day < :to"
                        : "DELETE FROM history_days WHERE room IN (SELECT id FROM history_rooms) AND day >= :from "
                          "AND day < :to"))
        return failed(q);
    q.bind(":room", room);
    q.bind(":from", fromMs);
    q.bind(":to", toMs);
    if (!q.run()) return failed(q);
    if (!up.prepare(addTotalsSql)) return failed(up);
    for (historySeries s : {historySeries::power, historySeries::reach, historySeries::lampHours}) {
        // Each room's changes from the one in force at the first day to the one that ends
        // the stretch going on at the last, a room at a time.
        if (!askSeries(q, s, fromMs, toMs, true, room)) return failed(q);
        bool written = true;
        if (!forRooms(q, LLONG_MIN, nullptr, [&](qint64 id, const std::vector<point>& pts) {
                dayTotals days;
                for (size_t i = 0; i + 1 < pts.size(); ++i)
                    addStretch(s, pts[i].at, pts[i + 1].at, pts[i].value, fromMs, toMs, days);
                written = written && addTotals(up, id, days);
            }))
            return failed(q);
        if (!written) return failed(up);
    }
    return true;
}

namespace {

QString shownText(const QVariant& v)
{
    static_assert(historyText::readChars == 257, "the queries read 257 characters");
    return historyText::shown(v.toString());
}

} // namespace

roomHistory historyStore::room(const QString& host, qint64 fromMs, qint64 toMs)
{
    roomHistory h;
    h.host = host;
    h.fromMs = fromMs;
    h.toMs = toMs;
    auto failed = [&](const QSqlQuery& q) {
        h.available = false;
        m_error = q.lastError();
        h.error = m_error.text();
        return h;
    };
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    std::vector<historyPoint>* of[] = {&h.power, &h.input, &h.lampHours, &h.lampMax, &h.totalHours, &h.reach};
    // The value each series stood at when the range begins (a change at that very time
    // included; of several then, the one written last, as the fleet's figures take it),
    // then its changes after.
    q.prepare(QStringLiteral(
        "SELECT series, value, substr(text, 1, 257) FROM history WHERE rowid IN (SELECT (SELECT rowid FROM history "
        "WHERE room = r.id AND series = s.n AND at = (SELECT MAX(at) FROM history WHERE room = r.id AND series = s.n "
        "AND at <= :from) ORDER BY rowid DESC LIMIT 1) FROM history_rooms AS r, (SELECT 0 AS n UNION SELECT 1 UNION "
        "SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5) AS s WHERE r.host = :host)"));
    q.bindValue(QStringLiteral(":from"), fromMs);
    q.bindValue(QStringLiteral(":host"), host);
    if (!q.exec()) return failed(q);
    while (q.next()) of[q.value(0).toInt()]->push_back({fromMs, q.value(1).toLongLong(), shownText(q.value(2))});
    // Alerts still raised when the range begins.
    q.prepare(QStringLiteral("SELECT substr(text, 1, 257), value, MAX(at) FROM history WHERE room = (SELECT id FROM "
                             "history_rooms WHERE host = :host) AND series = :alert AND at <= :from GROUP BY text "
                             "ORDER BY text"));
    q.bindValue(QStringLiteral(":host"), host);
    q.bindValue(QStringLiteral(":alert"), int(historySeries::alert));
    q.bindValue(QStringLiteral(":from"), fromMs);
    if (!q.exec()) return failed(q);
    while (q.next())
        if (q.value(1).toInt() == 1) h.alerts.push_back({fromMs, 1, shownText(q.value(0))});
    q.prepare(QStringLiteral("SELECT series, at, value, substr(text, 1, 257) FROM history WHERE room = (SELECT id "
                             "FROM history_rooms WHERE host = :host) AND at > :from AND at < :to ORDER BY at, rowid"));
    q.bindValue(QStringLiteral(":host"), host);
    q.bindValue(QStringLiteral(":from"), fromMs);
    q.bindValue(QStringLiteral(":to"), toMs);
    if (!q.exec()) return failed(q);
    while (q.next()) {
        const int s = q.value(0).toInt();
        std::vector<historyPoint>* into = s == int(historySeries::alert) ? &h.alerts
                                          : s >= 0 && s < 6              ? of[s]
                                                                         : nullptr;
        if (into) into->push_back({q.value(1).toLongLong(), q.value(2).toLongLong(), shownText(q.value(3))});
    }
    return h;
}

namespace {

// A lamp's readings (day number, hours) summed since it was last replaced (its hours went
// down): the old lamp's use says nothing of the new one.
lampPlan::readingSums readingSumsOf(const std::vector<point>& days)
{
    // In floating point: the file's numbers may be anything. The day numbers are small
    // whole numbers, so whole hours give exact sums and a steady rate comes out exact.
    lampPlan::readingSums sums;
    double last = 0;
    for (const point& p : days) {
        const double y = double(p.value);
        if (sums.n > 0 && y < last) sums = {};
        last = y;
        sums.add(double(p.at), y);
    }
    return sums;
}

// A lamp's hours per day from its change points since `from` (pts: the value in force then,
// then each whole hour it turned), for a lamp without two daily readings yet: the hours
// gained since the first whole hour it was seen to turn (the replacement's, when it was
// replaced meanwhile). The first point is when the lamp was first seen, part of an hour
// past its whole hour, so it starts nothing. 0 when it has not turned twice; *since: the
// time the rate counts from.
double gainedRate(const std::vector<point>& pts, qint64 current, qint64 now, qint64* since)
{
    size_t start = 0;
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i].value < pts[i - 1].value) start = i;
    if (start + 1 >= pts.size()) return 0;
    const point& first = pts[start + 1];
    const double rate = lampPlan::gainedRate(first.at, first.value, current, now);
    if (rate > 0) *since = first.at;
    return rate;
}

// The rooms a fleet question counts: every room the file numbers, those asked for (all when
// the question names none), and those whose maintenance is left out, with its spans.
struct fleetRooms {
    QHash<qint64, QString> hostOf;
    bool named = false; // the question names its rooms
    QSet<qint64> namedIds;
    QSet<QString> namedHosts;
    std::unordered_map<qint64, const historyCut::spans*> cutOf;
    const QSet<qint64>* allowed() const { return named ? &namedIds : nullptr; }
    bool inMaintenance(qint64 room) const { return cutOf.contains(room); }
};

bool readRooms(rawQuery& rows, const fleetQuery& fq, fleetRooms& out)
{
    if (!rows.prepare("SELECT id, host FROM history_rooms")) return false;
    while (rows.next()) out.hostOf.insert(rows.integer(0), rows.text(1));
    if (!rows.ok()) return false;
    if (fq.hosts) {
        out.named = true;
        out.namedHosts = QSet<QString>(fq.hosts->begin(), fq.hosts->end());
        for (auto it = out.hostOf.cbegin(); it != out.hostOf.cend(); ++it)
            if (out.namedHosts.contains(*it)) out.namedIds.insert(it.key());
    }
    // Their stretches are cut by its spans, so their whole days are read from their change
    // points, not from the day totals (which cannot tell when in a day a minute fell).
    if (fq.leaveOut)
        for (auto it = out.hostOf.cbegin(); it != out.hostOf.cend(); ++it)
            if (const historyCut::spans* c = fq.leaveOut->of(*it); c && (!out.named || out.namedIds.contains(it.key())))
                out.cutOf.emplace(it.key(), c);
    return true;
}

// Problems: each room counted once per kind and bucket however many of its events fall
// there; the whole hours from the problems' days, the rest from the events (fleetRange).
bool readProblems(rawQuery& rows, const fleetRange& r, const fleetRooms& rooms, fleetProblems& out)
{
    out.bucketMs = r.buckets();
    const qint64 buckets = qint64(out.bucketMs.size());
    const qint64 wholeFrom = r.hoursFrom, wholeTo = r.hoursTo;
    const bool byDays = r.problemsByDays;
    // Kinds and rooms numbered as they come, by their bytes as the file has them: a text is
    // made once per kind and room, not once per event.
    struct bytesHash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, int, bytesHash, std::equal_to<>> kindNo, hostNo;
    std::vector<bool> hostAllowed;
    QStringList kinds;
    std::vector<std::vector<int>> counts; // by kind number
    // The kind and room of the row's columns (numbered), false for a room not asked for.
    auto numberOf = [&](int kindCol, int hostCol, int& kind, int& host) {
        auto hn = hostNo.find(rows.bytes(hostCol));
        if (hn == hostNo.end()) {
            hn = hostNo.emplace(rows.bytes(hostCol), int(hostNo.size())).first;
            hostAllowed.push_back(!rooms.named || rooms.namedHosts.contains(rows.text(hostCol)));
        }
        if (!hostAllowed[size_t(hn->second)]) return false;
        auto kn = kindNo.find(rows.bytes(kindCol));
        if (kn == kindNo.end()) {
            kn = kindNo.emplace(rows.bytes(kindCol), int(kinds.size())).first;
            kinds << rows.text(kindCol);
            counts.emplace_back(size_t(buckets), 0);
        }
        kind = kn->second;
        host = hn->second;
        return true;
    };
    if (!rows.prepare(byDays ? "SELECT kind, host, opened, cleared FROM events WHERE id IN (SELECT id FROM events "
                               "WHERE cleared >= :from AND cleared < :wholeFrom UNION SELECT id FROM events WHERE "
                               "opened >= :wholeTo AND opened < :to UNION SELECT id FROM events WHERE cleared IS "
                               "NULL) AND host <> '' AND opened < :to AND (cleared IS NULL OR cleared >= :from)"
                             : "SELECT kind, host, opened, cleared FROM events WHERE host <> '' AND opened < :to AND "
                               "(+cleared IS NULL OR +cleared >= :from)"))
        return false;
    rows.bind(":from", r.from);
    rows.bind(":to", r.to);
    rows.bind(":wholeFrom", wholeFrom);
    rows.bind(":wholeTo", wholeTo);
    // The events read themselves, as the buckets [first, last] each touches.
    struct touched {
        int kind, host;
        qint64 first, last;
    };
    std::vector<touched> read;
    while (rows.next()) {
        int kind = 0, host = 0;
        if (!numberOf(0, 1, kind, host)) continue;
        const qint64 opened = std::max(r.from, rows.integer(2));
        const qint64 cleared = rows.isNull(3) ? r.end : std::min(r.end, rows.integer(3));
        read.push_back({kind, host, (opened - r.firstBucket) / r.step,
                        std::min(buckets - 1, (std::max(opened, cleared) - r.firstBucket) / r.step)});
    }
    if (!rows.ok()) return false;
    std::sort(read.begin(), read.end(), [](const touched& a, const touched& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.host != b.host ? a.host < b.host : a.first < b.first;
    });
    // Each room's buckets of a kind counted once, however many of its events fall there;
    // kept as spans for the days' totals to pass by.
    auto keyOf = [](int kind, int host) { return (qint64(kind) << 32) | quint32(host); };
    std::unordered_map<qint64, std::vector<std::pair<qint64, qint64>>> counted;
    for (size_t i = 0; i < read.size();) {
        std::vector<int>& c = counts[size_t(read[i].kind)];
        std::vector<std::pair<qint64, qint64>>* spans = byDays ? &counted[keyOf(read[i].kind, read[i].host)] : nullptr;
        qint64 lastBucket = -1;
        size_t j = i;
        for (; j < read.size() && read[j].kind == read[i].kind && read[j].host == read[i].host; ++j) {
            const qint64 b0 = std::max(lastBucket + 1, read[j].first), b1 = read[j].last;
            for (qint64 b = b0; b <= b1; ++b) ++c[size_t(b)];
            if (b1 >= b0 && spans) {
                if (!spans->empty() && spans->back().second + 1 == b0) spans->back().second = b1;
                else spans->push_back({b0, b1});
            }
            lastBucket = std::max(lastBucket, b1);
        }
        i = j;
    }
    if (byDays) {
        // The whole hours [wholeFrom, wholeTo) from the days' hours, and from the hours
        // before each end, those whose end a room's event lasted past: it was still open
        // at the range's first whole hour (so in the part-hour before it), or at its last
        // part-hour.
        const qint64 before = r.hourBefore(), after = r.hourAfter(), afterBucket = r.bucketAfter();
        if (!rows.prepare(
                "SELECT kind, host, day, hours, carried FROM event_days WHERE day >= :first AND day <= :last"))
            return false;
        rows.bind(":first", r.firstProblemDay());
        rows.bind(":last", r.lastProblemDay());
        std::vector<qint64> in;
        while (rows.next()) {
            const qint64 day = rows.integer(2);
            // A day that is none of the days' starts is a damaged file's, passed by.
            if (floorTo(day, dayMs) != day) continue;
            const qint64 hours = rows.integer(3) & 0xffffff, carried = rows.integer(4) & 0xffffff;
            in.clear();
            for (int h = 0; h < 24; ++h) {
                const qint64 t = day + h * hourMs;
                if ((hours >> h & 1) && t >= wholeFrom && t < wholeTo) in.push_back((t - r.firstBucket) / r.step);
                if ((carried >> h & 1) && t == before) in.push_back(0);
                if ((carried >> h & 1) && t == after && afterBucket < buckets) in.push_back(afterBucket);
            }
            // A kind is shown once a room has a problem of it in the range.
            int kind = 0, host = 0;
            if (in.empty() || !numberOf(0, 1, kind, host)) continue;
            std::sort(in.begin(), in.end());
            in.erase(std::unique(in.begin(), in.end()), in.end());
            const auto spans = counted.find(keyOf(kind, host));
            std::vector<int>& c = counts[size_t(kind)];
            for (const qint64 b : in) {
                const bool already =
                    spans != counted.end() && std::any_of(spans->second.begin(), spans->second.end(),
                                                          [b](const auto& s) { return s.first <= b && b <= s.second; });
                if (!already) ++c[size_t(b)];
            }
        }
        if (!rows.ok()) return false;
    }
    // The kinds in the order the file's texts sort in (their bytes).
    std::vector<QByteArray> kindBytes;
    for (const QString& k : std::as_const(kinds)) kindBytes.push_back(k.toUtf8());
    std::vector<int> order(size_t(kinds.size()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return kindBytes[size_t(a)] < kindBytes[size_t(b)]; });
    for (const int k : order) {
        out.kinds << kinds[k];
        out.counts.push_back(std::move(counts[size_t(k)]));
    }
    return true;
}

// The usage and the outages as they are summed: each day's time on and each room's time
// without an answer.
struct usageAndOutages {
    explicit usageAndOutages(const fleetRange& r) : onMs(r.days().size(), 0) {}
    std::vector<qint64> onMs; // a day of the range each
    std::unordered_map<qint64, qint64> outMs;
};

// Projector-on hours per day and each room's time without an answer. The whole days of the
// range come from the rooms' day totals (readDayTotals), with the stretch still open since
// a room's last change; the part-days at the range's edges, and every day of the rooms in
// maintenance, from the change points.
bool readUsageAndOutages(rawQuery& rows, const fleetRange& r, const fleetRooms& rooms, usageAndOutages& into)
{
    const QSet<qint64>* allowed = rooms.allowed();
    auto addOn = [&](qint64 a, qint64 b) {
        forDays(a, b, [&](qint64 d, qint64 ms) { into.onMs[size_t((d - r.firstDay) / dayMs)] += ms; });
    };
    const qint64 firstPartEnd = r.byDays ? r.wholeFrom : r.end;
    for (historySeries s : {historySeries::power, historySeries::reach}) {
        auto add = [&](qint64 room, qint64 a, qint64 b, qint64 v) {
            const auto cut = rooms.cutOf.find(room);
            fleetStretches::count(s, a, b, v, cut == rooms.cutOf.end() ? nullptr : cut->second, addOn,
                                  [&](qint64 x, qint64 y) { into.outMs[room] += y - x; });
        };
        if (!askSeries(rows, s, r.from, firstPartEnd, false) ||
            !forRooms(rows, r.from, allowed, [&](qint64 room, const std::vector<point>& pts) {
                forStretches(pts, r.from, firstPartEnd, [&](qint64 a, qint64 b, qint64 v) { add(room, a, b, v); });
            }))
            return false;
        if (!r.byDays) continue;
        // The last part-day, and whether a room's last change came before the whole days
        // ended: its stretch since then is in no day's totals.
        if (!askSeries(rows, s, r.wholeTo, r.end, true) ||
            !forRooms(rows, LLONG_MIN, allowed, [&](qint64 room, const std::vector<point>& pts) {
                forStretches(pts, r.wholeTo, r.end, [&](qint64 a, qint64 b, qint64 v) { add(room, a, b, v); });
                if (pts.back().at < r.wholeTo && !rooms.inMaintenance(room))
                    add(room, std::max(r.wholeFrom, pts.back().at), r.wholeTo, pts.back().value);
            }))
            return false;
        // The whole days of the rooms in maintenance, from their change points one room at
        // a time (the statement made once), the stretch since a last change included.
        if (rooms.cutOf.empty()) continue;
        if (!askSeries(rows, s, r.wholeFrom, r.wholeTo, false, -1)) return false;
        for (const auto& inCut : rooms.cutOf) {
            const qint64 room = inCut.first;
            rows.reset();
            rows.bind(":room", room);
            if (!forRooms(rows, r.wholeFrom, nullptr, [&](qint64, const std::vector<point>& pts) {
                    forStretches(pts, r.wholeFrom, r.wholeTo,
                                 [&](qint64 a, qint64 b, qint64 v) { add(room, a, b, v); });
                }))
                return false;
        }
    }
    return true;
}

// The day totals, read once for the usage and the outages of the whole days (byDays) and
// for the lamps' readings (readingsByDays: each room's lamp hours at the start of each
// reading's day, as (day number, hours)).
bool readDayTotals(rawQuery& rows, const fleetRange& r, const fleetRooms& rooms, usageAndOutages& into,
                   pointsByRoom& readings)
{
    if (!r.byDays && !r.readingsByDays) return true;
    if (!rows.prepare("SELECT d.room, d.day, d.onMs, d.outMs, d.lamp FROM history_rooms AS r CROSS JOIN "
                      "history_days AS d ON d.room = r.id AND d.day >= :from AND d.day < :to"))
        return false;
    std::vector<std::pair<qint64, qint64>> spans;
    if (r.byDays) spans.push_back({r.wholeFrom, r.wholeTo});
    if (r.readingsByDays) {
        if (r.byDays && r.firstReading <= r.wholeTo && r.readingsTo() >= r.wholeFrom)
            spans[0] = {std::min(r.wholeFrom, r.firstReading), std::max(r.wholeTo, r.readingsTo())};
        else spans.push_back({r.firstReading, r.readingsTo()});
    }
    const QSet<qint64>* allowed = rooms.allowed();
    for (const auto& [a, b] : spans) {
        rows.bind(":from", a);
        rows.bind(":to", b);
        while (rows.next()) {
            const qint64 room = rows.integer(0), day = rows.integer(1);
            if (allowed && !allowed->contains(room)) continue;
            if (r.byDays && day >= r.wholeFrom && day < r.wholeTo && !rooms.inMaintenance(room)) {
                // No more than the day holds, whatever a damaged file says.
                into.onMs[size_t((day - r.firstDay) / dayMs)] += std::clamp<qint64>(rows.integer(2), 0, dayMs);
                if (const qint64 ms = std::clamp<qint64>(rows.integer(3), 0, dayMs)) into.outMs[room] += ms;
            }
            if (r.readingsByDays && day >= r.firstReading && day < r.readingsTo() && !rows.isNull(4))
                readings[room].push_back({(day - r.firstReading) / dayMs, rows.integer(4)});
        }
        rows.reset();
        if (!rows.ok()) return false;
    }
    return true;
}

// The lamp plan: each lamp's rate of use over the last days, carried forward to its
// maximum. The lamps' hours at the start of each of the last days (readings, from the day
// totals), and now.
bool readLamps(rawQuery& rows, const fleetRange& r, const fleetRooms& rooms, pointsByRoom& readings,
               std::vector<lampPlanEntry>& out)
{
    const QSet<qint64>* allowed = rooms.allowed();
    pointsByRoom lampNow, lampMax, dailyUse;
    if (!readSeries(rows, historySeries::lampMax, r.now, r.now + 1, allowed, lampMax) ||
        !readSeries(rows, historySeries::dailyUse, r.now, r.now + 1, allowed, dailyUse) ||
        !(askSeries(rows, historySeries::lampHours, r.now, r.now + 1, false) &&
          takePoints(rows, LLONG_MIN, allowed, lampNow)))
        return false;
    for (const auto& [room, nowPts] : lampNow) {
        const auto m = lampMax.find(room);
        if (m == lampMax.end() || m->second.empty() || m->second.back().value < 1) continue;
        const point& current = nowPts.back(); // the last change at or before now
        std::vector<point> held;
        if (r.readingsByDays) {
            // A day the totals hold no reading of was before the lamp was known, or is at
            // or after its last change (the stretch still open).
            std::vector<point>& byDay = readings[room];
            std::sort(byDay.begin(), byDay.end(), [](const point& a, const point& b) { return a.at < b.at; });
            size_t next = 0;
            for (qint64 k = 0; k <= fleetRange::lampRateDays; ++k) {
                if (next < byDay.size() && byDay[next].at == k) held.push_back(byDay[next++]);
                else if (r.firstReading + k * dayMs >= current.at) held.push_back({k, current.value});
            }
        } else if (const auto it = readings.find(room); it != readings.end()) {
            held = it->second;
        }
        lampPlanEntry e;
        e.host = rooms.hostOf.value(room);
        e.lampHours = current.value;
        e.lampMax = m->second.back().value;
        const auto device = dailyUse.find(room);
        bool readFailed = false;
        const auto thisRoom = room; // a structured binding is not every compiler's to capture
        lampPlan::setRate(
            e, readingSumsOf(held), held.empty() ? std::nullopt : std::optional(held.back().value),
            device == dailyUse.end() ? 0 : device->second.back().value, [&](qint64* since) {
                // Its change points since the readings' start, read for it alone.
                std::vector<point> changes;
                if (!askSeries(rows, historySeries::lampHours, r.firstReading, r.now + 1, false, thisRoom) ||
                    !forRooms(rows, r.firstReading, nullptr,
                              [&](qint64, std::vector<point>& pts) { changes = std::move(pts); })) {
                    readFailed = true;
                    return 0.0;
                }
                return gainedRate(changes, current.value, r.now, since);
            });
        if (readFailed) return false;
        lampPlan::setDue(e, r.now);
        out.push_back(std::move(e));
    }
    return true;
}

} // namespace

// The four parts the fleet window draws, each read on its own: the problems, the usage and
// the outages (summed together: both come from the same stretches and day totals), and the
// lamp plan (its readings are the same day totals', read once with the usage's).
fleetCharts historyStore::fleet(const fleetQuery& fq)
{
    const fleetRange r(fq);
    fleetCharts out;
    rawQuery rows(m_conn, &m_rowsRead);
    fleetRooms rooms;
    usageAndOutages figures(r);
    pointsByRoom readings;
    if (!readRooms(rows, fq, rooms) || !readProblems(rows, r, rooms, out.problems) ||
        !readUsageAndOutages(rows, r, rooms, figures) || !readDayTotals(rows, r, rooms, figures, readings) ||
        !readLamps(rows, r, rooms, readings, out.lamps)) {
        fleetCharts failed;
        failed.available = false;
        m_error = rows.error();
        failed.error = m_error.text();
        return failed;
    }
    out.usage = r.days();
    fleetRange::setUsage(out.usage, figures.onMs);
    for (const auto& [room, ms] : figures.outMs)
        if (ms > 0) out.outages.push_back({rooms.hostOf.value(room), double(ms) / 60000});
    fleetRange::keepMostOutages(out.outages);
    lampPlan::order(out.lamps, out.dueByMonth);
    return out;
}
