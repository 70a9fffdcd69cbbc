// Life cycle, status properties, worker event handlers, the per-room log and notes.
#include "room/roomObj.h"

#include "room/VistrelCommon.h"
#include "platform/desktopShell.h"
#include "platform/unzipCtrl.h"
#include "worker/httpClientCls2.h"
#include "worker/netvoyRestarter.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace {
QByteArray tf(bool b) { return b ? QByteArrayLiteral("True") : QByteArrayLiteral("False"); }
QByteArray num(qint64 n) { return QByteArray::number(n); }
QByteArray quoted(const QByteArray& s) { return '"' + s + '"'; }

// Tags of the log levels, eight characters each.
constexpr const char* logTags[] = {"  ERROR ", " CHANGE ", " ACTION ", "  DEBUG ", "  HTTP  "};
// Lowest room threshold at which each level is written (the worker's traces always are).
constexpr qint32 logThresholds[] = {1, 2, 2, 3, 0};
} // namespace

roomObj::roomObj(QObject* parent) : QObject(parent), oHTTPcli(std::make_unique<httpClientCls2>())
{
    init();
}

roomObj::roomObj(std::unique_ptr<httpClientCls2> cli, QObject* parent) : QObject(parent), oHTTPcli(std::move(cli))
{
    init();
}

void roomObj::init()
{
    unzipCtl = std::make_unique<unzipCtrl>();
    connectClient();
    if (gTestMode) {
        gfrmIpAddr = makeIpAddrDialog();
        if (gfrmIpAddr) gfrmIpAddr->onIpAddrCfg = [this](const clsIfConfig* cfg) { gfrmIpAddr_ipAddrCfgEvent(cfg); };
    }
}

roomObj::~roomObj()
{
    if (oHTTPcli) {
        disconnect(oHTTPcli.get(), nullptr, this, nullptr);
        oHTTPcli.reset();
    }
    if (gNoteEditor) {
        gNoteEditor->txtChanged = nullptr;
        gNoteEditor.reset();
    }
    if (gfrmIpAddr) {
        gfrmIpAddr->onIpAddrCfg = nullptr;
        gfrmIpAddr.reset();
    }
    setTcpOpen(false);
    writeRoomLog("STOP MONITORING" + QByteArray(47, '-'), lmAction);
}

// ---------------------------------------------------------------- life cycle

void roomObj::connectClient()
{
    connect(oHTTPcli.get(), &httpClientCls2::httpReturn, this, &roomObj::oHTTPcli_httpReturn);
    connect(oHTTPcli.get(), &httpClientCls2::timerExpiry, this, &roomObj::oHTTPcli_timerExpiry);
    connect(oHTTPcli.get(), &httpClientCls2::httpDebug, this, &roomObj::oHTTPcli_httpDebug);
    connect(oHTTPcli.get(), &httpClientCls2::workerLost, this, &roomObj::oHTTPcli_workerLost);
    connect(oHTTPcli.get(), &httpClientCls2::debugStatus, this,
            [this](const QByteArray& st) { writeRoomLog("cliStatus - " + st, lmDebug); });
}

// A new connection object, on the worker the restarter brought up, in place of the one
// whose worker died; polling starts over as after a transfer.
void roomObj::reconnectWorker()
{
    sWorkerLost = false;
    const bool wasInDownload = inDownload();
    disconnect(oHTTPcli.get(), nullptr, this, nullptr);
    oHTTPcli = std::make_unique<httpClientCls2>();
    connectClient();
    resetPolling();
    if (wasInDownload) {
        writeRoomLog("downloadFailed!!!", lmError);
        downloadError = true;
    }
    setLoggingLvl(m_loggingLvl);
    if (m_hostAccepted) setRefreshInterval(m_refreshInterval);
    roomFSM(evTimerClick);
}

void roomObj::startMonitoring(const QString& roomFQDN, qint16 refreshInt, qint16 timeoutInt, const QString& lPath,
                              qint32 loglvl)
{
    logPath = lPath;
    setLoggingLvl(loglvl);
    setTimeoutInterval(timeoutInt);
    m_host = roomFQDN;
    // The host names the room's files and is handed to other programs: anything but an
    // address or a host name is kept for display and never used.
    m_hostAccepted = isValidRoomHost(roomFQDN);
    readNotesFile();
    writeRoomLog("START MONITORING" + QByteArray(46, '-'), lmAction);
    resetPolling();
    if (m_hostAccepted) setRefreshInterval(refreshInt);
    else m_refreshInterval = refreshInt;
    roomFSM(evTimerClick);
}

void roomObj::resetPolling()
{
    setRoomHttpStatus(eRoomHttpStatus::Opening);
    shownHttpStatus = 0;
    roomData.clear();
    prevRoomData.clear();
    ifCfgText.clear();
    if (gTestMode) flushAddressCache();
    downloadError = false;
    dataIsValid = false;
    responseCnt = 0;
    dataChanged = true;
    fsmState = cStateQuiescent;
    sVolSteps = 0;
    refuseUnsafeHost();
}

void roomObj::flushAddressCache()
{
    // The factory address is reused by every new controller: forget its hardware address.
    // Only a checked dotted-quad address is passed, as a separate argument, with no shell.
    if (!isIPv4Address(m_host)) {
        writeRoomLog("address cache reset needs an IPv4 address", lmDebug);
        return;
    }
    platform::desktopShell().startDetached(QStringLiteral("ip"),
                                        {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("to"), m_host});
}

bool roomObj::refuseUnsafeHost()
{
    if (m_hostAccepted) return false;
    setRoomHttpStatus(eRoomHttpStatus::HTTPIsNetworkError);
    setRoomTCPStatus(TCPErrorHostNotFound);
    return true;
}

// ---------------------------------------------------------------- worker events

void roomObj::oHTTPcli_httpReturn(int httpRet, int tcpRet, const QByteArray& retHdr, const QByteArray& retData,
                                  bool connClosed)
{
    // The end of an earlier request than the one now out: not this request's answer.
    if (sReqInFlight && !oHTTPcli->eventMatchesLastRequest()) {
        writeRoomLog("late reply ignored", lmDebug);
        return;
    }
    if (httpRet != eHttpRetPutProgress) sReqInFlight = false;
    TCPRetCode = qint16(tcpRet);
    HTTPRetCode = qint16(httpRet);
    setTcpOpen(!connClosed);
    dataChanged = false;
    if (httpRet != 200 && httpRet != eHttpRetPutProgress) writeRoomLog("httpRet = " + num(httpRet), lmDebug);
    // Only a real HTTP reply tells the product type: the worker's own result codes carry
    // no header, and reading them as a panel would send panel commands to a controller.
    if (httpRet > eHttpRetDataOnClosedSocket) {
        setRoomTCPStatus(TCPOk);
        setProductType(retHdr.contains("Server: TQX/") ? ptTQX : ptOstrikPanel);
    }
    switch (httpRet) {
    case eHttpRetSocketError:
        if (dataIsValid) {
            dataIsValid = false;
            prevRoomData.clear();
            dataChanged = true;
        }
        setRoomHttpStatus(eRoomHttpStatus::HTTPIsNetworkError);
        setRoomTCPStatus(tcpRet == 10060 ? TCPErrorConnectionTimeout
                         : tcpRet == 11001 ? TCPErrorHostNotFound
                                           : TCPErrorOther);
        break;
    case eHttpRetBadStatusLine: setRoomHttpStatus(eRoomHttpStatus::HTTPHeadersMissing); break;
    case eHttpRetNoHeaderLines: setRoomHttpStatus(eRoomHttpStatus::HTTPNoHeaderLines); break;
    case eHttpRetTimeout: setRoomHttpStatus(eRoomHttpStatus::HTTPTimeout); break;
    case eHttpRetPutProgress: roomFSM(evHttpProgress, retData); return;
    case 200:
        setRoomHttpStatus(retHdr.contains("No Web pages!") ? eRoomHttpStatus::HTTPinfoPageNotValid
                                                           : eRoomHttpStatus::OK);
        break;
    case 204: setRoomHttpStatus(eRoomHttpStatus::HTTPIsPutOK); break;
    case 401:
        // A refused request never counts as success: keeping the last status (often OK)
        // would let the machine read the refusal page as a status page or a written block.
        passwordNeeded = true;
        setRoomHttpStatus(eRoomHttpStatus::HTTPneedsAuthorization);
        break;
    case 403: setRoomHttpStatus(eRoomHttpStatus::HTTPneedsAuthorization); break;
    case 404: setRoomHttpStatus(eRoomHttpStatus::HTTPCantFindInfoPage); break;
    default: setRoomHttpStatus(eRoomHttpStatus::HTTPUnknownResponse); break;
    }
    responseCnt = responseCnt >= 65001 ? 0 : responseCnt + 1;
    roomFSM(evHttpResponse, retData);
    if (gVistrel) gVistrel->roomPolled(*this, roomNews::replyHandled);
}

void roomObj::oHTTPcli_timerExpiry()
{
    // The worker only ticks while no request of this room runs, so a tick that arrives
    // while one is out was raised before the request reached the worker (the two crossed
    // on a busy channel): the reply is still coming and the tick is dropped. Only when the
    // reply is overdue well past the request's own time-out is the request given up.
    // The worker numbers its ticks with the last request it had: a tick from before the
    // request in flight arrived never ends it, fire-and-forget requests included.
    if (sReqInFlight && !oHTTPcli->eventMatchesLastRequest()) {
        writeRoomLog("late tick ignored", lmDebug);
        return;
    }
    if (sReqInFlight && !sReqIgnored && sReqSince.isValid() && sReqSince.elapsed() < sReqPatienceMs) {
        writeRoomLog("late tick ignored", lmDebug);
        return;
    }
    sReqInFlight = false;
    setTcpOpen(false);
    roomFSM(evTimerClick);
}

void roomObj::oHTTPcli_httpDebug(const QByteArray& txt) { writeRoomLog(txt, lmHttp); }

void roomObj::oHTTPcli_workerLost(int errNumber, const QByteArray& errText)
{
    // Reported as any failed call into the worker; the data shown is no longer current.
    setRoomHttpStatus(eRoomHttpStatus::HTTPAsyncProcFailed);
    writeRoomLog("Error calling Async process - " + num(errNumber) + errText, lmError);
    if (dataIsValid) {
        dataIsValid = false;
        prevRoomData.clear();
    }
    dataChanged = true;
    sReqInFlight = false;
    if (!sAsyncSemaphore) {
        shownHttpStatus = m_roomHttpStatus;
        refreshGridRow();
    }
    if (gVistrel) gVistrel->roomPolled(*this, roomNews::workerLost);
    if (sWorkerLost) return;
    sWorkerLost = true;
    // Starting a new worker is the program's (one start at a time, pausing longer after
    // each failed one); the room shows the failure until a new worker answers, then
    // starts over on it.
    netvoyRestarter::instance().whenWorkerBack(this, [this] { reconnectWorker(); });
}

// ---------------------------------------------------------------- names and debug text

QByteArray roomObj::humanRoomHttpStatus(qint32 v, qint32 httpRetCode)
{
    switch (v) {
    case -1: return "Opening";
    case 0: return "OK";
    case 1: return "HTTPCantFindInfoPage";
    case 2: return "HTTPneedsAuthorization";
    case 3: return "HTTPUnknownResponse(" + num(httpRetCode) + ")";
    case 8: return "HTTPinfoPageNotValid";
    case 9: return "UnknownNetworkDeviceID";
    case 10: return "UnknownProductDeviceID";
    case 11: return "HTTPTimeout";
    case 13: return "HTTPIsPutOK";
    case 14: return "HTTPIsNetworkError";
    case 15: return "HTTPHeadersMissing";
    case 16: return "HTTPAsyncProcFailed";
    default: return "?";
    }
}

QByteArray roomObj::humanRoomTcpStatus(qint32 v, qint32 tcpRetCode)
{
    switch (v) {
    case 0: return "TCPOk";
    case 1: return "TCPErrorHostNotFound";
    case 2: return "TCPErrorConnectionTimeout";
    case 3: return "TCPErrorOther(" + num(tcpRetCode) + ")";
    default: return "?";
    }
}

QByteArray roomObj::humanLampState(qint32 state)
{
    static constexpr const char* names[] = {"Off",  "Warm1NoControl", "Warm2", "On", "LampRestrikeAfterCool",
                                            "!!!PowerAttemptWhileLocked!!!", "NotConfigured", "!!!Invalid!!!"};
    return state >= 0 && state < 8 ? QByteArray(names[state]) : QByteArray();
}

QByteArray roomObj::roomState() const
{
    return "RoomState=" + humanState(fsmState) + "\r\nLastEv=" + humanERoomEvent(lastEv) +
           "\r\nLastEvTime=" + lastEvTime.toLocalTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLatin1() +
           "\r\ndataValid=" + tf(dataIsValid) + "\r\nhttpReturn=" + humanRoomHttpStatus(m_roomHttpStatus, HTTPRetCode) +
           "\r\nTCPReturn=" + humanRoomTcpStatus(m_roomTCPStatus, TCPRetCode);
}

// ---------------------------------------------------------------- derived properties

bool roomObj::isNotesAUrl() const
{
    return (notes.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) && notes.size() >= 8) ||
           (notes.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) && notes.size() >= 9);
}

qint16 roomObj::maxInput() const { return m_productType == ptTQX ? 8 : 4; }
qint16 roomObj::inputLegendCnt() const { return m_productType == ptTQX ? 8 : 4; }
bool roomObj::inImmediateCMD() const
{
    return fsmState == cStateExpectCmdResponse || fsmState == cStateExpectRampResponse;
}
bool roomObj::inDownload() const { return fsmState >= 5; }

bool roomObj::gotLegends() const
{
    for (int i = 1; i <= inputLegendCnt(); ++i)
        if (!m_legends[size_t(i)].isEmpty()) return true;
    return false;
}

void roomObj::setLoggingLvl(qint32 lvl)
{
    m_loggingLvl = lvl;
    // The worker's status line is logged when it comes (debugStatus): opening a list of
    // rooms waits for no worker round trip.
    if (oHTTPcli) oHTTPcli->debugOn(lvl == 4);
}

void roomObj::setRefreshInterval(qint16 s)
{
    m_refreshInterval = s;
    const qint32 ms = qint32(s) * 1000;
    if (ms > 32767 || ms < -32768) {
        // The worker's interval is a 16-bit number of milliseconds.
        setRoomHttpStatus(eRoomHttpStatus::HTTPAsyncProcFailed);
        writeRoomLog("Error calling Async process - 6Overflow", lmError);
        return;
    }
    if (oHTTPcli) oHTTPcli->startTimer(ms);
}

void roomObj::setTcpOpen(bool v)
{
    if (v == m_tcpOpen) return;
    m_tcpOpen = v;
    if (gVistrel) gVistrel->updateOpenConnections(v);
}

void roomObj::setDownloadProgressMsg(const QByteArray& v)
{
    m_downloadProgressIcon = qint16((m_downloadProgressIcon + 1) & 3);
    if (v == m_downloadProgressMsg) return;
    m_downloadProgressMsg = v;
    writeRoomLog(v, lmDebug);
}

void roomObj::setDownloadFailureMsg(const QByteArray& v)
{
    if (v == m_downloadFailureMsg) return;
    m_downloadFailureMsg = v;
    writeRoomLog(v, lmDebug);
}

qint16 roomObj::inputStatPct(int index) const
{
    return index >= 0 && index < 12 ? qint16(m_inputStatPct[size_t(index)]) : qint16(0);
}

bool roomObj::setInputStatPct(int index, qint32 v)
{
    if (index < 0 || index >= 12) return false;
    if (m_inputStatPct[size_t(index)] != v) {
        m_inputStatPct[size_t(index)] = v;
        dataChanged = true;
    }
    return true;
}

QByteArray roomObj::RawLegend(int index) const
{
    return index > 0 && index <= 8 ? m_legends[size_t(index)] : QByteArray();
}

QByteArray roomObj::inputLegend(int index) const
{
    if (index <= 0) return {};
    const QByteArray legend = RawLegend(index);
    return legend.isEmpty() ? num(index) : num(index) + "=\"" + legend + '"';
}

bool roomObj::setInputLegend(int index, const QByteArray& v)
{
    if (index <= 0) return true;
    if (index > 8) return false;
    if (m_legends[size_t(index)] != v) {
        m_legends[size_t(index)] = v;
        dataChanged = true;
    }
    return true;
}

void roomObj::setSecLoopStatus(const QByteArray& v)
{
    if (v == m_secLoopStatus) return;
    m_secLoopStatus = v;
    dataChanged = true;
}

void roomObj::setTqxAlertsFlags(std::optional<qint32> v)
{
    if (v == m_tqxAlertsFlags) return;
    m_tqxAlertsFlags = v;
    dataChanged = true;
}

bool roomObj::setHrsSinceLastReset(const QByteArray& v)
{
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::nearbyint(d) > 2147483647.0 || std::nearbyint(d) < -2147483648.0) return false;
    const auto n = qint32(std::nearbyint(d));
    if (n != m_hrsSinceLastReset) {
        m_hrsSinceLastReset = n;
        dataChanged = true;
    }
    return true;
}

// ---------------------------------------------------------------- status properties
// Each stores a changed value, marks the room's data as changed and, per property,
// writes one change line (conditions are read before the value is stored).

#define ROOM_CHANGED(store, v)                                                                                         \
    if ((store) == (v)) return;                                                                                        \
    dataChanged = true

void roomObj::setSecCodeEntry(bool v) { ROOM_CHANGED(m_secCodeEntry, v); m_secCodeEntry = v; }
void roomObj::setWeeklyOnHrs(qint16 v) { ROOM_CHANGED(m_weeklyOnHrs, v); m_weeklyOnHrs = v; }
void roomObj::setDailyOnHrs(qint16 v) { ROOM_CHANGED(m_dailyOnHrs, v); m_dailyOnHrs = v; }
void roomObj::setProjectorHours(qint16 v) { ROOM_CHANGED(m_projectorHours, v); m_projectorHours = v; }

void roomObj::setRoomHttpStatus(qint32 v)
{
    if (v == m_roomHttpStatus) return;
    writeRoomLog("roomHttpStatus=" + num(v) + "(" + humanRoomHttpStatus(v, HTTPRetCode) + ")", v == 0 ? lmDebug : lmError);
    dataChanged = true;
    m_roomHttpStatus = v;
}

void roomObj::setRoomTCPStatus(qint32 v)
{
    if (v == m_roomTCPStatus) return;
    writeRoomLog("roomTCPStatus=" + num(v) + "(" + humanRoomTcpStatus(v, TCPRetCode) + ")", v == 0 ? lmDebug : lmError);
    dataChanged = true;
    m_roomTCPStatus = v;
}

void roomObj::setProjIsPolling(bool v)
{
    if (v == m_projIsPolling) return;
    if (m_panlResponding) writeRoomLog("projIsPolling=" + tf(v), lmDebug);
    dataChanged = true;
    m_projIsPolling = v;
}

void roomObj::setWevloIsPolling(bool v)
{
    if (v == m_wevloIsPolling) return;
    if (m_panlResponding) writeRoomLog("OstrikNetIsPolling=" + tf(v), lmDebug);
    dataChanged = true;
    m_wevloIsPolling = v;
}

void roomObj::setPanelLocked(bool v)
{
    if (v == m_panelLocked) return;
    writeRoomLog("panelLocked=" + tf(v), lmChange);
    dataChanged = true;
    m_panelLocked = v;
}

void roomObj::setAFVPPresent(bool v)
{
    if (v == m_AFVPPresent) return;
    if (m_panlResponding) writeRoomLog("AFVPPresent=" + tf(v), lmDebug);
    dataChanged = true;
    m_AFVPPresent = v;
}

void roomObj::setVolIsRelative(bool v)
{
    if (v == m_volIsRelative) return;
    if (m_panlResponding) writeRoomLog("volIsRelative=" + tf(v), lmDebug);
    dataChanged = true;
    m_volIsRelative = v;
}

void roomObj::setRoomName(const QByteArray& v)
{
    if (v == m_roomName) return;
    if (m_panlResponding && !v.isEmpty()) writeRoomLog("roomName=" + quoted(v), lmDebug);
    dataChanged = true;
    m_roomName = v;
}

void roomObj::setTrackLampHours(bool v)
{
    if (v == m_trackLampHours) return;
    writeRoomLog("trackLampHours=" + tf(v), lmDebug);
    dataChanged = true;
    m_trackLampHours = v;
}

void roomObj::setProjResponding(bool v)
{
    if (v == m_projResponding) return;
    if (m_panlResponding) writeRoomLog("projResponding=" + tf(v), v ? lmDebug : lmError);
    dataChanged = true;
    m_projResponding = v;
}

void roomObj::setProjCableConnected(bool v)
{
    if (v == m_projCableConnected) return;
    writeRoomLog("projCableConnected=" + tf(v), v ? lmDebug : lmError);
    dataChanged = true;
    m_projCableConnected = v;
}

void roomObj::setPanlResponding(bool v)
{
    if (v == m_panlResponding) return;
    writeRoomLog("panlResponding=" + tf(v), v ? lmDebug : lmError);
    dataChanged = true;
    m_panlResponding = v;
}

void roomObj::setTimeResponding(bool v)
{
    if (v == m_timeResponding) return;
    writeRoomLog("timeResponding=" + tf(v), v ? lmDebug : lmError);
    dataChanged = true;
    m_timeResponding = v;
}

void roomObj::setCurrentSelection(qint16 v)
{
    if (v == m_currentSelection) return;
    if (m_panlResponding && v != 0) writeRoomLog("inputSelection=" + inputLegend(v), lmChange);
    dataChanged = true;
    m_currentSelection = v;
}

void roomObj::setVolumeLevel(qint16 v)
{
    // Compared and logged as reported; stored at most 7, so a device reporting more
    // changes the value on every page.
    if (v == m_volumeLevel) return;
    if (m_panlResponding) writeRoomLog("volumeLevel=" + num(v), lmChange);
    dataChanged = true;
    m_volumeLevel = qint16(minLong(v, 7));
}

void roomObj::setProjectorMaxHrs(qint16 v)
{
    if (v == m_projectorMaxHrs) return;
    writeRoomLog("projectorMaxHrs=" + num(v), lmDebug);
    dataChanged = true;
    m_projectorMaxHrs = v;
}

void roomObj::setProjectorPower(qint32 v)
{
    if (v == m_projectorPower) return;
    if (m_panlResponding) writeRoomLog("projectorPower=" + num(v) + "(" + humanLampState(v) + ")", lmChange);
    dataChanged = true;
    m_projectorPower = v;
}

void roomObj::setPanelFWver(const QByteArray& v)
{
    if (v == m_panelFWver) return;
    if (m_panlResponding && !v.isEmpty()) writeRoomLog("panelFirmwareVersion=" + v, lmDebug);
    dataChanged = true;
    m_panelFWver = v;
}

void roomObj::setOstrikFWVer(const QByteArray& v)
{
    if (v == m_ostrikFWVer) return;
    writeRoomLog("ostrikNetFirmwareVersion=" + v, lmDebug);
    dataChanged = true;
    m_ostrikFWVer = v;
}

void roomObj::setTQXFWVer(const QByteArray& v)
{
    if (v == m_TQXFWVer) return;
    writeRoomLog("TQXFirmwareVersion=" + v, lmDebug);
    dataChanged = true;
    m_TQXFWVer = v;
}

void roomObj::setOstrikWRVer(const QByteArray& v)
{
    if (v == m_ostrikWRVer) return;
    writeRoomLog("ostrikNetWebromVersion=" + v, lmDebug);
    dataChanged = true;
    m_ostrikWRVer = v;
}

void roomObj::setPanelConfigTimestamp(const QByteArray& v)
{
    if (v == m_panelConfigTimestamp) return;
    if (m_panlResponding && !v.isEmpty()) writeRoomLog("panelLastConfiguredOn=" + quoted(v), lmDebug);
    dataChanged = true;
    m_panelConfigTimestamp = v;
}

void roomObj::setSchedActive(bool v)
{
    if (v == m_schedActive) return;
    writeRoomLog("schedulerIsActive=" + tf(v), lmDebug);
    dataChanged = true;
    m_schedActive = v;
}

void roomObj::setProjDriver(const QByteArray& v)
{
    if (v == m_projDriver) return;
    if (m_panlResponding && !v.isEmpty()) writeRoomLog("projectorDriver=" + quoted(v), lmDebug);
    dataChanged = true;
    m_projDriver = v;
}

void roomObj::setLastStatsReset(const QByteArray& v)
{
    if (v == m_lastStatsReset) return;
    if (!v.isEmpty()) writeRoomLog("statisticsResetOn=" + quoted(v), lmDebug);
    dataChanged = true;
    m_lastStatsReset = v;
}

void roomObj::setAuxAudioActive(bool v)
{
    if (v == m_auxAudioActive) return;
    if (m_panlResponding) writeRoomLog("auxAudioActive=" + tf(v), lmChange);
    dataChanged = true;
    m_auxAudioActive = v;
}

void roomObj::setHiddenFunctActive(bool v)
{
    if (v == m_HiddenFunctActive) return;
    if (m_panlResponding) writeRoomLog("HiddenFunctActive=" + tf(v), lmChange);
    dataChanged = true;
    m_HiddenFunctActive = v;
}

#undef ROOM_CHANGED

// ---------------------------------------------------------------- log, notes, row

QString roomObj::roomLogFile() const { return logPath + QLatin1Char('/') + m_host + QLatin1String(".log"); }
QString roomObj::roomNotesFile() const { return logPath + QLatin1Char('/') + m_host + QLatin1String(".txt"); }

void roomObj::writeRoomLog(const QByteArray& msg, qint32 level)
{
    if (level < lmError || level > lmHttp) return;
    if (level == lmChange) {
        lastStateChgTime = timeServerData;
        m_changeInParse = true;
    }
    if (m_loggingLvl < logThresholds[level]) return;
    // No folder, or a host that may not name a file: the line is dropped.
    if (!m_hostAccepted || logPath.isEmpty()) return;
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray line = now.toString(QStringLiteral("yyyy/MM/dd-hh:mm:ss")).toLatin1();
    line += " <lt> [";
    line += m_host.toLatin1();
    line += ']';
    line += logTags[level];
    line += msg;
    line += "\r\n";
    // Inside one run of the state machine the log stays open (a run may log thousands of
    // lines); it is closed when the run ends, so every line is on disk once the event is
    // handled. Outside a run a line opens and closes the file.
    if (m_inRun) {
        if (!m_logRun) {
            m_logRun = std::make_unique<QFile>(roomLogFile());
            if (!m_logRun->open(QIODevice::WriteOnly | QIODevice::Append)) return; // dropped, tried once a run
        }
        if (m_logRun->isOpen()) m_logRun->write(line);
        return;
    }
    QFile f(roomLogFile());
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(line);
}

roomObj::logRunScope::logRunScope(roomObj& r) : room(r)
{
    if (room.m_inRun) return; // a run inside a run keeps the outer one's file
    room.m_inRun = true;
    owner = true;
}

roomObj::logRunScope::~logRunScope()
{
    if (!owner) return;
    room.m_logRun.reset(); // closed: the run's lines are on disk
    room.m_inRun = false;
}

void roomObj::refreshGridRow()
{
    shownPasswordNeeded = passwordNeeded;
    if (gVistrel) gVistrel->updateRowData(m_host);
}

void roomObj::gNoteEditor_txtChanged(const QString& text)
{
    notes = text;
    refreshGridRow();
    writeNotesFile();
}

// The notes file holds one field: the text in double quotes, then CR LF. A double quote
// inside the text is written twice, so the text reads back whole; files without one keep
// exactly the plain form.
void roomObj::writeNotesFile() const
{
    if (!m_hostAccepted || logPath.isEmpty()) return;
    QString body = notes;
    body.replace(QLatin1Char('"'), QLatin1String("\"\""));
    QFile f(roomNotesFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write("\"" + body.toUtf8() + "\"\r\n");
}

void roomObj::readNotesFile()
{
    if (!m_hostAccepted || logPath.isEmpty()) return;
    if (notesFilesPresent && !notesFilesPresent->contains(m_host + QLatin1String(".txt"))) return;
    QFile f(roomNotesFile());
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray all = f.readAll();
    f.close();
    const qsizetype first = all.indexOf('"');
    const qsizetype last = all.lastIndexOf('"');
    if (first < 0 || last <= first) return;
    QByteArray body = all.mid(first + 1, last - first - 1);
    body.replace("\"\"", "\"");
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(body);
    // Notes written by an older program are in a single-byte code page.
    if (utf8.hasError()) text = QString::fromLatin1(body);
    notes = text;
}
