#pragma once
// A poller's schedules in a team with the database: the site's schedules read from the
// team's database (again at each change an operator makes, "SITE schedules" on
// vistrel_team) and run by the desktop's own runner on the rooms this poller serves now,
// each room's run claimed in the team's database first: a room takes a run once, whichever
// poller serves it. Rooms that come to this poller within a run's grace (a failover) take
// the run unless the poller before had them. Each run is a line of the poller's audit
// trail, which reaches the team's database with its other lines. A report schedule's run is
// sent by the poller that holds the site's duty (pgSchedules), through pollerReports, once
// for the site: claimed there as the rooms' runs are.
#include <QObject>
#include <QString>

class eventCenter;
class pgSchedules;
class pollerReports;
class scheduleRunner;
class vistrelObj;

class pollerSchedules : public QObject {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile, site;
    };
    pollerSchedules(eventCenter& center, vistrelObj& list, settings s, QObject* parent = nullptr);
    ~pollerSchedules() override;

    void start();
    scheduleRunner& runner() { return *m_runner; }

private:
    pgSchedules* m_rows;
    scheduleRunner* m_runner;
    pollerReports* m_reports;
};
