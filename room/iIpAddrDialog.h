#pragma once
// What a room needs of its manufacturing address dialog, without a widget header: show it
// without blocking, and hear once per closing what was confirmed (null when cancelled).
#include <functional>
#include <memory>

class QWidget;
class clsIfConfig;

class iIpAddrDialog {
public:
    virtual ~iIpAddrDialog() = default;
    virtual void showModeless(QWidget* owner) = 0;

    std::function<void(const clsIfConfig* cfg)> onIpAddrCfg;
};

// A new address dialog for a room: from the maker a test installed, else from the
// program's own (a frmIpAddr once frmIpAddr::install ran); null in a program without one.
std::unique_ptr<iIpAddrDialog> makeIpAddrDialog();
// Replaces the test's maker; an empty function restores the program's own.
void setIpAddrDialogMaker(std::function<std::unique_ptr<iIpAddrDialog>()> maker);
// The program's own maker (the dialog library installs it).
void setDesktopIpAddrDialogMaker(std::function<std::unique_ptr<iIpAddrDialog>()> maker);
