// The rooms' history windows: one per room, opened from the grid's pop-up menu, from View >
// History of Selected Room and from the fleet's charts.
#include "app/window/frmVistrel.h"

#include "roomlist/actionMenuRules.h"
#include "app/history/roomHistoryWindow.h"
#include "app/events/vistrelEvents.h"

#include "events/eventCenter.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

void frmVistrel::showRoomHistory(const QString& host)
{
    if (host.isEmpty()) return;
    if (QPointer<roomHistoryWindow> open = m_historyWindows.value(host)) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    vistrelEvents* events = vistrelEvents::of(*this);
    eventRecorder* recorder = events ? &events->center().recorder() : nullptr;
    QString whyNone;
    // A console's rooms are polled by the team's pollers: nothing of them is recorded here.
    if (m_team) {
        recorder = nullptr;
        whyNone = QStringLiteral("This console does not keep the history of the team's rooms: their pollers "
                                 "poll them, and nothing of them is recorded here.");
    } else if (!recorder) {
        whyNone = QStringLiteral("History unavailable.");
    }
    // Windows closed since are gone from the table here (their pointers went null).
    m_historyWindows.removeIf([](const auto& it) { return it.value().isNull(); });
    auto* w = new roomHistoryWindow(host, recorder, whyNone, this);
    m_historyWindows.insert(host, w);
    w->show();
}

void frmVistrel::showSelectedRoomHistory()
{
    if (!rowBoundAllowed(*m_selection)) return;
    if (roomObj* r = m_vistrel->room(m_grid->Row())) showRoomHistory(r->roomFQDN());
}
