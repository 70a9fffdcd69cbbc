#pragma once
// The file dialogs the program asks through (room lists, exports, update files), behind
// one interface so that tests answer them without a dialog ever blocking.
#include <QString>

class QWidget;

namespace platform {

class iFileDialogs {
public:
    virtual ~iFileDialogs() = default;
    // (owner, title, initial folder, filter "Description (*.ext)|*.ext", default extension,
    // proposed file) -> the chosen path, "" when cancelled. Replacing an existing file on
    // save is the caller's question.
    virtual QString openFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                             const QString& defExt, const QString& proposed) = 0;
    virtual QString saveFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                             const QString& defExt, const QString& proposed) = 0;
};

// The dialogs in force: QFileDialog unless a test installed its own.
iFileDialogs& fileDialogs();
// Installs a replacement (not owned; nullptr: the real one); returns the one it replaces.
iFileDialogs* setFileDialogs(iFileDialogs* dialogs);

} // namespace platform
