#include "history/pgAvailability.h"

#include "history/pgCopyText.h"
#include "history/pgHistoryReader.h"
#include "history/pgHistoryRows.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Rooms read in one statement: their reach points of a year stay a few megabytes. A batch
// with more points than one room's read may hold is read again a room at a time, each by
// the console's room read with its own bound.
constexpr int roomsPerRead = 1000;
constexpr int mostPerRead = pgHistoryReader::maxRoomPoints;
// The reach points of a batch of rooms over the range, as a console's room read takes them
// (pgHistoryReader::room): the point in force at the range's start (dated at the start),
// then every change inside it, one a moment (the latest poller's where several recorded it).
// The rows come as the server finds them, each with its poller: put in time order, and one
// kept of a moment, here a room at a time, rather than sorted by the server across the batch.
constexpr const char* batchSql =
    "SELECT b.id, round(date_part('epoch', s.at) * 1000)::bigint, 0, s.value FROM unnest($1::int[]) AS b(id) "
    "CROSS JOIN LATERAL (SELECT $2::timestamptz AS at, c.value FROM vistrel.changes c WHERE c.room = b.id AND c.series "
    "= 5 AND c.at <= $2::timestamptz ORDER BY c.at DESC, c.poller DESC LIMIT 1) AS s "
    "UNION ALL "
    "SELECT room, round(date_part('epoch', at) * 1000)::bigint, poller, value FROM vistrel.changes WHERE room = ANY "
    "($1::int[]) AND series = 5 AND at > $2::timestamptz AND at < $3::timestamptz "
    "LIMIT $4";

struct readPoint {
    qint64 atMs = 0, poller = 0, value = 0;
};

// A room's rows in time order, the latest poller's of each moment.
std::vector<availability::point> inOrder(std::vector<readPoint>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const readPoint& a, const readPoint& b) {
        return a.atMs != b.atMs ? a.atMs < b.atMs : a.poller > b.poller;
    });
    std::vector<availability::point> out;
    out.reserve(rows.size());
    for (const readPoint& p : rows)
        if (out.empty() || out.back().atMs != p.atMs) out.push_back({p.atMs, p.value});
    return out;
}

QByteArray timeOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

} // namespace

namespace pgAvailability {

availabilityAnswer report(pgHistoryReader& reader, const QString& site, const availabilityQuery& q)
{
    QString why;
    auto failed = [](const QString& error) {
        availabilityAnswer a;
        a.available = false;
        a.error = error;
        return a;
    };
    // Outside input: a host is text of the database's own bound (1 to 255 bytes).
    const auto hosts = reader.connection().query(
        "SELECT r.id, r.host FROM vistrel.rooms r JOIN vistrel.sites s ON s.id = r.site WHERE s.name = $1 ORDER BY "
        "r.host LIMIT $2",
        {site.toUtf8(), QByteArray::number(maxRooms)}, why);
    if (!hosts) return failed(why);
    // The rooms to read, in the list's order; those the query leaves out by host are not read.
    struct room {
        QString host;
        qint64 id = 0;
    };
    std::vector<room> rooms;
    rooms.reserve(size_t(hosts->rows()));
    // The query's hosts looked up once each, not the whole list for every room.
    const QSet<QString> only = q.hosts ? QSet<QString>(q.hosts->cbegin(), q.hosts->cend()) : QSet<QString>();
    for (int row = 0; row < hosts->rows(); ++row) {
        const auto id = pgCopyText::integer(hosts->value(row, 0), 1, std::numeric_limits<qint32>::max());
        const QString host = QString::fromUtf8(hosts->value(row, 1));
        if (!id) return failed(QStringLiteral("a room row with a value out of bounds"));
        if (q.hosts && !only.contains(host)) continue; // left out by the counting, unread
        rooms.push_back({host, *id});
    }
    const QByteArray from = timeOf(q.fromMs), to = timeOf(q.toMs);
    // The batch under way: each room's points by its id.
    QHash<qint64, std::vector<readPoint>> read;
    size_t next = 0, readUpTo = 0;
    bool oneByOne = false;
    const auto readBatch = [&](QString& error) {
        read.clear();
        QByteArray ids = "{";
        size_t end = next;
        for (int n = 0; end < rooms.size() && n < roomsPerRead; ++end) {
            if (!pgHistoryRows::isKeptHost(rooms[end].host)) continue;
            ids += (n++ ? "," : "") + QByteArray::number(rooms[end].id);
        }
        readUpTo = end;
        oneByOne = false;
        const auto r =
            reader.connection().query(batchSql, {ids + "}", from, to, QByteArray::number(mostPerRead + 1)}, error);
        if (!r) return false;
        if (r->rows() > mostPerRead) {
            oneByOne = true;
            return true;
        }
        for (int row = 0; row < r->rows(); ++row) {
            const auto id = pgCopyText::integer(r->value(row, 0), 1, std::numeric_limits<qint32>::max());
            const auto at = pgCopyText::integer(r->value(row, 1), std::numeric_limits<qint64>::min(),
                                                std::numeric_limits<qint64>::max());
            const auto poller = pgCopyText::integer(r->value(row, 2), 0, std::numeric_limits<qint32>::max());
            const auto value = pgCopyText::integer(r->value(row, 3), std::numeric_limits<qint64>::min(),
                                                   std::numeric_limits<qint64>::max());
            if (!id || !at || !poller || !value) {
                error = QStringLiteral("a reach row with a value out of bounds");
                return false;
            }
            read[*id].push_back({*at, *poller, *value});
        }
        return true;
    };
    return availabilityStore::count(q, [&](QString& host, std::vector<availability::point>& points, QString& error) {
        points.clear();
        if (next >= rooms.size()) return false;
        if (next >= readUpTo && !readBatch(error)) return false;
        const room& r = rooms[next++];
        host = r.host;
        if (oneByOne) {
            const roomHistory h = reader.room(host, q.fromMs, q.toMs);
            if (!h.available) {
                error = h.error;
                return false;
            }
            points.reserve(h.reach.size());
            for (const historyPoint& p : h.reach) points.push_back({p.atMs, p.value});
            return true;
        }
        if (const auto it = read.find(r.id); it != read.end()) points = inOrder(it.value());
        return true;
    });
}

} // namespace pgAvailability
