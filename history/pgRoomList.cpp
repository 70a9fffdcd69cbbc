/*
 * Reads and changes a site's shared room list through a pgConnection. Each call that touches the
 * database first turns the site's name into its number with siteId, as the login sees it. Rooms go
 * to the server as one compact JSON array, which the INSERT and UPDATE statements take apart with
 * json_to_recordset. read streams the rows with COPY and decodes each through pgRoomListRows,
 * refusing the whole list past maxRooms or maxReadBytes. planImport works on a list already read,
 * with no database, and import writes its result between BEGIN and COMMIT, rolling back on any
 * failure.
 */
#include "history/pgRoomList.h"

#include "history/pgConnection.h"
#include "history/pgCopyText.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pgRoomList {

namespace {

// The site's number as the login sees it; "" with why when it sees no such site.
QByteArray siteId(pgConnection& c, const QString& site, QString& why)
{
    const auto r = c.query("SELECT id FROM vistrel.sites WHERE name = $1", {site.toUtf8()}, why);
    if (!r) return {};
    // Exactly one row is required, and it must parse as an integer from 1 to 32767, the positive
    // range of the smallint the statements cast $1 to; read also splices these same bytes into its
    // COPY text.
    if (r->rows() != 1 || !pgCopyText::integer(r->value(0, 0), 1, 32767)) {
        why = QStringLiteral("the site \"%1\" is not in the database, or this login may not use it").arg(site);
        return {};
    }
    return r->value(0, 0);
}

// The rooms as the statements below take them apart (json_to_recordset): no value is ever
// spliced into the SQL.
QByteArray asJson(const std::vector<sharedRoom>& rooms)
{
    QJsonArray a;
    // n numbers the rooms from 1 in the vector's order, and addRooms adds it to the list's last
    // place: with a largest place of 7 and three rooms, they get places 8, 9 and 10.
    int n = 0;
    for (const sharedRoom& r : rooms)
        a.append(QJsonObject{{QLatin1String("host"), r.host},
                             {QLatin1String("name"), r.name},
                             {QLatin1String("grp"), r.grp},
                             {QLatin1String("fields"), QString::fromLatin1(pgRoomListRows::fields(r))},
                             {QLatin1String("n"), ++n}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// Every room is checked before any statement runs, so one bad room refuses the whole call and only
// the first room's reason is given.
QString firstProblem(const std::vector<sharedRoom>& rooms)
{
    for (const sharedRoom& r : rooms)
        if (QString p = pgRoomListRows::problem(r); !p.isEmpty()) return p;
    return QString();
}

// Column 0 of each row, which is the host the RETURNING clause gives.
QStringList hostsOf(const pgResult& r)
{
    QStringList out;
    for (int i = 0; i < r.rows(); ++i) out << QString::fromUtf8(r.value(i, 0));
    return out;
}

// An empty list starts from 0 through coalesce. A host already listed is passed by through DO
// NOTHING yet keeps its n, so its place is left as a gap: with a largest place of 7 and rooms A
// (listed) and B, B gets 7 + 2 = 9. RETURNING names only the rows inserted.
const QByteArray addRooms =
    "INSERT INTO vistrel.room_list AS l (site, host, name, place, grp, fields) SELECT $1::smallint, x.host, x.name, "
    "coalesce((SELECT max(o.place) FROM vistrel.room_list o WHERE o.site = $1::smallint), 0) + x.n, x.grp, x.fields "
    "FROM json_to_recordset($2::json) AS x(host text, name text, grp text, fields text, n integer) ORDER BY x.n ON "
    "CONFLICT (site, host) DO NOTHING RETURNING l.host";
// Rooms are matched by host and keep their place; n is in the recordset but not used here, and a
// host the list lacks matches nothing and is left out of RETURNING.
const QByteArray changeRooms =
    "UPDATE vistrel.room_list AS l SET name = x.name, grp = x.grp, fields = x.fields FROM "
    "json_to_recordset($2::json) AS x(host text, name text, grp text, fields text, n integer) WHERE l.site = "
    "$1::smallint AND l.host = x.host RETURNING l.host";

// The ROLLBACK's own failure is dropped, so the caller sees the error that caused it.
QString rolledBack(pgConnection& c, const QString& why)
{
    QString ignored;
    c.exec("ROLLBACK", ignored);
    return why;
}

} // namespace

bool read(pgConnection& c, const QString& site, std::vector<sharedRoom>& out, QString& why)
{
    out.clear();
    const QByteArray id = siteId(c, site, why);
    if (id.isEmpty()) return false;
    // COPY takes no values: the site's number is the server's own, read back as one.
    const QByteArray sql = "COPY (SELECT host, name, place, grp, fields FROM vistrel.room_list WHERE site = " + id +
                           " ORDER BY place, host LIMIT " + QByteArray::number(maxRooms + 1) + ") TO STDOUT";
    // The bound on one line of a row within the table's limits, with room for COPY's escapes; the
    // read as a whole is given maxReadBytes plus one such line.
    const qint64 longestLine =
        2 * (pgRoomListRows::maxHostBytes + 8 * pgRoomListRows::maxNameChars + pgRoomListRows::maxFieldsBytes) + 64;
    qint64 taken = 0;
    QString bad;
    const bool ok = c.copyOut(
        sql, longestLine, maxReadBytes + longestLine,
        [&](const QByteArray& line) {
            // The + 1 counts the newline that ends each line.
            taken += line.size() + 1;
            // With 100001 rows, the last callback finds out.size() already at 100000 and stops the
            // copy; bad records why.
            if (taken > maxReadBytes || qsizetype(out.size()) >= maxRooms) {
                bad = QStringLiteral("the site's room list is larger than a console or poller takes (%1 rooms, %2 "
                                     "MiB)")
                          .arg(maxRooms)
                          .arg(maxReadBytes >> 20);
                return false;
            }
            sharedRoom r;
            // A row that does not decode stops the copy too, with decode's reason in bad.
            if (!pgRoomListRows::decode(line, r, bad)) return false;
            out.push_back(std::move(r));
            return true;
        },
        why);
    // On any failure out is emptied, so a caller never holds part of a list, and bad, when set,
    // replaces whatever copyOut said on being stopped.
    if (ok && bad.isEmpty()) return true;
    out.clear();
    if (!bad.isEmpty()) why = bad;
    return false;
}

QString add(pgConnection& c, const QString& site, const std::vector<sharedRoom>& rooms, QStringList* added)
{
    // No room is checked against the list: a room already listed is simply missing from added.
    if (QString p = firstProblem(rooms); !p.isEmpty()) return p;
    QString why;
    const QByteArray id = siteId(c, site, why);
    if (id.isEmpty()) return why;
    const auto r = c.query(addRooms, {id, asJson(rooms)}, why);
    if (!r) return why;
    if (added) *added = hostsOf(*r);
    return QString();
}

QString change(pgConnection& c, const QString& site, const std::vector<sharedRoom>& rooms, QStringList* changed)
{
    if (QString p = firstProblem(rooms); !p.isEmpty()) return p;
    QString why;
    const QByteArray id = siteId(c, site, why);
    if (id.isEmpty()) return why;
    const auto r = c.query(changeRooms, {id, asJson(rooms)}, why);
    if (!r) return why;
    // Zero rows for a non-empty input is reported against the first room only. If some rooms still
    // match, the call succeeds: of three rooms with two still listed, changed holds those two.
    if (r->rows() == 0 && !rooms.empty())
        return QStringLiteral("the room %1 is not in the team's list (removed meanwhile), or this login may not "
                              "change it")
            .arg(rooms.front().host);
    if (changed) *changed = hostsOf(*r);
    return QString();
}

bool mayChange(pgConnection& c, const QString& site, QString& why)
{
    // Both the table's INSERT privilege and operator standing in the named site are needed.
    const auto r = c.query("SELECT has_any_column_privilege('vistrel.room_list', 'INSERT') AND EXISTS (SELECT 1 FROM "
                           "vistrel.sites s WHERE s.name = $1 AND s.id IN (SELECT vistrel.my_sites_as('operator')))",
                           {site.toUtf8()}, why);
    // The server gives a boolean as "t" or "f" in text form, so any other outcome counts as false.
    return r && r->rows() == 1 && r->value(0, 0) == "t";
}

QString remove(pgConnection& c, const QString& site, const QStringList& hosts, QStringList* removed)
{
    QString why;
    const QByteArray id = siteId(c, site, why);
    if (id.isEmpty()) return why;
    // The hosts go as a JSON array of strings; a host the list lacks is not in removed, and an
    // empty list deletes nothing.
    const auto r = c.query("DELETE FROM vistrel.room_list WHERE site = $1::smallint AND host IN (SELECT "
                           "json_array_elements_text($2::json)) RETURNING host",
                           {id, QJsonDocument(QJsonArray::fromStringList(hosts)).toJson(QJsonDocument::Compact)}, why);
    if (!r) return why;
    if (removed) *removed = hostsOf(*r);
    return QString();
}

// Rooms are matched by host only, and only the logging level is compared, so a change of name or
// group in the list is never undone by a file.
importPlan planImport(const std::vector<sharedRoom>& list, const roomListReadResult& file)
{
    importPlan plan;
    plan.badLines = file.badLines;
    QHash<QString, const sharedRoom*> listed;
    listed.reserve(qsizetype(list.size()));
    for (const sharedRoom& r : list) listed.insert(r.host, &r);
    QSet<QString> seen;
    for (const roomListEntry& e : file.rooms) {
        // A host the file holds twice is one room, as a list opened from it is.
        if (seen.contains(e.host)) continue;
        seen.insert(e.host);
        const sharedRoom* had = listed.value(e.host);
        if (!had) {
            // A new room has no name, place 0 and no group; addRooms gives it its place.
            plan.added.push_back({e.host, QString(), 0, QString(), e.level});
        } else if (had->level != e.level) {
            // The copy keeps the list's name, place and group and takes the file's level.
            sharedRoom r = *had;
            r.level = e.level;
            plan.changed.push_back(std::move(r));
        } else {
            plan.left << e.host;
        }
    }
    return plan;
}

QString import(pgConnection& c, const QString& site, const importPlan& plan)
{
    // Both sets are checked before BEGIN, so a bad room leaves nothing open.
    if (QString p = firstProblem(plan.added); !p.isEmpty()) return p;
    if (QString p = firstProblem(plan.changed); !p.isEmpty()) return p;
    QString why;
    if (!c.exec("BEGIN", why)) return why;
    const QByteArray id = siteId(c, site, why);
    if (id.isEmpty()) return rolledBack(c, why);
    if (!plan.added.empty() && !c.query(addRooms, {id, asJson(plan.added)}, why)) return rolledBack(c, why);
    if (!plan.changed.empty() && !c.query(changeRooms, {id, asJson(plan.changed)}, why)) return rolledBack(c, why);
    // A failed COMMIT still sends ROLLBACK, which ends the transaction on the connection.
    if (!c.exec("COMMIT", why)) return rolledBack(c, why);
    return QString();
}

} // namespace pgRoomList
