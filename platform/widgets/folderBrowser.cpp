/*
 * Answers folder requests with Qt's directory chooser, unless a test has put another browser in
 * force through setFolderBrowser.
 */
#include "platform/widgets/folderBrowser.h"

#include <QFileDialog>

#include <utility>

namespace platform {

namespace {

class qtFolderBrowser final : public iFolderBrowser {
public:
    QString browse(QWidget* owner, const QString& prompt, const QString& initial) override
    {
        return QFileDialog::getExistingDirectory(owner, prompt, initial, QFileDialog::ShowDirsOnly);
    }
};

qtFolderBrowser gQtBrowser;
iFolderBrowser* gBrowser = nullptr;

} // namespace

// The replacement is not owned, so it must outlive the time it is installed.
iFolderBrowser& folderBrowser() { return gBrowser ? *gBrowser : gQtBrowser; }
iFolderBrowser* setFolderBrowser(iFolderBrowser* browser) { return std::exchange(gBrowser, browser); }

} // namespace platform
