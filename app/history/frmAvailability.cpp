/*
 * A dialog that turns its fields into an availability query and has the history source count it
 * off the window's thread. Preview and Export both go through count. It builds the query with
 * query, shows any problem in lblError, and disables both buttons until the asynchronous answer
 * arrives. It then keeps the answer and calls preview or exportCsv. The heading and targets that
 * query produces are kept in members, so the report and the CSV use the same ones as the count.
 */
#include "app/history/frmAvailability.h"

#include "app/dialogs/roomsChoice.h"
#include "app/window/exportFile.h"
#include "events/alertSettings.h"
#include "events/eventCenter.h"
#include "history/historySource.h"
#include "print/engine/zcPrinter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// Follows the order of cboRange's items; the switch in query and rangeShown compare the index
// against these.
enum range { lastWeek, lastMonth, between };

} // namespace

frmAvailability::frmAvailability(eventCenter& center, historySource* history, const QString& whyNone, QWidget* parent)
    : QDialog(parent), m_center(center), m_history(history), m_whyNone(whyNone)
{
    setObjectName(QStringLiteral("frmAvailability"));
    setWindowTitle(QStringLiteral("Availability"));
    // Sets the object name and returns the same typed pointer, so a widget is created and named in
    // one expression.
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    cboRange = named(new QComboBox(this), "cboRange");
    cboRange->addItems({"Last week", "Last month", "Between the days"});
    const QDate today = QDate::currentDate();
    // With "Between the days", the range covers from the start of dtFrom's day to the midnight
    // after dtTo, so both days count.
    dtFrom = named(new QDateEdit(today.addDays(-7), this), "dtFrom");
    dtTo = named(new QDateEdit(today.addDays(-1), this), "dtTo");
    for (QDateEdit* e : {dtFrom, dtTo}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
    }
    cboZone = zoneBox(this, {});
    txtWords = named(new QLineEdit(this), "txtWords");
    txtWords->setPlaceholderText(QStringLiteral("every room; or words of the hosts, as in the filter"));
    chkService = named(new QCheckBox(QStringLiteral("Only the &service period:"), this), "chkService");
    auto* days = new QHBoxLayout;
    days->addWidget(chkService);
    for (int d = 0; d < 7; ++d) {
        // Qt numbers Monday as day 1, so chkDay[0] is Monday and d < 5 checks Monday to Friday.
        // Bit d of the mask built in query follows the same order.
        chkDay[d] = new QCheckBox(QLocale::c().dayName(d + 1, QLocale::ShortFormat), this);
        chkDay[d]->setObjectName(QStringLiteral("chkDay%1").arg(d));
        chkDay[d]->setChecked(d < 5);
        days->addWidget(chkDay[d]);
    }
    tmFrom = named(new QTimeEdit(QTime(8, 0), this), "tmFrom");
    tmTo = named(new QTimeEdit(QTime(18, 0), this), "tmTo");
    for (QTimeEdit* e : {tmFrom, tmTo}) e->setDisplayFormat(QStringLiteral("HH:mm"));
    days->addWidget(tmFrom);
    days->addWidget(new QLabel(QStringLiteral("to"), this));
    days->addWidget(tmTo);
    cboMaintenance = named(new QComboBox(this), "cboMaintenance");
    for (const char* c : availabilityReport::maintenanceCaptions) cboMaintenance->addItem(QString::fromLatin1(c));
    // The index is cast straight to maintenanceMode in query, so the captions must be listed in
    // that enum's order.
    cboMaintenance->setCurrentIndex(int(availability::maintenanceMode::excluded));
    chkUnknown = named(new QCheckBox(QStringLiteral("Count &unknown time (no data, poller offline) in the base"), this),
                       "chkUnknown");
    spnShort = named(new QSpinBox(this), "spnShort");
    // Up to one day in seconds; query turns it into milliseconds.
    spnShort->setRange(0, 24 * 3600);
    spnShort->setSuffix(QStringLiteral(" s"));
    txtSeparator = named(new QLineEdit(alertSettings::load().groupSeparator, this), "txtSeparator");
    txtSeparator->setMaxLength(16);
    txtTargets = named(new QPlainTextEdit(QStringLiteral("* = 99.5"), this), "txtTargets");
    txtTargets->setToolTip(QStringLiteral("A line each: GROUP = PERCENT; \"*\" for the groups not named"));
    lblError = named(new QLabel(this), "lblError");
    // Plain text, so that error text from the history is shown as it stands.
    lblError->setTextFormat(Qt::PlainText);
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->setWordWrap(true);
    lblError->hide();
    btnPreview = named(new QPushButton(QStringLiteral("&Preview"), this), "btnPreview");
    btnExport = named(new QPushButton(QStringLiteral("&Export CSV..."), this), "btnExport");

    auto* form = new QFormLayout;
    auto* span = new QHBoxLayout;
    span->addWidget(cboRange);
    span->addWidget(dtFrom);
    span->addWidget(new QLabel(QStringLiteral("to"), this));
    span->addWidget(dtTo);
    form->addRow(QStringLiteral("&Range:"), span);
    form->addRow(QStringLiteral("Time &zone:"), cboZone);
    form->addRow(QStringLiteral("R&ooms:"), txtWords);
    form->addRow(days);
    form->addRow(QStringLiteral("&Maintenance:"), cboMaintenance);
    form->addRow(chkUnknown);
    form->addRow(QStringLiteral("Ignore interruptions shorter than:"), spnShort);
    form->addRow(QStringLiteral("Groups: the words before:"), txtSeparator);
    form->addRow(QStringLiteral("&Targets:"), txtTargets);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(btnPreview, QDialogButtonBox::ActionRole);
    buttons->addButton(btnExport, QDialogButtonBox::ActionRole);
    // The Close button emits rejected, which is connected to accept: closing ends the dialog with
    // an accepted result.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    const auto rangeShown = [this] {
        const bool days = cboRange->currentIndex() == between;
        dtFrom->setEnabled(days);
        dtTo->setEnabled(days);
    };
    connect(cboRange, &QComboBox::currentIndexChanged, this, rangeShown);
    // Run once so the date edits start disabled for the default "Last week".
    rangeShown();
    connect(btnPreview, &QPushButton::clicked, this, [this] { count([this] { preview(); }); });
    connect(btnExport, &QPushButton::clicked, this, [this] { count([this] { exportCsv(); }); });
}

frmAvailability::~frmAvailability() = default;

QString frmAvailability::query(availabilityQuery& q, availabilityReport::heading& h,
                               std::vector<availabilityReport::target>& t) const
{
    // An empty zone id means the system zone.
    const QByteArray zoneId = zoneChosen(cboZone);
    const QTimeZone zone = zoneId.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zoneId);
    if (!zone.isValid()) return QStringLiteral("The time zone is not known.");
    const QDateTime now = m_center.now();
    // Reset so fields such as service do not carry over from an earlier call.
    q = availabilityQuery();
    switch (cboRange->currentIndex()) {
    case lastWeek: std::tie(q.fromMs, q.toMs) = availability::lastWeek(now, zone); break;
    case lastMonth: std::tie(q.fromMs, q.toMs) = availability::lastMonth(now, zone); break;
    default:
        if (dtTo->date() < dtFrom->date()) return QStringLiteral("The range ends before it starts.");
        q.fromMs = QDateTime(dtFrom->date(), QTime(0, 0), zone).toMSecsSinceEpoch();
        // An exclusive end at the next midnight in the chosen zone: equal days give a span of one
        // whole day.
        q.toMs = QDateTime(dtTo->date().addDays(1), QTime(0, 0), zone).toMSecsSinceEpoch();
    }
    q.words = txtWords->text().trimmed();
    if (chkService->isChecked()) {
        int days = 0;
        for (int d = 0; d < 7; ++d)
            if (chkDay[d]->isChecked()) days |= 1 << d;
        const maintenanceWindow service =
            availabilityStore::servicePeriod(days, tmFrom->time().hour() * 60 + tmFrom->time().minute(),
                                             tmTo->time().hour() * 60 + tmTo->time().minute(), zone.id());
        // check returns an empty string when the window is acceptable.
        if (const QString why = maintenance::check(service); !why.isEmpty()) return "The service period: " + why;
        q.service = service;
    }
    // The maintenance windows are read from the event center at the moment each query is built.
    q.maintenance = m_center.maintenanceWindows();
    q.how.maintenance = availability::maintenanceMode(cboMaintenance->currentIndex());
    q.how.unknownIncluded = chkUnknown->isChecked();
    // The cast comes before the multiplication, so 86400 s becomes 86400000 ms in 64 bits.
    q.how.shortMs = qint64(spnShort->value()) * 1000;
    q.separator = txtSeparator->text();
    QString wrong;
    // On failure, wrong holds the line that did not parse.
    if (!availabilityReport::readTargets(txtTargets->toPlainText(), t, &wrong))
        return "This target is not \"GROUP = PERCENT\": " + wrong;
    // The heading is built only once every other field has passed.
    h = availabilityReport::headingOf(q, cboRange->currentText(), zone);
    return {};
}

void frmAvailability::say(const QString& why)
{
    lblError->setText(why);
    // An empty text hides the label.
    lblError->setVisible(!why.isEmpty());
}

void frmAvailability::count(std::function<void()> then)
{
    // A click while a count is out does nothing, on top of the buttons being disabled.
    if (m_counting) return;
    availabilityQuery q;
    // query writes the heading and targets straight into the members that preview and exportCsv
    // read.
    if (const QString why = query(q, m_heading, m_targets); !why.isEmpty()) return say(why);
    // m_history is a QPointer, so it is null once the source is gone, and the message is whyNone
    // or a default.
    if (!m_history) return say(m_whyNone.isEmpty() ? QStringLiteral("The history is not available now.") : m_whyNone);
    say({});
    m_counting = true;
    btnPreview->setEnabled(false);
    btnExport->setEnabled(false);
    // The callback re-enables both buttons whatever the result. On failure, the earlier answer
    // stays and then is not run.
    m_history->queryAvailability(q, this, [this, then](const availabilityAnswer& got) {
        m_counting = false;
        btnPreview->setEnabled(true);
        btnExport->setEnabled(true);
        if (!got.available) return say("The history cannot be read: " + got.error);
        // A copy of the answer is kept; answer() exposes it.
        m_answer = std::make_unique<availabilityAnswer>(got);
        then();
    });
}

void frmAvailability::preview()
{
    // A report the print component cannot build or show is told, never fatal.
    try {
        // Each preview builds a new printer, replacing the previous one and its document.
        m_printer = std::make_unique<zcPrinter>();
        m_printer->setOrientation(zLandscape);
        availabilityReport::fillDocument(m_printer->Document(), *m_answer, m_heading, m_targets);
        // With the preview switched off, the document is still built and reachable through
        // printer().
        if (m_showPreview) m_printer->Preview(1, false);
    } catch (const std::exception& e) {
        say("The report cannot be shown: " + QString::fromLocal8Bit(e.what()));
    }
}

void frmAvailability::exportCsv()
{
    // The CSV is built from the last answer and targets, encoded as UTF-8.
    const QByteArray text = availabilityReport::csvText(*m_answer, m_targets).toUtf8();
    // Offers availability.csv in the home directory by default.
    saveExport(this, QStringLiteral("Save Availability Report as "), QDir::homePath(),
               QStringLiteral("Comma seperated values (*.csv)|*.csv"), QStringLiteral(".csv"),
               QStringLiteral("availability.csv"), text);
}
