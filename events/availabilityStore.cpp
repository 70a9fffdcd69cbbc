/*
 * Computes availability figures from the events' store, one room at a time. report lists the rooms
 * by host. For each room, two prepared queries fetch the reach value in force at the range's start
 * and the points inside the range, handed to count through a callback that yields one room per
 * call. count works out the service spans and each maintenance window's spans once, filters rooms
 * by hosts and words, merges the windows that choose a room, and adds each room's figures to its
 * group and to the total.
 */
#include "events/availabilityStore.h"

#include "events/eventStore.h"
#include "events/outageGroups.h"
#include "historystore/historyRecord.h"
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
    // Sorting first lets overlapping or touching spans merge in one pass: [0,10), [5,20) and
    // [20,30) become [0,30).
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

maintenanceWindow servicePeriod(int days, int startMinute, int endMinute, const QByteArray& zone)
{
    maintenanceWindow w;
    w.name = QStringLiteral("Service period");
    // Its rooms are the query's: the window's own choice is never asked.
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = {QStringLiteral("-")};
    w.when = maintenanceWindow::repeat::weekly;
    w.days = days;
    w.startMinute = startMinute;
    w.endMinute = endMinute;
    w.timeZone = zone;
    return w;
}

availabilityAnswer count(const availabilityQuery& q, const nextRoom& next)
{
    availabilityAnswer a;
    // Without a service period, the whole range counts as service.
    availability::spans service{{q.fromMs, q.toMs}};
    if (q.service) service = maintenance::spans(*q.service, q.fromMs, q.toMs);
    std::vector<std::pair<maintenance::chooser, availability::spans>> windows;
    for (const maintenanceWindow& w : q.maintenance) {
        availability::spans s = maintenance::spans(w, q.fromMs, q.toMs);
        // Windows with no time in the range are dropped, so when none remain no room pays for
        // maintenanceOf.
        if (!s.empty()) windows.emplace_back(maintenance::chooser(w), std::move(s));
    }
    QSet<QString> wanted;
    if (q.hosts) wanted = QSet<QString>(q.hosts->cbegin(), q.hosts->cend());
    const maintenance::chooser byWords(maintenanceWindow::choice::words, q.words, {});
    // A std::map keeps the groups sorted by name for the answer.
    std::map<QString, availability::figures> groups;
    QString host, error;
    std::vector<availability::point> points;
    while (next(host, points, error)) {
        // Rooms left out here have already had their points read, but those points are not counted
        // in pointsRead.
        if (q.hosts && !wanted.contains(host)) continue;
        if (!q.words.trimmed().isEmpty() && !byWords(host, roomFilter::keyOf(&host, 1))) continue;
        a.pointsRead += qint64(points.size());
        const availability::figures f =
            availability::ofRoom(points, q.fromMs, q.toMs, service,
                                 windows.empty() ? availability::spans() : maintenanceOf(windows, host), q.how);
        a.rooms.push_back({host, f});
        // A room joins the group named by its host's words before the separator.
        groups[outageGroups::groupWords(host, q.separator)].add(f);
        a.all.add(f);
    }
    // A read error ends the loop and discards everything counted so far, so a partial answer is
    // never returned.
    if (!error.isEmpty()) {
        a = availabilityAnswer();
        a.available = false;
        a.error = error;
        return a;
    }
    for (const auto& [name, f] : groups) a.groups.push_back({name, f});
    // Set here because with no rooms nothing was added to carry the options.
    a.all.how = q.how;
    return a;
}

availabilityAnswer report(eventStore& store, const availabilityQuery& q)
{
    // The store's existing connection is used as is; passing false means it is not opened here.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QSqlQuery rooms(db), before(db), points(db);
    rooms.setForwardOnly(true);
    points.setForwardOnly(true);
    const auto failed = [](const QSqlQuery& query) {
        availabilityAnswer a;
        a.available = false;
        a.error = query.lastError().text();
        return a;
    };
    // Ordering by host gives the answer's rooms in host order.
    if (!rooms.exec(QStringLiteral("SELECT id, host FROM history_rooms ORDER BY host"))) return failed(rooms);
    const int reach = int(historySeries::reach);
    // The value in force at the start (a change at that very time included; of several then,
    // the one written last, as a room's history takes it), then the changes after, in the
    // order they were written: both by the room's own index, the ties of one time put in
    // their order here (asked of SQLite, it would walk the whole series by another index).
    if (!before.prepare(
            QStringLiteral("SELECT value, rowid FROM history WHERE room = :room AND series = %1 AND at = "
                           "(SELECT MAX(at) FROM history WHERE room = :room AND series = %1 AND at <= :from)")
                .arg(reach)) ||
        !points.prepare(QStringLiteral("SELECT at, value, rowid FROM history WHERE room = ? AND series = %1 AND at > ? "
                                       "AND at < ? ORDER BY at")
                            .arg(reach)))
        return failed(before.lastError().isValid() ? before : points);
    struct written {
        qint64 at, row, value;
    };
    std::vector<written> order;
    // The callback reuses `order` and the prepared queries, and each call fetches only the next
    // room's rows.
    return count(q, [&](QString& host, std::vector<availability::point>& out, QString& error) {
        out.clear();
        if (!rooms.next()) {
            if (rooms.lastError().isValid()) error = rooms.lastError().text();
            return false;
        }
        host = rooms.value(1).toString();
        const qint64 id = rooms.value(0).toLongLong();
        before.bindValue(QStringLiteral(":room"), id);
        before.bindValue(QStringLiteral(":from"), q.fromMs);
        points.bindValue(0, id);
        points.bindValue(1, q.fromMs);
        points.bindValue(2, q.toMs);
        if (!before.exec() || !points.exec()) {
            error = (before.lastError().isValid() ? before : points).lastError().text();
            return false;
        }
        // Of the rows at the latest time not after fromMs, the one with the highest rowid (the
        // last written) wins. It is placed at fromMs itself. With no such row there is no start
        // point, and the room stays unknown until its first point.
        qint64 lastRow = -1;
        while (before.next())
            if (before.value(1).toLongLong() > lastRow) {
                lastRow = before.value(1).toLongLong();
                if (out.empty()) out.push_back({q.fromMs, 0});
                out.back().value = before.value(0).toLongLong();
            }
        // The query is finished so the next room's run starts afresh.
        before.finish();
        order.clear();
        while (points.next())
            order.push_back({points.value(0).toLongLong(), points.value(2).toLongLong(), points.value(1).toLongLong()});
        if (points.lastError().isValid()) {
            error = points.lastError().text();
            return false;
        }
        points.finish();
        // The SQL orders only by time, so points sharing a millisecond are put in the order they
        // were written, which is the order a room's history takes them.
        std::stable_sort(order.begin(), order.end(), [](const written& a, const written& b) {
            return a.at < b.at || (a.at == b.at && a.row < b.row);
        });
        for (const written& w : order) out.push_back({w.at, w.value});
        return true;
    });
}

} // namespace availabilityStore
