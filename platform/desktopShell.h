#pragma once
// Opening documents and web addresses with the desktop's programs, and starting other
// programs, all behind one interface so that tests can record instead of opening.
// Programs are started with an argument list, never through a shell command line.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace platform {

class iDesktopShell {
public:
    virtual ~iDesktopShell() = default;
    // Opens a local file or a web address with the program the desktop associates with it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Starts program detached with args as separate arguments.
    virtual bool startDetached(const QString& program, const QStringList& args) = 0;
};

// The shell in force: QDesktopServices/QProcess unless a test installed its own.
iDesktopShell& desktopShell();
// Installs a replacement (not owned; nullptr: the real one); returns the one it replaces.
iDesktopShell* setDesktopShell(iDesktopShell* shell);

// The real shell's openUrl returns true once the desktop's opener has started; when the
// opener then finds no program for the document or address, this is called (on the
// window's thread) with the opener's own words. By default tellNotOpened says so (over the
// active window, once useDesktopDialogs was called); returns the notice it replaces.
std::function<void(const QUrl&, const QString&)> setNotOpenedNotice(std::function<void(const QUrl&, const QString&)> f);
// A message box over owner saying that nothing opened url, and where to choose a program.
void tellNotOpened(QWidget* owner, const QUrl& url, const QString& why);

} // namespace platform
