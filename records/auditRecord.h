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
};

// Where View > Audit... reads the lines: the events' store (eventRecorder), or a team's
// database (teamAudit). The answer comes on receiver's thread (never once it is gone),
// error "" when the lines could be read.
class auditReader {
public:
    virtual ~auditReader() = default;
    virtual void queryAudit(const auditQuery& q, QObject* receiver,
                            std::function<void(const std::vector<auditEntry>&, const QString&)> done) = 0;
    // Where the lines come from, as the window names it.
    virtual QString auditSourceName() const = 0;
};
