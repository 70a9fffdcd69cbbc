#pragma once
// The schedules in the events' store (eventStore, schema 10): the schedules themselves, and
// a row for each run and room that took it. A run is claimed before anything goes to a
// room, in one transaction: a room whose row exists already took that run (before the
// program ended, say) and is passed over; so each room takes each run once. Plain and
// synchronous, on the store's thread (eventRecorder::withStore).
#include "events/schedule.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QSqlQuery;
class QVariant;
class eventStore;

namespace scheduleStore {

constexpr int maxSchedules = 10000;
// The longest outcome kept of a room's run.
constexpr int maxOutcome = 2000;

// The columns a store of schema `version` (10 or later) holds; reading them from a file of
// that version fails when its tables are not as this store writes them.
bool readable(QSqlQuery& q, int version);

// A report's run is claimed as one row of this name, as a room's is: sent once, and one
// the program ended before sending said at the next start.
inline constexpr char reportRow[] = "(report)";

// The number of values scheduleOf reads: the columns of the schedules' table, then the
// report's recipients (kept beside them, a line each).
constexpr int columnCount = 19;
// The columns of the schedules' table, in scheduleOf's order; a stored row into a schedule
// (false when the row is none: a field of another type, a text too long, a day or time
// that is none, a schedule the rule refuses).
QString columns();
bool scheduleOf(const QVariant* values, schedule& into);

// What the store holds: every schedule (a row that is none is passed over), and of each the
// latest run handled (UTC ms; absent: none yet) and how its rooms ended it.
struct kept {
    std::vector<schedule> schedules;
    QHash<qint64, qint64> lastRun;
    QHash<qint64, QString> lastOutcome;
    // The rooms whose run was claimed but never ended, by schedule.
    QHash<qint64, QStringList> unfinished;
};
// Reads them; rooms whose run was claimed but never ended (the program stopped between)
// are said to have failed so first. False with *error when they could not be read.
bool load(eventStore& store, kept& into, QString* error);
// The whole set written in place of the one kept, all or nothing; the runs of a schedule
// no longer in it go with it.
bool write(eventStore& store, const std::vector<schedule>& all, QString* error);

// Claims a run: the run's own row (its outcome `outcome`), and one row for each room of
// `rooms` (host, outcome: "" while it is under way, else its end, a skip). Returns the
// hosts newly claimed, in the order given; those claimed before are left out. *error set
// and nothing claimed when it could not be written.
// *runNew (when given) tells whether the run's own row was new.
QStringList claim(eventStore& store, qint64 id, qint64 runMs, const QString& outcome,
                  const std::vector<std::pair<QString, QString>>& rooms, QString* error, bool* runNew = nullptr);
// The rooms' ends of a run, and the run's outcome as the audit trail says it.
bool finish(eventStore& store, qint64 id, qint64 runMs, const QString& outcome,
            const std::vector<std::pair<QString, QString>>& rooms, QString* error);

// A room's stored outcome (false when it is none: not a text, or longer than kept).
bool outcomeOf(const QVariant& value, QString& into);

} // namespace scheduleStore
