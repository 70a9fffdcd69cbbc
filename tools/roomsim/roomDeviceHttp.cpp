/*
 * Answers one parsed request for a simulated device and writes the complete HTTP answer into the
 * caller's output text. handle runs three stages in order: it checks the room's current fault,
 * then authentication, then routes by method and path to the status page, an interface command,
 * the file listing, an upgrade, the index page or the controller's file store. preflight calls
 * handle with the body emptied, so that an "Expect: 100-Continue" request gets either the "100" or
 * its final answer early. The loop then calls handle again with preflighted set, which skips the
 * checks already made. Faults are counted down by consumeFault, requests are counted and logged by
 * record, and most answers are framed by begin and finish.
 */
#include "tools/roomsim/roomDevice.h"
#include "tools/roomsim/roomDeviceText.h"

#include <QCryptographicHash>

#include <cctype>
#include <charconv>
#include <map>
#include <string>

namespace roomsim {

namespace {

// Compares the prefix without regard to ASCII case, so "basic " and "DIGEST " are recognised too;
// a text shorter than the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Strips only spaces and tabs from both ends; any other whitespace stays.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parses a trimmed decimal number. from_chars stops at the first character that is not a digit, so
// "28x" gives 28. Empty text, text that is not a number and a value out of int range all give
// fallback.
int toInt(std::string_view s, int fallback)
{
    int v = fallback;
    s = trim(s);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : fallback;
}

// Lower-case hex digest: the form of both the intermediate digest hashes and the response they are
// compared with.
QByteArray md5Hex(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); }

// Key for the controller's file map. Leading slashes are dropped and the name is upper-cased, so
// "/cfg/if.cfg" and "CFG/IF.CFG" name the same file.
QByteArray upperName(std::string_view name)
{
    QByteArray n = bytes(name);
    while (n.startsWith('/')) n.remove(0, 1);
    return n.toUpper();
}

} // namespace

// ---------------------------------------------------------------- authentication

bool roomDevice::authorized(const simRequest& rq) const
{
    // With no authentication configured every request passes. The other two kinds first need their
    // scheme word, compared case-insensitively, before the credentials are checked.
    switch (m_config.auth) {
    case authKind::none: return true;
    case authKind::basic: {
        if (!startsWithNoCase(rq.authorization, "Basic ")) return false;
        // Six characters skip "Basic ". The rest is trimmed, base64-decoded and compared byte for
        // byte with the whole "user:password", so a password that contains ':' still has to match
        // completely.
        QByteArray decoded = QByteArray::fromBase64(bytes(trim(rq.authorization.substr(6))));
        return decoded == m_config.user + ':' + m_config.password;
    }
    case authKind::digest:
        if (!startsWithNoCase(rq.authorization, "Digest ")) return false;
        // Seven characters skip "Digest ". digestAuthorized checks the fields against this
        // request's own method and target.
        return digestAuthorized(rq.authorization.substr(7), rq.method, rq.target);
    }
    // An auth value outside the three cases is refused.
    return false;
}

// Splits the header into key=value fields, which may be quoted or bare. It then requires the
// configured user and realm, the device's current nonce and a uri equal to the request target, and
// finally compares the response hash.
bool roomDevice::digestAuthorized(std::string_view header, std::string_view method, std::string_view target) const
{
    // Keys are lower-cased before they are stored; when a key repeats, its last value wins.
    std::map<std::string, std::string> f;
    size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
        size_t eq = header.find('=', i);
        // A trailing fragment without '=' ends parsing, and the fields read so far still count.
        if (eq == std::string_view::npos) break;
        std::string key(trim(header.substr(i, eq - i)));
        i = eq + 1;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            size_t close = header.find('"', i + 1);
            // A quote that is never closed refuses the whole header.
            if (close == std::string_view::npos) return false;
            // A quoted value is taken verbatim: it is not trimmed and has no escapes.
            value = std::string(header.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            // A bare value runs to the next comma and is trimmed. The index is left on that comma,
            // and the next pass skips it.
            size_t comma = header.find(',', i);
            value = std::string(
                trim(header.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
            i = comma == std::string_view::npos ? header.size() : comma;
        }
        for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        f[key] = value;
    }
    // A missing field gives an empty byte array, so a header without qop takes the shorter hash
    // form below.
    auto get = [&](const char* k) {
        auto it = f.find(k);
        return it == f.end() ? QByteArray() : QByteArray::fromStdString(it->second);
    };
    if (get("username") != m_config.user || get("realm") != m_config.realm) return false;
    if (get("nonce") != QByteArray::fromStdString(m_nonce) || get("uri") != bytes(target)) return false;
    // The devices hash the hex MD5 of the password where a standard client puts the password.
    QByteArray ha1 = md5Hex(m_config.user + ':' + m_config.realm + ':' + md5Hex(m_config.password));
    // HA2 hashes the uri field, which by now is known to equal the target.
    QByteArray ha2 = md5Hex(bytes(method) + ':' + get("uri"));
    QByteArray qop = get("qop");
    // With qop present, nc and cnonce enter the hash exactly as the client sent them, e.g.
    // md5Hex(HA1:nonce:00000001:cnonce:auth:HA2). Without qop the short form md5Hex(HA1:nonce:HA2)
    // is used.
    QByteArray expected =
        qop.isEmpty()
            ? md5Hex(ha1 + ':' + get("nonce") + ':' + ha2)
            : md5Hex(ha1 + ':' + get("nonce") + ':' + get("nc") + ':' + get("cnonce") + ':' + qop + ':' + ha2);
    // The client's response is lower-cased, so upper-case hex digests match as well.
    return get("response").toLower() == expected;
}

// ---------------------------------------------------------------- answers

void roomDevice::begin(std::string& out, int status, const char* reason, bool keepAlive)
{
    (void)keepAlive;
    // Writes only the status line and the Server header. The caller adds any further headers and
    // ends the head through finish or its own blank line.
    out.append("HTTP/1.1 ");
    appendNum(out, status);
    out.push_back(' ');
    out.append(reason);
    out.append(crlf);
    // A controller names its firmware version in the Server header; any other device names its
    // interface firmware version.
    if (m_config.kind == deviceKind::controller) {
        out.append("Server: TQX/");
        out.append(m_state.firmwareVersion.constData(), size_t(m_state.firmwareVersion.size()));
    } else {
        out.append("Server: OstrikNet/");
        out.append(m_state.interfaceFwVersion.constData(), size_t(m_state.interfaceFwVersion.size()));
    }
    out.append(crlf);
}

// An empty contentType leaves the header out. Content-Length is always the exact body size, so
// even the fault pages are framed correctly.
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
    // This blank line ends the head; the body follows directly.
    out.append(crlf);
    out.append(body);
}

void roomDevice::writeSimple(std::string& out, int status, const char* reason, bool keepAlive, std::string_view body)
{
    begin(out, status, reason, keepAlive);
    finish(out, "text/html", body, keepAlive);
}

// Counts the request but does not log it, because no method or target is known. The answer always
// closes the connection.
void roomDevice::writeProtocolError(std::string& out, int status, const char* reason)
{
    ++m_state.requestCount;
    writeSimple(out, status, reason, false, "");
}

// Basic authentication gets only the realm. Every other auth kind gets a digest challenge carrying
// the device's nonce, qop "auth" and MD5, which are the values digestAuthorized later checks. This
// includes none, when the unauthorized fault forces a challenge.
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
    // A count below zero still applies, and consumeFault never decrements it, so such a fault
    // stays in force.
    if (f.kind == faultKind::none || f.count == 0) return false;
    // An empty pathPrefix matches every target. Otherwise the target must start with the prefix
    // byte for byte, e.g. "/var" matches "/var.txt?x=1".
    return f.pathPrefix.isEmpty() || target.substr(0, size_t(f.pathPrefix.size())) ==
                                         std::string_view(f.pathPrefix.constData(), size_t(f.pathPrefix.size()));
}

void roomDevice::consumeFault()
{
    faultSpec& f = m_state.fault;
    // When the last use is taken, the whole spec is reset to its default, and faultApplies stops
    // matching.
    if (f.count > 0 && --f.count == 0) f = faultSpec{};
}

void roomDevice::record(const simRequest& rq, int status, bool authorizedRq)
{
    auto& s = m_state;
    // Every call is counted, even when logging is off.
    ++s.requestCount;
    if (m_logLimit <= 0) return;
    // Drops the oldest entries so that exactly one slot is free. With a limit of 3 and 5 entries,
    // 5-3+1=3 are erased, and the push brings the log back to 3.
    if (int(s.requestLog.size()) >= m_logLimit)
        s.requestLog.erase(s.requestLog.begin(), s.requestLog.begin() + (s.requestLog.size() - size_t(m_logLimit) + 1));
    s.requestLog.push_back(
        requestRecord{bytes(rq.method), bytes(rq.target), status, authorizedRq, rq.keepAlive, (qint64)rq.body.size()});
}

replyPlan roomDevice::preflight(const simRequest& rq, std::string& out, long long nowMs)
{
    // Everything that decides the answer before the body: stall, authentication and the faults
    // that replace the answer. Only when none of them answers does "100" go out.
    simRequest head = rq;
    // With the body emptied, handle sees waitingForBody and ends in sendContinue, unless a stall,
    // a challenge or an answer-replacing fault answers first. A request without Expect or with
    // Content-Length 0 gets its full answer here.
    head.body = {};
    return handle(head, out, nowMs, false);
}

replyPlan roomDevice::handle(const simRequest& rq, std::string& out, long long nowMs, bool preflighted)
{
    auto& s = m_state;
    // Warm-up and cool-down are brought up to now first, so commands and pages see the current
    // power state.
    advance(nowMs);
    replyPlan plan;
    // Without keep-alive, the loop closes the connection after the answer; only the "100"
    // overrides this.
    plan.close = !rq.keepAlive;
    const bool keep = rq.keepAlive;
    const bool faulty = faultApplies(rq.target);
    // The fault kind is read once, before any consumeFault, so fk keeps its value even after the
    // last use resets the spec.
    const faultKind fk = faulty ? s.fault.kind : faultKind::none;
    // This is true only on a first pass for an Expect request whose body has not arrived, which is
    // the preflight call.
    const bool waitingForBody = rq.expectContinue && !preflighted && rq.body.empty() && rq.contentLength > 0;

    bool authOk = true;
    // A preflighted request has already passed the stall, authentication and answer-replacing
    // checks, so they are skipped and their faults are not used up twice.
    if (!preflighted) {
        // The request is logged with status 0 and nothing is written; the loop then stalls the
        // connection.
        if (fk == faultKind::noReply) {
            consumeFault();
            record(rq, 0, authorized(rq));
            plan.what = replyPlan::stall;
            return plan;
        }
        authOk = authorized(rq);
        // The unauthorized fault challenges even valid credentials. Only the fault uses up a
        // count, not a failed login.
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
            // The body is garbage, but its Content-Length is correct, so only the content is
            // broken and the framing stays intact.
            finish(out, "text/plain", "<html>\x01\x02 garbage ]]] no=status\r\npage", keep);
            return plan;
        case faultKind::incompletePage: {
            consumeFault();
            record(rq, 200, true);
            writeStatusPage(m_page, nowMs);
            // Cut after the fifth line: the page's later keys are missing.
            size_t cut = 0;
            // Each pass moves past one CRLF. A page with fewer than five lines drives cut to npos
            // and stays whole. A seven-line page is cut just after its fifth CRLF, losing two
            // lines.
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
            // The status is read before consumeFault, which may reset the spec.
            int st = s.fault.status;
            consumeFault();
            record(rq, st, true);
            // Only 403, 404 and 500 get their usual reason phrase; any other status goes out as
            // "Error".
            const char* reason = st == 403   ? "Forbidden"
                                 : st == 404 ? "Not Found"
                                 : st == 500 ? "Internal Server Error"
                                             : "Error";
            std::string body = "<html><body>" + std::to_string(st) + "</body></html>\r\n";
            writeSimple(out, st, reason, keep, body);
            return plan;
        }
        default: break;
        }
        // The "100" goes out only now, past every check. close is cleared so the connection waits
        // for the body even without keep-alive.
        if (waitingForBody) {
            begin(out, 100, "Continue", keep);
            // The extra CRLF ends the interim answer, which carries no Content-Length.
            out.append(crlf);
            plan.what = replyPlan::sendContinue;
            plan.close = false;
            return plan;
        }
    }

    // These two faults do not replace the answer; they only change how the loop delivers it, so
    // they also apply on the preflighted pass.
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
    // The path ends at the first '?'; without a '?' the query is empty.
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    const bool controller = m_config.kind == deviceKind::controller;
    int status = 200;

    if (rq.method == "GET" && path == "/var.txt") {
        // Only a bare poll without a query is counted; a command poll still answers with the
        // status page.
        if (query.empty()) ++s.pollCount;
        if (controller) {
            // ev stays -1 when it is missing or does not parse, and then no event fires. arg1
            // defaults to 0.
            int ev = -1, arg1 = 0;
            forEachParam(query, [&](std::string_view k, std::string_view v) {
                if (k == "ev") ev = toInt(v, -1);
                else if (k == "arg1") arg1 = toInt(v, 0);
            });
            if (ev >= 0) controllerEvent(ev, arg1, nowMs);
        } else {
            // Each query pair goes to panelCommand in order, so "a=1&b=2" runs two commands before
            // the page is written.
            forEachParam(query, [&](std::string_view k, std::string_view v) { panelCommand(k, v, nowMs); });
        }
        writeStatusPage(m_page, nowMs);
        begin(out, 200, "OK", keep);
        finish(out, "text/plain", m_page, keep);
    } else if (!controller && rq.method == "GET" && path == "/x.txt") {
        std::string answer;
        const char* cmd = "";
        interfaceCommand(query, answer, cmd);
        // cmd reports which command kind ran, and the two read-back faults test it.
        if (fk == faultKind::badReadBack && std::string_view(cmd) == "R") {
            consumeFault();
            // Flips the answer's third character: '0' becomes '1', and any other character becomes
            // '0'.
            if (answer.size() >= 3) answer[2] = answer[2] == '0' ? '1' : '0';
        } else if (fk == faultKind::badPanelReply && std::string_view(cmd) == "P") {
            consumeFault();
            answer.clear();
            // The answer is replaced by the percent triplets of a fixed text.
            appendTriplets(answer, "<R>NG");
        }
        // The answer page is three key lines in a fixed order, with the answer last as given.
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
        // Upgrades only a file that exists in the store under its upper-cased, percent-decoded
        // name. The restart downtime is left in m_restartMs for takeRestart, which the loop reads
        // right after this call.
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
        // "/" maps to the controller's INDEX.HTM. The lookup is case-insensitive through
        // upperName, so "/Cfg/If.cfg" finds "CFG/IF.CFG".
        std::string name = percentDecodePath(path == "/" ? std::string_view("/INDEX.HTM") : path);
        auto it = s.files.find(upperName(name));
        if (it == s.files.end()) {
            status = 404;
            writeSimple(out, 404, "Not Found", keep, "<html><body>404 Not Found</body></html>\r\n");
        } else {
            begin(out, 200, "OK", keep);
            finish(out, "application/octet-stream",
                   std::string_view(it->second.data.constData(), size_t(it->second.data.size())), keep);
        }
    } else if (controller && rq.method == "PUT") {
        std::string name = percentDecodePath(path);
        while (!name.empty() && name.front() == '/') name.erase(0, 1);
        // An empty name and a name ending in '/' are refused.
        if (name.empty() || name.back() == '/') {
            status = 400;
            writeSimple(out, 400, "Bad Request", keep, "<html><body>400 Bad Request</body></html>\r\n");
        } else {
            QByteArray key = upperName(name);
            // operator[] creates the entry on the first upload. The first spelling of the name is
            // kept, and later uploads only replace data and modified.
            deviceFile& f = s.files[key];
            if (f.name.isEmpty()) f.name = QByteArray::fromStdString(name);
            // The body is copied here because it points into the connection's input, which the
            // loop erases after this call.
            f.data = bytes(rq.body);
            f.modified = bytes(rq.ifModifiedSince);
            // Writing this file also replaces the interface configuration text; deleting it clears
            // that text.
            if (key == "CFG/IF.CFG") s.ifConfigText = f.data;
            status = 204;
            begin(out, 204, "No Content", keep);
            // A 204 has no body, so finish is not used and no Content-Length is sent. The
            // Connection line and the blank line end the answer.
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
        // A GET or HEAD to an unknown path gets 404; any other unrouted method gets 405.
        writeSimple(out, 404, "Not Found", keep, "<html><body>404 Not Found</body></html>\r\n");
    } else {
        status = 405;
        writeSimple(out, 405, "Method Not Allowed", keep, "<html><body>405 Method Not Allowed</body></html>\r\n");
    }
    // Every routed answer is logged as authorized with the status chosen above. The fault branches
    // log their own entry and return earlier.
    record(rq, status, true);
    return plan;
}

} // namespace roomsim
