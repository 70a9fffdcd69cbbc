#pragma once
// Message boxes shown by library code go through this interface, so that tests can
// answer them without a dialog ever blocking. Style and result codes are the classic
// message-box values the program's code is written against.
#include <QString>

class QWidget;

namespace platform {

enum msgBoxStyle : int {
    mbOKOnly = 0,
    mbOKCancel = 1,
    mbAbortRetryIgnore = 2,
    mbYesNoCancel = 3,
    mbYesNo = 4,
    mbRetryCancel = 5,
    mbCritical = 16,
    mbQuestion = 32,
    mbExclamation = 48,
    mbInformation = 64,
    mbDefaultButton2 = 256,
    mbDefaultButton3 = 512,
};

enum msgBoxResult : int { mbrOK = 1, mbrCancel = 2, mbrAbort = 3, mbrRetry = 4, mbrIgnore = 5, mbrYes = 6, mbrNo = 7 };

class iMessageBox {
public:
    virtual ~iMessageBox() = default;
    // Shows text with caption, buttons and icon from style; returns the button pressed.
    virtual int show(QWidget* owner, const QString& text, const QString& caption, int style) = 0;
};

// The box in force: one a test installed, else the program's own. A program with windows
// makes that a QMessageBox at its start (platform/widgets/desktopDialogs.h); without, the text
// goes to the standard error and a question takes its cautious answer.
iMessageBox& messageBox();
// Installs a replacement (not owned; nullptr: the program's own); returns the one it replaces.
iMessageBox* setMessageBox(iMessageBox* box);
// The program's own box (not owned; nullptr: the standard error's).
void setDesktopMessageBox(iMessageBox* box);

} // namespace platform
