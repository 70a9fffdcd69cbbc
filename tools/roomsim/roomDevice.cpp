/*
 * Simulates one room device, either a controller or a panel, as a block of state that commands
 * change and status pages read back. panelCommand, controllerEvent and interfaceCommand turn
 * incoming keys and event numbers into changes of input, volume, lock, power and stored blocks.
 * Power moves through timed warm-up and cool-down phases that only advance() steps forward.
 * writeStatusPage therefore calls it before writing the controller or panel page, and writeListing
 * lists the stored files. The percent-triplet helpers encode and decode the byte payloads these
 * exchanges carry.
 */
#include "tools/roomsim/roomDevice.h"
#include "tools/roomsim/roomDeviceText.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <ctime>

namespace roomsim {

namespace {

// Hours and similar figures: whole numbers stay whole, others get up to two decimals.
void appendDecimal(std::string& out, double v)
{
    // Whole values are written as integers, and the 1e15 bound keeps the cast to long long exact.
    // Others print with two decimals and lose trailing zeros: 12.5 gives "12.50", then "12.5".
    // 3.0001 gives "3.00", then "3".
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        appendNum(out, static_cast<long long>(v));
        return;
    }
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.2f", v);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    out.append(buf, n);
}

// Writes one "key=number" line ended by crlf.
void appendKeyNum(std::string& out, std::string_view key, long long v)
{
    out.append(key);
    out.push_back('=');
    appendNum(out, v);
    out.append(crlf);
}

// Accepts either case and returns -1 for anything that is not a hex digit, which every caller
// checks.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Strict decoder: every byte must arrive as "%XX", so "%41%4a" gives "AJ" and "%4" fails on
// length. Empty text succeeds with empty output. On failure out keeps whatever was decoded before
// the bad triplet.
bool decodeTriplets(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 3 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 3) {
        int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (text[i] != '%' || hi < 0 || lo < 0) return false;
        out.push_back(char(hi * 16 + lo));
    }
    return true;
}

// Encodes every byte, printable or not, with upper-case digits, so "OK" becomes "%4F%4B".
void appendTriplets(std::string& out, std::string_view data)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned char c : data) {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
}

// Lenient decoder for request paths: a valid "%XX" becomes its byte, while a lone or malformed '%'
// is kept as written. "a%2Fb" gives "a/b" and "50%zz" stays as it is.
std::string percentDecodePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
            out.push_back(char(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2])));
            i += 2;
        } else {
            out.push_back(path[i]);
        }
    }
    return out;
}

roomDevice::roomDevice(const roomConfig& config, int logLimit) : m_config(config), m_logLimit(logLimit)
{
    // Sixteen random bytes from the system generator give a 32-character hex nonce for each
    // device.
    quint64 r[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    m_nonce = QByteArray(reinterpret_cast<const char*>(r), sizeof r).toHex().toStdString();
    m_page.reserve(4096);
    m_state.roomName = "Room " + config.address.toLatin1();
    // A controller gets eight input legends and a set of stored files. A panel gets only its
    // weekly schedule.
    if (config.kind == deviceKind::controller) {
        m_state.legends = {{"PC", "Laptop", "VCR<br/>Deck", "Document Camera", "DVD", "Aux", "Input 7", "Input 8"}};
        auto add = [&](const QByteArray& name, const QByteArray& data) {
            // Files are keyed by the upper-cased name so lookups ignore case, while the record
            // keeps the name as given.
            m_state.files[name.toUpper()] = deviceFile{name, data, "Tue, 05 May 2009 14:03:09 GMT"};
        };
        add("INDEX.HTM", defaultIndexPage);
        // Twenty-two bytes in all.
        add("TQX_CFG.ZIP", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        add("STATUS.JS", "var room = 1;\r\n");
        add("cfg/if.cfg", "dhcp\n192.168.1.50\n255.255.255.0\n192.168.1.1\n");
        // Holds the same text as the stored cfg/if.cfg file.
        m_state.ifConfigText = "dhcp\n192.168.1.50\n255.255.255.0\n192.168.1.1\n";
    } else {
        // A weekday schedule: unlock 07:30, on 07:45, off 18:00, lock 18:15 (Mon..Fri).
        static const char* rows[4] = {"07:30", "07:45", "18:00", "18:15"};
        // The schedule is four rows of seven days at index row*7+day: Friday's off time, row 2 day
        // 4, sits at 18. Saturday and Sunday are left as they are.
        for (int row = 0; row < 4; ++row)
            for (int day = 0; day < 5; ++day) m_state.panelSchedule[size_t(row * 7 + day)] = rows[row];
    }
}

// Loops so that one late call can cross several phases. Each new phase is timed from the end of
// the last one, not from nowMs. With warmUpMs 60000 and power on at 0, advance(100000) passes
// warming1 (ends 30000) and warming2 (ends 60000) and lands on on.
void roomDevice::advance(long long nowMs)
{
    auto& s = m_state;
    while (s.powerPhaseEndsMs != 0 && nowMs >= s.powerPhaseEndsMs) {
        long long at = s.powerPhaseEndsMs;
        switch (s.power) {
        case powerState::warming1:
            s.power = powerState::warming2;
            // The second half is warmUpMs minus the first half, so odd totals add up: 7 splits
            // into 3 and 4. The minimum of 1 keeps the end time rising so the loop ends.
            s.powerPhaseEndsMs = at + std::max(1, s.warmUpMs - s.warmUpMs / 2);
            break;
        case powerState::warming2:
            s.power = powerState::on;
            s.powerPhaseEndsMs = 0;
            break;
        case powerState::cooling:
            s.power = powerState::off;
            s.powerPhaseEndsMs = 0;
            break;
        // A pending end time in any other state is simply dropped.
        default: s.powerPhaseEndsMs = 0; break;
        }
    }
}

void roomDevice::powerOn(long long nowMs)
{
    auto& s = m_state;
    // Only an off device starts. A cooling lamp ignores the request until advance() brings it to
    // off.
    if (s.power != powerState::off) return; // warming, on, or a lamp that must cool first
    // Zero or negative warm-up skips both warming phases.
    if (s.warmUpMs <= 0) {
        s.power = powerState::on;
        s.powerPhaseEndsMs = 0;
        return;
    }
    s.power = powerState::warming1;
    s.powerPhaseEndsMs = nowMs + std::max(1, s.warmUpMs / 2);
}

void roomDevice::powerOff(long long nowMs)
{
    auto& s = m_state;
    // Interrupting a warm-up also goes to cooling, and repeated off commands change nothing.
    if (s.power == powerState::off || s.power == powerState::cooling) return;
    if (s.coolDownMs <= 0) {
        s.power = powerState::off;
        s.powerPhaseEndsMs = 0;
        return;
    }
    s.power = powerState::cooling;
    s.powerPhaseEndsMs = nowMs + s.coolDownMs;
}

void roomDevice::resetStatistics()
{
    auto& s = m_state;
    s.hoursSinceReset = 0;
    s.inputHours.fill(0);
    s.dailyHours = 0;
    s.weeklyHours = 0;
    std::string now;
    writeClock(now, false);
    // writeClock writes nothing when the time server is marked down, so the reset time falls back
    // to a fixed text.
    s.lastStatsReset = now.empty() ? QByteArray("2026-01-01 00:00:00") : bytes(now);
    ++s.statsResets;
}

// ---------------------------------------------------------------- commands

void roomDevice::panelCommand(std::string_view key, std::string_view value, long long nowMs)
{
    // Only two keys act: "eA=R" resets statistics, and "x" with a single character picks a button.
    // Anything else is ignored.
    auto& s = m_state;
    if (key == "eA") {
        if (value == "R") resetStatistics();
        return;
    }
    if (key != "x" || value.size() != 1) return;
    switch (value[0]) {
    case '1':
    case '2':
    case '3':
    // '1' to '4' select inputs 1 to 4 directly.
    case '4': s.input = value[0] - '0'; break;
    case '5': powerOn(nowMs); break;
    case '6': powerOff(nowMs); break;
    case '7':
        // Steps stay within 0..7, and a device set to ignore steps keeps its volume.
        if (!s.ignoreVolumeSteps) s.volume = std::min(7, s.volume + 1);
        break;
    case '8':
        if (!s.ignoreVolumeSteps) s.volume = std::max(0, s.volume - 1);
        break;
    case 'L': s.locked = true; break;
    case 'U': s.locked = false; break;
    default: break;
    }
}

void roomDevice::controllerEvent(int ev, int arg1, long long nowMs)
{
    auto& s = m_state;
    switch (ev) {
    case 0:
    case 234: powerOn(nowMs); break; // power-on button, mandatory on
    case 2:
    case 233: powerOff(nowMs); break; // power-off button, mandatory off
    case 1:
        // From any state but off (warming, on or cooling) the toggle calls powerOff, which leaves
        // a cooling device alone.
        if (s.power == powerState::off) powerOn(nowMs);
        else powerOff(nowMs);
        break;
    case 3:
        if (!s.ignoreVolumeSteps) s.volume = std::min(7, s.volume + 1);
        break;
    case 4:
        if (!s.ignoreVolumeSteps) s.volume = std::max(0, s.volume - 1);
        break;
    // Rounds to the nearest level and clamps: 13 gives 15/4 = 3, 30 gives 8 and then 7, and -10
    // gives -2 and then 0.
    case 212: s.volume = std::clamp((arg1 + 2) / 4, 0, 7); break; // absolute volume, 4 units a level
    case 226: s.auxAudio = !s.auxAudio; break;
    case 227: s.auxAudio = true; break;
    case 228: s.auxAudio = false; break;
    case 230: s.locked = true; break;
    case 231: s.locked = false; break;
    case 235: resetStatistics(); break;
    case 239:
        // Counts the reboot and sets m_restartMs to the configured downtime, as the interface's
        // "X" command also does.
        ++s.reboots;
        m_restartMs = s.restartDowntimeMs;
        break;
    case 250: s.alerts = 0; break;
    default:
        // Events 8 to 15 select inputs 1 to 8. Other numbers are ignored.
        if (ev >= 8 && ev <= 15) s.input = ev - 7;
        break;
    }
}

void roomDevice::interfaceCommand(std::string_view query, std::string& answer, const char*& cmd)
{
    auto& s = m_state;
    std::string_view zC, zB, zD;
    bool haveZD = false;
    // A key given twice keeps its last value. zP and zL take effect while parsing, whatever zC
    // turns out to be.
    forEachParam(query, [&](std::string_view k, std::string_view v) {
        if (k == "zC") zC = v;
        else if (k == "zB") zB = v;
        else if (k == "zD") {
            zD = v;
            haveZD = true;
        } else if (k == "zP") s.interfacePolling = v == "Y";
        else if (k == "zL") s.interfaceLogging = v == "Y";
    });
    std::string decoded;
    // zB must decode to exactly two bytes, read high byte first: "%01%02" is block 258. Anything
    // else gives -1.
    auto blockAddress = [&]() -> int {
        if (!decodeTriplets(zB, decoded) || decoded.size() != 2) return -1;
        return (static_cast<unsigned char>(decoded[0]) << 8) | static_cast<unsigned char>(decoded[1]);
    };
    if (zC == "S") {
        cmd = "S";
        ++s.transferStarts;
    } else if (zC == "X") {
        cmd = "X";
        ++s.interfaceRestarts;
        m_restartMs = s.restartDowntimeMs;
    } else if (zC == "W") {
        cmd = "W";
        int addr = blockAddress();
        std::string data;
        // A write needs a valid address and exactly 64 decoded bytes. Otherwise the answer is
        // replaced by "ERR" and nothing is stored.
        if (addr >= 0 && haveZD && decodeTriplets(zD, data) && data.size() == 64) {
            s.blocks[addr] = bytes(data);
            ++s.blockWrites;
        } else {
            answer = "ERR";
        }
    } else if (zC == "R") {
        cmd = "R";
        int addr = blockAddress();
        if (addr < 0) {
            answer = "ERR";
        } else {
            ++s.blockReads;
            auto it = s.blocks.find(addr);
            // A block never written reads as 64 bytes of 0xFF, which is 192 characters of "%FF".
            if (it == s.blocks.end()) appendTriplets(answer, std::string(64, '\xff'));
            else appendTriplets(answer, std::string_view(it->second.constData(), size_t(it->second.size())));
        }
    } else if (zC == "P") {
        cmd = "P";
        std::string data;
        // "PL\r" restarts the panel loader and drops earlier records. A 68-byte record is kept
        // only while the panel responds. Everything else is answered with an error.
        if (!decodeTriplets(zD, data)) {
            appendTriplets(answer, "<E>ER");
        } else if (data == "PL\r") {
            ++s.panelLoaderStarts;
            s.panelRecords.clear();
            appendTriplets(answer, "<PL>OK");
        } else if (data.size() == 68 && s.panelResponding) {
            s.panelRecords.push_back(bytes(data));
            appendTriplets(answer, "<R>OK");
        } else {
            appendTriplets(answer, "<E>ER");
        }
    }
}

// ---------------------------------------------------------------- pages

void roomDevice::writeClock(std::string& out, bool panelStyle) const
{
    // With the time server marked down the clock field stays empty. A fixed clock text overrides
    // the real time.
    if (!m_state.timeServerOk) return;
    if (!m_state.fixedClock.isEmpty()) {
        out.append(m_state.fixedClock.constData(), size_t(m_state.fixedClock.size()));
        return;
    }
    // Local time is shifted by the configured offset. The panel style uses slashes, the other
    // style dashes.
    std::time_t t = std::time(nullptr) + std::time_t(m_state.clockOffsetSecs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    int n =
        std::snprintf(buf, sizeof buf, panelStyle ? "%04d/%02d/%02d %02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(buf, size_t(n));
}

void roomDevice::writeStatusPage(std::string& out, long long nowMs)
{
    // Steps the power phases first so the page shows the state as of nowMs.
    advance(nowMs);
    out.clear();
    if (m_config.kind == deviceKind::controller) writeControllerPage(out, nowMs);
    else writePanelPage(out, nowMs);
}

void roomDevice::writePanelPage(std::string& out, long long)
{
    const auto& s = m_state;
    // hiddenFunction changes the codes for the second warm-up phase and for on.
    int powerCode = 0;
    switch (s.power) {
    case powerState::off: powerCode = 0; break;
    case powerState::warming1: powerCode = 2; break;
    case powerState::warming2: powerCode = s.hiddenFunction ? 6 : 3; break;
    case powerState::on: powerCode = s.hiddenFunction ? 4 : 1; break;
    case powerState::cooling: powerCode = 8; break;
    }
    out.append("format=1.0\r\n");
    appendKey(out, "d_id", s.networkDeviceId);
    appendKey(out, "p_id", s.productId);
    // These flags are written inverted: an empty value means yes and "1" means no.
    appendKey(out, "3", std::string_view(s.panelResponding ? "" : "1"));
    appendKey(out, "4", std::string_view(s.projectorResponding ? "" : "1"));
    appendKey(out, "5", std::string_view(s.locked ? "2" : "1"));
    appendKey(out, "E", s.roomName);
    appendKeyNum(out, "8", s.volume);
    appendKey(out, "L", s.driver);
    appendKey(out, "H", s.configTimestamp);
    appendKeyNum(out, "P", s.lampHours);
    appendKeyNum(out, "Q", s.lampMaxHours);
    appendKey(out, "f", std::string_view(s.scheduleActive ? "" : "1"));
    appendKey(out, "z", s.lastStatsReset);
    appendKey(out, "2", std::string_view(s.auxAudio ? "1" : "0"));
    appendKey(out, "O", std::string_view(s.trackLampHours ? "" : "1"));
    appendKey(out, "J", std::string_view(s.afvpPresent ? "" : "1"));
    appendKey(out, "6", std::string_view(s.projectorPolling ? "" : "1"));
    appendKey(out, "q1", std::string_view(s.interfacePolling ? "1" : "0"));
    // Status bytes: bit 5 of the fourth byte set means the panel sets absolute levels.
    appendKey(out, "y", std::string_view(s.volumeRelative ? "%00%00%00%00" : "%00%00%00%20"));
    appendKey(out, "o", s.interfaceFwVersion);
    appendKey(out, "p", s.interfaceWebVersion);
    out.append("g=");
    writeClock(out, true);
    out.append(crlf);
    appendKey(out, "G", s.panelFwVersion);
    appendKeyNum(out, "9", powerCode);
    for (int n = 0; n < 28; ++n) {
        // Schedule keys run j01 to j28, with n+1 as two digits.
        char key[4] = {'j', char('0' + (n + 1) / 10), char('0' + (n + 1) % 10), 0};
        appendKey(out, key, s.panelSchedule[size_t(n)]);
    }
    for (int i = 0; i < 4; ++i) {
        char key[2] = {char('a' + i), 0};
        appendKey(out, key, s.legends[size_t(i)]);
    }
    appendKeyNum(out, "T", s.dailyHours);
    appendKeyNum(out, "U", s.weeklyHours);
    out.append("Z=");
    appendDecimal(out, s.hoursSinceReset);
    out.append(crlf);
    // Input hours are reported as percentages of hoursSinceReset, with a floor of one hour that
    // avoids dividing by zero. 2.5 of 10 hours gives 25.
    double hours = std::max(1.0, s.hoursSinceReset);
    for (int i = 0; i < 4; ++i) {
        char key[2] = {char('V' + i), 0};
        appendKeyNum(out, key, std::lround(s.inputHours[size_t(i)] / hours * 100));
    }
    for (int i = 1; i <= 4; ++i) {
        char key[3] = {'M', char('0' + i), 0};
        appendKey(out, key, std::string_view(s.input == i ? "1" : "0"));
    }
}

void roomDevice::writeControllerPage(std::string& out, long long)
{
    const auto& s = m_state;
    // Cooling reports Sd 0 like off, told apart only by Sp 1.
    int sd = 0, sp = 0;
    switch (s.power) {
    case powerState::off: sd = 0; break;
    case powerState::warming1: sd = 1; break;
    case powerState::warming2: sd = 5; break;
    case powerState::on: sd = 7; break;
    case powerState::cooling:
        sd = 0;
        sp = 1;
        break;
    }
    // Security code entry wins over hiddenFunction, which wins over aux audio.
    int ss = s.securityCodeEntry ? 2 : s.hiddenFunction ? 3 : s.auxAudio ? 5 : 0;
    out.append("format=2.0\r\n");
    appendKey(out, "ver", s.firmwareVersion);
    appendKey(out, "abv", std::string_view(s.volumeRelative ? "0" : "1"));
    appendKey(out, "sec", s.securityLoop);
    appendKey(out, "cbl", std::string_view(s.cableConnected ? "1" : "0"));
    appendKey(out, "ppl", std::string_view(s.projectorPolling ? "1" : "0"));
    appendKeyNum(out, "v", s.volume);
    appendKeyNum(out, "Sd", sd);
    appendKeyNum(out, "Sp", sp);
    appendKeyNum(out, "Ss", ss);
    appendKey(out, "lk", std::string_view(s.locked ? "1" : "0"));
    // The input is stored from 1 and reported from 0.
    appendKeyNum(out, "i", s.input - 1);
    appendKey(out, "D", s.driver);
    appendKey(out, "N", s.roomName);
    for (int i = 0; i < 8; ++i) {
        char key[3] = {'L', char('0' + i), 0};
        appendKey(out, key, s.legends[size_t(i)]);
    }
    appendKey(out, "tR", s.configTimestamp);
    out.append("tC=");
    writeClock(out, false);
    out.append(crlf);
    appendKey(out, "tS", s.lastStatsReset);
    appendKeyNum(out, "P", s.lampHours);
    appendKeyNum(out, "Q", s.lampMaxHours);
    out.append("s8=");
    appendDecimal(out, s.hoursSinceReset);
    out.append(crlf);
    char al[8];
    // Alerts are written as four upper-case hex digits, e.g. 10 becomes "000A".
    std::snprintf(al, sizeof al, "%04X", unsigned(s.alerts));
    appendKey(out, "Al", std::string_view(al));
    appendKey(out, "Hb", s.alertButtonName);
    for (int i = 0; i < 8; ++i) {
        char key[3] = {'s', char('0' + i), 0};
        out.append(key);
        out.push_back('=');
        appendDecimal(out, s.inputHours[size_t(i)]);
        out.append(crlf);
    }
    for (size_t n = 0; n < s.schedule.size() && n < 32; ++n) {
        // Both branches give the character '0'+n, so keys run through consecutive ASCII from E0,
        // past E9 and the punctuation after it, up to EO for the 32nd entry.
        char key[3] = {'E', char(n < 17 ? '0' + n : 'A' + (n - 17)), 0};
        appendKey(out, key, s.schedule[n]);
    }
}

void roomDevice::writeListing(std::string& out)
{
    // One line per file: its name padded to 12 columns, size and date; folders end in "/";
    // a closing line in parentheses.
    out.clear();
    std::vector<QByteArray> folders;
    int count = 0;
    for (const auto& [key, f] : m_state.files) {
        // A key containing '/' is listed only as its folder, once per folder, after the files, and
        // is not counted.
        int slash = key.indexOf('/');
        if (slash >= 0) {
            QByteArray folder = key.left(slash + 1);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
            continue;
        }
        ++count;
        out.append(key.constData(), size_t(key.size()));
        // Names are padded to column 13 with at least one space: "INDEX.HTM" gets four. The size
        // follows, right-aligned in ten columns.
        out.append(size_t(std::max<qsizetype>(1, 13 - key.size())), ' ');
        char size[16];
        int n = std::snprintf(size, sizeof size, "%10lld ", (long long)f.data.size());
        out.append(size, size_t(n));
        out.append(f.modified.constData(), size_t(f.modified.size()));
        out.append(crlf);
    }
    for (const auto& folder : folders) {
        out.append(folder.constData(), size_t(folder.size()));
        out.append(size_t(std::max<qsizetype>(1, 13 - folder.size())), ' ');
        out.append("     <DIR>");
        out.append(crlf);
    }
    // The closing count covers plain files only.
    out.append("(");
    appendNum(out, count);
    out.append(" files)\r\n");
}

} // namespace roomsim
