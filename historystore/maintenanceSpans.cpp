/*
 * Turns raw maintenance spans into the sorted, disjoint list that forOutside expects, and totals
 * how much of a stretch lies outside them.
 */
#include "historystore/maintenanceSpans.h"

namespace historyCut {

spans merged(spans s)
{
    std::erase_if(s, [](const span& x) { return x.second <= x.first; });
    std::sort(s.begin(), s.end());
    spans out;
    out.reserve(s.size());
    for (const span& x : s) {
        // Touching counts as overlapping, so [0,5) and [5,9) become [0,9).
        if (!out.empty() && x.first <= out.back().second) out.back().second = std::max(out.back().second, x.second);
        else out.push_back(x);
    }
    return out;
}

qint64 outsideMs(qint64 a, qint64 b, const spans& cut)
{
    qint64 ms = 0;
    forOutside(a, b, cut, [&](qint64 x, qint64 y) { ms += y - x; });
    return ms;
}

} // namespace historyCut
