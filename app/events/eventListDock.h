#pragma once
// The event list: a dock under the grid (View > Events) with the columns Opened, Room,
// Event and Cleared, sortable by a click on a header, showing the open events only until
// the operator unticks "Open only". A double-click asks the window to select and show
// that event's room; "Alerts..." opens the Alerts dialog (Alt+L: Alt+A is the Actions menu's).
#include <QDockWidget>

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

signals:
    // The operator asked to see the room with this host in the grid.
    void showRoom(const QString& host);
    void alertsRequested();

private:
    eventTableModel* m_model;
    eventListFilter* m_filter;
    QTableView* m_list;
    QCheckBox* m_openOnly;
    QPushButton* m_alerts;
};
