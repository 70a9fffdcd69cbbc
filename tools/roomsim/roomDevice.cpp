#include "tools/roomsim/roomDevice.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <ctime>

namespace roomsim {

namespace {

constexpr std::string_view crlf = "\r\n";

void appendNum(std::string& out, long long v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Hours and similar figures: whole numbers stay whole, others get up to two decimals.
void appendDecimal(std::string& out, double v)
{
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

void appendKey(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(crlf);
}

void appendKey(std::string& out, std::string_view key, const QByteArray& value)
{
    appendKey(out, key, std::string_view(value.constData(), size_t(value.size())));
}

void appendKeyNum(std::string& out, std::string_view key, long long v)
{
    out.append(key);
    out.push_back('=');
    appendNum(out, v);
    out.append(crlf);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int toInt(std::string_view s, int fallback)
{
    int v = fallback;
    s = trim(s);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : fallback;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The query of a device request: pairs separated by "&" or by a further "?" (the controller
// dialect writes "?ev=212?arg1=28").
template <typename F>
void forEachParam(std::string_view query, F&& fn)
{
    while (!query.empty()) {
        size_t end = query.find_first_of("&?");
        std::string_view part = query.substr(0, end);
        size_t eq = part.find('=');
        if (!part.empty())
            fn(part.substr(0, eq), eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
}

QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

QByteArray bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

QByteArray upperName(std::string_view name)
{
    QByteArray n = bytes(name);
    while (n.startsWith('/')) n.remove(0, 1);
    return n.toUpper();
}

constexpr const char* defaultIndexPage =
    "<html><head><title>Room</title></head><body><p>Room device</p></body></html>\r\n";

} // namespace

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

void appendTriplets(std::string& out, std::string_view data)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned char c : data) {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
}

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

roomDevice::roomDevice(const roomConfig& config, int logLimit)
    : m_config(config), m_logLimit(logLimit)
{
    quint64 r[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    m_nonce = QByteArray(reinterpret_cast<const char*>(r), sizeof r).toHex().toStdString();
    m_page.reserve(4096);
    m_state.roomName = "Room " + config.address.toLatin1();
    if (config.kind == deviceKind::controller) {
        m_state.legends = {{"PC", "Laptop", "VCR<br/>Deck", "Document Camera", "DVD", "Aux", "Input 7", "Input 8"}};
        auto add = [&](const QByteArray& name, const QByteArray& data) {
            m_state.files[name.toUpper()] = deviceFile{name, data, "Tue, 05 May 2009 14:03:09 GMT"};
        };
        add("INDEX.HTM", defaultIndexPage);
        add("TQX_CFG.ZIP", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        add("STATUS.JS", "var room = 1;\r\n");
        add("cfg/if.cfg", "dhcp\n192.168.1.50\n255.255.255.0\n192.168.1.1\n");
        m_state.ifConfigText = "dhcp\n192.168.1.50\n255.255.255.0\n192.168.1.1\n";
    } else {
        // A weekday schedule: unlock 07:30, on 07:45, off 18:00, lock 18:15 (Mon..Fri).
        static const char* rows[4] = {"07:30", "07:45", "18:00", "18:15"};
        for (int row = 0; row < 4; ++row)
            for (int day = 0; day < 5; ++day) m_state.panelSchedule[size_t(row * 7 + day)] = rows[row];
    }
}

void roomDevice::advance(long long nowMs)
{
    auto& s = m_state;
    while (s.powerPhaseEndsMs != 0 && nowMs >= s.powerPhaseEndsMs) {
        long long at = s.powerPhaseEndsMs;
        switch (s.power) {
        case powerState::warming1:
            s.power = powerState::warming2;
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
        default:
            s.powerPhaseEndsMs = 0;
            break;
        }
    }
}

void roomDevice::powerOn(long long nowMs)
{
    auto& s = m_state;
    if (s.power != powerState::off) return;  // warming, on, or a lamp that must cool first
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
    s.lastStatsReset = now.empty() ? QByteArray("2026-01-01 00:00:00") : bytes(now);
    ++s.statsResets;
}

// ---------------------------------------------------------------- authentication

bool roomDevice::authorized(const simRequest& rq) const
{
    switch (m_config.auth) {
    case authKind::none:
        return true;
    case authKind::basic: {
        if (!startsWithNoCase(rq.authorization, "Basic ")) return false;
        QByteArray decoded = QByteArray::fromBase64(bytes(trim(rq.authorization.substr(6))));
        return decoded == m_config.user + ':' + m_config.password;
    }
    case authKind::digest:
        if (!startsWithNoCase(rq.authorization, "Digest ")) return false;
        return digestAuthorized(rq.authorization.substr(7), rq.method, rq.target);
    }
    return false;
}

bool roomDevice::digestAuthorized(std::string_view header, std::string_view method, std::string_view target) const
{
    std::map<std::string, std::string> f;
    size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
        size_t eq = header.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string key(trim(header.substr(i, eq - i)));
        i = eq + 1;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            size_t close = header.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            value = std::string(header.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            size_t comma = header.find(',', i);
            value = std::string(trim(header.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
            i = comma == std::string_view::npos ? header.size() : comma;
        }
        for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        f[key] = value;
    }
    auto get = [&](const char* k) { auto it = f.find(k); return it == f.end() ? QByteArray() : QByteArray::fromStdString(it->second); };
    if (get("username") != m_config.user || get("realm") != m_config.realm) return false;
    if (get("nonce") != QByteArray::fromStdString(m_nonce) || get("uri") != bytes(target)) return false;
    // The devices hash the hex MD5 of the password where a standard client puts the password.
    QByteArray ha1 = md5Hex(m_config.user + ':' + m_config.realm + ':' + md5Hex(m_config.password));
    QByteArray ha2 = md5Hex(bytes(method) + ':' + get("uri"));
    QByteArray qop = get("qop");
    QByteArray expected = qop.isEmpty()
        ? md5Hex(ha1 + ':' + get("nonce") + ':' + ha2)
        : md5Hex(ha1 + ':' + get("nonce") + ':' + get("nc") + ':' + get("cnonce") + ':' + qop + ':' + ha2);
    return get("response").toLower() == expected;
}

// ---------------------------------------------------------------- answers

void roomDevice::begin(std::string& out, int status, const char* reason, bool keepAlive)
{
    (void)keepAlive;
    out.append("HTTP/1.1 ");
    appendNum(out, status);
    out.push_back(' ');
    out.append(reason);
    out.append(crlf);
    if (m_config.kind == deviceKind::controller) {
        out.append("Server: TQX/");
        out.append(m_state.firmwareVersion.constData(), size_t(m_state.firmwareVersion.size()));
    } else {
        out.append("Server: OstrikNet/");
        out.append(m_state.interfaceFwVersion.constData(), size_t(m_state.interfaceFwVersion.size()));
    }
    out.append(crlf);
}

void roomDevice::finish(std::string& out, std::string_view contentType, std::string_view body, bool keepAlive)
{
    if (!contentType.empty()) {
        out.append("Content-Type: ");
        out.append(contentType);
        out.append(crlf);
    }
    out.append("Content-Length: ");
    appendNum(out, (long long)body.size());
    out.append(crlf);
    out.append(keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    out.append(crlf);
    out.append(body);
}

void roomDevice::writeSimple(std::string& out, int status, const char* reason, bool keepAlive, std::string_view body)
{
    begin(out, status, reason, keepAlive);
    finish(out, "text/html", body, keepAlive);
}

void roomDevice::writeProtocolError(std::string& out, int status, const char* reason)
{
    ++m_state.requestCount;
    writeSimple(out, status, reason, false, "");
}

void roomDevice::writeChallenge(std::string& out, bool keepAlive)
{
    begin(out, 401, "Unauthorized", keepAlive);
    if (m_config.auth == authKind::basic) {
        out.append("WWW-Authenticate: Basic realm=\"");
        out.append(m_config.realm.constData(), size_t(m_config.realm.size()));
        out.append("\"\r\n");
    } else {
        out.append("WWW-Authenticate: Digest realm=\"");
        out.append(m_config.realm.constData(), size_t(m_config.realm.size()));
        out.append("\", nonce=\"");
        out.append(m_nonce);
        out.append("\", qop=\"auth\", algorithm=MD5\r\n");
    }
    finish(out, "text/html", "<html><body>401 Unauthorized</body></html>\r\n", keepAlive);
}

bool roomDevice::faultApplies(std::string_view target) const
{
    const faultSpec& f = m_state.fault;
    if (f.kind == faultKind::none || f.count == 0) return false;
    return f.pathPrefix.isEmpty() || target.substr(0, size_t(f.pathPrefix.size())) == std::string_view(f.pathPrefix.constData(), size_t(f.pathPrefix.size()));
}

void roomDevice::consumeFault()
{
    faultSpec& f = m_state.fault;
    if (f.count > 0 && --f.count == 0) f = faultSpec{};
}

void roomDevice::record(const simRequest& rq, int status, bool authorizedRq)
{
    auto& s = m_state;
    ++s.requestCount;
    if (m_logLimit <= 0) return;
    if (int(s.requestLog.size()) >= m_logLimit)
        s.requestLog.erase(s.requestLog.begin(), s.requestLog.begin() + (s.requestLog.size() - size_t(m_logLimit) + 1));
    s.requestLog.push_back(requestRecord{bytes(rq.method), bytes(rq.target), status, authorizedRq, rq.keepAlive, (qint64)rq.body.size()});
}

replyPlan roomDevice::preflight(const simRequest& rq, std::string& out, long long nowMs)
{
    // Everything that decides the answer before the body: stall, authentication and the faults
    // that replace the answer. Only when none of them answers does "100" go out.
    simRequest head = rq;
    head.body = {};
    return handle(head, out, nowMs, false);
}

replyPlan roomDevice::handle(const simRequest& rq, std::string& out, long long nowMs, bool preflighted)
{
    auto& s = m_state;
    advance(nowMs);
    replyPlan plan;
    plan.close = !rq.keepAlive;
    const bool keep = rq.keepAlive;
    const bool faulty = faultApplies(rq.target);
    const faultKind fk = faulty ? s.fault.kind : faultKind::none;
    const bool waitingForBody = rq.expectContinue && !preflighted && rq.body.empty() && rq.contentLength > 0;

    bool authOk = true;
    if (!preflighted) {
        if (fk == faultKind::noReply) {
            consumeFault();
            record(rq, 0, authorized(rq));
            plan.what = replyPlan::stall;
            return plan;
        }
        authOk = authorized(rq);
        if (fk == faultKind::unauthorized || !authOk) {
            if (fk == faultKind::unauthorized) consumeFault();
            record(rq, 401, false);
            writeChallenge(out, keep);
            return plan;
        }
        switch (fk) {
        case faultKind::brokenPage:
            consumeFault();
            record(rq, 200, true);
            begin(out, 200, "OK", keep);
            finish(out, "text/plain", "<html>\x01\x02 garbage ]]] no=status\r\npage", keep);
            return plan;
        case faultKind::incompletePage: {
            consumeFault();
            record(rq, 200, true);
            writeStatusPage(m_page, nowMs);
            // Cut after the fifth line: the page's later keys are missing.
            size_t cut = 0;
            for (int line = 0; line < 5 && cut != std::string::npos; ++line) {
                cut = m_page.find("\r\n", cut);
                if (cut != std::string::npos) cut += 2;
            }
            if (cut != std::string::npos) m_page.resize(cut);
            begin(out, 200, "OK", keep);
            finish(out, "text/plain", m_page, keep);
            return plan;
        }
        case faultKind::noWebPages:
            consumeFault();
            record(rq, 200, true);
            begin(out, 200, "No Web pages!", keep);
            finish(out, "text/html", "No Web pages!\r\n", keep);
            return plan;
        case faultKind::httpStatus: {
            int st = s.fault.status;
            consumeFault();
            record(rq, st, true);
            const char* reason = st == 403 ? "Forbidden" : st == 404 ? "Not Found" : st == 500 ? "Internal Server Error" : "Error";
            std::string body = "<html><body>" + std::to_string(st) + "</body></html>\r\n";
            writeSimple(out, st, reason, keep, body);
            return plan;
        }
        default:
            break;
        }
        if (waitingForBody) {
            begin(out, 100, "Continue", keep);
            out.append(crlf);
            plan.what = replyPlan::sendContinue;
            plan.close = false;
            return plan;
        }
    }

    if (fk == faultKind::slowReply) {
        plan.delayMs = s.fault.delayMs;
        consumeFault();
    } else if (fk == faultKind::closeMidBody) {
        plan.closeMidBody = true;
        plan.close = true;
        consumeFault();
    }

    // The request itself.
    std::string_view target = rq.target;
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    const bool controller = m_config.kind == deviceKind::controller;
    int status = 200;

    if (rq.method == "GET" && path == "/var.txt") {
        if (query.empty()) ++s.pollCount;
        if (controller) {
            int ev = -1, arg1 = 0;
            forEachParam(query, [&](std::string_view k, std::string_view v) {
                if (k == "ev") ev = toInt(v, -1);
                else if (k == "arg1") arg1 = toInt(v, 0);
            });
            if (ev >= 0) controllerEvent(ev, arg1, nowMs);
        } else {
            forEachParam(query, [&](std::string_view k, std::string_view v) { panelCommand(k, v, nowMs); });
        }
        writeStatusPage(m_page, nowMs);
        begin(out, 200, "OK", keep);
        finish(out, "text/plain", m_page, keep);
    } else if (!controller && rq.method == "GET" && path == "/x.txt") {
        std::string answer;
        const char* cmd = "";
        interfaceCommand(query, answer, cmd);
        if (fk == faultKind::badReadBack && std::string_view(cmd) == "R") {
            consumeFault();
            if (answer.size() >= 3) answer[2] = answer[2] == '0' ? '1' : '0';
        } else if (fk == faultKind::badPanelReply && std::string_view(cmd) == "P") {
            consumeFault();
            answer.clear();
            appendTriplets(answer, "<R>NG");
        }
        m_page.clear();
        appendKey(m_page, "zC", std::string_view(cmd));
        appendKey(m_page, "_q0", std::string_view("OK"));
        appendKey(m_page, "_q6", answer);
        begin(out, 200, "OK", keep);
        finish(out, "text/plain", m_page, keep);
    } else if (controller && rq.method == "GET" && path == "/listddir") {
        writeListing(m_page);
        begin(out, 200, "OK", keep);
        finish(out, "text/plain", m_page, keep);
    } else if (controller && rq.method == "GET" && path == "/tqxMain") {
        QByteArray action, file;
        forEachParam(query, [&](std::string_view k, std::string_view v) {
            if (k == "action") action = bytes(v);
            else if (k == "file") file = bytes(percentDecodePath(v));
        });
        if (action == "update" && s.files.count(upperName(file.toStdString()))) {
            ++s.upgrades;
            s.lastUpgradeImage = file;
            ++s.reboots;
            m_restartMs = s.restartDowntimeMs;
            writeSimple(out, 200, "OK", keep, "<html><body>Upgrading</body></html>\r\n");
        } else {
            status = 404;
            writeSimple(out, 404, "Not Found", keep, "<html><body>404 Not Found</body></html>\r\n");
        }
    } else if (rq.method == "GET" && (path == "/" || path == "/index.htm" || path == "/index.html") &&
               (!controller || !s.files.count("INDEX.HTM"))) {
        writeSimple(out, 200, "OK", keep, defaultIndexPage);
    } else if (controller && rq.method == "GET") {
        std::string name = percentDecodePath(path == "/" ? std::string_view("/INDEX.HTM") : path);
        auto it = s.files.find(upperName(name));
        if (it == s.files.end()) {
            status = 404;
            writeSimple(out, 404, "Not Found", keep, "<html><body>404 Not Found</body></html>\r\n");
        } else {
            begin(out, 200, "OK", keep);
            finish(out, "application/octet-stream", std::string_view(it->second.data.constData(), size_t(it->second.data.size())), keep);
        }
    } else if (controller && rq.method == "PUT") {
        std::string name = percentDecodePath(path);
        while (!name.empty() && name.front() == '/') name.erase(0, 1);
        if (name.empty() || name.back() == '/') {
            status = 400;
            writeSimple(out, 400, "Bad Request", keep, "<html><body>400 Bad Request</body></html>\r\n");
        } else {
            QByteArray key = upperName(name);
            deviceFile& f = s.files[key];
            if (f.name.isEmpty()) f.name = QByteArray::fromStdString(name);
            f.data = bytes(rq.body);
            f.modified = bytes(rq.ifModifiedSince);
            if (key == "CFG/IF.CFG") s.ifConfigText = f.data;
            status = 204;
            begin(out, 204, "No Content", keep);
            out.append(keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
        }
    } else if (controller && rq.method == "DELETE") {
        auto it = s.files.find(upperName(percentDecodePath(path)));
        if (it == s.files.end()) {
            status = 404;
            writeSimple(out, 404, "Not Found", keep, "<html><body>404 Not Found</body></html>\r\n");
        } else {
            if (it->first == "CFG/IF.CFG") s.ifConfigText.clear();
            s.files.erase(it);
            writeSimple(out, 200, "OK", keep, "<html><body>Deleted</body></html>\r\n");
        }
    } else if (rq.method == "GET" || rq.method == "HEAD") {
        status = 404;
        writeSimple(out, 404, "Not Found", keep, "<html><body>404 Not Found</body></html>\r\n");
    } else {
        status = 405;
        writeSimple(out, 405, "Method Not Allowed", keep, "<html><body>405 Method Not Allowed</body></html>\r\n");
    }
    record(rq, status, true);
    return plan;
}

// ---------------------------------------------------------------- commands

void roomDevice::panelCommand(std::string_view key, std::string_view value, long long nowMs)
{
    auto& s = m_state;
    if (key == "eA") {
        if (value == "R") resetStatistics();
        return;
    }
    if (key != "x" || value.size() != 1) return;
    switch (value[0]) {
    case '1': case '2': case '3': case '4':
        s.input = value[0] - '0';
        break;
    case '5': powerOn(nowMs); break;
    case '6': powerOff(nowMs); break;
    case '7':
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
    case 0: case 234: powerOn(nowMs); break;                  // power-on button, mandatory on
    case 2: case 233: powerOff(nowMs); break;                 // power-off button, mandatory off
    case 1:
        if (s.power == powerState::off) powerOn(nowMs);
        else powerOff(nowMs);
        break;
    case 3: if (!s.ignoreVolumeSteps) s.volume = std::min(7, s.volume + 1); break;
    case 4: if (!s.ignoreVolumeSteps) s.volume = std::max(0, s.volume - 1); break;
    case 212: s.volume = std::clamp((arg1 + 2) / 4, 0, 7); break;   // absolute volume, 4 units a level
    case 226: s.auxAudio = !s.auxAudio; break;
    case 227: s.auxAudio = true; break;
    case 228: s.auxAudio = false; break;
    case 230: s.locked = true; break;
    case 231: s.locked = false; break;
    case 235: resetStatistics(); break;
    case 239:
        ++s.reboots;
        m_restartMs = s.restartDowntimeMs;
        break;
    case 250: s.alerts = 0; break;
    default:
        if (ev >= 8 && ev <= 15) s.input = ev - 7;
        break;
    }
}

void roomDevice::interfaceCommand(std::string_view query, std::string& answer, const char*& cmd)
{
    auto& s = m_state;
    std::string_view zC, zB, zD;
    bool haveZD = false;
    forEachParam(query, [&](std::string_view k, std::string_view v) {
        if (k == "zC") zC = v;
        else if (k == "zB") zB = v;
        else if (k == "zD") { zD = v; haveZD = true; }
        else if (k == "zP") s.interfacePolling = v == "Y";
        else if (k == "zL") s.interfaceLogging = v == "Y";
    });
    std::string decoded;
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
            if (it == s.blocks.end()) appendTriplets(answer, std::string(64, '\xff'));
            else appendTriplets(answer, std::string_view(it->second.constData(), size_t(it->second.size())));
        }
    } else if (zC == "P") {
        cmd = "P";
        std::string data;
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
    if (!m_state.timeServerOk) return;
    if (!m_state.fixedClock.isEmpty()) {
        out.append(m_state.fixedClock.constData(), size_t(m_state.fixedClock.size()));
        return;
    }
    std::time_t t = std::time(nullptr) + std::time_t(m_state.clockOffsetSecs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, panelStyle ? "%04d/%02d/%02d %02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(buf, size_t(n));
}

void roomDevice::writeStatusPage(std::string& out, long long nowMs)
{
    advance(nowMs);
    out.clear();
    if (m_config.kind == deviceKind::controller) writeControllerPage(out, nowMs);
    else writePanelPage(out, nowMs);
}

void roomDevice::writePanelPage(std::string& out, long long)
{
    const auto& s = m_state;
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
    int sd = 0, sp = 0;
    switch (s.power) {
    case powerState::off: sd = 0; break;
    case powerState::warming1: sd = 1; break;
    case powerState::warming2: sd = 5; break;
    case powerState::on: sd = 7; break;
    case powerState::cooling: sd = 0; sp = 1; break;
    }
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
        int slash = key.indexOf('/');
        if (slash >= 0) {
            QByteArray folder = key.left(slash + 1);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
            continue;
        }
        ++count;
        out.append(key.constData(), size_t(key.size()));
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
    out.append("(");
    appendNum(out, count);
    out.append(" files)\r\n");
}

} // namespace roomsim
