#pragma once
// What the team's database tells a poller or a console of the site's schedules, read as
// outside input: a row of vistrel.schedules as pgSchedules reads it, taken by the desktop's own
// rule (scheduleStore::scheduleOf), and a run's line of vistrel.schedule_runs.
#include "events/schedule.h"
#include "events/scheduleStore.h"
#include "history/pgCopyText.h"

#include <vector>

namespace pgScheduleRows {

// The columns a row of vistrel.schedules is read with, in scheduleStore::scheduleOf's order.
constexpr int columnCount = scheduleStore::columnCount;
// A row into a schedule (false when the row is none: a field out of bounds or of another
// type, a schedule the rule refuses).
bool scheduleOf(const std::vector<pgCopyText::field>& row, schedule& into);
// A run's line: schedule, run (UTC ms) and outcome (false when out of bounds).
bool runOf(const std::vector<pgCopyText::field>& row, qint64& schedule, qint64& runMs, QString& outcome);

} // namespace pgScheduleRows
