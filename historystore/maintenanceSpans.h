#pragma once
// Maintenance left out of the history's figures: a room's outage minutes and its
// projector-on hours count only what falls outside the times its maintenance windows were
// in force (a room down on purpose is no outage, a projector on for the works is no use).
// The spans are made where the windows and the rooms' rows are known (historyMaintenance
// in maintenanceCut.h); the stores cut their stretches with them here, the one place that
// subtracts.
#include <QHash>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace historyCut {

using span = std::pair<qint64, qint64>; // [start, end), milliseconds since the epoch, UTC
using spans = std::vector<span>;

// In time order and apart: spans that overlap or touch made one, empty ones dropped.
spans merged(spans s);

// Calls f(start, end) for each part of [a, b) outside the merged spans of cut, in order.
template <class F>
void forOutside(qint64 a, qint64 b, const spans& cut, F f)
{
    // The first span that ends after a; those before it are all over by then.
    auto it = std::upper_bound(cut.begin(), cut.end(), a, [](qint64 t, const span& s) { return t < s.second; });
    for (; a < b && it != cut.end() && it->first < b; ++it) {
        if (it->first > a) f(a, it->first);
        a = std::max(a, it->second);
    }
    if (a < b) f(a, b);
}

// The part of [a, b) outside the merged spans of cut, in milliseconds.
qint64 outsideMs(qint64 a, qint64 b, const spans& cut);

} // namespace historyCut

// What a question of the history leaves out: for each room in maintenance, the merged
// spans its windows were in force. Rooms chosen by the same windows share one list, so
// that a window over thousands of rooms is held once.
struct maintenanceCut {
    std::vector<historyCut::spans> sets; // each merged
    QHash<QString, int> setOf;           // host: its index in sets
    // Most spans a question carries, all sets told (a weekly window is a span a day).
    static constexpr size_t maxSpans = 1000000;

    // The room's spans; nullptr when it has none.
    const historyCut::spans* of(const QString& host) const
    {
        const auto it = setOf.constFind(host);
        return it == setOf.cend() || size_t(*it) >= sets.size() || sets[size_t(*it)].empty() ? nullptr
                                                                                             : &sets[size_t(*it)];
    }
};
