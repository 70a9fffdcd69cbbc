#include "room/roomServices.h"

#include <QDesktopServices>
#include <QProcess>

namespace roomServices {

QWidget* mainWindow = nullptr;
std::function<std::unique_ptr<iNotesEditor>()> makeNotesEditor;
std::function<std::unique_ptr<iIpAddrDialog>()> makeIpAddrDialog;

namespace {
class desktopRoomShell final : public iRoomShell {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    bool startDetached(const QString& program, const QStringList& args) override
    {
        return QProcess::startDetached(program, args);
    }
};

desktopRoomShell realShell;
iRoomShell* current = nullptr;
} // namespace

iRoomShell& shell() { return current ? *current : realShell; }
void setShell(iRoomShell* s) { current = s; }

QString openWebAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QStringLiteral("not a web address");
    if (!shell().openUrl(url)) return QStringLiteral("can't find default browser application");
    return {};
}

} // namespace roomServices
