/*
 * Keeps schedules in the schedules table, with report recipients in schedule_recipients, and keeps
 * their runs in schedule_runs, where the row with an empty host stands for the run itself and each
 * room's row holds that room's outcome. load reads everything back and also clears up, write
 * replaces the whole list, claim records a run and its rooms before anything is sent, and finish
 * writes the outcomes afterwards. Each function works inside store.begin()/store.end() and passes
 * end whether every step succeeded. Callers must pass a non-null error pointing to an empty
 * string, since each result is read from whether that text is still empty.
 */
#include "events/scheduleStore.h"

#include "events/eventStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

constexpr qint64 dayMs = 24 * 3600 * 1000;
// The rooms' rows of runs older than this are pruned at each load: the latest run of each
// schedule stays, so that no run is taken for missed again.
constexpr qint64 keptRunsMs = 90 * dayMs;
// Written by load into rooms' rows whose outcome is still empty, because the room's end never came
// back before the program stopped.
constexpr const char* notEnded = "failed: the program ended before the room's end was heard";

QString sqlError(const QSqlQuery& q) { return q.lastError().text(); }

// Integer columns come back as LongLong or Int; text or real values in those columns fail this.
bool isNumber(const QVariant& x) { return x.typeId() == QMetaType::LongLong || x.typeId() == QMetaType::Int; }
// Null and non-text values fail; most bounds the length in characters.
bool isText(const QVariant& x, qsizetype most)
{
    return x.typeId() == QMetaType::QString && x.toString().size() <= most;
}

// A null QString is turned into an empty one, so an absent text is bound as '' and not as NULL.
QString text(const QString& t) { return t.isNull() ? QStringLiteral("") : t; }

} // namespace

namespace scheduleStore {

// scheduleOf reads by these positions (0 to 17), and load appends the recipients as position 18.
QString columns()
{
    return QStringLiteral("id, name, rooms, words, hosts, repeat, fromDay, untilDay, days, minute, zone, grace, kind, "
                          "action, guards, inUseMinutes, author, changed");
}

// Queries with LIMIT 0 fetch no rows and only prove that the tables and columns exist; recipients
// are probed only from schema 11 on.
bool readable(QSqlQuery& q, int version)
{
    // The reports' recipients came with schema 11.
    return q.exec("SELECT " + columns() + " FROM schedules LIMIT 0") &&
           (version < 11 || q.exec(QStringLiteral("SELECT schedule, recipients FROM schedule_recipients LIMIT 0"))) &&
           q.exec(QStringLiteral("SELECT schedule, occurrence, host, outcome FROM schedule_runs LIMIT 0"));
}

// v holds columnCount values in columns() order, with recipients last. into is reset first, but a
// false return can leave part of a row in it, which load then drops.
bool scheduleOf(const QVariant* v, schedule& into)
{
    into = schedule();
    constexpr qint64 year9999 = 253402300799999;
    // Leaves room for about 256 characters per host, joined by newlines.
    const qsizetype mostHosts = qsizetype(schedule::maxHosts) * 256;
    // A row of another program or a damaged one is no schedule: each field its type, its
    // texts no longer than the dialog keeps, its days days.
    for (int i : {0, 2, 5, 8, 9, 11, 12, 13, 14, 15, 17})
        if (!isNumber(v[i])) return false;
    if (!isText(v[1], schedule::maxName) || !isText(v[3], schedule::maxText) || !isText(v[4], mostHosts) ||
        !isText(v[6], 10) || !isText(v[7], 10) || !isText(v[10], 64) || !isText(v[16], eventStore::maxAuthor) ||
        !isText(v[18], qsizetype(schedule::maxRecipients) * 256))
        return false;
    const qint64 rooms = v[2].toLongLong(), repeat = v[5].toLongLong(), days = v[8].toLongLong();
    const qint64 minute = v[9].toLongLong(), grace = v[11].toLongLong(), kind = v[12].toLongLong();
    const qint64 action = v[13].toLongLong(), guards = v[14].toLongLong(), inUse = v[15].toLongLong();
    const qint64 changed = v[17].toLongLong();
    // rooms, repeat and kind are 0 or 1, days is a seven-bit mask, minute lies within a day (0 to
    // 1439) and guards has two bits.
    if (rooms < 0 || rooms > 1 || repeat < 0 || repeat > 1 || days < 0 || days > 0x7f || minute < 0 ||
        minute >= 24 * 60 || grace < 0 || grace > schedule::maxGraceMinutes || kind < 0 || kind > 1 || action < 0 ||
        action > 0xffff || guards < 0 || guards > 3 || inUse < 0 || inUse > schedule::maxInUseMinutes || changed <= 0 ||
        changed > year9999)
        return false;
    into.id = v[0].toLongLong();
    into.name = v[1].toString();
    into.rooms = rooms == 1 ? maintenanceWindow::choice::hosts : maintenanceWindow::choice::words;
    into.words = v[3].toString();
    // Hosts are read only when rooms are chosen by host; words are kept in either case.
    if (into.rooms == maintenanceWindow::choice::hosts) into.hosts = v[4].toString().split(u'\n', Qt::SkipEmptyParts);
    into.when = repeat == 1 ? schedule::repeat::weekly : schedule::repeat::once;
    into.from = QDate::fromString(v[6].toString(), Qt::ISODate);
    // An empty until means no end date; a non-empty one that does not parse rejects the row. from
    // is left to schedules::check.
    if (!v[7].toString().isEmpty()) {
        into.until = QDate::fromString(v[7].toString(), Qt::ISODate);
        if (!into.until.isValid()) return false;
    }
    into.days = int(days);
    into.minute = int(minute);
    into.timeZone = v[10].toString().toLatin1();
    into.graceMinutes = int(grace);
    into.what = kind == 1 ? schedule::kind::report : schedule::kind::action;
    into.action = qint32(action);
    into.recipients = v[18].toString().split(u'\n', Qt::SkipEmptyParts);
    // Bit 1 skips rooms in use and bit 2 skips rooms in maintenance, so 3 sets both.
    into.skipInUse = guards & 1;
    into.skipMaintenance = guards & 2;
    into.inUseMinutes = int(inUse);
    into.author = v[16].toString();
    into.changed = QDateTime::fromMSecsSinceEpoch(changed, Qt::UTC);
    // The rule's own check last: a zone that is not known, an end before the start.
    return schedules::check(into).isEmpty();
}

// Also reads host texts in load, with the same length bound.
bool outcomeOf(const QVariant& value, QString& into)
{
    if (!isText(value, maxOutcome)) return false;
    into = value.toString();
    return true;
}

bool load(eventStore& store, kept& into, QString* error)
{
    into = kept();
    if (!store.begin()) {
        *error = store.lastError();
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(store.connectionName(), false));
    q.setForwardOnly(true);
    // Rooms' rows with an empty outcome are runs still under way when the program stopped; up to
    // maxHosts of them are handed back per schedule in unfinished.
    bool ok =
        q.exec(QStringLiteral("SELECT schedule, host FROM schedule_runs WHERE outcome = '' AND host <> '' LIMIT %1")
                   .arg(schedule::maxHosts));
    while (ok && q.next()) {
        QString host;
        if (isNumber(q.value(0)) && outcomeOf(q.value(1), host)) into.unfinished[q.value(0).toLongLong()] << host;
    }
    // They are then marked failed, so the same rows are not found unfinished again at the next
    // load.
    ok = ok && !q.lastError().isValid() &&
         q.prepare(QStringLiteral("UPDATE schedule_runs SET outcome = ? WHERE outcome = '' AND host <> ''"));
    if (ok) {
        q.bindValue(0, QString::fromLatin1(notEnded));
        ok = q.exec();
    }
    // Old runs go, each schedule's latest excepted.
    ok = ok && q.exec(QStringLiteral("DELETE FROM schedule_runs WHERE occurrence < (SELECT MAX(occurrence) FROM "
                                     "schedule_runs) - %1 AND NOT (host = '' AND occurrence = (SELECT MAX(occurrence) "
                                     "FROM schedule_runs m WHERE m.schedule = schedule_runs.schedule AND m.host = ''))")
                          .arg(keptRunsMs));
    // coalesce makes position 18 '' for schedules without recipients. Rows are taken in id order
    // up to maxSchedules, and rows scheduleOf rejects are skipped without error.
    ok = ok && q.exec("SELECT " + columns() +
                      ", coalesce((SELECT recipients FROM schedule_recipients r WHERE r.schedule = schedules.id), '') "
                      "FROM schedules ORDER BY id LIMIT " +
                      QString::number(maxSchedules));
    QVariant v[columnCount];
    while (ok && q.next()) {
        for (int i = 0; i < columnCount; ++i) v[i] = q.value(i);
        schedule s;
        if (scheduleOf(v, s)) into.schedules.push_back(std::move(s));
    }
    // Relies on SQLite taking the bare outcome column from the row that holds MAX(occurrence),
    // which gives each schedule's latest run and its outcome.
    ok = ok && !q.lastError().isValid() &&
         q.exec(QStringLiteral("SELECT schedule, MAX(occurrence), outcome FROM schedule_runs WHERE host = '' GROUP BY "
                               "schedule"));
    while (ok && q.next()) {
        QString outcome;
        if (!isNumber(q.value(0)) || !isNumber(q.value(1)) || !outcomeOf(q.value(2), outcome)) continue;
        into.lastRun.insert(q.value(0).toLongLong(), q.value(1).toLongLong());
        into.lastOutcome.insert(q.value(0).toLongLong(), outcome);
    }
    // Only the first error is kept; the store's own error is used when the queries themselves went
    // well.
    if (!ok || q.lastError().isValid()) *error = sqlError(q);
    q.finish();
    if (!store.end(ok && !q.lastError().isValid()) && error->isEmpty()) *error = store.lastError();
    return error->isEmpty();
}

// Deletes every schedule and recipient row and inserts the given list again in the same
// transaction.
bool write(eventStore& store, const std::vector<schedule>& all, QString* error)
{
    if (!store.begin()) {
        *error = store.lastError();
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QSqlQuery q(db), ins(db), to(db);
    bool ok = q.exec(QStringLiteral("DELETE FROM schedules")) &&
              q.exec(QStringLiteral("DELETE FROM schedule_recipients")) &&
              ins.prepare("INSERT INTO schedules (" + columns() +
                          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") &&
              to.prepare(QStringLiteral("INSERT INTO schedule_recipients (schedule, recipients) VALUES (?, ?)"));
    if (!ok) *error = q.lastError().isValid() ? sqlError(q) : ins.lastError().isValid() ? sqlError(ins) : sqlError(to);
    QStringList ids;
    // Schedules beyond maxSchedules are not written, just as load would not read them.
    for (size_t i = 0; ok && i < all.size() && i < size_t(maxSchedules); ++i) {
        const schedule& s = all[i];
        const bool hosts = s.rooms == maintenanceWindow::choice::hosts;
        ids << QString::number(s.id);
        // Bound in columns() order; recipients are left out here because they go in their own
        // table.
        const QVariant values[columnCount - 1] = {s.id,
                                                  text(s.name),
                                                  hosts ? 1 : 0,
                                                  text(s.words),
                                                  hosts ? s.hosts.join(u'\n') : QStringLiteral(""),
                                                  s.when == schedule::repeat::weekly ? 1 : 0,
                                                  s.from.toString(Qt::ISODate),
                                                  s.until.isValid() ? s.until.toString(Qt::ISODate)
                                                                    : QStringLiteral(""),
                                                  s.days,
                                                  s.minute,
                                                  text(QString::fromLatin1(s.timeZone)),
                                                  s.graceMinutes,
                                                  s.what == schedule::kind::report ? 1 : 0,
                                                  s.action,
                                                  (s.skipInUse ? 1 : 0) | (s.skipMaintenance ? 2 : 0),
                                                  s.inUseMinutes,
                                                  text(s.author),
                                                  s.changed.toMSecsSinceEpoch()};
        for (int c = 0; c < columnCount - 1; ++c) ins.bindValue(c, values[c]);
        if (!(ok = ins.exec())) *error = sqlError(ins);
        // A recipients row is written only when there are recipients; load's coalesce covers the
        // rest.
        if (ok && !s.recipients.isEmpty()) {
            to.bindValue(0, s.id);
            to.bindValue(1, s.recipients.join(u'\n'));
            if (!(ok = to.exec())) *error = sqlError(to);
        }
    }
    // Runs of schedules that are no longer in the list are deleted, so a removed id leaves no run
    // rows behind.
    if (ok && !(ok = q.exec("DELETE FROM schedule_runs WHERE schedule NOT IN (" + ids.join(u',') + ")")))
        *error = sqlError(q);
    if (!store.end(ok) && error->isEmpty()) *error = store.lastError();
    return error->isEmpty();
}

// Inserts the run row first and then each room's row, with INSERT OR IGNORE, so rows already
// present are left as they were. Returns only the hosts whose rows this call inserted; runNew
// reports whether the run row was new. Any error returns an empty list.
QStringList claim(eventStore& store, qint64 id, qint64 runMs, const QString& outcome,
                  const std::vector<std::pair<QString, QString>>& rooms, QString* error, bool* runNew)
{
    QStringList claimed;
    if (runNew) *runNew = false;
    if (!store.begin()) {
        *error = store.lastError();
        return {};
    }
    QSqlQuery ins(QSqlDatabase::database(store.connectionName(), false));
    bool ok = ins.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO schedule_runs (schedule, occurrence, host, outcome) VALUES (?, ?, ?, ?)"));
    const auto add = [&](const QString& host, const QString& said) {
        ins.bindValue(0, id);
        ins.bindValue(1, runMs);
        ins.bindValue(2, host);
        // Cut to maxOutcome so that load's outcomeOf accepts the text when it is read back.
        ins.bindValue(3, text(said.left(maxOutcome)));
        if (!ins.exec()) return false;
        // Rows affected above zero means this call inserted the row, so the room is claimed here
        // and not by another claim.
        if (ins.numRowsAffected() > 0 && !host.isEmpty()) claimed << host;
        if (ins.numRowsAffected() > 0 && host.isEmpty() && runNew) *runNew = true;
        return true;
    };
    ok = ok && add(QStringLiteral(""), outcome);
    for (size_t i = 0; ok && i < rooms.size(); ++i) ok = add(rooms[i].first, rooms[i].second);
    if (!ok) *error = sqlError(ins);
    if (!store.end(ok) && error->isEmpty()) *error = store.lastError();
    return error->isEmpty() ? claimed : QStringList();
}

// Updates the outcomes of the run row and the given rooms; a host with no row matches nothing and
// raises no error.
bool finish(eventStore& store, qint64 id, qint64 runMs, const QString& outcome,
            const std::vector<std::pair<QString, QString>>& rooms, QString* error)
{
    if (!store.begin()) {
        *error = store.lastError();
        return false;
    }
    QSqlQuery up(QSqlDatabase::database(store.connectionName(), false));
    bool ok = up.prepare(
        QStringLiteral("UPDATE schedule_runs SET outcome = ? WHERE schedule = ? AND occurrence = ? AND host = ?"));
    const auto set = [&](const QString& host, const QString& said) {
        up.bindValue(0, text(said.left(maxOutcome)));
        up.bindValue(1, id);
        up.bindValue(2, runMs);
        // The run row's null host becomes '', which matches the empty host that claim inserted.
        up.bindValue(3, text(host));
        return up.exec();
    };
    ok = ok && set(QString(), outcome);
    for (size_t i = 0; ok && i < rooms.size(); ++i) ok = set(rooms[i].first, rooms[i].second);
    if (!ok) *error = sqlError(up);
    if (!store.end(ok) && error->isEmpty()) *error = store.lastError();
    return error->isEmpty();
}

} // namespace scheduleStore
