#pragma once
// How a room's change points count in the fleet's figures: the stretches between its
// changes, each holding a value, counted as the projector on or the room not answering,
// outside its maintenance when that is left out. Both stores count here when they read
// change points themselves (the local store for its day totals and part-days, the team's
// reader for its rooms in maintenance), so that the two always agree; the team's
// database sums the others by the same rules in its statements.
#include "historystore/historyRecord.h"
#include "historystore/maintenanceSpans.h"
#include "room/roomCodes.h"

#include <algorithm>
#include <cstddef>

namespace fleetStretches {

using historyTime::dayMs;

// The projector on: its power state On.
inline bool countsOn(historySeries s, qint64 value) { return s == historySeries::power && value == eLampState::On; }
// Not answering is what the fleet's outage minutes count: an HTTP error (a 404, a refused
// login) is the device answering, and a value the history does not know is no outage.
inline bool countsOut(historySeries s, qint64 value)
{
    return s == historySeries::reach &&
           (value == qint64(historyReach::networkError) || value == qint64(historyReach::timeout));
}

// Calls f(day, ms) for each UTC day [a, b) touches, with the part of it inside.
template <class F>
void forDays(qint64 a, qint64 b, F f)
{
    for (qint64 d = a - ((a % dayMs) + dayMs) % dayMs; d < b; d += dayMs) {
        const qint64 ms = std::min(b, d + dayMs) - std::max(a, d);
        if (ms > 0) f(d, ms);
    }
}

// Calls f(start, end, value) for each stretch of a series inside [lo, hi): its points in
// time order (each with at and value), the last one's stretch going on to hi.
template <class Points, class F>
void forEach(const Points& pts, qint64 lo, qint64 hi, F f)
{
    for (size_t i = 0; i < pts.size(); ++i) {
        const qint64 a = std::max(lo, pts[i].at);
        const qint64 b = std::min(hi, i + 1 < pts.size() ? pts[i + 1].at : hi);
        if (b > a) f(a, b, pts[i].value);
    }
}

// What the stretch [a, b) of a series holding the value adds to a room's figures:
// on(start, end) for each part the projector was on, out(start, end) for each part the
// room did not answer, only outside the spans of cut (none when null).
template <class On, class Out>
void count(historySeries s, qint64 a, qint64 b, qint64 value, const historyCut::spans* cut, On on, Out out)
{
    const bool isOn = countsOn(s, value);
    if (!isOn && !countsOut(s, value)) return;
    auto part = [&](qint64 x, qint64 y) {
        if (isOn) on(x, y);
        else out(x, y);
    };
    if (cut) historyCut::forOutside(a, b, *cut, part);
    else part(a, b);
}

} // namespace fleetStretches
