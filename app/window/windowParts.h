#pragma once
// The parts the main window's load step creates: the room list and grid model, and the
// grid's tooltip. They come from here so that a test can make their creation fail, as it
// can on a machine out of resources; the real parts unless a test installed its own.
#include <memory>

class cTooltip;
class vistrelObj;

class iWindowParts {
public:
    virtual ~iWindowParts() = default;
    virtual std::unique_ptr<vistrelObj> makeRoomList() = 0;
    virtual std::unique_ptr<cTooltip> makeToolTip() = 0;
};

iWindowParts& windowParts();
// Installs a replacement (not owned; nullptr: the real parts); returns the one it replaces.
iWindowParts* setWindowParts(iWindowParts* parts);
