/*
 * Builds a fixed-size dialog with two timing boxes and a log-folder box. The boxes are filled from
 * an iPreferenceValues when it opens, and all three are written back through it on OK. An event
 * filter on every control checks a timing box when the focus leaves it for another control. An
 * out-of-range value pulls the focus back and shows a message, and if a mouse press moved the
 * focus, the click of that press is refused. Each button handler reads and clears m_clickRefused
 * before acting, so the focus-out must be filtered before the press and the click arrive.
 */
#include "app/dialogs/frmPreferences.h"

#include "roomlist/textNumber.h"
#include "platform/widgets/folderBrowser.h"
#include "platform/messageBox.h"

#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// Clamps first and rounds after, so the integer bounds stay in range: "2.5" with 1..10 gives 2,
// "0" gives 1, "12" gives 10.
qint16 clampPreference(const QString& text, int lo, int hi)
{
    const double v = std::min(std::max(leadingNumber(text), double(lo)), double(hi));
    return qint16(roundHalfEven(v));
}

frmPreferences::frmPreferences(iPreferenceValues& values, QWidget* owner) : QDialog(owner), m_values(values)
{
    setWindowTitle("Preferences");
    // Title and close button only, with the fixed-size hint; the size itself is fixed at the end
    // once the layout is complete.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* frame1 = new QGroupBox("Timing Parameters", this);
    txtRefresh = new QLineEdit(frame1);
    txtTimeout = new QLineEdit(frame1);
    auto* f1 = new QFormLayout(frame1);
    f1->addRow("Refresh Interval (sec)", txtRefresh);
    f1->addRow("TCP/IP Timeout (sec)", txtTimeout);
    auto* frame2 = new QGroupBox("Logging", this);
    txtLogFolder = new QLineEdit(frame2);
    cmdSelFolder = new QPushButton("...", frame2);
    cmdSelFolder->setFixedWidth(32);
    auto* f2 = new QVBoxLayout(frame2);
    auto* row = new QHBoxLayout;
    row->addWidget(txtLogFolder);
    row->addWidget(cmdSelFolder);
    f2->addWidget(new QLabel("Logging Directory:", frame2));
    f2->addLayout(row);
    cmdSavePrefs = new QPushButton("OK", this);
    cmdCancel = new QPushButton("Cancel", this);
    cmdSavePrefs->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSavePrefs);
    buttons->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(frame1);
    all->addWidget(frame2);
    all->addLayout(buttons);
    setMinimumWidth(380);

    // The boxes show the stored values as they are at opening; nothing is written until save.
    txtRefresh->setText(QString::number(m_values.refreshIntVal()));
    txtTimeout->setText(QString::number(m_values.timeoutIntval()));
    txtLogFolder->setText(m_values.LoggingPath());
    // Every control of the dialog: the timing boxes for leaving them, all for the presses
    // and keys that end a refused click.
    for (QWidget* w :
         {static_cast<QWidget*>(txtRefresh), static_cast<QWidget*>(txtTimeout), static_cast<QWidget*>(txtLogFolder),
          static_cast<QWidget*>(cmdSelFolder), static_cast<QWidget*>(cmdSavePrefs), static_cast<QWidget*>(cmdCancel)})
        w->installEventFilter(this);

    // A click that follows a refused focus move only clears the flag, so the folder browser does
    // not open over the range message.
    connect(cmdSelFolder, &QPushButton::clicked, this, [this] {
        if (m_clickRefused) {
            m_clickRefused = false;
            return;
        }
        // The current box text is passed as the starting folder; a cancelled browse returns empty
        // and leaves the box unchanged.
        const QString chosen = platform::folderBrowser().browse(
            this,
            "Choose a folder where you want to logs to be stored.  They will be stored individually as <hostname>.log",
            txtLogFolder->text());
        if (!chosen.isEmpty()) txtLogFolder->setText(chosen);
    });
    connect(cmdSavePrefs, &QPushButton::clicked, this, [this] {
        if (m_clickRefused) {
            m_clickRefused = false;
            return;
        }
        save();
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        if (m_clickRefused) {
            m_clickRefused = false;
            return;
        }
        QDialog::reject();
    });
    // Runs after all widgets are laid out, so sizeHint covers them; expandedTo keeps the 380-pixel
    // minimum width.
    setFixedSize(sizeHint().expandedTo(minimumSize()));
}

bool frmPreferences::boxValid(QLineEdit* box) const
{
    // Any box other than txtRefresh is held to the timeout's limit of 20.
    const int hi = box == txtRefresh ? 10 : 20;
    bool numeric = false;
    // The whole trimmed text must parse as a number: "5s" fails here even though clampPreference
    // would store 5, and "0.5" fails the lower bound.
    const double v = box->text().trimmed().toDouble(&numeric);
    return numeric && v >= 1 && v <= hi;
}

bool frmPreferences::eventFilter(QObject* watched, QEvent* e)
{
    // The focus moves before the press that moved it arrives here: that press belongs to
    // the refused click; any later press or key starts afresh.
    if (e->type() == QEvent::MouseButtonPress) {
        // The first press after a refusal is the one that moved the focus; it is let through but
        // keeps m_clickRefused, so its click is dropped.
        if (m_refusalPress) m_refusalPress = false;
        else m_clickRefused = false;
    } else if (e->type() == QEvent::KeyPress) {
        // A key press ends any refusal, so Space or Enter on a button acts normally.
        m_clickRefused = m_refusalPress = false;
    }
    if (e->type() == QEvent::FocusOut && (watched == txtRefresh || watched == txtTimeout)) {
        const auto reason = static_cast<QFocusEvent*>(e)->reason();
        // Only a move to another control of this dialog is leaving the box.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
        auto* box = static_cast<QLineEdit*>(watched);
        const bool refused = !boxValid(box);
        // Only a mouse press has a click to refuse.
        m_clickRefused = m_refusalPress = refused && reason == Qt::MouseFocusReason;
        if (refused) {
            // Deferred to the event loop because the focus change in progress would override a
            // setFocus made inside its own focus-out; the box as context drops the call if the box
            // is gone.
            QTimer::singleShot(0, box, [box] { box->setFocus(Qt::OtherFocusReason); });
            platform::messageBox().show(
                this, box == txtRefresh ? "must be a number between 1 and 10" : "must be a number between 1 and 20",
                "Invalid Range", platform::mbOKOnly | platform::mbExclamation);
        }
    }
    // The event is never consumed here, so the controls still get their presses, keys and focus
    // changes.
    return QDialog::eventFilter(watched, e);
}

void frmPreferences::save()
{
    // Both values are clamped again because text that never lost the focus reaches here unchecked:
    // "25" typed into the timeout box followed by Enter on the default OK button is stored as 20.
    m_values.setRefreshIntVal(clampPreference(txtRefresh->text(), 1, 10));
    m_values.setTimeoutIntval(clampPreference(txtTimeout->text(), 1, 20));
    m_values.setLoggingPath(txtLogFolder->text());
    accept();
}
