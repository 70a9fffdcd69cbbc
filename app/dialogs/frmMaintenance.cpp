/*
 * Builds the maintenance list and the editor of one window. frmMaintenance fills its list from the
 * event centre's windows and stores each window's id in its item's UserRole data. Add and Edit
 * open frmMaintenanceWindow on a default or a found window; only when the editor is accepted and
 * the centre's keepMaintenanceWindow returns an empty reason is the list refilled. The editor
 * starts from a copy of the given window (m_base), and window() overwrites from the widgets only
 * the fields it shows. The list is also refilled whenever the centre emits
 * maintenanceWindowsChanged, keeping the selected id where it still exists.
 */
#include "app/dialogs/frmMaintenance.h"

#include "events/eventCenter.h"
#include "platform/widgets/modalDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The room part of a list line: the matching words when rooms are chosen by words, otherwise the
// single host's name or a count, e.g. three hosts give "3 rooms" and none gives "0 rooms".
QString roomsOf(const maintenanceWindow& w)
{
    if (w.rooms == maintenanceWindow::choice::words) return "rooms with \"" + w.words + "\"";
    return w.hosts.size() == 1 ? w.hosts.front() : QString("%1 rooms").arg(w.hosts.size());
}

} // namespace

frmMaintenanceWindow::frmMaintenanceWindow(const maintenanceWindow& w, const QStringList& selectedHosts,
                                           QWidget* parent)
    : QDialog(parent), m_base(w)
{
    setObjectName(QStringLiteral("frmMaintenanceWindow"));
    setWindowTitle(w.id > 0 ? QStringLiteral("Edit Maintenance Window") : QStringLiteral("Add Maintenance Window"));
    // Sets the object name and hands the widget back, so each field is made and named in one
    // expression.
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    txtName = named(new QLineEdit(w.name, this), "txtName");
    txtName->setMaxLength(maintenanceWindow::maxName);

    makeRoomsFields(this, w.rooms, w.words, w.hosts, selectedHosts, maintenanceWindow::maxText);

    // Once: local times shown, kept in UTC.
    optOnce = named(new QRadioButton(QStringLiteral("&Once, from"), this), "optOnce");
    const QDateTime now = QDateTime::currentDateTime();
    // Unset times fall back to now and, for the end, now plus four hours (4 * 3600 seconds);
    // stored times are converted to local for display.
    dtFrom = named(new QDateTimeEdit(w.from.isValid() ? w.from.toLocalTime() : now, this), "dtFrom");
    dtTo = named(new QDateTimeEdit(w.to.isValid() ? w.to.toLocalTime() : now.addSecs(4 * 3600), this), "dtTo");
    for (QDateTimeEdit* e : {dtFrom, dtTo}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        e->setCalendarPopup(true);
    }
    optWeekly = named(new QRadioButton(QStringLiteral("&Weekly, on"), this), "optWeekly");
    auto* days = new QHBoxLayout;
    // Box d stands for bit d of w.days, and dayName(d + 1) counts Monday as 1, so bit 0 is Monday:
    // days 0x05 checks Monday and Wednesday.
    for (int d = 0; d < 7; ++d) {
        chkDay[d] = new QCheckBox(QLocale::c().dayName(d + 1, QLocale::ShortFormat), this);
        chkDay[d]->setObjectName(QStringLiteral("chkDay%1").arg(d));
        chkDay[d]->setChecked(w.days & (1 << d));
        days->addWidget(chkDay[d]);
    }
    // Minutes since midnight become a time, e.g. 1080 gives 18:00 and 450 gives 07:30.
    const auto timeOf = [](int minute) { return QTime(minute / 60, minute % 60); };
    tmFrom = named(new QTimeEdit(timeOf(w.startMinute), this), "tmFrom");
    tmTo = named(new QTimeEdit(timeOf(w.endMinute), this), "tmTo");
    for (QTimeEdit* e : {tmFrom, tmTo}) e->setDisplayFormat(QStringLiteral("HH:mm"));
    cboZone = zoneBox(this, w.timeZone);
    // The group makes Once and Weekly exclusive; the window's repeat decides which starts checked.
    auto* when = new QButtonGroup(this);
    when->addButton(optOnce);
    when->addButton(optWeekly);
    (w.when == maintenanceWindow::repeat::weekly ? optWeekly : optOnce)->setChecked(true);

    txtComment = named(new QLineEdit(w.comment, this), "txtComment");
    txtComment->setMaxLength(maintenanceWindow::maxText);
    lblError = named(new QLabel(this), "lblError");
    // Plain text, so a reason containing < or & is shown as written.
    lblError->setTextFormat(Qt::PlainText);
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Name:"), txtName);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layRoomsFields(layout);
    auto* once = new QHBoxLayout;
    once->addWidget(optOnce);
    once->addWidget(dtFrom);
    once->addWidget(new QLabel(QStringLiteral("to"), this));
    once->addWidget(dtTo);
    once->addStretch(1);
    layout->addLayout(once);
    layout->addWidget(optWeekly);
    layout->addLayout(days);
    auto* hours = new QHBoxLayout;
    hours->addWidget(new QLabel(QStringLiteral("from"), this));
    hours->addWidget(tmFrom);
    hours->addWidget(new QLabel(QStringLiteral("to"), this));
    hours->addWidget(tmTo);
    hours->addWidget(new QLabel(QStringLiteral("time zone"), this));
    hours->addWidget(cboZone, 1);
    layout->addLayout(hours);
    auto* comment = new QFormLayout;
    comment->addRow(QStringLiteral("&Comment:"), txtComment);
    layout->addLayout(comment);
    layout->addWidget(lblError);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes to this class's accept, so the check runs before the dialog can close.
    connect(buttons, &QDialogButtonBox::accepted, this, &frmMaintenanceWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

maintenanceWindow frmMaintenanceWindow::window() const
{
    // Starting from the copy keeps what the editor has no field for, such as the id, author and
    // change time that the list shows.
    maintenanceWindow w = m_base;
    w.name = txtName->text().trimmed();
    w.rooms = roomsChosen();
    w.words = wordsGiven();
    w.hosts = hostsListed();
    w.when = optWeekly->isChecked() ? maintenanceWindow::repeat::weekly : maintenanceWindow::repeat::once;
    // Both the once and the weekly fields are written whichever option is chosen.
    w.from = dtFrom->dateTime().toUTC();
    w.to = dtTo->dateTime().toUTC();
    // Rebuilt from zero so an unchecked day clears its bit.
    w.days = 0;
    for (int d = 0; d < 7; ++d)
        if (chkDay[d]->isChecked()) w.days |= 1 << d;
    w.startMinute = tmFrom->time().hour() * 60 + tmFrom->time().minute();
    w.endMinute = tmTo->time().hour() * 60 + tmTo->time().minute();
    w.timeZone = zoneChosen(cboZone);
    w.comment = txtComment->text().trimmed();
    return w;
}

void frmMaintenanceWindow::accept()
{
    // An empty reason accepts; otherwise the reason is shown in red and the editor stays open with
    // the fields as entered.
    const QString why = maintenance::check(window());
    if (!why.isEmpty()) {
        lblError->setText(why);
        lblError->show();
        return;
    }
    QDialog::accept();
}

frmMaintenance::frmMaintenance(eventCenter& center, const QStringList& selectedHosts, QWidget* parent)
    : QDialog(parent), m_center(center), m_selected(selectedHosts)
{
    setObjectName(QStringLiteral("frmMaintenance"));
    setWindowTitle(QStringLiteral("Maintenance"));
    lstWindows = new QListWidget(this);
    lstWindows->setObjectName(QStringLiteral("lstWindows"));
    auto* note = new QLabel(QStringLiteral("During a window its rooms' events are marked \"in maintenance\" and "
                                           "notify nobody; a problem still open at its end notifies then."),
                            this);
    note->setWordWrap(true);
    const listFrame frame = frameList(this, lstWindows, note);
    btnAdd = frame.btnAdd;
    btnEdit = frame.btnEdit;
    btnRemove = frame.btnRemove;
    lblReadOnly = new QLabel(QStringLiteral("The team's database has not let this console's login change the "
                                            "windows: a viewer's login reads them, an operator's changes them."),
                             this);
    lblReadOnly->setObjectName(QStringLiteral("lblReadOnly"));
    lblReadOnly->setWordWrap(true);
    lblReadOnly->hide();
    frame.layout->insertWidget(1, lblReadOnly);

    connect(btnAdd, &QPushButton::clicked, this, [this] {
        maintenanceWindow w;
        // Bits 0 to 4 are Monday to Friday; the start 18:00 (1080) is later than the end 07:00
        // (420).
        w.days = 0x1f; // Monday to Friday
        w.startMinute = 18 * 60;
        w.endMinute = 7 * 60;
        edit(w);
    });
    connect(btnEdit, &QPushButton::clicked, this, [this] {
        // If the selected id is no longer among the centre's windows, nothing opens.
        const qint64 id = selectedId();
        for (const maintenanceWindow& w : m_center.maintenanceWindows())
            if (w.id == id) return edit(w);
    });
    connect(lstWindows, &QListWidget::itemDoubleClicked, btnEdit, &QPushButton::click);
    connect(btnRemove, &QPushButton::clicked, this, [this] {
        // An id of zero means nothing is selected; the list is refilled only when the centre
        // reports the removal.
        if (const qint64 id = selectedId(); id > 0 && m_center.removeMaintenanceWindow(id)) fill();
    });
    connect(lstWindows, &QListWidget::currentRowChanged, this, [this](int row) {
        // A selected row alone is not enough: the buttons also need the centre's permission to
        // change windows.
        btnEdit->setEnabled(row >= 0 && m_center.mayChangeWindows());
        btnRemove->setEnabled(row >= 0 && m_center.mayChangeWindows());
    });
    // A team tells its windows back once it took a change (and another console's): the list
    // shows them as they stand.
    connect(&m_center, &eventCenter::maintenanceWindowsChanged, this, &frmMaintenance::fill);
    fill();
    resize(560, 320);
}

void frmMaintenance::fill()
{
    // Taken before clear(), which destroys the items; the same id is selected again when it
    // reappears, otherwise the first row.
    const qint64 was = selectedId();
    lstWindows->clear();
    for (const maintenanceWindow& w : m_center.maintenanceWindows()) {
        // Each line reads name, when and rooms, e.g. a window on three hosts ends in "3 rooms".
        auto* item = new QListWidgetItem(w.name + " - " + eventCenter::describeWhen(w) + " - " + roomsOf(w));
        item->setData(Qt::UserRole, w.id);
        // The comment, when there is one, comes on its own line above the author and the local
        // change time.
        item->setToolTip((w.comment.isEmpty() ? QString() : w.comment + "\n") + "Changed by " + w.author + " on " +
                         w.changed.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        lstWindows->addItem(item);
        if (w.id == was) lstWindows->setCurrentItem(item);
    }
    if (!lstWindows->currentItem() && lstWindows->count() > 0) lstWindows->setCurrentRow(0);
    // A login the team lets only read them is offered nothing that changes them.
    const bool may = m_center.mayChangeWindows();
    btnAdd->setEnabled(may);
    btnEdit->setEnabled(may && lstWindows->currentItem() != nullptr);
    btnRemove->setEnabled(may && lstWindows->currentItem() != nullptr);
    lblReadOnly->setVisible(!may);
}

qint64 frmMaintenance::selectedId() const
{
    const QListWidgetItem* item = lstWindows->currentItem();
    // Zero when no row is current.
    return item ? item->data(Qt::UserRole).toLongLong() : 0;
}

void frmMaintenance::edit(const maintenanceWindow& w)
{
    frmMaintenanceWindow dlg(w, m_selected, this);
    // Anything but Accepted leaves the list untouched.
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    // The editor checked it; what the centre says besides (a full store) is shown there.
    const QString why = m_center.keepMaintenanceWindow(dlg.window());
    // A non-empty reason leaves the list as it was.
    if (!why.isEmpty()) return;
    fill();
}
