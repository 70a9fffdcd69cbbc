/*
 * Ties the window's schedules to a runner working on the event centre. The runner learns when runs
 * happen here (only with no team), how to make reports (scheduledReports) and which rooms to
 * watch. Its refusals become an audit line and a message. useTeam hands it the site's rows
 * instead.
 */
#include "app/events/vistrelSchedules.h"

#include "app/dialogs/frmSchedules.h"
#include "app/events/scheduledReports.h"
#include "app/events/vistrelEvents.h"
#include "app/history/frmAvailability.h"
#include "app/window/frmVistrel.h"
#include "events/eventCenter.h"
#include "events/scheduleRunner.h"
#include "history/pgSchedules.h"
#include "platform/messageBox.h"
#include "platform/widgets/modalDialogs.h"

vistrelSchedules::vistrelSchedules(frmVistrel& window, vistrelEvents& events)
    : QObject(&events), m_window(window), m_events(events), m_runner(new scheduleRunner(events.center(), this))
{
    setObjectName(QStringLiteral("vistrelSchedules"));
    // The lambda reads the window's team when it is called, not when it is set, so a later team
    // change is seen.
    m_runner->setRunsHere([w = &window] { return w->team() == nullptr; });
    auto* reports = new scheduledReports(window, events.center(), this);
    m_runner->setReportMaker([reports](const schedule& s, qint64 runMs, std::function<void(QString)> done) {
        reports->make(s, runMs, std::move(done));
    });
    m_runner->watchRooms(window.roomList());
    // Each refusal goes to the audit trail first, then to a message box over the window.
    connect(m_runner, &scheduleRunner::refused, this, [this](const QString& why) {
        m_events.center().audit(QStringLiteral("Refused by the team's database"), {}, "Schedule: " + why);
        platform::messageBox().show(&m_window, "The team's database did not take the change: " + why,
                                    QStringLiteral("Schedules"), platform::mbOKOnly | platform::mbExclamation);
    });
}

void vistrelSchedules::useTeam(const QString& connectionFile, const QString& site, QObject* owner)
{
    pgSchedules::settings s;
    s.connectionFile = connectionFile;
    s.site = site;
    // The rows belong to owner and go with the team; the runner takes them as its keeper before
    // they start.
    auto* rows = new pgSchedules(s, owner);
    rows->setObjectName(QStringLiteral("teamSchedules"));
    // The dialog's state follows the database's reach.
    connect(rows, &pgSchedules::reachChanged, m_runner, &scheduleRunner::changed);
    m_runner->setKeeper(rows);
    rows->start();
}

// Deleted here, before QObject's teardown deletes the children, so the runner is gone while the
// scheduledReports its report maker points at still exists.
vistrelSchedules::~vistrelSchedules() { delete m_runner; }

void vistrelSchedules::showSchedules()
{
    // In a team the pollers' latest runs are read as the list opens.
    m_runner->readShared();
    frmSchedules dlg(*m_runner, m_events.selectedHosts(), &m_window);
    platform::modalDialogs().exec(dlg);
}

void vistrelSchedules::showAvailability()
{
    QString whyNone;
    // history may come back null; it goes to the dialog together with whyNone.
    historySource* history = m_window.history(&whyNone);
    frmAvailability dlg(m_events.center(), history, whyNone, &m_window);
    platform::modalDialogs().exec(dlg);
}
