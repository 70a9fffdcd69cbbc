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

// A new address dialog for a room: a frmIpAddr, unless a test installed its own maker.
std::unique_ptr<iIpAddrDialog> makeIpAddrDialog();
// Replaces the maker; an empty function restores the real dialog.
void setIpAddrDialogMaker(std::function<std::unique_ptr<iIpAddrDialog>()> maker);
