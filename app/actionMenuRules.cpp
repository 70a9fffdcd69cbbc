/*
 * Decides which entries of the action menu are enabled for the current selection. Each device
 * action is on when the selection can perform its action code. Updates and monitoring also need
 * the right product type, and the configuration, web page, password, log, logging and notes
 * entries need only a current row of 1 or more.
 */
#include "app/actionMenuRules.h"

bool rowBoundAllowed(const iActionSelection& sel) { return sel.currentRow() >= 1; }

bool launchConfigAllowed(const iActionSelection& sel, bool configUtilInstalled)
{
    return rowBoundAllowed(sel) && configUtilInstalled && sel.isProductType(ptOstrikPanel);
}

actionMenuState computeActionMenu(const iActionSelection& sel, bool configUtilInstalled)
{
    actionMenuState s;
    const bool type2 = sel.isProductType(ptTQX);
    const bool type1 = sel.isProductType(ptOstrikPanel);
    s.powerOff = sel.canPerformAction(codePowerOff);
    s.powerOn = sel.canPerformAction(codePowerOn);
    s.selectInput = sel.canPerformAction(inputCode(1));
    if (s.selectInput) {
        const int maxIn = sel.getMaxInputSelection();
        // Input i is enabled when i is at most the selection's maximum. A maximum of 3 enables
        // inputs 1 to 3 and leaves 4 to 8 off; any maximum of 8 or more enables all eight.
        for (int i = 1; i <= 8; ++i) s.input[i - 1] = i <= maxIn;
    }
    s.volume = sel.canPerformAction(volumeCode(7));
    s.lock = sel.canPerformAction(codeLock);
    s.unlock = sel.canPerformAction(codeUnlock);
    s.resetStats = sel.canPerformAction(codeResetStats);
    s.reboot = sel.canPerformAction(codeReboot);
    s.clearWarnings = sel.canPerformAction(codeClearFlags);
    s.update[0] = sel.canPerformAction(updateCodes[0]) && type1;
    // The three update entries share one check: the action code in updateCodes[0] together with
    // the panel type.
    s.update[1] = s.update[0];
    s.update[2] = s.update[0];
    s.startMonitor = sel.canPerformAction(codeStartMonitor) && type1;
    s.stopMonitor = sel.canPerformAction(codeStopMonitor) && type1;
    s.update[3] = sel.canPerformAction(updateCodes[3]) && type2;
    const bool row = rowBoundAllowed(sel);
    s.launchConfig = launchConfigAllowed(sel, configUtilInstalled);
    s.openWebPage = row;
    s.enterPass = row;
    s.viewLog = row;
    s.logging = row;
    s.notes = row;
    return s;
}
