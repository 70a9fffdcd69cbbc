#pragma once
// A room's open events handed over between the pollers of a site (vistrel.take_events,
// vistrel.close_taken): the poller the assignment names for a room takes up the events
// another poller opened there, which go on under their opener's name and number (so their
// acknowledgements and history stay theirs), and closes them when the condition clears. Only
// the database decides who may: a poller the assignment does not name takes nothing, and one
// whose event another holds closes nothing of it. Plain and synchronous, on the caller's
// thread with its own connection; every row read is checked as outside input.
#include "records/eventRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

class pgConnection;

namespace pgEventHandover {

// The most events one room hands over at once (the function's own bound).
constexpr int maxEvents = 10000;

struct handed {
    QString opener; // the poller that opened it, whose number id is
    eventRecord event;
};

// One row of take_events (opener, id, opened in ms, room name, kind, detail): false with why
// when it is not one a poller would have written.
bool readRow(const QList<QByteArray>& fields, const QString& host, handed& out, QString& why);

// The room's open events now held by this poller (those it took before included); none when
// the assignment does not name it for the room. false with why.
bool take(pgConnection& c, const QString& site, const QString& host, QList<handed>& out, QString& why);

// Clears an event this poller holds: true when it was open and held here, false (why "")
// when not, false with why when the database could not be asked.
bool close(pgConnection& c, const QString& site, const handed& h, QString& why);

} // namespace pgEventHandover
