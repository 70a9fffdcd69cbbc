#pragma once
// One line of the audit trail: who did what to which rooms, when, and how it ended. Kept
// by the events' store, read back by View > Audit... and pruned after its kept days.
#include <QDateTime>
#include <QString>

#include <limits>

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
