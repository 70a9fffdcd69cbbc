#pragma once
// What a question of the fleet charts reads, cut the same way by both stores (the desktop's
// historyStore and the team's pgHistoryReader): its buckets, the days of its usage, the
// whole days their day totals answer and the part-days at the edges read from the change
// points, and the days of the lamps' readings. With the figures' fixed sizes, so that the
// two stores read side by side and give the same answers.
#include "historystore/historyRecord.h"

#include <algorithm>
#include <climits>
#include <vector>

struct fleetRange {
    // The rooms the outage chart shows, most minutes first.
    static constexpr int outageRooms = 20;
    // The days a lamp's rate of use is read over, up to today.
    static constexpr qint64 lampRateDays = 30;
    // However wide the range asked, the buckets stay a number a chart can draw.
    static constexpr qint64 maxBuckets = 20000;
    // The days the rooms' totals are kept for, 1970 to 2100: what a store holds outside them
    // (its numbers may be anything) is read from its change points, never made into
    // millions of days.
    static constexpr qint64 daysFromMs = 0, daysToMs = 4102444800000; // 2100-01-01 00:00 UTC

    static qint64 floorTo(qint64 t, qint64 step) { return t - ((t % step) + step) % step; }
    static qint64 ceilTo(qint64 t, qint64 step) { return t % step == 0 ? t : floorTo(t, step) + step; }
    // A time held within the days the totals are kept for.
    static qint64 kept(qint64 t) { return std::clamp(t, daysFromMs, daysToMs); }

    explicit fleetRange(const fleetQuery& q)
        : step(q.hourly ? historyTime::hourMs : historyTime::dayMs),
          from(q.fromMs),
          to(std::clamp(q.toMs, from, from > LLONG_MAX - maxBuckets * step ? LLONG_MAX : from + maxBuckets * step)),
          now(q.nowMs > 0 ? q.nowMs : to),
          end(std::min(to, now)),
          firstBucket(floorTo(from, step)),
          firstDay(floorTo(from, historyTime::dayMs)),
          wholeFrom(ceilTo(kept(from), historyTime::dayMs)),
          wholeTo(floorTo(kept(end), historyTime::dayMs)),
          byDays(from <= wholeFrom && wholeFrom < wholeTo && wholeTo <= end),
          firstReading(floorTo(now, historyTime::dayMs) - lampRateDays * historyTime::dayMs),
          readingsByDays(firstReading >= daysFromMs && floorTo(now, historyTime::dayMs) < daysToMs),
          hoursFrom(ceilTo(from, historyTime::hourMs)),
          hoursTo(floorTo(end, historyTime::hourMs)),
          problemsByDays(firstBucket < to && hoursFrom <= hoursTo && from >= daysFromMs + historyTime::hourMs &&
                         hoursTo < daysToMs)
    {}

    const qint64 step; // a bucket's: an hour or a UTC day
    const qint64 from, to;
    const qint64 now; // the lamp plan's "today"
    const qint64 end; // nothing is known of later than now
    const qint64 firstBucket, firstDay;
    // The whole days [wholeFrom, wholeTo) the day totals answer when byDays; the part-days
    // [from, wholeFrom) and [wholeTo, end) beside them, else all of [from, end), from the
    // change points.
    const qint64 wholeFrom, wholeTo;
    const bool byDays;
    // The lamps' readings are the day totals' lamp hours at the start of each of the
    // lampRateDays + 1 days from firstReading; a clock outside the days kept has none.
    const qint64 firstReading;
    const bool readingsByDays;
    qint64 readingsTo() const { return firstReading + (lampRateDays + 1) * historyTime::dayMs; }

    // The problems' whole hours [hoursFrom, hoursTo) the problems' days answer when
    // problemsByDays (each room's hours touched by its cleared events of a kind, and those
    // whose end they lasted past); the events still open, those cleared before hoursFrom and
    // those opened from hoursTo on are read themselves, and a bucket both count for a room
    // is counted once. A range within one hour, or outside the days kept, is read from the
    // events alone.
    const qint64 hoursFrom, hoursTo;
    const bool problemsByDays;
    // The hour whose end a room's event lasting past counts it in the first bucket (-1: the
    // range starts on the hour), and the one that counts it in bucketAfter().
    qint64 hourBefore() const { return hoursFrom > from ? hoursFrom - historyTime::hourMs : -1; }
    qint64 hourAfter() const { return hoursTo - historyTime::hourMs; }
    qint64 bucketAfter() const { return (hoursTo - firstBucket) / step; }
    // The problems' days read: those of the two hours above and of the whole hours.
    qint64 firstProblemDay() const
    {
        return floorTo(std::min(from, hoursTo - historyTime::hourMs), historyTime::dayMs);
    }
    qint64 lastProblemDay() const { return floorTo(hoursTo - historyTime::hourMs, historyTime::dayMs); }

    // Each bucket's start, and a day of usage (none yet) for each UTC day of the range.
    std::vector<qint64> buckets() const
    {
        std::vector<qint64> b;
        for (qint64 t = firstBucket; t < to; t += step) b.push_back(t);
        return b;
    }
    std::vector<fleetUsageDay> days() const
    {
        std::vector<fleetUsageDay> d;
        for (qint64 t = firstDay; t < to; t += historyTime::dayMs) d.push_back({t, 0});
        return d;
    }
    // The day of the usage chart a time falls on; -1 outside the range's days.
    qint64 dayIndex(qint64 t, size_t days) const
    {
        const qint64 i = t >= firstDay ? (t - firstDay) / historyTime::dayMs : -1;
        return i < qint64(days) ? i : -1;
    }

    // The usage chart's hours from each day's milliseconds on.
    static void setUsage(std::vector<fleetUsageDay>& usage, const std::vector<qint64>& onMs)
    {
        for (size_t i = 0; i < usage.size() && i < onMs.size(); ++i)
            usage[i].onHours = double(onMs[i]) / historyTime::hourMs;
    }
    // The outage chart's rooms: the most minutes first (of equal ones by name), outageRooms
    // of them.
    static void keepMostOutages(std::vector<fleetOutage>& outages)
    {
        std::sort(outages.begin(), outages.end(), [](const fleetOutage& a, const fleetOutage& b) {
            return a.minutes != b.minutes ? a.minutes > b.minutes : a.host < b.host;
        });
        if (outages.size() > size_t(outageRooms)) outages.resize(outageRooms);
    }
};
