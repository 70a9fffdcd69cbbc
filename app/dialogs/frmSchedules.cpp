/*
 * Implements the schedule list and its one-schedule editor. frmSchedules fills a tree from the
 * scheduleRunner's schedules and status, refills it whenever the runner signals a change, and
 * keeps the selection by id. Add and Edit open frmSchedule on a schedule; value() reads the fields
 * back over a copy of that schedule, and accept lets it close only when schedules::check finds no
 * fault. The accepted value is handed to the runner's keep, and Remove goes to its remove. A
 * non-empty read-only reason from the runner disables Add, Edit and Remove.
 */
#include "app/dialogs/frmSchedules.h"

#include "events/scheduleRunner.h"
#include "platform/widgets/modalDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString roomsOf(const schedule& s)
{
    // A blank word filter matches every room; otherwise the words are shown quoted.
    if (s.rooms == maintenanceWindow::choice::words)
        return s.words.trimmed().isEmpty() ? QStringLiteral("every room") : "rooms with \"" + s.words + "\"";
    // A single host is shown by name; any other count is shown as a number, including "0 rooms"
    // for an empty list.
    return s.hosts.size() == 1 ? s.hosts.front() : QString("%1 rooms").arg(s.hosts.size());
}

QString whenText(qint64 ms)
{
    // A negative time means no run, shown as "-"; other values are milliseconds since the epoch in
    // UTC, shown in local time.
    if (ms < 0) return QStringLiteral("-");
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

frmSchedule::frmSchedule(const schedule& s, const QStringList& selectedHosts, QWidget* parent)
    : QDialog(parent), m_base(s)
{
    setObjectName(QStringLiteral("frmSchedule"));
    // An id above zero is an existing schedule.
    setWindowTitle(s.id > 0 ? QStringLiteral("Edit Schedule") : QStringLiteral("Add Schedule"));
    // Generic lambda returning its argument unchanged, so each assignment keeps the widget's own
    // pointer type.
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    txtName = named(new QLineEdit(s.name, this), "txtName");
    txtName->setMaxLength(schedule::maxName);
    cboAction = named(new QComboBox(this), "cboAction");
    for (const schedules::scheduledAction& a : schedules::actions())
        cboAction->addItem(QString::fromLatin1(a.caption), a.code);
    // The reports after the actions, told apart by their negative codes here.
    for (const schedules::scheduledAction& r : schedules::reports())
        cboAction->addItem("E-mail the " + QString::fromLatin1(r.caption), -r.code);
    // Reports are looked up by their negated code; when no item matches, findData gives -1 and
    // std::max selects the first item.
    cboAction->setCurrentIndex(
        std::max(0, cboAction->findData(s.what == schedule::kind::report ? -s.action : s.action)));
    txtRecipients = named(new QLineEdit(s.recipients.join(QStringLiteral(", ")), this), "txtRecipients");
    txtRecipients->setPlaceholderText(QStringLiteral("e-mail addresses, separated by commas"));

    makeRoomsFields(this, s.rooms, s.words, s.hosts, selectedHosts, schedule::maxText);

    optOnce = named(new QRadioButton(QStringLiteral("&Once"), this), "optOnce");
    optWeekly = named(new QRadioButton(QStringLiteral("&Weekly, on"), this), "optWeekly");
    auto* days = new QHBoxLayout;
    days->addWidget(optOnce);
    days->addWidget(optWeekly);
    for (int d = 0; d < 7; ++d) {
        // Checkbox d shows locale day d+1 (Qt counts Monday as 1) and holds bit d of s.days:
        // Monday is bit 0 and Sunday is bit 6.
        chkDay[d] = new QCheckBox(QLocale::c().dayName(d + 1, QLocale::ShortFormat), this);
        chkDay[d]->setObjectName(QStringLiteral("chkDay%1").arg(d));
        chkDay[d]->setChecked(s.days & (1 << d));
        days->addWidget(chkDay[d]);
    }
    const QDate today = QDate::currentDate();
    // An unset start date shows today; an unset end date leaves "until" unchecked and offers today
    // plus three months in case it is ticked.
    dtFrom = named(new QDateEdit(s.from.isValid() ? s.from : today, this), "dtFrom");
    chkUntil = named(new QCheckBox(QStringLiteral("&until"), this), "chkUntil");
    chkUntil->setChecked(s.until.isValid());
    dtUntil = named(new QDateEdit(s.until.isValid() ? s.until : today.addMonths(3), this), "dtUntil");
    for (QDateEdit* e : {dtFrom, dtUntil}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
    }
    // Minute of the day split into hours and minutes: 1320 shows as 22:00.
    tmAt = named(new QTimeEdit(QTime(s.minute / 60, s.minute % 60), this), "tmAt");
    tmAt->setDisplayFormat(QStringLiteral("HH:mm"));
    cboZone = zoneBox(this, s.timeZone);
    spnGrace = named(new QSpinBox(this), "spnGrace");
    spnGrace->setRange(0, schedule::maxGraceMinutes);
    spnGrace->setValue(s.graceMinutes);
    spnGrace->setSuffix(QStringLiteral(" min"));
    chkSkipInUse =
        named(new QCheckBox(QStringLiteral("Skip rooms in &use: operated in the last"), this), "chkSkipInUse");
    chkSkipInUse->setChecked(s.skipInUse);
    spnInUse = named(new QSpinBox(this), "spnInUse");
    spnInUse->setRange(0, schedule::maxInUseMinutes);
    spnInUse->setValue(s.inUseMinutes);
    spnInUse->setSuffix(QStringLiteral(" min"));
    chkSkipMaintenance = named(new QCheckBox(QStringLiteral("Skip rooms in &maintenance"), this), "chkSkipMaintenance");
    chkSkipMaintenance->setChecked(s.skipMaintenance);
    auto* when = new QButtonGroup(this);
    when->addButton(optOnce);
    when->addButton(optWeekly);
    (s.when == schedule::repeat::weekly ? optWeekly : optOnce)->setChecked(true);
    lblError = named(new QLabel(this), "lblError");
    // Plain text, so a reason containing markup characters is shown literally.
    lblError->setTextFormat(Qt::PlainText);
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Name:"), txtName);
    form->addRow(QStringLiteral("&Does:"), cboAction);
    form->addRow(QStringLiteral("&Send to:"), txtRecipients);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layRoomsFields(layout);
    layout->addLayout(days);
    auto* dates = new QHBoxLayout;
    dates->addWidget(new QLabel(QStringLiteral("at"), this));
    dates->addWidget(tmAt);
    dates->addWidget(new QLabel(QStringLiteral("from"), this));
    dates->addWidget(dtFrom);
    dates->addWidget(chkUntil);
    dates->addWidget(dtUntil);
    dates->addStretch(1);
    layout->addLayout(dates);
    auto* zoneRow = new QFormLayout;
    zoneRow->addRow(QStringLiteral("Time &zone:"), cboZone);
    zoneRow->addRow(QStringLiteral("Made up when missed, within:"), spnGrace);
    layout->addLayout(zoneRow);
    auto* inUse = new QHBoxLayout;
    inUse->addWidget(chkSkipInUse);
    inUse->addWidget(spnInUse);
    inUse->addStretch(1);
    layout->addLayout(inUse);
    layout->addWidget(chkSkipMaintenance);
    layout->addWidget(lblError);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Wired to the overridden accept, so OK passes through the check before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &frmSchedule::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A report has recipients and no guards; an action the other way round.
    const auto whatShown = [this] {
        const bool report = cboAction->currentData().toInt() < 0;
        txtRecipients->setEnabled(report);
        for (QWidget* guard : std::initializer_list<QWidget*>{chkSkipInUse, spnInUse, chkSkipMaintenance})
            guard->setEnabled(!report);
    };
    connect(cboAction, &QComboBox::currentIndexChanged, this, whatShown);
    // Called once here so the enabled states match the starting action before any change of index.
    whatShown();
}

schedule frmSchedule::value() const
{
    // Starts from the schedule given to the editor, so the fields this dialog does not show (id,
    // author, changed time) are carried over unchanged.
    schedule s = m_base;
    s.name = txtName->text().trimmed();
    const int code = cboAction->currentData().toInt();
    s.what = code < 0 ? schedule::kind::report : schedule::kind::action;
    // Undoes the sign used in the combo data: a report stored as -3 comes back as kind report and
    // action 3.
    s.action = std::abs(code);
    s.recipients.clear();
    if (s.what == schedule::kind::report)
        for (const QString& r :
             txtRecipients->text().split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
            s.recipients << r;
    s.rooms = roomsChosen();
    s.words = wordsGiven();
    s.hosts = hostsListed();
    s.when = optWeekly->isChecked() ? schedule::repeat::weekly : schedule::repeat::once;
    // The day mask is rebuilt from the checkboxes even for Once, so the chosen days survive a
    // switch back to Weekly.
    s.days = 0;
    for (int d = 0; d < 7; ++d)
        if (chkDay[d]->isChecked()) s.days |= 1 << d;
    s.from = dtFrom->date();
    // An unticked "until" stores an invalid date, which roomsOf and the runner read as no end.
    s.until = chkUntil->isChecked() ? dtUntil->date() : QDate();
    // 22:30 becomes 1350.
    s.minute = tmAt->time().hour() * 60 + tmAt->time().minute();
    s.timeZone = zoneChosen(cboZone);
    s.graceMinutes = spnGrace->value();
    s.skipInUse = chkSkipInUse->isChecked();
    s.inUseMinutes = spnInUse->value();
    s.skipMaintenance = chkSkipMaintenance->isChecked();
    return s;
}

void frmSchedule::accept()
{
    // Checks the value as it would be kept; a non-empty reason leaves the editor open with its
    // fields intact.
    const QString why = schedules::check(value());
    if (!why.isEmpty()) {
        lblError->setText(why);
        lblError->show();
        return;
    }
    QDialog::accept();
}

frmSchedules::frmSchedules(scheduleRunner& runner, const QStringList& selectedHosts, QWidget* parent)
    : QDialog(parent), m_runner(runner), m_selected(selectedHosts)
{
    setObjectName(QStringLiteral("frmSchedules"));
    setWindowTitle(QStringLiteral("Schedules"));
    lstSchedules = new QTreeWidget(this);
    lstSchedules->setObjectName(QStringLiteral("lstSchedules"));
    lstSchedules->setRootIsDecorated(false);
    lstSchedules->setHeaderLabels({"Name", "Does", "Last run", "Next run", "When", "Rooms"});
    lstSchedules->header()->setStretchLastSection(false);
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setTextFormat(Qt::PlainText);
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->hide();
    const listFrame frame = frameList(this, lstSchedules);
    btnAdd = frame.btnAdd;
    btnEdit = frame.btnEdit;
    btnRemove = frame.btnRemove;
    // Inserted before the last layout item, which frameList makes the Close button box.
    frame.layout->insertWidget(frame.layout->count() - 1, lblError);
    lblReadOnly = new QLabel(this);
    lblReadOnly->setObjectName(QStringLiteral("lblReadOnly"));
    lblReadOnly->setTextFormat(Qt::PlainText);
    lblReadOnly->setWordWrap(true);
    lblReadOnly->hide();
    frame.layout->insertWidget(frame.layout->count() - 1, lblReadOnly);

    connect(btnAdd, &QPushButton::clicked, this, [this] {
        // A new schedule defaults to weekday bits 0 to 4 (0x1f), 22:00 (1320 minutes) and the
        // first listed action.
        schedule s;
        s.days = 0x1f; // Monday to Friday
        s.minute = 22 * 60;
        s.action = schedules::actions().front().code;
        edit(s);
    });
    connect(btnEdit, &QPushButton::clicked, this, [this] {
        // Looked up again in the runner's current list; if nothing is selected, the id is 0, no
        // schedule matches and nothing opens.
        const qint64 id = selectedId();
        for (const schedule& s : m_runner.all())
            if (s.id == id) return edit(s);
    });
    // Goes through the button, so a double-click does nothing while Edit is disabled (read-only or
    // no selection).
    connect(lstSchedules, &QTreeWidget::itemDoubleClicked, btnEdit, &QPushButton::click);
    connect(btnRemove, &QPushButton::clicked, this, [this] {
        // Only a selected row (id above zero) is removed.
        if (const qint64 id = selectedId(); id > 0) m_runner.remove(id);
    });
    connect(lstSchedules, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The read-only reason is asked again on every selection move, not taken from the last
        // fill.
        const bool may = m_runner.readOnlyWhy().isEmpty();
        btnEdit->setEnabled(may && item != nullptr);
        btnRemove->setEnabled(may && item != nullptr);
    });
    // Runs come and go while the list is open: their times are shown as they are.
    connect(&m_runner, &scheduleRunner::changed, this, &frmSchedules::fill);
    fill();
    resize(820, 320);
}

void frmSchedules::fill()
{
    // The selected id is saved before the list is cleared and is restored on the row with the same
    // id; if that row is gone, the first row is selected.
    const qint64 was = selectedId();
    lstSchedules->clear();
    for (const schedule& s : m_runner.all()) {
        const scheduleRunner::status st = m_runner.statusOf(s);
        auto* item = new QTreeWidgetItem(QStringList{s.name, schedules::whatOf(s), whenText(st.lastRunMs),
                                                     whenText(st.nextRunMs), schedules::describeWhen(s), roomsOf(s)});
        // The id lives in the name column's user data, which selectedId reads back.
        item->setData(colName, Qt::UserRole, s.id);
        item->setToolTip(colLast, st.lastOutcome);
        item->setToolTip(colName, "Changed by " + s.author + " on " +
                                      s.changed.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        lstSchedules->addTopLevelItem(item);
        if (s.id == was) lstSchedules->setCurrentItem(item);
    }
    if (!lstSchedules->currentItem() && lstSchedules->topLevelItemCount() > 0)
        lstSchedules->setCurrentItem(lstSchedules->topLevelItem(0));
    // Column widths follow the new contents on every fill, because run times change while the list
    // is open.
    for (int c = 0; c < columnCount; ++c) lstSchedules->resizeColumnToContents(c);
    const QString readOnly = m_runner.readOnlyWhy();
    lblReadOnly->setText(readOnly);
    lblReadOnly->setVisible(!readOnly.isEmpty());
    // The button states are set here as well as on selection change, because a fill can change the
    // read-only reason or leave the list empty.
    btnAdd->setEnabled(readOnly.isEmpty());
    btnEdit->setEnabled(readOnly.isEmpty() && lstSchedules->currentItem() != nullptr);
    btnRemove->setEnabled(readOnly.isEmpty() && lstSchedules->currentItem() != nullptr);
}

qint64 frmSchedules::selectedId() const
{
    const QTreeWidgetItem* item = lstSchedules->currentItem();
    // 0 when no row is current; callers treat it as no selection.
    return item ? item->data(colName, Qt::UserRole).toLongLong() : 0;
}

void frmSchedules::edit(const schedule& s)
{
    // The editor gets the grid's selected hosts for its "The selected rooms" button.
    frmSchedule dlg(s, m_selected, this);
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    // The editor checked it; what the runner says besides (a store not read) is shown here.
    const QString why = m_runner.keep(dlg.value());
    lblError->setText(why);
    // An empty reason hides the label, clearing the message from an earlier failed keep.
    lblError->setVisible(!why.isEmpty());
}
