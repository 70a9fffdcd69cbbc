#include "history/pgAvailability.h"

#include "history/pgHistoryReader.h"

namespace pgAvailability {

availabilityAnswer report(pgHistoryReader& reader, const QString& site, const availabilityQuery& q)
{
    QString why;
    // Outside input: a host is text of the database's own bound (1 to 255 bytes).
    const auto hosts = reader.connection().query(
        "SELECT r.host FROM vistrel.rooms r JOIN vistrel.sites s ON s.id = r.site WHERE s.name = $1 ORDER BY r.host "
        "LIMIT $2",
        {site.toUtf8(), QByteArray::number(maxRooms)}, why);
    if (!hosts) {
        availabilityAnswer a;
        a.available = false;
        a.error = why;
        return a;
    }
    int row = 0;
    return availabilityStore::count(q, [&](QString& host, std::vector<availability::point>& points, QString& error) {
        points.clear();
        if (row >= hosts->rows()) return false;
        host = QString::fromUtf8(hosts->value(row++, 0));
        if (q.hosts && !q.hosts->contains(host)) return true; // left out by the counting, unread
        const roomHistory h = reader.room(host, q.fromMs, q.toMs);
        if (!h.available) {
            error = h.error;
            return false;
        }
        points.reserve(h.reach.size());
        for (const historyPoint& p : h.reach) points.push_back({p.atMs, p.value});
        return true;
    });
}

} // namespace pgAvailability
