/*
 * Turns the selection's answers into the Actions menu's enabled states, and reuses those same
 * states to decide whether a single action code may be carried out. computeActionMenu asks
 * offered() for each coded item and rowBoundAllowed for the items without a code.
 * actionCodeAllowed rebuilds the whole state and looks the code up in it. sendRoomAction wraps one
 * room in oneRoomSelection and sends only when that check passes.
 */
#include "roomlist/actionMenuRules.h"

#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

namespace {

// An action is offered when at least one selected room may be sent it and, for an action
// only one product has, every selected room is that product.
bool offered(const iActionSelection& sel, qint32 code)
{
    if (!sel.canPerformAction(code)) return false;
    const roomAction* act = roomActionFor(code);
    // With no table entry, or an onlyType of 0, any product passes; otherwise the selection must
    // be of that product type.
    return !act || act->onlyType == 0 || sel.isProductType(act->onlyType);
}

} // namespace

bool rowBoundAllowed(const iActionSelection& sel) { return sel.currentRow() >= 1; }

bool launchConfigAllowed(const iActionSelection& sel, bool configUtilInstalled)
{
    return rowBoundAllowed(sel) && configUtilInstalled && sel.isProductType(ptOstrikPanel);
}

actionMenuState computeActionMenu(const iActionSelection& sel, bool configUtilInstalled)
{
    actionMenuState s;
    s.powerOff = offered(sel, evActionPowerOff);
    s.powerOn = offered(sel, evActionPowerOn);
    // The offer of input 1 stands for the whole submenu; each input is then enabled up to the
    // selection's maximum, so maxIn 3 enables inputs 1 to 3 and disables 4 to 8.
    s.selectInput = offered(sel, inputCode(1));
    if (s.selectInput) {
        const int maxIn = sel.getMaxInputSelection();
        for (int i = 1; i <= 8; ++i) s.input[i - 1] = i <= maxIn;
    }
    // The volume submenu is offered or not as a whole, on the code of index 7 alone.
    s.volume = offered(sel, volumeCode(7));
    s.lock = offered(sel, evActionLock);
    s.unlock = offered(sel, evActionUnlock);
    s.resetStats = offered(sel, evActionResetStats);
    s.reboot = offered(sel, evActionReset);
    s.clearWarnings = offered(sel, evActionClearFlags);
    // The three interface updates share one state.
    s.update[0] = offered(sel, updateCodes[0]);
    s.update[1] = s.update[0];
    s.update[2] = s.update[0];
    s.startMonitor = offered(sel, evActionStartMonitor);
    s.stopMonitor = offered(sel, evActionStopMonitor);
    // The fourth update is judged on its own code.
    s.update[3] = offered(sel, updateCodes[3]);
    const bool row = rowBoundAllowed(sel);
    s.launchConfig = launchConfigAllowed(sel, configUtilInstalled);
    // These items need only a room row as the current row.
    s.openWebPage = row;
    s.enterPass = row;
    s.viewLog = row;
    s.logging = row;
    s.notes = row;
    return s;
}

bool actionCodeAllowed(const iActionSelection& sel, qint32 code)
{
    // launchConfig has no action code and is never looked up here, so the installed flag does not
    // matter.
    const actionMenuState s = computeActionMenu(sel, false);
    // Select-input codes are contiguous: evActionSelectIn1 + 2 reads input[2], Select Input 3,
    // which needs both the submenu and that input enabled.
    if (code >= evActionSelectIn1 && code <= evActionSelectIn8)
        return s.selectInput && s.input[size_t(code - evActionSelectIn1)];
    if (code >= evActionVol0 && code <= evActionVol7) return s.volume;
    // Matched by position, so s.update[i] must stay in the order of updateCodes.
    for (size_t i = 0; i < updateCodes.size(); ++i)
        if (code == updateCodes[i]) return s.update[i];
    switch (code) {
    case evActionPowerOff: return s.powerOff;
    case evActionPowerOn: return s.powerOn;
    case evActionLock: return s.lock;
    case evActionUnlock: return s.unlock;
    case evActionResetStats: return s.resetStats;
    case evActionReset: return s.reboot;
    case evActionClearFlags: return s.clearWarnings;
    case evActionStartMonitor: return s.startMonitor;
    case evActionStopMonitor: return s.stopMonitor;
    case evActionEditNotes: return s.notes;
    // Any code without a menu entry here is refused.
    default: return false;
    }
}

bool roomListSelection::canPerformAction(int code) const { return m_v.canPerformAction(code); }
bool roomListSelection::isProductType(int type) const { return m_v.isProductType(type); }
int roomListSelection::getMaxInputSelection() const { return m_v.getMaxInputSelection(); }
int roomListSelection::currentRow() const { return m_g.Row(); }

bool oneRoomSelection::canPerformAction(int code) const
{
    const roomAction* act = roomActionFor(code);
    // A code with no table entry is refused; otherwise the entry's rule, a member function, is
    // called on the room.
    return act && (m_room.*act->rule)();
}
bool oneRoomSelection::isProductType(int type) const { return m_room.productType() == type; }
// Capped at 8, the number of input items.
int oneRoomSelection::getMaxInputSelection() const { return std::min<int>(8, m_room.maxInput()); }

bool sendRoomAction(vistrelObj& list, roomObj& room, qint32 code, const QString& data)
{
    // A room the rules refuse is never passed to the list.
    if (!actionCodeAllowed(oneRoomSelection(room), code)) return false;
    list.sendAction(room, code, data);
    return true;
}
