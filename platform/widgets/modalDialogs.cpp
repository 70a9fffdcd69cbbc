/*
 * Runs the program's modal dialogs behind a replaceable interface: the real one executes them with
 * Qt, and modalDialogs prefers any replacement a test has installed.
 */
#include "platform/widgets/modalDialogs.h"

#include <QDialog>
#include <QInputDialog>
#include <QLayout>

#include <utility>

namespace platform {

namespace {

class qtModalDialogs final : public iModalDialogs {
public:
    int exec(QDialog& dialog) override { return dialog.exec(); }
    std::optional<QString> inputBox(QWidget* owner, const QString& title, const QString& prompt) override
    {
        QInputDialog box(owner);
        box.setWindowTitle(title);
        box.setLabelText(prompt);
        // The box always opens empty, with no earlier answer shown.
        box.setTextValue(QString());
        // A fixed size like every dialog of the program (the size hint makes its layout).
        box.sizeHint();
        box.layout()->setSizeConstraint(QLayout::SetFixedSize);
        // Cancelling gives no value at all, so an accepted empty text still comes back as an empty
        // string.
        if (box.exec() != QDialog::Accepted) return std::nullopt;
        return box.textValue();
    }
};

qtModalDialogs gQtDialogs;
iModalDialogs* gDialogs = nullptr;

} // namespace

iModalDialogs& modalDialogs() { return gDialogs ? *gDialogs : gQtDialogs; }
iModalDialogs* setModalDialogs(iModalDialogs* dialogs) { return std::exchange(gDialogs, dialogs); }

} // namespace platform
