#include "events/eventStore.h"
#include "events/scheduleStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The steps that bring a file of version i to version i + 1, in order. A step runs in
// the same transaction as the version mark it leads to, so a file never stands half
// migrated.
constexpr const char* migrationSteps[][4] = {
    // 0 -> 1: the events themselves.
    {"CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, "
     "host TEXT NOT NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL)",
     nullptr, nullptr, nullptr},
    // 1 -> 2: the detail of each event, and the open ones found without a scan.
    {"ALTER TABLE events ADD COLUMN detail TEXT NOT NULL DEFAULT ''", "CREATE INDEX events_cleared ON events (cleared)",
     nullptr, nullptr},
    // 2 -> 3: what the e-mail digests have yet to tell of each event, and those events
    // found without a scan.
    {"ALTER TABLE events ADD COLUMN unmailed INTEGER NOT NULL DEFAULT 0",
     "CREATE INDEX events_unmailed ON events (id) WHERE unmailed <> 0", nullptr, nullptr},
    // 3 -> 4: the rooms' history as change points, each room numbered once; read by room
    // and series for one room's charts, by time for the fleet's and for pruning.
    {"CREATE TABLE history_rooms (id INTEGER PRIMARY KEY, host TEXT NOT NULL UNIQUE)",
     "CREATE TABLE history (at INTEGER NOT NULL, room INTEGER NOT NULL, series INTEGER NOT NULL, value INTEGER NOT "
     "NULL, text TEXT)",
     "CREATE INDEX history_room ON history (room, series, at)", "CREATE INDEX history_at ON history (series, at)"},
    // 4 -> 5: each room's series read from its index alone, values included: the fleet's
    // figures walk millions of change points, and a look-up of each in the table cost
    // them more than the walk.
    {"DROP INDEX history_room", "CREATE INDEX history_room ON history (room, series, at, value)", nullptr, nullptr},
    // 5 -> 6: each room's day totals (the time on, the time without an answer, the lamp's
    // hours at the day's start), kept as the rows are written and made from the rows the
    // file holds by the step (historyStore::rebuildDays): the fleet's figures read a row
    // a room and day instead of every change.
    {"CREATE TABLE history_days (room INTEGER NOT NULL, day INTEGER NOT NULL, onMs INTEGER NOT NULL DEFAULT 0, outMs "
     "INTEGER NOT NULL DEFAULT 0, lamp INTEGER, PRIMARY KEY (room, day)) WITHOUT ROWID",
     nullptr, nullptr, nullptr},
    // 6 -> 7: the day totals made anew (historyStore::rebuildDays): their time without an
    // answer had counted HTTP errors, which are answers.
    {nullptr, nullptr, nullptr, nullptr},
    // 7 -> 8: the acknowledgements of events, beside them (a reader of the events alone
    // never meets them), gone with their event; and the audit trail of what the operators
    // did, read and pruned by time.
    // A file set back to an older version by hand keeps these: taken as they are (a
    // table of other columns is refused at the next opening).
    {"CREATE TABLE IF NOT EXISTS event_acks (event INTEGER PRIMARY KEY, author TEXT NOT NULL, at INTEGER NOT NULL, "
     "until INTEGER, comment TEXT NOT NULL DEFAULT '')",
     "CREATE TRIGGER IF NOT EXISTS event_acks_gone AFTER DELETE ON events BEGIN DELETE FROM event_acks WHERE event = "
     "OLD.id; END",
     "CREATE TABLE IF NOT EXISTS audit (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, author TEXT NOT NULL, action "
     "TEXT NOT NULL, rooms TEXT NOT NULL DEFAULT '', outcome TEXT NOT NULL DEFAULT '')",
     "CREATE INDEX IF NOT EXISTS audit_at ON audit (at)"},
    // 8 -> 9: the maintenance windows, and the mark of the events opened in one (the
    // window's name), beside them as the acknowledgements are, gone with their event.
    {"CREATE TABLE IF NOT EXISTS maintenance_windows (id INTEGER PRIMARY KEY, name TEXT NOT NULL, rooms INTEGER NOT "
     "NULL, words TEXT NOT NULL DEFAULT '', hosts TEXT NOT NULL DEFAULT '', repeat INTEGER NOT NULL, fromMs INTEGER, "
     "toMs INTEGER, days INTEGER NOT NULL DEFAULT 0, startMinute INTEGER NOT NULL DEFAULT 0, endMinute INTEGER NOT "
     "NULL DEFAULT 0, zone TEXT NOT NULL DEFAULT '', comment TEXT NOT NULL DEFAULT '', author TEXT NOT NULL, changed "
     "INTEGER NOT NULL)",
     "CREATE TABLE IF NOT EXISTS event_maintenance (event INTEGER PRIMARY KEY, window TEXT NOT NULL)",
     "CREATE TRIGGER IF NOT EXISTS event_maintenance_gone AFTER DELETE ON events BEGIN DELETE FROM "
     "event_maintenance WHERE event = OLD.id; END",
     nullptr},
    // 9 -> 10: the schedules, and their runs: one row per run and room (the host "" for the
    // run itself), so that no room takes a run twice, whatever ended the program between.
    {"CREATE TABLE IF NOT EXISTS schedules (id INTEGER PRIMARY KEY, name TEXT NOT NULL, rooms INTEGER NOT NULL, "
     "words TEXT NOT NULL DEFAULT '', hosts TEXT NOT NULL DEFAULT '', repeat INTEGER NOT NULL, fromDay TEXT NOT NULL, "
     "untilDay TEXT NOT NULL DEFAULT '', days INTEGER NOT NULL DEFAULT 0, minute INTEGER NOT NULL, zone TEXT NOT NULL "
     "DEFAULT '', grace INTEGER NOT NULL, kind INTEGER NOT NULL, action INTEGER NOT NULL, guards INTEGER NOT NULL, "
     "inUseMinutes INTEGER NOT NULL, author TEXT NOT NULL, changed INTEGER NOT NULL)",
     "CREATE TABLE IF NOT EXISTS schedule_runs (schedule INTEGER NOT NULL, occurrence INTEGER NOT NULL, host TEXT NOT "
     "NULL, outcome TEXT NOT NULL DEFAULT '', PRIMARY KEY (schedule, occurrence, host)) WITHOUT ROWID",
     nullptr, nullptr},
    // 10 -> 11: whom a schedule's report is sent to (a line each).
    {"CREATE TABLE IF NOT EXISTS schedule_recipients (schedule INTEGER PRIMARY KEY, recipients TEXT NOT NULL)", nullptr,
     nullptr, nullptr},
    // 11 -> 12: the rooms' problems by day (historyStore::addEventDays), kept as the events
    // are written and made from the events the file holds by the step: the fleet's problems
    // read a row a room, kind and day instead of every event; the events found by their
    // opening too, for the part-hours at a range's end and for the days a prune changes.
    {"CREATE TABLE IF NOT EXISTS event_days (day INTEGER NOT NULL, kind TEXT NOT NULL, host TEXT NOT NULL, hours "
     "INTEGER NOT NULL, carried INTEGER NOT NULL, PRIMARY KEY (day, kind, host)) WITHOUT ROWID",
     "CREATE INDEX IF NOT EXISTS events_opened ON events (opened)", nullptr, nullptr},
};
static_assert(std::size(migrationSteps) == eventStore::schemaVersion);
// The columns each of those steps brings to the events, in order.
constexpr const char* columnsOfVersion[] = {
    "id, opened, cleared, host, room, kind", "detail", "unmailed", "", "", "", "", "", "", "", "", ""};
static_assert(std::size(columnsOfVersion) == eventStore::schemaVersion);

qint64 toMs(const QDateTime& t) { return t.isValid() ? t.toMSecsSinceEpoch() : 0; }
QDateTime fromMs(const QVariant& v)
{
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

} // namespace

QString eventStore::eventColumns() { return QStringLiteral("id, opened, cleared, host, room, kind, detail, unmailed"); }

eventRecord eventStore::recordOf(const QSqlQuery& q)
{
    eventRecord r;
    r.id = q.value(0).toLongLong();
    r.opened = fromMs(q.value(1));
    r.cleared = fromMs(q.value(2));
    r.host = q.value(3).toString();
    r.roomName = q.value(4).toString();
    r.kind = q.value(5).toString();
    r.detail = q.value(6).toString();
    r.unmailed = q.value(7).toInt() & (eventRecord::mailOpening | eventRecord::mailClearing);
    return r;
}

namespace {

// A lock held by another program is no damage: it passes, and the store is tried again.
bool isLock(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok) & 0xff; // the primary code of an extended one
    return ok && (code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */);
}

// Nor is a disk that cannot be written (full, read-only or failing): the file may be sound.
bool isDisk(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 10 /* SQLITE_IOERR */ || code == 13 /* SQLITE_FULL */ || code == 14 /* SQLITE_CANTOPEN */);
}

QString whyOf(const QSqlError& e)
{
    // The driver's own words for a lock ("database is locked Unable to fetch row") add nothing.
    return isLock(e) ? QStringLiteral("the database is locked by another program") : e.text();
}

// Why a file that could not be read is refused: damage, unless a lock or the disk stood
// in the way; a disk that is full or read-only is called so (SQLite's words for it, "disk
// I/O error" or "unable to open database file", tell the operator nothing of what to do).
QString refusal(const QSqlError& e, const QString& path)
{
    if (isLock(e)) return whyOf(e);
    if (!isDisk(e)) return "the database is damaged (" + e.text() + ")";
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &disk) == 0) {
        if (disk.f_flag & ST_RDONLY) return "its disk is read-only (" + e.text() + ")";
        if (disk.f_bavail == 0) return "its disk is full (" + e.text() + ")";
    }
    return e.text();
}

} // namespace

namespace {
QString newConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("vistrel-events-%1").arg(++counter);
}
} // namespace

eventStore::eventStore() : m_conn(newConnectionName()), m_history(m_conn) {}

eventStore::~eventStore() { close(); }

QString eventStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vistrel/events.sqlite");
}

bool eventStore::fail(const QString& what, const QString& why)
{
    m_error = what + ": " + why;
    return false;
}

bool eventStore::failSql(const QSqlError& e)
{
    m_error = whyOf(e);
    return false;
}

bool eventStore::finish(QSqlDatabase& db, bool ok)
{
    if (ok && db.commit()) return true;
    if (ok) failSql(db.lastError());
    const QString why = m_error;
    db.rollback();
    return fail(m_path, why);
}

bool eventStore::begin()
{
    if (!m_open) return fail(m_path, "not open");
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return db.transaction() || fail(m_path, whyOf(db.lastError()));
}

bool eventStore::end(bool ok)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return finish(db, ok);
}

bool eventStore::exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (q.exec(sql)) return true;
    return failSql(q.lastError());
}

int eventStore::fileVersion()
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        failSql(q.lastError());
        return -1;
    }
    return q.value(0).toInt();
}

bool eventStore::open(const QString& path)
{
    close();
    m_path = path;
    m_error.clear();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return fail(path, "the folder cannot be made");
    const QByteArray name = QFile::encodeName(path);
    // A new file is made here, private before SQLite first writes it (its WAL and
    // shared-memory files take their permissions from it), and never through a link
    // planted in its place. A file that is there already is only looked at until SQLite
    // has found it usable: a file the store refuses keeps its mode, content and times.
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool made = fd >= 0;
    if (made) ::fchmod(fd, 0600);
    // A file there already is looked at through a path descriptor only: closing any other
    // descriptor of a file drops every lock the process holds on it, those of a connection
    // of this process that has it open already (the store opened again after a full disk,
    // beside the history shipper's connection) among them, and a reader elsewhere that then
    // finds itself last removes the WAL and its index while this process still writes them.
    else if (errno == EEXIST) fd = ::open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return fail(path, err == ELOOP ? QStringLiteral("a symbolic link, not the events' database; left as it is")
                                       : QString::fromLocal8Bit(strerror(err)));
    }
    struct stat found {};
    const bool looked = ::fstat(fd, &found) == 0;
    const bool plain = looked && S_ISREG(found.st_mode) && found.st_uid == ::geteuid();
    ::close(fd);
    // A path descriptor opened with O_NOFOLLOW stands for the link itself.
    if (looked && S_ISLNK(found.st_mode))
        return fail(path, QStringLiteral("a symbolic link, not the events' database; left as it is"));
    if (!plain) return fail(path, "not a plain file of this user; left as it is");

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conn);
        db.setDatabaseName(path);
        // A writer elsewhere holding the file is waited for a little (this runs on the
        // store's own thread, never on the window's).
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            const QString why = whyOf(db.lastError());
            close();
            return fail(path, why);
        }
    }
    m_open = true;
    // What SQLite opened is still the file looked at above, not a link swapped in since.
    struct stat now {};
    if (::lstat(name.constData(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != found.st_dev ||
        now.st_ino != found.st_ino) {
        close();
        return fail(path, "replaced while it was being opened; left as it is");
    }
    // The version first: it is on the first page, while the check reads the whole file,
    // which a newer program's store need not cost each time it is tried again.
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        const QSqlError e = q.lastError();
        close();
        return fail(path, refusal(e, path));
    }
    const int version = q.value(0).toInt();
    q.finish();
    if (version > schemaVersion) {
        close();
        return fail(path, QString("written by a newer version of the program (schema %1)").arg(version));
    }
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok")) {
        const QSqlError e = q.lastError();
        const QString why = e.isValid() ? refusal(e, path) : "the database is damaged (" + q.value(0).toString() + ")";
        close();
        return fail(path, why);
    }
    q.finish();
    // The events of a file that says it has a schema must read as that schema has them: a
    // table of other columns is damaged, refused before anything in the file changes
    // instead of opening to a history that cannot be read.
    if (version > 0) {
        QStringList columns;
        for (int v = 0; v < version; ++v)
            if (*columnsOfVersion[v]) columns << QString::fromLatin1(columnsOfVersion[v]);
        if (!q.exec("SELECT " + columns.join(QStringLiteral(", ")) + " FROM events LIMIT 0") ||
            (version >= 4 && !q.exec(QStringLiteral("SELECT at, room, series, value, text, (SELECT host FROM "
                                                    "history_rooms LIMIT 0) FROM history LIMIT 0"))) ||
            (version >= 6 &&
             !q.exec(QStringLiteral("SELECT room, day, onMs, outMs, lamp FROM history_days LIMIT 0"))) ||
            (version >= 8 &&
             (!q.exec(QStringLiteral("SELECT event, author, at, until, comment FROM event_acks LIMIT 0")) ||
              !q.exec(QStringLiteral("SELECT id, at, author, action, rooms, outcome FROM audit LIMIT 0")))) ||
            (version >= 9 && (!q.exec("SELECT " + windowColumns() + " FROM maintenance_windows LIMIT 0") ||
                              !q.exec(QStringLiteral("SELECT event, window FROM event_maintenance LIMIT 0")))) ||
            (version >= 10 && !scheduleStore::readable(q, version)) ||
            (version >= 12 &&
             !q.exec(QStringLiteral("SELECT day, kind, host, hours, carried FROM event_days LIMIT 0")))) {
            const QSqlError e = q.lastError();
            close();
            return fail(path, refusal(e, path));
        }
        q.finish();
    }
    // Accepted: from here on the file is the store's, and kept to the user alone.
    if (!made && (found.st_mode & 07777) != 0600) ::fchmodat(AT_FDCWD, name.constData(), 0600, AT_SYMLINK_NOFOLLOW);
    for (const char* beside : {"-wal", "-shm"})
        ::fchmodat(AT_FDCWD, (name + beside).constData(), 0600, AT_SYMLINK_NOFOLLOW);
    if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !exec(QStringLiteral("PRAGMA synchronous=NORMAL")) ||
        !migrate(version)) {
        const QString why = m_error;
        close();
        return fail(path, why);
    }
    return true;
}

bool eventStore::migrate(int from)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    for (int v = from; v < schemaVersion; ++v) {
        if (!db.transaction()) return fail("migration", whyOf(db.lastError()));
        bool ok = true;
        for (const char* sql : migrationSteps[v])
            if (sql && !(ok = exec(QString::fromLatin1(sql)))) break;
        // The day totals are made from the rows already there, in the step's transaction,
        // once: by the last step that changed what they count (a file made before the
        // totals took the step that brought them on the way).
        if (ok && v + 1 == 7) ok = m_history.rebuildDays() || failSql(m_history.lastError());
        if (ok && v + 1 == 12) ok = m_history.rebuildEventDays() || failSql(m_history.lastError());
        if (ok) ok = exec(QStringLiteral("PRAGMA user_version=%1").arg(v + 1));
        if (!ok) {
            const QString why = m_error;
            db.rollback();
            return fail(QString("migration to schema %1").arg(v + 1), why);
        }
        if (!db.commit()) return fail("migration", whyOf(db.lastError()));
    }
    return true;
}

void eventStore::close()
{
    if (!m_open && !QSqlDatabase::contains(m_conn)) return;
    m_open = false;
    m_history.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_conn);
}

std::vector<eventRecord> eventStore::load(int recentClosed, bool* ok)
{
    std::vector<eventRecord> out;
    if (ok) *ok = false;
    if (!m_open) return out;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    const QString cols = eventColumns();
    // Each part is found through an index (cleared, or the one of the events still to be
    // mailed), so a store of millions of closed events is read as fast as a small one; each
    // event's acknowledgement and maintenance mark (at most one each: keyed by the event)
    // come with it.
    if (!q.exec("SELECT u.*, a.author, a.at, a.until, a.comment, m.window FROM (SELECT " + cols + " FROM (SELECT " +
                cols + " FROM events WHERE cleared IS NOT NULL ORDER BY cleared DESC LIMIT " +
                QString::number(recentClosed) + ") UNION SELECT " + cols +
                " FROM events WHERE unmailed <> 0 UNION SELECT " + cols +
                " FROM events WHERE cleared IS NULL) u LEFT JOIN event_acks a ON a.event = u.id LEFT JOIN "
                "event_maintenance m ON m.event = u.id ORDER BY u.opened, u.id")) {
        failSql(q.lastError());
        return out;
    }
    while (q.next()) {
        eventRecord e = recordOf(q);
        if (!q.isNull(8)) ackOf(q.value(8), q.value(9), q.value(10), q.value(11), e);
        if (!q.isNull(12)) e.maintenance = markOf(q.value(12));
        out.push_back(std::move(e));
    }
    if (q.lastError().isValid()) {
        failSql(q.lastError());
        return {};
    }
    if (ok) *ok = true;
    return out;
}

bool eventStore::ackOf(const QVariant& author, const QVariant& at, const QVariant& until, const QVariant& comment,
                       eventRecord& into)
{
    into.dropAck();
    // A row of another program or a damaged one is no acknowledgement: its author must be
    // a name, its times times.
    const auto isNumber = [](const QVariant& v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    };
    const auto isText = [](const QVariant& v) { return v.typeId() == QMetaType::QString; };
    if (!isText(author) || !isNumber(at) || (!until.isNull() && !isNumber(until)) ||
        (!comment.isNull() && !isText(comment)))
        return false;
    // Texts as stored: they are made one line where they are shown.
    const QString who = author.toString();
    const qint64 atMs = at.toLongLong(), untilMs = until.isNull() ? 0 : until.toLongLong();
    constexpr qint64 year9999 = 253402300799999;
    if (who.isEmpty() || who.size() > maxAuthor || atMs <= 0 || atMs > year9999 || untilMs < 0 || untilMs > year9999)
        return false;
    into.ackBy = who;
    into.ackAt = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    if (!until.isNull()) into.ackUntil = QDateTime::fromMSecsSinceEpoch(untilMs, Qt::UTC);
    into.ackComment = comment.toString().left(maxComment);
    return true;
}

qint64 eventStore::maxId()
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!m_open || !q.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM events")) || !q.next()) return 0;
    return q.value(0).toLongLong();
}

bool eventStore::write(const std::vector<storeOp>& ops, const std::vector<historyChange>& history)
{
    return write(ops, std::span<const std::vector<historyChange>>(&history, 1));
}

bool eventStore::write(const std::vector<storeOp>& ops, std::span<const std::vector<historyChange>> history)
{
    if (!m_open) return fail(m_path, "not open");
    if (ops.empty() && std::all_of(history.begin(), history.end(), [](const auto& b) { return b.empty(); }))
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!db.transaction()) return fail(m_path, whyOf(db.lastError()));
    QSqlQuery ins(db), clr(db), mail(db), ack(db), unack(db), mark(db);
    bool ok =
        mark.prepare(QStringLiteral("INSERT OR REPLACE INTO event_maintenance (event, window) VALUES (?, ?)")) &&
        ack.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO event_acks (event, author, at, until, comment) VALUES (?, ?, ?, ?, ?)")) &&
        unack.prepare(QStringLiteral("DELETE FROM event_acks WHERE event = ?")) &&
        ins.prepare(QStringLiteral("INSERT OR REPLACE INTO events (id, opened, cleared, host, room, kind, detail, "
                                   "unmailed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")) &&
        clr.prepare(QStringLiteral("UPDATE events SET cleared = ?, unmailed = ? WHERE id = ?")) &&
        mail.prepare(QStringLiteral("UPDATE events SET unmailed = ? WHERE id = ?"));
    std::vector<qint64> cleared; // the events whose hours the problems' days take now
    for (size_t i = 0; ok && i < ops.size(); ++i) {
        const eventRecord& r = ops[i].rec;
        if (ops[i].what == storeOp::clear || (ops[i].what == storeOp::insert && r.cleared.isValid()))
            cleared.push_back(r.id);
        if (ops[i].what == storeOp::insert) {
            ins.bindValue(0, r.id);
            ins.bindValue(1, toMs(r.opened));
            ins.bindValue(2,
                          r.cleared.isValid() ? QVariant(toMs(r.cleared)) : QVariant(QMetaType(QMetaType::LongLong)));
            // An empty text is a text, never NULL (an event of the program has no host).
            auto text = [](const QString& t) { return t.isNull() ? QStringLiteral("") : t; };
            ins.bindValue(3, text(r.host));
            ins.bindValue(4, text(r.roomName));
            ins.bindValue(5, text(r.kind));
            ins.bindValue(6, text(r.detail));
            ins.bindValue(7, r.unmailed);
            ok = ins.exec() || failSql(ins.lastError());
            // The mark is made with the event and never changes.
            if (ok && r.inMaintenance()) {
                mark.bindValue(0, r.id);
                mark.bindValue(1, r.maintenance.left(maintenanceWindow::maxName));
                ok = mark.exec() || failSql(mark.lastError());
            }
        } else if (ops[i].what == storeOp::clear) {
            clr.bindValue(0, toMs(r.cleared));
            clr.bindValue(1, r.unmailed);
            clr.bindValue(2, r.id);
            ok = clr.exec() || failSql(clr.lastError());
        } else if (ops[i].what == storeOp::mailState) {
            mail.bindValue(0, r.unmailed);
            mail.bindValue(1, r.id);
            ok = mail.exec() || failSql(mail.lastError());
        }
        // The event's acknowledgement as it stands, with the event itself (an insert) or
        // on its own.
        if (ok && (ops[i].what == storeOp::insert || ops[i].what == storeOp::acknowledge || ops[i].ackToo)) {
            if (r.isAcknowledged()) {
                ack.bindValue(0, r.id);
                ack.bindValue(1, r.ackBy);
                ack.bindValue(2, toMs(r.ackAt));
                ack.bindValue(3, r.ackUntil.isValid() ? QVariant(toMs(r.ackUntil))
                                                      : QVariant(QMetaType(QMetaType::LongLong)));
                ack.bindValue(4, r.ackComment.isNull() ? QStringLiteral("") : r.ackComment);
                ok = ack.exec() || failSql(ack.lastError());
            } else {
                unack.bindValue(0, r.id);
                ok = unack.exec() || failSql(unack.lastError());
            }
        }
    }
    if (ok && !m_history.addEventDays(cleared)) ok = failSql(m_history.lastError());
    if (ok && !m_history.write(history)) ok = failSql(m_history.lastError());
    if (finish(db, ok)) return true;
    m_history.reset(); // the rooms it numbered in this transaction are gone with it
    return false;
}

int eventStore::prune(const QDateTime& clearedBefore, int most)
{
    if (!m_open) return -1;
    // The events and the problems' days made from what is left go together.
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!db.transaction()) {
        failSql(db.lastError());
        return -1;
    }
    QSqlQuery q(db);
    // An event the digests have yet to tell stays until it is told.
    const QString which = QStringLiteral("cleared IS NOT NULL AND cleared < ? AND unmailed = 0");
    q.prepare(most < 0 ? "DELETE FROM events WHERE " + which
                       : "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE " + which + " LIMIT ?)");
    q.bindValue(0, toMs(clearedBefore));
    if (most >= 0) q.bindValue(1, most);
    bool ok = q.exec() || failSql(q.lastError());
    const int n = ok ? q.numRowsAffected() : -1;
    // Those events touched no day after the one they were cleared before. The days are made
    // anew by a prune's last step (fewer than `most` removed), not by each step: each would
    // read again every event its later steps remove.
    const bool last = most < 0 || n < most;
    if (ok && last && (n > 0 || m_eventDaysStale || most < 0) && !m_history.rebuildEventDays(toMs(clearedBefore)))
        ok = failSql(m_history.lastError());
    if (ok && db.commit()) {
        m_eventDaysStale = !last && (m_eventDaysStale || n > 0);
        return n;
    }
    if (ok) failSql(db.lastError());
    db.rollback();
    return -1;
}

roomHistory eventStore::roomOf(const QString& host, qint64 fromMs, qint64 toMs)
{
    roomHistory h = m_history.room(host, fromMs, toMs);
    if (!h.available) return h;
    // The room's events come from their own table.
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    q.prepare("SELECT " + eventColumns() +
              " FROM events WHERE host = :host AND opened < :to AND (cleared IS NULL OR cleared >= :from) ORDER BY "
              "opened, id");
    q.bindValue(QStringLiteral(":host"), host);
    q.bindValue(QStringLiteral(":from"), fromMs);
    q.bindValue(QStringLiteral(":to"), toMs);
    if (!q.exec()) {
        h = roomHistory();
        h.host = host;
        h.fromMs = fromMs;
        h.toMs = toMs;
        h.available = false;
        h.error = q.lastError().text();
        return h;
    }
    while (q.next()) h.events.push_back(recordOf(q));
    return h;
}

int eventStore::pruneHistory(qint64 beforeMs, int most)
{
    if (!m_open) return -1;
    // The rows and the day totals made from what is left go together: a step that fails
    // half-way (a full disk) leaves both as they were.
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!db.transaction()) {
        failSql(db.lastError());
        return -1;
    }
    const int n = m_history.prune(beforeMs, most);
    if (n >= 0 && db.commit()) return n;
    failSql(n < 0 ? m_history.lastError() : db.lastError());
    db.rollback();
    m_history.reset();
    return -1;
}

QString eventStore::author()
{
    // The account the session runs as, as the system names it (never a name typed or
    // taken from the environment, which anyone may set).
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(size > 0 ? size : 16384));
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

bool eventStore::writeAudit(const std::vector<auditEntry>& entries)
{
    if (!m_open) return fail(m_path, "not open");
    if (entries.empty()) return true;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!db.transaction()) return fail(m_path, whyOf(db.lastError()));
    QSqlQuery ins(db);
    bool ok =
        ins.prepare(QStringLiteral("INSERT INTO audit (at, author, action, rooms, outcome) VALUES (?, ?, ?, ?, ?)"));
    auto text = [](const QString& t) { return t.isNull() ? QStringLiteral("") : t.left(maxAuditText); };
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const auditEntry& e = entries[i];
        ins.bindValue(0, toMs(e.at));
        ins.bindValue(1, text(e.author));
        ins.bindValue(2, text(e.action));
        ins.bindValue(3, text(e.rooms));
        ins.bindValue(4, text(e.outcome));
        ok = ins.exec() || failSql(ins.lastError());
    }
    return finish(db, ok);
}

bool eventStore::auditOf(const QVariant& id, const QVariant& at, const QVariant& author, const QVariant& action,
                         const QVariant& rooms, const QVariant& outcome, auditEntry& into)
{
    const auto isNumber = [](const QVariant& v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    };
    const auto isText = [](const QVariant& v) {
        return v.typeId() == QMetaType::QString && v.toString().size() <= maxAuditText;
    };
    if (!isNumber(id) || !isNumber(at) || !isText(author) || !isText(action) || !isText(rooms) || !isText(outcome))
        return false;
    const qint64 atMs = at.toLongLong();
    constexpr qint64 year9999 = 253402300799999;
    if (atMs <= 0 || atMs > year9999) return false;
    into.id = id.toLongLong();
    into.at = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    into.author = author.toString();
    into.action = action.toString();
    into.rooms = rooms.toString();
    into.outcome = outcome.toString();
    return true;
}

std::vector<auditEntry> eventStore::audit(const auditQuery& aq, bool* ok, bool* more)
{
    std::vector<auditEntry> out;
    if (ok) *ok = false;
    if (more) *more = false;
    if (!m_open) return out;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT id, at, author, action, rooms, outcome FROM audit WHERE at >= ? AND at <= ?");
    if (!aq.author.isEmpty()) sql += QStringLiteral(" AND author = ?");
    // A part of the rooms as it stands, never a pattern: "%" and "_" are what they are.
    if (!aq.room.isEmpty()) sql += QStringLiteral(" AND instr(lower(rooms), lower(?)) > 0");
    // A page goes on from a line read before, in the order of the time and then the id.
    const bool paged = aq.pastId > 0;
    if (paged) sql += aq.newer ? QStringLiteral(" AND (at, id) > (?, ?)") : QStringLiteral(" AND (at, id) < (?, ?)");
    sql += aq.newer ? QStringLiteral(" ORDER BY at, id LIMIT ?") : QStringLiteral(" ORDER BY at DESC, id DESC LIMIT ?");
    if (!q.prepare(sql)) {
        failSql(q.lastError());
        return out;
    }
    const int most = std::max(0, aq.most);
    int n = 0;
    q.bindValue(n++, aq.fromMs);
    q.bindValue(n++, aq.toMs);
    if (!aq.author.isEmpty()) q.bindValue(n++, aq.author);
    if (!aq.room.isEmpty()) q.bindValue(n++, aq.room);
    if (paged) {
        q.bindValue(n++, aq.pastMs);
        q.bindValue(n++, aq.pastId);
    }
    q.bindValue(n++, qint64(most) + 1); // one more than asked says whether more are left
    if (!q.exec()) {
        failSql(q.lastError());
        return out;
    }
    qint64 chars = 0;
    bool left = false;
    while (q.next()) {
        auditEntry e;
        if (!auditOf(q.value(0), q.value(1), q.value(2), q.value(3), q.value(4), q.value(5), e)) continue;
        chars += e.author.size() + e.action.size() + e.rooms.size() + e.outcome.size();
        // What a read holds ends it where the line begins (the first line is always taken).
        if (int(out.size()) == most || (chars > maxAuditReadChars && !out.empty())) {
            left = true;
            break;
        }
        out.push_back(std::move(e));
    }
    if (q.lastError().isValid()) {
        failSql(q.lastError());
        return {};
    }
    if (aq.newer) std::reverse(out.begin(), out.end());
    if (ok) *ok = true;
    if (more) *more = left;
    return out;
}

int eventStore::pruneAudit(qint64 beforeMs, int most)
{
    if (!m_open) return -1;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("DELETE FROM audit WHERE id IN (SELECT id FROM audit WHERE at < ? LIMIT ?)"));
    q.bindValue(0, beforeMs);
    q.bindValue(1, std::max(0, most));
    if (!q.exec()) {
        failSql(q.lastError());
        return -1;
    }
    return q.numRowsAffected();
}

QString eventStore::markOf(const QVariant& window)
{
    if (window.typeId() != QMetaType::QString) return {};
    return window.toString().left(maintenanceWindow::maxName);
}

QString eventStore::windowColumns()
{
    return QStringLiteral("id, name, rooms, words, hosts, repeat, fromMs, toMs, days, startMinute, endMinute, zone, "
                          "comment, author, changed");
}

bool eventStore::windowOf(const QVariant* v, maintenanceWindow& into)
{
    into = maintenanceWindow();
    const auto isNumber = [](const QVariant& x) {
        return x.typeId() == QMetaType::LongLong || x.typeId() == QMetaType::Int;
    };
    const auto isText = [](const QVariant& x, qsizetype most) {
        return x.typeId() == QMetaType::QString && x.toString().size() <= most;
    };
    constexpr qint64 year9999 = 253402300799999;
    const auto isTime = [&isNumber](const QVariant& x) {
        return isNumber(x) && x.toLongLong() > 0 && x.toLongLong() <= year9999;
    };
    // A row of another program or a damaged one is no window: each field its type, its
    // texts no longer than the dialog keeps, its times times.
    const qsizetype mostHosts = qsizetype(maintenanceWindow::maxHosts) * 256;
    if (!isNumber(v[0]) || !isText(v[1], maintenanceWindow::maxName) || !isNumber(v[2]) ||
        !isText(v[3], maintenanceWindow::maxText) || !isText(v[4], mostHosts) || !isNumber(v[5]) || !isNumber(v[8]) ||
        !isNumber(v[9]) || !isNumber(v[10]) || !isText(v[11], 64) || !isText(v[12], maintenanceWindow::maxText) ||
        !isText(v[13], maxAuthor) || !isTime(v[14]))
        return false;
    const qint64 rooms = v[2].toLongLong(), repeat = v[5].toLongLong();
    if (rooms < 0 || rooms > 1 || repeat < 0 || repeat > 1) return false;
    into.id = v[0].toLongLong();
    into.name = v[1].toString();
    into.rooms = rooms == 1 ? maintenanceWindow::choice::hosts : maintenanceWindow::choice::words;
    into.words = v[3].toString();
    if (into.rooms == maintenanceWindow::choice::hosts) into.hosts = v[4].toString().split(u'\n', Qt::SkipEmptyParts);
    into.when = repeat == 1 ? maintenanceWindow::repeat::weekly : maintenanceWindow::repeat::once;
    if (into.when == maintenanceWindow::repeat::once) {
        if (!isTime(v[6]) || !isTime(v[7])) return false;
        into.from = QDateTime::fromMSecsSinceEpoch(v[6].toLongLong(), Qt::UTC);
        into.to = QDateTime::fromMSecsSinceEpoch(v[7].toLongLong(), Qt::UTC);
    }
    const qint64 days = v[8].toLongLong(), start = v[9].toLongLong(), end = v[10].toLongLong();
    if (days < 0 || days > 0x7f || start < 0 || start >= 24 * 60 || end < 0 || end >= 24 * 60) return false;
    into.days = int(days);
    into.startMinute = int(start);
    into.endMinute = int(end);
    into.timeZone = v[11].toString().toLatin1();
    into.comment = v[12].toString();
    into.author = v[13].toString();
    into.changed = QDateTime::fromMSecsSinceEpoch(v[14].toLongLong(), Qt::UTC);
    // The rule's own check last: a zone that is not known, an end before the start.
    return maintenance::check(into).isEmpty();
}

std::vector<maintenanceWindow> eventStore::windows(bool* ok)
{
    std::vector<maintenanceWindow> out;
    if (ok) *ok = false;
    if (!m_open) return out;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    // The windows are the operators' own: a few hundred at most; a file holding more than
    // a bound has them cut there.
    if (!q.exec("SELECT " + windowColumns() + " FROM maintenance_windows ORDER BY id LIMIT " +
                QString::number(maxWindows))) {
        failSql(q.lastError());
        return out;
    }
    QVariant v[15];
    while (q.next()) {
        for (int i = 0; i < 15; ++i) v[i] = q.value(i);
        maintenanceWindow w;
        if (windowOf(v, w)) out.push_back(std::move(w));
    }
    if (q.lastError().isValid()) {
        failSql(q.lastError());
        return {};
    }
    if (ok) *ok = true;
    return out;
}

bool eventStore::writeWindows(const std::vector<maintenanceWindow>& windows)
{
    if (!m_open) return fail(m_path, "not open");
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!db.transaction()) return fail(m_path, whyOf(db.lastError()));
    QSqlQuery ins(db);
    bool ok = exec(QStringLiteral("DELETE FROM maintenance_windows")) &&
              ins.prepare("INSERT INTO maintenance_windows (" + windowColumns() +
                          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto text = [](const QString& t) { return t.isNull() ? QStringLiteral("") : t; };
    const QVariant none{QMetaType(QMetaType::LongLong)};
    for (size_t i = 0; ok && i < windows.size() && i < size_t(maxWindows); ++i) {
        const maintenanceWindow& w = windows[i];
        const bool once = w.when == maintenanceWindow::repeat::once;
        ins.bindValue(0, w.id);
        ins.bindValue(1, text(w.name));
        ins.bindValue(2, w.rooms == maintenanceWindow::choice::hosts ? 1 : 0);
        ins.bindValue(3, text(w.words));
        ins.bindValue(4, w.rooms == maintenanceWindow::choice::hosts ? w.hosts.join(u'\n') : QStringLiteral(""));
        ins.bindValue(5, once ? 0 : 1);
        ins.bindValue(6, once && w.from.isValid() ? QVariant(toMs(w.from)) : none);
        ins.bindValue(7, once && w.to.isValid() ? QVariant(toMs(w.to)) : none);
        ins.bindValue(8, w.days);
        ins.bindValue(9, w.startMinute);
        ins.bindValue(10, w.endMinute);
        ins.bindValue(11, text(QString::fromLatin1(w.timeZone)));
        ins.bindValue(12, text(w.comment));
        ins.bindValue(13, text(w.author));
        ins.bindValue(14, toMs(w.changed));
        ok = ins.exec() || failSql(ins.lastError());
    }
    return finish(db, ok);
}
