#pragma once
// The schedules in the main window: the dialog of Tools > Schedules... (object name
// "mnuToolsSchedules", a row of the window's menu table) and the runner that carries them
// out on the window's rooms, on the event centre's store, clock and audit trail. A
// console's rooms are its pollers': no run goes out from here then. And the report of
// Reports > Availability... ("mnuRepAvailability"), counted from the same store. In a team
// with a database, the dialog edits the site's schedules there (pgSchedules).
#include <QObject>

class frmVistrel;
class scheduleRunner;
class vistrelEvents;

class vistrelSchedules : public QObject {
    Q_OBJECT
public:
    vistrelSchedules(frmVistrel& window, vistrelEvents& events);
    ~vistrelSchedules() override;

    scheduleRunner& runner() { return *m_runner; }
    // Opens Tools > Schedules....
    void showSchedules();
    // Opens Reports > Availability....
    void showAvailability();
    // In a team with a database: the schedules are the site's there, changed in the login's
    // name and run by its pollers; back to the events file's when `owner` (the team) goes.
    void useTeam(const QString& connectionFile, const QString& site, QObject* owner);

private:
    frmVistrel& m_window;
    vistrelEvents& m_events;
    scheduleRunner* m_runner;
};
