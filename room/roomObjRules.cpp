// The action rules: whether an action is possible on this room now.
#include "room/roomObj.h"

// Shorthands of the rules: A no password needed and no transfer, B also valid data,
// C also the panel answering and the network interface polling it.
#define RULE_A (!passwordNeeded && !inDownload())
#define RULE_B (RULE_A && dataIsValid)
#define RULE_C (RULE_B && m_panlResponding && m_wevloIsPolling)

bool roomObj::ruleCanPowerOff() const { return RULE_C && (m_projectorPower != eLampState::Off || m_auxAudioActive); }
bool roomObj::ruleCanPowerOn() const { return RULE_C && m_projectorPower == eLampState::Off && !m_panelLocked; }
bool roomObj::ruleCanChangeInput() const
{
    return RULE_C && !m_HiddenFunctActive &&
           (m_projectorPower == eLampState::Warm2 || m_projectorPower == eLampState::On ||
            (m_productType == ptTQX && m_projectorPower == eLampState::Warm1NoControl));
}
bool roomObj::ruleCanChangeVolume() const
{
    return RULE_C && !m_volIsRelative &&
           (m_projectorPower == eLampState::Warm1NoControl || m_projectorPower == eLampState::Warm2 ||
            m_projectorPower == eLampState::On || m_auxAudioActive);
}
bool roomObj::ruleCanLock() const { return RULE_C && !m_panelLocked; }
bool roomObj::ruleCanUnlock() const { return RULE_C && m_panelLocked; }
bool roomObj::ruleCanResetStats() const { return RULE_B && m_wevloIsPolling; }
bool roomObj::ruleCanStopMonitor() const { return RULE_B && m_wevloIsPolling && m_productType != ptTQX; }
bool roomObj::ruleCanStartMonitor() const { return RULE_B && !m_wevloIsPolling && m_productType != ptTQX; }
bool roomObj::ruleCanReset() const { return !passwordNeeded; }
bool roomObj::ruleCanResetFlags() const { return RULE_B && m_productType == ptTQX; }
bool roomObj::ruleCanUpgradeOstrik() const { return RULE_A && m_productType == ptOstrikPanel; }
bool roomObj::ruleCanUpgradeTQX() const { return RULE_A && m_productType == ptTQX; }

#undef RULE_A
#undef RULE_B
#undef RULE_C
