#include "events/eventStore.h"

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
};
static_assert(std::size(migrationSteps) == eventStore::schemaVersion);
// The columns each of those steps brings to the events, in order.
constexpr const char* columnsOfVersion[] = {
    "id, opened, cleared, host, room, kind", "detail", "unmailed", "", "", "", ""};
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
    else if (errno == EEXIST) fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return fail(path, err == ELOOP ? QStringLiteral("a symbolic link, not the events' database; left as it is")
                                       : QString::fromLocal8Bit(strerror(err)));
    }
    struct stat found {};
    const bool plain = ::fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && found.st_uid == ::geteuid();
    // Closed before SQLite opens the file: closing any descriptor of a file drops every
    // lock the process holds on it, SQLite's included.
    ::close(fd);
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
             !q.exec(QStringLiteral("SELECT room, day, onMs, outMs, lamp FROM history_days LIMIT 0")))) {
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
    // mailed), so a store of millions of closed events is read as fast as a small one.
    if (!q.exec("SELECT " + cols + " FROM (SELECT " + cols +
                " FROM events WHERE cleared IS NOT NULL ORDER BY cleared DESC LIMIT " + QString::number(recentClosed) +
                ") UNION SELECT " + cols + " FROM events WHERE unmailed <> 0 UNION SELECT " + cols +
                " FROM events WHERE cleared IS NULL ORDER BY opened, id")) {
        failSql(q.lastError());
        return out;
    }
    while (q.next()) out.push_back(recordOf(q));
    if (q.lastError().isValid()) {
        failSql(q.lastError());
        return {};
    }
    if (ok) *ok = true;
    return out;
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
    QSqlQuery ins(db), clr(db), mail(db);
    bool ok =
        ins.prepare(QStringLiteral("INSERT OR REPLACE INTO events (id, opened, cleared, host, room, kind, detail, "
                                   "unmailed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")) &&
        clr.prepare(QStringLiteral("UPDATE events SET cleared = ?, unmailed = ? WHERE id = ?")) &&
        mail.prepare(QStringLiteral("UPDATE events SET unmailed = ? WHERE id = ?"));
    for (size_t i = 0; ok && i < ops.size(); ++i) {
        const eventRecord& r = ops[i].rec;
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
        } else if (ops[i].what == storeOp::clear) {
            clr.bindValue(0, toMs(r.cleared));
            clr.bindValue(1, r.unmailed);
            clr.bindValue(2, r.id);
            ok = clr.exec() || failSql(clr.lastError());
        } else {
            mail.bindValue(0, r.unmailed);
            mail.bindValue(1, r.id);
            ok = mail.exec() || failSql(mail.lastError());
        }
    }
    if (ok && !m_history.write(history)) ok = failSql(m_history.lastError());
    if (ok && db.commit()) return true;
    if (ok) failSql(db.lastError());
    const QString why = m_error;
    db.rollback();
    m_history.reset(); // the rooms it numbered in this transaction are gone with it
    return fail(m_path, why);
}

int eventStore::prune(const QDateTime& clearedBefore, int most)
{
    if (!m_open) return -1;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // An event the digests have yet to tell stays until it is told.
    const QString which = QStringLiteral("cleared IS NOT NULL AND cleared < ? AND unmailed = 0");
    q.prepare(most < 0 ? "DELETE FROM events WHERE " + which
                       : "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE " + which + " LIMIT ?)");
    q.bindValue(0, toMs(clearedBefore));
    if (most >= 0) q.bindValue(1, most);
    if (!q.exec()) {
        failSql(q.lastError());
        return -1;
    }
    return q.numRowsAffected();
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
