#pragma once
// What the poller must remember across its restarts, in small files of its data folder:
// the hosts whose state it has published (so that a room no longer in its list can be
// taken off the broker), the ids of the commands it has taken (so that a command
// delivered again is carried out once) and the command ledger (who asked what of which
// room, and how it ended). The files are private to the user (0600), never
// reached through a symbolic link, and bounded in size: a file that is not a plain file
// of ours, or too large, is refused and not read.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>

namespace pollerFiles {

// The largest file of the data folder the poller reads.
constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

// The lines of the file ("" lines left out); false with why when it exists and cannot be
// read. A missing file is an empty one.
bool readLines(const QString& path, QList<QByteArray>& lines, QString& why);
// Replaces the file with these lines, privately and whole (a new file, then a rename).
bool writeLines(const QString& path, const QList<QByteArray>& lines, QString& why);
// Makes a new private file holding exactly these bytes, on disk when it returns (an
// existing file or a link at its place is refused); false with why, and nothing left.
bool writeNewFile(const QString& path, const QByteArray& bytes, QString& why);
// Makes the file (private) when it is not there and checks it is one appendLine takes.
bool makeAppendable(const QString& path, QString& why);
// Appends one line to the file (made private when new); false with why.
bool appendLine(const QString& path, const QByteArray& line, QString& why);

} // namespace pollerFiles

// The command ids this poller has taken, newest last; the oldest are forgotten beyond
// the bound (a repeat that late is not a broker's redelivery).
class commandIdLedger {
public:
    static constexpr int keptIdsDefault = 20000;
    explicit commandIdLedger(int keptIds = keptIdsDefault) : m_kept(keptIds) {}

    // Reads the ids kept in the file; false with why when it cannot be read.
    bool open(const QString& path, QString& why);
    bool contains(const QString& id) const { return m_ids.contains(id); }
    // Records the id on disk before anything is done for it; false with why when it could
    // not be written (the command is then not carried out).
    bool take(const QString& id, QString& why);

private:
    int m_kept;
    QString m_path;
    QSet<QString> m_ids;
    std::deque<QString> m_order;
    int m_linesInFile = 0;
};

// Every command the poller received, one line per answer it gave (accepted, done, failed,
// refused, duplicate), tab-separated:
//   TIME  AUTHOR  HOST  ID  ACTION  OUTCOME  TEXT
// TIME in UTC (ISO 8601, milliseconds); AUTHOR the broker user the command's topic names
// (the broker let only that user publish there); ID "-" for a command that could not be
// read. No field holds a tab, a line break or another control character, and each is
// bounded. Once the file reaches maxBytes it becomes FILE.1 (one older file is kept) and a
// new one starts, so the ledger never grows past twice that.
class commandLedger {
public:
    static constexpr qint64 maxBytes = 2 * 1024 * 1024;
    static constexpr qsizetype maxField = 512;
    struct entry {
        QDateTime time; // UTC
        QString author, host, id, action, outcome, text;
    };
    // Checks that the file can be written (made private when new); false with why.
    bool open(const QString& path, QString& why);
    bool record(const entry& e, QString& why);
    static QByteArray line(const entry& e);

private:
    QString m_path;
};
