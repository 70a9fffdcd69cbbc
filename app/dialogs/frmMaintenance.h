#pragma once
// Tools > Maintenance...: the maintenance windows, listed with Add, Edit and Remove, and
// the editor of one (frmMaintenanceWindow). Built in code. Every change is made through
// the event centre, which keeps it, puts it in force and writes it in the audit trail.
#include "app/dialogs/roomsChoice.h"
#include "events/maintenanceWindow.h"

#include <QDialog>

#include <vector>

class eventCenter;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

class frmMaintenanceWindow : public QDialog, public roomsChoiceFields {
    Q_OBJECT
public:
    // selectedHosts: what "The selected rooms" puts in the list of hosts.
    frmMaintenanceWindow(const maintenanceWindow& w, const QStringList& selectedHosts, QWidget* parent = nullptr);

    // The window as the fields say.
    maintenanceWindow window() const;
    // Kept only when the rule takes it; else the reason is shown and the editor stays.
    void accept() override;

    QLineEdit* txtName;
    QRadioButton* optOnce;
    QDateTimeEdit* dtFrom;
    QDateTimeEdit* dtTo;
    QRadioButton* optWeekly;
    QCheckBox* chkDay[7];
    QTimeEdit* tmFrom;
    QTimeEdit* tmTo;
    QComboBox* cboZone;
    QLineEdit* txtComment;
    QLabel* lblError;

private:
    maintenanceWindow m_base;
};

class frmMaintenance : public QDialog {
    Q_OBJECT
public:
    frmMaintenance(eventCenter& center, const QStringList& selectedHosts, QWidget* parent = nullptr);

    QListWidget* lstWindows;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnRemove;
    QLabel* lblReadOnly; // shown when the team lets this console only read the windows

private:
    void fill();
    void edit(const maintenanceWindow& w);
    qint64 selectedId() const;

    eventCenter& m_center;
    QStringList m_selected;
};
