#pragma once
// Asks the operator to confirm a room action. One warning per kind of action, and a box
// with which the operator turns that kind's question off (kept under "General" per kind).
// While a kind's question is off the dialog answers OK without showing itself.
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class frmDoubleCheck : public QDialog {
    Q_OBJECT
public:
    explicit frmDoubleCheck(QWidget* owner = nullptr);

    qint32 msgType = 0;
    bool msgOk = true;

    // Loads the dialog for msgType and, unless its kind is turned off, shows it modally.
    // Returns msgOk as it stands afterwards.
    bool ask();

    QLabel* lblWarnText = nullptr;
    QCheckBox* chkShowAgain = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    // The close box and Esc arrive here: they are Cancel, never a silent OK.
    void reject() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString m_key;
};
