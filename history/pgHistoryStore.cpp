#include "history/pgHistoryStore.h"

#include "history/pgAuditRows.h"
#include "history/pgConnectionFile.h"
#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"
#include "history/pgHistorySchema.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace {

using historyTime::dayMs;
constexpr int connectMs = 10000;
// How much longer than the statement's own bound the program waits for any answer.
constexpr int answerGraceMs = 5000;

QByteArray number(qint64 v) { return QByteArray::number(v); }

// A text array's literal ({"a","b"}) for one parameter.
QByteArray textArray(const QSet<QString>& items)
{
    QByteArray out = "{";
    bool first = true;
    for (const QString& s : items) {
        if (!first) out += ',';
        first = false;
        out += '"';
        for (const char c : s.toUtf8()) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

qint64 monthOf(qint64 ms)
{
    const QDate d = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date();
    return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

bool keptTime(qint64 ms) { return ms >= pgHistoryRows::firstMs && ms < pgHistoryRows::endMs; }

// A row goes to a month the database makes for a poller: from ten years back (the longest a
// poller keeps its history) to the next month. One outside (a device's clock far off) is
// passed over rather than holding up every row after it; the database allows a month more
// at each end, for a poller's clock a little off from the server's.
struct nearNow {
    qint64 from, to;
    nearNow()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        constexpr qint64 day = 86400000;
        from = now - 3660 * day;
        to = now + 31 * day;
    }
    bool operator()(qint64 ms) const { return ms >= from && ms < to; }
};

} // namespace

QString pgHistoryStore::fail(const QString& why)
{
    QString ignored;
    m_db.exec("ROLLBACK", ignored);
    // What the transaction numbered or made is gone with it.
    m_rooms.clear();
    if (m_db.isBroken()) close();
    return why;
}

void pgHistoryStore::close()
{
    m_db.close();
    m_rooms.clear();
    m_months.clear();
    m_openEvents.clear();
}

QString pgHistoryStore::open(const pgConnectionFile& where, const QString& site, const QString& poller,
                             const std::function<bool()>& stopping)
{
    // An open that failed part way is no open: the next round opens again rather than
    // writing on a connection that found no poller row.
    QString why = openRows(where, site, poller, stopping);
    if (!why.isEmpty()) close();
    return why;
}

QString pgHistoryStore::openRows(const pgConnectionFile& where, const QString& site, const QString& poller,
                                 const std::function<bool()>& stopping)
{
    close();
    QString why;
    if (!m_db.open(where.keywords, connectMs, stopping, why)) return why;
    // The server's bound ends a statement cleanly; libpq's, a little later, one the server
    // never answers.
    m_db.setAnswerDeadline(m_statementMs + answerGraceMs);
    if (!m_db.exec("SET statement_timeout = " + number(m_statementMs), why)) return fail(why);
    if (why = pgHistorySchema::refusedVersion(m_db); !why.isEmpty()) return fail(why);
    // Temporary tables the rounds are copied into before they join the history.
    if (!m_db.exec("SET TimeZone = 'UTC';"
                   "CREATE TEMP TABLE in_changes (room integer, series smallint, at_ms bigint, value bigint, text "
                   "text, ord bigint) ON COMMIT DELETE ROWS;"
                   "CREATE TEMP TABLE in_days (room integer, day_ms bigint, on_ms bigint, out_ms bigint, lamp "
                   "bigint, ord bigint) ON COMMIT DELETE ROWS;"
                   "CREATE TEMP TABLE in_events (id bigint, opened_ms bigint, cleared_ms bigint, host text, "
                   "room_name text, kind text, detail text) ON COMMIT DELETE ROWS;"
                   "CREATE TEMP TABLE in_audit (line bigint, at_ms bigint, author text, action text, rooms text, "
                   "outcome text) ON COMMIT DELETE ROWS",
                   why))
        return fail(why);
    const auto s = m_db.query("SELECT id FROM vistrel.sites WHERE name = $1", {site.toUtf8()}, why);
    if (!s) return fail(why);
    if (s->rows() != 1 || !pgCopyText::integer(s->value(0, 0), 1, 32767))
        return fail(QStringLiteral("the site \"%1\" is not in the database, or the login %2 may not use it")
                        .arg(site, where.user));
    m_siteId = s->value(0, 0);
    m_pollerId.clear();
    // A reader (a console) has no poller row: it reads the site's rows, writes none.
    if (poller.isEmpty()) return QString();
    if (!m_db.query("INSERT INTO vistrel.pollers (site, name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                    {m_siteId, poller.toUtf8()}, why))
        return fail(why);
    const auto p = m_db.query(
        "SELECT id, changes_done, events_done, audit_done FROM vistrel.pollers WHERE site = $1 AND name = $2",
        {m_siteId, poller.toUtf8()}, why);
    if (!p) return fail(why);
    const auto id = p->rows() == 1 ? pgCopyText::integer(p->value(0, 0), 1, INT32_MAX) : std::nullopt;
    const auto changes = p->rows() == 1 ? pgCopyText::integer(p->value(0, 1), 0, INT64_MAX) : std::nullopt;
    const auto events = p->rows() == 1 ? pgCopyText::integer(p->value(0, 2), 0, INT64_MAX) : std::nullopt;
    const auto audit = p->rows() == 1 ? pgCopyText::integer(p->value(0, 3), 0, INT64_MAX) : std::nullopt;
    if (!id || !changes || !events || !audit) return fail(QStringLiteral("the poller's row cannot be read"));
    m_pollerId = p->value(0, 0);
    m_changesDone = *changes;
    m_eventsDone = *events;
    m_auditDone = *audit;
    const auto o =
        m_db.query("SELECT id FROM vistrel.events WHERE poller = $1 AND cleared IS NULL LIMIT " + number(maxOpenEvents),
                   {m_pollerId}, why);
    if (!o) return fail(why);
    for (int r = 0; r < o->rows(); ++r)
        if (const auto e = pgCopyText::integer(o->value(r, 0), 1, INT64_MAX)) m_openEvents.insert(*e);
    return QString();
}

QString pgHistoryStore::roomIds(const QSet<QString>& hosts)
{
    QSet<QString> unknown;
    for (const QString& h : hosts)
        if (!m_rooms.contains(h)) unknown.insert(h);
    if (unknown.isEmpty()) return QString();
    QString why;
    const QByteArray list = textArray(unknown);
    if (!m_db.query("INSERT INTO vistrel.rooms (site, host) SELECT $1, h FROM unnest($2::text[]) AS h ON CONFLICT DO "
                    "NOTHING",
                    {m_siteId, list}, why))
        return why;
    const auto r = m_db.query("SELECT id, host FROM vistrel.rooms WHERE site = $1 AND host = ANY ($2::text[])",
                              {m_siteId, list}, why);
    if (!r) return why;
    for (int i = 0; i < r->rows(); ++i) {
        const auto id = pgCopyText::integer(r->value(i, 0), 1, INT32_MAX);
        const auto host = pgCopyText::text(r->value(i, 1), pgHistoryRows::maxHostBytes);
        if (id && host && unknown.contains(*host)) m_rooms.insert(*host, *id);
    }
    for (const QString& h : unknown)
        if (!m_rooms.contains(h)) return QStringLiteral("the room %1 cannot be numbered").arg(h.left(64));
    return QString();
}

QString pgHistoryStore::write(const pgHistoryBatch& b, qint64* skipped)
{
    if (!isOpen()) return QStringLiteral("not connected");
    if (m_pollerId.isEmpty()) return QStringLiteral("opened to read: it writes nothing");
    qint64 passed = 0;
    QSet<QString> hosts;
    QSet<qint64> months;
    auto keepHost = [&](const QString& h) {
        if (!pgHistoryRows::isKeptHost(h)) return false;
        hosts.insert(h);
        return true;
    };
    const nearNow monthMade;
    std::vector<const historyChange*> changes;
    for (const historyChange& c : b.changes) {
        if (!monthMade(c.atMs) || quint8(c.series) > quint8(historySeries::dailyUse) || !keepHost(c.host)) {
            ++passed;
            continue;
        }
        changes.push_back(&c);
        months.insert(monthOf(c.atMs));
    }
    std::vector<const pgHistoryBatch::day*> days;
    for (const pgHistoryBatch::day& d : b.days) {
        if (!monthMade(d.dayMs) || !keepHost(d.host)) {
            ++passed;
            continue;
        }
        days.push_back(&d);
        months.insert(monthOf(d.dayMs));
    }
    std::vector<std::pair<const QString*, qint64>> daysFrom;
    for (const auto& [host, dayFrom] : b.daysFrom)
        if (keepHost(host))
            daysFrom.emplace_back(&host, std::clamp(dayFrom, pgHistoryRows::firstMs, pgHistoryRows::endMs));
    std::vector<const eventRecord*> events;
    for (const eventRecord& e : b.events) {
        const qint64 opened = e.opened.isValid() ? e.opened.toMSecsSinceEpoch() : -1;
        if (e.id < 1 || !monthMade(opened) || (!e.host.isEmpty() && !pgHistoryRows::isKeptHost(e.host))) {
            ++passed;
            continue;
        }
        events.push_back(&e);
        months.insert(monthOf(opened));
    }
    std::vector<auditEntry> audit;
    for (auditEntry e : b.audit) {
        if (e.id < 1 || !pgAuditRows::keep(e)) {
            ++passed;
            continue;
        }
        audit.push_back(std::move(e));
    }
    if (skipped) *skipped = passed;

    QString why;
    if (!m_db.exec("BEGIN", why)) return fail(why);
    // Making a month's partitions locks the tables every round writes (and the rooms their
    // keys point to): a poller that made months in the middle of its round, holding rooms
    // it had numbered, and another making them while waiting for those rooms, would wait
    // on each other. So the months come first, under make_months's lock taken alone, and
    // every other round holds the same lock shared: a month is made between rounds.
    QSet<qint64> newMonths;
    for (const qint64 m : months)
        if (!m_months.contains(m)) newMonths.insert(m);
    if (!newMonths.isEmpty()) {
        QSet<QString> names;
        for (const qint64 m : newMonths)
            names.insert(QDateTime::fromMSecsSinceEpoch(m, Qt::UTC).date().toString(Qt::ISODate));
        if (!m_db.query("SELECT vistrel.make_months($1::date[])", {textArray(names)}, why)) return fail(why);
    } else if (!m_db.exec("SELECT pg_advisory_xact_lock_shared(hashtext('vistrel.make_months'))", why)) {
        return fail(why);
    }
    if (QString e = roomIds(hosts); !e.isEmpty()) return fail(e);

    QByteArray rows;
    if (!changes.empty()) {
        qint64 ord = 0;
        for (const historyChange* c : changes) {
            pgCopyText::appendField(rows, m_rooms.value(c->host), true);
            pgCopyText::appendField(rows, qint64(c->series), false);
            pgCopyText::appendField(rows, c->atMs, false);
            pgCopyText::appendField(rows, c->value, false);
            if (c->text.isEmpty()) pgCopyText::appendField(rows, pgCopyText::field(), false);
            else pgCopyText::appendField(rows, pgHistoryRows::keptText(c->text, pgHistoryRows::maxTextChars), false);
            pgCopyText::appendField(rows, ++ord, false);
            pgCopyText::endRow(rows);
        }
        // Of the changes of a series at one time, the one recorded last holds, as in the local
        // store; alerts of different titles raised or cleared at one time are each kept.
        if (!m_db.copyIn("COPY in_changes FROM STDIN", rows, why) ||
            !m_db.query("INSERT INTO vistrel.changes (site, poller, room, series, at, value, text) SELECT DISTINCT ON "
                        "(room, series, at_ms, CASE WHEN series = 6 THEN md5(COALESCE(text, '')) ELSE '' END) "
                        "$1::smallint, $2::integer, room, series, timestamptz 'epoch' + at_ms * interval '1 "
                        "millisecond', value, text FROM in_changes ORDER BY room, series, at_ms, CASE WHEN series = 6 "
                        "THEN md5(COALESCE(text, '')) ELSE '' END, ord DESC ON CONFLICT (room, series, at, poller, "
                        "title_key) DO UPDATE SET value = excluded.value, text = excluded.text",
                        {m_siteId, m_pollerId}, why))
            return fail(why);
    }
    if (!daysFrom.empty()) {
        // Emptied rather than deleted: a poller deletes nothing; an empty day adds nothing.
        QByteArray rooms = "{", starts = "{";
        for (const auto& [host, dayFrom] : daysFrom) {
            if (rooms.size() > 1) {
                rooms += ',';
                starts += ',';
            }
            rooms += number(m_rooms.value(*host));
            starts += number(dayFrom);
        }
        if (!m_db.query("UPDATE vistrel.days SET on_ms = 0, out_ms = 0, lamp_hours = NULL FROM unnest($2::integer[], "
                        "$3::bigint[]) AS f(room, day_ms) WHERE days.poller = $1 AND days.room = f.room AND days.day "
                        ">= date '1970-01-01' + (f.day_ms / 86400000)::integer AND (days.on_ms <> 0 OR days.out_ms <> "
                        "0 OR days.lamp_hours IS NOT NULL)",
                        {m_pollerId, rooms + "}", starts + "}"}, why))
            return fail(why);
    }
    if (!days.empty()) {
        rows.clear();
        qint64 ord = 0;
        for (const pgHistoryBatch::day* d : days) {
            pgCopyText::appendField(rows, m_rooms.value(d->host), true);
            pgCopyText::appendField(rows, d->dayMs - ((d->dayMs % dayMs) + dayMs) % dayMs, false);
            // No more than the day holds, whatever the local file says.
            pgCopyText::appendField(rows, std::clamp<qint64>(d->onMs, 0, dayMs), false);
            pgCopyText::appendField(rows, std::clamp<qint64>(d->outMs, 0, dayMs), false);
            if (d->lamp) pgCopyText::appendField(rows, *d->lamp, false);
            else pgCopyText::appendField(rows, pgCopyText::field(), false);
            pgCopyText::appendField(rows, ++ord, false);
            pgCopyText::endRow(rows);
        }
        if (!m_db.copyIn("COPY in_days FROM STDIN", rows, why) ||
            !m_db.query("INSERT INTO vistrel.days (site, poller, room, day, on_ms, out_ms, lamp_hours) SELECT DISTINCT "
                        "ON (room, day_ms) $1::smallint, $2::integer, room, date '1970-01-01' + (day_ms / 86400000)::"
                        "integer, on_ms, out_ms, lamp FROM in_days ORDER BY room, day_ms, ord DESC ON CONFLICT (room, "
                        "day, poller) DO UPDATE SET on_ms = excluded.on_ms, out_ms = excluded.out_ms, lamp_hours = "
                        "excluded.lamp_hours",
                        {m_siteId, m_pollerId}, why))
            return fail(why);
    }
    if (!events.empty()) {
        rows.clear();
        for (const eventRecord* e : events) {
            pgCopyText::appendField(rows, e->id, true);
            pgCopyText::appendField(rows, e->opened.toMSecsSinceEpoch(), false);
            const qint64 cleared = e->cleared.isValid() ? e->cleared.toMSecsSinceEpoch() : -1;
            if (keptTime(cleared)) pgCopyText::appendField(rows, cleared, false);
            else pgCopyText::appendField(rows, pgCopyText::field(), false);
            pgCopyText::appendField(rows, e->host, false);
            for (const QString* t : {&e->roomName, &e->kind, &e->detail})
                pgCopyText::appendField(rows, pgHistoryRows::keptText(*t, pgHistoryRows::maxEventTextChars), false);
            pgCopyText::endRow(rows);
        }
        if (!m_db.copyIn("COPY in_events FROM STDIN", rows, why) ||
            // An event handed over with its room (to another poller, or back to this one) is
            // closed by the poller holding it (close_taken): what this one's store says of it
            // later is passed by, as is a clearing of an event whose room another serves now,
            // which that one takes up.
            !m_db.query("INSERT INTO vistrel.events AS e (site, poller, id, opened, cleared, host, room_name, kind, "
                        "detail) "
                        "SELECT DISTINCT ON (id, opened_ms) $1::smallint, $2::integer, id, timestamptz 'epoch' + "
                        "opened_ms * interval '1 millisecond', timestamptz 'epoch' + cleared_ms * interval '1 "
                        "millisecond', host, room_name, kind, detail FROM in_events ORDER BY id, opened_ms ON CONFLICT "
                        "(poller, id, opened) DO UPDATE SET cleared = excluded.cleared, host = excluded.host, "
                        "room_name = excluded.room_name, kind = excluded.kind, detail = excluded.detail WHERE "
                        "e.holder IS NULL AND NOT EXISTS (SELECT 1 FROM vistrel.assignment a WHERE a.site = e.site "
                        "AND a.host = e.host AND a.poller <> e.poller)",
                        {m_siteId, m_pollerId}, why))
            return fail(why);
    }
    if (!audit.empty()) {
        rows.clear();
        for (const auditEntry& e : audit) {
            pgCopyText::appendField(rows, e.id, true);
            pgCopyText::appendField(rows, e.at.toMSecsSinceEpoch(), false);
            for (const QString* t : {&e.author, &e.action, &e.rooms, &e.outcome})
                pgCopyText::appendField(rows, *t, false);
            pgCopyText::endRow(rows);
        }
        // A line written before (a round whose commit was not heard) is the same line: its
        // number and time in the poller's trail.
        if (!m_db.copyIn("COPY in_audit FROM STDIN", rows, why) ||
            !m_db.query("INSERT INTO vistrel.audit (site, at, author, poller, line, action, rooms, outcome) SELECT "
                        "$1::smallint, timestamptz 'epoch' + at_ms * interval '1 millisecond', author, $2::integer, "
                        "line, action, rooms, outcome FROM in_audit ON CONFLICT (poller, line, at) DO NOTHING",
                        {m_siteId, m_pollerId}, why))
            return fail(why);
    }
    if (!m_db.query("UPDATE vistrel.pollers SET changes_done = $2, events_done = $3, audit_done = $4 WHERE id = $1",
                    {m_pollerId, number(b.changesDone), number(b.eventsDone), number(b.auditDone)}, why) ||
        !m_db.exec("COMMIT", why))
        return fail(why);
    m_changesDone = b.changesDone;
    m_eventsDone = b.eventsDone;
    m_auditDone = b.auditDone;
    m_months.unite(months);
    for (const eventRecord* e : events) {
        if (e->isOpen()) {
            if (m_openEvents.size() < maxOpenEvents) m_openEvents.insert(e->id);
        } else {
            m_openEvents.remove(e->id);
        }
    }
    return QString();
}
