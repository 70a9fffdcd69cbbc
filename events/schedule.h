#pragma once
// A schedule: work the program does by itself at set times (an action of the Actions menu
// on chosen rooms: the projectors switched off at night). Its times follow a time zone's
// wall clock, once or weekly, and the occurrence rule below says when each run is due, the
// same for the desktop and any other place that runs them. Rooms are chosen as the
// maintenance windows choose them (maintenance::chooser).
#include "events/maintenanceWindow.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

struct schedule {
    qint64 id = 0;
    QString name;
    maintenanceWindow::choice rooms = maintenanceWindow::choice::words;
    QString words;
    QStringList hosts;
    // When: once on `from`, or weekly on the days of `days` (bit 0 Monday .. bit 6 Sunday)
    // from `from` to `until` (both included; until invalid: no end), each time at `minute`
    // after the local midnight of timeZone (an IANA id; "" the system's).
    enum class repeat { once, weekly } when = repeat::weekly;
    QDate from, until;
    int days = 0;
    int minute = 0;
    QByteArray timeZone;
    // A run missed while nothing ran is made up this many minutes after its time at most,
    // else skipped and said.
    int graceMinutes = 15;
    // What it does: an action code of the Actions menu (roomCodes.h) on its rooms, or a
    // report (schedules::reports(); its code kept in `action`) sent by e-mail to the
    // recipients, over the schedule's rooms ("" words: all of them).
    enum class kind { action, report } what = kind::action;
    qint32 action = 0;
    QStringList recipients;
    // The guards: rooms operated in the last inUseMinutes minutes, and rooms in
    // maintenance, are left alone.
    bool skipInUse = true;
    int inUseMinutes = 30;
    bool skipMaintenance = true;
    // Who last changed it and when.
    QString author;
    QDateTime changed;

    static constexpr int maxName = 200, maxText = 4000, maxHosts = 100000, maxGraceMinutes = 24 * 60,
                         maxInUseMinutes = 24 * 60, maxRecipients = 100;
};

namespace schedules {

// The actions a schedule may do: those of the Actions menu that ask nothing more of the
// operator, with the menu's captions.
struct scheduledAction {
    qint32 code;
    const char* caption;
};
const std::vector<scheduledAction>& actions();
// The caption of an action code ("" when no schedule does it).
QString captionOf(qint32 code);

// The reports a schedule may send, with their captions.
enum reportCode : qint32 { availabilityLastWeek = 1, availabilityLastMonth = 2, usageReport = 3 };
const std::vector<scheduledAction>& reports();
QString reportCaptionOf(qint32 code);
// What the schedule does, in words: "Power Off", "Usage Report to a@b.org".
QString whatOf(const schedule& s);

// "" when the schedule may be kept, else why not (in the operator's words).
QString check(const schedule& s);

// The instant (UTC ms) of the run of the local day `day`, or -1 when the schedule has none
// that day. A time the clock skips (the spring change) runs when the clock goes on; a time
// it shows twice (the autumn change) runs once, at its first.
qint64 runOf(const schedule& s, QDate day);

// The runs due in (afterMs, toMs], oldest first; at most `most` of them (the newest kept).
std::vector<qint64> runsBetween(const schedule& s, qint64 afterMs, qint64 toMs, int most = 1000);

// The first run after `afterMs`; -1 when none is to come.
qint64 nextRun(const schedule& s, qint64 afterMs);

// What is to be done now, at `nowMs`, of the runs since `afterMs` (those already handled
// lie at or before it): the latest one within its grace is run (`runMs`, -1 none), those
// beyond it are missed (their number and the latest).
struct dueRuns {
    qint64 runMs = -1;
    int missed = 0;
    qint64 lastMissedMs = -1;
};
dueRuns due(const schedule& s, qint64 afterMs, qint64 nowMs);

// Its times in words, for the list and the audit trail.
QString describeWhen(const schedule& s);

} // namespace schedules
