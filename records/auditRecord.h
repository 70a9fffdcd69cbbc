#pragma once
// One line of the audit trail: who did what to which rooms, when, and how it ended. Kept
// by the events' store, read back by View > Audit... and pruned after its kept days.
#include <QDateTime>
#include <QString>

#include <functional>
#include <limits>
#include <vector>

class QObject;

struct auditEntry {
    qint64 id = 0;
    QDateTime at;    // UTC
    QString author;  // the store's authenticated user
    QString action;  // "Power on", "Acknowledge", "Alerts settings", ...
    QString rooms;   // the rooms' hosts, ", " between them; "" for none
    QString outcome; // "sent", "done", the comment or the failure
};

// Which lines to read: every condition left empty (or at its widest) is no condition.
struct auditQuery {
    QString author; // the author exactly
    QString room;   // a part of the rooms, without regard to case
    qint64 fromMs = 0;
    qint64 toMs = std::numeric_limits<qint64>::max();
    int most = 10000; // the newest this many
    // A page beside a line already read (its time and id; id 0: none): the lines past it,
    // the older ones, or the newer ones when newer is true (the oldest of them this many).
    // The answer is newest first either way.
    qint64 pastMs = 0, pastId = 0;
    bool newer = false;
};

// Where View > Audit... reads the lines: the events' store (eventRecorder), or a team's
// database (teamAudit). The answer comes on receiver's thread (never once it is gone),
// error "" when the lines could be read, more true when there are lines past those read in
// the read's direction (beyond `most`, or beyond what a read may hold).
class auditReader {
public:
    using answer = std::function<void(const std::vector<auditEntry>& lines, bool more, const QString& error)>;
    virtual ~auditReader() = default;
    virtual void readAudit(const auditQuery& q, QObject* receiver, answer done) = 0;
    void queryAudit(const auditQuery& q, QObject* receiver,
                    std::function<void(const std::vector<auditEntry>&, const QString&)> done)
    {
        readAudit(q, receiver,
                  [done = std::move(done)](const std::vector<auditEntry>& lines, bool, const QString& error) {
                      done(lines, error);
                  });
    }
    // Where the lines come from, as the window names it.
    virtual QString auditSourceName() const = 0;
};
