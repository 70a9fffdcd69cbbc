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

// The box in force: a QMessageBox-backed one unless a test installed its own.
iMessageBox& messageBox();
// Installs a replacement (not owned; nullptr: the real one); returns the one it replaces.
iMessageBox* setMessageBox(iMessageBox* box);

} // namespace platform
