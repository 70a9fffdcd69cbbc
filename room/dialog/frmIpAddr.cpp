#include "room/dialog/frmIpAddr.h"

#include "room/iIpAddrDialog.h"
#include "room/VistrelCommon.h"

#include "platform/messageBox.h"
#include "platform/settingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString& settingsApp = platform::programName;
const QString octetSection = QStringLiteral("octet");

// A box's value at OK: a number typed into it, or -1 (an invalid octet that validation
// then reports) for anything else, such as pasted text.
qint16 octetValue(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 5) return -1;
    for (QChar c : t)
        if (c < u'0' || c > u'9') return -1;
    const int v = t.toInt();
    return v > 32767 ? qint16(-1) : qint16(v);
}

} // namespace

frmIpAddr::frmIpAddr(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Assign IP Address to TQX"));

    Option1[0] = new QRadioButton(QStringLiteral("Set Addressing to DHCP"), this);
    // The static choice heads the frame but is not part of it: disabling the static
    // fields must leave it selectable.
    Option1[1] = new QRadioButton(QStringLiteral("Use Static IP Addressing"), this);
    Frame1 = new QFrame(this);
    Frame1->setFrameShape(QFrame::StyledPanel);

    auto* grid = new QGridLayout(Frame1);
    const char* rowCaptions[] = {"IP Address:", "Subnet Mask:", "Gateway:"};
    QFont courier(QStringLiteral("Courier"), 12);
    for (int row = 0; row < 3; ++row) {
        Label2[row] = new QLabel(QString::fromLatin1(rowCaptions[row]), Frame1);
        grid->addWidget(Label2[row], row, 0);
        auto* boxes = new QHBoxLayout;
        for (int col = 0; col < 4; ++col) {
            const int i = row * 4 + col;
            auto* box = new QLineEdit(QStringLiteral("0"), Frame1);
            box->setObjectName(QStringLiteral("txtIpAddr%1").arg(i));
            box->setMaxLength(32);
            box->setFixedWidth(44);
            box->installEventFilter(this);
            connect(box, &QLineEdit::textChanged, this, [this, i] { octetChanged(i); });
            txtIpAddr[i] = box;
            boxes->addWidget(box);
            if (col < 3) {
                // The dots between neighbouring boxes.
                auto* dot = new QLabel(QStringLiteral("."), Frame1);
                dot->setFont(courier);
                Label1[row * 3 + col] = dot;
                boxes->addWidget(dot);
            }
        }
        grid->addLayout(boxes, row, 1);
    }
    ckAutoInc = new QCheckBox(QStringLiteral("Auto Increment?"), Frame1);
    grid->addWidget(ckAutoInc, 3, 1);

    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Neither button answers Enter.
    for (QPushButton* b : {cmdOk, cmdCancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(Option1[0]);
    top->addWidget(Option1[1]);
    top->addWidget(Frame1);
    top->addLayout(buttons);

    // Tab order: the two choices, the boxes row by row, OK, Cancel, Auto Increment.
    QWidget* order[] = {Option1[0],    Option1[1],    txtIpAddr[0], txtIpAddr[1], txtIpAddr[2], txtIpAddr[3],
                        txtIpAddr[4],  txtIpAddr[5],  txtIpAddr[6], txtIpAddr[7], txtIpAddr[8], txtIpAddr[9],
                        txtIpAddr[10], txtIpAddr[11], cmdOk,        cmdCancel,    ckAutoInc};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    connect(Option1[0], &QRadioButton::toggled, this, [this](bool on) {
        if (on) setStaticMode(false);
    });
    connect(Option1[1], &QRadioButton::toggled, this, [this](bool on) {
        if (on) setStaticMode(true);
    });
    connect(ckAutoInc, &QCheckBox::clicked, this, [this] {
        platform::saveSetting(settingsApp, octetSection, QStringLiteral("autoinc"),
                              ckAutoInc->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    });
    connect(cmdOk, &QPushButton::clicked, this, &frmIpAddr::cmdOkClick);
    connect(cmdCancel, &QPushButton::clicked, this, &frmIpAddr::reject);
}

void frmIpAddr::showEvent(QShowEvent* e)
{
    // Each showing starts from what any instance stored last.
    if (!e->spontaneous()) loadSettings();
    QDialog::showEvent(e);
}

void frmIpAddr::loadSettings()
{
    m_closing = false;
    okHit = false;
    for (int i = 0; i < 12; ++i) {
        const QString stored = platform::getSetting(settingsApp, octetSection, QString::number(i), QString());
        if (txtIpAddr[i]->text() == stored) octetChanged(i); // an unchanged text still gets its rule
        else txtIpAddr[i]->setText(stored);
    }
    const bool autoInc = platform::getSetting(settingsApp, octetSection, QStringLiteral("autoinc"),
                                              QStringLiteral("true")) == QLatin1String("true");
    ckAutoInc->setChecked(autoInc);
    if (autoInc) platform::saveSetting(settingsApp, octetSection, QStringLiteral("autoinc"), QStringLiteral("true"));
    const bool useStatic = platform::getSetting(settingsApp, octetSection, QStringLiteral("staticIP"),
                                                QStringLiteral("true")) == QLatin1String("true");
    QRadioButton* chosen = Option1[useStatic ? 1 : 0];
    if (chosen->isChecked()) setStaticMode(useStatic);
    else chosen->setChecked(true);
}

void frmIpAddr::setStaticMode(bool enabled)
{
    Frame1->setEnabled(enabled);
    for (QLineEdit* b : txtIpAddr) b->setEnabled(enabled);
    for (QLabel* l : Label1) l->setEnabled(enabled);
    ckAutoInc->setEnabled(enabled);
    platform::saveSetting(settingsApp, octetSection, QStringLiteral("staticIP"),
                          enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

void frmIpAddr::focusNextOctet(int index)
{
    if (index >= 11) cmdOk->setFocus(Qt::TabFocusReason);
    else txtIpAddr[index + 1]->setFocus(Qt::TabFocusReason);
}

void frmIpAddr::octetChanged(int index)
{
    QLineEdit* box = txtIpAddr[index];
    if (leadingNumber(box->text()) > 255) {
        box->setFocus(Qt::OtherFocusReason);
        apiMsgBox(this, QStringLiteral("The value can only be between 0 an 255"), platform::mbExclamation,
                  QStringLiteral("Invalid IP addr"));
        box->setText(QStringLiteral("255")); // runs this rule again, which stores it
        box->selectAll();
        return;
    }
    if (box->text().isEmpty()) {
        box->setText(QStringLiteral("0"));
        return;
    }
    platform::saveSetting(settingsApp, octetSection, QString::number(index), box->text());
}

int frmIpAddr::boxIndex(QObject* o) const
{
    for (int i = 0; i < 12; ++i)
        if (txtIpAddr[i] == o) return i;
    return -1;
}

bool frmIpAddr::eventFilter(QObject* watched, QEvent* e)
{
    const int index = boxIndex(watched);
    if (index < 0) return QDialog::eventFilter(watched, e);
    QLineEdit* box = txtIpAddr[index];
    if (e->type() == QEvent::FocusIn) {
        // A click places the cursor after focus-in; select once the click is through.
        if (static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason)
            QTimer::singleShot(0, box, [box] { box->selectAll(); });
        else box->selectAll();
        return false;
    }
    if (e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    const QString text = key->text();
    // Only typed characters are filtered; cursor keys, shortcuts, Delete and the Tab keys
    // (which carry a character but move the focus) keep their work.
    if (text.isEmpty() || (key->modifiers() & Qt::ControlModifier) || key->key() == Qt::Key_Delete ||
        key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
        return false;
    const QChar c = text.at(0);
    if (c == QChar(8) || c == QChar(13) || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Return ||
        key->key() == Qt::Key_Enter)
        return false;
    if (c == u'.') {
        focusNextOctet(index);
        return true;
    }
    if (c >= u'0' && c <= u'9') {
        const qsizetype n = box->text().size() - box->selectedText().size();
        if (n >= 3) {
            QApplication::beep();
            return true;
        }
        if (n == 2) {
            // The focus moves on before the third digit lands, so that a value the change
            // rule refuses brings the focus back to this box. Losing the focus clears the
            // selection, which the digit must still replace.
            const int selStart = box->selectionStart();
            const int selLen = int(box->selectedText().size());
            focusNextOctet(index);
            if (selStart >= 0) box->setSelection(selStart, selLen);
            box->insert(QString(c));
            return true;
        }
        return false;
    }
    QApplication::beep();
    return true;
}

bool frmIpAddr::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) okHit = false;
    return QDialog::event(e);
}

void frmIpAddr::keyPressEvent(QKeyEvent* e)
{
    // Escape does not cancel: only the buttons and the title bar close the dialog.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void frmIpAddr::cmdOkClick()
{
    auto cfg = std::make_shared<clsIfConfig>();
    cfg->setUseDhcp(Option1[0]->isChecked());
    for (int i = 0; i < 4; ++i) {
        cfg->ipaddr()->setOctet(i, octetValue(txtIpAddr[i]->text()));
        cfg->netmask()->setOctet(i, octetValue(txtIpAddr[i + 4]->text()));
        cfg->gwAddr()->setOctet(i, octetValue(txtIpAddr[i + 8]->text()));
    }
    const QString problem = cfg->validateIfConfig();
    if (!problem.isEmpty()) {
        apiMsgBox(this, problem, platform::mbCritical, QStringLiteral("Invalid configuration"));
        return;
    }
    ifcfg = cfg->clone();
    if (ckAutoInc->isChecked()) {
        if (!cfg->incrementIpAddr()) {
            apiMsgBox(this, QStringLiteral("There are no more addresses on this subnet"), platform::mbCritical,
                      QStringLiteral("Invalid configuration"));
            return;
        }
        for (int i = 0; i < 4; ++i) {
            txtIpAddr[i]->setText(QString::number(cfg->ipaddr()->octet(i)));
            txtIpAddr[i + 4]->setText(QString::number(cfg->netmask()->octet(i)));
            txtIpAddr[i + 8]->setText(QString::number(cfg->gwAddr()->octet(i)));
        }
    }
    okHit = true;
    accept();
}

void frmIpAddr::done(int r)
{
    if (m_closing) return;
    m_closing = true;
    QDialog::done(r);
    // The event goes out after the window is gone, as after an unload.
    emit ipAddrCfgEvent(okHit ? ifcfg.get() : nullptr);
}

// The room's side: a frmIpAddr behind the narrow interface the room engine knows.
namespace {

// The dialog lives on the heap: once shown it is a child of the main window, which deletes
// its children when it goes, possibly before the room does.
class roomIpAddrDialog final : public iIpAddrDialog {
public:
    roomIpAddrDialog() : m_dialog(new frmIpAddr)
    {
        QObject::connect(m_dialog, &frmIpAddr::ipAddrCfgEvent, m_dialog, [this](const clsIfConfig* cfg) {
            if (onIpAddrCfg) onIpAddrCfg(cfg);
        });
    }
    ~roomIpAddrDialog() override { delete m_dialog.data(); }
    void showModeless(QWidget* owner) override
    {
        if (!m_dialog) throw std::runtime_error("the address dialog is gone with its owner");
        if (owner && m_dialog->parentWidget() != owner) m_dialog->setParent(owner, Qt::Dialog);
        m_dialog->setModal(false);
        m_dialog->show();
        m_dialog->raise();
    }

private:
    QPointer<frmIpAddr> m_dialog;
};

} // namespace

void frmIpAddr::install()
{
    setDesktopIpAddrDialogMaker(
        []() -> std::unique_ptr<iIpAddrDialog> { return std::make_unique<roomIpAddrDialog>(); });
}
