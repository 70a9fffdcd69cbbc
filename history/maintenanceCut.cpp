/*
 * Builds a history cut by laying out each window's spans over the range once. Each room is then
 * given the merged spans of the set of windows that choose it. Rooms chosen by the same set of
 * windows share one entry of cut.sets, and cut.setOf maps each host to that entry's index.
 */
#include "history/maintenanceCut.h"

#include <QByteArray>
#include <QSet>

#include <cstring>

namespace historyMaintenance {

maintenanceCut cutOf(const std::vector<maintenanceWindow>& windows, const std::vector<room>& rooms, qint64 fromMs,
                     qint64 toMs)
{
    maintenanceCut cut;
    if (toMs <= fromMs) return cut;
    // The windows in force somewhere in the range, each with its spans and its chooser.
    struct inForce {
        historyCut::spans spans;
        maintenance::chooser chooses;
    };
    std::vector<inForce> used;
    size_t held = 0;
    for (const maintenanceWindow& w : windows) {
        historyCut::spans s = maintenance::spans(w, fromMs, toMs);
        if (s.empty()) continue;
        // The first window that would pass the budget stops the loop, and every window after it is
        // left out even if it is small. With maxSpans 10 and windows of 6, 5 and 2 spans, only the
        // first is used.
        if (held + s.size() > maintenanceCut::maxSpans) break;
        held += s.size();
        used.push_back({std::move(s), maintenance::chooser(w)});
    }
    if (used.empty()) return cut;
    // Rooms chosen by the same windows share their spans: keyed by the windows' numbers.
    QHash<QByteArray, int> setOfWindows;
    QByteArray key;
    auto take = [&](const QString& host, QStringView rowKey) {
        key.clear();
        for (size_t i = 0; i < used.size(); ++i)
            if (used[i].chooses(host, rowKey)) key.append(reinterpret_cast<const char*>(&i), sizeof i);
        if (key.isEmpty()) return;
        auto it = setOfWindows.constFind(key);
        if (it == setOfWindows.cend()) {
            historyCut::spans all;
            // The key is walked back in steps of sizeof(size_t) to recover each index and gather
            // that window's spans before merging.
            for (size_t k = 0; k < size_t(key.size()); k += sizeof(size_t)) {
                size_t i = 0;
                memcpy(&i, key.constData() + k, sizeof i);
                all.insert(all.end(), used[i].spans.begin(), used[i].spans.end());
            }
            cut.sets.push_back(historyCut::merged(std::move(all)));
            it = setOfWindows.insert(key, int(cut.sets.size()) - 1);
        }
        // A room chosen by no window gets no entry, because the return above leaves it out of
        // setOf.
        cut.setOf.insert(host, *it);
    };
    QSet<QString> seen;
    seen.reserve(qsizetype(rooms.size()));
    for (const room& r : rooms) {
        take(r.host, r.rowKey);
        seen.insert(r.host);
    }
    for (const maintenanceWindow& w : windows)
        if (w.rooms == maintenanceWindow::choice::hosts)
            for (const QString& h : w.hosts)
                if (!seen.contains(h)) {
                    seen.insert(h);
                    take(h, {});
                }
    return cut;
}

} // namespace historyMaintenance
