/*
 * Puts Qt's modal dialogs behind iModalDialogs. modalDialogs() returns an installed replacement
 * when one is set, else the Qt one, and setModalDialogs swaps it in and returns the previous one.
 */
#include "platform/modalDialogs.h"

#include <QDialog>
#include <QInputDialog>

#include <utility>

namespace platform {

namespace {

class qtModalDialogs final : public iModalDialogs {
public:
    int exec(QDialog& dialog) override { return dialog.exec(); }
    std::optional<QString> inputBox(QWidget* owner, const QString& title, const QString& prompt) override
    {
        bool ok = false;
        const QString s = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, QString(), &ok);
        // A cancelled dialog yields nullopt, so an empty string still means the user confirmed
        // empty input.
        if (!ok) return std::nullopt;
        return s;
    }
};

qtModalDialogs gQtDialogs;
iModalDialogs* gDialogs = nullptr;

} // namespace

iModalDialogs& modalDialogs() { return gDialogs ? *gDialogs : gQtDialogs; }
iModalDialogs* setModalDialogs(iModalDialogs* dialogs) { return std::exchange(gDialogs, dialogs); }

} // namespace platform
