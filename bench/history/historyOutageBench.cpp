// The team's history database stopped for minutes while a poller's rooms go on being
// recorded: the local store written every second as the recorder writes it, the shipper
// taking it to PostgreSQL with a poller's settings (a round every 5 s, 5,000 rows at most,
// back to back while behind). The database is stopped under that load for the minutes
// given, started again, and the run waits until the shipper has caught up. It reports the
// rows recorded meanwhile, the failed rounds, the time to catch up, whether the rounds'
// marks only went forward (oldest first) and whether the database holds every local row
// once: the count, and per series the sums of the times and values (nothing lost, nothing
// written twice). The suite's test (tests/history, historyShipper) does the same in
// seconds.
//   history_outage_bench [minutes] [rooms]      (default 3 minutes, 5,000 rooms)
#include "bench/history/benchDatabase.h"
#include "events/eventStore.h"
#include "history/pgHistoryShipper.h"
#include "room/roomCodes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Every second a tenth of the rooms change their power and answer; one in five of those
// counts a lamp hour; an event opens and the one before clears. A second of the run is a
// minute of the rooms' time, so days pass and their totals close.
struct recorder {
    eventStore store;
    int rooms = 0;
    qint64 t = QDateTime::fromString("2026-07-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
    int round = 0;
    qint64 lastEvent = 0;

    bool record()
    {
        std::vector<historyChange> rows;
        std::vector<storeOp> ops;
        for (int r = round % 10; r < rooms; r += 10) {
            const QString host = QStringLiteral("10.20.%1.%2").arg(r / 250).arg(r % 250);
            rows.push_back(
                {t + r, host, historySeries::power, (round / 10 + r) % 3 ? eLampState::On : eLampState::Off, {}});
            rows.push_back({t + r, host, historySeries::reach, (round / 10 + r) % 7 == 0 ? 3 : 0, {}});
            if (r % 5 == 0) rows.push_back({t + r, host, historySeries::lampHours, 1000 + round, {}});
        }
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
        if (lastEvent) {
            storeOp clear{storeOp::clear, {}};
            clear.rec.id = lastEvent;
            clear.rec.cleared = now;
            ops.push_back(clear);
        }
        storeOp open{storeOp::insert, {}};
        open.rec.id = ++lastEvent;
        open.rec.opened = now;
        open.rec.host = QStringLiteral("10.20.0.%1").arg(round % 250);
        open.rec.kind = QStringLiteral("Not answering");
        ops.push_back(open);
        t += 60000;
        ++round;
        return store.write(ops, rows);
    }

    QString one(const QString& sql)
    {
        QString out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(store.path());
            db.open();
            QSqlQuery q(db);
            if (q.exec(sql) && q.next()) {
                QStringList cols;
                for (int i = 0; i < q.record().count(); ++i) cols << q.value(i).toString();
                out = cols.join('|');
            }
        }
        QSqlDatabase::removeDatabase("check");
        return out;
    }
};

// Runs the event loop, recording a round every second, until done or the deadline.
bool recordUntil(recorder& rec, const std::function<bool()>& done, qint64 ms, bool recording = true)
{
    QDeadlineTimer deadline(ms);
    QDeadlineTimer next(0);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        if (recording && next.hasExpired()) {
            if (!rec.record()) std::fprintf(stderr, "history_outage_bench: %s\n", qPrintable(rec.store.lastError()));
            next.setRemainingTime(1000);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::clamp(QByteArray(argv[1]).toDouble(), 0.05, 60.0) : 3.0;
    const int rooms = argc > 2 ? std::clamp(QByteArray(argv[2]).toInt(), 10, 100000) : 5000;
    benchDatabase db;
    if (const QString why = db.start(); !why.isEmpty()) {
        std::fprintf(stderr, "history_outage_bench: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    recorder rec;
    rec.rooms = rooms;
    if (!rec.store.open(dir.path() + "/events.sqlite")) {
        std::fprintf(stderr, "history_outage_bench: %s\n", qPrintable(rec.store.lastError()));
        return 1;
    }
    pgHistoryShipper::settings s; // a poller's own: a round every 5 s, 5,000 rows at most
    s.connectionFile = db.connectionFile(benchDatabase::pollerLogin);
    s.localFile = rec.store.path();
    s.site = benchDatabase::site;
    s.poller = "outage";
    pgHistoryShipper shipper(s);
    std::vector<pgHistoryShipper::progress> rounds;
    int reachChanges = 0;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                     [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
    QObject::connect(&shipper, &pgHistoryShipper::reachChanged, [&](bool, const QString&) { ++reachChanges; });
    shipper.start();
    auto localRows = [&] { return rec.one("SELECT MAX(rowid) FROM history").toLongLong(); };
    auto caughtUp = [&](qint64 rows) {
        return !rounds.empty() && rounds.back().error.isEmpty() && rounds.back().changesDone >= rows;
    };

    std::printf("history_outage_bench: %d rooms, about %d change rows a second; the database stopped for %.1f "
                "minutes\n",
                rooms, rooms / 10 * 2 + rooms / 50, minutes);
    // A minute of the normal run first.
    recordUntil(
        rec, [] { return false; }, 60000);
    const qint64 beforeRows = localRows();
    if (!recordUntil(
            rec, [&] { return caughtUp(beforeRows); }, 120000)) {
        std::fprintf(stderr, "history_outage_bench: the shipper did not keep up before the outage\n");
        return 1;
    }
    const size_t roundsBefore = rounds.size();
    if (!db.server().stop()) {
        std::fprintf(stderr, "history_outage_bench: %s\n", qPrintable(db.server().errorText()));
        return 1;
    }
    const qint64 downAtRows = localRows();
    recordUntil(
        rec, [] { return false; }, qint64(minutes * 60000));
    const qint64 upAtRows = localRows();
    int failed = 0;
    for (size_t i = roundsBefore; i < rounds.size(); ++i) failed += !rounds[i].error.isEmpty();
    const QString lastError = rounds.empty() ? QString() : rounds.back().error.simplified();
    if (!db.server().start()) {
        std::fprintf(stderr, "history_outage_bench: %s\n", qPrintable(db.server().errorText()));
        return 1;
    }
    QElapsedTimer back;
    back.start();
    // Recording goes on while it catches up: caught up is past what the outage left.
    const bool ok = recordUntil(
        rec, [&] { return caughtUp(upAtRows); }, 30 * 60000);
    const double catchUpS = double(back.elapsed()) / 1000;
    // Then the recording stops and the last rounds come in, so that both sides can be compared.
    const qint64 endRows = localRows();
    recordUntil(
        rec, [&] { return caughtUp(endRows) && rounds.back().caughtUp; }, 10 * 60000, false);
    shipper.stop();

    bool forward = true;
    qint64 mark = 0;
    for (const pgHistoryShipper::progress& p : rounds) {
        if (!p.error.isEmpty()) continue;
        forward = forward && p.changesDone >= mark;
        mark = std::max(mark, p.changesDone);
    }
    const QString poller = "(SELECT id FROM vistrel.pollers WHERE name = 'outage')";
    const QString local = rec.one("SELECT count(*), sum(at), sum(value) FROM history"),
                  remote = db.value(("SELECT count(*), sum((extract(epoch FROM at) * 1000)::bigint), sum(value) FROM "
                                     "vistrel.changes WHERE poller = " +
                                     poller)
                                        .toUtf8());
    const QString localDays = rec.one("SELECT count(*), sum(onMs), sum(outMs) FROM history_days"),
                  remoteDays = db.value(
                      ("SELECT count(*), sum(on_ms), sum(out_ms) FROM vistrel.days WHERE poller = " + poller).toUtf8());
    const QString localEvents = rec.one("SELECT count(*), count(cleared) FROM events"),
                  remoteEvents = db.value(
                      ("SELECT count(*), count(cleared) FROM vistrel.events WHERE poller = " + poller).toUtf8());
    std::printf("rows recorded before the outage %12lld\n", static_cast<long long>(downAtRows));
    std::printf("rows recorded while it was down %12lld   (%d rounds failed meanwhile; the last said: %s)\n",
                static_cast<long long>(upAtRows - downAtRows), failed, qPrintable(lastError.left(120)));
    std::printf("caught up with the outage's rows %11.1f s after the start%s (%.0f rows/s while recording went on)\n",
                catchUpS, ok ? "" : " -- NOT within 30 minutes", double(upAtRows - downAtRows) / catchUpS);
    std::printf("rounds' marks only went forward  %12s\n", forward ? "yes" : "NO");
    std::printf("change rows (count|sum of times|sum of values): local %s, database %s -> %s\n", qPrintable(local),
                qPrintable(remote), local == remote ? "the same" : "DIFFERENT");
    std::printf("day totals (count|on|out): local %s, database %s -> %s\n", qPrintable(localDays),
                qPrintable(remoteDays), localDays == remoteDays ? "the same" : "DIFFERENT");
    std::printf("events (count|cleared): local %s, database %s -> %s\n", qPrintable(localEvents),
                qPrintable(remoteEvents), localEvents == remoteEvents ? "the same" : "DIFFERENT");
    std::printf("reach told %d times (out, back: 3 with the first)\n", reachChanges);
    return ok && forward && local == remote && localDays == remoteDays && localEvents == remoteEvents ? 0 : 1;
}
