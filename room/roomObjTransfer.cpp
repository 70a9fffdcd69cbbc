// Transfers: the start common to all of them, and the block transfers to a panel room's
// network interface (web pages, interface firmware) and through it to the panel
// (panel firmware), states 5-10.
#include "room/roomObj.h"

#include "room/VistrelCommon.h"
#include "room/roomActions.h"

#include <cmath>
#include <limits>

namespace {

QByteArray num(qint64 n) { return QByteArray::number(n); }

constexpr qint32 kindWebPages = 1, kindFirmware = 2, kindPanelFirmware = 3;

// One row per block-transfer kind. The interface's memory is 64-byte blocks at 16-bit
// addresses, but an address goes out as two bytes of which the high one is capped at 255
// from 1024 on (MSBof), and firmware that reached 512 would overwrite the web pages: each
// image must fit its own address range. A panel record is 68 bytes, and the panel's loader
// takes whole records only: the file comes NUL-padded to a multiple of 64 bytes, so a
// record made up from that padding (or from the end of a file cut short) would be
// written into the panel as firmware.
struct blockKind {
    qint32 event;
    qint32 kind;
    const char* logText;
    qint32 blockSize;
    qint32 firstAddr; // device address of block 0 (interface kinds)
    qint32 endAddr;   // first address the image must not reach (0: no address range)
    qint32 nextState;
    bool wholeRecords; // only whole blocks of the file go out; what follows them is padding
};
constexpr blockKind blockKinds[] = {
    {evStartDownloadWebrom, kindWebPages, "sending-downloadWebPages!!!", 64, 512, 1024, cStateWriteBlockOstrik, false},
    {evStartDownloadFirmware, kindFirmware, "sending-downloadFirmware!!!", 64, 8, 512, cStateWriteBlockOstrik, false},
    {evStartDownloadPanlFW, kindPanelFirmware, "sending-downloadPanelFirmware!!!", 68, 0, 0, cStateWriteBlockPanel,
     true},
};

// Whether bytes from `from` on are all NUL: the padding the file was read with.
bool onlyPadding(const QByteArray& data, qint64 from)
{
    for (qint64 i = from; i < data.size(); ++i)
        if (data.at(i) != '\0') return false;
    return true;
}

qint32 firstAddrOf(qint32 kind)
{
    for (const blockKind& row : blockKinds)
        if (row.kind == kind) return row.firstAddr;
    return 0;
}

// The part of the last block past the end of the image is filled with the erased-memory
// value, so a file that is not a whole number of blocks is written completely.
constexpr char padByte = '\xFF';
// Ends every firmware transfer at address 7: 61 zero bytes, then FF 01 12.
constexpr qint32 imageCompleteAddr = 7;
QByteArray imageCompleteBlock() { return QByteArray(61, '\0') + QByteArray("\xFF\x01\x12", 3); }

constexpr qint16 maxBlockAttempts = 6;

// Device text in a log line: control bytes as triplets, so a reply cannot start a new line.
QByteArray printable(const QByteArray& text)
{
    QByteArray out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            out += escapeChar(qint16(static_cast<unsigned char>(c)));
        else out += c;
    }
    return out;
}

QByteArray paddedSlice(const QByteArray& data, qint64 from, qint32 size)
{
    QByteArray block = data.mid(from, size);
    if (block.size() < size) block.append(size - block.size(), padByte);
    return block;
}

} // namespace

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
    sIfaceStopped = false;

    const roomAction* act = roomActionFor(eventID);
    if (!act || !(this->*act->rule)()) return;
    if (eventID == evStartDownloadTQXpages) {
        fsmPackageStart(p);
        return;
    }
    const blockKind* k = nullptr;
    for (const blockKind& row : blockKinds)
        if (row.event == eventID) k = &row;
    if (!k) return;
    writeRoomLog(k->logText, lmAction);
    sXferKind = k->kind;

    // Interface blocks by ceiling: the tail of a file that is not a multiple of the block
    // size goes out padded instead of being dropped or read past the end. Panel records
    // are the whole records of the file; a tail that is more than the NUL padding is a
    // record cut short, and the file is refused rather than sent incomplete or made up.
    const qint64 length = sXferData.size();
    const qint64 blocks = k->wholeRecords ? length / k->blockSize : (length + k->blockSize - 1) / k->blockSize;
    const qint64 maxBlocks = k->endAddr > 0 ? k->endAddr - k->firstAddr : std::numeric_limits<qint32>::max() - 1;
    QByteArray refusal;
    if (length < k->blockSize) refusal = "Error image too small (" + num(length) + " bytes)";
    else if (k->wholeRecords && !onlyPadding(sXferData, blocks * k->blockSize))
        refusal =
            "Error image is not a whole number of " + num(k->blockSize) + "-byte records (" + num(length) + " bytes)";
    else if (blocks > maxBlocks)
        refusal = "Error image too large for the device (" + num(length) + " bytes, at most " +
                  num(maxBlocks * k->blockSize) + ")";
    if (!refusal.isEmpty()) {
        // Nothing has been sent: the failure ends the transfer before the interface stops,
        // so its end has nothing to restart either.
        writeRoomLog(refusal, lmError);
        setDownloadFailureMsg(refusal);
        sBlockCount = 0;
        fsmState = cStateCleanupOnError;
        p.rerun = true;
        return;
    }
    sBlockCount = qint32(blocks) + (k->kind == kindFirmware ? 1 : 0);
    sendDeviceUrl(deviceUrl("/x.txt?zC=S&zP=N&zL=N"), false, false);
    sIfaceStopped = true;
    fsmState = k->nextState;
}

void roomObj::showBlockProgress(fsmPass& p)
{
    const qint64 pct = sBlockCount > 0 ? qint64(std::nearbyint(double(sBlockIdx) / sBlockCount * 100.0)) : 0;
    setDownloadProgressMsg("downloading " + num(pct) + "%");
    p.redraw = true;
}

// One more failure of the block in flight: back to sending it, or the end of the transfer
// at the sixth.
void roomObj::blockFailed(const QByteArray& logText, const QByteArray& failureText, qint32 retryState, fsmPass& p)
{
    ++sRetries;
    writeRoomLog(logText + "-" + num(sRetries) + " attempts", lmError);
    p.rerun = true;
    if (sRetries >= maxBlockAttempts) {
        setDownloadFailureMsg(failureText);
        fsmState = cStateCleanupOnError;
        return;
    }
    fsmState = retryState;
}

void roomObj::fsmBlockTransfer(qint32 eventID, QByteArray& evData, fsmPass& p)
{
    // Only the reply ends the wait for a request in flight; the worker serves one request
    // at a time, and sending again now would replace it.
    if (sReqInFlight && eventID != evHttpResponse) return;
    const bool reply = eventID == evHttpResponse;
    const bool ok = reply && m_roomHttpStatus == eRoomHttpStatus::OK;
    const QByteArray addr = num(sBlockAddr);

    switch (fsmState) {
    case cStateWriteBlockOstrik: {
        showBlockProgress(p);
        if (sBlockIdx >= sBlockCount) {
            fsmState = cStateResetAndFinish;
            p.rerun = true;
            return;
        }
        QByteArray block;
        if (sXferKind == kindFirmware && sBlockIdx == sBlockCount - 1) {
            sBlockAddr = imageCompleteAddr;
            block = imageCompleteBlock();
        } else {
            sBlockAddr = sBlockIdx + firstAddrOf(sXferKind);
            block = paddedSlice(sXferData, qint64(sBlockIdx) * 64, 64);
        }
        sBlockData = escapeString(block);
        sendDeviceUrl(deviceUrl("/x.txt?zC=W&zB=" + escapeChar(MSBof(sBlockAddr)) + escapeChar(LSBof(sBlockAddr)) +
                                "&zD=" + sBlockData),
                      false, false);
        fsmState = cStateWriteBlockOstrikExpResp;
        return;
    }
    case cStateWriteBlockOstrikExpResp:
        if (ok) {
            fsmState = cStateVerifyBlock;
            p.rerun = true;
            return;
        }
        blockFailed("retryingWriteBlock=" + addr, "Error writing block# " + addr, cStateWriteBlockOstrik, p);
        return;
    case cStateVerifyBlock:
        sendDeviceUrl(deviceUrl("/x.txt?zC=R&zB=" + escapeChar(MSBof(sBlockAddr)) + escapeChar(LSBof(sBlockAddr))),
                      false, false);
        fsmState = cStateVerifyBlockExpResp;
        return;
    case cStateVerifyBlockExpResp: {
        if (!ok) {
            blockFailed("retryingVerify=" + addr, "Error verifying block# " + addr, cStateWriteBlockOstrik, p);
            return;
        }
        bool found = false;
        // The interface answers with the block as upper-case triplets: compare them as sent.
        if (getKeyValue("_q6", evData, found) == sBlockData) {
            sRetries = 0;
            ++sBlockIdx;
            fsmState = cStateWriteBlockOstrik;
            p.rerun = true;
            return;
        }
        blockFailed("retryingVerifyBlockMismatch=" + addr, "Error mismatch in block# " + addr, cStateWriteBlockOstrik,
                    p);
        return;
    }
    case cStateWriteBlockPanel: {
        showBlockProgress(p);
        if (sBlockIdx > sBlockCount) {
            fsmState = cStateResetAndFinish;
            p.rerun = true;
            return;
        }
        const QByteArray data = sBlockIdx == 0 ? escapeString("PL\r")
                                               : escapeString(paddedSlice(sXferData, qint64(sBlockIdx - 1) * 68, 68));
        sendDeviceUrl(deviceUrl("/x.txt?zC=P&zT=%0A&zE=%06&zD=" + data), false, false);
        fsmState = cStateWriteBlockPanelExpResp;
        return;
    }
    case cStateWriteBlockPanelExpResp: {
        const QByteArray idx = num(sBlockIdx);
        if (!ok) {
            blockFailed("retryingWriteBlock=" + idx, "Error writing block# " + idx, cStateWriteBlockPanel, p);
            return;
        }
        bool found = false;
        const QByteArray answer = unescapeString(getKeyValue("_q6", evData, found));
        const bool accepted =
            (sBlockIdx > 0 && answer.size() >= 5 && answer.at(0) == '<' && answer.mid(2, 3) == ">OK") ||
            (sBlockIdx == sBlockCount && answer.startsWith("<FW>OK")) ||
            (sBlockIdx == 0 && answer.startsWith("<PL>OK"));
        if (accepted) {
            sRetries = 0;
            ++sBlockIdx;
            fsmState = cStateWriteBlockPanel;
            p.rerun = true;
            return;
        }
        if (answer.isEmpty() && sBlockIdx == 0) {
            sBlockIdx = 1;
            fsmState = cStateWriteBlockPanel;
            p.rerun = true;
            return;
        }
        blockFailed("retryingWriteBlockBadResp=\"" + printable(answer) + "\"" + idx, "Error writing block# " + idx,
                    cStateWriteBlockPanel, p);
        return;
    }
    default: return;
    }
}
