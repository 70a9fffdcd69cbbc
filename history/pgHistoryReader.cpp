#include "history/pgHistoryReader.h"

#include "historystore/fleetRange.h"
#include "historystore/fleetStretches.h"
#include "historystore/lampPlan.h"
#include "history/pgConnectionFile.h"
#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"
#include "history/pgHistorySchema.h"

#include <QRegularExpression>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <climits>

namespace {

using historyTime::dayMs;
constexpr int connectMs = 10000;

QByteArray number(qint64 v) { return QByteArray::number(v); }
// A time as the statements compare it with the rows': the rows hold 1970 to 2100 only, so
// a time outside says the same as the span's edge (and never overflows the server's sums).
QByteArray rowTime(qint64 v) { return number(std::clamp<qint64>(v, -1, pgHistoryRows::endMs)); }

// A text array's literal ({"a","b"}) for one parameter.
QByteArray textArray(const QStringList& items)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (const char c : items[i].toUtf8()) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The statements are written with a few short forms, expanded once:
//   @ms(col)    a time column in milliseconds since the epoch (in floating point, which
//               holds a time of whole milliseconds exactly to the year 2100, and costs the
//               server far less than extract's numeric)
//   @ts($n)     a parameter in milliseconds as a time
//   @day($n)    a parameter in milliseconds (a day's start) as a date
//   @inforce(room, series, $n)   the value a room's series stood at at a time: its last
//               change at or before it (of changes at one time, the one of the poller
//               numbered last holds)
//   @rooms      the rooms asked for: the site's ($1), or the shown ones of them ($2, a
//               text array, or null); leavingOut: but those named in $15 (a text array)
//   @every      whether @rooms are every room of the site
QByteArray expand(const char* sql, bool leavingOut = false)
{
    QString t = QString::fromLatin1(sql);
    t.replace(QStringLiteral("@every"), leavingOut ? QStringLiteral("false") : QStringLiteral("$2::text[] IS NULL"));
    static const QRegularExpression inForce(QStringLiteral("@inforce\\(([^,]+), ([^,]+), ([^)]+)\\)")),
        ms(QStringLiteral("@ms\\(([^)]+)\\)")), ts(QStringLiteral("@ts\\(([^)]+)\\)")),
        day(QStringLiteral("@day\\(([^)]+)\\)"));
    t.replace(inForce, QStringLiteral("(SELECT at, value, text FROM vistrel.changes c WHERE c.room = \\1 AND c.series "
                                      "= \\2 AND c.at <= @ts(\\3) ORDER BY c.at DESC, c.poller DESC LIMIT 1)"));
    t.replace(ms, QStringLiteral("round(date_part('epoch', \\1) * 1000)::bigint"));
    t.replace(ts, QStringLiteral("(timestamptz 'epoch' + \\1::bigint * interval '1 millisecond')"));
    t.replace(day, QStringLiteral("(date '1970-01-01' + (\\1::bigint / 86400000)::integer)"));
    t.replace(QStringLiteral("@rooms"),
              QStringLiteral("rm AS (SELECT id, host FROM vistrel.rooms WHERE site = $1 AND ($2::text[] IS NULL OR "
                             "host = ANY ($2::text[]))%1)")
                  .arg(leavingOut ? QStringLiteral(" AND host <> ALL ($15::text[])") : QString()));
    return t.toLatin1();
}

// A result's row as fields, each within the bounds of one read back.
bool fieldsOf(const pgResult& r, int row, pgHistoryRows::fields& out, QString& why)
{
    out.clear();
    for (int c = 0; c < r.columns(); ++c) {
        if (r.isNull(row, c)) {
            out.emplace_back();
            continue;
        }
        QByteArray v = r.value(row, c);
        if (v.size() > pgCopyText::maxFieldBytes) {
            why = QStringLiteral("the database sent a value longer than a read may hold");
            return false;
        }
        out.emplace_back(std::move(v));
    }
    return true;
}

// Each row of a result through take(fields, why); false with why at the first that fails,
// or when the result holds more than most rows.
template <class F>
bool eachRow(const pgResult& r, qint64 most, QString& why, F take)
{
    if (r.rows() > most) {
        why = QStringLiteral("the database holds more rows than a read may take (%1)").arg(most);
        return false;
    }
    pgHistoryRows::fields f;
    for (int i = 0; i < r.rows(); ++i)
        if (!fieldsOf(r, i, f, why) || !take(f, why)) return false;
    return true;
}

} // namespace

QString pgHistoryReader::fail(const QString& why)
{
    if (m_db.isBroken()) close();
    return why;
}

void pgHistoryReader::close()
{
    m_db.close();
    m_siteId.clear();
}

QString pgHistoryReader::open(const pgConnectionFile& where, const QString& site, const std::function<bool()>& stopping)
{
    close();
    QString why;
    if (!m_db.open(where.keywords, connectMs, stopping, why)) return why;
    if (why = pgHistorySchema::refusedVersion(m_db); !why.isEmpty()) {
        close();
        return why;
    }
    // The fleet's figures sort and window a row per lamp and day: in memory, not on disk.
    // The row policies' estimates make the statements look costly enough for the server
    // to compile them to machine code, which takes seconds on each read of a few hundred
    // milliseconds: never worth it here.
    if (!m_db.exec("SET TimeZone = 'UTC'; SET work_mem = '32MB'; SET jit = off", why)) return fail(why);
    const auto s = m_db.query("SELECT id FROM vistrel.sites WHERE name = $1", {site.toUtf8()}, why);
    if (!s) return fail(why);
    if (s->rows() != 1 || !pgCopyText::integer(s->value(0, 0), 1, 32767)) {
        close();
        return QStringLiteral("the site \"%1\" is not in the database, or the login %2 may not use it")
            .arg(site, where.user);
    }
    m_siteId = s->value(0, 0);
    return QString();
}

namespace {

// A room's series: the value each stood at when the range begins ($2; a change at that
// very time included), the alerts still raised then (by title), and the changes after, up
// to $3 (of alerts at one time, the cleared before the raised). Rows of change points.
constexpr const char* roomStartSql = "SELECT @ms(c.at), s.n, c.value, left(c.text, 257) "
                                     "FROM generate_series(0, 5) AS s(n) CROSS JOIN LATERAL @inforce($1, s.n, $2) AS c "
                                     "ORDER BY s.n";
constexpr const char* roomRaisedSql =
    "SELECT @ms(at), 6, value, left(text, 257) FROM ("
    " SELECT DISTINCT ON (text COLLATE \"C\") at, value, text FROM vistrel.changes"
    " WHERE room = $1 AND series = 6 AND at <= @ts($2) ORDER BY text COLLATE \"C\", at DESC, poller DESC) AS a "
    "WHERE value = 1 ORDER BY text COLLATE \"C\" LIMIT $3";
constexpr const char* roomChangesSql =
    "SELECT @ms(at), series, value, left(text, 257) FROM ("
    " SELECT DISTINCT ON (series, at, title_key) at, series, value, text FROM vistrel.changes"
    " WHERE room = $1 AND series = ANY ('{0,1,2,3,4,5,6}'::smallint[]) AND at > @ts($2) AND at < @ts($3)"
    " ORDER BY series, at, title_key, poller DESC) AS c "
    "ORDER BY at, series, value, text COLLATE \"C\" LIMIT $4";
// The room's events that overlap the range, every poller's.
constexpr const char* roomEventsSql =
    "SELECT id, @ms(opened), @ms(cleared), host, room_name, kind, detail FROM vistrel.events "
    "WHERE site = $1 AND host = $2 AND opened < @ts($4) AND (cleared IS NULL OR cleared >= @ts($3)) "
    "ORDER BY opened, poller, id LIMIT $5";

// The fleet's problems: for each kind and bucket, the rooms with an event of the kind open
// at some time in it. $3 from, $4 the end (now at the latest), $5 to, $6 from as a row
// time, $7 the first bucket, $8 the step, $9 the buckets; $10 the rows at most.
constexpr const char* problemsSql =
    "SELECT kind, b, count(DISTINCT host) FROM ("
    " SELECT kind, host, greatest($3::bigint, @ms(opened)) AS o,"
    "  CASE WHEN cleared IS NULL THEN $4::bigint ELSE least($4::bigint, @ms(cleared)) END AS c"
    " FROM vistrel.events WHERE site = $1 AND host <> '' AND opened < @ts($5) AND (cleared IS NULL OR cleared >= "
    "@ts($6)) AND ($2::text[] IS NULL OR host = ANY ($2::text[]))) AS e "
    "CROSS JOIN LATERAL generate_series((e.o - $7::bigint) / $8::bigint,"
    " least($9::bigint - 1, (greatest(e.o, e.c) - $7::bigint) / $8::bigint)) AS b "
    "GROUP BY kind, b ORDER BY kind COLLATE \"C\", b LIMIT $10";

// The same from the problems' days ($11 to $12 the whole hours they answer, their days
// $16 to $17): the events read themselves are those still open, those cleared in the
// part-hour before $11 and those opened from $12 on; of the days' rows, by the day a row
// whose bits hold a whole hour (by the hour each such bit), and the hours whose end an event
// lasted past: the hour $13 (that before the first whole hour: the range's first bucket) and
// the hour $14 (that before $12: the bucket $15).
constexpr const char* problemsByDaysSql =
    "WITH raw AS ("
    " SELECT kind, host, greatest($3::bigint, @ms(opened)) AS o,"
    "  CASE WHEN cleared IS NULL THEN $4::bigint ELSE least($4::bigint, @ms(cleared)) END AS c"
    " FROM vistrel.events WHERE site = $1 AND host <> '' AND opened < @ts($5) AND (cleared IS NULL OR cleared >= "
    "@ts($6)) AND ($2::text[] IS NULL OR host = ANY ($2::text[])) AND ((cleared >= @ts($6) AND cleared < @ts($11)) "
    "OR opened >= @ts($12) OR cleared IS NULL)), "
    "d AS (SELECT kind, host, day, hours, carried FROM vistrel.event_days WHERE site = $1 AND day >= $16::bigint AND "
    "day <= $17::bigint AND ($2::text[] IS NULL OR host = ANY ($2::text[]))), "
    "cells AS ("
    " SELECT kind, host, b FROM raw CROSS JOIN LATERAL generate_series((raw.o - $7::bigint) / $8::bigint,"
    "  least($9::bigint - 1, (greatest(raw.o, raw.c) - $7::bigint) / $8::bigint)) AS b"
    " UNION"
    " (SELECT kind, host, (day - $7::bigint) / $8::bigint FROM d WHERE $8::bigint = 86400000 AND (hours & ((1 << "
    "least(24, greatest(0, ($12::bigint - day) / 3600000))::integer) - 1) & ~((1 << least(24, greatest(0, "
    "($11::bigint - day) / 3600000))::integer) - 1)) <> 0"
    " UNION ALL"
    " SELECT kind, host, (day + h * 3600000::bigint - $7::bigint) / $8::bigint FROM d CROSS JOIN LATERAL "
    "generate_series(0, 23) AS h WHERE $8::bigint <> 86400000 AND ((hours >> h) & 1) = 1 AND day + h * "
    "3600000::bigint >= $11::bigint AND day + h * 3600000::bigint < $12::bigint"
    " UNION ALL"
    " SELECT kind, host, 0 FROM d WHERE $13::bigint >= 0 AND day = $13::bigint - $13::bigint % 86400000 AND ((carried "
    ">> (($13::bigint % 86400000) / 3600000)::integer) & 1) = 1"
    " UNION ALL"
    " SELECT kind, host, $15::bigint FROM d WHERE $15::bigint < $9::bigint AND day = $14::bigint - $14::bigint % "
    "86400000 AND ((carried >> (($14::bigint % 86400000) / 3600000)::integer) & 1) = 1)) "
    "SELECT kind, b, count(DISTINCT host) FROM cells GROUP BY kind, b ORDER BY kind COLLATE \"C\", b LIMIT $10";

// The projectors' time on per day and the rooms' time without an answer. The stretches of
// the part-days (span 1: [$3, $4), span 2: [$7, $8); $5, $6, $9, $10 the same as row
// times), each from the value in force at its start; the stretch still open since a
// room's last change, from $11 (the whole days' start) to $12 (their end) when $13; the
// whole days' totals. Rows "0 day ms" for each day with time on, then "1 host ms" for the
// 20 rooms longest without an answer. Made leaving out maintenance, the rooms named in $15
// are not counted (they are counted from their change points, cut by their maintenance).
constexpr const char* figuresSql =
    "WITH @rooms, sr AS (SELECT * FROM (VALUES (0::smallint), (5::smallint)) AS v(series)), "
    "pts AS ("
    " SELECT rm.id AS room, sr.series, 1 AS span, $4::bigint AS sb, $3::bigint AS at, v.value"
    " FROM rm CROSS JOIN sr CROSS JOIN LATERAL @inforce(rm.id, sr.series, $5) AS v WHERE $4::bigint > $3::bigint"
    " UNION ALL (SELECT DISTINCT ON (c.room, c.series, c.at) c.room, c.series, 1, $4::bigint, @ms(c.at), c.value"
    "  FROM vistrel.changes c WHERE $4::bigint > $3::bigint AND c.site = $1 AND c.series IN (0, 5)"
    "  AND c.at > @ts($5) AND c.at < @ts($6) AND c.room IN (SELECT id FROM rm)"
    "  ORDER BY c.room, c.series, c.at, c.poller DESC)"
    " UNION ALL"
    " SELECT rm.id, sr.series, 2, $8::bigint, $7::bigint, v.value"
    " FROM rm CROSS JOIN sr CROSS JOIN LATERAL @inforce(rm.id, sr.series, $9) AS v WHERE $8::bigint > $7::bigint"
    " UNION ALL (SELECT DISTINCT ON (c.room, c.series, c.at) c.room, c.series, 2, $8::bigint, @ms(c.at), c.value"
    "  FROM vistrel.changes c WHERE $8::bigint > $7::bigint AND c.site = $1 AND c.series IN (0, 5)"
    "  AND c.at > @ts($9) AND c.at < @ts($10) AND c.room IN (SELECT id FROM rm)"
    "  ORDER BY c.room, c.series, c.at, c.poller DESC)), "
    "st AS ("
    " SELECT room, series, at AS a, COALESCE(lead(at) OVER (PARTITION BY room, series, span ORDER BY at), sb) AS b,"
    " value FROM pts"
    " UNION ALL"
    " SELECT rm.id, sr.series, greatest($11::bigint, @ms(l.at)), $12::bigint, l.value FROM rm CROSS JOIN sr"
    " CROSS JOIN LATERAL (SELECT at, value FROM vistrel.changes c WHERE c.room = rm.id AND c.series = sr.series"
    "  ORDER BY c.at DESC, c.poller DESC LIMIT 1) AS l"
    " WHERE $13::boolean AND l.at < @ts($12)) "
    "SELECT 0, d, NULL::text, sum(ms)::bigint FROM ("
    " SELECT d, least(st.b, d + 86400000) - greatest(st.a, d) AS ms FROM st"
    " CROSS JOIN LATERAL generate_series(st.a - ((st.a % 86400000) + 86400000) % 86400000, st.b - 1,"
    "  86400000::bigint) AS d"
    " WHERE st.series = 0 AND st.value = 3 AND st.b > st.a"
    " UNION ALL"
    " SELECT (d.day - date '1970-01-01')::bigint * 86400000, d.on_ms FROM vistrel.days d"
    " WHERE $13::boolean AND d.site = $1 AND d.day >= @day($11) AND d.day < @day($12)"
    " AND (@every OR d.room IN (SELECT id FROM rm))) AS u "
    "GROUP BY d "
    "UNION ALL ("
    " SELECT 1, NULL, rm.host, o.ms FROM ("
    "  SELECT room, sum(ms)::bigint AS ms FROM ("
    "   SELECT room, b - a AS ms FROM st WHERE series = 5 AND value IN (2, 3) AND b > a"
    "   UNION ALL"
    "   SELECT d.room, d.out_ms FROM vistrel.days d WHERE $13::boolean AND d.site = $1 AND d.day >= @day($11)"
    "   AND d.day < @day($12) AND d.out_ms > 0 AND (@every OR d.room IN (SELECT id FROM rm))) AS x"
    "  GROUP BY room) AS o JOIN rm ON rm.id = o.room"
    " WHERE o.ms > 0 ORDER BY o.ms DESC, rm.host COLLATE \"C\" LIMIT $14)";

// The power and reach of the rooms whose maintenance is left out ($2, a text array of
// hosts), taken together as a part-day's: the value each stood at at $3 (its last change
// at or before it) and the changes after, up to $4; of changes at one time, the one of the
// poller numbered last. Each room's through its own rows' index, not the site's changes
// of the range: a few rooms are in maintenance at a time. Rows "host series at_ms value";
// $5 the rows at most.
constexpr const char* cutPointsSql =
    "WITH rm AS (SELECT id, host FROM vistrel.rooms WHERE site = $1 AND host = ANY ($2::text[])), "
    "sr AS (SELECT * FROM (VALUES (0::smallint), (5::smallint)) AS v(series)) "
    "SELECT p.host, p.series, p.at, p.value FROM ("
    " SELECT rm.host, sr.series, @ms(v.at) AS at, v.value"
    " FROM rm CROSS JOIN sr CROSS JOIN LATERAL @inforce(rm.id, sr.series, $3) AS v"
    " UNION ALL"
    " SELECT rm.host, sr.series, @ms(c.at), c.value FROM rm CROSS JOIN sr CROSS JOIN LATERAL ("
    "  SELECT DISTINCT ON (at) at, value FROM vistrel.changes WHERE room = rm.id AND series = sr.series"
    "  AND at > @ts($3) AND at < @ts($4) ORDER BY at, poller DESC) AS c) AS p "
    "ORDER BY p.host COLLATE \"C\", p.series, p.at LIMIT $5";

// The lamp plan's rows, a lamp a row: its hours and maximum at $3 (now); the sums of its
// readings over the 31 days from day number $4 ($5 in milliseconds; when $6) since it was
// last replaced: the day totals' lamp hours at each day's start, or its hours now for a
// day at or after its last change; and, for a lamp of fewer than two readings without the
// device's own daily use, the first whole hour it was seen to turn since $7 (the readings'
// start as a row time), after its last replacement.
constexpr const char* lampsSql =
    "WITH @rooms, "
    "lamps AS ("
    " SELECT rm.id, rm.host, mx.value AS lamp_max, @ms(cu.at) AS cur_at, cu.value AS cur, du.value AS daily_use"
    " FROM rm CROSS JOIN LATERAL @inforce(rm.id, 3, $3) AS mx CROSS JOIN LATERAL @inforce(rm.id, 2, $3) AS cu"
    " LEFT JOIN LATERAL @inforce(rm.id, 7, $3) AS du ON true WHERE mx.value >= 1 LIMIT $8), "
    "held AS ("
    " SELECT d.room, (d.day - date '1970-01-01') - $4::integer AS k, max(d.lamp_hours) AS y FROM vistrel.days d"
    " WHERE $6::boolean AND d.site = $1 AND d.day >= date '1970-01-01' + $4::integer"
    " AND d.day < date '1970-01-01' + $4::integer + 31 AND d.lamp_hours IS NOT NULL"
    " AND d.room IN (SELECT id FROM lamps) GROUP BY d.room, d.day), "
    "readings AS ("
    " SELECT l.id, k.k, COALESCE(h.y, CASE WHEN $5::bigint + k.k * 86400000::bigint >= l.cur_at THEN l.cur END) AS y"
    " FROM lamps l CROSS JOIN generate_series(0, 30) AS k(k) LEFT JOIN held h ON h.room = l.id AND h.k = k.k"
    " WHERE $6::boolean), "
    "marked AS (SELECT id, k, y, y < lag(y) OVER (PARTITION BY id ORDER BY k) AS dropped FROM readings"
    " WHERE y IS NOT NULL), "
    "since AS (SELECT id, k, y, max(CASE WHEN dropped THEN k END) OVER (PARTITION BY id) AS from_k FROM marked), "
    "fit AS ("
    " SELECT id, count(*)::float8 AS n, sum(k::float8) AS sx, sum(y::float8) AS sy, sum(k::float8 * y::float8) AS sxy,"
    " sum(k::float8 * k::float8) AS sxx, (array_agg(y ORDER BY k DESC))[1] AS last_y FROM since"
    " WHERE from_k IS NULL OR k >= from_k GROUP BY id), "
    "need AS (SELECT l.id FROM lamps l LEFT JOIN fit f ON f.id = l.id"
    " WHERE (COALESCE(f.n, 0) < 2 OR l.cur < f.last_y) AND NOT COALESCE(l.daily_use > 0, false)), "
    "gp AS ("
    " SELECT n.id, $5::bigint AS at, v.value FROM need n CROSS JOIN LATERAL @inforce(n.id, 2, $7) AS v"
    " UNION ALL (SELECT DISTINCT ON (c.room, c.at) c.room, @ms(c.at), c.value FROM vistrel.changes c"
    "  JOIN need n ON n.id = c.room WHERE c.series = 2 AND c.at > @ts($7) AND c.at <= @ts($3)"
    "  ORDER BY c.room, c.at, c.poller DESC)), "
    "gi AS (SELECT id, at, value, row_number() OVER w AS i, value < lag(value) OVER w AS dropped FROM gp"
    " WINDOW w AS (PARTITION BY id ORDER BY at)), "
    "gs AS (SELECT id, COALESCE(max(i) FILTER (WHERE dropped), 1) + 1 AS first_i FROM gi GROUP BY id), "
    "gf AS (SELECT gi.id, gi.at, gi.value FROM gi JOIN gs ON gs.id = gi.id AND gi.i = gs.first_i) "
    "SELECT l.host, l.cur_at, l.cur, l.lamp_max, f.n, f.sx, f.sy, f.sxy, f.sxx, f.last_y, l.daily_use, gf.at, gf.value"
    " FROM lamps l LEFT JOIN fit f ON f.id = l.id LEFT JOIN gf ON gf.id = l.id";

} // namespace

roomHistory pgHistoryReader::room(const QString& host, qint64 fromMs, qint64 toMs)
{
    roomHistory h;
    h.host = host;
    h.fromMs = fromMs;
    h.toMs = toMs;
    QString why;
    auto failed = [&](const QString& e) {
        roomHistory out;
        out.host = host;
        out.fromMs = fromMs;
        out.toMs = toMs;
        out.available = false;
        out.error = fail(e);
        return out;
    };
    if (!isOpen()) return failed(QStringLiteral("not connected to the history database"));
    if (!pgHistoryRows::isKeptHost(host)) return h; // no such room can be kept
    const auto id =
        m_db.query("SELECT id FROM vistrel.rooms WHERE site = $1 AND host = $2", {m_siteId, host.toUtf8()}, why);
    if (!id) return failed(why);
    const auto roomId = id->rows() == 1 ? pgCopyText::integer(id->value(0, 0), 1, INT32_MAX) : std::nullopt;
    std::vector<historyPoint>* of[] = {&h.power, &h.input, &h.lampHours, &h.lampMax, &h.totalHours, &h.reach};
    const QByteArray from = rowTime(fromMs), to = rowTime(toMs), most = number(maxRoomPoints + 1);
    // A point of a series of the room, its text as a window is handed it; into(series) the
    // list it goes to, or null.
    auto take = [&](const pgResult& r, auto into) {
        return eachRow(r, maxRoomPoints, why, [&](const pgHistoryRows::fields& f, QString& e) {
            historyPoint p;
            historySeries s;
            if (!pgHistoryRows::decodeChange(f, p, s, e)) return false;
            p.text = historyText::shown(p.text);
            if (std::vector<historyPoint>* list = into(s, p)) list->push_back(std::move(p));
            return true;
        });
    };
    auto series = [&](historySeries s) { return quint8(s) < std::size(of) ? of[quint8(s)] : nullptr; };
    if (roomId) {
        const QByteArray room = number(*roomId);
        static const QByteArray start = expand(roomStartSql), raised = expand(roomRaisedSql),
                                changes = expand(roomChangesSql);
        std::optional<pgResult> r = m_db.query(start, {room, from}, why);
        if (!r || !take(*r, [&](historySeries s, historyPoint& p) {
                p.atMs = fromMs;
                return series(s);
            }))
            return failed(why);
        r = m_db.query(raised, {room, from, most}, why);
        if (!r || !take(*r, [&](historySeries, historyPoint& p) {
                p.atMs = fromMs;
                p.value = 1;
                return &h.alerts;
            }))
            return failed(why);
        r = m_db.query(changes, {room, from, to, most}, why);
        if (!r || !take(*r, [&](historySeries s, historyPoint&) {
                return s == historySeries::alert ? &h.alerts : series(s);
            }))
            return failed(why);
    }
    static const QByteArray eventsSql = expand(roomEventsSql);
    const auto events = m_db.query(eventsSql, {m_siteId, host.toUtf8(), from, to, number(maxRoomEvents + 1)}, why);
    if (!events || !eachRow(*events, maxRoomEvents, why, [&](const pgHistoryRows::fields& f, QString& e) {
            eventRecord r;
            if (!pgHistoryRows::decodeEvent(f, r, e)) return false;
            h.events.push_back(std::move(r));
            return true;
        }))
        return failed(why);
    return h;
}

namespace {

static_assert(fleetRange::lampRateDays == 30, "the lamps' statement reads the readings of 31 days");
static_assert(fleetRange::daysFromMs == pgHistoryRows::firstMs && fleetRange::daysToMs == pgHistoryRows::endMs,
              "the day totals are kept for the days the rows may hold");

// What the fleet's statements are asked with: the site, the rooms asked for (a text array,
// or null for all), and those of them whose maintenance is left out, with their spans.
struct fleetAsk {
    pgConnection& db;
    const QByteArray& site;
    pgConnection::param hosts;
    QHash<QString, const historyCut::spans*> cutOf;
};

QByteArray flag(bool b) { return QByteArray(b ? "t" : "f"); }

fleetAsk askOf(pgConnection& db, const QByteArray& site, const fleetQuery& fq)
{
    fleetAsk a{db, site, fq.hosts ? pgConnection::param(textArray(*fq.hosts)) : std::nullopt, {}};
    if (fq.leaveOut) {
        QSet<QString> shown;
        if (fq.hosts) shown = QSet<QString>(fq.hosts->begin(), fq.hosts->end());
        for (auto it = fq.leaveOut->setOf.cbegin(); it != fq.leaveOut->setOf.cend(); ++it)
            if (const historyCut::spans* c = fq.leaveOut->of(it.key());
                c && (!fq.hosts || shown.contains(it.key())) && pgHistoryRows::isKeptHost(it.key()))
                a.cutOf.insert(it.key(), c);
    }
    return a;
}

// Problems: each room counted once per kind and bucket however many of its events fall
// there, counted by the server.
bool readProblems(const fleetAsk& ask, const fleetRange& r, fleetProblems& out, QString& why)
{
    out.bucketMs = r.buckets();
    const qint64 buckets = qint64(out.bucketMs.size());
    if (buckets == 0) return true;
    static const QByteArray sql = expand(problemsSql), byDaysSql = expand(problemsByDaysSql);
    std::vector<pgConnection::param> params = {ask.site,
                                               ask.hosts,
                                               number(r.from),
                                               number(r.end),
                                               rowTime(r.to),
                                               rowTime(r.from),
                                               number(r.firstBucket),
                                               number(r.step),
                                               number(buckets),
                                               number(pgHistoryReader::maxProblemCells + 1)};
    if (r.problemsByDays)
        for (const qint64 v : {r.hoursFrom, r.hoursTo, r.hourBefore(), r.hourAfter(), r.bucketAfter(),
                               r.firstProblemDay(), r.lastProblemDay()})
            params.push_back(number(v));
    const auto problems = ask.db.query(r.problemsByDays ? byDaysSql : sql, params, why);
    return problems &&
           eachRow(*problems, pgHistoryReader::maxProblemCells, why, [&](const pgHistoryRows::fields& f, QString& e) {
               pgHistoryRows::problemRow p;
               if (!pgHistoryRows::decodeProblem(f, buckets, p, e)) return false;
               if (out.kinds.isEmpty() || out.kinds.back() != p.kind) {
                   out.kinds << p.kind;
                   out.counts.emplace_back(size_t(buckets), 0);
               }
               out.counts.back()[size_t(p.bucket)] = int(p.rooms);
               return true;
           });
}

// Projector-on hours per day and each room's time without an answer. The whole days of the
// range come from the rooms' day totals, with the stretch still open since a room's last
// change; the part-days at the range's edges from the change points; the server sums them.
// The rooms in maintenance: their stretches over the whole range from their change points,
// cut by their spans, counted here; the most outage minutes of theirs and of the server's
// outageRooms of the others are those shown.
bool readUsageAndOutages(const fleetAsk& ask, const fleetRange& r, std::vector<qint64>& onMs,
                         std::vector<fleetOutage>& outages, QString& why)
{
    // The part-days: [from, wholeFrom) and [wholeTo, end) beside whole days, else [from, end).
    const qint64 a1 = r.from, b1 = r.byDays ? r.wholeFrom : r.end, a2 = r.byDays ? r.wholeTo : 0,
                 b2 = r.byDays ? r.end : 0;
    // With no room in maintenance the statement is the one that leaves none out.
    static const QByteArray figuresStatement = expand(figuresSql), leavingOutStatement = expand(figuresSql, true);
    std::vector<pgConnection::param> params = {ask.site,
                                               ask.hosts,
                                               number(a1),
                                               number(b1),
                                               rowTime(a1),
                                               rowTime(b1),
                                               number(a2),
                                               number(b2),
                                               rowTime(a2),
                                               rowTime(b2),
                                               number(r.wholeFrom),
                                               number(r.wholeTo),
                                               flag(r.byDays),
                                               number(fleetRange::outageRooms)};
    if (!ask.cutOf.isEmpty()) params.push_back(textArray(ask.cutOf.keys()));
    const auto figures = ask.db.query(ask.cutOf.isEmpty() ? figuresStatement : leavingOutStatement, params, why);
    if (!figures || !eachRow(*figures, qint64(onMs.size()) + fleetRange::outageRooms, why,
                             [&](const pgHistoryRows::fields& f, QString& e) {
                                 pgHistoryRows::figureRow row;
                                 if (!pgHistoryRows::decodeFigure(f, row, e)) return false;
                                 if (row.outage) {
                                     outages.push_back({row.host, double(row.ms) / 60000});
                                     return true;
                                 }
                                 const qint64 i = r.dayIndex(row.dayMs, onMs.size());
                                 if (i < 0) {
                                     e = QStringLiteral("a usage row of a day outside the range");
                                     return false;
                                 }
                                 onMs[size_t(i)] = row.ms;
                                 return true;
                             }))
        return false;
    if (ask.cutOf.isEmpty()) return true;
    struct point {
        qint64 at, value;
    };
    QHash<QString, std::array<std::vector<point>, 2>> points; // power, reach
    static const QByteArray pointsStatement = expand(cutPointsSql);
    const auto rows = ask.db.query(pointsStatement,
                                   {ask.site, textArray(ask.cutOf.keys()), rowTime(r.from), rowTime(r.end),
                                    number(pgHistoryReader::maxCutPoints + 1)},
                                   why);
    if (!rows || !eachRow(*rows, pgHistoryReader::maxCutPoints, why, [&](const pgHistoryRows::fields& f, QString& e) {
            pgHistoryRows::pointRow p;
            if (!pgHistoryRows::decodePoint(f, p, e)) return false;
            if (!ask.cutOf.contains(p.host)) {
                e = QStringLiteral("a change row of a room not asked for");
                return false;
            }
            std::vector<point>& pts = points[p.host][p.series == historySeries::power ? 0 : 1];
            const point at{std::max(r.from, p.atMs), p.value};
            if (!pts.empty() && pts.back().at >= at.at) {
                e = QStringLiteral("a room's changes out of time order");
                return false;
            }
            pts.push_back(at);
            return true;
        }))
        return false;
    auto addOn = [&](qint64 a, qint64 b) {
        fleetStretches::forDays(a, b, [&](qint64 d, qint64 ms) {
            if (const qint64 i = r.dayIndex(d, onMs.size()); i >= 0) onMs[size_t(i)] += ms;
        });
    };
    for (auto it = points.cbegin(); it != points.cend(); ++it) {
        const historyCut::spans* cut = ask.cutOf.value(it.key());
        qint64 outMs = 0;
        auto addOut = [&](qint64 a, qint64 b) { outMs += b - a; };
        for (const historySeries s : {historySeries::power, historySeries::reach})
            fleetStretches::forEach(
                it.value()[s == historySeries::power ? 0 : 1], r.from, r.end,
                [&](qint64 a, qint64 b, qint64 v) { fleetStretches::count(s, a, b, v, cut, addOn, addOut); });
        if (outMs > 0) outages.push_back({it.key(), double(outMs) / 60000});
    }
    return true;
}

// The lamp plan: each lamp's rate of use over the last days, carried forward to its
// maximum; the readings are the day totals', summed by the server.
bool readLamps(const fleetAsk& ask, const fleetRange& r, std::vector<lampPlanEntry>& out, QString& why)
{
    static const QByteArray lampStatement = expand(lampsSql);
    const auto lamps =
        ask.db.query(lampStatement,
                     {ask.site, ask.hosts, rowTime(r.now), number(r.readingsByDays ? r.firstReading / dayMs : 0),
                      number(r.firstReading), flag(r.readingsByDays), rowTime(r.firstReading),
                      number(pgHistoryReader::maxLamps + 1)},
                     why);
    return lamps && eachRow(*lamps, pgHistoryReader::maxLamps, why, [&](const pgHistoryRows::fields& f, QString& e) {
               pgHistoryRows::lampRow l;
               if (!pgHistoryRows::decodeLamp(f, l, e)) return false;
               lampPlanEntry p;
               p.host = l.host;
               p.lampHours = l.current;
               p.lampMax = l.lampMax;
               lampPlan::setRate(p, l.sums, l.lastReading, l.dailyUse.value_or(0), [&](qint64* since) {
                   if (!l.firstAt) return 0.0;
                   *since = *l.firstAt;
                   return lampPlan::gainedRate(*l.firstAt, *l.firstHours, l.current, r.now);
               });
               lampPlan::setDue(p, r.now);
               out.push_back(std::move(p));
               return true;
           });
}

} // namespace

// The four parts the fleet window draws, as the desktop's store reads them: the problems,
// the usage and the outages (one statement: both are summed from the same stretches and day
// totals), and the lamp plan.
fleetCharts pgHistoryReader::fleet(const fleetQuery& fq)
{
    auto unavailable = [&](const QString& why) {
        fleetCharts failed;
        failed.available = false;
        failed.error = fail(why);
        return failed;
    };
    if (!isOpen()) return unavailable(QStringLiteral("not connected to the history database"));
    const fleetRange r(fq);
    fleetCharts out;
    out.usage = r.days();
    std::vector<qint64> onMs(out.usage.size(), 0);
    const fleetAsk ask = askOf(m_db, m_siteId, fq);
    QString why;
    if (!readProblems(ask, r, out.problems, why) || !readUsageAndOutages(ask, r, onMs, out.outages, why) ||
        !readLamps(ask, r, out.lamps, why))
        return unavailable(why);
    fleetRange::setUsage(out.usage, onMs);
    // The server's order, made sure of: the most minutes first.
    fleetRange::keepMostOutages(out.outages);
    lampPlan::order(out.lamps, out.dueByMonth);
    return out;
}
