#pragma once
// Which spans a history question leaves out of each room's figures, made from the
// maintenance windows and the rooms as the grid shows them (a window chooses rooms by the
// words of their rows or by host). On the window's thread: each window's spans are laid
// out once, then each room asks each window's chooser once.
#include "events/maintenanceWindow.h"
#include "historystore/maintenanceSpans.h"

#include <QString>

#include <utility>
#include <vector>

namespace historyMaintenance {

// A room as a window chooses it: its host and its row's filter key (roomFilter::keyOf of
// its shown cells; "" for a room with no row, which only a list of hosts chooses).
struct room {
    QString host;
    QString rowKey;
};

// The spans within [fromMs, toMs) during which the windows choosing each room were in
// force. The hosts listed by a window and not among rooms (gone from the list, still in
// the history) are chosen by their host alone. Bounded by maintenanceCut::maxSpans: the
// windows past it are left out of the cut.
maintenanceCut cutOf(const std::vector<maintenanceWindow>& windows, const std::vector<room>& rooms, qint64 fromMs,
                     qint64 toMs);

} // namespace historyMaintenance
