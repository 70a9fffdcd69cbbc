#pragma once
// The lamp plan's arithmetic, one rule for both stores: the local file's, which reads its
// lamps' readings row by row, and the team's database, whose server sums them. Plain
// functions on what each store found of a lamp.
#include "historystore/historyRecord.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <optional>
#include <vector>

namespace lampPlan {

// A lamp due later than this many days has no date.
constexpr double maxLampDays = 36500;

// The sums of a lamp's readings (day number x, hours y) since it was last replaced.
struct readingSums {
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    void add(double x, double y)
    {
        n += 1;
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
};

// A lamp's hours per day: the least-squares line through its daily readings. A day's burst
// or a quiet spell weighs as one reading of many, not as the whole rate, as it would if
// only the first and last readings were compared. 0 when fewer than two readings tell.
inline double rateOf(const readingSums& s)
{
    const double d = s.n * s.sxx - s.sx * s.sx;
    return s.n >= 2 && d > 0 ? (s.n * s.sxy - s.sx * s.sy) / d : 0;
}

// A lamp's hours per day from the hours it gained since the first whole hour it was seen
// to turn (firstAt, firstHours) up to now (current hours); 0 when that says nothing.
// Never more than the day has hours, whatever a clock set back makes of the time between.
inline double gainedRate(qint64 firstAt, qint64 firstHours, qint64 current, qint64 now)
{
    if (current <= firstHours || now <= firstAt) return 0;
    return std::min(24.0,
                    (double(current) - double(firstHours)) / (double(now - firstAt) / double(historyTime::dayMs)));
}

// A lamp's rate of use (e's hours set): the line through its readings since it was last
// replaced (sums; lastReading the last of them), or, in its first days, when fewer than two
// readings tell, what else is known of its use from its first hour on: the device's own
// average daily use (dailyUse > 0), else the hours it gained since its first whole hour
// seen (gained(&since): 0 when that says nothing), else none. gained is asked only then.
template <class Gained>
void setRate(lampPlanEntry& e, const readingSums& sums, std::optional<qint64> lastReading, qint64 dailyUse,
             Gained gained)
{
    e.rate = lampRateSource::readings;
    e.hoursPerDay = rateOf(sums);
    qint64 told = qint64(sums.n);
    // Replaced since the last reading: the readings are the old lamp's.
    if (lastReading && e.lampHours < *lastReading) told = 0;
    if (told >= 2) return;
    if (dailyUse > 0) {
        e.rate = lampRateSource::device;
        e.hoursPerDay = double(std::min<qint64>(24, dailyUse));
        return;
    }
    qint64 since = 0;
    if (const double g = gained(&since); g > 0) {
        e.rate = lampRateSource::gained;
        e.hoursPerDay = g;
        e.gainedSinceMs = since;
    } else {
        e.rate = lampRateSource::none;
        e.hoursPerDay = 0;
    }
}

// When the lamp reaches its maximum at its rate (e's hours, maximum and rate set).
inline void setDue(lampPlanEntry& e, qint64 now)
{
    const double daysLeft = e.hoursPerDay > 0 ? (double(e.lampMax) - double(e.lampHours)) / e.hoursPerDay : -1;
    e.dueMs = 0;
    if (e.lampHours >= e.lampMax) e.dueMs = now;
    else if (daysLeft >= 0 && daysLeft < maxLampDays) e.dueMs = now + qint64(daysLeft * historyTime::dayMs);
}

// The lamps in the plan's order (soonest due first, those without a date last) and the
// lamps due in each month.
inline void order(std::vector<lampPlanEntry>& lamps, std::vector<lampsDueMonth>& dueByMonth)
{
    std::sort(lamps.begin(), lamps.end(), [](const lampPlanEntry& a, const lampPlanEntry& b) {
        if ((a.dueMs == 0) != (b.dueMs == 0)) return b.dueMs == 0;
        return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.host < b.host;
    });
    dueByMonth.clear();
    for (const lampPlanEntry& e : lamps) {
        if (e.dueMs == 0) break;
        const QDate d = QDateTime::fromMSecsSinceEpoch(e.dueMs, Qt::UTC).date();
        const qint64 month = QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        if (dueByMonth.empty() || dueByMonth.back().monthMs != month) dueByMonth.push_back({month, 0});
        ++dueByMonth.back().lamps;
    }
}

} // namespace lampPlan
