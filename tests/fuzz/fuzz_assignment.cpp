// The assignment's rule over any sequence of joins, losses, list changes and rounds: each
// round holds to the invariants (every room with a live poller unless the round does not
// claim, orphans spread evenly, balancing moves within their bound and only until the spread
// is one room), and a room never moves twice while the pollers and rooms stay as they are.
#include "history/assignmentRule.h"
#include "tests/support/assignmentInvariants.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    assignmentRule::input in;
    std::set<int> live;
    std::set<QByteArray> rooms, movedOnce;
    for (size_t i = 0; i + 1 < size && i < 4096; i += 2) {
        const uint8_t op = data[i] & 7, arg = data[i + 1];
        switch (op) {
        case 0: live.insert(arg & 15); break;
        case 1: live.erase(arg & 15); break;
        case 2: rooms.insert("r" + QByteArray::number(arg)); break;
        case 3: rooms.erase("r" + QByteArray::number(arg)); break;
        case 4: in.now["r" + QByteArray::number(arg)] = data[i] >> 3; break; // any poller, live or not
        case 5: in.claim = (arg & 1) != 0; break;
        default: in.maxMoves = arg & 31; break;
        }
        if (op <= 4) movedOnce.clear();
        in.live.assign(live.begin(), live.end());
        in.rooms.assign(rooms.begin(), rooms.end());
        const auto r = assignmentRule::round(in);
        const QString broken = testsupport::assignmentBroken(in, r);
        if (!broken.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(broken));
            std::abort();
        }
        for (const auto& [host, poller] : r.next) {
            const auto was = in.now.find(host);
            if (was != in.now.end() && was->second != poller && !movedOnce.insert(host).second) {
                std::fprintf(stderr, "a room moved back and forth\n");
                std::abort();
            }
        }
        in.now = r.next;
    }
    return 0;
}
