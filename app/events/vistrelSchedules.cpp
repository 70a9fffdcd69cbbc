#include "app/events/vistrelSchedules.h"

#include "app/dialogs/frmSchedules.h"
#include "app/events/scheduledReports.h"
#include "app/events/vistrelEvents.h"
#include "app/history/frmAvailability.h"
#include "app/window/frmVistrel.h"
#include "events/eventCenter.h"
#include "events/scheduleRunner.h"
#include "platform/widgets/modalDialogs.h"

vistrelSchedules::vistrelSchedules(frmVistrel& window, vistrelEvents& events)
    : QObject(&events), m_window(window), m_events(events), m_runner(new scheduleRunner(events.center(), this))
{
    setObjectName(QStringLiteral("vistrelSchedules"));
    m_runner->setRunsHere([w = &window] { return w->team() == nullptr; });
    auto* reports = new scheduledReports(window, events.center(), this);
    m_runner->setReportMaker([reports](const schedule& s, qint64 runMs, std::function<void(QString)> done) {
        reports->make(s, runMs, std::move(done));
    });
    m_runner->watchRooms(window.roomList());
}

vistrelSchedules::~vistrelSchedules() { delete m_runner; }

void vistrelSchedules::showSchedules()
{
    frmSchedules dlg(*m_runner, m_events.selectedHosts(), &m_window);
    platform::modalDialogs().exec(dlg);
}

void vistrelSchedules::showAvailability()
{
    QString whyNone;
    historySource* history = m_window.history(&whyNone);
    frmAvailability dlg(m_events.center(), history, whyNone, &m_window);
    platform::modalDialogs().exec(dlg);
}
