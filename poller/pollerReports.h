#pragma once
// The reports a poller of a team sends for the site's report schedules, while it holds the
// site's duty (pgSchedules asks the team's database at each run): the availability report
// counted from the team's database (pgAvailability, the figures a console's Reports >
// Availability... shows) as Reports > Availability... counts it with its defaults, mailed
// as comma-separated text with its heading and total in the message, through the poller's
// own mail settings ([Alerts], vistrel-poller --write-mail-settings) to the schedule's
// recipients. A poller prints nothing (it loads no print library): the PDF and the usage
// report, which prints the window's grid, are the desktop's; a usage report run says so.
// Reading and sending happen on a work thread of its own, one report after the other.
#include "events/schedule.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class eventCenter;

namespace platform {
class workThread;
}

class pollerReports : public QObject {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile, site;
    };
    pollerReports(eventCenter& center, settings s, QObject* parent = nullptr);
    ~pollerReports() override; // ends the work thread within its bound

    // Makes the schedule's report of the run at runMs and sends it; done(outcome) follows once.
    void make(const schedule& s, qint64 runMs, std::function<void(QString)> done);

private:
    eventCenter& m_center;
    settings m_settings;
    std::unique_ptr<platform::workThread> m_thread;
};
