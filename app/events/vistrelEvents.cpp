#include "app/events/vistrelEvents.h"
#include "platform/settingsStore.h"

#include "app/events/eventListDock.h"
#include "app/events/frmAcknowledge.h"
#include "app/events/frmAudit.h"
#include "app/dialogs/frmAlertChannels.h"
#include "app/events/vistrelSchedules.h"
#include "app/dialogs/frmAlerts.h"
#include "app/dialogs/frmMaintenance.h"
#include "app/window/frmVistrel.h"
#include "events/actionFollower.h"
#include "events/alertDispatcher.h"
#include "events/eventCenter.h"
#include "history/pgAlertChannels.h"
#include "history/teamAudit.h"
#include "platform/widgets/modalDialogs.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomFilter.h"
#include "roomlist/vistrelObj.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QLabel>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include <utility>

vistrelEvents::vistrelEvents(frmVistrel& window, const QString& storePath) : QObject(&window), m_window(window)
{
    setObjectName(QStringLiteral("vistrelEvents"));
    m_center = new eventCenter(this);

    m_dock = new eventListDock(*m_center, &window);
    window.addDockWidget(Qt::BottomDockWidgetArea, m_dock);
    m_dock->hide();
    mnuViewEvents = m_dock->toggleViewAction();
    mnuViewEvents->setText(QStringLiteral("&Events"));
    mnuViewEvents->setObjectName(QStringLiteral("mnuViewEvents"));
    // The list opens again at the next start when it was open at the end of this one.
    connect(mnuViewEvents, &QAction::triggered, this,
            [](bool on) { alertSettingsKeys::store().putFlag(alertSettingsKeys::eventList, on); });
    // The first time it opens, the list takes a third of the window's height.
    connect(mnuViewEvents, &QAction::toggled, this, [this](bool on) {
        if (!on || m_dockSized) return;
        m_dockSized = true;
        m_window.resizeDocks({m_dock}, {std::max(120, m_window.height() / 3)}, Qt::Vertical);
    });
    connect(m_dock, &eventListDock::acknowledgeRequested, this, &vistrelEvents::acknowledgeEvents);
    connect(m_dock, &eventListDock::removeAckRequested, this, &vistrelEvents::removeAcknowledgement);
    connect(m_dock, &eventListDock::alertsRequested, this, &vistrelEvents::showAlerts);
    connect(m_dock, &eventListDock::showRoom, this, &vistrelEvents::showRoom);

    lblOpenEvents = new QLabel(&window);
    lblOpenEvents->setObjectName(QStringLiteral("lblOpenEvents"));
    // A long message of the status bar is cut where the count begins: keep them apart.
    lblOpenEvents->setContentsMargins(12, 0, 0, 0);
    window.statusBar()->addPermanentWidget(lblOpenEvents);
    lblOpenEvents->hide();
    connect(m_center, &eventCenter::openCountChanged, this, &vistrelEvents::showOpenCount);
    connect(m_center, &eventCenter::storeFailed, this,
            [this](const QString& why) { showStatus("Events are not kept: " + why, 30000); });
    m_center->notifier().fallback = [this](const QString& s, const QString& b) { trayMessage(s, b); };

    m_center->start(storePath);
    m_alerts = new alertDispatcher(*m_center, this);
    m_alerts->setChannels(alertChannels::load());
    if (vistrelObj* list = window.roomList()) {
        // "Unhandled only" leaves out the rooms whose every open event is acknowledged.
        list->setHandledRule([center = m_center](const QString& host) { return center->isHandled(host); });
        connect(m_center, &eventCenter::handledChanged, list, &vistrelObj::handledChanged);
        connect(m_center, &eventCenter::handledReset, list, [list] { list->handledChanged(QString()); });
        // A room in maintenance says so in its Info cell and tip.
        list->setMaintenanceRule([center = QPointer<eventCenter>(m_center)](const QString& host) {
            return center ? center->maintenanceNote(host) : QString();
        });
        connect(m_center, &eventCenter::maintenanceChanged, list, [list](const QStringList& hosts) {
            for (const QString& host : hosts) list->updateRowData(host);
        });
        // What goes to the rooms, with how each room ended it; the notes editor the same
        // path opens sends nothing. A console's rooms end nothing here: their pollers carry
        // the commands out and write their lines in the team's trail, this file says "sent".
        m_follower = new actionFollower(
            [this](const QString& action, const QStringList& hosts, const QDateTime& at, const QString& outcome) {
                auditEntry a;
                a.at = at;
                a.author = m_center->author();
                a.action = action;
                a.rooms = hosts.join(QStringLiteral(", "));
                a.outcome = outcome;
                m_center->recorder().recordAudit(std::move(a));
            },
            [c = m_center] { return c->now(); }, this);
        connect(list, &vistrelObj::actionSending, this, [this](roomObj& room, qint32 code) {
            if (!m_window.team() && roomActionFor(code)) m_follower->sending(room);
        });
        connect(list, &vistrelObj::actionSent, this,
                [this](qint32 code, const QString& path, const QStringList& hosts) {
                    if (!roomActionFor(code)) return;
                    if (m_window.team()) m_center->audit(actionName(code, path), hosts, QStringLiteral("sent"), false);
                    else m_follower->sent(actionName(code, path));
                });
    }
    // A channel chooses rooms by the words of their shown cells, as a maintenance window does.
    if (vistrelObj* list = window.roomList())
        m_alerts->setRowKey([list = QPointer<vistrelObj>(list)](const QString& host) {
            return list ? list->filterKeyOfHost(host) : roomFilter::keyOf(&host, 1);
        });
    // A room that leaves the list (deleted, another list opened) leaves no event open.
    m_center->watchRooms(window.roomList());
    m_schedules = new vistrelSchedules(window, *this);
    showOpenCount(m_center->openCount());
    if (alertSettingsKeys::store().flag(alertSettingsKeys::eventList)) mnuViewEvents->trigger();
}

vistrelEvents::~vistrelEvents()
{
    // Actions still under way are written as they stand.
    delete std::exchange(m_schedules, nullptr);
    if (m_follower) m_follower->finishAll();
    if (m_center) m_center->setAuditSink({});
    delete m_alerts; // its deliveries stop before the centre they tell goes
    m_alerts = nullptr;
}

int vistrelEvents::actionsFollowed() const { return m_follower ? m_follower->following() : 0; }

void vistrelEvents::useTeamAudit(std::unique_ptr<teamAudit> trail)
{
    m_teamAudit = std::move(trail);
    if (!m_teamAudit) return m_center->setAuditSink({});
    m_center->setAuditSink([t = m_teamAudit.get()](const auditEntry& a) { t->add(a); });
}

vistrelEvents* vistrelEvents::of(const frmVistrel& window) { return window.events(); }

void vistrelEvents::showOpenCount(int open)
{
    lblOpenEvents->setText(open == 1 ? QStringLiteral("1 open event") : QString("%1 open events").arg(open));
    lblOpenEvents->setVisible(open > 0);
}

void vistrelEvents::showAlerts()
{
    frmAlerts dlg(&m_window);
    // A console mails nothing in a team (frmVistrel::teamMail): its mail settings wait, as kept.
    const bool console = m_window.team() != nullptr;
    if (console) dlg.forTeamConsole();
    alertSettings was = m_center->settings();
    if (console) was.mailOn = alertSettings::load().mailOn;
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    const alertSettings now = dlg.saved();
    alertSettings applied = now;
    if (console) applied.mailOn = false;
    m_center->applySettings(applied);
    // Which settings changed, by name: never the password itself.
    QStringList changed;
    const auto note = [&changed](bool differs, const char* name) {
        if (differs) changed << QString::fromLatin1(name);
    };
    note(was.polls != now.polls, "Polls");
    note(was.lampPercent != now.lampPercent, "LampPercent");
    note(was.pruneDays != now.pruneDays, "KeepDays");
    note(was.auditDays != now.auditDays, "AuditKeepDays");
    note(was.notify != now.notify, "Notify");
    note(was.mailOn != now.mailOn, "Mail");
    note(was.server != now.server, "Server");
    note(was.port != now.port, "Port");
    note(was.security != now.security, "Security");
    note(was.caFile != now.caFile, "CAFile");
    note(was.user != now.user, "User");
    note(was.password != now.password, "Password");
    note(was.from != now.from, "From");
    note(was.recipients != now.recipients, "Recipients");
    note(was.digestMinutes != now.digestMinutes, "DigestMinutes");
    note(was.groupBy != now.groupBy, "GroupBy");
    note(was.groupSeparator != now.groupSeparator, "GroupSeparator");
    note(was.groupPoller != now.groupPoller, "GroupPoller");
    note(was.groupRooms != now.groupRooms, "GroupRooms");
    note(was.groupMinutes != now.groupMinutes, "GroupMinutes");
    m_center->audit(QStringLiteral("Alerts settings"), {},
                    changed.isEmpty() ? QStringLiteral("saved, nothing changed") : "changed: " + changed.join(", "));
}

void vistrelEvents::acknowledgeEvents(const std::vector<qint64>& ids)
{
    if (ids.empty()) return;
    frmAcknowledge dlg(int(ids.size()), m_center->author(), &m_window, m_center->ackNote());
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    const int n = m_center->acknowledge(ids, dlg.comment(), dlg.hours());
    showStatus(n == 1 ? QStringLiteral("1 event acknowledged.") : QString("%1 events acknowledged.").arg(n), 5000);
}

QStringList vistrelEvents::selectedHosts() const
{
    vistrelObj* list = m_window.roomList();
    gridAdapter* grid = m_window.gridModel();
    QStringList hosts;
    if (!list || !grid) return hosts;
    const int from = std::max(1, std::min(grid->Row(), grid->RowSel()));
    const int to = std::min(list->roomCount(), std::max(grid->Row(), grid->RowSel()));
    for (int row = from; row <= to; ++row)
        if (list->isRowShown(row))
            if (roomObj* r = list->room(row)) hosts << r->roomFQDN();
    hosts.removeDuplicates();
    return hosts;
}

void vistrelEvents::showMaintenance()
{
    frmMaintenance dlg(*m_center, selectedHosts(), &m_window);
    platform::modalDialogs().exec(dlg);
}

void vistrelEvents::useTeamChannels(pgAlertChannels* team) { m_teamChannels = team; }

void vistrelEvents::showAlertChannels()
{
    frmAlertChannels dlg(*m_alerts, *m_center, &m_window, m_teamChannels.data());
    platform::modalDialogs().exec(dlg);
}

void vistrelEvents::acknowledgeSelectedRooms()
{
    if (!m_window.roomList() || !m_window.gridModel()) return;
    const QStringList selected = selectedHosts();
    const QSet<QString> hosts(selected.begin(), selected.end());
    std::vector<qint64> ids;
    for (const eventRecord& e : m_center->events())
        if (e.isOpen() && !e.isProgramEvent() && hosts.contains(e.host)) ids.push_back(e.id);
    if (ids.empty()) {
        showStatus(QStringLiteral("The selected rooms have no open event."), 5000);
        return;
    }
    acknowledgeEvents(ids);
}

void vistrelEvents::removeAcknowledgement(const std::vector<qint64>& ids)
{
    const int n = m_center->removeAcknowledgement(ids);
    if (n > 0)
        showStatus(n == 1 ? QStringLiteral("1 acknowledgement removed.")
                          : QString("%1 acknowledgements removed.").arg(n),
                   5000);
}

void vistrelEvents::showAudit()
{
    // A team's console reads the team's trail: every console's and poller's lines.
    frmAudit dlg(m_teamAudit ? static_cast<auditReader&>(*m_teamAudit) : m_center->recorder(), &m_window);
    platform::modalDialogs().exec(dlg);
}

QString vistrelEvents::actionName(qint32 code, const QString& path)
{
    return roomActionName(code, path.isEmpty() ? QString() : QFileInfo(path).fileName());
}

bool vistrelEvents::showRoom(const QString& host)
{
    vistrelObj* list = m_window.roomList();
    gridAdapter* grid = m_window.gridModel();
    if (!list || !grid) return false;
    const int row = list->rowOf(host);
    if (row == 0) {
        m_window.statusBar()->showMessage(host + " is not in the room list.", 5000);
        return false;
    }
    if (!list->isRowShown(row)) m_window.clearFilterToShow(host);
    // The row alone, selected as a right-click on it selects it: drawn highlighted, and
    // what the Actions menu acts on.
    grid->setRow(row);
    grid->setRowSel(row);
    grid->setCol(0);
    grid->setColSel(grid->Cols() - 1);
    grid->setHighLight(2);
    if (QTableView* view = grid->view()) {
        view->scrollTo(view->model()->index(row - 1, 0));
        view->setFocus();
    }
    m_window.activateWindow();
    return true;
}

void vistrelEvents::showStatus(const QString& text, int ms)
{
    // The status bar hides its own texts for a message only when they are visible: shown
    // before the window, the message would be drawn over them.
    if (m_window.isVisible()) return m_window.statusBar()->showMessage(text, ms);
    if (m_statusText.isEmpty()) m_window.installEventFilter(this);
    m_statusText = text;
    m_statusMs = ms;
}

bool vistrelEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::Show) {
        m_window.removeEventFilter(this);
        // After the show has made the window's children visible.
        QTimer::singleShot(0, this, [this] {
            const QString text = std::exchange(m_statusText, QString());
            if (!text.isEmpty()) showStatus(text, m_statusMs);
        });
    }
    return QObject::eventFilter(watched, event);
}

void vistrelEvents::trayMessage(const QString& summary, const QString& body)
{
    // Without a tray either, the list and the status bar's count are what tell.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(m_window.windowIcon(), this);
        m_tray->setToolTip(platform::programName);
        m_tray->show();
    }
    m_tray->showMessage(summary, body, QSystemTrayIcon::Warning);
}
