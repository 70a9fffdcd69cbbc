#pragma once
// The availability of rooms over a range: the time they answered over the time they were
// meant to (the service period), leaving out what the options leave out. A room's history
// of answering (the history's reach series) is cut in stretches: answering (an HTTP error
// is an answer), down (no answer: a network error, a time-out), unknown (before its first
// point: no data; and a point that says the poller serving it was offline). Unknown time is
// never down. One rule for every store that reads the points.
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <utility>
#include <vector>

namespace availability {

// A point of a room's reach series (historyReach's values), or this one: nothing is known
// from here on (the poller that served the room went offline).
constexpr qint64 unknownValue = -1;
struct point {
    qint64 atMs = 0;
    qint64 value = 0;
};

// Sorted, disjoint [start, end) spans, UTC ms.
using spans = std::vector<std::pair<qint64, qint64>>;

enum class maintenanceMode {
    honoured, // time in maintenance counts as answering
    excluded, // time in maintenance is left out of the base
    ignored,  // time in maintenance counts as it was
};

struct options {
    maintenanceMode maintenance = maintenanceMode::excluded;
    // Unknown time stays in the base (lowering the figure, never counted as an outage);
    // otherwise it is left out.
    bool unknownIncluded = false;
    // A time without an answer shorter than this takes the state before it (a flap).
    qint64 shortMs = 0;
};

struct figures {
    qint64 serviceMs = 0;     // within the range and the service period
    qint64 answeringMs = 0;   // of those, answering (in honoured maintenance too)
    qint64 downMs = 0;        // not answering, counted
    qint64 unknownMs = 0;     // nothing known
    qint64 maintenanceMs = 0; // in maintenance (left out when excluded)
    int outages = 0;          // stretches without an answer that count
    qint64 longestMs = 0;     // the longest of them (its counted part)
    int rooms = 0;
    options how;
    // The base the figure divides by, and the figure itself in [0, 1]; -1 when the base is none.
    qint64 baseMs() const;
    double value() const;
    // A group's figures: the rooms' sums, the longest outage of any.
    void add(const figures& room);
};

// One room's figures over [fromMs, toMs): its reach points in time order (those before
// fromMs tell the state at its start), the service period's spans (the whole range when
// none is meant) and its maintenance's.
figures ofRoom(const std::vector<point>& reach, qint64 fromMs, qint64 toMs, const spans& service,
               const spans& maintenance, const options& how);

// The relative ranges, in the zone's wall clock, before the day of `now`: "last week" is
// Monday 00:00 to the next Monday 00:00, "last month" the first day 00:00 to the next first
// day; UTC ms [from, to).
std::pair<qint64, qint64> lastWeek(const QDateTime& now, const QTimeZone& zone);
std::pair<qint64, qint64> lastMonth(const QDateTime& now, const QTimeZone& zone);

} // namespace availability
