// Status page dispatch and the two status formats: "1.0" (a panel behind a network
// interface) and "2.0" (a room controller).
#include "room/roomObj.h"

#include "room/VistrelCommon.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {
QByteArray num(qint64 n) { return QByteArray::number(n); }

// A conversion that failed while a page was parsed: its number and description go into
// the internal-error alert.
struct parseFault {
    int number;
    const char* description;
};
constexpr parseFault overflowFault{6, "Overflow"};
constexpr parseFault typeMismatchFault{13, "Type mismatch"};

// The lenient number reading of the status pages: blanks anywhere are ignored; a sign,
// digits, a decimal point and an exponent are read up to the first character that does
// not fit; no number at all reads as 0.
double lenientNumber(const QByteArray& v)
{
    // Read on every page for a dozen keys: the short texts stay in std::string's own
    // buffer instead of a heap block each.
    std::string s;
    for (char c : v)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
    size_t i = 0;
    std::string out;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        out += s[i++];
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        out += s[i++];
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            out += s[i++];
            digits = true;
        }
    }
    if (!digits) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        std::string ex = "e";
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ex += s[j++];
        bool exDigits = false;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            ex += s[j++];
            exDigits = true;
        }
        if (exDigits) out += ex;
    }
    return std::strtod(out.c_str(), nullptr);
}

// Nearest whole number, halves to the even neighbour, as a signed 16-bit number.
qint16 toInt16(double d)
{
    const double r = std::nearbyint(d);
    if (!(r >= -32768.0 && r <= 32767.0)) throw overflowFault;
    return qint16(r);
}

qint16 wholeNumber(const QByteArray& v) { return toInt16(lenientNumber(v)); }

QByteArray decimalText(const QByteArray& v)
{
    const double d = lenientNumber(v);
    if (d == std::floor(d) && std::fabs(d) < 1e15) return QByteArray::number(qint64(d));
    return QByteArray::number(d, 'g', 15);
}

// The strict conversion: the whole text (blanks around it aside) must be a number.
double strictNumber(const QByteArray& v)
{
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok);
    if (!ok) throw typeMismatchFault;
    return d;
}

QByteArray internalErrorAlert(const parseFault& f)
{
    return "Internal Error;An error orccured while parsing the response.\r\n(" + num(f.number) + ")" + f.description;
}

// The keys of one status page, found in a single pass: a key is what stands between a
// line feed and the first "=" after it on that line. A lookup gives what getKeyValue gives
// for a line feed, the key and "=": the first such line, its value up to the next CR LF
// (or the end of the page). Every key of a page is looked up, most of them once: one pass
// over the page instead of one search per key. A key that holds "=" itself (the schedule
// entry "E=", whose line reads "E==...") ends past the first "=" of its line, so the index
// cannot know it: it is searched for in the page as getKeyValue does.
class pageIndex {
public:
    explicit pageIndex(const QByteArray& page) : m_page(page)
    {
        // The entries live in storage kept for the thread: a page costs no block for them.
        m_entries.swap(spareEntries());
        m_entries.clear();
        m_entries.reserve(128);
        const char* const begin = page.constData();
        const char* const end = begin + page.size();
        for (const char* nl = static_cast<const char*>(std::memchr(begin, '\n', size_t(end - begin))); nl;) {
            const char* const keyStart = nl + 1;
            const char* const next = keyStart < end
                                         ? static_cast<const char*>(std::memchr(keyStart, '\n', size_t(end - keyStart)))
                                         : nullptr;
            const char* const lineEnd = next ? next : end;
            if (const char* eq = static_cast<const char*>(std::memchr(keyStart, '=', size_t(lineEnd - keyStart)))) {
                entry e;
                e.keyAt = keyStart - begin;
                e.keySize = eq - keyStart;
                e.packed = pack(keyStart, e.keySize);
                e.valueAt = eq + 1 - begin;
                m_entries.push_back(e);
            }
            nl = next;
        }
    }

    ~pageIndex() { m_entries.swap(spareEntries()); }
    pageIndex(const pageIndex&) = delete;
    pageIndex& operator=(const pageIndex&) = delete;

    // False (and out untouched) when the page holds no line of that key.
    bool find(QByteArrayView key, QByteArray& out) const
    {
        QByteArrayView v;
        if (!view(key, v)) return false;
        if (v.isEmpty()) {
            out = m_page.mid(v.data() - m_page.constData(), 0);
            return true;
        }
        // Into out's own block where it has one that nobody shares: most values are read
        // on every page and most are not kept, so one block serves a whole page.
        out.resize(v.size());
        std::memcpy(out.data(), v.data(), size_t(v.size()));
        return true;
    }

    // The same value as a view into the page, valid while the page is.
    bool view(QByteArrayView key, QByteArrayView& out) const
    {
        if (key.contains('=')) return viewBySearch(key, out);
        const quint64 packed = pack(key.data(), key.size());
        for (const entry& e : m_entries) {
            if (e.packed != packed || e.keySize != key.size()) continue;
            if (key.size() > 8 && std::memcmp(m_page.constData() + e.keyAt, key.data(), size_t(key.size())) != 0)
                continue;
            qsizetype end = m_page.indexOf("\r\n", e.valueAt);
            if (end < 0) end = m_page.size();
            out = QByteArrayView(m_page).sliced(e.valueAt, end - e.valueAt);
            return true;
        }
        return false;
    }

private:
    bool viewBySearch(QByteArrayView key, QByteArrayView& out) const
    {
        const QByteArray pattern = '\n' + key.toByteArray() + '=';
        const qsizetype at = m_page.indexOf(pattern);
        if (at < 0) return false;
        const qsizetype valueAt = at + pattern.size();
        qsizetype end = m_page.indexOf("\r\n", at);
        if (end < 0) end = m_page.size();
        out = QByteArrayView(m_page).sliced(valueAt, end - valueAt);
        return true;
    }
    struct entry {
        quint64 packed; // the key's first eight bytes
        qsizetype keyAt, keySize, valueAt;
    };
    static quint64 pack(const char* p, qsizetype n)
    {
        quint64 v = 0;
        std::memcpy(&v, p, size_t(std::min<qsizetype>(n, 8)));
        return v;
    }
    static std::vector<entry>& spareEntries()
    {
        thread_local std::vector<entry> spare;
        return spare;
    }
    const QByteArray& m_page;
    std::vector<entry> m_entries;
};

// Lookups in a page that stop at the first missing key: it makes the page invalid (and the
// value empty), and every later lookup finds nothing.
class pageReader {
public:
    pageReader(const pageIndex& page, bool& valid) : m_page(page), m_valid(valid) {}
    template <typename T>
    bool operator()(QByteArrayView key, T& out)
    {
        if (!m_valid) return false;
        if constexpr (std::is_same_v<T, QByteArrayView>) m_valid = m_page.view(key, out);
        else m_valid = m_page.find(key, out);
        if (!m_valid) out = T();
        return m_valid;
    }

private:
    const pageIndex& m_page;
    bool& m_valid;
};

// Where a status page's derived text is made: a buffer kept for the thread, so that a page
// whose text came out as before costs no block.
QByteArray& scratchText()
{
    thread_local QByteArray text;
    text.resize(0);
    return text;
}

// Keeps made as kept unless it differs; a copy of its own, so the scratch keeps its block.
void keepText(QByteArray& kept, const QByteArray& made)
{
    if (kept != made) kept = QByteArray(made.constData(), made.size());
}

// The fields of text between the separators, when there are exactly N of them.
template <size_t N>
bool splitExactly(QByteArrayView text, char sep, QByteArrayView (&out)[N])
{
    qsizetype from = 0;
    for (size_t i = 0; i < N; ++i) {
        const qsizetype at = i + 1 < N ? text.indexOf(sep, from) : text.size();
        if (at < 0) return false;
        out[i] = text.sliced(from, at - from);
        from = at + 1;
    }
    return out[N - 1].indexOf(sep) < 0;
}

// A statistics reset as milliseconds since the epoch, or none: each text is read once (the
// date formats are tried in turn, in local time), since a device sends the same text until
// its statistics are reset again.
std::optional<qint64> statsResetMs(const QByteArray& text);

// Date and time texts that a statistics reset has been seen written in.
QDateTime parseDeviceDateTime(const QByteArray& text)
{
    // clang-format off
    static const char* const formats[] = {
        "yyyy-MM-dd hh:mm:ss", "yyyy-MM-ddThh:mm:ss", "yyyy/MM/dd hh:mm:ss", "MM/dd/yyyy hh:mm:ss",
        "M/d/yyyy h:mm:ss AP", "M/d/yyyy h:mm:ss", "yyyy-MM-dd hh:mm",   "yyyy/MM/dd hh:mm",
        "MM/dd/yyyy hh:mm",    "yyyy-MM-dd",          "yyyy/MM/dd",          "MM/dd/yyyy",
        "M/d/yyyy",
    };
    // clang-format on
    const QString s = QString::fromLatin1(text.trimmed());
    for (const char* f : formats) {
        const QDateTime d = QDateTime::fromString(s, QLatin1String(f));
        if (d.isValid()) return d;
    }
    return {};
}

std::optional<qint64> statsResetMs(const QByteArray& text)
{
    static QHash<QByteArray, std::optional<qint64>> seen;
    if (const auto it = seen.constFind(text); it != seen.constEnd()) return *it;
    if (seen.size() >= 65536) seen.clear();
    const QDateTime d = parseDeviceDateTime(text);
    const std::optional<qint64> ms = d.isValid() ? std::optional<qint64>(d.toMSecsSinceEpoch()) : std::nullopt;
    seen.insert(text, ms);
    return ms;
}

// clang-format off
constexpr struct {
    qint16 id;
    const char* name;
} deviceEventNameTable[] = {
    {0, "EV_POWER_ON_BUTTON"},      {1, "EV_POWER_TOGGLE"},       {2, "EV_POWER_OFF_BUTTON"},
    {3, "EV_VOLUME_UP"},            {4, "EV_VOLUME_DOWN"},        {5, "EV_SCREEN_UP"},
    {6, "EV_SCREEN_DOWN"},          {8, "EV_SELECTION_1"},        {9, "EV_SELECTION_2"},
    {10, "EV_SELECTION_3"},         {11, "EV_SELECTION_4"},       {12, "EV_SELECTION_5"},
    {13, "EV_SELECTION_6"},         {14, "EV_SELECTION_7"},       {15, "EV_SELECTION_8"},
    {16, "EV_AUXILIARY_1"},         {17, "EV_AUXILIARY_2"},       {18, "EV_AUXILIARY_3"},
    {19, "EV_AUXILIARY_4"},         {20, "EV_GHV_NW"},            {21, "EV_GHV_NE"},
    {22, "EV_GHV_SW"},              {23, "EV_GHV_SE"},            {24, "EV_GHV_ADJ_UP"},
    {25, "EV_GHV_ADJ_RIGHT"},       {26, "EV_GHV_ADJ_DOWN"},      {27, "EV_GHV_ADJ_LEFT"},
    {28, "EV_GHV_PLAY"},            {29, "EV_GHV_REWIND"},        {30, "EV_GHV_FAST_FWD"},
    {31, "EV_GHV_STOP"},            {32, "EV_GHV_PREVIOUS"},      {33, "EV_GHV_NEXT"},
    {34, "EV_GHV_PAUSE"},           {35, "EV_GHV_CHANNEL_UP"},    {36, "EV_GHV_CHANNEL_DN"},
    {37, "EV_GHV_ENTER"},           {39, "EV_MODE_SWITCH"},       {200, "EV_ON_AUTOMATION"},
    {201, "EV_OFF_AUTOMATION"},     {202, "EV_STARTUP"},          {203, "EV_CUSTOM_LIST1"},
    {204, "EV_CUSTOM_LIST2"},       {205, "EV_CUSTOM_LIST3"},     {206, "EV_CUSTOM_LIST4"},
    {207, "EV_CUSTOM_LIST5"},       {208, "EV_CUSTOM_LIST6"},     {209, "EV_CUSTOM_LIST7"},
    {210, "EV_CUSTOM_LIST8"},       {211, "EV_CUSTOM_LIST9"},     {212, "EV_VOLUME_ABSOLUTE"},
    {213, "EV_POWER_POLL_QRY"},     {214, "EV_BULB_LIFE_QRY"},    {215, "EV_TEST_CMD"},
    {216, "EV_SENSE1_OPEN"},        {217, "EV_SENSE1_CLOSE"},     {218, "EV_SENSE2_OPEN"},
    {219, "EV_SENSE2_CLOSE"},       {220, "EV_BULB_LIFE_QRY_MATCH"}, {221, "EV_BUTTON_EMAIL"},
    {222, "EV_BUTTON_EMERGENCY"},   {226, "EV_AUX_AUDIO_TOGGLE"}, {227, "EV_AUX_AUDIO_ON"},
    {228, "EV_AUX_AUDIO_OFF"},      {229, "EV_SET_LOGLEVEL"},     {230, "EV_PANEL_LOCK"},
    {231, "EV_PANEL_UNLOCK"},       {232, "EV_IR_LEARN"},         {233, "EV_MANDATORY_OFF"},
    {234, "EV_MANDATORY_ON"},       {235, "EV_RESET_STATS"},      {236, "EV_IDENTIFY"},
    {237, "EV_EMAIL_STATS"},        {238, "EV_SET_LAMP_HRS"},     {239, "EV_SYSTEM_RESET"},
    {240, "EV_RESET_SW"},           {241, "EV_RS232_CABLE_INVALID"}, {242, "EV_POLLING_REPLY_RCVD"},
    {243, "EV_RELAY_OPEN"},         {244, "EV_RELAY_CLOSE"},      {245, "EV_IR_LEARN_GOTCODE"},
    {246, "EV_RS232_REPLY_DIRTY"},  {247, "EV_POWER_POLL_SENT"},  {248, "EV_POWERPOLL_SUCCESS"},
    {249, "EV_POWERPOLL_FAIL"},     {250, "EV_RESET_ALERTS_FLAGS"},
};
// clang-format on
static_assert(std::size(deviceEventNameTable) == 86);

// Panel power codes (key "9"): lamp state and whether a hidden function is active.
// Code 2 turns into PowerAttemptWhileLocked when the panel is locked.
// clang-format off
constexpr struct {
    qint32 lamp;
    bool hidden;
} panelPowerCodes[] = {
    {eLampState::Off, false},   {eLampState::On, false},    {eLampState::Warm1NoControl, false},
    {eLampState::Warm2, false}, {eLampState::On, true},     {eLampState::Invalid, false},
    {eLampState::Warm2, true},  {eLampState::Invalid, false}, {eLampState::LampRestrikeAfterCool, false},
    {eLampState::NotConfigured, false},
};
// clang-format on
} // namespace

// ---------------------------------------------------------------- dispatch

QByteArray roomObj::blankKeyLine(const QByteArray& key, const QByteArray& text)
{
    const qsizetype p = text.indexOf(key);
    if (p < 0) return text;
    const qsizetype e = text.indexOf("\r\n", p);
    if (e < 0) return text;
    QByteArray out = text;
    for (qsizetype i = p; i < e; ++i) out[i] = ' ';
    return out;
}

// Whether the two pages are equal once the line of key is blanked in each (blankKeyLine),
// without copying them when that line stands at the same place in both.
bool roomObj::sameApartFromLine(const QByteArray& key, const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    auto span = [&](const QByteArray& t) -> std::pair<qsizetype, qsizetype> {
        const qsizetype p = t.indexOf(key);
        const qsizetype e = p < 0 ? -1 : t.indexOf("\r\n", p);
        return e < 0 ? std::pair<qsizetype, qsizetype>(-1, -1) : std::pair(p, e);
    };
    const auto sa = span(a);
    if (sa != span(b)) return blankKeyLine(key, a) == blankKeyLine(key, b);
    if (sa.first < 0) return a == b;
    return std::memcmp(a.constData(), b.constData(), size_t(sa.first)) == 0 &&
           std::memcmp(a.constData() + sa.second, b.constData() + sa.second, size_t(a.size() - sa.second)) == 0;
}

bool roomObj::parseRoomData(const QByteArray& page)
{
    if (page.contains("\r\n_q0=")) {
        writeRoomLog("left over cmd", lmDebug);
        return false;
    }
    roomData = page;
    bool found = false;
    const QByteArrayView format = keyValueView("format", roomData, found);
    bool result;
    if (format == "1.0" || format == "2.0") {
        const QByteArray clockKey = format == "1.0" ? QByteArrayLiteral("\ng=") : QByteArrayLiteral("\ntC=");
        if (!sameApartFromLine(clockKey, prevRoomData, roomData)) {
            if (format == "1.0") parseRoomDataPanel();
            else parseRoomDataTQXv1_0();
            result = dataChanged;
        } else {
            // The same schedule: the schedule text, when made, may come from this page.
            if (m_schedFormat != schedFormat::none && m_schedPage.constData() == prevRoomData.constData())
                m_schedPage = roomData;
            result = false;
        }
    } else {
        setRoomHttpStatus(eRoomHttpStatus::HTTPinfoPageNotValid);
        result = true;
    }
    prevRoomData = roomData;
    return result;
}

// ---------------------------------------------------------------- format "1.0"

// The device clock of the page being parsed. A change seen earlier on the same page
// happened at this clock, not at the previous page's (the first page would leave the
// change time empty).
void roomObj::takeClock(const QByteArray& clock)
{
    timeServerData = clock;
    if (m_changeInParse) lastStateChgTime = clock;
}

void roomObj::parseRoomDataPanel()
{
    dataIsValid = true;
    m_changeInParse = false;
    setProjCableConnected(true);
    // Every key is looked up as a line feed, the key and "="; the first missing key makes
    // the page invalid and stops all further lookups.
    const pageIndex page(roomData);
    pageReader look(page, dataIsValid);
    try {
        QByteArray v;
        QByteArrayView productId, deviceId, panelFw; // views into the page
        qint16 powerCode = 0;
        look("d_id", deviceId);
        look("p_id", productId);
        if (look("3", v)) setPanlResponding(v.isEmpty());
        if (look("4", v)) setProjResponding(v.isEmpty());
        if (look("5", v)) setPanelLocked(v == "2");
        if (look("E", v)) setRoomName(v);
        if (look("8", v)) setVolumeLevel(wholeNumber(v));
        if (look("L", v)) setProjDriver(v);
        if (look("H", v)) setPanelConfigTimestamp(v);
        if (look("P", v)) setProjectorHours(wholeNumber(v));
        if (look("Q", v)) setProjectorMaxHrs(wholeNumber(v));
        if (look("f", v)) setSchedActive(v.isEmpty());
        if (look("z", v)) setLastStatsReset(v);
        if (look("2", v)) setAuxAudioActive(v == "1");
        if (look("O", v)) setTrackLampHours(v.isEmpty());
        if (look("J", v)) setAFVPPresent(v.isEmpty());
        if (look("6", v)) setProjIsPolling(v.isEmpty());
        if (look("q1", v)) setWevloIsPolling(v == "1");
        if (look("y", v)) setStatusBits(unescapeString(v));
        if (look("o", v)) setOstrikFWVer(v);
        if (look("p", v)) setOstrikWRVer(v);
        if (look("g", v)) takeClock(v);
        look("G", panelFw);
        if (look("9", v)) powerCode = wholeNumber(v);

        // The 28 schedule entries must all be there; the text is made from them when read.
        for (int n = 1; n <= 28 && dataIsValid; ++n) {
            const char key[] = {'j', char('0' + n / 10), char('0' + n % 10)};
            QByteArrayView entry;
            dataIsValid = page.view(QByteArrayView(key, 3), entry);
        }
        if (dataIsValid) {
            m_schedPage = roomData;
            m_schedFormat = schedFormat::panel;
        }

        const int legends = inputLegendCnt();
        for (int i = 1; i <= legends; ++i) {
            const char key = char('a' + i - 1);
            if (look(QByteArrayView(&key, 1), v)) setInputLegend(i, v.replace('|', ' '));
        }
        if (look("T", v)) setDailyOnHrs(wholeNumber(v));
        if (look("U", v)) setWeeklyOnHrs(wholeNumber(v));
        // A value the property cannot hold is a failed write: the parse ends with it,
        // rather than computing the input shares against the old hours.
        if (look("Z", v) && !setHrsSinceLastReset(decimalText(v))) throw overflowFault;
        for (int i = 1; i <= 4; ++i) {
            const char key = char('V' + i - 1);
            if (look(QByteArrayView(&key, 1), v)) setInputStatPct(i, wholeNumber(v));
        }
        for (int i = 1; i <= legends; ++i) {
            const char key[] = {'M', char('0' + i)}; // at most eight inputs
            if (!look(QByteArrayView(key, 2), v)) break;
            if (v == "1") {
                setCurrentSelection(qint16(i));
                break;
            }
        }

        if (dataIsValid) {
            if (productId != "1") setRoomHttpStatus(eRoomHttpStatus::UnknownProductDeviceID);
            else if (deviceId != "2") setRoomHttpStatus(eRoomHttpStatus::UnknownNetworkDeviceID);
            if (panelFw == "00.00") setPanelFWver(QByteArray());
            else if (m_panelFWver != panelFw) setPanelFWver(panelFw.toByteArray());
            setTimeResponding(!timeServerData.isEmpty());
            const QByteArray bits = m_statusBits;
            setVolIsRelative(m_panelFWver >= QByteArray("01.03") && bits.size() == 4 &&
                             !(static_cast<unsigned char>(bits[3]) & 32));
            if (powerCode >= 0 && powerCode < qint16(std::size(panelPowerCodes))) {
                qint32 lamp = panelPowerCodes[powerCode].lamp;
                if (powerCode == 2 && m_panelLocked) lamp = eLampState::PowerAttemptWhileLocked;
                setProjectorPower(lamp);
                setHiddenFunctActive(panelPowerCodes[powerCode].hidden);
            } else {
                setProjectorPower(eLampState::Invalid);
                setHiddenFunctActive(false);
            }
            if (!dataChanged) return;
        }

        alertMsgs.clear();
        if (!dataIsValid) {
            alertMsgs.append("Invalid message;The web page that serves the status is incomplete.");
            return;
        }
        if (!m_panlResponding)
            alertMsgs.append(
                "Panel is not responding;The panel does not seem to be\r\ncommunicating with the OstrikNet.");
        if (m_projIsPolling && !m_projResponding)
            alertMsgs.append(
                "Projector is not responding!;The projector does not seem to be\r\ncommunicating with the Kelvora.");
        if (!m_timeResponding)
            alertMsgs.append("Timeserver is not responding;Check the configuration\r\nof the timeserver.");
    } catch (const parseFault& f) {
        alertMsgs.clear();
        alertMsgs.append(internalErrorAlert(f));
    }
}

// ---------------------------------------------------------------- schedule text

const QByteArray& roomObj::schedInfo() const
{
    if (m_schedFormat == schedFormat::none) return m_schedInfo;
    const pageIndex page(m_schedPage);
    QByteArray& s = scratchText();
    if (m_schedFormat == schedFormat::panel) {
        static constexpr const char* rowNames[] = {"   Unlock", "   On", "   Off", "   Lock"};
        s += "   Mon     Tue     Wed     Thu       Fri       Sat      Sun      Event\r\n";
        s.append(103, '-');
        s += "\r\n";
        for (int row = 0; row < 4; ++row) {
            for (int day = 1; day <= 7; ++day) {
                const int n = row * 7 + day;
                const char key[] = {'j', char('0' + n / 10), char('0' + n % 10)};
                QByteArrayView e;
                page.view(QByteArrayView(key, 3), e);
                s += "  ";
                s += e.isEmpty() ? QByteArrayView("__:__ ") : e;
            }
            s += rowNames[row];
            s += "\r\n";
        }
    } else {
        bool header = false;
        for (int n = 1; n <= 32; ++n) {
            QByteArrayView entry;
            const char key[] = {'E', char(48 + n - 1)};
            if (!page.view(QByteArrayView(key, 2), entry)) break;
            if (!header) {
                s += " Date-Range  Time   ---DAYS---   Actions\r\n";
                s.append(68, '-');
                s += "\r\n";
                header = true;
            }
            // "mask,from,to,time-event,event,...,": two parts, the first of four fields; every
            // event is followed by a comma.
            const qsizetype dash = entry.indexOf('-');
            if (dash < 0 || entry.indexOf('-', dash + 1) >= 0) continue;
            QByteArrayView a[4];
            if (!splitExactly(entry.first(dash), ',', a)) continue;
            const QByteArrayView events = entry.sliced(dash + 1);
            qsizetype from = 0;
            for (qsizetype comma; (comma = events.indexOf(',', from)) >= 0; from = comma + 1) {
                if (from == 0) {
                    s += a[1];
                    s += '-';
                    s += a[2];
                    s += ' ';
                    s += a[3];
                    s += "   ";
                    appendDayMask(s, a[0]);
                    s += "   ";
                } else {
                    s.append(52, ' ');
                }
                s += deviceEventName(events.sliced(from, comma - from));
                s += "\r\n";
            }
        }
    }
    keepText(m_schedInfo, s);
    m_schedFormat = schedFormat::none;
    m_schedPage.clear();
    return m_schedInfo;
}

// ---------------------------------------------------------------- format "2.0"

QByteArray roomObj::humanDayMask(QByteArrayView hexText)
{
    QByteArray out;
    appendDayMask(out, hexText);
    return out;
}

void roomObj::appendDayMask(QByteArray& out, QByteArrayView hexText)
{
    const qint16 mask = hexStrToInt(hexText, 2).value_or(0);
    static constexpr char days[] = "SMTWTFS";
    for (int d = 0; d < 7; ++d) out += mask & (1 << d) ? days[d] : '_';
}

QByteArray roomObj::humanDeviceEvent(QByteArrayView hexText) { return QByteArray(deviceEventName(hexText)); }

const char* roomObj::deviceEventName(QByteArrayView hexText)
{
    const qint16 id = hexStrToInt(hexText, 2).value_or(0);
    for (const auto& e : deviceEventNameTable)
        if (e.id == id) return e.name;
    return "";
}

void roomObj::parseRoomDataTQXv1_0()
{
    writeRoomLog("parseRoomDataTQXv1_0", lmDebug);
    dataIsValid = true;
    m_changeInParse = false;
    const pageIndex page(roomData);
    pageReader look(page, dataIsValid);
    try {
        setPanlResponding(true);
        setWevloIsPolling(true);
        setAFVPPresent(false);
        setOstrikWRVer(QByteArray());
        setPanelFWver(QByteArray());
        setTrackLampHours(true);
        setProjResponding(true);

        QByteArray v;
        QByteArrayView buttonName; // a view into the page
        qint16 sd = 0, sp = 0;
        if (look("ver", v)) setTQXFWVer(v);
        if (look("abv", v)) setVolIsRelative(v == "0");
        if (look("sec", v)) setSecLoopStatus(v);
        if (look("cbl", v)) setProjCableConnected(v == "1");
        if (look("ppl", v)) setProjIsPolling(v == "1");
        if (look("v", v)) setVolumeLevel(wholeNumber(v));
        if (look("Sd", v)) sd = wholeNumber(v);
        if (look("Sp", v)) sp = wholeNumber(v);
        if (look("Ss", v)) setAuxAudioActive(v == "5");
        if (look("lk", v)) setPanelLocked(v == "1");
        if (look("Ss", v)) setSecCodeEntry(v == "2");
        if (look("Ss", v)) setHiddenFunctActive(v == "3");
        if (look("i", v)) setCurrentSelection(toInt16(double(wholeNumber(v)) + 1));
        if (look("D", v)) setProjDriver(v);
        if (look("N", v)) setRoomName(v);
        const int legends = inputLegendCnt();
        for (int i = 1; i <= legends; ++i) {
            const char key[] = {'L', char(48 + i - 1)};
            if (look(QByteArrayView(key, 2), v)) setInputLegend(i, v.replace("<br/>", " "));
        }
        if (look("tR", v)) setPanelConfigTimestamp(v);
        if (look("tC", v)) takeClock(v);
        if (look("tS", v)) setLastStatsReset(v);
        if (look("P", v)) setProjectorHours(wholeNumber(v));
        if (look("Q", v)) setProjectorMaxHrs(wholeNumber(v));
        if (look("s8", v) && !setHrsSinceLastReset(decimalText(v))) throw overflowFault;
        if (look("Al", v)) {
            try {
                const auto mask = hexStrToInt(v, 4);
                setTqxAlertsFlags(mask ? std::optional<qint32>(*mask) : std::nullopt);
            } catch (const hexOverflow&) {
                throw overflowFault;
            }
        }
        look("Hb", buttonName);
        for (int i = 1; i <= 8; ++i) {
            const char key[] = {'s', char(48 + i - 1)};
            if (!look(QByteArrayView(key, 2), v)) break;
            const double hours = std::max<double>(m_hrsSinceLastReset, 1);
            setInputStatPct(i, toInt16(strictNumber(v) / hours * 100));
        }

        if (dataIsValid) {
            // The text is made from the entries when read; whether there are any is known now.
            QByteArrayView first;
            m_schedPage = roomData;
            m_schedFormat = schedFormat::tqx;
            setSchedActive(page.view("E0", first));
        }

        if (dataIsValid) {
            setTimeResponding(!timeServerData.isEmpty());
            qint32 lamp;
            switch (sd) {
            case 0:
            case 4:
            case 6: lamp = sp == 1 ? eLampState::LampRestrikeAfterCool : eLampState::Off; break;
            case 1: lamp = eLampState::Warm1NoControl; break;
            case 5: lamp = eLampState::Warm2; break;
            case 7: lamp = eLampState::On; break;
            default: lamp = eLampState::Invalid; break;
            }
            setProjectorPower(lamp);
            // Usage: each figure that cannot be worked out keeps its value.
            if (const std::optional<qint64> reset = statsResetMs(m_lastStatsReset)) {
                const double days = double(QDateTime::currentMSecsSinceEpoch() - *reset) / 86400000.0;
                const double hrs = m_hrsSinceLastReset;
                if (days != 0) {
                    try {
                        setDailyOnHrs(toInt16(hrs / days));
                    } catch (const parseFault&) {}
                    try {
                        setWeeklyOnHrs(toInt16(hrs / (days / 7)));
                    } catch (const parseFault&) {}
                }
            }
            if (!dataChanged) return;
        }

        alertMsgs.clear();
        if (!dataIsValid) {
            alertMsgs.append(
                "TQX upgrade required (data not valid);The web page that serves the status is incomplete.");
            return;
        }
        const qint32 bits = m_tqxAlertsFlags.value_or(0);
        auto bit = [bits](int n) { return (bits & (1 << n)) != 0; };
        if (bit(12))
            alertMsgs.append("Security Button Pressed!;The user pressed the security\r\nalert button.  Send help.");
        if (bit(11))
            alertMsgs.append("'" + buttonName.toByteArray() + "' button Pressed;The user has pressed the '" +
                             buttonName.toByteArray() + "' alert button.");
        if (m_secLoopStatus != "-" && (bit(10) || m_secLoopStatus == "0")) {
            if (m_secLoopStatus == "0")
                alertMsgs.append("Security Loop is open!;The security loop on the TQX\r\nis disconnected.");
            else alertMsgs.append("Security Loop reconnect;The security loop on the TQX\r\nwas reconnected.");
        }
        if (!m_projCableConnected || bit(8)) {
            if (!m_projCableConnected)
                alertMsgs.append(
                    "RS232 cable is disconnected;The TQX does not seem to be\r\n connected to the display device.");
            else
                alertMsgs.append(
                    "RS232 cable reconnect;The RS232 port on the TQX\r\nwas disconnected, but is now reconnected.");
        }
        if (bit(1))
            alertMsgs.append("Many Unlock Attempts;There were excessive failed\r\nattempts to unlock this panel.");
        if (m_projIsPolling && !m_projResponding)
            alertMsgs.append(
                "Projector is not responding!;The projector does not seem to be\r\ncommunicating with the TQX.");
        if (!m_timeResponding)
            alertMsgs.append("Timeserver is not responding;Check the configuration\r\nof the timeserver.");
        if (bit(2)) alertMsgs.append("TQX reconfigured;The TQX was reconfigured sucessfully.");
        if (bit(3)) alertMsgs.append("Power cycled;The TQX experienced an\r\nunexpected power off/on.");
        if (bit(4)) alertMsgs.append("bus device problems;A bus device was\r\nhaving trouble.");
        if (bit(5)) alertMsgs.append("bus device back;A bus device that was having problems\r\nis now back online.");
        if (bit(6)) alertMsgs.append("Unexpected power event;The display in this room\r\nunexpectedly turn on or off.");
        if (bit(7))
            alertMsgs.append("Inactivity Shutdown;The TQX turned off the display\r\nafter a period of inactivity.");
        if (bit(9)) alertMsgs.append("Unexpected reset;The TQX unexpectedly reset.");
        if (bit(13))
            alertMsgs.append("TQX configuration error;There is a problem with\r\nthe TQX's current configuration.");
    } catch (const parseFault& f) {
        alertMsgs.clear();
        alertMsgs.append(internalErrorAlert(f));
    }
}
