#pragma once
// The events' database: one SQLite file (Qt SQL's SQLite driver) in the user's data
// folder, private to the user (0600), in WAL mode. The schema carries its version
// (PRAGMA user_version) and is migrated forward step by step when an older file is
// opened. A file the store refuses (damaged, locked by another program, of a newer
// version, a symbolic link or not the user's own) is left exactly as it is. Plain and
// synchronous: one instance is used on one thread only (eventRecorder runs it on a
// thread of its own).
#include "records/auditRecord.h"
#include "records/eventRecord.h"
#include "events/maintenanceWindow.h"
#include "historystore/historyStore.h"

#include <QDateTime>
#include <QString>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;
class QVariant;

#include <vector>

// One change to write.
struct storeOp {
    enum kind { insert, clear, mailState, acknowledge } what = insert;
    // insert: the whole event, its acknowledgement too; clear: id, cleared and unmailed;
    // mailState: id and unmailed; acknowledge: id and the acknowledgement (none: removed).
    eventRecord rec;
    bool ackToo = false; // a clear or mailState that writes the acknowledgement as well
};

class eventStore {
public:
    static constexpr int schemaVersion = 12;
    // The longest author and comment of an acknowledgement kept.
    static constexpr int maxAuthor = 256, maxComment = 2000;

    eventStore();
    ~eventStore();
    eventStore(const eventStore&) = delete;
    eventStore& operator=(const eventStore&) = delete;

    // Where the program keeps its events.
    static QString defaultPath();

    // Opens (creating when absent) and migrates; false with lastError() when the file is
    // damaged, locked, of a newer version, not a plain file of the user or cannot be
    // made. A refused file is never replaced or changed, its mode included.
    bool open(const QString& path);
    bool isOpen() const { return m_open; }
    void close();

    // Every open event, every one the digests have yet to tell and the newest closed ones
    // (at most recentClosed), the oldest opened first; *ok false (lastError()) when it
    // could not be read.
    std::vector<eventRecord> load(int recentClosed, bool* ok = nullptr);
    qint64 maxId();
    // All changes, the events' and the rooms' history, in one transaction; false with
    // lastError() when it could not be written.
    bool write(const std::vector<storeOp>& ops, const std::vector<historyChange>& history = {});
    // The same, the history's rows in the blocks they were gathered in.
    bool write(const std::vector<storeOp>& ops, std::span<const std::vector<historyChange>> history);
    // Removes events cleared before the time, at most `most` of them (-1: every one); the
    // number removed, -1 on failure.
    int prune(const QDateTime& clearedBefore, int most = -1);
    // Removes history older than the time (historyStore::prune), at most `most` rows, all
    // or nothing; the rows removed, -1 on failure.
    int pruneHistory(qint64 beforeMs, int most);
    // A room's history for its window (historyStore::room) with the room's events that
    // overlap the range, oldest opened first.
    roomHistory roomOf(const QString& host, qint64 fromMs, qint64 toMs);
    // The audit trail: lines added (each its new id), lines read (newest first, *ok false
    // when they could not be, *more true when lines past them are left: beyond q.most, or
    // beyond maxAuditReadChars of texts in all), and lines older than the time removed, at
    // most `most` of them (the number removed, -1 on failure).
    bool writeAudit(const std::vector<auditEntry>& entries);
    std::vector<auditEntry> audit(const auditQuery& q, bool* ok = nullptr, bool* more = nullptr);
    int pruneAudit(qint64 beforeMs, int most);
    // A stored line of the audit trail (false when the row is none: a time that is none,
    // texts that are not texts or longer than any the program writes).
    static bool auditOf(const QVariant& id, const QVariant& at, const QVariant& author, const QVariant& action,
                        const QVariant& rooms, const QVariant& outcome, auditEntry& into);
    static constexpr int maxAuditText = 100000;
    static constexpr qint64 maxAuditReadChars = 32LL * 1024 * 1024;
    // Who acts through this store: the login user of the session (a store that
    // authenticates its users names the authenticated one instead).
    static QString author();
    // The history's queries (open only).
    historyStore& history() { return m_history; }
    // The version of the file as it stands (0 for a new one).
    int fileVersion();

    QString lastError() const { return m_error; }
    QString path() const { return m_path; }
    // The connection (Qt SQL's name) the store's own parts beside it work on: the schedules'.
    QString connectionName() const { return m_conn; }
    // A transaction for those parts: begun (false: lastError()), then ended as finish() ends it.
    bool begin();
    bool end(bool ok);

    // The columns recordOf reads, in its order.
    static QString eventColumns();
    static eventRecord recordOf(const QSqlQuery& q);
    // An acknowledgement's stored row into the event (false, and none, when the row is
    // not one: a missing author, a time that is none).
    static bool ackOf(const QVariant& author, const QVariant& at, const QVariant& until, const QVariant& comment,
                      eventRecord& into);

    // The maintenance windows: all of them as kept (*ok false when they could not be
    // read; a row that is no window is passed over), and the whole set written in their
    // place, all or nothing. At most maxWindows.
    std::vector<maintenanceWindow> windows(bool* ok = nullptr);
    bool writeWindows(const std::vector<maintenanceWindow>& windows);
    static constexpr int maxWindows = 10000;
    // The columns windowOf reads, in its order; a stored row (15 values) into a window
    // (false when the row is none: a field of another type, a text too long, a time that
    // is none, a time zone that is not known, a window the rule refuses).
    static QString windowColumns();
    static bool windowOf(const QVariant* values, maintenanceWindow& into);
    // An event's stored mark of maintenance ("" when the value is none).
    static QString markOf(const QVariant& window);

private:
    bool exec(const QString& sql);
    bool migrate(int from);
    bool fail(const QString& what, const QString& why);
    bool failSql(const QSqlError& e);
    // Ends the transaction on db: committed when ok and the commit succeeds, else rolled
    // back with the error kept (false).
    bool finish(QSqlDatabase& db, bool ok);

    QString m_conn;
    historyStore m_history; // on m_conn
    QString m_path;
    QString m_error;
    bool m_open = false;
    // A prune's steps removed events whose problems' days its last step makes anew.
    bool m_eventDaysStale = false;
};
