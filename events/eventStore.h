#pragma once
// The events' database: one SQLite file (Qt SQL's SQLite driver) in the user's data
// folder, private to the user (0600), in WAL mode. The schema carries its version
// (PRAGMA user_version) and is migrated forward step by step when an older file is
// opened. A file the store refuses (damaged, locked by another program, of a newer
// version, a symbolic link or not the user's own) is left exactly as it is. Plain and
// synchronous: one instance is used on one thread only (eventRecorder runs it on a
// thread of its own).
#include "events/eventRecord.h"
#include "events/historyStore.h"

#include <QDateTime>
#include <QString>

class QSqlError;
class QSqlQuery;

#include <vector>

// One change to write.
struct storeOp {
    enum kind { insert, clear, mailState } what = insert;
    eventRecord rec; // insert: the whole event; clear: id, cleared and unmailed; mailState: id and unmailed
};

class eventStore {
public:
    static constexpr int schemaVersion = 7;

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
    // The history's queries (open only).
    historyStore& history() { return m_history; }
    // The version of the file as it stands (0 for a new one).
    int fileVersion();

    QString lastError() const { return m_error; }
    QString path() const { return m_path; }

    // The columns recordOf reads, in its order.
    static QString eventColumns();
    static eventRecord recordOf(const QSqlQuery& q);

private:
    bool exec(const QString& sql);
    bool migrate(int from);
    bool fail(const QString& what, const QString& why);
    bool failSql(const QSqlError& e);

    QString m_conn;
    historyStore m_history; // on m_conn
    QString m_path;
    QString m_error;
    bool m_open = false;
};
