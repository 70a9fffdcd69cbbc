#include "events/availabilityStore.h"

#include "events/eventStore.h"
#include "history/historyRecord.h"
#include "roomlist/roomFilter.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <map>

namespace {

// A room's maintenance: the spans of every window that chooses it, merged.
availability::spans maintenanceOf(const std::vector<std::pair<maintenance::chooser, availability::spans>>& windows,
                                  const QString& host)
{
    availability::spans all;
    const QString key = roomFilter::keyOf(&host, 1);
    for (const auto& [chooses, spans] : windows)
        if (chooses(host, key)) all.insert(all.end(), spans.begin(), spans.end());
    std::sort(all.begin(), all.end());
    availability::spans merged;
    for (const auto& s : all) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else merged.push_back(s);
    }
    return merged;
}

} // namespace

namespace availabilityStore {

availabilityAnswer report(eventStore& store, const availabilityQuery& q)
{
    availabilityAnswer a;
    const auto fail = [&a](const QSqlQuery& query) {
        a = availabilityAnswer();
        a.available = false;
        a.error = query.lastError().text();
        return a;
    };
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QSqlQuery rooms(db), before(db), points(db);
    rooms.setForwardOnly(true);
    points.setForwardOnly(true);
    if (!rooms.exec(QStringLiteral("SELECT id, host FROM history_rooms ORDER BY host"))) return fail(rooms);
    // The value in force at the start, then the changes: both by the room's own index.
    const int reach = int(historySeries::reach);
    if (!before.prepare(QStringLiteral("SELECT value FROM history WHERE room = ? AND series = %1 AND at < ? ORDER BY "
                                       "at DESC LIMIT 1")
                            .arg(reach)) ||
        !points.prepare(QStringLiteral("SELECT at, value FROM history WHERE room = ? AND series = %1 AND at >= ? AND "
                                       "at < ? ORDER BY at")
                            .arg(reach)))
        return fail(before.lastError().isValid() ? before : points);

    availability::spans service{{q.fromMs, q.toMs}};
    if (q.service) service = maintenance::spans(*q.service, q.fromMs, q.toMs);
    std::vector<std::pair<maintenance::chooser, availability::spans>> windows;
    for (const maintenanceWindow& w : q.maintenance) {
        availability::spans s = maintenance::spans(w, q.fromMs, q.toMs);
        if (!s.empty()) windows.emplace_back(maintenance::chooser(w), std::move(s));
    }
    QSet<QString> wanted;
    if (q.hosts) wanted = QSet<QString>(q.hosts->cbegin(), q.hosts->cend());
    const maintenance::chooser byWords(maintenanceWindow::choice::words, q.words, {});
    std::map<QString, availability::figures> groups;
    std::vector<availability::point> reachPoints;
    while (rooms.next()) {
        const QString host = rooms.value(1).toString();
        if (q.hosts && !wanted.contains(host)) continue;
        if (!q.words.trimmed().isEmpty() && !byWords(host, roomFilter::keyOf(&host, 1))) continue;
        const qint64 id = rooms.value(0).toLongLong();
        reachPoints.clear();
        before.bindValue(0, id);
        before.bindValue(1, q.fromMs);
        if (!before.exec()) return fail(before);
        if (before.next()) reachPoints.push_back({q.fromMs, before.value(0).toLongLong()});
        before.finish();
        points.bindValue(0, id);
        points.bindValue(1, q.fromMs);
        points.bindValue(2, q.toMs);
        if (!points.exec()) return fail(points);
        while (points.next()) reachPoints.push_back({points.value(0).toLongLong(), points.value(1).toLongLong()});
        if (points.lastError().isValid()) return fail(points);
        points.finish();
        a.pointsRead += qint64(reachPoints.size());
        const availability::figures f =
            availability::ofRoom(reachPoints, q.fromMs, q.toMs, service,
                                 windows.empty() ? availability::spans() : maintenanceOf(windows, host), q.how);
        a.rooms.push_back({host, f});
        groups[availability::groupOf(host, q.separator)].add(f);
        a.all.add(f);
    }
    if (rooms.lastError().isValid()) return fail(rooms);
    for (const auto& [name, f] : groups) a.groups.push_back({name, f});
    a.all.how = q.how;
    return a;
}

} // namespace availabilityStore
