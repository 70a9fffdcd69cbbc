#pragma once
// The events and alerts in the main window: the event centre that hears every room of the
// window's room list, the event list dock (View > Events), the Alerts dialog (View >
// Alerts..., and from the list), the count of open events in the status bar (object name
// "lblOpenEvents"), and the tray icon's message where the desktop has no notification
// service. The window makes one at the end of its start-up; its menu items are rows of the
// window's menu tables (app/window/frmVistrelMenus.cpp) that open what it holds, but for
// View > Events, the list's own, which the window puts before View > Alerts.... Until the
// operator opens the list nothing of the window changes.
// It also keeps the acknowledgements ("Acknowledge..." on the list's events and, in the
// Actions menu, on the selected rooms' open events; the filter's "Unhandled only" asks it
// which rooms are handled) and the audit trail: every action sent to rooms (with each
// room's end of it), every acknowledgement and its removal and every change of the Alerts
// settings, in the name of the store's user, shown by View > Audit....
// And the maintenance windows (Tools > Maintenance...): a room in one is marked in its
// row's Info cell and tip. And the alert channels (Tools > Alert channels...): the
// dispatcher that tells them the centre's problems.
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QSystemTrayIcon;
class actionFollower;
class alertDispatcher;
class eventCenter;
class eventListDock;
class frmVistrel;
class pgAlertChannels;
class teamAudit;
class vistrelSchedules;

class vistrelEvents : public QObject {
    Q_OBJECT
public:
    // storePath: the events' database ("" for the user's data folder).
    explicit vistrelEvents(frmVistrel& window, const QString& storePath = QString());
    ~vistrelEvents() override;

    // The one of this window (nullptr before its start-up made it): frmVistrel::events().
    static vistrelEvents* of(const frmVistrel& window);

    eventCenter& center() { return *m_center; }
    eventListDock* dock() const { return m_dock; }
    // View > Events: shows and hides the list, checked while it is shown.
    QAction* eventListItem() const { return mnuViewEvents; }

    // Opens the Alerts dialog; the new settings take effect when it is accepted.
    void showAlerts();
    // Selects the room with this host in the grid and shows it.
    bool showRoom(const QString& host);
    // "Acknowledge..." for these events, and for the open events of the selected rooms.
    void acknowledgeEvents(const std::vector<qint64>& ids);
    void acknowledgeSelectedRooms();
    void removeAcknowledgement(const std::vector<qint64>& ids);
    // Opens View > Audit....
    void showAudit();
    // A console with a team's database: its own lines go there too (as the login's), and
    // View > Audit... reads the team's trail; nullptr: this computer's file alone.
    void useTeamAudit(std::unique_ptr<teamAudit> trail);
    teamAudit* teamTrail() const { return m_teamAudit.get(); }
    // Actions sent to rooms whose line waits for a room's end.
    int actionsFollowed() const;
    // Opens Tools > Maintenance....
    void showMaintenance();
    // Opens Tools > Alert channels....
    void showAlertChannels();
    alertDispatcher& alerts() { return *m_alerts; }
    // In a team with the database, Tools > Alert channels... shows and edits the site's
    // channels there (nullptr: this computer's again).
    void useTeamChannels(pgAlertChannels* team);
    // What the audit trail calls an action sent to rooms: "PowerON", "Selection 3", ...
    static QString actionName(qint32 code, const QString& path);
    // Tools > Schedules... and the runs of the schedules (nullptr before the start-up).
    vistrelSchedules* schedules() const { return m_schedules; }
    // The hosts of the rooms selected in the grid that the filter shows.
    QStringList selectedHosts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus(const QString& text, int ms);
    void showOpenCount(int open);
    void trayMessage(const QString& summary, const QString& body);

    frmVistrel& m_window;
    QAction* mnuViewEvents = nullptr;
    QLabel* lblOpenEvents = nullptr;
    eventCenter* m_center = nullptr;
    eventListDock* m_dock = nullptr;
    alertDispatcher* m_alerts = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    actionFollower* m_follower = nullptr;
    std::unique_ptr<teamAudit> m_teamAudit;
    QPointer<pgAlertChannels> m_teamChannels;
    vistrelSchedules* m_schedules = nullptr; // gone first: it runs on the centre
    bool m_dockSized = false;
    QString m_statusText; // waits for the window to show
    int m_statusMs = 0;
};
