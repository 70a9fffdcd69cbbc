#pragma once
// The Alerts dialog: how events are made (polls before an event, lamp share, days kept,
// desktop notifications) and the e-mail digests (server, port, security, CA file, user,
// password, sender, recipients, interval) and one alert per outage (what groups the rooms,
// how many and within what span). Opened from the event list and from the View
// menu. The stored password is never shown: the box stays empty and an empty box keeps
// it. Sending a password without security needs the operator's confirmation.
#include "events/alertSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class frmAlerts : public QDialog {
    Q_OBJECT
public:
    explicit frmAlerts(QWidget* parent = nullptr);

    // The settings the dialog saved (valid after it was accepted).
    const alertSettings& saved() const { return m_result; }

    QSpinBox* txtPolls = nullptr;
    QSpinBox* txtLampPercent = nullptr;
    QSpinBox* txtKeepDays = nullptr;
    QSpinBox* txtAuditDays = nullptr;
    QCheckBox* chkNotify = nullptr;
    QCheckBox* chkMail = nullptr;
    QLineEdit* txtServer = nullptr;
    QSpinBox* txtPort = nullptr;
    QComboBox* cboSecurity = nullptr;
    QLineEdit* txtCAFile = nullptr;
    QPushButton* cmdCAFile = nullptr; // chooses the CA file
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtPassword = nullptr;
    QCheckBox* chkForgetPassword = nullptr;
    QLineEdit* txtFrom = nullptr;
    QLineEdit* txtRecipients = nullptr;
    QSpinBox* txtDigestMinutes = nullptr;
    QComboBox* cboGroupBy = nullptr; // in the order of outageGrouping
    QLineEdit* txtGroupSeparator = nullptr;
    QSpinBox* txtGroupRooms = nullptr;
    QSpinBox* txtGroupMinutes = nullptr;
    QCheckBox* chkGroupPoller = nullptr;

    // A team's console: the team's pollers mail the digests, so the e-mail settings are
    // shown as they are kept but cannot be changed here, and the dialog says why.
    void forTeamConsole();
    QLabel* lblTeamMail = nullptr;

    void accept() override;

private:
    void load();
    QGroupBox* m_mail = nullptr;
    alertSettings current() const;

    alertSettings m_stored;
    alertSettings m_result;
};
