#pragma once
// Tools > Schedules...: the schedules, listed with their last and next run, with Add, Edit
// and Remove, and the editor of one (frmSchedule). Built in code. Every change is made
// through the schedule runner, which keeps it, writes it in the audit trail and runs it; in
// a team, where the team's database keeps them, a login that may only read them is shown them
// with the reason.
#include "app/dialogs/roomsChoice.h"
#include "events/schedule.h"

#include <QDialog>

class scheduleRunner;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QTreeWidget;

class frmSchedule : public QDialog, public roomsChoiceFields {
    Q_OBJECT
public:
    // selectedHosts: what "The selected rooms" puts in the list of hosts.
    frmSchedule(const schedule& s, const QStringList& selectedHosts, QWidget* parent = nullptr);

    // The schedule as the fields say.
    schedule value() const;
    // Kept only when the rule takes it; else the reason is shown and the editor stays.
    void accept() override;

    QLineEdit* txtName;
    QComboBox* cboAction;
    QLineEdit* txtRecipients;
    QRadioButton* optOnce;
    QRadioButton* optWeekly;
    QCheckBox* chkDay[7];
    QDateEdit* dtFrom;
    QCheckBox* chkUntil;
    QDateEdit* dtUntil;
    QTimeEdit* tmAt;
    QComboBox* cboZone;
    QSpinBox* spnGrace;
    QCheckBox* chkSkipInUse;
    QSpinBox* spnInUse;
    QCheckBox* chkSkipMaintenance;
    QLabel* lblError;

private:
    schedule m_base;
};

class frmSchedules : public QDialog {
    Q_OBJECT
public:
    // The list's columns.
    enum column { colName, colAction, colLast, colNext, colWhen, colRooms, columnCount };
    frmSchedules(scheduleRunner& runner, const QStringList& selectedHosts, QWidget* parent = nullptr);

    QTreeWidget* lstSchedules;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnRemove;
    QLabel* lblError;
    // Why the schedules cannot be changed from here (a viewer's login in a team), shown
    // with Add, Edit and Remove turned off.
    QLabel* lblReadOnly;

private:
    void fill();
    void edit(const schedule& s);
    qint64 selectedId() const;

    scheduleRunner& m_runner;
    QStringList m_selected;
};
