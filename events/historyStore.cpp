#include "events/historyStore.h"

#include "events/eventStore.h"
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
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using historyTime::dayMs;
using historyTime::hourMs;
constexpr int outageRooms = 20;
constexpr qint64 lampRateDays = 30;
constexpr qint64 maxBuckets = 20000;
constexpr double maxLampDays = 36500; // a lamp due later than this has no date

qint64 floorTo(qint64 t, qint64 step) { return t - ((t % step) + step) % step; }

struct point {
    qint64 at;
    qint64 value;
};
// The change points of one series for each room: the value in force at the start (as a
// point at the start) and the changes up to the end, in time order.
using pointsByRoom = std::unordered_map<qint64, std::vector<point>>;

// A statement run on the connection's own SQLite handle, its columns read as they are: the
// fleet's figures read millions of rows, and Qt's rows of variants cost them several
// times what SQLite takes to find them. On the store's thread, like the connection.
class rawQuery {
public:
    explicit rawQuery(const QString& connection)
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
    // A named parameter (":name"); each use of the name in the statement takes the value.
    void bind(const char* name, qint64 v)
    {
        if (m_stmt) sqlite3_bind_int64(m_stmt, sqlite3_bind_parameter_index(m_stmt, name), v);
    }
    // The next row; false at the end, or on an error (ok() false).
    bool next()
    {
        if (!m_stmt) return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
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
    sqlite3_stmt* m_stmt = nullptr;
    QSqlError m_error;
};

} // namespace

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
    for (const std::vector<historyChange>& changes : blocks)
        for (const historyChange& c : changes) {
            const qint64 room = roomId(c.host);
            if (room == 0) return false;
            ins.bindValue(0, c.atMs);
            ins.bindValue(1, room);
            ins.bindValue(2, int(c.series));
            ins.bindValue(3, c.value);
            // Most changes carry no text: NULL keeps their rows a byte shorter.
            ins.bindValue(4, c.text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(c.text));
            if (!ins.exec()) {
                m_error = ins.lastError();
                return false;
            }
        }
    return true;
}

int historyStore::prune(qint64 beforeMs)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // A row before the time goes once a later row of its series is before the time too:
    // the last one still tells what the series stood at then. An alert raised and cleared
    // before the time says nothing of later.
    q.prepare(QStringLiteral(
        "DELETE FROM history WHERE at < :before AND (series = :alert OR EXISTS (SELECT 1 FROM history AS later WHERE "
        "later.room = history.room AND later.series = history.series AND later.at > history.at AND later.at < "
        ":before))"));
    q.bindValue(QStringLiteral(":before"), beforeMs);
    q.bindValue(QStringLiteral(":alert"), int(historySeries::alert));
    if (!q.exec()) {
        m_error = q.lastError();
        return -1;
    }
    return q.numRowsAffected();
}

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
    // included), then its changes after.
    q.prepare(QStringLiteral(
        "SELECT series, value, text FROM history WHERE rowid IN (SELECT (SELECT rowid FROM history WHERE room = r.id "
        "AND series = s.n AND at <= :from ORDER BY at DESC LIMIT 1) FROM history_rooms AS r, (SELECT 0 AS n UNION "
        "SELECT 1 UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5) AS s WHERE r.host = :host)"));
    q.bindValue(QStringLiteral(":from"), fromMs);
    q.bindValue(QStringLiteral(":host"), host);
    if (!q.exec()) return failed(q);
    while (q.next()) of[q.value(0).toInt()]->push_back({fromMs, q.value(1).toLongLong(), q.value(2).toString()});
    // Alerts still raised when the range begins.
    q.prepare(QStringLiteral("SELECT text, value, MAX(at) FROM history WHERE room = (SELECT id FROM history_rooms "
                             "WHERE host = :host) AND series = :alert AND at <= :from GROUP BY text ORDER BY text"));
    q.bindValue(QStringLiteral(":host"), host);
    q.bindValue(QStringLiteral(":alert"), int(historySeries::alert));
    q.bindValue(QStringLiteral(":from"), fromMs);
    if (!q.exec()) return failed(q);
    while (q.next())
        if (q.value(1).toInt() == 1) h.alerts.push_back({fromMs, 1, q.value(0).toString()});
    q.prepare(QStringLiteral("SELECT series, at, value, text FROM history WHERE room = (SELECT id FROM history_rooms "
                             "WHERE host = :host) AND at > :from AND at < :to ORDER BY at, rowid"));
    q.bindValue(QStringLiteral(":host"), host);
    q.bindValue(QStringLiteral(":from"), fromMs);
    q.bindValue(QStringLiteral(":to"), toMs);
    if (!q.exec()) return failed(q);
    while (q.next()) {
        const int s = q.value(0).toInt();
        std::vector<historyPoint>* into = s == int(historySeries::alert) ? &h.alerts
                                          : s >= 0 && s < 6              ? of[s]
                                                                         : nullptr;
        if (into) into->push_back({q.value(1).toLongLong(), q.value(2).toLongLong(), q.value(3).toString()});
    }
    // The room's events come from their own table.
    q.prepare("SELECT " + eventStore::eventColumns() +
              " FROM events WHERE host = :host AND opened < :to AND (cleared IS NULL OR cleared >= :from) ORDER BY "
              "opened, id");
    q.bindValue(QStringLiteral(":host"), host);
    q.bindValue(QStringLiteral(":from"), fromMs);
    q.bindValue(QStringLiteral(":to"), toMs);
    if (!q.exec()) return failed(q);
    while (q.next()) h.events.push_back(eventStore::recordOf(q));
    return h;
}

namespace {

// Takes the rows (room, time, value) of an executed query, in room order, into each room's
// points (of the rooms allowed, when given); a time before `from` counts as `from`, a row
// without a value is passed by.
bool takePoints(rawQuery& q, qint64 from, const QSet<qint64>* allowed, pointsByRoom& out)
{
    qint64 last = -1;
    std::vector<point>* into = nullptr;
    while (q.next()) {
        const qint64 room = q.integer(0);
        if (room != last) {
            last = room;
            into = !allowed || allowed->contains(room) ? &out[room] : nullptr;
        }
        if (into && !q.isNull(2)) into->push_back({std::max(from, q.integer(1)), q.integer(2)});
    }
    return q.ok();
}

// The change points of one series of every room (of those allowed, when given) from
// `from` to `to`: the value in force at `from` as a point there, then the changes.
bool readSeries(rawQuery& q, historySeries s, qint64 from, qint64 to, const QSet<qint64>* allowed, pointsByRoom& out)
{
    // Room by room through the index of each room's series, which holds the values too:
    // the rows come in the order they are used, without sorting millions of them first,
    // nor a look-up of each in the table. Each room's rows start at its last change at or
    // before `from`.
    if (!q.prepare(
            "SELECT r.id, h.at, h.value FROM (SELECT id, (SELECT COALESCE(MAX(p.at), :from) FROM history AS p WHERE "
            "p.room = history_rooms.id AND p.series = :s AND p.at <= :from) AS since FROM history_rooms) AS r CROSS "
            "JOIN history AS h INDEXED BY history_room ON h.room = r.id AND h.series = :s AND h.at >= r.since AND "
            "h.at < :to ORDER BY r.id, h.at"))
        return false;
    q.bind(":from", from);
    q.bind(":to", to);
    q.bind(":s", int(s));
    return takePoints(q, from, allowed, out);
}

// Calls f(start, end, value) for each stretch of a room's series up to `end`.
template <class F>
void forStretches(const std::vector<point>& pts, qint64 end, F f)
{
    for (size_t i = 0; i < pts.size(); ++i) {
        const qint64 until = i + 1 < pts.size() ? pts[i + 1].at : end;
        if (until > pts[i].at) f(pts[i].at, until, pts[i].value);
    }
}

// Each lamp's hours once a day over the last days, from rateFrom to rateFrom + lampRateDays
// days: the value in force at each reading (a change at that very time included), as a
// point whose time is the day's number; days before the lamp was known have none.
bool readLampDays(rawQuery& q, qint64 rateFrom, const QSet<qint64>* allowed, pointsByRoom& out)
{
    // One look-up in each room's index a day: the readings, not the thousands of hourly
    // changes between them.
    if (!q.prepare("WITH RECURSIVE d(n, t) AS (SELECT 0, :from UNION ALL SELECT n + 1, t + :day FROM d WHERE n < "
                   ":days) SELECT r.id, d.n, (SELECT h.value FROM history AS h WHERE h.room = r.id AND h.series = :s "
                   "AND h.at <= d.t ORDER BY h.at DESC LIMIT 1) FROM history_rooms AS r CROSS JOIN d ORDER BY r.id, "
                   "d.n"))
        return false;
    q.bind(":from", rateFrom);
    q.bind(":day", dayMs);
    q.bind(":days", lampRateDays);
    q.bind(":s", int(historySeries::lampHours));
    return takePoints(q, 0, allowed, out);
}

// A lamp's hours per day: the least-squares line through its daily readings (readLampDays).
// A day's burst or a quiet spell weighs as one reading of many, not as the whole rate, as it
// would if only the first and last readings were compared. A lamp replaced meanwhile (its
// hours went down) is fitted from its replacement on: the old lamp's use says nothing of
// the new one. 0 when fewer than two readings tell.
double lampRate(const std::vector<point>& days)
{
    // In floating point: the file's numbers may be anything. The day numbers are small
    // whole numbers, so whole hours give exact sums and a steady rate comes out exact.
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0, last = 0;
    for (const point& p : days) {
        const double x = double(p.at), y = double(p.value);
        if (n > 0 && y < last) n = sx = sy = sxy = sxx = 0;
        last = y;
        n += 1;
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    const double d = n * sxx - sx * sx;
    return n >= 2 && d > 0 ? (n * sxy - sx * sy) / d : 0;
}

} // namespace

fleetCharts historyStore::fleet(const fleetQuery& fq)
{
    fleetCharts out;
    // However wide the range asked, the buckets stay a number a chart can draw.
    const qint64 step = fq.hourly ? hourMs : dayMs;
    const qint64 from = fq.fromMs;
    const qint64 widest = from > LLONG_MAX - maxBuckets * step ? LLONG_MAX : from + maxBuckets * step;
    const qint64 to = std::clamp(fq.toMs, from, widest);
    const qint64 now = fq.nowMs > 0 ? fq.nowMs : to;
    const qint64 end = std::min(to, now); // nothing is known of later
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    rawQuery rows(m_conn);
    auto failed = [&](const QSqlError& e) {
        out.available = false;
        m_error = e;
        out.error = m_error.text();
        return out;
    };
    QHash<qint64, QString> hostOf;
    if (!q.exec(QStringLiteral("SELECT id, host FROM history_rooms"))) return failed(q.lastError());
    while (q.next()) hostOf.insert(q.value(0).toLongLong(), q.value(1).toString());
    QSet<qint64> allowedIds;
    QSet<QString> allowedHosts;
    if (fq.hosts) {
        allowedHosts = QSet<QString>(fq.hosts->begin(), fq.hosts->end());
        for (auto it = hostOf.cbegin(); it != hostOf.cend(); ++it)
            if (allowedHosts.contains(*it)) allowedIds.insert(it.key());
    }
    const QSet<qint64>* allowed = fq.hosts ? &allowedIds : nullptr;

    // Problems: each room counted once per kind and bucket however many of its events fall there.
    const qint64 first = floorTo(from, step);
    for (qint64 b = first; b < to; b += step) out.problems.bucketMs.push_back(b);
    // The events in the file's order, sorted here by kind, room and opening: the events'
    // index on clearing would send the walk to the table once per event, and SQLite's sort
    // of their texts cost more than the walk. Kinds and rooms are numbered as they come.
    if (!rows.prepare("SELECT kind, host, opened, cleared FROM events WHERE host <> '' AND opened < :to AND "
                      "(+cleared IS NULL OR +cleared >= :from)"))
        return failed(rows.error());
    rows.bind(":from", from);
    rows.bind(":to", to);
    struct openEvent {
        int kind, host;
        qint64 opened, cleared;
    };
    std::vector<openEvent> open;
    // Numbered by their bytes as the file has them: a text is made once per kind and room,
    // not once per event.
    struct bytesHash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, int, bytesHash, std::equal_to<>> kindNo, hostNo;
    std::vector<bool> hostAllowed;
    QStringList kinds;
    while (rows.next()) {
        auto hn = hostNo.find(rows.bytes(1));
        if (hn == hostNo.end()) {
            hn = hostNo.emplace(rows.bytes(1), int(hostNo.size())).first;
            hostAllowed.push_back(!fq.hosts || allowedHosts.contains(rows.text(1)));
        }
        if (!hostAllowed[size_t(hn->second)]) continue;
        auto kn = kindNo.find(rows.bytes(0));
        if (kn == kindNo.end()) {
            kn = kindNo.emplace(rows.bytes(0), int(kinds.size())).first;
            kinds << rows.text(0);
        }
        const qint64 opened = std::max(from, rows.integer(2));
        const qint64 cleared = rows.isNull(3) ? end : std::min(end, rows.integer(3));
        open.push_back({kn->second, hn->second, opened, cleared});
    }
    if (!rows.ok()) return failed(rows.error());
    // The kinds in the order the file's texts sort in (their bytes).
    std::vector<QByteArray> kindBytes;
    for (const QString& k : std::as_const(kinds)) kindBytes.push_back(k.toUtf8());
    std::vector<int> kindRank(kinds.size());
    {
        std::vector<int> order(kinds.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return kindBytes[size_t(a)] < kindBytes[size_t(b)]; });
        for (size_t i = 0; i < order.size(); ++i) {
            kindRank[size_t(order[i])] = int(i);
            out.problems.kinds << kinds[order[i]];
        }
    }
    out.problems.counts.assign(size_t(kinds.size()), std::vector<int>(out.problems.bucketMs.size(), 0));
    std::sort(open.begin(), open.end(), [&](const openEvent& a, const openEvent& b) {
        const int ka = kindRank[size_t(a.kind)], kb = kindRank[size_t(b.kind)];
        if (ka != kb) return ka < kb;
        return a.host != b.host ? a.host < b.host : a.opened < b.opened;
    });
    for (size_t i = 0; i < open.size();) {
        // One room's events of one kind: each bucket counted once, however many fall there.
        std::vector<int>& counts = out.problems.counts[size_t(kindRank[size_t(open[i].kind)])];
        qint64 lastBucket = -1;
        size_t j = i;
        for (; j < open.size() && open[j].kind == open[i].kind && open[j].host == open[i].host; ++j) {
            const openEvent& e = open[j];
            const qint64 b0 = std::max(lastBucket + 1, (e.opened - first) / step);
            const qint64 b1 = std::min(qint64(counts.size()) - 1, (std::max(e.opened, e.cleared) - first) / step);
            for (qint64 b = b0; b <= b1; ++b) ++counts[size_t(b)];
            lastBucket = std::max(lastBucket, b1);
        }
        i = j;
    }

    // Projector-on hours per day.
    pointsByRoom power;
    if (!readSeries(rows, historySeries::power, from, end, allowed, power)) return failed(rows.error());
    const qint64 firstDay = floorTo(from, dayMs);
    for (qint64 d = firstDay; d < to; d += dayMs) out.usage.push_back({d, 0});
    for (const auto& [room, pts] : power)
        forStretches(pts, end, [&](qint64 a, qint64 b, qint64 v) {
            if (v != eLampState::On) return;
            for (qint64 d = floorTo(a, dayMs); d < b; d += dayMs) {
                const double ms = double(std::min(b, d + dayMs) - std::max(a, d));
                if (ms > 0) out.usage[size_t((d - firstDay) / dayMs)].onHours += ms / hourMs;
            }
        });

    // Outages: the time a room did not answer.
    pointsByRoom reach;
    if (!readSeries(rows, historySeries::reach, from, end, allowed, reach)) return failed(rows.error());
    for (const auto& [room, pts] : reach) {
        qint64 ms = 0;
        forStretches(pts, end, [&](qint64 a, qint64 b, qint64 v) {
            if (v != qint64(historyReach::answering)) ms += b - a;
        });
        if (ms > 0) out.outages.push_back({hostOf.value(room), double(ms) / 60000});
    }
    std::sort(out.outages.begin(), out.outages.end(), [](const fleetOutage& a, const fleetOutage& b) {
        return a.minutes != b.minutes ? a.minutes > b.minutes : a.host < b.host;
    });
    if (out.outages.size() > size_t(outageRooms)) out.outages.resize(outageRooms);

    // The lamp plan: each lamp's rate of use over the last days, carried forward to its maximum.
    const qint64 rateFrom = now - lampRateDays * dayMs;
    pointsByRoom lamp, lampMax;
    if (!readLampDays(rows, rateFrom, allowed, lamp) ||
        !readSeries(rows, historySeries::lampMax, now, now + 1, allowed, lampMax))
        return failed(rows.error());
    for (const auto& [room, pts] : lamp) {
        const auto m = lampMax.find(room);
        if (pts.empty() || m == lampMax.end() || m->second.empty() || m->second.back().value < 1) continue;
        lampPlanEntry e;
        e.host = hostOf.value(room);
        e.lampHours = pts.back().value;
        e.lampMax = m->second.back().value;
        e.hoursPerDay = lampRate(pts);
        const double daysLeft = e.hoursPerDay > 0 ? (double(e.lampMax) - double(e.lampHours)) / e.hoursPerDay : -1;
        if (e.lampHours >= e.lampMax) e.dueMs = now;
        else if (daysLeft >= 0 && daysLeft < maxLampDays) e.dueMs = now + qint64(daysLeft * dayMs);
        out.lamps.push_back(std::move(e));
    }
    std::sort(out.lamps.begin(), out.lamps.end(), [](const lampPlanEntry& a, const lampPlanEntry& b) {
        if ((a.dueMs == 0) != (b.dueMs == 0)) return b.dueMs == 0;
        return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.host < b.host;
    });
    for (const lampPlanEntry& e : out.lamps) {
        if (e.dueMs == 0) break;
        const QDate d = QDateTime::fromMSecsSinceEpoch(e.dueMs, Qt::UTC).date();
        const qint64 month = QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        if (out.dueByMonth.empty() || out.dueByMonth.back().monthMs != month) out.dueByMonth.push_back({month, 0});
        ++out.dueByMonth.back().lamps;
    }
    return out;
}
