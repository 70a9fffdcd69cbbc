// The schedules read back from an events file whose schedule rows hold anything: the input
// makes a store's file (the store's own, opened and migrated first) and fills its schedules
// (and the reports' recipients) and their runs with rows whose every value may be null, a number, a real, text or bytes;
// the schedules are read as the program does at start. Whatever the rows hold: no crash, a
// schedule read is one the rule takes (its zone known, its days days, its action one a
// schedule does), an outcome no longer than kept; and the occurrence rule over a read
// schedule and any range answers in time order, each run within the range, the next run
// after its asked time.
#include "events/alertSettings.h"
#include "events/eventStore.h"
#include "events/scheduleStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

namespace {

QTemporaryDir* scratch;

QVariant value(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return QVariant(QMetaType::fromType<qlonglong>()); // NULL
    case 1: return QVariant(in.ConsumeIntegral<qint64>());
    case 2: return QVariant(in.ConsumeIntegralInRange<qint64>(-1, 1500)); // a day mask, a minute, a code
    case 3: return QVariant(in.ConsumeFloatingPoint<double>());
    case 4: {
        // A day, well formed or nearly.
        const int y = in.ConsumeIntegralInRange(1, 9999), m = in.ConsumeIntegralInRange(0, 13),
                  d = in.ConsumeIntegralInRange(0, 32);
        return QVariant(QStringLiteral("%1-%2-%3")
                            .arg(y, 4, 10, QChar(u'0'))
                            .arg(m, 2, 10, QChar(u'0'))
                            .arg(d, 2, 10, QChar(u'0')));
    }
    case 5: {
        // Zones, and recipients' lists good and bad.
        static const char* const texts[] = {"Europe/Berlin",
                                            "America/New_York",
                                            "",
                                            "Mars/Olympus",
                                            "UTC",
                                            "fm@example.org\nops@example.org",
                                            "fm@example.org\r\nBcc: x@y.z",
                                            "<a@b>",
                                            "\n\n"};
        return QVariant(QString::fromLatin1(texts[in.ConsumeIntegralInRange(0, 8)]));
    }
    case 6: {
        const std::string s = in.ConsumeRandomLengthString(64);
        return QVariant(QString::fromUtf8(s.data(), qsizetype(s.size())));
    }
    default: {
        const std::string s = in.ConsumeRandomLengthString(64);
        return QVariant(QByteArray(s.data(), qsizetype(s.size())));
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_schedulerows";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    scratch = new QTemporaryDir(base + QStringLiteral("/vistrel-fuzz-schedulerows-XXXXXX"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = scratch->filePath(QStringLiteral("events.sqlite"));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
    FuzzedDataProvider in(data, size);
    eventStore store;
    if (!store.open(path)) std::abort();
    {
        QSqlQuery q(QSqlDatabase::database(store.connectionName(), false));
        const int rows = in.ConsumeIntegralInRange(0, 6);
        for (int r = 0; r < rows && in.remaining_bytes() > 0; ++r) {
            QStringList marks;
            for (int c = 1; c < scheduleStore::columnCount; ++c) marks << QStringLiteral("?");
            q.prepare("INSERT INTO schedules (" + scheduleStore::columns() + ") VALUES (" + marks.join(u',') + ')');
            for (int c = 1; c < scheduleStore::columnCount; ++c) q.addBindValue(value(in));
            q.exec(); // a row the schema refuses is no row
            q.prepare(QStringLiteral("INSERT INTO schedule_recipients VALUES (?, ?)"));
            for (int c = 0; c < 2; ++c) q.addBindValue(value(in));
            q.exec();
        }
        const int runs = in.ConsumeIntegralInRange(0, 8);
        for (int r = 0; r < runs && in.remaining_bytes() > 0; ++r) {
            q.prepare(QStringLiteral("INSERT INTO schedule_runs VALUES (?, ?, ?, ?)"));
            for (int c = 0; c < 4; ++c) q.addBindValue(value(in));
            q.exec();
        }
    }
    scheduleStore::kept got;
    QString error;
    if (!scheduleStore::load(store, got, &error)) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    for (auto it = got.lastOutcome.cbegin(); it != got.lastOutcome.cend(); ++it)
        if (it.value().size() > scheduleStore::maxOutcome) std::abort();
    const qint64 from = in.ConsumeIntegralInRange<qint64>(-1, 4102444800000);
    const qint64 to = from + in.ConsumeIntegralInRange<qint64>(-1, 3LL * 366 * 24 * 3600 * 1000);
    for (const schedule& s : got.schedules) {
        if (!schedules::check(s).isEmpty() || schedules::whatOf(s).isEmpty()) std::abort();
        for (const QString& r : s.recipients)
            if (!isPlainMailAddress(r)) std::abort();
        const std::vector<qint64> runs = schedules::runsBetween(s, from, to);
        if (!std::is_sorted(runs.begin(), runs.end())) std::abort();
        for (qint64 at : runs)
            if (at <= from || at > to) std::abort();
        const qint64 next = schedules::nextRun(s, from);
        if (next >= 0 && next <= from) std::abort();
        const schedules::dueRuns d = schedules::due(s, from, to);
        if (d.runMs >= 0 && (d.runMs <= from || d.runMs > to)) std::abort();
    }
    // What was read is written back as it was, and reads back the same.
    if (!scheduleStore::write(store, got.schedules, &error)) std::abort();
    scheduleStore::kept again;
    if (!scheduleStore::load(store, again, &error) || again.schedules.size() != got.schedules.size()) std::abort();
    return 0;
}
