#pragma once
// A desktop shell for tests: records what would have been opened or started, answers as
// told, and is installed for its lifetime.
#include "platform/desktopShell.h"
#include "tests/support/replacement.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace testsupport {

class fakeDesktopShell final : public platform::iDesktopShell {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return openResult;
    }
    bool startDetached(const QString& program, const QStringList& args) override
    {
        started.append({program, args});
        return true;
    }
    // What was opened, as text (local files as their paths).
    QStringList openedText() const
    {
        QStringList t;
        for (const QUrl& u : opened) t << (u.isLocalFile() ? u.toLocalFile() : u.toString());
        return t;
    }

    struct start {
        QString program;
        QStringList args;
    };
    QList<QUrl> opened;
    QList<start> started;
    bool openResult = true;

private:
    replacement<platform::iDesktopShell*> m_installed{&platform::setDesktopShell, this};
};

} // namespace testsupport
