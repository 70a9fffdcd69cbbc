/*
 * Builds and reads the room-choice fields shared by the editors, and adds two helpers: a time zone
 * combo and the frame of a list dialog. makeRoomsFields creates the widgets and sets the pointers
 * that layRoomsFields and the getters use, so it must run first. zoneBox and zoneChosen form a
 * pair in which an empty zone stands for the system's, both in and out. frameList lays out a list
 * with its side buttons and Close, and returns the buttons and the outer layout for the caller to
 * wire.
 */
#include "app/dialogs/roomsChoice.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeZone>
#include <QVBoxLayout>

void roomsChoiceFields::makeRoomsFields(QWidget* dialog, maintenanceWindow::choice rooms, const QString& words,
                                        const QStringList& hosts, const QStringList& selected, int maxText)
{
    optWords = new QRadioButton(QStringLiteral("Rooms whose columns hold the &words:"), dialog);
    optWords->setObjectName(QStringLiteral("optWords"));
    txtWords = new QLineEdit(words, dialog);
    txtWords->setObjectName(QStringLiteral("txtWords"));
    txtWords->setMaxLength(maxText);
    txtWords->setPlaceholderText(QStringLiteral("as in the filter, e.g. \"building-c\""));
    optHosts = new QRadioButton(QStringLiteral("Rooms of this &list (a host a line):"), dialog);
    optHosts->setObjectName(QStringLiteral("optHosts"));
    txtHosts = new QPlainTextEdit(hosts.join(u'\n'), dialog);
    txtHosts->setObjectName(QStringLiteral("txtHosts"));
    btnSelected = new QPushButton(QStringLiteral("The &selected rooms"), dialog);
    btnSelected->setObjectName(QStringLiteral("btnSelected"));
    btnSelected->setToolTip(QStringLiteral("Puts the rooms selected in the grid in the list"));
    // Disabled when the grid has nothing selected, so the list is never replaced with an empty
    // one.
    btnSelected->setEnabled(!selected.isEmpty());
    // The selection is captured by value at build time; a click ticks the list option and replaces
    // the whole list with those hosts.
    QObject::connect(btnSelected, &QPushButton::clicked, dialog, [this, selected] {
        optHosts->setChecked(true);
        txtHosts->setPlainText(selected.join(u'\n'));
    });
    auto* group = new QButtonGroup(dialog);
    group->addButton(optWords);
    group->addButton(optHosts);
    (rooms == maintenanceWindow::choice::hosts ? optHosts : optWords)->setChecked(true);
}

void roomsChoiceFields::layRoomsFields(QVBoxLayout* layout)
{
    layout->addWidget(optWords);
    layout->addWidget(txtWords);
    layout->addWidget(optHosts);
    auto* hosts = new QHBoxLayout;
    hosts->addWidget(txtHosts, 1);
    // The list takes all extra width; the button stays at its own size at the top.
    hosts->addWidget(btnSelected, 0, Qt::AlignTop);
    layout->addLayout(hosts);
}

maintenanceWindow::choice roomsChoiceFields::roomsChosen() const
{
    return optHosts->isChecked() ? maintenanceWindow::choice::hosts : maintenanceWindow::choice::words;
}

QString roomsChoiceFields::wordsGiven() const { return txtWords->text().trimmed(); }

QStringList roomsChoiceFields::hostsListed() const
{
    QStringList hosts;
    // Lines are trimmed, blanks dropped and repeats matched without case, keeping the first
    // spelling: "a", "", " A ", "b" gives "a" and "b".
    for (const QString& line : txtHosts->toPlainText().split(u'\n')) {
        const QString host = line.trimmed();
        if (!host.isEmpty() && !hosts.contains(host, Qt::CaseInsensitive)) hosts << host;
    }
    return hosts;
}

QComboBox* zoneBox(QWidget* parent, const QByteArray& zone)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("cboZone"));
    for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) box->addItem(QString::fromLatin1(id));
    const QString shown = QString::fromLatin1(zone.isEmpty() ? QTimeZone::systemTimeZoneId() : zone);
    // A zone missing from this machine's list is added, so the stored value is still shown and
    // kept rather than replaced.
    if (box->findText(shown) < 0) box->addItem(shown);
    box->setCurrentText(shown);
    return box;
}

QByteArray zoneChosen(const QComboBox* box)
{
    const QByteArray zone = box->currentText().trimmed().toLatin1();
    // Choosing the machine's own zone stores empty, so the schedule follows whatever zone the
    // machine later has.
    return zone == QTimeZone::systemTimeZoneId() ? QByteArray() : zone;
}

listFrame frameList(QDialog* dialog, QWidget* list, QWidget* note)
{
    listFrame f;
    const auto button = [dialog](const char* caption, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(caption), dialog);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    f.btnAdd = button("&Add...", "btnAdd");
    f.btnEdit = button("&Edit...", "btnEdit");
    f.btnRemove = button("&Remove", "btnRemove");
    auto* side = new QVBoxLayout;
    side->addWidget(f.btnAdd);
    side->addWidget(f.btnEdit);
    side->addWidget(f.btnRemove);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(side);
    // The outer layout is set on the dialog and holds the note (if any), the list row and, last,
    // Close; callers insert before that last item.
    f.layout = new QVBoxLayout(dialog);
    if (note) f.layout->addWidget(note);
    f.layout->addLayout(top, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close box emits rejected, which is wired to accept, so closing by the button returns
    // Accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::accept);
    f.layout->addWidget(buttons);
    return f;
}
