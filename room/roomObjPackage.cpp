// The room-controller package update (states 16-28): list the zip package and the
// device's files, delete surplus device files (standard packages only), write every
// member that is missing or different, then upgrade or reboot; in manufacturing test mode
// the address step in front of it and the "cfg/if.cfg" write after it.
#include "room/roomObj.h"

#include "platform/dialogOwner.h"
#include "room/VistrelCommon.h"
#include "room/clsIfConfig.h"
#include "platform/unzipCtrl.h"
#include "platform/workThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>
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
    return name.size() == 12 && name.endsWith(QLatin1String(".ZIP"), Qt::CaseInsensitive) &&
           name.startsWith(QLatin1String("WV08"), Qt::CaseInsensitive);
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
QByteArray roomObj::deviceFilePath(const QByteArray& name) { return '/' + name.toPercentEncoding("/"); }

QByteArray roomObj::zipFileToMem(qint32 zipIdx)
{
    // The member's information was loaded just before: its size sizes the buffer.
    unzip().setUnZIPIndex(zipIdx);
    unzip().setMemoryBlockSize(unzip().zi_oSize());
    unzip().setStartingOffset(0);
    unzip().setActionDZ(unzipCtrl::actExtract);
    if (unzip().errorCode() != 0) return QByteArray();
    return unzip().memoryBlock();
}

namespace {

// A path in a message: the text of the grid's code page, a letter outside it as "?".
// Only ever shown, never used to open the file.
QByteArray shownPath(const QString& path) { return path.toLatin1(); }

// What the member check found: "" when the package may go to the device, otherwise the
// failure text; the unsafe name, when that was the reason, for the room's log; the number
// of members and the package as the check left it open, for the steps that follow.
struct packageVerdict {
    QByteArray refusal;
    QByteArray unsafeName;
    qint32 entries = 0;
    std::shared_ptr<unzipCtrl> zip;
};

packageVerdict refused(const QByteArray& why, const QByteArray& unsafeName = {})
{
    return {why, unsafeName, 0, nullptr};
}

// The package is opened and every member looked at before the first request that changes
// the device: it opens, it has no more members than a device holds, each member's
// information loads, its name may go out, the sizes the package gives stay within what a
// device holds, and it reads through whole (size and checksum, slice by slice). A package
// without any file member would only empty the device. Runs on the program's package
// thread, with its own unzip component: opening a package reads its whole directory, which
// for a package of many members is long work. It gives up between two members once the
// program is closing.
packageVerdict checkPackageFile(const QString& path, const platform::workThread& thread)
{
    auto archive = std::make_shared<unzipCtrl>();
    unzipCtrl& zip = *archive;
    zip.setZipFile(path);
    zip.setActionDZ(unzipCtrl::actCount);
    if (zip.errorCode() != 0) return refused("Error unpacking zip file " + shownPath(path));
    const qint32 entries = zip.returnCount();
    if (entries > roomObj::maxDeviceFiles)
        return refused("Error too many files in zip file " + shownPath(path) + " (more than " +
                       num(roomObj::maxDeviceFiles) + ")");
    qint32 files = 0;
    qint64 total = 0;
    QList<qint32> members;
    // First what the package says of itself (no member is unpacked for this) ...
    for (qint32 entry = 0; entry < entries; ++entry) {
        zip.setUnZIPIndex(entry);
        zip.setActionDZ(unzipCtrl::actInfo);
        if (thread.stopping()) return refused("Error unpacking zip file " + shownPath(path));
        if (zip.errorCode() != 0) return refused("Error unpacking zip idx " + num(entry));
        const QByteArray stored = zip.zi_FileName();
        if (stored.endsWith('/')) continue;
        if (!roomObj::isSafeDeviceName(stored)) {
            const QByteArray shown = printableName(stored);
            return refused("Error unsafe file name in zip file " + shown, shown);
        }
        total += zip.zi_oSize();
        if (total > roomObj::maxPackageBytes)
            return refused("Error zip file too large for the device (more than " + num(roomObj::maxPackageBytes) +
                           " bytes unpacked)");
        members.append(entry);
        ++files;
    }
    if (files == 0) return refused("Error no files in zip file " + shownPath(path));
    // ... then every member read through as it is stored.
    for (qint32 entry : members) {
        if (thread.stopping()) return refused("Error unpacking zip file " + shownPath(path));
        zip.setUnZIPIndex(entry);
        zip.setActionDZ(unzipCtrl::actTest);
        if (zip.errorCode() != 0) {
            zip.setActionDZ(unzipCtrl::actInfo);
            return refused("Error unpacking zip member " + zip.zi_FileName());
        }
    }
    return {{}, {}, entries, archive};
}

// The program's one thread for package checks. It ends as the application object goes (the
// first thing that does), so a close during a check waits for one member at most. Checks
// of several rooms run one after another.
class packageWork : public QObject {
public:
    platform::workThread thread{QStringLiteral("package check")};
};

QPointer<packageWork>& packageWorkOwner()
{
    static QPointer<packageWork> owner;
    return owner;
}

packageWork& packageWorker()
{
    QPointer<packageWork>& owner = packageWorkOwner();
    if (!owner) {
        owner = new packageWork;
        qAddPostRoutine([] { delete packageWorkOwner().data(); });
    }
    return *owner;
}

} // namespace

// Held by the room alone: the check's thread holds it weakly, so a room that is gone (or
// has started another check) never hears of the verdict.
struct roomObj::packageCheckRun {
    roomObj* room;
    std::optional<packageVerdict> verdict;
};

void roomObj::startPackageUpdate(const QString& path)
{
    sZipPathAsked = path;
    roomFSM(evStartDownloadTQXpages);
}

bool roomObj::packageCheckRunning() const { return sPackageCheck != nullptr; }

void roomObj::startPackageCheck()
{
    sPackageCheck = std::make_shared<packageCheckRun>(packageCheckRun{this, std::nullopt});
    packageWork& work = packageWorker();
    work.thread.post([&work, run = std::weak_ptr<packageCheckRun>(sPackageCheck), path = sZipPath] {
        packageVerdict verdict = checkPackageFile(path, work.thread);
        // The verdict comes back through the event loop.
        work.thread.answer(&work, [run, verdict = std::move(verdict)] {
            const std::shared_ptr<packageCheckRun> held = run.lock();
            if (!held) return;
            held->verdict = verdict;
            roomObj* room = held->room;
            if (room->fsmState == cStateGetFilesOnTQX) room->roomFSM(evRerunFSM);
            else {
                room->retirePackageCheck(); // the update ended meanwhile (a reset)
                room->followAction();
            }
        });
    });
}

void roomObj::retirePackageCheck() { sPackageCheck.reset(); }

// The check's verdict, once it is there: a refusal ends the update before the device has
// seen a request; otherwise the address step (manufacturing test mode) or the listing
// follows.
bool roomObj::takePackageCheck(fsmPass& p)
{
    if (!sPackageCheck) return true;
    if (!sPackageCheck->verdict) return false;
    const packageVerdict verdict = std::move(*sPackageCheck->verdict);
    retirePackageCheck();
    if (!verdict.refusal.isEmpty()) {
        if (!verdict.unsafeName.isEmpty()) writeRoomLog("unsafe file name in package: " + verdict.unsafeName, lmError);
        setDownloadFailureMsg(verdict.refusal);
        sBlockCount = 0;
        fsmState = cStateCleanupOnError;
        p.rerun = true;
        return false;
    }
    // The package as the check opened it: this thread never reads its directory again.
    sBlockCount = verdict.entries;
    if (verdict.zip) unzip() = std::move(*verdict.zip);
    if (gTestMode && !sZipPath.isEmpty() && ifCfgText.isEmpty()) {
        showIpAddrDialog();
        p.rerun = true;
        return false;
    }
    return true;
}

void roomObj::fsmPackageStart(fsmPass& p)
{
    writeRoomLog("sending-downloadTQXFirmware!!!", lmAction);
    sXferKind = kindPackage;
    sZipPath = sZipPathAsked;
    sCleanDevice = isStandardPackageName(sZipPath);
    // The package is opened, counted and checked away from the user-interface thread (its
    // members may be many); state 21 waits for the verdict before anything goes to the
    // device, and a package that cannot be opened ends there as "Error unpacking zip file".
    sBlockCount = 0;
    startPackageCheck();
    fsmState = cStateGetFilesOnTQX;
    setDownloadProgressMsg("checking " + shownPath(fileNameOfPath(sZipPath)));
    p.redraw = true;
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
        if (!takePackageCheck(p)) return;
        setDownloadProgressMsg("Gathering TQX files");
        p.redraw = true;
        sZipFiles.clear();
        for (qint32 entry = 0; entry < sBlockCount; ++entry) {
            unzip().setUnZIPIndex(entry);
            unzip().setActionDZ(unzipCtrl::actInfo);
            if (unzip().errorCode() != 0) continue;
            const QByteArray stored = unzip().zi_FileName();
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
            // A device holds a few thousand files at most: a longer listing is no device's,
            // and nothing is deleted on the strength of it. Reading stops at the first name
            // past the bound.
            const QSet<QByteArray> inPackage(sZipFiles.cbegin(), sZipFiles.cend());
            qint32 listed = 0;
            for (qsizetype at = 0; at < evData.size();) {
                qsizetype end = evData.indexOf('\n', at);
                if (end < 0) end = evData.size();
                QByteArray name = QByteArray::fromRawData(evData.constData() + at, end - at);
                at = end + 1;
                if (name.endsWith('\r')) name.chop(1);
                name = name.left(12).trimmed().toUpper();
                if (name.isEmpty() || name.startsWith('(') || name.endsWith('/')) continue;
                if (++listed > maxDeviceFiles) {
                    sDeleteList.clear();
                    setDownloadFailureMsg("Error getting TQX directory (more than " + num(maxDeviceFiles) + " files)");
                    fsmState = cStateCleanupOnError;
                    p.rerun = true;
                    return;
                }
                if (name == keptDeviceFile || inPackage.contains(name) || !sCleanDevice) continue;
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
            packageTimeout("cStateTQXDeleteFileExpResp", "Error deleting " + sDeleteList.first(), cStateTQXDeleteFile,
                           p);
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
        unzip().setUnZIPIndex(sBlockIdx);
        unzip().setActionDZ(unzipCtrl::actInfo);
        if (unzip().errorCode() != 0) {
            setDownloadFailureMsg("Error unpacking zip idx " + num(sBlockIdx));
            fsmState = cStateCleanupOnError;
            p.rerun = true;
            return;
        }
        if (unzip().zi_FileName().endsWith('/')) {
            ++sBlockIdx;
            sRetries = 0;
            p.rerun = true;
            return;
        }
        sCurFile = unzip().zi_FileName();
        sCurFileDate = unzip().zi_DateTime();
        if (sCurFile.endsWith(".fw")) sFwImage = sCurFile;
        setDownloadProgressMsg("checking " + sCurFile);
        p.redraw = true;
        sXferData = zipFileToMem(sBlockIdx);
        if (unzip().errorCode() != 0) {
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
            sPendingArg.clear();
            sZipPathAsked = sZipPath;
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
        gfrmIpAddr->showModeless(platform::dialogOwner());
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
