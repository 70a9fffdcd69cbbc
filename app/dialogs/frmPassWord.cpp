/*
 * Builds the dialog that asks for a user id and password. OK and Cancel record the outcome in
 * isCanceled before closing, and the close box and Esc reach reject, which sets it as well. Every
 * showing empties both boxes and reloads the save-passwords box from the program-wide setting
 * without writing it back.
 */
#include "app/dialogs/frmPassWord.h"

#include "room/VistrelCommon.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmPassWord::frmPassWord(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("Enter UserID/Password");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    txtUserID = new QLineEdit(this);
    txtPaswd = new QLineEdit(this);
    txtPaswd->setEchoMode(QLineEdit::Password);
    // Input methods are turned off so keystrokes go straight into the masked box.
    txtPaswd->setAttribute(Qt::WA_InputMethodEnabled, false);
    cmdOK = new QPushButton("OK", this);
    cmdCancel = new QPushButton("Cancel", this);
    cmdOK->setDefault(true);
    chkSavePass = new QCheckBox("Save Passwords on this machine", this);

    auto* form = new QFormLayout;
    form->addRow("UserID:", txtUserID);
    form->addRow("Password:", txtPaswd);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);
    all->addWidget(chkSavePass);
    setTabOrder(txtUserID, txtPaswd);
    setTabOrder(txtPaswd, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    setTabOrder(cmdCancel, chkSavePass);

    // Written the moment it is toggled, not on OK, so Cancel does not undo it.
    connect(chkSavePass, &QCheckBox::toggled, this, [](bool on) { setSavePass(on); });
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        isCanceled = false;
        hide();
        done(Accepted);
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        isCanceled = true;
        hide();
        done(Rejected);
    });
}

void frmPassWord::showEvent(QShowEvent* e)
{
    {
        // Blocked so loading the stored choice does not write it back through setSavePass.
        const QSignalBlocker quiet(chkSavePass);
        chkSavePass->setChecked(getSavePass());
    }
    // Emptied on every showing so the previous credentials are never offered again.
    txtUserID->clear();
    txtPaswd->clear();
    txtUserID->setFocus();
    QDialog::showEvent(e);
}

void frmPassWord::reject()
{
    isCanceled = true;
    QDialog::reject();
}
