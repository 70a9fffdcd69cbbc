/*
 * Installs itself as the platform desktop shell for as long as it lives and records each URL
 * opened and program started, so tests can check what would have run.
 */
#pragma once
// Records what would have been opened or started, and answers as told.
#include "platform/desktopShell.h"

#include <QList>

namespace roomxfertest {

class fakeDesktopShell final : public platform::iDesktopShell {
public:
    fakeDesktopShell() { platform::setDesktopShell(this); }
    ~fakeDesktopShell() override { platform::setDesktopShell(nullptr); }

    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        // A test sets openResult to false to make opening a URL fail.
        return openResult;
    }
    bool startDetached(const QString& program, const QStringList& args) override
    {
        started.append({program, args});
        return true;
    }

    struct start { QString program; QStringList args; };
    QList<QUrl> opened;
    QList<start> started;
    bool openResult = true;
};

} // namespace roomxfertest
