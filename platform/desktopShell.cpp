#include "platform/desktopShell.h"

#include "platform/messageBox.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace platform {

// What the operator is told when nothing on the desktop opened a document or address.
void tellNotOpened(QWidget* owner, const QUrl& url, const QString& why)
{
    const bool file = url.isLocalFile();
    const QString what = file ? url.toLocalFile() : url.toString();
    QString text = QStringLiteral("No program on this desktop could open %1.").arg(what);
    if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
    const QString suffix = QFileInfo(what).suffix();
    text += file && !suffix.isEmpty()
                ? QStringLiteral("\n\nChoose a program for .%1 files in the desktop's settings, or open the file "
                                 "from a file manager.")
                      .arg(suffix)
                : QStringLiteral("\n\nChoose a default web browser in the desktop's settings.");
    messageBox().show(owner, text, QStringLiteral("Nothing to Open It With"), mbOKOnly | mbExclamation);
}

namespace {

std::function<void(const QUrl&, const QString&)> gNotOpened = [](const QUrl& url, const QString& why) {
    tellNotOpened(nullptr, url, why);
};

class qtDesktopShell final : public iDesktopShell {
public:
    bool openUrl(const QUrl& url) override
    {
        // On a free desktop the opener is xdg-open, which Qt counts as done once it has
        // started: a desktop with no program for the file says so only by xdg-open's exit,
        // which is awaited here (never blocking the window) and told.
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty()) return QDesktopServices::openUrl(url);
        auto* p = new QProcess;
        p->setProgram(opener);
        p->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
        p->setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(p, &QProcess::finished, p, [p, url](int code, QProcess::ExitStatus status) {
            p->deleteLater();
            if (status == QProcess::NormalExit && code == 0) return;
            // Its own words, as far as they are one short line.
            QString why = QString::fromLocal8Bit(p->readAllStandardError()).trimmed().section(u'\n', 0, 0).left(300);
            if (gNotOpened) gNotOpened(url, why);
        });
        p->start();
        if (p->waitForStarted(5000)) return true;
        delete p;
        return false;
    }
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

std::function<void(const QUrl&, const QString&)> setNotOpenedNotice(std::function<void(const QUrl&, const QString&)> f)
{
    return std::exchange(gNotOpened, std::move(f));
}

} // namespace platform
