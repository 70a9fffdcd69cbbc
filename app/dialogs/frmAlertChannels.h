#pragma once
// Tools > Alert channels...: the channels that tell problems to a webhook, Slack, Teams,
// Matrix or ntfy (add, edit, remove, "Send a test" with the receiver's answer shown), and
// the delivery log of the one selected (time, what, answer code, tries). Each change is
// kept at once and makes a line of the audit trail naming the channel, never its address
// or token. The editor (frmAlertChannel) never shows a stored address or token: its box
// stays empty and an empty box keeps it.
// In a team with the database it shows and edits the site's channels there instead
// (history/pgAlertChannels.h), which the pollers send: a change is the database's to take
// in the name of the console's login (its audit line follows the outcome), a viewer's login
// only reads them, and the address and token, once typed, are sealed to the pollers and
// never open on a console: "Send a test" asks a poller of the site to send it and shows the
// answer it wrote back, and the delivery logs are the pollers'.
#include "events/alertChannel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class alertDispatcher;
class eventCenter;
class pgAlertChannels;

class frmAlertChannel : public QDialog {
    Q_OBJECT
public:
    // c: the channel as kept (id 0 for a new one).
    explicit frmAlertChannel(const alertChannel& c, QWidget* parent = nullptr);
    // The channel as the boxes say (the stored secrets where the boxes are empty).
    alertChannel current() const;
    void accept() override;

    QLineEdit* txtName = nullptr;
    QComboBox* cboKind = nullptr; // in the order of channelKinds
    QLineEdit* txtTarget = nullptr;
    QLineEdit* txtToken = nullptr;
    QPushButton* cmdNewSecret = nullptr;
    QLineEdit* txtMatrixRoom = nullptr;
    QComboBox* cboRooms = nullptr; // words, hosts
    QLineEdit* txtRooms = nullptr;
    QLineEdit* txtKinds = nullptr;
    QCheckBox* chkClears = nullptr;
    QCheckBox* chkGroup = nullptr;
    QSpinBox* txtAfter = nullptr;
    QCheckBox* chkEnabled = nullptr;

private:
    alertChannel m_stored;
};

class frmAlertChannels : public QDialog {
    Q_OBJECT
public:
    // team: the site's channels in the team's database (nullptr: this computer's).
    frmAlertChannels(alertDispatcher& alerts, eventCenter& center, QWidget* parent = nullptr,
                     pgAlertChannels* team = nullptr);

    QTreeWidget* lstChannels = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdEdit = nullptr;
    QPushButton* cmdRemove = nullptr;
    QPushButton* cmdTest = nullptr;
    QLabel* lblAnswer = nullptr;
    QTreeWidget* lstLog = nullptr;
    QLabel* lblReadOnly = nullptr;

    // What the editor is given of a team's channel: its secrets stand for "kept" (a
    // console never has them), so that an untouched box keeps them.
    static alertChannel withKeptSecrets(const alertChannel& c, bool hasToken);

private:
    void fill();
    void enableButtons();
    void showLog();
    void edit(const alertChannel& c);
    void editInTeam(const alertChannel& was, const alertChannel& now, const QString& action, const QString& outcome);
    const alertChannel* selected() const;
    const std::vector<alertChannel>& shown() const;

    alertDispatcher& m_alerts;
    eventCenter& m_center;
    QMetaObject::Connection m_logLink;
    pgAlertChannels* m_team = nullptr;
    std::vector<alertChannel> m_teamShown; // the team's, with kept secrets
};
