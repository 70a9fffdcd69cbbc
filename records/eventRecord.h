#pragma once
// One event: a problem of a room (or of the program itself) from the time it opened to
// the time it cleared.
#include <QDateTime>
#include <QString>

struct eventRecord {
    qint64 id = 0;
    QDateTime opened;  // UTC
    QDateTime cleared; // invalid while the event is open
    QString host;      // "" for an event of the program itself
    QString roomName;
    QString kind;
    QString detail;
    // In a team, the poller that told it ("" for the program's own); kept in memory only.
    QString poller;
    // In a team, an event another poller opened and this one took over with its room: the
    // poller that opened it and its number there ("" and 0 for one of this program's own);
    // kept in memory only (the team's database keeps it under its opener).
    QString opener;
    qint64 openerId = 0;
    // What of it the e-mail digests have yet to tell (mailOpening, mailClearing); kept
    // in the store so that a restart does not lose it.
    int unmailed = 0;
    static constexpr int mailOpening = 1, mailClearing = 2;
    // An acknowledgement: who took the problem on (the store's authenticated user, never a
    // typed name), when, with what comment, and until when (invalid: until it clears).
    // ackBy "" when none.
    QString ackBy;
    QDateTime ackAt, ackUntil; // UTC
    QString ackComment;
    // The name of the maintenance window the room was in when the event opened ("" none):
    // such an event notified nobody then.
    QString maintenance;

    bool isOpen() const { return !cleared.isValid(); }
    bool isProgramEvent() const { return host.isEmpty(); }
    bool isAcknowledged() const { return !ackBy.isEmpty(); }
    bool inMaintenance() const { return !maintenance.isEmpty(); }
    void dropAck()
    {
        ackBy.clear();
        ackComment.clear();
        ackAt = ackUntil = QDateTime();
    }
};
