// Room-controller package update and the manufacturing address step (states 16-28).
// Placeholder: an update ends as failed and the room returns to polling.
#include "room/roomObj.h"

void roomObj::fsmPackageStart(QByteArray& evData, fsmPass& p)
{
    if (!ruleCanUpgradeTQX()) return;
    sXferKind = 4;
    sZipPath = evData;
    setDownloadFailureMsg("package updates are not available");
    fsmState = cStateCleanupOnError;
    p.rerun = true;
}

void roomObj::fsmPackage(qint32, QByteArray&, fsmPass& p)
{
    fsmState = cStateCleanupOnError;
    p.rerun = true;
}

void roomObj::showIpAddrDialog()
{
    setDownloadProgressMsg("can't open IP dialog");
    fsmState = cStateCleanupOnError;
}

void roomObj::gfrmIpAddr_ipAddrCfgEvent(const clsIfConfig*) { roomFSM(evMfgIpAddrDone, QByteArray()); }

QByteArray roomObj::zipFileToMem(qint32) { return {}; }
