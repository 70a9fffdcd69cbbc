#pragma once
// The events' database: one SQLite file (Qt SQL's SQLite driver) in the user's data
// folder, private to the user (0600), in WAL mode. The schema carries its version
// (PRAGMA user_version) and is migrated forward step by step when an older file is
// opened; a file of a newer version is left alone. Plain and synchronous: one instance
// is used on one thread only (eventRecorder runs it on a thread of its own).
#include "events/eventRecord.h"

#include <QDateTime>
#include <QString>

#include <vector>

// One change to write.
struct storeOp {
    enum kind { insert, clear } what = insert;
    eventRecord rec; // insert: the whole event; clear: id and cleared
};

class eventStore {
public:
    static constexpr int schemaVersion = 2;

    eventStore();
    ~eventStore();
    eventStore(const eventStore&) = delete;
    eventStore& operator=(const eventStore&) = delete;

    // Where the program keeps its events.
    static QString defaultPath();

    // Opens (creating when absent) and migrates; false with lastError() when the file is
    // damaged, locked, of a newer version or cannot be made. A damaged file is never
    // replaced or changed.
    bool open(const QString& path);
    bool isOpen() const { return m_open; }
    void close();

    // Every open event and the newest closed ones (at most recentClosed), the oldest opened first.
    std::vector<eventRecord> load(int recentClosed);
    qint64 maxId();
    // All changes in one transaction; false with lastError() when it could not be written.
    bool write(const std::vector<storeOp>& ops);
    // Removes events cleared before the time; the number removed, -1 on failure.
    int prune(const QDateTime& clearedBefore);
    // The version of the file as it stands (0 for a new one).
    int fileVersion();

    QString lastError() const { return m_error; }
    QString path() const { return m_path; }

private:
    bool exec(const QString& sql);
    bool migrate(int from);
    bool fail(const QString& what, const QString& why);

    QString m_conn;
    QString m_path;
    QString m_error;
    bool m_open = false;
};
