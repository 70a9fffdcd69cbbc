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

    bool isOpen() const { return !cleared.isValid(); }
    bool isProgramEvent() const { return host.isEmpty(); }
};
