#pragma once
// The event list: a dock under the grid (View > Events) with the columns Opened, Room,
// Event and Cleared, sortable by a click on a header, showing the open events only until
// the operator unticks "Open only". A double-click asks the window to select and show
// that event's room; "Alerts..." opens the Alerts dialog (Alt+L: Alt+A is the Actions menu's).
// "Acknowledge..." and "Remove acknowledgement" (buttons and the list's context menu) act
// on the selected events: the open ones, and the acknowledged ones.
#include <QDockWidget>

#include <vector>

class QAction;
class QCheckBox;
class QPushButton;
class QTableView;
class eventCenter;
class eventListFilter;
class eventTableModel;

class eventListDock : public QDockWidget {
    Q_OBJECT
public:
    eventListDock(eventCenter& center, QWidget* parent = nullptr);

    QTableView* list() const { return m_list; }
    QCheckBox* openOnlyBox() const { return m_openOnly; }
    QPushButton* alertsButton() const { return m_alerts; }
    eventListFilter* filter() const { return m_filter; }
    QAction* acknowledgeAction() const { return m_ack; }
    QAction* removeAckAction() const { return m_unack; }
    // The selected events (their numbers): those open, or those acknowledged.
    std::vector<qint64> selectedEvents(bool acknowledged) const;

signals:
    // The operator asked to see the room with this host in the grid.
    void showRoom(const QString& host);
    void alertsRequested();
    void acknowledgeRequested(const std::vector<qint64>& ids);
    void removeAckRequested(const std::vector<qint64>& ids);

private:
    eventTableModel* m_model;
    eventListFilter* m_filter;
    QTableView* m_list;
    QCheckBox* m_openOnly;
    QPushButton* m_alerts;
    QAction* m_ack;
    QAction* m_unack;
    void selectionChanged();
};
