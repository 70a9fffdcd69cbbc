#pragma once
// Tools > Alert channels...: the channels that tell problems to a webhook, Slack, Teams,
// Matrix or ntfy (add, edit, remove, "Send a test" with the receiver's answer shown), and
// the delivery log of the one selected (time, what, answer code, tries). Each change is
// kept at once and makes a line of the audit trail naming the channel, never its address
// or token. The editor (frmAlertChannel) never shows a stored address or token: its box
// stays empty and an empty box keeps it.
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
    frmAlertChannels(alertDispatcher& alerts, eventCenter& center, QWidget* parent = nullptr);

    QTreeWidget* lstChannels = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdEdit = nullptr;
    QPushButton* cmdRemove = nullptr;
    QPushButton* cmdTest = nullptr;
    QLabel* lblAnswer = nullptr;
    QTreeWidget* lstLog = nullptr;

private:
    void fill();
    void showLog();
    void edit(const alertChannel& c);
    const alertChannel* selected() const;

    alertDispatcher& m_alerts;
    eventCenter& m_center;
    QMetaObject::Connection m_logLink;
};
