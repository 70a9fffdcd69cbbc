#pragma once
// The availability report's content, printed as the usage report is: the print
// component's document (a heading with the range and how it counted, a table of the
// groups with their targets, in green where met and red where missed, then a table of the
// rooms) and the same figures as comma-separated text.
#include "events/availabilityStore.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <vector>

class zcDocument;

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

void fillDocument(zcDocument& doc, const availabilityAnswer& a, const heading& h, const std::vector<target>& targets);
QString csvText(const availabilityAnswer& a, const std::vector<target>& targets);

// A figure as the report shows it: a percentage with four decimals, "-" when there is none.
QString percent(double share);
// A duration as "2 h 05 min" (seconds below a minute: "45 s").
QString duration(qint64 ms);

} // namespace availabilityReport
