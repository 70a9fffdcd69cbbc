#pragma once
// Asks for the user id and password the selected rooms' devices require, and carries the
// program-wide choice whether passwords are saved on this machine.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class frmPassWord : public QDialog {
    Q_OBJECT
public:
    explicit frmPassWord(QWidget* owner = nullptr);

    bool isCanceled = false;

    QLineEdit* txtUserID = nullptr;
    QLineEdit* txtPaswd = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QCheckBox* chkSavePass = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    // The close box and Esc are Cancel: the caller must never hand on the boxes of a dialog
    // the operator walked away from (that would replace stored credentials with blanks).
    void reject() override;
};
