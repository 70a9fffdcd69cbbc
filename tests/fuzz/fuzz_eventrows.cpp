// The events store read back from a file whose rows hold anything: the input makes a
// real SQLite file (a table of the store's schema or a looser one of the same columns,
// any schema version, rows whose every value may be null, a number, a real, text or
// bytes) and the store opens it, prunes it and reads it as the program does at start.
// Whatever the rows hold: no crash, a file refused or a history that cannot be read is
// refused with a reason, and what is read is every open event and closed ones of the
// file, a closed event never read as an open one. The rooms' history the same: its rows
// hold anything (its day totals too), and a room's history and the fleet's figures read
// from them over any range never crash and hand back points in time order. The events'
// acknowledgements and the audit trail as well: whatever their rows hold, an event read
// with an acknowledgement has its author and time, and the trail's lines read are lines
// of the trail, newest first, never more than asked for. The maintenance windows and the
// events' marks too: a window read is one the rule takes (its zone known, its times
// times, its texts no longer than kept), a mark no longer than a window's name.
#include "events/availabilityStore.h"
#include "events/eventStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <limits>
#include <cstdlib>

namespace {

QTemporaryDir* scratch;

QVariant value(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return QVariant(QMetaType::fromType<qlonglong>()); // NULL
    case 1: return QVariant(in.ConsumeIntegral<qint64>());
    case 2: return QVariant(in.ConsumeIntegralInRange<qint64>(-1, 4102444800000)); // a time up to 2100
    case 3: return QVariant(in.ConsumeFloatingPoint<double>());
    case 4: {
        const std::string s = in.ConsumeRandomLengthString(64);
        return QVariant(QString::fromUtf8(s.data(), qsizetype(s.size())));
    }
    default: {
        const std::string s = in.ConsumeRandomLengthString(64);
        return QVariant(QByteArray(s.data(), qsizetype(s.size())));
    }
    }
}

// Writes the file; false when SQLite refused what the input asked for.
bool makeFile(const QString& path, FuzzedDataProvider& in)
{
    static const char* const tables[] = {
        // The store's own schema, then its first version, then one without types or
        // constraints (any value in any column).
        ("CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, host TEXT NOT "
         "NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '', unmailed "
         "INTEGER NOT NULL DEFAULT 0)"),
        ("CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, host TEXT NOT "
         "NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL)"),
        "CREATE TABLE events (id, opened, cleared, host, room, kind, detail, unmailed)",
    };
    static const int columnCount[] = {8, 6, 8};
    const int table = in.ConsumeIntegralInRange(0, 2);
    const int version = in.ConsumeIntegralInRange(0, eventStore::schemaVersion + 1);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && q.exec(QString::fromLatin1(tables[table]));
        if (ok && table == 0) {
            q.exec(QStringLiteral("CREATE INDEX events_cleared ON events (cleared)"));
            q.exec(QStringLiteral("CREATE INDEX events_unmailed ON events (id) WHERE unmailed <> 0"));
        }
        // The history's tables, of its schema or looser, and their rows.
        if (ok && in.ConsumeBool()) {
            const bool loose = in.ConsumeBool();
            q.exec(loose ? QStringLiteral("CREATE TABLE history_rooms (id, host)")
                         : QStringLiteral(
                               "CREATE TABLE history_rooms (id INTEGER PRIMARY KEY, host TEXT NOT NULL UNIQUE)"));
            q.exec(loose ? QStringLiteral("CREATE TABLE history (at, room, series, value, text)")
                         : QStringLiteral("CREATE TABLE history (at INTEGER NOT NULL, room INTEGER NOT NULL, series "
                                          "INTEGER NOT NULL, value INTEGER NOT NULL, text TEXT)"));
            const int rooms = in.ConsumeIntegralInRange(0, 4), rows = in.ConsumeIntegralInRange(0, 24);
            for (int r = 0; r < rooms; ++r) {
                q.prepare(QStringLiteral("INSERT INTO history_rooms VALUES (?, ?)"));
                q.addBindValue(in.ConsumeBool() ? QVariant(qint64(r + 1)) : value(in));
                q.addBindValue(in.ConsumeBool() ? QVariant(QStringLiteral("h%1").arg(r)) : value(in));
                q.exec();
            }
            for (int r = 0; r < rows && in.remaining_bytes() > 0; ++r) {
                q.prepare(QStringLiteral("INSERT INTO history VALUES (?, ?, ?, ?, ?)"));
                q.addBindValue(value(in));
                q.addBindValue(in.ConsumeBool() ? QVariant(qint64(in.ConsumeIntegralInRange(0, 5))) : value(in));
                q.addBindValue(in.ConsumeBool() ? QVariant(qint64(in.ConsumeIntegralInRange(-1, 7))) : value(in));
                q.addBindValue(value(in));
                q.addBindValue(value(in));
                q.exec();
            }
            // The rooms' day totals, of their schema or looser: days that are no day's
            // start, times past a day's length, a lamp of any kind.
            if (in.ConsumeBool()) {
                q.exec(in.ConsumeBool() ? QStringLiteral("CREATE TABLE history_days (room, day, onMs, outMs, lamp)")
                                        : QStringLiteral("CREATE TABLE history_days (room INTEGER NOT NULL, day "
                                                         "INTEGER NOT NULL, onMs INTEGER NOT NULL DEFAULT 0, outMs "
                                                         "INTEGER NOT NULL DEFAULT 0, lamp INTEGER, PRIMARY KEY "
                                                         "(room, day)) WITHOUT ROWID"));
                const int days = in.ConsumeIntegralInRange(0, 24);
                for (int d = 0; d < days && in.remaining_bytes() > 0; ++d) {
                    q.prepare(QStringLiteral("INSERT INTO history_days VALUES (?, ?, ?, ?, ?)"));
                    q.addBindValue(in.ConsumeBool() ? QVariant(qint64(in.ConsumeIntegralInRange(0, 5))) : value(in));
                    q.addBindValue(in.ConsumeBool() ? QVariant(in.ConsumeIntegralInRange<qint64>(0, 50000) * 86400000)
                                                    : value(in));
                    q.addBindValue(value(in));
                    q.addBindValue(value(in));
                    q.addBindValue(value(in));
                    q.exec();
                }
            }
        }
        // The rooms' problems by day, of their schema or looser: days that are no day's
        // start, hours past a day's 24, texts of any kind.
        if (ok && in.ConsumeBool()) {
            q.exec(in.ConsumeBool() ? QStringLiteral("CREATE TABLE event_days (day, kind, host, hours, carried)")
                                    : QStringLiteral("CREATE TABLE event_days (day INTEGER NOT NULL, kind TEXT NOT "
                                                     "NULL, host TEXT NOT NULL, hours INTEGER NOT NULL, carried "
                                                     "INTEGER NOT NULL, PRIMARY KEY (day, kind, host)) WITHOUT ROWID"));
            const int days = in.ConsumeIntegralInRange(0, 24);
            for (int d = 0; d < days && in.remaining_bytes() > 0; ++d) {
                q.prepare(QStringLiteral("INSERT INTO event_days VALUES (?, ?, ?, ?, ?)"));
                q.addBindValue(in.ConsumeBool() ? QVariant(in.ConsumeIntegralInRange<qint64>(0, 50000) * 86400000)
                                                : value(in));
                q.addBindValue(value(in));
                q.addBindValue(value(in));
                q.addBindValue(value(in));
                q.addBindValue(value(in));
                q.exec();
            }
        }
        // The acknowledgements and the audit trail, of their schema or looser.
        if (ok && in.ConsumeBool()) {
            const bool loose = in.ConsumeBool();
            q.exec(loose ? QStringLiteral("CREATE TABLE event_acks (event, author, at, until, comment)")
                         : QStringLiteral("CREATE TABLE event_acks (event INTEGER PRIMARY KEY, author TEXT NOT NULL, "
                                          "at INTEGER NOT NULL, until INTEGER, comment TEXT NOT NULL DEFAULT '')"));
            q.exec(loose ? QStringLiteral("CREATE TABLE audit (id, at, author, action, rooms, outcome)")
                         : QStringLiteral("CREATE TABLE audit (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, author "
                                          "TEXT NOT NULL, action TEXT NOT NULL, rooms TEXT NOT NULL DEFAULT '', "
                                          "outcome TEXT NOT NULL DEFAULT '')"));
            const int acks = in.ConsumeIntegralInRange(0, 12), lines = in.ConsumeIntegralInRange(0, 12);
            for (int r = 0; r < acks && in.remaining_bytes() > 0; ++r) {
                q.prepare(QStringLiteral("INSERT INTO event_acks VALUES (?, ?, ?, ?, ?)"));
                q.addBindValue(in.ConsumeBool() ? QVariant(qint64(in.ConsumeIntegralInRange(0, 12))) : value(in));
                for (int c = 0; c < 4; ++c) q.addBindValue(value(in));
                q.exec();
            }
            for (int r = 0; r < lines && in.remaining_bytes() > 0; ++r) {
                q.prepare(QStringLiteral("INSERT INTO audit VALUES (?, ?, ?, ?, ?, ?)"));
                for (int c = 0; c < 6; ++c) q.addBindValue(value(in));
                q.exec();
            }
        }
        // The maintenance windows and the events' marks, of their schema or looser.
        if (ok && in.ConsumeBool()) {
            const bool loose = in.ConsumeBool();
            q.exec(loose ? QStringLiteral("CREATE TABLE maintenance_windows (id, name, rooms, words, hosts, repeat, "
                                          "fromMs, toMs, days, startMinute, endMinute, zone, comment, author, changed)")
                         : QStringLiteral(
                               "CREATE TABLE maintenance_windows (id INTEGER PRIMARY KEY, name TEXT NOT NULL, rooms "
                               "INTEGER NOT NULL, words TEXT NOT NULL DEFAULT '', hosts TEXT NOT NULL DEFAULT '', "
                               "repeat INTEGER NOT NULL, fromMs INTEGER, toMs INTEGER, days INTEGER NOT NULL DEFAULT "
                               "0, startMinute INTEGER NOT NULL DEFAULT 0, endMinute INTEGER NOT NULL DEFAULT 0, zone "
                               "TEXT NOT NULL DEFAULT '', comment TEXT NOT NULL DEFAULT '', author TEXT NOT NULL, "
                               "changed INTEGER NOT NULL)"));
            q.exec(loose ? QStringLiteral("CREATE TABLE event_maintenance (event, window)")
                         : QStringLiteral("CREATE TABLE event_maintenance (event INTEGER PRIMARY KEY, window TEXT NOT "
                                          "NULL)"));
            const int windows = in.ConsumeIntegralInRange(0, 8), marks = in.ConsumeIntegralInRange(0, 12);
            static const char* const zones[] = {"Europe/Berlin", "America/New_York", "", "Mars/Olympus"};
            for (int r = 0; r < windows && in.remaining_bytes() > 0; ++r) {
                q.prepare(QStringLiteral("INSERT INTO maintenance_windows VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                         "?, ?, ?)"));
                for (int c = 0; c < 15; ++c) {
                    // Now and then a value of the column's own kind, so that rows get past the first checks.
                    if (c == 11 && in.ConsumeBool())
                        q.addBindValue(QString::fromLatin1(zones[in.ConsumeIntegralInRange(0, 3)]));
                    else if ((c == 2 || c == 5) && in.ConsumeBool())
                        q.addBindValue(qint64(in.ConsumeIntegralInRange(0, 1)));
                    else q.addBindValue(value(in));
                }
                q.exec();
            }
            for (int r = 0; r < marks && in.remaining_bytes() > 0; ++r) {
                q.prepare(QStringLiteral("INSERT INTO event_maintenance VALUES (?, ?)"));
                q.addBindValue(in.ConsumeBool() ? QVariant(qint64(in.ConsumeIntegralInRange(0, 12))) : value(in));
                q.addBindValue(value(in));
                q.exec();
            }
        }
        ok = ok && q.exec(QStringLiteral("PRAGMA user_version=%1").arg(version));
        const int rows = in.ConsumeIntegralInRange(0, 12);
        QStringList marks;
        for (int c = 0; c < columnCount[table]; ++c) marks << QStringLiteral("?");
        const QString insert = "INSERT INTO events VALUES (" + marks.join(QLatin1Char(',')) + ")";
        for (int r = 0; ok && r < rows && in.remaining_bytes() > 0; ++r) {
            q.prepare(insert);
            for (int c = 0; c < columnCount[table]; ++c) q.addBindValue(value(in));
            q.exec(); // a row the schema refuses is no row
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    return ok;
}

// The rows as SQLite holds them: how many are open (cleared is NULL), how many are not.
// Rows alike in every column are one event (a table without its key may hold copies).
std::pair<int, int> countRows(const QString& path)
{
    std::pair<int, int> n{-1, -1};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("counter"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery q(db);
        if (db.open() &&
            q.exec(QStringLiteral(
                "SELECT SUM(cleared IS NULL), SUM(cleared IS NOT NULL) FROM (SELECT DISTINCT * FROM events)")) &&
            q.next())
            n = {q.value(0).toInt(), q.value(1).toInt()};
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("counter"));
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_eventrows";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    scratch = new QTemporaryDir(base + QStringLiteral("/vistrel-fuzz-eventrows-XXXXXX"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = scratch->filePath(QStringLiteral("events.sqlite"));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
    FuzzedDataProvider in(data, size);
    const int recentClosed = in.ConsumeIntegralInRange(0, 8);
    const int pruneDays = in.ConsumeIntegralInRange(1, 3650);
    if (!makeFile(path, in)) return 0;

    eventStore store;
    if (!store.open(path)) {
        if (store.lastError().isEmpty()) std::abort();
        return 0;
    }
    store.prune(QDateTime::currentDateTimeUtc().addDays(-pruneDays));
    bool loaded = false;
    const std::vector<eventRecord> events = store.load(recentClosed, &loaded);
    store.maxId();
    // The history over a range of the input's choosing (times up to 2100).
    const qint64 from = in.ConsumeIntegralInRange<qint64>(-1, 4102444800000);
    const qint64 to = in.ConsumeIntegralInRange<qint64>(-1, 4102444800000);
    const roomHistory h = store.roomOf(QStringLiteral("h%1").arg(in.ConsumeIntegralInRange(0, 4)), from, to);
    for (const std::vector<historyPoint>* series :
         {&h.power, &h.input, &h.lampHours, &h.lampMax, &h.totalHours, &h.reach})
        if (!std::is_sorted(series->begin(), series->end(),
                            [](const historyPoint& a, const historyPoint& b) { return a.atMs < b.atMs; }))
            std::abort();
    fleetQuery fq;
    fq.fromMs = from;
    fq.toMs = to;
    fq.hourly = in.ConsumeBool();
    fq.nowMs = in.ConsumeIntegralInRange<qint64>(0, 4102444800000);
    if (in.ConsumeBool()) fq.hosts = QStringList{QStringLiteral("h1"), QStringLiteral("h3")};
    const fleetCharts f = store.history().fleet(fq);
    if (f.available && f.outages.size() > 20) std::abort();
    auditQuery aq;
    aq.fromMs = in.ConsumeIntegralInRange<qint64>(-1, 4102444800000);
    aq.toMs =
        in.ConsumeBool() ? std::numeric_limits<qint64>::max() : in.ConsumeIntegralInRange<qint64>(-1, 4102444800000);
    if (in.ConsumeBool()) aq.author = QString::fromStdString(in.ConsumeRandomLengthString(8));
    if (in.ConsumeBool()) aq.room = QString::fromStdString(in.ConsumeRandomLengthString(8));
    aq.most = in.ConsumeIntegralInRange(0, 16);
    bool auditRead = false;
    const std::vector<auditEntry> trail = store.audit(aq, &auditRead);
    if (int(trail.size()) > aq.most) std::abort();
    for (size_t i = 0; i < trail.size(); ++i) {
        if (!trail[i].at.isValid() || (i > 0 && trail[i - 1].at < trail[i].at)) std::abort();
        if (!aq.author.isEmpty() && trail[i].author != aq.author) std::abort();
    }
    // The availability report over the same rows: whatever they hold, each room's figures
    // are parts of its service time and its figure a share.
    availabilityQuery avq;
    avq.fromMs = from;
    avq.toMs = to;
    avq.how.maintenance = availability::maintenanceMode(in.ConsumeIntegralInRange(0, 2));
    avq.how.unknownIncluded = in.ConsumeBool();
    avq.how.shortMs = in.ConsumeIntegralInRange<qint64>(0, 3600000);
    const availabilityAnswer av = availabilityStore::report(store, avq);
    for (const availabilityAnswer::row& r : av.rooms) {
        const availability::figures& f = r.figures;
        if (f.answeringMs + f.downMs + f.unknownMs > f.serviceMs || f.longestMs > f.downMs || f.value() > 1.0 ||
            (f.value() < 0 && f.value() != -1))
            std::abort();
    }
    bool windowsRead = false;
    for (const maintenanceWindow& w : store.windows(&windowsRead))
        if (!maintenance::check(w).isEmpty() || !w.changed.isValid() || w.author.size() > eventStore::maxAuthor)
            std::abort();
    store.pruneAudit(in.ConsumeIntegralInRange<qint64>(-1, 4102444800000), in.ConsumeIntegralInRange(0, 8));
    store.pruneHistory(in.ConsumeIntegralInRange<qint64>(-1, 4102444800000), in.ConsumeIntegralInRange<int>(-1, 50));
    store.close();
    if (!loaded) {
        if (store.lastError().isEmpty()) std::abort();
        return 0;
    }

    const auto [open, closed] = countRows(path);
    int openRead = 0, closedRead = 0;
    for (const eventRecord& e : events) {
        (e.isOpen() ? openRead : closedRead)++;
        if (e.maintenance.size() > maintenanceWindow::maxName) std::abort();
        if (e.isAcknowledged() && (!e.ackAt.isValid() || e.ackBy.size() > eventStore::maxAuthor ||
                                   e.ackComment.size() > eventStore::maxComment))
            std::abort();
    }
    if (open >= 0 && (openRead != open || closedRead > closed)) std::abort();
    return 0;
}
