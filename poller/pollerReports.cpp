/*
 * Makes and mails one scheduled availability report per call to make. On the calling thread make
 * refuses usage reports, checks the mail settings with the schedule's recipients, and builds the
 * query and heading. The database reading, message building and SMTP sending are posted to the
 * object's own work thread. The outcome text comes back through thread->answer to done. The
 * destructor stops that thread.
 */
#include "poller/pollerReports.h"

#include "events/alertSettings.h"
#include "events/availabilityReportText.h"
#include "events/digestBuilder.h"
#include "events/eventCenter.h"
#include "events/smtpMailer.h"
#include "history/pgAvailability.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"
#include "platform/workThread.h"

pollerReports::pollerReports(eventCenter& center, settings s, QObject* parent)
    : QObject(parent),
      m_center(center),
      m_settings(std::move(s)),
      m_thread(std::make_unique<platform::workThread>(QStringLiteral("reports")))
{}

pollerReports::~pollerReports() { m_thread->stop(); }

void pollerReports::make(const schedule& s, qint64 runMs, std::function<void(QString)> done)
{
    // Refused without touching the work thread; done is called before make returns.
    if (s.action == schedules::usageReport)
        return done(QStringLiteral("failed: the usage report is printed by the desktop program (Reports > Usage "
                                   "Report); a team's pollers send the availability report"));
    // The mail settings as this report is sent with them: its own recipients, not the digests'.
    alertSettings mail = alertSettings::load();
    // Replaced before the check, so mailProblem judges the schedule's recipients, not the
    // digests'.
    mail.recipients = s.recipients;
    if (const QString why = mail.mailProblem(); !why.isEmpty())
        return done("failed: the poller's mail settings (vistrel-poller --write-mail-settings): " + why);
    availabilityReport::heading h;
    const availabilityQuery q =
        availabilityReport::scheduledQuery(s, runMs, m_center.maintenanceWindows(), mail.groupSeparator, h);
    // Taken on the calling thread: the message is dated when the report was asked for.
    const QDateTime now = m_center.now();
    platform::workThread* thread = m_thread.get();
    // The settings, schedule, query, heading and mail are captured by value, so the posted work
    // reads no member through this; this is used only as the receiver of the answer.
    m_thread->post([this, thread, where = m_settings, s, q, h, mail, now, done] {
        QString outcome;
        pgConnectionFile file;
        pgHistoryReader reader;
        QString why = file.read(where.connectionFile);
        // The stop test lets the reading, and the sending below, give up when the thread is being
        // stopped.
        if (why.isEmpty()) why = reader.open(file, where.site, [thread] { return thread->stopping(); });
        availabilityAnswer got;
        if (why.isEmpty()) {
            got = pgAvailability::report(reader, where.site, q);
            if (!got.available) why = got.error;
        }
        // Closed on every path before the outcome is built.
        reader.close();
        if (!why.isEmpty()) outcome = "failed: the team's database cannot be read: " + why;
        else {
            // Lines end in CRLF, as mail text does.
            const QString text = h.title + "\r\n" + h.period + "\r\n" + h.counted + "\r\n\r\n" +
                                 QStringLiteral("All rooms: %1, %2 rooms, %3 outages.\r\n")
                                     .arg(availabilityReport::percent(got.all.value()))
                                     .arg(got.all.rooms)
                                     .arg(got.all.outages) +
                                 QStringLiteral("The figures of each group and room are attached.\r\n");
            const QByteArray message = digestBuilder::reportMessage(
                mail.from, s.recipients, "Vistrel: " + s.name, text,
                {{"availability.csv", "text/csv; charset=UTF-8",
                  availabilityReport::csvText(got, availabilityReport::scheduledTargets()).toUtf8()}},
                now);
            const smtpMailer::outcome sent =
                smtpMailer::sendNow(mail, message, [thread] { return thread->stopping(); });
            outcome =
                sent.error.isEmpty() ? "sent to " + s.recipients.join(QStringLiteral(", ")) : "failed: " + sent.error;
        }
        // The outcome goes back through the work thread's answer, so done is called once per make,
        // on either path.
        thread->answer(this, [done, outcome] { done(outcome); });
    });
}
