#pragma once
// "Assign IP Address to TQX": the manufacturing-mode dialog in which the operator enters a
// new room controller's network settings, with automatic numbering for a row of them.
// Every instance reads and writes the same settings (section "octet"), so the last values
// typed, and the address stepped on by automatic numbering, carry over between instances.
#include "room/clsIfConfig.h"

#include <QDialog>

#include <array>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmIpAddr : public QDialog {
    Q_OBJECT
public:
    // Makes this dialog the one rooms get from makeIpAddrDialog (the window's start does).
    static void install();
    explicit frmIpAddr(QWidget* parent = nullptr);

    // The configuration confirmed by the last valid OK (before automatic numbering moved
    // the boxes on); null until the first one. Kept across closings.
    std::shared_ptr<clsIfConfig> ifcfg;
    // The dialog is being closed by a valid OK; False again whenever it becomes active.
    bool okHit = false;

    std::array<QRadioButton*, 2> Option1{};
    QFrame* Frame1 = nullptr;
    std::array<QLabel*, 3> Label2{};
    std::array<QLineEdit*, 12> txtIpAddr{};
    std::array<QLabel*, 9> Label1{}; // the dots, three per row
    QCheckBox* ckAutoInc = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;

signals:
    // Raised once each time the dialog closes: the confirmed configuration, or null.
    void ipAddrCfgEvent(const clsIfConfig* cfg);

public slots:
    void done(int r) override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void loadSettings();
    void setStaticMode(bool enabled);
    void focusNextOctet(int index);
    void octetChanged(int index);
    void cmdOkClick();
    int boxIndex(QObject* o) const;

    bool m_closing = false;
};
