#include "app/dialogs/frmMaintenance.h"

#include "events/eventCenter.h"
#include "platform/modalDialogs.h"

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

QString roomsOf(const maintenanceWindow& w)
{
    if (w.rooms == maintenanceWindow::choice::words) return "rooms with \"" + w.words + "\"";
    return w.hosts.size() == 1 ? w.hosts.front() : QString("%1 rooms").arg(w.hosts.size());
}

} // namespace

frmMaintenanceWindow::frmMaintenanceWindow(const maintenanceWindow& w, const QStringList& selectedHosts,
                                           QWidget* parent)
    : QDialog(parent), m_base(w), m_selected(selectedHosts)
{
    setObjectName(QStringLiteral("frmMaintenanceWindow"));
    setWindowTitle(w.id > 0 ? QStringLiteral("Edit Maintenance Window") : QStringLiteral("Add Maintenance Window"));
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    txtName = named(new QLineEdit(w.name, this), "txtName");
    txtName->setMaxLength(maintenanceWindow::maxName);

    optWords = named(new QRadioButton(QStringLiteral("Rooms whose columns hold the &words:"), this), "optWords");
    txtWords = named(new QLineEdit(w.words, this), "txtWords");
    txtWords->setMaxLength(maintenanceWindow::maxText);
    txtWords->setPlaceholderText(QStringLiteral("as in the filter, e.g. \"building-c\""));
    optHosts = named(new QRadioButton(QStringLiteral("Rooms of this &list (a host a line):"), this), "optHosts");
    txtHosts = named(new QPlainTextEdit(w.hosts.join(u'\n'), this), "txtHosts");
    btnSelected = named(new QPushButton(QStringLiteral("The &selected rooms"), this), "btnSelected");
    btnSelected->setToolTip(QStringLiteral("Puts the rooms selected in the grid in the list"));
    btnSelected->setEnabled(!m_selected.isEmpty());
    connect(btnSelected, &QPushButton::clicked, this, [this] {
        optHosts->setChecked(true);
        txtHosts->setPlainText(m_selected.join(u'\n'));
    });

    // Once: local times shown, kept in UTC.
    optOnce = named(new QRadioButton(QStringLiteral("&Once, from"), this), "optOnce");
    const QDateTime now = QDateTime::currentDateTime();
    dtFrom = named(new QDateTimeEdit(w.from.isValid() ? w.from.toLocalTime() : now, this), "dtFrom");
    dtTo = named(new QDateTimeEdit(w.to.isValid() ? w.to.toLocalTime() : now.addSecs(4 * 3600), this), "dtTo");
    for (QDateTimeEdit* e : {dtFrom, dtTo}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        e->setCalendarPopup(true);
    }
    optWeekly = named(new QRadioButton(QStringLiteral("&Weekly, on"), this), "optWeekly");
    auto* days = new QHBoxLayout;
    for (int d = 0; d < 7; ++d) {
        chkDay[d] = new QCheckBox(QLocale::c().dayName(d + 1, QLocale::ShortFormat), this);
        chkDay[d]->setObjectName(QStringLiteral("chkDay%1").arg(d));
        chkDay[d]->setChecked(w.days & (1 << d));
        days->addWidget(chkDay[d]);
    }
    const auto timeOf = [](int minute) { return QTime(minute / 60, minute % 60); };
    tmFrom = named(new QTimeEdit(timeOf(w.startMinute), this), "tmFrom");
    tmTo = named(new QTimeEdit(timeOf(w.endMinute), this), "tmTo");
    for (QTimeEdit* e : {tmFrom, tmTo}) e->setDisplayFormat(QStringLiteral("HH:mm"));
    cboZone = named(new QComboBox(this), "cboZone");
    for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) cboZone->addItem(QString::fromLatin1(id));
    const QString zone = QString::fromLatin1(w.timeZone.isEmpty() ? QTimeZone::systemTimeZoneId() : w.timeZone);
    if (cboZone->findText(zone) < 0) cboZone->addItem(zone);
    cboZone->setCurrentText(zone);
    // Two choices, each its own group: which rooms, and when.
    auto* rooms = new QButtonGroup(this);
    rooms->addButton(optWords);
    rooms->addButton(optHosts);
    auto* when = new QButtonGroup(this);
    when->addButton(optOnce);
    when->addButton(optWeekly);
    (w.rooms == maintenanceWindow::choice::hosts ? optHosts : optWords)->setChecked(true);
    (w.when == maintenanceWindow::repeat::weekly ? optWeekly : optOnce)->setChecked(true);

    txtComment = named(new QLineEdit(w.comment, this), "txtComment");
    txtComment->setMaxLength(maintenanceWindow::maxText);
    lblError = named(new QLabel(this), "lblError");
    lblError->setTextFormat(Qt::PlainText);
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Name:"), txtName);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(optWords);
    layout->addWidget(txtWords);
    layout->addWidget(optHosts);
    auto* hosts = new QHBoxLayout;
    hosts->addWidget(txtHosts, 1);
    hosts->addWidget(btnSelected, 0, Qt::AlignTop);
    layout->addLayout(hosts);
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
    connect(buttons, &QDialogButtonBox::accepted, this, &frmMaintenanceWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

maintenanceWindow frmMaintenanceWindow::window() const
{
    maintenanceWindow w = m_base;
    w.name = txtName->text().trimmed();
    w.rooms = optHosts->isChecked() ? maintenanceWindow::choice::hosts : maintenanceWindow::choice::words;
    w.words = txtWords->text().trimmed();
    w.hosts.clear();
    for (const QString& line : txtHosts->toPlainText().split(u'\n')) {
        const QString host = line.trimmed();
        if (!host.isEmpty() && !w.hosts.contains(host, Qt::CaseInsensitive)) w.hosts << host;
    }
    w.when = optWeekly->isChecked() ? maintenanceWindow::repeat::weekly : maintenanceWindow::repeat::once;
    w.from = dtFrom->dateTime().toUTC();
    w.to = dtTo->dateTime().toUTC();
    w.days = 0;
    for (int d = 0; d < 7; ++d)
        if (chkDay[d]->isChecked()) w.days |= 1 << d;
    w.startMinute = tmFrom->time().hour() * 60 + tmFrom->time().minute();
    w.endMinute = tmTo->time().hour() * 60 + tmTo->time().minute();
    // The system's zone is kept as "" so that the window follows the machine's.
    const QByteArray zone = cboZone->currentText().trimmed().toLatin1();
    w.timeZone = zone == QTimeZone::systemTimeZoneId() ? QByteArray() : zone;
    w.comment = txtComment->text().trimmed();
    return w;
}

void frmMaintenanceWindow::accept()
{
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
    btnAdd = new QPushButton(QStringLiteral("&Add..."), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnEdit = new QPushButton(QStringLiteral("&Edit..."), this);
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnRemove = new QPushButton(QStringLiteral("&Remove"), this);
    btnRemove->setObjectName(QStringLiteral("btnRemove"));
    auto* note = new QLabel(QStringLiteral("During a window its rooms' events are marked \"in maintenance\" and "
                                           "notify nobody; a problem still open at its end notifies then."),
                            this);
    note->setWordWrap(true);
    lblReadOnly = new QLabel(QStringLiteral("The team's database has not let this console's login change the "
                                            "windows: a viewer's login reads them, an operator's changes them."),
                             this);
    lblReadOnly->setObjectName(QStringLiteral("lblReadOnly"));
    lblReadOnly->setWordWrap(true);
    lblReadOnly->hide();
    auto* side = new QVBoxLayout;
    side->addWidget(btnAdd);
    side->addWidget(btnEdit);
    side->addWidget(btnRemove);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(lstWindows, 1);
    top->addLayout(side);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(lblReadOnly);
    layout->addLayout(top, 1);
    layout->addWidget(buttons);

    connect(btnAdd, &QPushButton::clicked, this, [this] {
        maintenanceWindow w;
        w.days = 0x1f; // Monday to Friday
        w.startMinute = 18 * 60;
        w.endMinute = 7 * 60;
        edit(w);
    });
    connect(btnEdit, &QPushButton::clicked, this, [this] {
        const qint64 id = selectedId();
        for (const maintenanceWindow& w : m_center.maintenanceWindows())
            if (w.id == id) return edit(w);
    });
    connect(lstWindows, &QListWidget::itemDoubleClicked, btnEdit, &QPushButton::click);
    connect(btnRemove, &QPushButton::clicked, this, [this] {
        if (const qint64 id = selectedId(); id > 0 && m_center.removeMaintenanceWindow(id)) fill();
    });
    connect(lstWindows, &QListWidget::currentRowChanged, this, [this](int row) {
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
    const qint64 was = selectedId();
    lstWindows->clear();
    for (const maintenanceWindow& w : m_center.maintenanceWindows()) {
        auto* item = new QListWidgetItem(w.name + " - " + eventCenter::describeWhen(w) + " - " + roomsOf(w));
        item->setData(Qt::UserRole, w.id);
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
    return item ? item->data(Qt::UserRole).toLongLong() : 0;
}

void frmMaintenance::edit(const maintenanceWindow& w)
{
    frmMaintenanceWindow dlg(w, m_selected, this);
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    // The editor checked it; what the centre says besides (a full store) is shown there.
    const QString why = m_center.keepMaintenanceWindow(dlg.window());
    if (!why.isEmpty()) return;
    fill();
}
