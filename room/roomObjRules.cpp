// The action rules: whether the room may be sent an action now. They read the room's
// current status only; nothing is sent and nothing changes.
#include "room/roomObj.h"

namespace {

// What every rule needs first. A: no password wanted and no transfer running; B: A and
// valid data; C: B, the panel answering and the network interface polling it.
enum ruleBase { needNothing, needA, needB, needC };

bool lampIs(const roomObj& r, qint32 s) { return r.projectorPower() == s; }
bool isTQX(const roomObj& r) { return r.productType() == ptTQX; }

struct ruleRow {
    ruleBase base;
    bool (*extra)(const roomObj&);
};

// clang-format off
enum ruleId {
    rPowerOff, rPowerOn, rChangeInput, rChangeVolume, rLock, rUnlock, rResetStats,
    rStopMonitor, rStartMonitor, rReset, rResetFlags, rUpgradeOstrik, rUpgradeTQX,
};
// clang-format on

constexpr ruleRow ruleTable[] = {
    /* rPowerOff */ {needC, [](const roomObj& r) { return !lampIs(r, eLampState::Off) || r.auxAudioActive(); }},
    /* rPowerOn */ {needC, [](const roomObj& r) { return lampIs(r, eLampState::Off) && !r.panelLocked(); }},
    /* rChangeInput */
    {needC,
     [](const roomObj& r) {
         return !r.HiddenFunctActive() && (lampIs(r, eLampState::Warm2) || lampIs(r, eLampState::On) ||
                                           (isTQX(r) && lampIs(r, eLampState::Warm1NoControl)));
     }},
    /* rChangeVolume */
    {needC,
     [](const roomObj& r) {
         return !r.volIsRelative() && (lampIs(r, eLampState::Warm1NoControl) || lampIs(r, eLampState::Warm2) ||
                                       lampIs(r, eLampState::On) || r.auxAudioActive());
     }},
    /* rLock */ {needC, [](const roomObj& r) { return !r.panelLocked(); }},
    /* rUnlock */ {needC, [](const roomObj& r) { return r.panelLocked(); }},
    /* rResetStats */ {needB, [](const roomObj& r) { return r.wevloIsPolling(); }},
    /* rStopMonitor */ {needB, [](const roomObj& r) { return r.wevloIsPolling() && !isTQX(r); }},
    /* rStartMonitor */ {needB, [](const roomObj& r) { return !r.wevloIsPolling() && !isTQX(r); }},
    /* rReset: a reboot stays possible during a transfer and without valid data */
    {needNothing, [](const roomObj& r) { return !r.passwordNeeded; }},
    /* rResetFlags */ {needB, [](const roomObj& r) { return isTQX(r); }},
    /* rUpgradeOstrik */ {needA, [](const roomObj& r) { return r.productType() == ptOstrikPanel; }},
    /* rUpgradeTQX */ {needA, [](const roomObj& r) { return isTQX(r); }},
};

bool holds(const roomObj& r, ruleId id)
{
    const ruleRow& row = ruleTable[id];
    const bool a = !r.passwordNeeded && !r.inDownload();
    const bool b = a && r.dataIsValid;
    const bool c = b && r.panlResponding() && r.wevloIsPolling();
    const bool base =
        row.base == needNothing || (row.base == needA && a) || (row.base == needB && b) || (row.base == needC && c);
    return base && row.extra(r);
}

} // namespace

bool roomObj::ruleCanPowerOff() const { return holds(*this, rPowerOff); }
bool roomObj::ruleCanPowerOn() const { return holds(*this, rPowerOn); }
bool roomObj::ruleCanChangeInput() const { return holds(*this, rChangeInput); }
bool roomObj::ruleCanChangeVolume() const { return holds(*this, rChangeVolume); }
bool roomObj::ruleCanLock() const { return holds(*this, rLock); }
bool roomObj::ruleCanUnlock() const { return holds(*this, rUnlock); }
bool roomObj::ruleCanResetStats() const { return holds(*this, rResetStats); }
bool roomObj::ruleCanStopMonitor() const { return holds(*this, rStopMonitor); }
bool roomObj::ruleCanStartMonitor() const { return holds(*this, rStartMonitor); }
bool roomObj::ruleCanReset() const { return holds(*this, rReset); }
bool roomObj::ruleCanResetFlags() const { return holds(*this, rResetFlags); }
bool roomObj::ruleCanUpgradeOstrik() const { return holds(*this, rUpgradeOstrik); }
bool roomObj::ruleCanUpgradeTQX() const { return holds(*this, rUpgradeTQX); }
