#pragma once
// What the history keeps of each room and what its queries hand back. The rooms' history
// is kept as change points: a row when a value changes, never one per poll. Times are
// milliseconds since the epoch, UTC. Every result is ready to draw: points sorted by
// time, the value in force at the start of the range given as a point at that start,
// sums and buckets already made by the store's thread.
#include "records/eventRecord.h"
#include "historystore/maintenanceSpans.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <utility>
#include <vector>

// The history's units of time, in milliseconds.
namespace historyTime {
constexpr qint64 minuteMs = 60 * 1000, hourMs = 60 * minuteMs, dayMs = 24 * hourMs;
} // namespace historyTime

// A text of the history as a window is handed it (a legend, an alert's title): cut to
// maxShownText characters, with a mark, so that a damaged or hostile store never hands a
// window a text to lay out for seconds. The stores read one character more than is
// shown: a text that long was cut.
namespace historyText {
constexpr int maxShownText = 256, readChars = maxShownText + 1;
inline QString shown(QString t)
{
    if (t.size() <= maxShownText) return t;
    t.truncate(maxShownText - 1);
    if (t.back().isHighSurrogate()) t.chop(1);
    return t + QChar(0x2026);
}
} // namespace historyText

// The series kept for each room; the numbers are stored in the file.
enum class historySeries : quint8 {
    power = 0,      // the projector's power state as the room reports it (eLampState: Off, Warm1, Warm2, On...)
    input = 1,      // the selected input, its legend as text
    lampHours = 2,  // the lamp's hours, on each whole-hour change
    lampMax = 3,    // the lamp's maximum hours (the dashed line above the lamp hours)
    totalHours = 4, // the projector's hours since its statistics were last reset
    reach = 5,      // whether the room answers (historyReach)
    alert = 6,      // an alert of the room raised (value 1) or cleared (value 0), its title as text
    dailyUse = 7,   // the projector's own average hours of use a day (as the usage report gives it)
};

// How a room answered its poll.
enum class historyReach : quint8 { answering = 0, httpError = 1, networkError = 2, timeout = 3 };

// One change of one room, as the recorder hands it to the store.
struct historyChange {
    qint64 atMs = 0;
    QString host;
    historySeries series = historySeries::power;
    qint64 value = 0;
    QString text; // the input's legend, the alert's title; "" otherwise
};

// Rows gathered for one write, in blocks filled in place: a row is never moved again once
// gathered, however many a round of polls brings (the first poll of every room of a long
// list records each in full, all at once). A block stays below the size the allocator
// maps pages of its own for, so freed blocks are taken up again by later writes.
class historyBlocks {
public:
    static constexpr size_t blockRows = 1024;
    // Moves the rows in and leaves rows empty.
    void append(std::vector<historyChange>& rows)
    {
        for (historyChange& c : rows) {
            if (m_blocks.empty() || m_blocks.back().size() == blockRows) {
                m_blocks.emplace_back();
                m_blocks.back().reserve(blockRows);
            }
            m_blocks.back().push_back(std::move(c));
        }
        m_size += rows.size();
        rows.clear();
    }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::span<const std::vector<historyChange>> blocks() const { return m_blocks; }

private:
    std::vector<std::vector<historyChange>> m_blocks;
    size_t m_size = 0;
};

// One change point of a series.
struct historyPoint {
    qint64 atMs = 0;
    qint64 value = 0;
    QString text;
};

// A room's history over [fromMs, toMs): each series as change points (the first one at
// fromMs holding the value in force then, when the room had one), the alerts raised and
// cleared, and the room's events that overlap the range (from the events' own table).
struct roomHistory {
    bool available = true; // false: the store cannot be used now (error says why)
    QString error;
    QString host;
    qint64 fromMs = 0, toMs = 0;
    std::vector<historyPoint> power, input, lampHours, lampMax, totalHours, reach;
    std::vector<historyPoint> alerts; // value 1 raised, 0 cleared; text the alert's title
    std::vector<eventRecord> events;  // oldest opened first
};

// What the fleet charts ask: a range, hour or day buckets, and the rooms to count (none
// given: every room the history knows; given: the filter's shown rooms).
struct fleetQuery {
    qint64 fromMs = 0, toMs = 0;
    bool hourly = false; // buckets of an hour; otherwise of a UTC day
    std::optional<QStringList> hosts;
    qint64 nowMs = 0; // the lamp plan's "today"; 0: toMs
    // Maintenance left out of the outage minutes and the projector-on hours: the spans of
    // each room in maintenance (none given: every minute counts, as recorded).
    std::optional<maintenanceCut> leaveOut;
};

// Rooms with a problem over time, stacked by kind: counts[k][b] is the number of rooms
// that had an event of kinds[k] open at some time in the bucket starting at bucketMs[b].
struct fleetProblems {
    std::vector<qint64> bucketMs; // ascending, one per bucket of the range
    QStringList kinds;            // sorted
    std::vector<std::vector<int>> counts;
};

// Hours the projectors were on, summed over the rooms, for each UTC day of the range.
struct fleetUsageDay {
    qint64 dayMs = 0;
    double onHours = 0;
};

// A room's minutes without an answer in the range.
struct fleetOutage {
    QString host;
    double minutes = 0;
};

// Where a lamp's rate of use comes from: the line through its readings at 00:00 UTC of
// the last 30 days; in its first days (fewer than two such readings since it was known or
// replaced) the device's own average daily use, else the hours it gained since its first
// whole hour seen; none of these: not enough history yet.
enum class lampRateSource : quint8 { readings, device, gained, none };

// When a projector's lamp reaches its maximum at the rate it was used over the last 30
// days (hours per day). dueMs 0: no date (not used lately, or rate none).
struct lampPlanEntry {
    QString host;
    qint64 lampHours = 0, lampMax = 0;
    double hoursPerDay = 0;
    qint64 dueMs = 0;
    lampRateSource rate = lampRateSource::readings;
    qint64 gainedSinceMs = 0; // rate gained: from when
};

// Lamps due in a calendar month (UTC), for ordering.
struct lampsDueMonth {
    qint64 monthMs = 0; // the month's first day, 00:00 UTC
    int lamps = 0;
};

struct fleetCharts {
    bool available = true;
    QString error;
    fleetProblems problems;
    std::vector<fleetUsageDay> usage;      // one per day of the range, ascending
    std::vector<fleetOutage> outages;      // the 20 rooms with the most outage minutes, most first
    std::vector<lampPlanEntry> lamps;      // soonest due first; those without a date last
    std::vector<lampsDueMonth> dueByMonth; // ascending, months with lamps due only
};
