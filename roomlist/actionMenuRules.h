#pragma once
// Which Actions menu items the selection allows, and which action code each indexed item
// sends. Kept free of widgets so that a table test reaches every rule; what an action asks
// of the rooms is the room's action table (room/roomActions.h).
#include "room/roomCodes.h"

#include <array>

class gridAdapter;
class roomObj;
class vistrelObj;

// What the rules ask of the room list about the current selection.
class iActionSelection {
public:
    virtual ~iActionSelection() = default;
    virtual bool canPerformAction(int code) const = 0;
    virtual bool isProductType(int type) const = 0;
    virtual int getMaxInputSelection() const = 0;
    // The grid's current row (0 = header row).
    virtual int currentRow() const = 0;
};

struct actionMenuState {
    bool powerOff = true, powerOn = true;
    bool selectInput = true;
    std::array<bool, 8> input{true, true, true, true, true, true, true, true};
    bool volume = true;
    bool lock = true, unlock = true;
    bool resetStats = true, reboot = true, clearWarnings = true;
    std::array<bool, 4> update{true, true, true, true};
    bool startMonitor = true, stopMonitor = true;
    bool launchConfig = true, openWebPage = true, enterPass = true, viewLog = true, logging = true, notes = true;
};

// The states as the menu computes them when it opens.
actionMenuState computeActionMenu(const iActionSelection& sel, bool configUtilInstalled);

// Whether the menu item that sends this action code is enabled for the selection: an
// action the menu would not offer is not carried out from anywhere else either.
bool actionCodeAllowed(const iActionSelection& sel, qint32 code);

// The room list's view of its selected rows, for these rules.
class roomListSelection final : public iActionSelection {
public:
    roomListSelection(vistrelObj& v, gridAdapter& g) : m_v(v), m_g(g) {}
    bool canPerformAction(int code) const override;
    bool isProductType(int type) const override;
    int getMaxInputSelection() const override;
    int currentRow() const override;

private:
    vistrelObj& m_v;
    gridAdapter& m_g;
};

// One room as the rules see a selection of it alone, wherever its row is.
class oneRoomSelection final : public iActionSelection {
public:
    explicit oneRoomSelection(const roomObj& room) : m_room(room) {}
    bool canPerformAction(int code) const override;
    bool isProductType(int type) const override;
    int getMaxInputSelection() const override;
    int currentRow() const override { return 1; }

private:
    const roomObj& m_room;
};

// Carries an action out on this room alone, as the Actions menu would for a selection of
// it: its rules first (actionCodeAllowed), then the room list hands it on (to the room, or
// where the list sends its actions). The grid's selection is not touched. False: the
// rules do not offer it for the room's present state, and nothing was sent.
bool sendRoomAction(vistrelObj& list, roomObj& room, qint32 code, const QString& data);

// Items that act on the rows without a code: allowed exactly when the current row is a room
// row (and, for the configuration utility, when it is installed and every selected room is
// a panel behind a network interface).
bool rowBoundAllowed(const iActionSelection& sel);
bool launchConfigAllowed(const iActionSelection& sel, bool configUtilInstalled);

// "Select Input i", i = 1..8
constexpr int inputCode(int i) { return evActionSelectIn1 + i - 1; }
// "Volume Max" (0) .. "Volume Off" (7)
constexpr int volumeCode(int index) { return evActionVol7 - index; }
// By "Update ..." index: OstrikNet firmware, its web pages, Kelvora firmware, TQX firmware.
constexpr std::array<int, 4> updateCodes{evStartDownloadFirmware, evStartDownloadWebrom, evStartDownloadPanlFW,
                                         evStartDownloadTQXpages};
