/*
 * Computes one room's availability figures from its reach points and combines rooms into group
 * figures. The points become a run of up, down and unknown stretches. Each stretch is cut first by
 * the service spans, then by the maintenance spans, and each piece is added to the figures by the
 * options' rules. The span cursors only move forward, so the stretches must arrive in time order,
 * which stretchesOf gives. lastWeek and lastMonth give the relative ranges.
 */
#include "events/availability.h"

#include "historystore/historyRecord.h"

#include <algorithm>

namespace {

enum class state { up, down, unknown };

// An HTTP error is still an answer, so it counts as up. unknownValue and any value not listed here
// become unknown.
state stateOf(qint64 value)
{
    switch (value) {
    case qint64(historyReach::answering):
    case qint64(historyReach::httpError): return state::up;
    case qint64(historyReach::networkError):
    case qint64(historyReach::timeout): return state::down;
    default: return state::unknown; // the poller offline, or a value the history does not know
    }
}

struct stretch {
    qint64 a, b;
    state s;
};

// The room's stretches over [from, to), alike neighbours joined, flaps shorter than the
// threshold given the state before them.
std::vector<stretch> stretchesOf(const std::vector<availability::point>& reach, qint64 from, qint64 to, qint64 shortMs)
{
    std::vector<stretch> out;
    // Empty or reversed stretches are dropped, and a stretch that touches the last one in the same
    // state lengthens it instead of being added.
    const auto push = [&out](qint64 a, qint64 b, state s) {
        if (b <= a) return;
        if (!out.empty() && out.back().s == s && out.back().b == a) out.back().b = b;
        else out.push_back({a, b, s});
    };
    state now = state::unknown; // before the first point: no data
    qint64 at = from;
    // Points before `from` only set `now`. For example, with a down point at from-5 s, an up point
    // at from+3 s and `to` at from+10 s, this gives down over [from, from+3 s) and up up to `to`.
    for (const availability::point& p : reach) {
        if (p.atMs >= to) break;
        if (p.atMs > at) {
            push(at, p.atMs, now);
            at = p.atMs;
        }
        now = stateOf(p.value);
    }
    push(at, to, now);
    if (shortMs <= 0) return out;
    std::vector<stretch> smooth;
    for (const stretch& s : out) {
        stretch t = s;
        // Only short down stretches take on the state before them, and a down stretch at the very
        // start stays down. For example, up, then down for 2 s, then up, with shortMs 5000 becomes
        // one up stretch.
        if (t.s == state::down && t.b - t.a < shortMs && !smooth.empty()) t.s = smooth.back().s;
        if (!smooth.empty() && smooth.back().s == t.s && smooth.back().b == t.a) smooth.back().b = t.b;
        else smooth.push_back(t);
    }
    return smooth;
}

// Calls f(x, y, inside) for the parts of [a, b) inside and outside the spans; `i` walks the
// spans forward across calls in time order.
template <class F>
void pieces(qint64 a, qint64 b, const availability::spans& spans, size_t& i, F f)
{
    while (i < spans.size() && spans[i].second <= a) ++i;
    // By here `i` has passed every span ending at or before `a`. For spans [10,20) and [30,40)
    // with a=15 and b=35, f gets (15,20,in), (20,30,out), (30,35,in).
    qint64 x = a;
    for (size_t j = i; j < spans.size() && spans[j].first < b && x < b; ++j) {
        const qint64 s = std::max(spans[j].first, x), e = std::min(spans[j].second, b);
        if (s > x) f(x, s, false);
        if (e > s) f(s, e, true);
        x = std::max(x, e);
    }
    if (x < b) f(x, b, false);
}

} // namespace

namespace availability {

qint64 figures::baseMs() const
{
    qint64 base = serviceMs;
    if (how.maintenance == maintenanceMode::excluded) base -= maintenanceMs;
    if (!how.unknownIncluded) base -= unknownMs;
    return base;
}

double figures::value() const
{
    const qint64 base = baseMs();
    // For example, 100 h of service with 4 h excluded maintenance, 6 h unknown left out and 89 h
    // answering gives 89/90. A base of zero or less gives -1.
    return base > 0 ? double(answeringMs) / double(base) : -1;
}

void figures::add(const figures& room)
{
    serviceMs += room.serviceMs;
    answeringMs += room.answeringMs;
    downMs += room.downMs;
    unknownMs += room.unknownMs;
    maintenanceMs += room.maintenanceMs;
    outages += room.outages;
    longestMs = std::max(longestMs, room.longestMs);
    rooms += room.rooms;
    how = room.how;
}

figures ofRoom(const std::vector<point>& reach, qint64 fromMs, qint64 toMs, const spans& service,
               const spans& maintenance, const options& how)
{
    figures f;
    f.how = how;
    f.rooms = 1;
    if (toMs <= fromMs) return f;
    size_t si = 0, mi = 0;
    for (const stretch& st : stretchesOf(reach, fromMs, toMs, how.shortMs)) {
        // A down stretch split by hours outside service still counts as one outage, with only its
        // in-service, non-maintenance parts counted.
        qint64 counted = 0; // of a stretch without an answer: the part that counts as down
        pieces(st.a, st.b, service, si, [&](qint64 x, qint64 y, bool inService) {
            if (!inService) return;
            f.serviceMs += y - x;
            pieces(x, y, maintenance, mi, [&](qint64 p, qint64 q, bool inMaintenance) {
                const qint64 ms = q - p;
                // Under ignored, time in maintenance falls through and counts by its stretch's
                // state. Under excluded it is only tallied, and baseMs removes it.
                if (inMaintenance && how.maintenance != maintenanceMode::ignored) {
                    f.maintenanceMs += ms;
                    if (how.maintenance == maintenanceMode::honoured) f.answeringMs += ms;
                    return;
                }
                if (st.s == state::up) f.answeringMs += ms;
                else if (st.s == state::unknown) f.unknownMs += ms;
                else counted += ms;
            });
        });
        if (counted > 0) {
            f.downMs += counted;
            ++f.outages;
            f.longestMs = std::max(f.longestMs, counted);
        }
    }
    return f;
}

std::pair<qint64, qint64> lastWeek(const QDateTime& now, const QTimeZone& zone)
{
    const QDate today = now.toTimeZone(zone).date();
    // dayOfWeek runs from 1 (Monday) to 7. On a Wednesday this goes back 2 days to this Monday,
    // then 7 more, so today is never in the range.
    const QDate monday = today.addDays(-(today.dayOfWeek() - 1) - 7);
    return {QDateTime(monday, QTime(0, 0), zone).toMSecsSinceEpoch(),
            QDateTime(monday.addDays(7), QTime(0, 0), zone).toMSecsSinceEpoch()};
}

std::pair<qint64, qint64> lastMonth(const QDateTime& now, const QTimeZone& zone)
{
    const QDate today = now.toTimeZone(zone).date();
    const QDate first(today.year(), today.month(), 1);
    return {QDateTime(first.addMonths(-1), QTime(0, 0), zone).toMSecsSinceEpoch(),
            QDateTime(first, QTime(0, 0), zone).toMSecsSinceEpoch()};
}

} // namespace availability
