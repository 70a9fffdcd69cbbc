/*
 * Puts QMessageBox behind the platform's message-box interface and installs it, together with the
 * not-opened notice, through useDesktopDialogs. show reads the style's high nibble as the icon and
 * its low nibble as the button set. Each button is paired with the result code returned for it.
 * The box then runs modally, and the pressed button is turned back into that code.
 */
#include "platform/widgets/desktopDialogs.h"

#include "platform/desktopShell.h"
#include "platform/messageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace platform {

namespace {

class qtMessageBox final : public iMessageBox {
public:
    int show(QWidget* owner, const QString& text, const QString& caption, int style) override
    {
        QMessageBox box(owner);
        box.setWindowTitle(caption);
        box.setText(text);
        switch (style & 0xF0) {
        case mbCritical: box.setIcon(QMessageBox::Critical); break;
        case mbQuestion: box.setIcon(QMessageBox::Question); break;
        case mbExclamation: box.setIcon(QMessageBox::Warning); break;
        case mbInformation: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
        }
        struct buttonRow {
            QMessageBox::StandardButton button;
            int result;
        };
        // The order of the rows matters: the default-button bits choose by position, so
        // mbYesNoCancel with mbDefaultButton2 makes No the default.
        QList<buttonRow> rows;
        switch (style & 0x0F) {
        case mbOKCancel: rows = {{QMessageBox::Ok, mbrOK}, {QMessageBox::Cancel, mbrCancel}}; break;
        case mbAbortRetryIgnore:
            rows = {{QMessageBox::Abort, mbrAbort}, {QMessageBox::Retry, mbrRetry}, {QMessageBox::Ignore, mbrIgnore}};
            break;
        case mbYesNoCancel:
            rows = {{QMessageBox::Yes, mbrYes}, {QMessageBox::No, mbrNo}, {QMessageBox::Cancel, mbrCancel}};
            break;
        case mbYesNo: rows = {{QMessageBox::Yes, mbrYes}, {QMessageBox::No, mbrNo}}; break;
        case mbRetryCancel: rows = {{QMessageBox::Retry, mbrRetry}, {QMessageBox::Cancel, mbrCancel}}; break;
        default: rows = {{QMessageBox::Ok, mbrOK}}; break;
        }
        QMessageBox::StandardButtons buttons;
        for (const auto& r : rows) buttons |= r.button;
        box.setStandardButtons(buttons);
        // Button3 is tested first, so it wins when both bits are set; an index past the set, such
        // as Button3 on a two-button box, leaves Qt's own default.
        const int defaultIndex = (style & mbDefaultButton3) ? 2 : (style & mbDefaultButton2) ? 1 : 0;
        if (defaultIndex < rows.size()) box.setDefaultButton(rows[defaultIndex].button);
        const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
        for (const auto& r : rows)
            if (r.button == pressed) return r.result;
        // When the pressed value matches no row, a box of several buttons answers mbrCancel,
        // except yes/no, which answers its first row's result, as a one-button box does.
        return rows.size() > 1 && (style & 0x0F) != mbYesNo ? mbrCancel : rows.first().result;
    }
};

// Lives for the whole run, so the pointer handed to setDesktopMessageBox stays valid.
qtMessageBox gQtBox;

} // namespace

void useDesktopDialogs()
{
    setDesktopMessageBox(&gQtBox);
    // The owner is whatever window is active when the notice is raised, possibly none.
    setNotOpenedNotice(
        [](const QUrl& url, const QString& why) { tellNotOpened(QApplication::activeWindow(), url, why); });
}

} // namespace platform
