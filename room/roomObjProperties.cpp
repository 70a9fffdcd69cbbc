// The room's status properties: their names in the log, the derived ones, and the table
// by which each one is stored, logged and marked.
#include "room/roomObj.h"

#include "room/VistrelCommon.h"
#include "worker/httpClientCls2.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <variant>

namespace {
QByteArray tf(bool b) { return b ? QByteArrayLiteral("True") : QByteArrayLiteral("False"); }
QByteArray num(qint64 n) { return QByteArray::number(n); }

// A value as its change line shows it, unless its row shows it otherwise: appended to the
// line being made, which costs no block of its own.
void appendNumber(QByteArray& out, qint64 n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end - digits);
}
void appendValue(QByteArray& out, bool v) { out += v ? "True" : "False"; }
void appendValue(QByteArray& out, std::integral auto v) { appendNumber(out, v); }
void appendValue(QByteArray& out, const QByteArray& v) { out += v; }

// A value that a row's change line leaves out when asked to: an empty text, a zero.
bool isBlank(const QByteArray& v) { return v.isEmpty(); }
bool isBlank(std::integral auto v) { return v == 0; }

// A value that reports a fault: a flag that is off, a status other than OK (0).
bool reportsFault(bool v) { return !v; }
bool reportsFault(std::integral auto v) { return v != 0; }
} // namespace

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
    static constexpr const char* names[] = {
        "Off",           "Warm1NoControl", "Warm2", "On", "LampRestrikeAfterCool", "!!!PowerAttemptWhileLocked!!!",
        "NotConfigured", "!!!Invalid!!!"};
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
// Every state from the first block write on belongs to a transfer.
bool roomObj::inDownload() const { return fsmState >= cStateWriteBlockOstrik; }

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
    // rooms waits for no worker round trip. A connection object whose traces are off
    // is not asked again below level 3, where its status line would not be written:
    // a long list at level 0 opens without a message to the worker and back per room.
    const bool debug = lvl == 4;
    if (!oHTTPcli || (!debug && !m_clientDebug && lvl < lmDebug)) return;
    if (!m_clientStatusHeard) {
        connect(oHTTPcli.get(), &httpClientCls2::debugStatus, this,
                [this](const QByteArray& st) { writeRoomLog("cliStatus - " + st, lmDebug); });
        m_clientStatusHeard = true;
    }
    oHTTPcli->debugOn(debug);
    m_clientDebug = debug;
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
    if (iRoomList* list = roomServices::roomList()) list->updateOpenConnections(v);
}

// ---------------------------------------------------------------- status properties

// One status property: where its value is kept, the line a change to it writes, and
// whether the change marks the room's data as changed (so its grid row is redrawn).
struct roomObj::propertyRow {
    std::variant<bool roomObj::*, qint16 roomObj::*, qint32 roomObj::*, QByteArray roomObj::*,
                 std::optional<qint32> roomObj::*>
        member;
    // The line reads key=value; an empty key: the value alone; no key: no line.
    const char* key;
    qint32 level;
    bool errorWhenFaulty;   // the line is an error while the value reports a fault
    bool whilePanelAnswers; // a line only while the panel answers
    bool skipBlank;         // no line for an empty text or a zero
    shownAs as;
    bool marks;
};

// How a change line shows the value.
enum class roomObj::shownAs : quint8 { plain, inQuotes, httpStatus, tcpStatus, lampState, inputLegend };

// Each line's conditions are read before the value is stored.
// clang-format off
constexpr roomObj::propertyRow roomObj::propertyRows[] = {
    // member                          key                         level     error  panel  blank  shown as             marks
    {&roomObj::m_secCodeEntry,         nullptr,                    lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_secLoopStatus,        nullptr,                    lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_tqxAlertsFlags,       nullptr,                    lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_weeklyOnHrs,          nullptr,                    lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_dailyOnHrs,           nullptr,                    lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_projectorHours,       nullptr,                    lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_roomHttpStatus,       "roomHttpStatus",           lmDebug,  true,  false, false, shownAs::httpStatus,  true},
    {&roomObj::m_roomTCPStatus,        "roomTCPStatus",            lmDebug,  true,  false, false, shownAs::tcpStatus,   true},
    {&roomObj::m_projIsPolling,        "projIsPolling",            lmDebug,  false, true,  false, shownAs::plain,       true},
    {&roomObj::m_wevloIsPolling,       "OstrikNetIsPolling",       lmDebug,  false, true,  false, shownAs::plain,       true},
    {&roomObj::m_panelLocked,          "panelLocked",              lmChange, false, false, false, shownAs::plain,       true},
    {&roomObj::m_AFVPPresent,          "AFVPPresent",              lmDebug,  false, true,  false, shownAs::plain,       true},
    {&roomObj::m_volIsRelative,        "volIsRelative",            lmDebug,  false, true,  false, shownAs::plain,       true},
    {&roomObj::m_roomName,             "roomName",                 lmDebug,  false, true,  true,  shownAs::inQuotes,    true},
    {&roomObj::m_trackLampHours,       "trackLampHours",           lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_projResponding,       "projResponding",           lmDebug,  true,  true,  false, shownAs::plain,       true},
    {&roomObj::m_projCableConnected,   "projCableConnected",       lmDebug,  true,  false, false, shownAs::plain,       true},
    {&roomObj::m_panlResponding,       "panlResponding",           lmDebug,  true,  false, false, shownAs::plain,       true},
    {&roomObj::m_timeResponding,       "timeResponding",           lmDebug,  true,  false, false, shownAs::plain,       true},
    {&roomObj::m_currentSelection,     "inputSelection",           lmChange, false, true,  true,  shownAs::inputLegend, true},
    {&roomObj::m_volumeLevel,          "volumeLevel",              lmChange, false, true,  false, shownAs::plain,       true},
    {&roomObj::m_projectorMaxHrs,      "projectorMaxHrs",          lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_projectorPower,       "projectorPower",           lmChange, false, true,  false, shownAs::lampState,   true},
    {&roomObj::m_panelFWver,           "panelFirmwareVersion",     lmDebug,  false, true,  true,  shownAs::plain,       true},
    {&roomObj::m_ostrikFWVer,          "ostrikNetFirmwareVersion", lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_TQXFWVer,             "TQXFirmwareVersion",       lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_ostrikWRVer,          "ostrikNetWebromVersion",   lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_panelConfigTimestamp, "panelLastConfiguredOn",    lmDebug,  false, true,  true,  shownAs::inQuotes,    true},
    {&roomObj::m_schedActive,          "schedulerIsActive",        lmDebug,  false, false, false, shownAs::plain,       true},
    {&roomObj::m_projDriver,           "projectorDriver",          lmDebug,  false, true,  true,  shownAs::inQuotes,    true},
    {&roomObj::m_lastStatsReset,       "statisticsResetOn",        lmDebug,  false, false, true,  shownAs::inQuotes,    true},
    {&roomObj::m_auxAudioActive,       "auxAudioActive",           lmChange, false, true,  false, shownAs::plain,       true},
    {&roomObj::m_HiddenFunctActive,    "HiddenFunctActive",        lmChange, false, true,  false, shownAs::plain,       true},
    {&roomObj::m_downloadProgressMsg,  "",                         lmDebug,  false, false, false, shownAs::plain,       false},
    {&roomObj::m_downloadFailureMsg,   "",                         lmDebug,  false, false, false, shownAs::plain,       false},
};
// clang-format on

std::vector<roomObj::statusMember> roomObj::statusMembers()
{
    std::vector<statusMember> out;
    for (const propertyRow& row : propertyRows) out.push_back(row.member);
    return out;
}

template <auto member>
consteval roomObj::propertyRow roomObj::rowOf()
{
    using pointer = decltype(member);
    for (const propertyRow& row : propertyRows)
        if (std::holds_alternative<pointer>(row.member) && std::get<pointer>(row.member) == member) return row;
    throw "a status property without a row";
}

// Stores a changed value, writes its change line and marks the data as changed. The line
// is made only when the logging level writes it: a room polled with logging off formats
// nothing.
template <auto member, typename V>
bool roomObj::store(const V& v)
{
    static constexpr propertyRow row = rowOf<member>();
    auto& kept = this->*member;
    if (kept == v) return false;
    if constexpr (row.key != nullptr) {
        bool due = !row.whilePanelAnswers || m_panlResponding;
        if constexpr (row.skipBlank) due = due && !isBlank(v);
        qint32 level = row.level;
        if constexpr (row.errorWhenFaulty) level = reportsFault(v) ? lmError : level;
        if (due && logWillWrite(level)) {
            ++m_changeLinesMade;
            // Made in a buffer kept for the thread (writeLogLine makes the line in another).
            thread_local QByteArray text;
            text.resize(0);
            if (*row.key) {
                text += row.key;
                text += '=';
            }
            if constexpr (row.as == shownAs::httpStatus || row.as == shownAs::tcpStatus ||
                          row.as == shownAs::lampState) {
                appendNumber(text, v);
                text += '(';
                if constexpr (row.as == shownAs::httpStatus) text += humanRoomHttpStatus(v, HTTPRetCode);
                else if constexpr (row.as == shownAs::tcpStatus) text += humanRoomTcpStatus(v, TCPRetCode);
                else text += humanLampState(v);
                text += ')';
            } else if constexpr (row.as == shownAs::inputLegend) {
                text += inputLegend(v);
            } else if constexpr (row.as == shownAs::inQuotes) {
                text += '"';
                text += v;
                text += '"';
            } else {
                appendValue(text, v);
            }
            writeLogLine(text, level);
        }
    }
    if constexpr (row.marks) dataChanged = true;
    kept = v;
    return true;
}

template <typename T>
void roomObj::keepChange(T& kept, const T& v)
{
    if (kept == v) return;
    kept = v;
    dataChanged = true;
}

void roomObj::setSecCodeEntry(bool v) { store<&roomObj::m_secCodeEntry>(v); }
void roomObj::setSecLoopStatus(const QByteArray& v) { store<&roomObj::m_secLoopStatus>(v); }
void roomObj::setTqxAlertsFlags(std::optional<qint32> v) { store<&roomObj::m_tqxAlertsFlags>(v); }
void roomObj::setWeeklyOnHrs(qint16 v) { store<&roomObj::m_weeklyOnHrs>(v); }
void roomObj::setDailyOnHrs(qint16 v) { store<&roomObj::m_dailyOnHrs>(v); }
void roomObj::setProjectorHours(qint16 v) { store<&roomObj::m_projectorHours>(v); }
void roomObj::setRoomHttpStatus(qint32 v) { store<&roomObj::m_roomHttpStatus>(v); }
void roomObj::setRoomTCPStatus(qint32 v) { store<&roomObj::m_roomTCPStatus>(v); }
void roomObj::setProjIsPolling(bool v) { store<&roomObj::m_projIsPolling>(v); }
void roomObj::setWevloIsPolling(bool v) { store<&roomObj::m_wevloIsPolling>(v); }
void roomObj::setPanelLocked(bool v) { store<&roomObj::m_panelLocked>(v); }
void roomObj::setAFVPPresent(bool v) { store<&roomObj::m_AFVPPresent>(v); }
void roomObj::setVolIsRelative(bool v) { store<&roomObj::m_volIsRelative>(v); }
void roomObj::setRoomName(const QByteArray& v) { store<&roomObj::m_roomName>(v); }
void roomObj::setTrackLampHours(bool v) { store<&roomObj::m_trackLampHours>(v); }
void roomObj::setProjResponding(bool v) { store<&roomObj::m_projResponding>(v); }
void roomObj::setProjCableConnected(bool v) { store<&roomObj::m_projCableConnected>(v); }
void roomObj::setPanlResponding(bool v) { store<&roomObj::m_panlResponding>(v); }
void roomObj::setTimeResponding(bool v) { store<&roomObj::m_timeResponding>(v); }
void roomObj::setCurrentSelection(qint16 v) { store<&roomObj::m_currentSelection>(v); }
void roomObj::setProjectorMaxHrs(qint16 v) { store<&roomObj::m_projectorMaxHrs>(v); }
void roomObj::setProjectorPower(qint32 v) { store<&roomObj::m_projectorPower>(v); }
void roomObj::setPanelFWver(const QByteArray& v) { store<&roomObj::m_panelFWver>(v); }
void roomObj::setOstrikFWVer(const QByteArray& v) { store<&roomObj::m_ostrikFWVer>(v); }
void roomObj::setTQXFWVer(const QByteArray& v) { store<&roomObj::m_TQXFWVer>(v); }
void roomObj::setOstrikWRVer(const QByteArray& v) { store<&roomObj::m_ostrikWRVer>(v); }
void roomObj::setPanelConfigTimestamp(const QByteArray& v) { store<&roomObj::m_panelConfigTimestamp>(v); }
void roomObj::setSchedActive(bool v) { store<&roomObj::m_schedActive>(v); }
void roomObj::setProjDriver(const QByteArray& v) { store<&roomObj::m_projDriver>(v); }
void roomObj::setLastStatsReset(const QByteArray& v) { store<&roomObj::m_lastStatsReset>(v); }
void roomObj::setAuxAudioActive(bool v) { store<&roomObj::m_auxAudioActive>(v); }
void roomObj::setHiddenFunctActive(bool v) { store<&roomObj::m_HiddenFunctActive>(v); }
void roomObj::setDownloadFailureMsg(const QByteArray& v) { store<&roomObj::m_downloadFailureMsg>(v); }

void roomObj::setVolumeLevel(qint16 v)
{
    // Compared and logged as reported; stored at most 7, so a device reporting more
    // changes the value on every page.
    if (store<&roomObj::m_volumeLevel>(v)) m_volumeLevel = qint16(minLong(v, 7));
}

void roomObj::setDownloadProgressMsg(const QByteArray& v)
{
    m_downloadProgressIcon = qint16((m_downloadProgressIcon + 1) & 3);
    store<&roomObj::m_downloadProgressMsg>(v);
}

// ---------------------------------------------------------------- indexed and parsed properties

qint16 roomObj::inputStatPct(int index) const
{
    return index >= 0 && index < 12 ? qint16(m_inputStatPct[size_t(index)]) : qint16(0);
}

bool roomObj::setInputStatPct(int index, qint32 v)
{
    if (index < 0 || index >= 12) return false;
    keepChange(m_inputStatPct[size_t(index)], v);
    return true;
}

QByteArray roomObj::RawLegend(int index) const
{
    return index > 0 && index <= 8 ? m_legends[size_t(index)] : QByteArray();
}

QByteArray roomObj::inputLegend(int index) const
{
    if (index <= 0) return {};
    // Made in one block: the grid's Input cell asks for it every time it draws the row.
    const QByteArray legend = RawLegend(index);
    QByteArray shown;
    shown.reserve(12 + (legend.isEmpty() ? 0 : legend.size() + 3));
    appendNumber(shown, index);
    if (!legend.isEmpty()) shown.append("=\"").append(legend).append('"');
    return shown;
}

bool roomObj::setInputLegend(int index, const QByteArray& v)
{
    if (index <= 0) return true;
    if (index > 8) return false;
    keepChange(m_legends[size_t(index)], v);
    return true;
}

bool roomObj::setHrsSinceLastReset(const QByteArray& v)
{
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::nearbyint(d) > 2147483647.0 || std::nearbyint(d) < -2147483648.0) return false;
    keepChange(m_hrsSinceLastReset, qint32(std::nearbyint(d)));
    return true;
}
