#pragma once
// File > Connect to Team...: the broker's address, the user and either a password or a
// client certificate with its key, the CA file (empty: the system's trusted
// certificates), the site and the team's history database (a connection file; empty: the
// console reads no history; one that cannot make a connection is refused) and the pollers
// the console takes new rooms from (console/roomAssignments.h). Accepted, the settings are stored (the password sealed)
// and the window connects. The stored password is never shown: the box stays empty and
// an empty box keeps it, for the broker and user it was stored for only. A broker without
// TLS (mqtt://) is taken only with "Allow plain text" ticked.
#include "console/teamSettings.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class frmTeamConnect : public QDialog {
    Q_OBJECT
public:
    explicit frmTeamConnect(QWidget* parent = nullptr);

    // The settings the dialog saved (valid after it was accepted).
    const teamSettings& saved() const { return m_result; }

    QLineEdit* txtBroker = nullptr;
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLineEdit* txtCertFile = nullptr;
    QLineEdit* txtKeyFile = nullptr;
    QLineEdit* txtCAFile = nullptr;
    QLineEdit* txtSite = nullptr;
    QLineEdit* txtHistoryDb = nullptr;
    QLineEdit* txtPollers = nullptr;
    QCheckBox* chkAllowPlaintext = nullptr;

    void accept() override;

private:
    QPushButton* fileButton(QLineEdit* box, const QString& title, const QString& filter);

    teamSettings m_stored;
    teamSettings m_result;
};
