#pragma once
// The messages an alert channel has yet to deliver, kept on disk so that a restart sends
// what was waiting: one file per message in a folder of the channel's own
// ($XDG_DATA_HOME/Vistrel/alerts/<number>/), named by its place in the queue. The folder
// and files are the user's alone (0700, 0600), never reached through a symbolic link, and
// a file that is no plain file of the user's, or larger than a message ever is, is passed
// over and left where it is.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>

struct queuedAlert {
    qint64 seq = 0; // its place in the queue
    QByteArray id;  // the message's id: the receiver's idempotency key, Matrix's transaction id
    qint64 createdMs = 0;
    QString what; // for the delivery log
    QByteArray body;
    int tries = 0;
};

// One line of a channel's delivery log.
struct deliveryLogEntry {
    QDateTime at; // UTC
    QString what;
    int code = 0; // the HTTP status, 0 when none came
    int tries = 0;
    QString answer; // alertAnswer::shown()
};

class alertQueue {
public:
    static constexpr qsizetype maxFileBytes = 2 * 1024 * 1024;

    // Reads what the folder holds (created when missing). error() says why it cannot be used.
    explicit alertQueue(const QString& folder);
    static QString folderOf(qint64 channelId);

    const QString& error() const { return m_error; }
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    queuedAlert& front() { return m_items.front(); }

    // Kept on disk before it returns; false (and nothing queued) when it cannot be written.
    bool push(queuedAlert a);
    // The front's tries written again.
    bool update();
    // Delivered or given up.
    void pop();
    // Every message, and the folder (the channel was removed).
    void removeAll();

    // The delivery log kept beside the messages ("delivery.log", one line an entry, the
    // newest last): read at the start, written whole after each entry.
    QList<deliveryLogEntry> readLog(qsizetype most) const;
    bool writeLog(const QList<QByteArray>& lines);
    static QByteArray encodeLog(const deliveryLogEntry& e);
    static bool decodeLog(const QByteArray& line, deliveryLogEntry& e);

    // A message's file as written, and one read back (false when it is not one).
    static QByteArray encode(const queuedAlert& a);
    static bool decode(const QByteArray& bytes, queuedAlert& a);

private:
    QString pathOf(qint64 seq) const;
    bool write(const queuedAlert& a, bool sync);
    bool writeWhole(const QString& path, const QByteArray& bytes, bool sync);

    QString m_folder, m_error;
    std::deque<queuedAlert> m_items;
    qint64 m_nextSeq = 1;
};
