#pragma once
// The reports the schedules send by e-mail: the availability report as Reports >
// Availability... counts it with its defaults (maintenance left out of the base, unknown
// time left out, the groups by the outage grouping's separator, "* = 99.5"), over last
// week or last month in the schedule's time zone and its rooms, as a PDF and as
// comma-separated text; or the usage report of the window's list, as Reports > Usage
// Report prints it, as a PDF. Sent one after the other through the mail server of View >
// Alerts... (its settings, its TLS checks); each run's outcome goes back to the runner.
#include "events/digestBuilder.h"
#include "events/schedule.h"
#include "events/smtpMailer.h"

#include <QObject>

#include <deque>
#include <functional>

class eventCenter;
class frmVistrel;

class scheduledReports : public QObject {
    Q_OBJECT
public:
    scheduledReports(frmVistrel& window, eventCenter& center, QObject* parent = nullptr);

    // Makes the schedule's report of the run at runMs and sends it; done(outcome) follows once.
    void make(const schedule& s, qint64 runMs, std::function<void(QString)> done);

private:
    struct mail {
        QStringList to;
        QString subject, text;
        std::vector<digestBuilder::attachment> files;
        std::function<void(QString)> done;
    };
    void availability(const schedule& s, qint64 runMs, const QString& separator, std::function<void(QString)> done);
    void queue(mail m);
    void sendNext();

    frmVistrel& m_window;
    eventCenter& m_center;
    std::deque<mail> m_waiting;
    smtpMailer m_mailer;
};
