#pragma once
// The availability report's figures from the events' store (the desktop's history): each
// room's reach points over the range read by the room's own index, one room at a time, and
// counted by the availability rule as they are read, so that a year of ten thousand rooms
// is never held at once. Plain and synchronous, on the store's thread.
#include "events/availability.h"
#include "events/maintenanceWindow.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class eventStore;

struct availabilityQuery {
    qint64 fromMs = 0, toMs = 0;
    std::optional<QStringList> hosts; // none: every room the history knows
    QString words;                    // only the rooms whose host holds them (the filter's rule); "": all
    // The service period: a weekly window of its days and hours in its zone; none: all the time.
    std::optional<maintenanceWindow> service;
    std::vector<maintenanceWindow> maintenance; // the windows, each choosing its rooms by host
    availability::options how;
    QString separator = QStringLiteral(" - "); // the groups: the words of a host before it
};

struct availabilityAnswer {
    bool available = true; // false: the store could not be read (error says why)
    QString error;
    struct row {
        QString name; // the room's host, or the group's words ("" the rooms of no group)
        availability::figures figures;
    };
    std::vector<row> rooms;  // by host
    std::vector<row> groups; // by name
    availability::figures all;
    qint64 pointsRead = 0;
};

namespace availabilityStore {

// A service period as the query takes it: a weekly window on the days (bit 0 Monday .. bit 6
// Sunday) from startMinute to endMinute in the zone ("" the system's).
maintenanceWindow servicePeriod(int days, int startMinute, int endMinute, const QByteArray& zone);

availabilityAnswer report(eventStore& store, const availabilityQuery& q);

// The counting itself, for any store: next(host, points, error) hands the next room's host
// and reach points (those before the range telling its state at its start), false when no
// room is left, or with error set when it could not be read. The rooms the query leaves out
// are passed over here.
using nextRoom = std::function<bool(QString& host, std::vector<availability::point>& points, QString& error)>;
availabilityAnswer count(const availabilityQuery& q, const nextRoom& next);

} // namespace availabilityStore
