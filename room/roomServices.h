#pragma once
// What the room engine needs of the main window and the room list, as narrow interfaces.
// The real main window fills them at start-up; tests fill them with fakes. Nothing here
// pulls in a widget header, so the engine runs in unit tests without a display.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;
class clsIfConfig;

// The room list as a room sees it (reached through gVistrel).
class iRoomList {
public:
    virtual ~iRoomList() = default;
    // Re-render the grid row of the room with this host.
    virtual void updateRowData(const QString& host) = 0;
    // One connection more (true) or less (false) is open.
    virtual void updateOpenConnections(bool open) = 0;
};

// A room's notes editor window.
class iNotesEditor {
public:
    virtual ~iNotesEditor() = default;
    // Sets caption and text and shows the window modeless over owner.
    virtual void showNotes(const QString& caption, const QString& txt, QWidget* owner) = 0;
    // Raised with the whole text on every change and once more when the window closes.
    std::function<void(const QString& txt)> txtChanged;
};

// A room's manufacturing address dialog.
class iIpAddrDialog {
public:
    virtual ~iIpAddrDialog() = default;
    // Shows the dialog modeless over owner.
    virtual void showDialog(QWidget* owner) = 0;
    // Raised when the dialog closes: the confirmed configuration, nullptr when cancelled.
    std::function<void(const clsIfConfig* cfg)> ipAddrCfgEvent;
};

// Opening web addresses and starting helper programs. Programs always get an argument
// list; nothing is ever handed to a shell.
class iRoomShell {
public:
    virtual ~iRoomShell() = default;
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool startDetached(const QString& program, const QStringList& args) = 0;
};

namespace roomServices {

// The main window, owner of the rooms' notes editors and address dialogs (may be null).
extern QWidget* mainWindow;
// Makers of a room's notes editor and address dialog; unset makers give a room none.
extern std::function<std::unique_ptr<iNotesEditor>()> makeNotesEditor;
extern std::function<std::unique_ptr<iIpAddrDialog>()> makeIpAddrDialog;

// The shell in force (QDesktopServices/QProcess unless a test installed its own).
iRoomShell& shell();
void setShell(iRoomShell* s); // not owned; nullptr restores the real one

// Opens text in the default browser only when it parses as an http or https address with
// a host; anything else is refused. Returns "" when handed to the browser, else the reason.
QString openWebAddress(const QString& text);

} // namespace roomServices
