// Block transfers to a network interface and its panel (states 5-10).
// Placeholder: a transfer ends as failed and the room returns to polling.
#include "room/roomObj.h"

qint16 roomObj::MSBof(qint32 n) { return n >= 1024 ? qint16(255) : qint16(n / 256); }
qint16 roomObj::LSBof(qint32 n) { return qint16(n % 256); }

void roomObj::fsmTransferStart(qint32 eventID, QByteArray& evData, fsmPass& p)
{
    sFwImage.clear();
    setDownloadFailureMsg(QByteArray());
    dataIsValid = false;
    prevRoomData.clear();
    downloadError = false;
    sBlockIdx = 0;
    sRetries = 0;
    sXferData = evData;
    if (eventID == evStartDownloadTQXpages) {
        fsmPackageStart(evData, p);
        return;
    }
    if (!ruleCanUpgradeOstrik()) return;
    setDownloadFailureMsg("block transfers are not available");
    fsmState = cStateCleanupOnError;
    p.rerun = true;
}

void roomObj::fsmBlockTransfer(qint32, QByteArray&, fsmPass& p)
{
    fsmState = cStateCleanupOnError;
    p.rerun = true;
}
