// The availability report's figures from the desktop's store: ten thousand rooms over a
// year (each room down an hour a week and a few short flaps, about 180 reach changes a room),
// every room and every group counted with a service period, a maintenance window and a
// flap threshold. Beside it, the baseline: the same rows read by one bare scan of the
// history's reach series (what reading them costs at the least). One line per figure: the
// report's time, the baseline's, their ratio.
//   availability_bench [rooms] [days]     (default 10000 365)
#include "events/availabilityStore.h"
#include "events/eventStore.h"
#include "historystore/historyRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rooms = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int days = argc > 2 ? std::max(1, atoi(argv[2])) : 365;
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
    return 0;
}
