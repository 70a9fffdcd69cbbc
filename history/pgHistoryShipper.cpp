#include "history/pgHistoryShipper.h"

#include "events/eventStore.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryStore.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <map>

namespace {

using historyTime::dayMs;

qint64 floorDay(qint64 t) { return t - ((t % dayMs) + dayMs) % dayMs; }

bool totalled(int series)
{
    return series == int(historySeries::power) || series == int(historySeries::reach) ||
           series == int(historySeries::lampHours);
}

QString newConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("vistrel-history-shipper-%1").arg(++counter);
}

// The most days of one room a round sends (a room silent for years sends its last ones).
constexpr int maxDaysPerRoom = 4000;
// Ids of events the database holds open looked up locally at once.
constexpr int openIdsPerQuery = 500;

} // namespace

struct pgHistoryShipper::worker {
    settings s;
    const platform::workThread* thread = nullptr;
    pgHistoryStore store;
    QString conn = newConnectionName();
    bool localOpen = false;

    ~worker() { closeLocal(); }

    void closeLocal()
    {
        if (!localOpen) return;
        QSqlDatabase::database(conn, false).close();
        QSqlDatabase::removeDatabase(conn);
        localOpen = false;
    }

    // The local file, opened once it exists (it is the recorder's to make).
    QString openLocal()
    {
        if (localOpen) return QString();
        const QFileInfo fi(s.localFile);
        // Not before the recorder has made it: a reader there while it sets the file up
        // would hold it up.
        if (!fi.exists() || fi.size() == 0) return QString();
        if (fi.isSymLink() || !fi.isFile()) return s.localFile + QStringLiteral(": not a plain file; not read");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(s.localFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            const QString why = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(conn);
            return s.localFile + ": " + why;
        }
        localOpen = true;
        return QString();
    }

    // Reads the next round from the local file; "" or why.
    QString readRound(pgHistoryBatch& b, bool& more)
    {
        QSqlDatabase db = QSqlDatabase::database(conn, false);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        auto failed = [&](const QSqlQuery& which) {
            const QString why = s.localFile + ": " + which.lastError().text();
            q.finish();
            db.rollback();
            return why;
        };
        // One read transaction: the rows and the day totals written with them agree.
        if (!db.transaction()) return s.localFile + ": " + db.lastError().text();
        more = false;
        b.changesDone = store.changesDone();
        b.eventsDone = store.eventsDone();
        b.auditDone = store.auditDone();
        // A file the recorder is still setting up holds nothing to send yet.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('history', "
                                   "'history_rooms', 'history_days', 'events')")) ||
            !q.next())
            return failed(q);
        if (q.value(0).toInt() != 4) {
            q.finish();
            db.rollback();
            return QString();
        }
        q.finish();
        // A file made anew (its numbers begin again below the marks) is sent whole
        // again: the keys make what the database has already the same rows.
        qint64 changesFrom = store.changesDone(), eventsFrom = store.eventsDone();
        if (!q.exec(QStringLiteral("SELECT (SELECT COALESCE(MAX(rowid), 0) FROM history), (SELECT COALESCE(MAX(id), "
                                   "0) FROM events)")) ||
            !q.next())
            return failed(q);
        if (q.value(0).toLongLong() < changesFrom) changesFrom = 0;
        if (q.value(1).toLongLong() < eventsFrom) eventsFrom = 0;
        q.finish();
        b.changesDone = changesFrom;
        b.eventsDone = eventsFrom;
        more = false;

        // The change points past the mark, in the order they were recorded.
        std::map<std::pair<qint64, int>, qint64> firstAt; // (local room, series) -> earliest time in the round
        std::map<qint64, QString> hostOf;
        {
            q.prepare(QStringLiteral("SELECT h.rowid, h.at, h.room, r.host, h.series, h.value, h.text FROM history AS "
                                     "h JOIN history_rooms AS r ON r.id = h.room WHERE h.rowid > ? ORDER BY h.rowid "
                                     "LIMIT ?"));
            q.addBindValue(changesFrom);
            q.addBindValue(s.batchRows);
            if (!q.exec()) return failed(q);
            while (q.next()) {
                historyChange c;
                b.changesDone = q.value(0).toLongLong();
                c.atMs = q.value(1).toLongLong();
                const qint64 room = q.value(2).toLongLong();
                c.host = q.value(3).toString();
                const int series = q.value(4).toInt();
                c.series = historySeries(quint8(std::clamp(series, 0, 255)));
                c.value = q.value(5).toLongLong();
                c.text = q.value(6).toString();
                if (series < 0 || series > 255) c.series = historySeries(255); // passed by as the store's to judge
                if (totalled(series)) {
                    auto [it, fresh] = firstAt.try_emplace({room, series}, c.atMs);
                    if (!fresh) it->second = std::min(it->second, c.atMs);
                    hostOf[room] = c.host;
                }
                b.changes.push_back(std::move(c));
            }
            if (!q.isActive() && q.lastError().isValid()) return failed(q);
            q.finish();
            more = qint64(b.changes.size()) >= s.batchRows;
        }

        // The day totals these changes touched: a change closes its series' stretch since
        // the one before it, so a room's days from that one's day on.
        std::map<qint64, qint64> fromDay; // local room -> first day to send
        QSqlQuery prev(db), days(db);
        prev.prepare(QStringLiteral("SELECT MAX(at) FROM history WHERE room = ? AND series = ? AND at < ?"));
        for (const auto& [key, at] : firstAt) {
            prev.addBindValue(key.first);
            prev.addBindValue(key.second);
            prev.addBindValue(at);
            if (!prev.exec()) return failed(prev);
            qint64 from = at;
            if (prev.next() && !prev.value(0).isNull()) from = std::min(from, prev.value(0).toLongLong());
            prev.finish();
            auto [it, fresh] = fromDay.try_emplace(key.first, floorDay(from));
            if (!fresh) it->second = std::min(it->second, floorDay(from));
        }
        days.prepare(QStringLiteral("SELECT day, onMs, outMs, lamp FROM history_days WHERE room = ? AND day >= ? ORDER "
                                    "BY day DESC LIMIT ?"));
        for (const auto& [room, from] : fromDay) {
            days.addBindValue(room);
            days.addBindValue(from);
            days.addBindValue(maxDaysPerRoom);
            if (!days.exec()) return failed(days);
            // The room's days from `from` on are those sent (from the oldest sent, when there
            // were more than a round takes).
            int sent = 0;
            qint64 oldest = from;
            while (days.next()) {
                ++sent;
                oldest = days.value(0).toLongLong();
                pgHistoryBatch::day d;
                d.host = hostOf[room];
                d.dayMs = days.value(0).toLongLong();
                d.onMs = days.value(1).toLongLong();
                d.outMs = days.value(2).toLongLong();
                if (!days.value(3).isNull()) d.lamp = days.value(3).toLongLong();
                b.days.push_back(std::move(d));
            }
            days.finish();
            b.daysFrom.emplace_back(hostOf[room], sent >= maxDaysPerRoom ? oldest : from);
        }

        // The events past the mark, and those the database holds open that have cleared since.
        auto takeEvent = [&](const QSqlQuery& e) {
            eventRecord r;
            r.id = e.value(0).toLongLong();
            r.opened = QDateTime::fromMSecsSinceEpoch(e.value(1).toLongLong(), Qt::UTC);
            if (!e.value(2).isNull()) r.cleared = QDateTime::fromMSecsSinceEpoch(e.value(2).toLongLong(), Qt::UTC);
            r.host = e.value(3).toString();
            r.roomName = e.value(4).toString();
            r.kind = e.value(5).toString();
            r.detail = e.value(6).toString();
            b.events.push_back(std::move(r));
        };
        q.prepare(QStringLiteral("SELECT id, opened, cleared, host, room, kind, detail FROM events WHERE id > ? ORDER "
                                 "BY id LIMIT ?"));
        q.addBindValue(eventsFrom);
        q.addBindValue(s.batchRows);
        if (!q.exec()) return failed(q);
        while (q.next()) {
            takeEvent(q);
            b.eventsDone = b.events.back().id;
        }
        q.finish();
        more = more || qint64(b.events.size()) >= s.batchRows;
        const QList<qint64> open(store.openEvents().cbegin(), store.openEvents().cend());
        for (qsizetype i = 0; i < open.size(); i += openIdsPerQuery) {
            QStringList ids;
            for (qsizetype j = i; j < std::min(open.size(), i + openIdsPerQuery); ++j)
                if (open[j] <= eventsFrom) ids << QString::number(open[j]);
            if (ids.isEmpty()) continue;
            if (!q.exec(QStringLiteral("SELECT id, opened, cleared, host, room, kind, detail FROM events WHERE "
                                       "cleared IS NOT NULL AND id IN (%1)")
                            .arg(ids.join(','))))
                return failed(q);
            while (q.next()) takeEvent(q);
            q.finish();
        }
        if (const QString why = readAudit(db, b, more); !why.isEmpty()) {
            db.rollback();
            return why;
        }
        db.commit();
        return QString();
    }

    // The lines of the local audit trail past the mark (the poller's commands), in the
    // read transaction of readRound; "" or why.
    QString readAudit(QSqlDatabase& db, pgHistoryBatch& b, bool& more)
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // A file of a schema without the trail has none to send.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'audit'")) ||
            !q.next())
            return s.localFile + ": " + q.lastError().text();
        if (q.value(0).toInt() != 1) return QString();
        q.finish();
        qint64 from = store.auditDone();
        // A file made anew numbers its lines from 1 again: they are new lines.
        if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM audit")) || !q.next())
            return s.localFile + ": " + q.lastError().text();
        if (q.value(0).toLongLong() < from) from = 0;
        q.finish();
        b.auditDone = from;
        q.prepare(QStringLiteral("SELECT id, at, author, action, rooms, outcome FROM audit WHERE id > ? ORDER BY id "
                                 "LIMIT ?"));
        q.addBindValue(from);
        q.addBindValue(s.batchRows);
        if (!q.exec()) return s.localFile + ": " + q.lastError().text();
        qint64 read = 0;
        while (q.next()) {
            ++read;
            b.auditDone = q.value(0).toLongLong();
            auditEntry e;
            // A line the store does not take as one is passed by (the mark moves past it).
            if (eventStore::auditOf(q.value(0), q.value(1), q.value(2), q.value(3), q.value(4), q.value(5), e))
                b.audit.push_back(std::move(e));
        }
        if (!q.isActive() && q.lastError().isValid()) return s.localFile + ": " + q.lastError().text();
        q.finish();
        more = more || read >= s.batchRows;
        return QString();
    }

    progress round()
    {
        progress p;
        if (!store.isOpen()) {
            pgConnectionFile where;
            p.error = where.read(s.connectionFile);
            store.setStatementTimeout(s.statementTimeoutMs);
            if (p.error.isEmpty()) p.error = store.open(where, s.site, s.poller, [this] { return thread->stopping(); });
            if (!p.error.isEmpty()) return p;
        }
        p.connected = true;
        if (const QString why = openLocal(); !why.isEmpty()) {
            p.error = why;
            return p;
        }
        p.changesDone = store.changesDone();
        p.eventsDone = store.eventsDone();
        if (!localOpen) {
            p.caughtUp = true;
            return p;
        }
        pgHistoryBatch b;
        bool more = false;
        if (const QString why = readRound(b, more); !why.isEmpty()) {
            p.error = why;
            return p;
        }
        if (!b.changes.empty() || !b.days.empty() || !b.events.empty() || !b.audit.empty() ||
            b.changesDone != store.changesDone() || b.eventsDone != store.eventsDone() ||
            b.auditDone != store.auditDone()) {
            p.error = store.write(b, &p.skipped);
            p.connected = store.isOpen();
            if (!p.error.isEmpty()) return p;
            p.changesWritten = qint64(b.changes.size());
            p.eventsWritten = qint64(b.events.size());
            p.auditWritten = qint64(b.audit.size());
        }
        p.changesDone = store.changesDone();
        p.eventsDone = store.eventsDone();
        p.auditDone = store.auditDone();
        p.caughtUp = !more;
        return p;
    }
};

pgHistoryShipper::pgHistoryShipper(settings s, QObject* parent) : QObject(parent), m_settings(std::move(s))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &pgHistoryShipper::round);
}

pgHistoryShipper::~pgHistoryShipper() { stop(); }

void pgHistoryShipper::start()
{
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("history database"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_timer.start(0);
}

void pgHistoryShipper::stop()
{
    m_timer.stop();
    if (!m_thread) return;
    // The worker goes on the thread that used it: its connections are that thread's.
    m_thread->post([w = std::move(m_worker)]() mutable { w.reset(); });
    m_thread->stop();
    m_thread.reset();
    m_busy = false;
}

void pgHistoryShipper::round()
{
    if (m_busy || !m_thread) return;
    m_busy = true;
    m_thread->post([this, w = m_worker, t = m_thread.get()] {
        const progress p = w->round();
        t->answer(this, [this, p] { finished(p); });
    });
}

void pgHistoryShipper::finished(const progress& p)
{
    m_busy = false;
    const bool reachable = p.connected && p.error.isEmpty();
    if (!m_told || reachable != m_reachable) {
        m_told = true;
        m_reachable = reachable;
        emit reachChanged(reachable, p.error);
    }
    emit roundDone(p);
    if (m_thread) m_timer.start(reachable && !p.caughtUp ? 0 : m_settings.intervalMs);
}
