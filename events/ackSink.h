#pragma once
// Where a console's acknowledgements and maintenance windows are kept when its team keeps
// them (the team's database): the event center hands them over there instead of making
// them itself, and shows them once the team tells them back (eventCenter::takeTeamAcks,
// setMaintenanceWindows), so that every console shows the same ones, each in the name the
// team authenticated.
#include "events/maintenanceWindow.h"

#include <QDateTime>
#include <QString>

#include <vector>

// An acknowledgement of an event made elsewhere: the event is known by its poller and its
// number there (eventCenter::takeEvent's source and number).
struct teamAck {
    QString poller;
    qint64 event = 0;
    QString by;          // the authenticated author
    QDateTime at, until; // UTC; until invalid: until the event clears
    QString comment;

    // The event's key among those taken from elsewhere ("poller/number").
    static QString keyOf(const QString& poller, qint64 event) { return poller + '/' + QString::number(event); }
    bool sameAs(const teamAck& o) const { return by == o.by && at == o.at && until == o.until && comment == o.comment; }
};

class ackSink {
public:
    virtual ~ackSink() = default;
    // In whose name the acknowledgements are made (shown before they are).
    virtual QString author() const = 0;
    // Asks for these acknowledgements (poller, event, comment and until filled in) or
    // their removal; returns at once. A refusal is the sink's to tell.
    virtual void acknowledge(const std::vector<teamAck>& acks, int hours) = 0;
    virtual void removeAcknowledgements(const std::vector<teamAck>& acks) = 0;
    // A window kept (id 0: added) or removed.
    virtual void keepWindow(const maintenanceWindow& w) = 0;
    virtual void removeWindow(qint64 id) = 0;
    // Whether the team lets this console change windows at all (a viewer's may not).
    virtual bool mayChangeWindows() const { return true; }
};
