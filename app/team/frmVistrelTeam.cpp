// Console mode: File > Connect to Team... and File > Disconnect from Team. A console's rooms
// come from its team's broker (console/teamConsole.h); the window is otherwise the same.
#include "app/window/frmVistrel.h"

#include "app/team/frmTeamConnect.h"
#include "app/team/frmTeamPollers.h"
#include "console/teamConsole.h"
#include "app/events/vistrelEvents.h"

#include "events/eventCenter.h"
#include "app/events/vistrelSchedules.h"
#include "history/pgAlertChannels.h"
#include "history/pgTeamAssignment.h"
#include "history/pgTeamRecords.h"
#include "history/teamAudit.h"
#include "history/teamHistorySource.h"
#include "platform/messageBox.h"
#include "platform/widgets/modalDialogs.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "team/sealedBox.h"
#include "team/teamMessages.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>

using platform::messageBox;

namespace {
const char* const linkPanelName = "teamLinkPanel";

// With a team database, which poller serves each room is the site's assignment there once
// its pollers beat (console/teamAssignment.h); the reader goes with the team's console.
void followAssignment(teamConsole& team, const QString& historyDb)
{
    if (historyDb.isEmpty()) return;
    team.awaitAssignment();
    auto* reader = new pgTeamAssignment({historyDb, team.settings().site}, &team);
    reader->setObjectName(QStringLiteral("teamAssignment"));
    QObject::connect(reader, &pgTeamAssignment::read, &team, &teamConsole::takeAssignment);
    QObject::connect(reader, &pgTeamAssignment::reachChanged, &team, [&team](bool reachable, const QString& why) {
        if (reachable) return;
        qWarning("team: the site's assignment cannot be read from the team's database: %s", qUtf8Printable(why));
        team.assignmentUnreachable();
    });
    reader->start();
}
} // namespace

void frmVistrel::showTeamLink(const QString& text)
{
    // The link's state stays in view (the messages beside it come and go).
    auto* panel = statusBar()->findChild<QLabel*>(QLatin1String(linkPanelName));
    if (!panel) {
        panel = new QLabel(statusBar());
        panel->setObjectName(QLatin1String(linkPanelName));
        statusBar()->addPermanentWidget(panel);
    }
    panel->setText(text);
    panel->setToolTip(text);
}

void frmVistrel::teamMail(bool console)
{
    // A team's mail goes out from its pollers, once per site: a console keeps the desktop's
    // notices and mails nothing, until it leaves the team.
    if (!m_events) return;
    alertSettings s = alertSettings::load();
    if (console) s.mailOn = false;
    m_events->center().applySettings(s);
}

void frmVistrel::connectToTeam()
{
    frmTeamConnect dlg(this);
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    // The list open now is left, as for a new one.
    if (querySave()) return;
    leaveTeam();
    m_vistrel->roomDeleteAll();
    setGManagedRoomListFilename("");
    auto team = std::make_unique<teamConsole>(*m_vistrel, m_events ? &m_events->center() : nullptr);
    connect(team.get(), &teamConsole::statusText, this,
            [this](const QString& t) { statusBar()->showMessage(t, 10000); });
    connect(team.get(), &teamConsole::rightChanged, this, &frmVistrel::showTeamMode);
    connect(team.get(), &teamConsole::linkState, this, &frmVistrel::showTeamLink);
    teamMail(true);
    m_vistrel->setRoomMaker(&teamConsole::makeRoom);
    const QString problem = team->start(dlg.saved());
    if (!problem.isEmpty()) {
        team.reset();
        teamMail(false);
        m_vistrel->setRoomMaker([] { return std::make_unique<roomObj>(); });
        messageBox().show(this, problem, QStringLiteral("Connect to Team"),
                          platform::mbOKOnly | platform::mbExclamation);
        return;
    }
    m_team = std::move(team);
    m_vistrel->setTeamColumn(true);
    // The history windows read the team's database, every poller's rooms of the site.
    const QString historyDb = m_cmdLineHistoryDb.isEmpty() ? m_team->settings().historyDb : m_cmdLineHistoryDb;
    readHistoryFrom(historyDb.isEmpty()
                        ? nullptr
                        : std::make_unique<teamHistorySource>(teamDatabaseReader(historyDb, m_team->settings().site)));
    shareAcknowledgements(historyDb);
    followAssignment(*m_team, historyDb);
    // The same database keeps the team's audit trail: this console's lines go there in its
    // login's name, and View > Audit... reads every console's and poller's.
    if (m_events && !historyDb.isEmpty())
        m_events->useTeamAudit(std::make_unique<teamAudit>(historyDb, m_team->settings().site));
    // A link without TLS stays in sight as long as it lasts.
    if (!m_team->settings().usesTls()) {
        auto* plain = new QLabel(QStringLiteral(" Team link NOT ENCRYPTED (mqtt://) "), statusBar());
        plain->setObjectName(QStringLiteral("lblTeamPlaintext"));
        plain->setStyleSheet(QStringLiteral("QLabel { color: white; background: #b00000; font-weight: bold; }"));
        statusBar()->addPermanentWidget(plain);
    }
    m_gestures->reset();
    setGCurrentFileIsDirty(false);
    showTeamMode();
}

// With a team database every console's acknowledgements and maintenance windows are the
// team's, in the name of the database's login; without one they stay on this console, and
// its Acknowledge dialog says so.
void frmVistrel::shareAcknowledgements(const QString& historyDb)
{
    if (!m_events) return;
    eventCenter& center = m_events->center();
    if (historyDb.isEmpty()) {
        center.setAckNote(QStringLiteral("No team database is set: acknowledgements stay on this console, and the "
                                         "team's other consoles do not see them."));
        return;
    }
    center.setAckNote(QString());
    // The team's console owns it: it goes with the team.
    pgTeamRecords::settings where{historyDb, m_team->settings().site};
    where.roomList = true;
    auto* records = new pgTeamRecords(where, m_team.get());
    records->setObjectName(QStringLiteral("teamRecords"));
    useTeamList(*records);
    connect(records, &pgTeamRecords::refused, this, [this](const QString& why) {
        // The change asked for is in the trail already: its refusal goes there too.
        if (m_events) m_events->center().audit(QStringLiteral("Refused by the team's database"), {}, why);
        messageBox().show(this, "The team's database did not take the change: " + why, QStringLiteral("Team"),
                          platform::mbOKOnly | platform::mbExclamation);
    });
    connect(records, &pgTeamRecords::reachChanged, this, [this](bool ok, const QString& why) {
        if (!ok) statusBar()->showMessage("The team's acknowledgements cannot be read now: " + why, 10000);
    });
    records->serve(center);
    records->start();
    shareAlertChannels(historyDb);
    if (m_events->schedules()) m_events->schedules()->useTeam(historyDb, m_team->settings().site, m_team.get());
}

// The site's alert channels, which its pollers send, are edited here in the login's name;
// the address and token are sealed to each poller's key on this console and never kept
// open here.
void frmVistrel::shareAlertChannels(const QString& historyDb)
{
    pgAlertChannels::settings s;
    s.connectionFile = historyDb;
    s.site = m_team->settings().site;
    s.seal = [](const QByteArray& key, const QByteArray& context, const QByteArray& plain, QString& why) {
        QByteArray box;
        return sealedBox::seal(key, context, plain, box, why) ? box : QByteArray();
    };
    auto* channels = new pgAlertChannels(s, m_team.get());
    channels->setObjectName(QStringLiteral("teamAlertChannels"));
    connect(channels, &pgAlertChannels::kept, this, [this](const QString& action, const QString& outcome) {
        if (m_events) m_events->center().audit(action, {}, outcome);
    });
    connect(channels, &pgAlertChannels::refused, this, [this](const QString& action, const QString& why) {
        if (m_events)
            m_events->center().audit(QStringLiteral("Refused by the team's database"), {}, action + ": " + why);
        messageBox().show(this, "The team's database did not take the change: " + why, QStringLiteral("Alert channels"),
                          platform::mbOKOnly | platform::mbExclamation);
    });
    m_events->useTeamChannels(channels);
    channels->start();
}

void frmVistrel::disconnectFromTeam()
{
    leaveTeam();
    setGCurrentFileIsDirty(false);
}

void frmVistrel::teamPollers()
{
    if (!m_team) return;
    frmTeamPollers dlg(*m_team, this);
    platform::modalDialogs().exec(dlg);
}

void frmVistrel::leaveTeam()
{
    if (!m_team) return;
    readHistoryFrom(nullptr);
    if (m_events) m_events->useTeamAudit(nullptr);
    m_team.reset();
    if (m_events) m_events->center().setAckNote(QString());
    teamMail(false);
    delete statusBar()->findChild<QLabel*>(QLatin1String(linkPanelName));
    m_vistrel->setRoomMaker([] { return std::make_unique<roomObj>(); });
    m_vistrel->roomDeleteAll();
    m_vistrel->setTeamColumn(false);
    setGManagedRoomListFilename("");
    statusBar()->clearMessage();
    delete statusBar()->findChild<QLabel*>(QStringLiteral("lblTeamPlaintext"));
    showTeamMode();
}

void frmVistrel::showTeamMode()
{
    const bool console = m_team != nullptr;
    mnuFileTeamDisconnect->setEnabled(console);
    mnuFileTeamPollers->setEnabled(console);
    // A console edits its site's shared list when the database lets its login.
    const bool edits = console && teamListEditable();
    if (QAction* a = m_menuItems.value(QStringLiteral("mnuFileTeamImport"))) a->setEnabled(edits);
    for (const char* name : {"mnuRoomAdd", "mnuRoomDelete"})
        if (QAction* a = m_menuItems.value(QLatin1String(name))) a->setEnabled(!console || edits);
    for (const char* key : {"insert", "delete"})
        if (QAction* a = Toolbar1->findChild<QAction*>(QLatin1String(key))) a->setEnabled(!console || edits);
    if (QAction* a = Toolbar1->findChild<QAction*>(QStringLiteral("save"))) a->setEnabled(!console);
    mnuFileSave->setEnabled(!console && (m_fileName.isEmpty() || m_dirty));
    mnuFileSaveAs->setEnabled(!console);
    // A user the broker does not let operate rooms sees them, and acts on none.
    mnuAction->setEnabled(!console || m_team->mayOperate());
    updateTitle();
}

void frmVistrel::sendFileToTeam(qint32 code, const QString& path)
{
    const roomAction* act = roomActionFor(code);
    if (!act) return;
    const QFileInfo info(path);
    auto tooLarge = [&] {
        messageBox().show(this,
                          "The file " + path +
                              " is larger than 64 MiB: a transfer through the team's broker carries 64 MiB at most.",
                          "File Too Large", platform::mbOKOnly | platform::mbCritical);
    };
    if (info.size() > teamMessages::maxFileBytes) return tooLarge();
    QByteArray content;
    if (act->data == actionData::packagePath) {
        // The package's members are checked by the poller, as a room checks them here.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) content = f.read(teamMessages::maxFileBytes + 1);
        if (!f.isOpen() || f.error() != QFileDevice::NoError || content.isEmpty()) {
            messageBox().show(this, "There was an error reading the firmware file " + path + ". " + f.errorString(),
                              "File Read Error", platform::mbOKOnly | platform::mbCritical);
            return;
        }
    } else {
        content = readUpdateFile(path);
    }
    if (content.isEmpty()) return;
    if (content.size() > teamMessages::maxFileBytes) return tooLarge();
    m_team->stageFile(info.fileName(), content);
    m_vistrel->sendHTTPCmd(code, QString());
    m_team->unstageFile();
}
