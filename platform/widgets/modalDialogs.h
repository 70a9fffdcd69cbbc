#pragma once
// Modal dialogs and the input box: the program shows every modal dialog of its own through
// this interface, so that tests answer them (drive the dialog, or close it) without an
// operator.
#include <QString>

#include <optional>

class QDialog;
class QWidget;

namespace platform {

class iModalDialogs {
public:
    virtual ~iModalDialogs() = default;
    // Shows dialog modally and returns its result code.
    virtual int exec(QDialog& dialog) = 0;
    // (owner, title, prompt) -> the text entered, nullopt on Cancel.
    virtual std::optional<QString> inputBox(QWidget* owner, const QString& title, const QString& prompt) = 0;
};

// The dialogs in force: QDialog::exec and QInputDialog unless a test installed its own.
iModalDialogs& modalDialogs();
// Installs a replacement (not owned; nullptr: the real one); returns the one it replaces.
iModalDialogs* setModalDialogs(iModalDialogs* dialogs);

} // namespace platform
