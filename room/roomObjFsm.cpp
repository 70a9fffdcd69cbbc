// The state machine frame, the polling, command, volume and reset states, and the
// device request senders.
#include "room/roomObj.h"

#include "platform/dialogOwner.h"
#include "room/VistrelCommon.h"
#include "room/roomActions.h"
#include "worker/httpClientCls2.h"

#include <QLocale>

namespace {
QByteArray tf(bool b) { return b ? QByteArrayLiteral("True") : QByteArrayLiteral("False"); }
QByteArray num(qint64 n) { return QByteArray::number(n); }

// clang-format off
constexpr const char* eventNames[] = {
    "evRerunFSM",          "evTimerClick",         "evStartDownloadWebrom",   "evStartDownloadFirmware",
    "evStartDownloadPanlFW", "evStartDownloadTQXpages", "evHttpResponse",      "evHttpProgress",
    "evActionPowerOff",    "evActionPowerOn",      "evActionSelectIn1",       "evActionSelectIn2",
    "evActionSelectIn3",   "evActionSelectIn4",    "evActionSelectIn5",       "evActionSelectIn6",
    "evActionSelectIn7",   "evActionSelectIn8",    "evActionLock",            "evActionUnlock",
    "evActionClearFlags",  "evActionResetStats",   "evActionVol0",            "evActionVol1",
    "evActionVol2",        "evActionVol3",         "evActionVol4",            "evActionVol5",
    "evActionVol6",        "evActionVol7",         "evActionReset",           "evActionStartMonitor",
    "evActionStopMonitor",
};
// clang-format on

// clang-format off
constexpr const char* stateNames[] = {
    "cStateQuiescent",          "cStateExpectStatus",           "cStateExpectCmdResponse",
    "cStateSendingVolRamp",     "cStateExpectRampResponse",     "cStateWriteBlockOstrik",
    "cStateWriteBlockOstrikExpResp", "cStateVerifyBlock",       "cStateVerifyBlockExpResp",
    "cStateWriteBlockPanel",    "cStateWriteBlockPanelExpResp", "cStateResetAndFinish",
    "cStateCleanupOnError",     "cStateForceReset",             "cStatePasswordReq",
    "cStateRestartPolling",     "cStateTQXVerifyFile",          "cStateTQXVerifyExpResp",
    "cStateTQXDownloadFile",    "cStateTQXDownloadFileExpResp", "cStateTQXDownloadFW",
    "cStateGetFilesOnTQX",      "cStateTQXGetFilesResp",        "cStateTQXFinish",
    "cStateTQXDeleteFile",      "cStateTQXDeleteFileExpResp",   "cWaitingForMfgIpAddr",
    "cStateTQXDownloadIFConfig", "cStateTQXDownloadIFConfigExpResp",
};
// clang-format on

// A panel room that ignores volume steps must not be stepped for ever: a level change
// needs at most 7 steps, so twice that leaves room for a device that reports late.
constexpr qint16 maxVolSteps = 14;
// A re-run chain longer than this is a fault in a state handler, not progress.
constexpr int maxPasses = 10000;

// Whether an action goes to the device as soon as the machine takes it. A panel's volume
// ramp starts with the next tick; a reset is taken by the frame.
bool sendsAtOnce(const roomAction& a, qint32 productType)
{
    switch (a.kind) {
    case actionKind::transfer:
    case actionKind::command:
    case actionKind::input:
    case actionKind::monitor: return true;
    case actionKind::volume: return productType == ptTQX;
    case actionKind::reset: return false;
    }
    return false;
}
} // namespace

QByteArray roomObj::humanERoomEvent(qint32 ev)
{
    return ev >= 0 && ev <= 32 ? QByteArray(eventNames[ev]) : QByteArrayLiteral("?");
}

QByteArray roomObj::humanState(qint32 state)
{
    return state >= 0 && state <= 28 ? QByteArray(stateNames[state]) : QByteArrayLiteral("?");
}

QByteArray roomObj::inetDateFmt(const QDateTime& d)
{
    return QLocale::c().toString(d, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " GMT";
}

QByteArray roomObj::deviceUrl(QByteArrayView path) const
{
    QByteArray url;
    url.reserve(7 + m_host.size() + path.size());
    url += "http://";
    appendHost(url);
    url += path;
    return url;
}

// ---------------------------------------------------------------- the frame

void roomObj::roomFSM(qint32 eventID, QByteArray evData)
{
    if (eventID == evActionEditNotes || eventID == evActionOpenNotes) {
        if (eventID == evActionOpenNotes && isNotesAUrl()) {
            browseUrl(notes, logPath);
            return;
        }
        if (!gNoteEditor && platform::notesEditorMaker()) {
            gNoteEditor = platform::notesEditorMaker()->make();
            if (gNoteEditor) gNoteEditor->txtChanged = [this](const QString& t) { gNoteEditor_txtChanged(t); };
        }
        if (gNoteEditor)
            gNoteEditor->showNotes(QString::fromLatin1(m_roomName) + QLatin1String(" (") + m_host +
                                       QLatin1String(") Notes"),
                                   notes, platform::dialogOwner());
        return;
    }

    lastEv = eventID;
    lastEvTime = QDateTime::currentDateTimeUtc(); // no time-zone lookup on every event
    if (sAsyncSemaphore) {
        writeRoomLog("sAsyncSemaphore Tripped!!!!", lmDebug);
        return;
    }
    sAsyncSemaphore = true;
    const logRunScope logOpenForThisRun(*this);
    if (m_followed == 0 && roomActionFor(eventID)) {
        m_followed = eventID;
        m_followedRan = false;
        m_progressTold.clear();
    }

    fsmPass p;
    try {
        // A reboot is taken in any state, a running transfer's included.
        const roomAction* act = roomActionFor(eventID);
        if (act && act->kind == actionKind::reset && (this->*act->rule)()) {
            writeRoomLog(act->logText, lmAction);
            fsmState = cStateForceReset;
        }
        int passes = 0;
        do {
            if (logWillWrite(lmDebug))
                writeLogLine("FSM state=" + humanState(fsmState) + " evid=" + humanERoomEvent(eventID), lmDebug);
            p.rerun = false;
            const qint32 s = fsmState;
            if (s == cStateQuiescent) fsmQuiescent(eventID, evData, p);
            else if (s == cStateExpectStatus || s == cStateExpectCmdResponse || s == cStateExpectRampResponse)
                fsmExpectReply(eventID, evData, p);
            else if (s == cStateSendingVolRamp) fsmVolRamp(eventID, p);
            else if (s >= cStateWriteBlockOstrik && s <= cStateWriteBlockPanelExpResp)
                fsmBlockTransfer(eventID, evData, p);
            else if (s >= cStateResetAndFinish && s <= cStatePasswordReq) fsmFinish(eventID, p);
            else if (s == cStateRestartPolling) fsmRestartPolling(p);
            else if (s >= cStateTQXVerifyFile && s <= cStateTQXDownloadIFConfigExpResp) fsmPackage(eventID, evData, p);
            eventID = evRerunFSM;
            // The pending action waits while a request still runs in the worker.
            if (fsmState == cStateQuiescent && sPendingEv > 0 && !sReqInFlight) {
                eventID = sPendingEv;
                evData = sPendingArg;
                sPendingEv = 0;
                sPendingArg.clear();
                p.rerun = true;
            }
            if (++passes >= maxPasses && p.rerun) {
                writeRoomLog("FSM stopped after " + num(passes) + " passes in state=" + humanState(fsmState), lmError);
                break;
            }
        } while (p.rerun);
    } catch (const std::exception& e) {
        writeRoomLog(QByteArray("FSM error - ") + e.what(), lmError);
    } catch (const hexOverflow&) {
        writeRoomLog("FSM error - 6Overflow", lmError);
    }

    if (shownHttpStatus != m_roomHttpStatus) {
        shownHttpStatus = m_roomHttpStatus;
        p.redraw = true;
    }
    // The credential state changes without the status: a refusal after new credentials
    // were entered is a 401 after a 401. The row shows it only when it is drawn again.
    if (shownPasswordNeeded != passwordNeeded) p.redraw = true;
    if (p.redraw) {
        writeRoomLog("flushDisplay", lmDebug);
        refreshGridRow();
    }
    sAsyncSemaphore = false;
    // Told with the frame free again: whoever hears it may give the room its next event.
    followAction();
}

void roomObj::followAction()
{
    if (m_followed == 0) return;
    const qint32 code = m_followed;
    const auto tellProgress = [&] {
        if (m_downloadProgressMsg == m_progressTold) return;
        m_progressTold = m_downloadProgressMsg;
        emit actionProgress(code, m_progressTold);
    };
    if (inDownload() || packageCheckRunning()) {
        m_followedRan = true;
        return tellProgress();
    }
    if (fsmState != cStateQuiescent || sPendingEv != 0) return;
    // The last text of a transfer that ended within this event ("downloading 100%").
    if (m_followedRan) tellProgress();
    m_followed = 0;
    const roomAction* act = roomActionFor(code);
    if (!act || act->kind != actionKind::transfer) return emit actionEnded(code, actionEnd::done, {});
    const QByteArray failure = m_downloadFailureMsg;
    if (!m_followedRan && failure.isEmpty()) return emit actionEnded(code, actionEnd::notStarted, {});
    if (failure.isEmpty() && !downloadError) return emit actionEnded(code, actionEnd::done, {});
    emit actionEnded(code, actionEnd::failed, failure);
}

// ---------------------------------------------------------------- states 0-4, 11-15

void roomObj::fsmQuiescent(qint32 eventID, QByteArray& evData, fsmPass& p)
{
    // Anything that would send while the last fire-and-forget request still runs waits in
    // the pending slot for the tick that tells it ended.
    const roomAction* act = roomActionFor(eventID);
    if (act && sendsAtOnce(*act, m_productType) && sReqInFlight) {
        sPendingEv = eventID;
        sPendingArg = evData;
        return;
    }
    if (eventID == evTimerClick) {
        sendDeviceUrl(deviceUrl("/var.txt"), false, false);
        fsmState = cStateExpectStatus;
        return;
    }
    if (eventID == evHttpResponse) {
        if (shownHttpStatus == eRoomHttpStatus::Opening) setRoomHttpStatus(eRoomHttpStatus::Opening);
        return;
    }
    if (!act) return;
    switch (act->kind) {
    case actionKind::transfer: fsmTransferStart(eventID, evData, p); return;
    case actionKind::monitor:
        if ((this->*act->rule)()) {
            const char* path = m_productType == ptTQX ? act->tqxPath : act->panelPath;
            if (*path) {
                writeRoomLog(act->logText, lmAction);
                sendDeviceUrl(deviceUrl(path), true, false);
            }
        }
        return;
    case actionKind::command:
    case actionKind::input:
        if (sendActionCmd(eventID)) {
            p.redraw = true;
            fsmState = cStateExpectCmdResponse;
        }
        return;
    case actionKind::volume: {
        const qint32 level = eventID - act->from;
        writeRoomLog(act->logText + num(level), lmAction);
        if (m_productType == ptTQX) {
            sendDeviceUrl(deviceUrl(act->tqxPath + num(4 * level)), false, false);
            p.redraw = true;
            fsmState = cStateExpectCmdResponse;
        } else {
            sVolTarget = qint16(level);
            sVolSteps = 0;
            p.rerun = true;
            fsmState = cStateSendingVolRamp;
        }
        return;
    }
    case actionKind::reset: return; // taken by the frame before the states
    }
}

void roomObj::fsmExpectReply(qint32 eventID, QByteArray& evData, fsmPass& p)
{
    const qint32 state = fsmState;
    if (state == cStateExpectCmdResponse || state == cStateExpectRampResponse) p.redraw = true;
    switch (eventID) {
    case evTimerClick:
        writeRoomLog("missed event!", lmDebug);
        fsmState = cStateQuiescent;
        return;
    case evHttpProgress: return;
    case evRerunFSM: return;
    case evHttpResponse: break;
    default:
        sPendingEv = eventID;
        sPendingArg = evData;
        return;
    }
    if (m_roomHttpStatus == eRoomHttpStatus::HTTPTimeout && gTestMode) {
        resetPolling();
        return;
    }
    if (m_roomHttpStatus != eRoomHttpStatus::OK) {
        p.redraw = dataChanged;
        fsmState = cStateQuiescent;
        return;
    }
    if (parseRoomData(evData) || state == cStateExpectCmdResponse) p.redraw = true;
    if (state == cStateExpectRampResponse && m_volumeLevel != sVolTarget) {
        fsmState = cStateSendingVolRamp;
        return;
    }
    if (gTestMode && !sZipPath.isEmpty() && ifCfgText.isEmpty()) {
        showIpAddrDialog();
        return;
    }
    fsmState = cStateQuiescent;
}

void roomObj::fsmVolRamp(qint32 eventID, fsmPass& p)
{
    if (eventID != evTimerClick) return;
    if (m_volIsRelative || !dataIsValid || !m_panlResponding) {
        fsmState = cStateQuiescent;
        return;
    }
    const qint16 level = m_volumeLevel;
    if (level == sVolTarget) {
        fsmState = cStateQuiescent;
        return;
    }
    if (sVolSteps >= maxVolSteps) {
        writeRoomLog("volume ramp stopped: level " + num(level) + " after " + num(sVolSteps) + " steps, target " +
                         num(sVolTarget),
                     lmError);
        fsmState = cStateQuiescent;
        return;
    }
    ++sVolSteps;
    sendDeviceUrl(deviceUrl(sVolTarget > level ? "/var.txt?x=7" : "/var.txt?x=8"), false, false);
    p.redraw = true;
    fsmState = cStateExpectRampResponse;
}

void roomObj::fsmFinish(qint32 eventID, fsmPass& p)
{
    // A reset that interrupts a running request waits for its end: the worker serves one
    // request at a time, and the reset would replace the one it is still working on.
    if (sReqInFlight) return;
    const qint32 state = fsmState;
    // The end of a transfer restarts the interface only when the transfer stopped it: one
    // refused before it began would otherwise switch the panel polling back on against
    // the operator's choice. A reset restarts it always.
    const bool transferEnd = state == cStateResetAndFinish || state == cStateCleanupOnError;
    if (m_productType != ptTQX) {
        if (!transferEnd || sIfaceStopped) sendDeviceUrl(deviceUrl("/x.txt?zC=X&zP=Y&zL=Y"), true, false);
    } else if (state == cStateForceReset) {
        sendDeviceUrl(deviceUrl("/var.txt?ev=239"), false, false);
    }
    sIfaceStopped = false;
    if (state == cStateResetAndFinish) writeRoomLog("downloadSuccess", lmDebug);
    else if (state == cStateCleanupOnError) writeRoomLog("downloadFailed!!!", lmError);
    else if (state == cStateForceReset) writeRoomLog("commandReboot", lmDebug);
    if (state == cStateCleanupOnError) downloadError = true;
    fsmState = cStateRestartPolling;
    p.rerun = true;
}

void roomObj::fsmRestartPolling(fsmPass& p)
{
    const bool failed = downloadError;
    fsmState = cStateQuiescent;
    resetPolling();
    if (failed) downloadError = true;
    p.redraw = true;
    sXferData.clear();
}

// ---------------------------------------------------------------- senders

void roomObj::markRequestSent(qint64 timeoutMs, bool ignored)
{
    sReqInFlight = true;
    sReqIgnored = ignored;
    sReqCredentials = m_credChanges;
    sReqPatienceMs = timeoutMs + 2 * qint64(m_refreshInterval) * 1000 + 2000;
    sReqSince.start();
}

bool roomObj::sendActionCmd(qint32 eventID)
{
    downloadError = false;
    passwordNeeded = false;
    const roomAction* act = roomActionFor(eventID);
    if (!act || (act->kind != actionKind::command && act->kind != actionKind::input)) return false;
    if (!(this->*act->rule)()) return false;
    const bool tqx = m_productType == ptTQX;
    if (act->kind == actionKind::input) {
        const qint32 n = eventID - act->from + 1;
        writeRoomLog(act->logText + num(n), lmAction);
        if (tqx) sendDeviceUrl(deviceUrl(act->tqxPath + num(n + 7)), false, false);
        else if (n <= 4) sendDeviceUrl(deviceUrl(act->panelPath + num(n)), false, false);
        return true;
    }
    // A product without the command is sent nothing and logs nothing; the wait for the
    // reply then ends with the next tick.
    const char* path = tqx ? act->tqxPath : act->panelPath;
    if (*path) {
        writeRoomLog(act->logText, lmAction);
        sendDeviceUrl(deviceUrl(path), false, false);
    }
    return true;
}

void roomObj::sendDeviceUrl(const QByteArray& url, bool ignoreResp, bool keepAlive)
{
    if (logWillWrite(lmDebug))
        writeLogLine("sending url=" + url + " ignoreResp=" + tf(ignoreResp) + " Keepalive=" + tf(keepAlive), lmDebug);
    if (refuseUnsafeHost()) return;
    setTcpOpen(true);
    const QByteArray token = getCredential();
    // Marked before the call: an answer delivered while it runs must find it marked.
    markRequestSent(qint64(m_timeoutInterval) * 1000, ignoreResp);
    oHTTPcli->sendImmediateCmd(url, token, qint32(m_timeoutInterval) * 1000, ignoreResp, keepAlive);
}

void roomObj::putDeviceFile(const QByteArray& base, const QByteArray& file, const QByteArray& data,
                            const QByteArray& modDate, bool keepAlive)
{
    if (logWillWrite(lmDebug))
        writeLogLine("sending file to " + base + file + " " + modDate + " " + tf(keepAlive), lmDebug);
    if (refuseUnsafeHost()) return;
    setTcpOpen(true);
    const QByteArray token = getCredential();
    // Marked before the call: an answer delivered while it runs must find it marked.
    markRequestSent(60000, false);
    oHTTPcli->putFileCmd(base + file, token, 60000, data, modDate, keepAlive);
}

void roomObj::deleteDeviceFile(const QByteArray& url, bool keepAlive)
{
    if (logWillWrite(lmDebug)) writeLogLine("deleting file " + url + " " + tf(keepAlive), lmDebug);
    if (refuseUnsafeHost()) return;
    setTcpOpen(true);
    const QByteArray token = getCredential();
    // Marked before the call: an answer delivered while it runs must find it marked.
    markRequestSent(5000, false);
    oHTTPcli->deleteFileCmd(url, token, 5000, keepAlive);
}
