#pragma once
// The events and alerts in the main window: the event centre that hears every room of the
// window's room list, the event list dock (View > Events), the Alerts dialog (View >
// Alerts..., and from the list), the count of open events in the status bar (object name
// "lblOpenEvents"), and the tray icon's message where the desktop has no notification
// service. The window makes one at the end of its start-up and puts its items in the View
// menu; until the operator opens the list nothing of the window changes.
#include <QList>
#include <QObject>

class QAction;
class QLabel;
class QSystemTrayIcon;
class eventCenter;
class eventListDock;
class frmVistrel;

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
    // View > Events and View > Alerts..., for the window's View menu.
    QList<QAction*> viewMenuItems() const { return {mnuViewEvents, mnuViewAlerts}; }

    // Opens the Alerts dialog; the new settings take effect when it is accepted.
    void showAlerts();
    // Selects the room with this host in the grid and shows it.
    bool showRoom(const QString& host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus(const QString& text, int ms);
    void showOpenCount(int open);
    void trayMessage(const QString& summary, const QString& body);

    frmVistrel& m_window;
    QAction* mnuViewEvents = nullptr;
    QAction* mnuViewAlerts = nullptr;
    QLabel* lblOpenEvents = nullptr;
    eventCenter* m_center = nullptr;
    eventListDock* m_dock = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    bool m_dockSized = false;
    QString m_statusText; // waits for the window to show
    int m_statusMs = 0;
};
