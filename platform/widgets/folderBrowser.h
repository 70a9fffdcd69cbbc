#pragma once
// The folder browser (the log folder of the preferences), behind one interface so that
// tests answer it without a dialog ever blocking.
#include <QString>

class QWidget;

namespace platform {

class iFolderBrowser {
public:
    virtual ~iFolderBrowser() = default;
    // (owner, prompt, initial folder) -> the chosen folder, "" when cancelled.
    virtual QString browse(QWidget* owner, const QString& prompt, const QString& initial) = 0;
};

// The browser in force: QFileDialog's folder chooser unless a test installed its own.
iFolderBrowser& folderBrowser();
// Installs a replacement (not owned; nullptr: the real one); returns the one it replaces.
iFolderBrowser* setFolderBrowser(iFolderBrowser* browser);

} // namespace platform
