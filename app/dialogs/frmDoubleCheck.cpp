#include "app/dialogs/frmDoubleCheck.h"

#include "app/window/confirmTable.h"
#include "platform/widgets/modalDialogs.h"
#include "platform/settingsStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

frmDoubleCheck::frmDoubleCheck(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("Are you sure?");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* image = new QLabel(this);
    image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    lblWarnText = new QLabel(this);
    lblWarnText->setWordWrap(true);
    lblWarnText->setMinimumWidth(320);
    chkShowAgain = new QCheckBox("Show Confirmation In future", this);
    chkShowAgain->setChecked(true);
    cmdOK = new QPushButton("OK", this);
    cmdCancel = new QPushButton("Cancel", this);
    // Neither button is the form's default, yet Enter presses the one that has the focus
    // (OK when the dialog opens), as in every dialog of the desktop.
    cmdOK->setAutoDefault(true);
    cmdCancel->setAutoDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(image, 0, Qt::AlignTop);
    top->addWidget(lblWarnText, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkShowAgain);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);
    // As large as the warning needs, and no larger or smaller by the operator's hand.
    all->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(cmdOK, cmdCancel);

    connect(chkShowAgain, &QCheckBox::toggled, this, [this](bool on) {
        platform::saveSetting(platform::programName, "General", m_key, platform::boolSetting(on));
    });
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        msgOk = true;
        done(Accepted);
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        msgOk = false;
        done(Rejected);
    });
}

bool frmDoubleCheck::ask()
{
    msgOk = true;
    lblWarnText->clear();
    const confirmKind kind = confirmKindFor(msgType);
    m_key = QString::fromLatin1(kind.key);
    lblWarnText->setText(QString::fromLatin1(kind.text) + " Are you sure?");
    // Deliberately asked unless the stored value says False, rather than only when it says
    // True: a value the program did not write ("1", "yes", " True") never turns a
    // confirmation off.
    const bool show = platform::getSetting(platform::programName, "General", m_key, "True")
                          .trimmed()
                          .compare(QLatin1String("False"), Qt::CaseInsensitive) != 0;
    {
        const QSignalBlocker quiet(chkShowAgain);
        chkShowAgain->setChecked(show);
    }
    if (!show) return msgOk;
    adjustSize();
    cmdOK->setFocus();
    platform::modalDialogs().exec(*this);
    return msgOk;
}

void frmDoubleCheck::keyPressEvent(QKeyEvent* e)
{
    // Enter away from the buttons (on the check box) presses nothing: there is no default.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void frmDoubleCheck::reject()
{
    msgOk = false;
    QDialog::reject();
}
