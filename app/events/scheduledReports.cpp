/*
 * Makes a schedule's report and mails it. make() checks the mail settings with the schedule's own
 * recipients, then either prints the usage report of the window's room list at once or hands the
 * schedule to availability(). availability() counts the history through the recorder's store and
 * prints the PDF and CSV in the function it returns. Both put a finished mail in the queue. Only
 * the front mail is with the mailer; its finished signal pops it, gives its done its outcome, and
 * sends the next.
 */
#include "app/events/scheduledReports.h"

#include "app/history/availabilityReport.h"
#include "app/window/frmVistrel.h"
#include "events/alertSettings.h"
#include "events/availabilityStore.h"
#include "events/eventCenter.h"
#include "events/eventStore.h"
#include "print/engine/zcPrinter.h"
#include "roomlist/vistrelObj.h"

#include <QBuffer>
#include <QFileInfo>

#include <memory>

namespace {

// The report printed to a PDF; "" with why when it could not be.
QByteArray pdfOf(const std::function<void(zcPrinter&)>& fill, QString& why)
{
    // The print component says what it cannot do by throwing: told, never fatal.
    try {
        // The printer is filled in landscape by the caller, and its PDF is written into a buffer
        // in memory, not to a file.
        zcPrinter printer;
        printer.setOrientation(zLandscape);
        fill(printer);
        QByteArray pdf;
        QBuffer out(&pdf);
        out.open(QIODevice::WriteOnly);
        // SavePdf sets why itself when it fails.
        if (!printer.SavePdf(out, why)) return {};
        return pdf;
    } catch (const std::exception& e) {
        why = QString::fromLocal8Bit(e.what());
        return {};
    }
}

} // namespace

scheduledReports::scheduledReports(frmVistrel& window, eventCenter& center, QObject* parent)
    : QObject(parent), m_window(window), m_center(center)
{
    connect(&m_mailer, &smtpMailer::finished, this, [this](const QString& error, bool) {
        // Only the front mail is ever handed to the mailer, so this answer is its answer. The mail
        // is popped before done runs, so the next send starts from a queue without it.
        mail sent = std::move(m_waiting.front());
        m_waiting.pop_front();
        sent.done(error.isEmpty() ? "sent to " + sent.to.join(QStringLiteral(", ")) : "failed: " + error);
        sendNext();
    });
}

void scheduledReports::make(const schedule& s, qint64 runMs, std::function<void(QString)> done)
{
    // The mail settings as this report is sent with them: its own recipients, not the digests'.
    alertSettings mail = alertSettings::load();
    // The check sees this report's recipients, not the digests'.
    mail.recipients = s.recipients;
    if (const QString why = mail.mailProblem(); !why.isEmpty())
        return done("failed: the mail settings (View > Alerts...): " + why);
    // The availability report needs the grouping separator of the same settings, and it finishes
    // later, through the store.
    if (s.action != schedules::usageReport) return availability(s, runMs, mail.groupSeparator, std::move(done));
    QString why;
    vistrelObj* list = m_window.roomList();
    // An empty file name makes the mail text say "the room list".
    const QString listName = QFileInfo(m_window.gManagedRoomListFilename()).fileName();
    const QByteArray pdf =
        pdfOf([&](zcPrinter& p) { list->zPrintReport(p, m_window.gManagedRoomListFilename()); }, why);
    // A failed print ends the run with no mail queued.
    if (pdf.isEmpty()) return done("failed: the report cannot be printed: " + why);
    queue({s.recipients,
           "Vistrel: " + s.name,
           QStringLiteral("The usage report of %1, as Reports > Usage Report prints it, is attached.\r\n")
               .arg(listName.isEmpty() ? QStringLiteral("the room list") : listName),
           {{"usage-report.pdf", "application/pdf", pdf}},
           std::move(done)});
}

void scheduledReports::availability(const schedule& s, qint64 runMs, const QString& separator,
                                    std::function<void(QString)> done)
{
    availabilityReport::heading h;
    const availabilityQuery q =
        availabilityReport::scheduledQuery(s, runMs, m_center.maintenanceWindows(), separator, h);
    const std::vector<availabilityReport::target>& targets = availabilityReport::scheduledTargets();
    // The first function runs with the store, which is null when the events file cannot be used;
    // the function it returns prints and queues the mail once the answer is in.
    m_center.recorder().withStore(this, [this, s, q, h, targets, done](eventStore* store) -> std::function<void()> {
        // Shared, so the function returned below reads the same answer that this part filled.
        auto got = std::make_shared<availabilityAnswer>();
        if (store) *got = availabilityStore::report(*store, q);
        else {
            got->available = false;
            got->error = QStringLiteral("the events file cannot be used now");
        }
        return [this, s, h, targets, got, done] {
            // When the history cannot be read, done gets the reason and nothing is printed or
            // mailed.
            if (!got->available) return done("failed: the history cannot be read: " + got->error);
            QString why;
            const QByteArray pdf =
                pdfOf([&](zcPrinter& p) { availabilityReport::fillDocument(p.Document(), *got, h, targets); }, why);
            if (pdf.isEmpty()) return done("failed: the report cannot be printed: " + why);
            queue(
                {s.recipients,
                 "Vistrel: " + s.name,
                 h.title + "\r\n" + h.period + "\r\n" + h.counted + "\r\n",
                 {{"availability.pdf", "application/pdf", pdf},
                  {"availability.csv", "text/csv; charset=UTF-8", availabilityReport::csvText(*got, targets).toUtf8()}},
                 done});
        };
    });
}

void scheduledReports::queue(mail m)
{
    m_waiting.push_back(std::move(m));
    // Only a queue that was empty starts a send; a mail queued behind another waits for the
    // finished handler.
    if (m_waiting.size() == 1) sendNext();
}

void scheduledReports::sendNext()
{
    if (m_waiting.empty()) return;
    // The settings are loaded at each send, so every mail goes out with the settings as they stand
    // then.
    const alertSettings settings = alertSettings::load();
    const mail& m = m_waiting.front();
    const QByteArray message =
        digestBuilder::reportMessage(settings.from, m.to, m.subject, m.text, m.files, m_center.now());
    // The envelope's recipients are the report's, not the digests'.
    alertSettings to = settings;
    to.recipients = m.to;
    // A refused send drops that mail with "busy" and goes on, until one mail is accepted or the
    // queue is empty.
    if (!m_mailer.send(to, message)) {
        mail failed = std::move(m_waiting.front());
        m_waiting.pop_front();
        failed.done(QStringLiteral("failed: the mailer is busy"));
        sendNext();
    }
}
