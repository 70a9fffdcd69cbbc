// The room-controller package update (states 16-28): list the zip package and the
// device's files, delete surplus device files (standard packages only), write every
// member that is missing or different, then upgrade or reboot; in manufacturing test mode
// the address step in front of it and the "cfg/if.cfg" write after it.
#include "room/roomObj.h"

#include "room/VistrelCommon.h"
#include "room/clsIfConfig.h"
#include "platform/unzipCtrl.h"

#include <QFile>

#include <stdexcept>

namespace {

QByteArray num(qint64 n) { return QByteArray::number(n); }

constexpr qint32 kindPackage = 4;
// The eighth consecutive time-out of one item ends the update.
constexpr qint16 maxTimeouts = 8;
const QByteArray ifCfgName = QByteArrayLiteral("cfg/if.cfg");
// The controller's own configuration package, never deleted.
const QByteArray keptDeviceFile = QByteArrayLiteral("TQX_CFG.ZIP");

// A name from a package or a device in a log line or message: control bytes and "%" as
// triplets, so it cannot start a new line.
QByteArray printableName(const QByteArray& name)
{
    QByteArray out;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '%') out += escapeChar(qint16(b));
        else out += c;
    }
    return out;
}

// The part after the last folder separator; "\" and ":" as in the maker's paths, "/" here.
QString fileNameOfPath(const QString& path)
{
    const qsizetype cut = std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u':'), path.lastIndexOf(u'/')});
    return path.mid(cut + 1);
}

// Only the maker's standard packages (WV08xxxx.ZIP) ask for surplus device files to go.
bool isStandardPackageName(const QString& path)
{
    const QString name = fileNameOfPath(path);
    return name.size() == 12 && name.endsWith(QLatin1String(".ZIP"), Qt::CaseInsensitive)
        && name.startsWith(QLatin1String("WV08"), Qt::CaseInsensitive);
}

} // namespace

// A file name from a package or a device listing goes into a request line, percent-
// encoded. Any printable name passes (blanks, "%", "#" and the like are encoded on the
// way out) as long as it stays inside its folder: no control bytes, no "\" (a folder
// separator to some servers), and "/" only between folder names that are neither empty
// nor "." or ".." (blanks around them aside).
bool roomObj::isSafeDeviceName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 255) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes above 127 are letters of the package's own code page.
        if (b < 0x20 || b == 0x7F || c == '\\') return false;
    }
    for (const QByteArray& part : name.split('/')) {
        const QByteArray bare = part.trimmed();
        if (bare.isEmpty() || bare == "." || bare == "..") return false;
    }
    return true;
}

// "/" and the name with every byte outside the unreserved set percent-encoded, byte by
// byte (no code page applied); folder separators stay.
QByteArray roomObj::deviceFilePath(const QByteArray& name)
{
    return '/' + name.toPercentEncoding("/");
}

QByteArray roomObj::zipFileToMem(qint32 zipIdx)
{
    // The member's information was loaded just before: its size sizes the buffer.
    unzipCtl->setUnZIPIndex(zipIdx);
    unzipCtl->setMemoryBlockSize(unzipCtl->zi_oSize());
    unzipCtl->setStartingOffset(0);
    unzipCtl->setActionDZ(unzipCtrl::actExtract);
    if (unzipCtl->errorCode() != 0) return QByteArray();
    return unzipCtl->memoryBlock();
}

// Every member is looked at before the first request that changes the device: its
// information loads, its name may go out, and it extracts whole (size and checksum). A
// package without any file member would only empty the device. "" when all is well.
QByteArray roomObj::checkPackageMembers()
{
    qint32 files = 0;
    for (qint32 entry = 0; entry < sBlockCount; ++entry) {
        unzipCtl->setUnZIPIndex(entry);
        unzipCtl->setActionDZ(unzipCtrl::actInfo);
        if (unzipCtl->errorCode() != 0) return "Error unpacking zip idx " + num(entry);
        const QByteArray stored = unzipCtl->zi_FileName();
        if (stored.endsWith('/')) continue;
        if (!isSafeDeviceName(stored)) {
            const QByteArray shown = printableName(stored);
            writeRoomLog("unsafe file name in package: " + shown, lmError);
            return "Error unsafe file name in zip file " + shown;
        }
        const QByteArray content = zipFileToMem(entry);
        if (unzipCtl->errorCode() != 0 || content.size() != unzipCtl->zi_oSize())
            return "Error unpacking zip member " + stored;
        ++files;
    }
    if (files == 0) return "Error no files in zip file " + sZipPath;
    return {};
}

void roomObj::fsmPackageStart(QByteArray& evData, fsmPass& p)
{
    if (!ruleCanUpgradeTQX()) return;
    writeRoomLog("sending-downloadTQXFirmware!!!", lmAction);
    sXferKind = kindPackage;
    sZipPath = evData;
    const QString path = QFile::decodeName(evData);
    sCleanDevice = isStandardPackageName(path);
    unzipCtl->setZipFile(path);
    unzipCtl->setActionDZ(unzipCtrl::actCount);
    if (unzipCtl->errorCode() == 0) {
        sBlockCount = unzipCtl->returnCount();
        p.rerun = true;
        if (const QByteArray refusal = checkPackageMembers(); !refusal.isEmpty()) {
            setDownloadFailureMsg(refusal);
            sBlockCount = 0;
            fsmState = cStateCleanupOnError;
            return;
        }
        fsmState = cStateGetFilesOnTQX;
        if (gTestMode && !sZipPath.isEmpty() && ifCfgText.isEmpty()) showIpAddrDialog();
        return;
    }
    fsmState = cStateCleanupOnError; // handled on the next event
    setDownloadFailureMsg("Error unpacking zip file " + evData);
    sBlockCount = 0;
}

// A time-out of the current item: repeat it, or give up at the eighth in a row.
void roomObj::packageTimeout(const QByteArray& stateName, const QByteArray& failureText, qint32 retryState, fsmPass& p)
{
    ++sRetries;
    writeRoomLog("retrying " + stateName + num(sRetries) + " attempts", lmError);
    p.rerun = true;
    if (sRetries >= maxTimeouts) {
        setDownloadFailureMsg(failureText + " repeated HTTP timeouts");
        fsmState = cStateCleanupOnError;
        return;
    }
    fsmState = retryState;
}

void roomObj::packageFailed(const QByteArray& failureText, fsmPass& p)
{
    setDownloadFailureMsg(failureText + " (" + num(m_roomHttpStatus) + ")");
    fsmState = cStateCleanupOnError;
    p.rerun = true;
}

void roomObj::fsmPackage(qint32 eventID, QByteArray& evData, fsmPass& p)
{
    // Only the reply (or, during a write, its progress) ends the wait for a request in
    // flight; sending again now would replace it in the worker.
    const bool writing = fsmState == cStateTQXDownloadFileExpResp || fsmState == cStateTQXDownloadIFConfigExpResp;
    if (sReqInFlight && eventID != evHttpResponse && !(writing && eventID == evHttpProgress)) return;
    const qint32 status = m_roomHttpStatus;
    const bool reply = eventID == evHttpResponse;

    switch (fsmState) {
    case cStateGetFilesOnTQX: {
        setDownloadProgressMsg("Gathering TQX files");
        p.redraw = true;
        sZipFiles.clear();
        for (qint32 entry = 0; entry < sBlockCount; ++entry) {
            unzipCtl->setUnZIPIndex(entry);
            unzipCtl->setActionDZ(unzipCtrl::actInfo);
            if (unzipCtl->errorCode() != 0) continue;
            const QByteArray stored = unzipCtl->zi_FileName();
            if (stored.endsWith('/')) continue;
            sCurFile = stored.toUpper();
            sZipFiles.append(sCurFile);
        }
        sendDeviceUrl(deviceUrl("/listddir"), false, true);
        fsmState = cStateTQXGetFilesResp;
        return;
    }
    case cStateTQXGetFilesResp:
        if (eventID == evTimerClick) {
            fsmState = cStateGetFilesOnTQX;
            p.rerun = true;
            return;
        }
        if (!reply) return;
        if (status == eRoomHttpStatus::OK) {
            sDeleteList.clear();
            for (const QByteArray& line : evData.split('\n')) {
                QByteArray name = line;
                if (name.endsWith('\r')) name.chop(1);
                name = name.left(12).trimmed().toUpper();
                if (name.isEmpty() || name.startsWith('(') || name.endsWith('/')) continue;
                if (name == keptDeviceFile || sZipFiles.contains(name) || !sCleanDevice) continue;
                // Only names the device listed, and only plain ones, are ever deleted.
                if (!isSafeDeviceName(name)) {
                    writeRoomLog("not deleting unsafe device file name " + printableName(name), lmError);
                    continue;
                }
                sDeleteList.append(name);
                writeRoomLog("going to delete " + name, lmDebug);
            }
            sRetries = 0;
            fsmState = cStateTQXDeleteFile;
            p.rerun = true;
        } else if (status == eRoomHttpStatus::HTTPTimeout) {
            packageTimeout("cStateTQXGetFilesResp", "Error getting TQX directory", cStateGetFilesOnTQX, p);
        } else {
            packageFailed("Error getting TQX directory", p);
        }
        return;

    case cStateTQXDeleteFile:
        if (sDeleteList.isEmpty()) {
            sRetries = 0;
            fsmState = cStateTQXVerifyFile;
            p.rerun = true;
            return;
        }
        setDownloadProgressMsg("deleting " + sDeleteList.first());
        p.redraw = true;
        deleteDeviceFile(deviceUrl(deviceFilePath(sDeleteList.first())), false);
        fsmState = cStateTQXDeleteFileExpResp;
        return;
    case cStateTQXDeleteFileExpResp:
        if (eventID == evTimerClick) {
            fsmState = cStateTQXDeleteFile;
            p.rerun = true;
            return;
        }
        if (!reply) return;
        if (status == eRoomHttpStatus::OK) {
            sDeleteList.removeFirst();
            sRetries = 0;
            fsmState = cStateTQXDeleteFile;
            p.rerun = true;
        } else if (status == eRoomHttpStatus::HTTPTimeout) {
            packageTimeout("cStateTQXDeleteFileExpResp", "Error deleting " + sDeleteList.first(), cStateTQXDeleteFile, p);
        } else {
            packageFailed("Error deleting " + sDeleteList.first(), p);
        }
        return;

    case cStateTQXVerifyFile: {
        if (sBlockIdx >= sBlockCount) {
            if (!ifCfgText.isEmpty()) {
                fsmState = cStateTQXDownloadIFConfig; // written on the next event
                return;
            }
            fsmState = cStateTQXDownloadFW;
            p.rerun = true;
            return;
        }
        unzipCtl->setUnZIPIndex(sBlockIdx);
        unzipCtl->setActionDZ(unzipCtrl::actInfo);
        if (unzipCtl->errorCode() != 0) {
            setDownloadFailureMsg("Error unpacking zip idx " + num(sBlockIdx));
            fsmState = cStateCleanupOnError;
            p.rerun = true;
            return;
        }
        if (unzipCtl->zi_FileName().endsWith('/')) {
            ++sBlockIdx;
            sRetries = 0;
            p.rerun = true;
            return;
        }
        sCurFile = unzipCtl->zi_FileName();
        sCurFileDate = unzipCtl->zi_DateTime();
        if (sCurFile.endsWith(".fw")) sFwImage = sCurFile;
        setDownloadProgressMsg("checking " + sCurFile);
        p.redraw = true;
        sXferData = zipFileToMem(sBlockIdx);
        if (unzipCtl->errorCode() != 0) {
            setDownloadFailureMsg("Error unpacking zip member " + sCurFile);
            sBlockCount = 0;
            fsmState = cStateCleanupOnError;
            p.rerun = true;
            return;
        }
        sendDeviceUrl(deviceUrl(deviceFilePath(sCurFile)), false, true);
        fsmState = cStateTQXVerifyExpResp;
        return;
    }
    case cStateTQXVerifyExpResp:
        if (eventID == evTimerClick) {
            fsmState = cStateTQXVerifyFile;
            p.rerun = true;
            return;
        }
        if (!reply) return;
        if (status == eRoomHttpStatus::OK && evData == sXferData) {
            ++sBlockIdx;
            sRetries = 0;
            fsmState = cStateTQXVerifyFile;
            p.rerun = true;
        } else if (status == eRoomHttpStatus::OK || status == eRoomHttpStatus::HTTPCantFindInfoPage) {
            sRetries = 0;
            fsmState = cStateTQXDownloadFile;
            p.rerun = true;
        } else if (status == eRoomHttpStatus::HTTPTimeout) {
            packageTimeout("cStateTQXVerifyExpResp", "Error verifying " + sCurFile, cStateTQXVerifyFile, p);
        } else {
            packageFailed("Error verifying " + sCurFile, p);
        }
        return;

    case cStateTQXDownloadIFConfig:
        // The configuration is written like a member, and repeated through the member write.
        sCurFile = ifCfgName;
        sXferData = ifCfgText;
        ifCfgText.clear();
        sCurFileDate = QDateTime::currentDateTime();
        sRetries = 0;
        [[fallthrough]];
    case cStateTQXDownloadFile: {
        // Past the last entry only the configuration is written, without keep-alive.
        const bool config = sCurFile == ifCfgName && sBlockIdx >= sBlockCount;
        setDownloadProgressMsg("writing " + sCurFile);
        p.redraw = true;
        putDeviceFile(deviceUrl(QByteArray()), deviceFilePath(sCurFile), sXferData, inetDateFmt(sCurFileDate), !config);
        fsmState = cStateTQXDownloadFileExpResp;
        return;
    }
    case cStateTQXDownloadFileExpResp:
    case cStateTQXDownloadIFConfigExpResp:
        if (eventID == evHttpProgress) {
            setDownloadProgressMsg("writing " + sCurFile + evData);
            p.redraw = true;
            return;
        }
        if (eventID == evTimerClick) {
            fsmState = cStateTQXDownloadFile;
            p.rerun = true;
            return;
        }
        if (!reply) return;
        if (status == eRoomHttpStatus::HTTPIsPutOK) {
            setDownloadProgressMsg("writing " + sCurFile + "100%");
            p.redraw = true;
            if (sBlockIdx < sBlockCount) ++sBlockIdx;
            sRetries = 0;
            fsmState = cStateTQXVerifyFile;
            p.rerun = true;
        } else if (status == eRoomHttpStatus::HTTPTimeout) {
            packageTimeout("cStateTQXDownloadFileExpResp", "Error downloading " + sCurFile, cStateTQXDownloadFile, p);
        } else {
            packageFailed("Error downloading " + sCurFile, p);
        }
        return;

    case cStateTQXDownloadFW:
        setDownloadProgressMsg("rebooting TQX...");
        p.redraw = true;
        if (sFwImage.isEmpty()) {
            fsmState = cStateForceReset; // the reboot goes out on the next event
            return;
        }
        sendDeviceUrl(deviceUrl("/tqxMain?action=update?file=" + deviceFilePath(sFwImage).mid(1)), false, false);
        writeRoomLog("telling TQX to upgrade image=" + sFwImage, lmDebug);
        fsmState = cStateTQXFinish;
        return;
    case cStateTQXFinish:
        // The device reboots into the new image: a time-out or a close is its way of
        // agreeing, but a reply that refuses the upgrade fails the update.
        if (reply && HTTPRetCode >= 300) {
            setDownloadFailureMsg("Error upgrading " + sFwImage + " (" + num(HTTPRetCode) + ")");
            fsmState = cStateCleanupOnError;
        } else {
            fsmState = cStateResetAndFinish;
        }
        p.rerun = true;
        return;

    case cWaitingForMfgIpAddr:
        if (eventID != evMfgIpAddrDone) return;
        if (evData.isEmpty()) {
            ifCfgText.clear();
            sZipPath.clear();
            resetPolling();
        } else {
            ifCfgText = evData;
            sPendingEv = evStartDownloadTQXpages;
            sPendingArg = sZipPath;
        }
        fsmState = cStateQuiescent;
        p.rerun = true;
        return;
    default: return;
    }
}

void roomObj::showIpAddrDialog()
{
    setDownloadProgressMsg("found TQX");
    refreshGridRow();
    try {
        if (!gfrmIpAddr) throw std::runtime_error("no address dialog");
        gfrmIpAddr->showModeless(gMainWindow);
    } catch (const std::exception&) {
        setDownloadProgressMsg("can't open IP dialog");
        fsmState = cStateCleanupOnError;
        return;
    }
    fsmState = cWaitingForMfgIpAddr;
}

void roomObj::gfrmIpAddr_ipAddrCfgEvent(const clsIfConfig* cfg)
{
    roomFSM(evMfgIpAddrDone, cfg ? cfg->formatIfConfig() : QByteArray());
}
