// Life cycle, worker event handlers (the reply path), the per-room log and notes.
#include "room/roomObj.h"

#include "room/VistrelCommon.h"
#include "platform/desktopShell.h"
#include "platform/unzipCtrl.h"
#include "worker/httpClientCls2.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace {
QByteArray num(qint64 n) { return QByteArray::number(n); }

// Tags of the log levels, eight characters each.
constexpr const char* logTags[] = {"  ERROR ", " CHANGE ", " ACTION ", "  DEBUG ", "  HTTP  "};
// Lowest room threshold at which each level is written (the worker's traces always are).
constexpr qint32 logThresholds[] = {1, 2, 2, 3, 0};
} // namespace

roomObj::roomObj(QObject* parent) : QObject(parent), oHTTPcli(std::make_unique<httpClientCls2>()) { init(); }

roomObj::roomObj(std::unique_ptr<httpClientCls2> cli, QObject* parent) : QObject(parent), oHTTPcli(std::move(cli))
{
    init();
}

namespace {
// The connection of a room that never polls.
class noDeviceLink final : public httpClientCls2 {
public:
    noDeviceLink() : httpClientCls2(noWorker{}) {}
};
} // namespace

namespace {
std::function<std::unique_ptr<iIpAddrDialog>()> gIpAddrDialogMaker;
std::function<std::unique_ptr<iIpAddrDialog>()> gDesktopIpAddrDialogMaker;
} // namespace

std::unique_ptr<iIpAddrDialog> makeIpAddrDialog()
{
    if (gIpAddrDialogMaker) return gIpAddrDialogMaker();
    if (gDesktopIpAddrDialogMaker) return gDesktopIpAddrDialogMaker();
    return nullptr;
}

void setIpAddrDialogMaker(std::function<std::unique_ptr<iIpAddrDialog>()> maker)
{
    gIpAddrDialogMaker = std::move(maker);
}

void setDesktopIpAddrDialogMaker(std::function<std::unique_ptr<iIpAddrDialog>()> maker)
{
    gDesktopIpAddrDialogMaker = std::move(maker);
}

std::unique_ptr<roomObj> roomObj::unpolled(QObject* parent)
{
    auto r = std::make_unique<roomObj>(std::make_unique<noDeviceLink>(), parent);
    // Whether it has credentials is what its state says: none is looked up in this program's
    // settings for it (a console adds tens of thousands of such rooms at once).
    r->m_credRead = true;
    return r;
}

void roomObj::init()
{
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

// Made for the first package a room updates: most rooms never see one.
unzipCtrl& roomObj::unzip()
{
    if (!unzipCtl) unzipCtl = std::make_unique<unzipCtrl>();
    return *unzipCtl;
}

void roomObj::connectClient()
{
    connect(oHTTPcli.get(), &httpClientCls2::httpReturn, this, &roomObj::oHTTPcli_httpReturn);
    connect(oHTTPcli.get(), &httpClientCls2::timerExpiry, this, &roomObj::oHTTPcli_timerExpiry);
    connect(oHTTPcli.get(), &httpClientCls2::httpDebug, this, &roomObj::oHTTPcli_httpDebug);
    connect(oHTTPcli.get(), &httpClientCls2::workerLost, this, &roomObj::oHTTPcli_workerLost);
    // The status line comes only in answer to debugOn: it is heard from the first one on.
    m_clientDebug = false;
    m_clientStatusHeard = false;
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
    if (logWillWrite(lmAction)) writeLogLine("START MONITORING" + QByteArray(46, '-'), lmAction);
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
    platform::desktopShell().startDetached(
        QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("to"), m_host});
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
    if (httpRet != 200 && httpRet != eHttpRetPutProgress && logWillWrite(lmDebug))
        writeLogLine("httpRet = " + num(httpRet), lmDebug);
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
        setRoomTCPStatus(tcpRet == 10060   ? TCPErrorConnectionTimeout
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
        // Credentials entered while the request was out are not the ones refused.
        if (sReqCredentials == m_credChanges) passwordNeeded = true;
        else writeRoomLog("refusal of the credentials replaced since ignored", lmDebug);
        setRoomHttpStatus(eRoomHttpStatus::HTTPneedsAuthorization);
        break;
    case 403: setRoomHttpStatus(eRoomHttpStatus::HTTPneedsAuthorization); break;
    case 404: setRoomHttpStatus(eRoomHttpStatus::HTTPCantFindInfoPage); break;
    default: setRoomHttpStatus(eRoomHttpStatus::HTTPUnknownResponse); break;
    }
    responseCnt = responseCnt >= 65001 ? 0 : responseCnt + 1;
    roomFSM(evHttpResponse, retData);
    if (iRoomList* list = roomServices::roomList()) list->roomPolled(*this, roomNews::replyHandled);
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
    if (iRoomList* list = roomServices::roomList()) list->roomPolled(*this, roomNews::workerLost);
    if (sWorkerLost) return;
    sWorkerLost = true;
    // Starting a new worker is the program's (one start at a time, pausing longer after
    // each failed one); the room shows the failure until a new worker answers, then
    // starts over on it.
    oHTTPcli->whenWorkerBack(this, [this] { reconnectWorker(); });
}

// ---------------------------------------------------------------- log, notes, row

QString roomObj::roomLogFile() const { return logPath + QLatin1Char('/') + m_host + QLatin1String(".log"); }
QString roomObj::roomNotesFile() const { return logPath + QLatin1Char('/') + m_host + QLatin1String(".txt"); }

void roomObj::writeRoomLog(QByteArrayView msg, qint32 level)
{
    if (logWillWrite(level)) writeLogLine(msg, level);
}

bool roomObj::logWillWrite(qint32 level)
{
    if (level < lmError || level > lmHttp) return false;
    if (level == lmChange) {
        lastStateChgTime = timeServerData;
        m_changeInParse = true;
    }
    if (m_loggingLvl < logThresholds[level]) return false;
    // No folder, or a host that may not name a file: the line is dropped.
    return m_hostAccepted && !logPath.isEmpty();
}

void roomObj::writeLogLine(QByteArrayView msg, qint32 level)
{
    // Made in one buffer kept for the thread: a line costs no heap block once the first
    // lines have grown it.
    thread_local QByteArray line;
    line.resize(0);
    line += logClockText();
    line += " <lt> [";
    appendHost(line);
    line += ']';
    line += logTags[level];
    line += msg;
    line += "\r\n";
    // Inside one run of the state machine the log stays open (a run may log thousands of
    // lines); it is closed when the run ends, so every line is on disk once the event is
    // handled. Outside a run a line opens and closes the file.
    if (m_inRun) {
        if (m_logFd == logNotOpen) m_logFd = openRoomLog();
        if (m_logFd >= 0) writeWhole(m_logFd, line);
        return; // the file would not open: the run's lines are dropped, tried once a run
    }
    const int fd = openRoomLog();
    if (fd < 0) return;
    writeWhole(fd, line);
    ::close(fd);
}

// The date and time of a line's head, in local time. They change once a second, and
// reading the local time costs a look at the time-zone file: the text is made once for
// every second in which lines are written.
const QByteArray& roomObj::logClockText()
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QByteArray text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy/MM/dd-hh:mm:ss")).toLatin1();
    }
    return text;
}

// The host in Latin-1 (as toLatin1 gives it) straight into out. A host that may name a file
// or be sent is an address or a host name: ASCII.
void roomObj::appendHost(QByteArray& out) const
{
    const qsizetype at = out.size();
    out.resize(at + m_host.size());
    char* to = out.data() + at;
    for (const QChar c : m_host) *to++ = c.unicode() < 256 ? char(c.unicode()) : '?';
}

// The log is opened for appending and made when missing, private to the user; a link in
// its place is not followed.
int roomObj::openRoomLog() const
{
    // The folder's name in the file system's encoding, made again only when the folder changes.
    thread_local QString folder;
    thread_local QByteArray encodedFolder;
    if (folder != logPath) {
        folder = logPath;
        encodedFolder = QFile::encodeName(logPath);
    }
    thread_local QByteArray path;
    path.resize(0);
    path += encodedFolder;
    path += '/';
    appendHost(path);
    path += ".log";
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : logFailed;
}

void roomObj::writeWhole(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the rest of the line is dropped
        p += n;
        left -= n;
    }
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
    if (room.m_logFd >= 0) ::close(room.m_logFd); // the run's lines are on disk
    room.m_logFd = logNotOpen;
    room.m_inRun = false;
}

void roomObj::refreshGridRow()
{
    shownPasswordNeeded = passwordNeeded;
    if (iRoomList* list = roomServices::roomList()) list->updateRowData(m_host);
}

void roomObj::gNoteEditor_txtChanged(const QString& text) { setNotes(text); }

void roomObj::setNotes(const QString& text)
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
