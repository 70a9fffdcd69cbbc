// The availability report's figures from the desktop's store: ten thousand rooms over a
// year (each room down an hour a week and a few short flaps, about 180 reach changes a room),
// every room and every group counted with a service period, a maintenance window and a
// flap threshold. Beside it, the baseline: the same rows read by one bare scan of the
// history's reach series (what reading them costs at the least). One line per figure: the
// report's time, the baseline's, their ratio.
//   availability_bench [rooms] [days] [--postgres]     (default 10000 365)
// With --postgres the same rooms and changes also go to a team's history database (a
// private PostgreSQL, bench/history/benchDatabase), and the same report is counted from it
// as a console counts it (pgAvailability, a viewer's login), beside a bare scan of the
// same rows there. Run it in a network namespace of its own: the server listens on a fixed
// loopback address.
#include "bench/history/benchDatabase.h"
#include "events/availabilityStore.h"
#include "events/eventStore.h"
#include "history/pgAvailability.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"
#include "historystore/historyRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// The same report from the team's database: the rooms and their changes made there by
// statements of the server's own (the pattern above), then counted as a console does.
int teamDatabase(int rooms, int days, qint64 from, const availabilityQuery& q, const availabilityAnswer& desktop)
{
    benchDatabase db;
    if (const QString why = db.start(); !why.isEmpty()) {
        std::fprintf(stderr, "availability_bench: the database: %s\n", qPrintable(why));
        return 1;
    }
    QElapsedTimer made;
    made.start();
    const QByteArray at0 = "(timestamptz 'epoch' + " + QByteArray::number(from) + " * interval '1 millisecond')";
    const QByteArray n = QByteArray::number(rooms), d = QByteArray::number(days);
    const QByteArray reach = QByteArray::number(int(historySeries::reach));
    const auto code = [](historyReach r) { return QByteArray::number(int(r)); };
    // Each room's number from its host, "Building R/100 - R%100".
    const QByteArray numbered =
        "SELECT r.id, r.site, split_part(r.host, ' ', 2)::int * 100 + split_part(r.host, ' - ', "
        "2)::int AS k FROM vistrel.rooms r";
    const QByteArray statements[] = {
        "SET TimeZone = 'UTC'; SELECT vistrel.make_months(ARRAY(SELECT DISTINCT date_trunc('month', " + at0 +
            " + k * interval '1 day')::date FROM generate_series(-1, " + d + ") AS k))",
        "INSERT INTO vistrel.pollers (site, name) SELECT id, 'bench-filler' FROM vistrel.sites WHERE name = '" +
            QByteArray(benchDatabase::site) + "'",
        "INSERT INTO vistrel.rooms (site, host) SELECT s.id, format('Building %s - %s', k / 100, k % 100) FROM "
        "vistrel.sites s, generate_series(0, " +
            n + " - 1) AS k WHERE s.name = '" + QByteArray(benchDatabase::site) + "'",
        "INSERT INTO vistrel.changes (site, poller, room, series, at, value) SELECT n.site, p.id, n.id, " + reach +
            ", " + at0 + " - interval '1 day', " + code(historyReach::answering) + " FROM (" + numbered +
            ") n JOIN vistrel.pollers p ON p.site = n.site AND p.name = 'bench-filler'",
        // An hour down a week, a flap of 20 s every fifth day, as the desktop's rows.
        "INSERT INTO vistrel.changes (site, poller, room, series, at, value) SELECT n.site, p.id, n.id, " + reach +
            ", " + at0 + " + day * interval '1 day' + e.offs, e.v FROM (" + numbered +
            ") n JOIN vistrel.pollers p ON p.site = n.site AND p.name = 'bench-filler' CROSS JOIN generate_series(0, " +
            d + " - 1) AS day CROSS JOIN (VALUES (7, interval '10 hours', " + code(historyReach::timeout) +
            "), (7, interval '11 hours', " + code(historyReach::answering) + "), (5, interval '15 hours', " +
            code(historyReach::networkError) + "), (5, interval '15 hours 20 seconds', " +
            code(historyReach::answering) + ")) AS e(every, offs, v) WHERE (day + n.k) % e.every = 0",
        "ANALYZE",
        "SELECT count(*) FROM vistrel.changes",
    };
    QByteArray count;
    for (const QByteArray& statement : statements)
        if (const QString why = db.run(statement, &count); !why.isEmpty()) {
            std::fprintf(stderr, "availability_bench: making the rows: %s\n", qPrintable(why));
            return 1;
        }
    std::fprintf(stderr, "availability_bench: %s changes made in the database in %.1f s\n", count.constData(),
                 double(made.elapsed()) / 1000);
    pgConnectionFile viewer;
    if (const QString why = viewer.read(db.connectionFile(benchDatabase::viewerLogin)); !why.isEmpty()) {
        std::fprintf(stderr, "availability_bench: %s\n", qPrintable(why));
        return 1;
    }
    pgHistoryReader reader;
    if (const QString why = reader.open(viewer, benchDatabase::site); !why.isEmpty()) {
        std::fprintf(stderr, "availability_bench: %s\n", qPrintable(why));
        return 1;
    }
    double reportMs = 1e18, scanMs = 1e18;
    availabilityAnswer a;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer t;
        t.start();
        a = pgAvailability::report(reader, QString::fromLatin1(benchDatabase::site), q);
        reportMs = std::min(reportMs, double(t.nsecsElapsed()) / 1e6);
        t.restart();
        QByteArray rows;
        if (const QString why = db.run("SELECT count(*) FROM (SELECT room, at, value FROM vistrel.changes WHERE "
                                       "series = " +
                                           reach + ") x",
                                       &rows);
            !why.isEmpty()) {
            std::fprintf(stderr, "availability_bench: the scan: %s\n", qPrintable(why));
            return 1;
        }
        scanMs = std::min(scanMs, double(t.nsecsElapsed()) / 1e6);
    }
    if (!a.available || int(a.rooms.size()) != rooms) {
        std::fprintf(stderr, "availability_bench: the team's report failed: %s\n", qPrintable(a.error));
        return 1;
    }
    // The two stores count the same rows: one answer.
    const bool same = std::abs(a.all.value() - desktop.all.value()) < 1e-9;
    std::printf("availability report from the team's database, %d rooms x %d days (%lld points, %.4f%%%s): %.0f ms; "
                "the server's bare scan of the same rows: %.0f ms; ratio %.2f\n",
                rooms, days, static_cast<long long>(a.pointsRead), a.all.value() * 100,
                same ? ", as the desktop's" : ", NOT as the desktop's", reportMs, scanMs, reportMs / scanMs);
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool postgres = args.removeAll(QStringLiteral("--postgres")) > 0;
    const int rooms = args.size() > 0 ? std::max(1, args[0].toInt()) : 10000;
    const int days = args.size() > 1 ? std::max(1, args[1].toInt()) : 365;
    constexpr qint64 hourMs = 3600 * 1000, dayMs = 24 * hourMs;
    const qint64 from = QDateTime(QDate(2025, 12, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 to = from + days * dayMs;

    QTemporaryDir dir;
    eventStore store;
    if (!store.open(dir.filePath("events.db"))) {
        std::fprintf(stderr, "availability_bench: %s\n", qPrintable(store.lastError()));
        return 1;
    }
    QElapsedTimer made;
    made.start();
    qint64 rows = 0;
    const auto value = [](historyReach r) { return qint64(r); };
    for (int r = 0; r < rooms; ++r) {
        std::vector<historyChange> changes;
        const QString host = QStringLiteral("Building %1 - %2").arg(r / 100).arg(r % 100);
        const auto add = [&](qint64 at, historyReach v) {
            historyChange c;
            c.atMs = at;
            c.host = host;
            c.series = historySeries::reach;
            c.value = value(v);
            changes.push_back(std::move(c));
        };
        add(from - dayMs, historyReach::answering);
        for (int d = 0; d < days; ++d) {
            const qint64 day = from + d * dayMs;
            if ((d + r) % 7 == 0) { // an hour down a week
                add(day + 10 * hourMs, historyReach::timeout);
                add(day + 11 * hourMs, historyReach::answering);
            }
            if ((d + r) % 5 == 0) { // a flap of 20 s
                add(day + 15 * hourMs, historyReach::networkError);
                add(day + 15 * hourMs + 20000, historyReach::answering);
            }
        }
        rows += qint64(changes.size());
        if (!store.write({}, changes)) {
            std::fprintf(stderr, "availability_bench: %s\n", qPrintable(store.lastError()));
            return 1;
        }
    }
    std::fprintf(stderr, "availability_bench: %d rooms, %d days, %lld reach changes written in %.1f s (%.0f MB)\n",
                 rooms, days, static_cast<long long>(rows), double(made.elapsed()) / 1000,
                 double(QFileInfo(dir.filePath("events.db")).size()) / 1e6);

    availabilityQuery q;
    q.fromMs = from;
    q.toMs = to;
    const maintenanceWindow service = availabilityStore::servicePeriod(0x1f, 8 * 60, 18 * 60, "Europe/Berlin");
    q.service = service;
    maintenanceWindow works = service;
    works.name = QStringLiteral("Works");
    works.rooms = maintenanceWindow::choice::words;
    works.words = QStringLiteral("Building 1 -");
    works.days = 0x04;
    q.maintenance = {works};
    q.how.shortMs = 60000;

    // Each measured twice, the better kept: the first of either reads the file into the cache.
    double reportMs = 1e18, scanMs = 1e18;
    availabilityAnswer a;
    qint64 scanned = 0;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer t;
        t.start();
        a = availabilityStore::report(store, q);
        reportMs = std::min(reportMs, double(t.nsecsElapsed()) / 1e6);
        t.restart();
        QSqlQuery scan(QSqlDatabase::database(store.connectionName(), false));
        scan.setForwardOnly(true);
        scan.exec(
            QStringLiteral("SELECT room, at, value FROM history WHERE series = %1").arg(int(historySeries::reach)));
        qint64 n = 0, sum = 0;
        while (scan.next()) {
            ++n;
            sum += scan.value(1).toLongLong() + scan.value(2).toLongLong();
        }
        scanned = n + (sum == 42 ? 1 : 0);
        scanMs = std::min(scanMs, double(t.nsecsElapsed()) / 1e6);
    }
    if (!a.available || int(a.rooms.size()) != rooms) {
        std::fprintf(stderr, "availability_bench: the report failed: %s\n", qPrintable(a.error));
        return 1;
    }
    std::printf("availability report, %d rooms x %d days (%lld points, %zu groups, %.4f%%): %.0f ms; bare scan of "
                "the %lld rows: %.0f ms; ratio %.2f\n",
                rooms, days, static_cast<long long>(a.pointsRead), a.groups.size(), a.all.value() * 100, reportMs,
                static_cast<long long>(scanned), scanMs, reportMs / scanMs);
    return postgres ? teamDatabase(rooms, days, from, q, a) : 0;
}
