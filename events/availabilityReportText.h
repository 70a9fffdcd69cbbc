#pragma once
// The availability report's heading and its figures as comma-separated text, for the
// desktop's report and for the reports schedules send (by the desktop, or by a poller of a
// team, which prints nothing); and the query a report schedule's run counts.
#include "events/availabilityStore.h"
#include "events/schedule.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <vector>

namespace availabilityReport {

// A group's target, a share in [0, 1]; the group "*" sets the target of the others.
struct target {
    QString group;
    double share = 0;
};
// Read from the dialog's text, a line each: "GROUP=PERCENT" ("* = 99.5" for the rest);
// false with the line that is not one.
bool readTargets(const QString& text, std::vector<target>& into, QString* wrong);
// The target of a group, -1 when none is set.
double targetOf(const std::vector<target>& targets, const QString& group);

struct heading {
    QString title;   // "Availability, last week"
    QString period;  // the range in words, e.g. "2026-03-02 00:00 - 2026-03-09 00:00 Europe/Berlin"
    QString counted; // the options in words
};

// The ways of counting maintenance, in availability::maintenanceMode's order, as the
// dialog offers them; the word before the colon names the way in the heading.
inline constexpr const char* maintenanceCaptions[] = {"honoured: counts as answering", "excluded: left out of the base",
                                                      "ignored: counts as it was"};
// The heading of a report of the query: `range` its range in words ("Last week").
heading headingOf(const availabilityQuery& q, const QString& range, const QTimeZone& zone);

QString csvText(const availabilityAnswer& a, const std::vector<target>& targets);

// A figure as the report shows it: a percentage with four decimals, "-" when there is none.
QString percent(double share);
// A duration as "2 h 05 min" (seconds below a minute: "45 s").
QString duration(qint64 ms);

// The query of a report schedule's run at runMs, counted as Reports > Availability... counts
// with its defaults: last week or last month in the schedule's time zone, its rooms, the
// maintenance windows given left out of the base, unknown time left out; h its heading.
availabilityQuery scheduledQuery(const schedule& s, qint64 runMs, std::vector<maintenanceWindow> maintenance,
                                 const QString& separator, heading& h);
// The targets of the reports schedules send: "* = 99.5".
const std::vector<target>& scheduledTargets();

} // namespace availabilityReport
