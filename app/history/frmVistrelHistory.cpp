// The rooms' history windows: one per room, opened from the grid's pop-up menu, from View >
// History of Selected Room and from the fleet's charts. A desktop reads its own store; a
// console reads the team's database, every poller's rooms (history/historySource.h).
#include "app/window/frmVistrel.h"

#include "app/history/frmFleetCharts.h"
#include "roomlist/actionMenuRules.h"
#include "app/history/roomHistoryWindow.h"
#include "app/events/vistrelEvents.h"

#include "events/eventCenter.h"
#include "history/historySource.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

historySource* frmVistrel::history(QString* whyNone)
{
    QString why;
    if (m_team) {
        // Its rooms are polled by the team's pollers, whose history is in the team's database.
        if (!m_history)
            why = QStringLiteral("This console reads the history of the team's rooms from the team's history "
                                 "database: name its connection file in File > Connect to Team... (History "
                                 "database) or with --history-db.");
    } else if (!m_history) {
        if (vistrelEvents* events = vistrelEvents::of(*this))
            m_history = std::make_unique<recorderHistorySource>(events->center().recorder());
        else why = QStringLiteral("History unavailable.");
    }
    if (whyNone) *whyNone = why;
    return m_history.get();
}

void frmVistrel::readHistoryFrom(std::unique_ptr<historySource> source)
{
    for (const QPointer<roomHistoryWindow>& w : std::as_const(m_historyWindows))
        if (w) w->close();
    m_historyWindows.clear();
    if (auto* fleet = findChild<frmFleetCharts*>(QString(), Qt::FindDirectChildrenOnly)) fleet->close();
    m_history = std::move(source);
}

void frmVistrel::showRoomHistory(const QString& host)
{
    if (host.isEmpty()) return;
    if (QPointer<roomHistoryWindow> open = m_historyWindows.value(host)) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    QString whyNone;
    historySource* source = history(&whyNone);
    // Windows closed since are gone from the table here (their pointers went null).
    m_historyWindows.removeIf([](const auto& it) { return it.value().isNull(); });
    auto* w = new roomHistoryWindow(host, source, whyNone, this);
    m_historyWindows.insert(host, w);
    w->show();
}

void frmVistrel::showSelectedRoomHistory()
{
    if (!rowBoundAllowed(*m_selection)) return;
    if (roomObj* r = m_vistrel->room(m_grid->Row())) showRoomHistory(r->roomFQDN());
}
