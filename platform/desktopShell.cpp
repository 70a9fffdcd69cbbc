#include "platform/desktopShell.h"

#include <QDesktopServices>
#include <QProcess>

#include <utility>

namespace platform {

namespace {

class qtDesktopShell final : public iDesktopShell {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    bool startDetached(const QString& program, const QStringList& args) override
    {
        return QProcess::startDetached(program, args);
    }
};

qtDesktopShell gQtShell;
iDesktopShell* gShell = nullptr;

} // namespace

iDesktopShell& desktopShell() { return gShell ? *gShell : gQtShell; }
iDesktopShell* setDesktopShell(iDesktopShell* shell) { return std::exchange(gShell, shell); }

} // namespace platform
