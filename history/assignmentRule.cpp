/*
 * Computes one assignment round. It first keeps the listed rooms' current assignments, then gives
 * rooms without a live poller to the least loaded live poller, then moves rooms from the most
 * loaded to the least loaded. The held sets and the (load, id) pairs in byLoad are changed
 * together, by give and by the move loop, so the first and last pairs of byLoad name the least and
 * most loaded pollers.
 */
#include "history/assignmentRule.h"

#include <iterator>
#include <limits>
#include <set>
#include <utility>

namespace assignmentRule {

result round(const input& in)
{
    result r;
    std::set<QByteArray> rooms(in.rooms.begin(), in.rooms.end());
    for (const auto& [host, poller] : in.now)
        if (rooms.count(host)) r.next.emplace(host, poller);
    // With no live poller the answer is the kept assignment of the listed rooms, and nothing is
    // taken over or balanced.
    if (in.live.empty()) return r;

    // Each live poller's rooms by host, and the pollers ordered by (load, id).
    std::map<int, std::set<QByteArray>> held;
    for (int p : in.live) held[p];
    std::vector<QByteArray> orphans;
    for (const auto& host : rooms) {
        const auto at = r.next.find(host);
        // A host whose poller is not in live finds no entry in held and counts as an orphan, the
        // same as an unassigned one.
        const auto mine = at == r.next.end() ? held.end() : held.find(at->second);
        if (mine == held.end()) {
            if (in.claim) orphans.push_back(host);
        } else mine->second.insert(host);
    }
    std::set<std::pair<int, int>> byLoad;
    for (const auto& [p, hosts] : held) byLoad.emplace(int(hosts.size()), p);
    const auto give = [&](const QByteArray& host, int to) {
        const int load = int(held[to].size());
        byLoad.erase({load, to});
        byLoad.emplace(load + 1, to);
        held[to].insert(host);
        r.next[host] = to;
    };

    for (const auto& host : orphans) {
        // Each orphan is given in turn, and give updates byLoad first, so three orphans over loads
        // 0 and 0 go to poller ids 1, 2, 1.
        give(host, byLoad.begin()->second);
        ++r.takenOver;
    }

    while (r.balanced < in.maxMoves) {
        const int least = byLoad.begin()->second;
        const int leastLoad = byLoad.begin()->first;
        // The most loaded with the smallest id: the first of the pairs with the largest load.
        const int mostLoad = byLoad.rbegin()->first;
        const int most = byLoad.lower_bound({mostLoad, std::numeric_limits<int>::min()})->second;
        // Stops at a spread of one. Loads 3 and 1 move one room, giving 2 and 2, while loads 2 and
        // 1 stay as they are.
        if (mostLoad - leastLoad < 2) break;
        auto& from = held[most];
        const QByteArray host = *from.rbegin();
        from.erase(std::prev(from.end()));
        byLoad.erase({mostLoad, most});
        byLoad.emplace(mostLoad - 1, most);
        give(host, least);
        ++r.balanced;
    }
    return r;
}

} // namespace assignmentRule
