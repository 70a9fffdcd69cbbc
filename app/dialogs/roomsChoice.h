#pragma once
// What the editors of maintenance windows and schedules share: the fields that choose
// rooms (by the words of their columns or by a list of hosts, with "The selected rooms"),
// and the time zone's box. A dialog takes the fields as a base, so that tests reach them
// by the same names in both.
#include "events/maintenanceWindow.h"

#include <QByteArray>
#include <QStringList>

class QComboBox;
class QDialog;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

class roomsChoiceFields {
public:
    QRadioButton* optWords = nullptr;
    QLineEdit* txtWords = nullptr;
    QRadioButton* optHosts = nullptr;
    QPlainTextEdit* txtHosts = nullptr;
    QPushButton* btnSelected = nullptr;

protected:
    // Made on the dialog, showing this choice; selected: what "The selected rooms" puts in the list.
    void makeRoomsFields(QWidget* dialog, maintenanceWindow::choice rooms, const QString& words,
                         const QStringList& hosts, const QStringList& selected, int maxText);
    void layRoomsFields(QVBoxLayout* layout);
    maintenanceWindow::choice roomsChosen() const;
    QString wordsGiven() const;
    // The hosts of the list, each once (case does not matter), blank lines left out.
    QStringList hostsListed() const;
};

// A list dialog's frame, as Tools > Maintenance... and Tools > Schedules... have it: the
// list (its note above when given) with Add..., Edit... and Remove beside it, Close below.
struct listFrame {
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnRemove;
    QVBoxLayout* layout; // the dialog's, Close its last item: what goes below the list is inserted before it
};
listFrame frameList(QDialog* dialog, QWidget* list, QWidget* note = nullptr);

// The time zone's box: every zone the system knows, showing this one ("" the system's).
QComboBox* zoneBox(QWidget* parent, const QByteArray& zone);
// The zone chosen; the system's as "", so that what is kept follows the machine's.
QByteArray zoneChosen(const QComboBox* box);
