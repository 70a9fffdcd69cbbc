#include "events/eventStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The steps that bring a file of version i to version i + 1, in order. A step runs in
// the same transaction as the version mark it leads to, so a file never stands half
// migrated.
constexpr const char* migrationSteps[][3] = {
    // 0 -> 1: the events themselves.
    {"CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, "
     "host TEXT NOT NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL)",
     nullptr, nullptr},
    // 1 -> 2: the detail of each event, and the open ones found without a scan.
    {"ALTER TABLE events ADD COLUMN detail TEXT NOT NULL DEFAULT ''",
     "CREATE INDEX events_cleared ON events (cleared)", nullptr},
};
static_assert(std::size(migrationSteps) == eventStore::schemaVersion);

qint64 toMs(const QDateTime& t) { return t.isValid() ? t.toMSecsSinceEpoch() : 0; }
QDateTime fromMs(const QVariant& v)
{
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

eventRecord recordOf(const QSqlQuery& q)
{
    eventRecord r;
    r.id = q.value(0).toLongLong();
    r.opened = fromMs(q.value(1));
    r.cleared = fromMs(q.value(2));
    r.host = q.value(3).toString();
    r.roomName = q.value(4).toString();
    r.kind = q.value(5).toString();
    r.detail = q.value(6).toString();
    return r;
}

} // namespace

eventStore::eventStore()
{
    static std::atomic<int> counter{0};
    m_conn = QStringLiteral("vistrel-events-%1").arg(++counter);
}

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

bool eventStore::exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (q.exec(sql)) return true;
    m_error = q.lastError().text();
    return false;
}

int eventStore::fileVersion()
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        m_error = q.lastError().text();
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
    // Made private before SQLite first writes it; its WAL and shared-memory files take
    // the same permissions from it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path, QString::fromLocal8Bit(strerror(errno)));
    ::fchmod(fd, 0600);
    ::close(fd);

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conn);
        db.setDatabaseName(path);
        // A writer elsewhere holding the file is waited for a little (this runs on the
        // store's own thread, never on the window's).
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) return fail(path, db.lastError().text());
    }
    m_open = true;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok")) {
        const QString why = q.lastError().isValid() ? q.lastError().text() : q.value(0).toString();
        close();
        return fail(path, "the database is damaged (" + why + ")");
    }
    q.finish();
    const int version = fileVersion();
    if (version < 0) {
        const QString why = m_error;
        close();
        return fail(path, why);
    }
    if (version > schemaVersion) {
        close();
        return fail(path, QString("written by a newer version of the program (schema %1)").arg(version));
    }
    // The events of a file that says it has a schema must read as that schema has them: a
    // table of other columns is damaged, refused before anything in the file changes,
    // instead of opening to a history that cannot be read.
    if (version > 0 && !exec(QStringLiteral("SELECT id, opened, cleared, host, room, kind%1 FROM events LIMIT 0")
                                 .arg(version >= 2 ? QStringLiteral(", detail") : QString()))) {
        const QString why = m_error;
        close();
        return fail(path, "the database is damaged (" + why + ")");
    }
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
        if (!db.transaction()) return fail("migration", db.lastError().text());
        bool ok = true;
        for (const char* sql : migrationSteps[v])
            if (sql && !(ok = exec(QString::fromLatin1(sql)))) break;
        if (ok) ok = exec(QStringLiteral("PRAGMA user_version=%1").arg(v + 1));
        if (!ok) {
            const QString why = m_error;
            db.rollback();
            return fail(QString("migration to schema %1").arg(v + 1), why);
        }
        if (!db.commit()) return fail("migration", db.lastError().text());
    }
    return true;
}

void eventStore::close()
{
    if (!m_open && !QSqlDatabase::contains(m_conn)) return;
    m_open = false;
    {
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_conn);
}

std::vector<eventRecord> eventStore::load(int recentClosed)
{
    std::vector<eventRecord> out;
    if (!m_open) return out;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    const QString cols = QStringLiteral("id, opened, cleared, host, room, kind, detail");
    if (!q.exec("SELECT " + cols + " FROM (SELECT " + cols +
                " FROM events WHERE cleared IS NOT NULL ORDER BY cleared DESC LIMIT " + QString::number(recentClosed) +
                ") UNION ALL SELECT " + cols + " FROM events WHERE cleared IS NULL ORDER BY opened, id")) {
        m_error = q.lastError().text();
        return out;
    }
    while (q.next()) out.push_back(recordOf(q));
    return out;
}

qint64 eventStore::maxId()
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!m_open || !q.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM events")) || !q.next()) return 0;
    return q.value(0).toLongLong();
}

bool eventStore::write(const std::vector<storeOp>& ops)
{
    if (!m_open) return fail(m_path, "not open");
    if (ops.empty()) return true;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!db.transaction()) return fail(m_path, db.lastError().text());
    QSqlQuery ins(db), clr(db);
    bool ok = ins.prepare(QStringLiteral("INSERT OR REPLACE INTO events (id, opened, cleared, host, room, kind, detail) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?)")) &&
              clr.prepare(QStringLiteral("UPDATE events SET cleared = ? WHERE id = ?"));
    for (size_t i = 0; ok && i < ops.size(); ++i) {
        const eventRecord& r = ops[i].rec;
        if (ops[i].what == storeOp::insert) {
            ins.bindValue(0, r.id);
            ins.bindValue(1, toMs(r.opened));
            ins.bindValue(2, r.cleared.isValid() ? QVariant(toMs(r.cleared)) : QVariant(QMetaType(QMetaType::LongLong)));
            // An empty text is a text, never NULL (an event of the program has no host).
            auto text = [](const QString& t) { return t.isNull() ? QStringLiteral("") : t; };
            ins.bindValue(3, text(r.host));
            ins.bindValue(4, text(r.roomName));
            ins.bindValue(5, text(r.kind));
            ins.bindValue(6, text(r.detail));
            ok = ins.exec();
            if (!ok) m_error = ins.lastError().text();
        } else {
            clr.bindValue(0, toMs(r.cleared));
            clr.bindValue(1, r.id);
            ok = clr.exec();
            if (!ok) m_error = clr.lastError().text();
        }
    }
    if (ok && db.commit()) return true;
    if (ok) m_error = db.lastError().text();
    const QString why = m_error;
    db.rollback();
    return fail(m_path, why);
}

int eventStore::prune(const QDateTime& clearedBefore)
{
    if (!m_open) return -1;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("DELETE FROM events WHERE cleared IS NOT NULL AND cleared < ?"));
    q.bindValue(0, toMs(clearedBefore));
    if (!q.exec()) {
        m_error = q.lastError().text();
        return -1;
    }
    return q.numRowsAffected();
}
