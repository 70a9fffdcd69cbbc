// The device simulator, spoken to with plain sockets. Addresses 127.0.6.x; the program in
// several processes 127.6.0.x and 127.6.1.x.
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <vector>

using namespace roomsim;

namespace {

// Holds one parsed response from readReply. When no full header block arrived before the timeout
// or close, status stays 0 and head holds the raw bytes.
struct reply {
    int status = 0;
    QByteArray head; // status line and header lines
    QByteArray body;
    // Set when the peer closed the connection, either while reading or, in exchange, within a
    // short wait afterwards. It stays false after a timeout on a socket that is still open.
    bool closed = false;
    // Looks up a header by name over the header lines, ignoring case. The value is what follows
    // the name and its colon, trimmed, so header("connection") on "Connection: close" gives
    // "close". An absent header gives an empty array.
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            QByteArray l = line.trimmed();
            if (l.toLower().startsWith(name.toLower() + ":")) return l.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    QByteArray key(const QByteArray& k) const
    {
        // A key counts only at the start of the body or right after a newline, so looking up "a"
        // does not match inside "ba=1". at then points to 0 or to that newline, and the next '='
        // from there is the key's own.
        int at = body.startsWith(k + "=") ? 0 : body.indexOf("\n" + k + "=");
        // The sentinel lets tests tell an absent key from one whose value is empty, as with the
        // stopped clock further down.
        if (at < 0) return "<missing>";
        int from = body.indexOf('=', at) + 1;
        int end = body.indexOf("\r\n", from);
        // The value runs to the next CRLF, or to the end of the body when the last line lacks one.
        return body.mid(from, end < 0 ? -1 : end - from);
    }
};

// Reads one response from the socket (Content-Length or close ends it).
reply readReply(QTcpSocket& s, int timeoutMs = 3000)
{
    reply r;
    QByteArray buf;
    QElapsedTimer t;
    t.start();
    int headEnd = -1;
    qint64 length = -1;
    // Loops until a full response is buffered, the peer closes, or timeoutMs passes. Each read
    // waits at most 50 ms, so the timeout is rechecked often.
    while (t.elapsed() < timeoutMs) {
        if (headEnd < 0 && (headEnd = buf.indexOf("\r\n\r\n")) >= 0) {
            r.head = buf.left(headEnd);
            // The status code is the three characters after "HTTP/1.1 ": bytes 9 to 11 of
            // "HTTP/1.1 401 Unauthorized" give 401.
            r.status = r.head.mid(9, 3).toInt();
            QByteArray cl = r.header("Content-Length");
            // Without a Content-Length, 100 and 204 carry no body and complete as soon as the
            // header block is in. Any other status leaves length at -1 and is read until the
            // connection closes.
            length = cl.isEmpty() ? (r.status == 204 || r.status == 100 ? 0 : -1) : cl.toLongLong();
        }
        // The body is complete once the bytes after the blank line reach length; bytes beyond it
        // are not part of this reply.
        if (headEnd >= 0 && length >= 0 && buf.size() - headEnd - 4 >= length) {
            r.body = buf.mid(headEnd + 4, length);
            buf.remove(0, headEnd + 4 + length);
            return r;
        }
        if (s.bytesAvailable() || s.waitForReadyRead(50)) {
            buf += s.readAll();
        } else if (s.state() != QAbstractSocket::ConnectedState) {
            r.closed = true;
            break;
        }
    }
    // On close or timeout, whatever arrived is kept: the partial body after the header block, or
    // all bytes as head when no blank line came. The cut-off and stalled fault checks rely on
    // this.
    if (headEnd >= 0) r.body = buf.mid(headEnd + 4);
    else r.head = buf;
    return r;
}

// Builds a request head that ends with the blank line, so extra must already end each of its
// header lines with CRLF. A PUT always gets a Content-Length, even of 0, which tests that send
// their own length strip or rewrite.
QByteArray requestText(const QByteArray& method, const QByteArray& target, bool keepAlive, const QByteArray& extra = {},
                       const QByteArray& body = {})
{
    QByteArray rq = method + " " + target + " HTTP/1.1\r\nUser-Agent: test\r\nHost: room\r\n";
    if (keepAlive) rq += "Connection: keep-alive\r\n";
    if (!body.isEmpty() || method == "PUT") rq += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return rq + extra + "\r\n";
}

// Sends one request on a fresh connection without keep-alive. A failed connect returns a reply
// with status 0.
reply exchange(const QString& addr, const QByteArray& method, const QByteArray& target, const QByteArray& extra = {},
               const QByteArray& body = {}, int timeoutMs = 3000)
{
    QTcpSocket s;
    s.connectToHost(addr, 80);
    if (!s.waitForConnected(2000)) return reply{};
    s.write(requestText(method, target, false, extra) + body);
    s.flush();
    reply r = readReply(s, timeoutMs);
    // When the read ended on Content-Length, this waits up to 500 ms for the device to close, so
    // closed also reports whether the server ended the connection.
    if (!r.closed) r.closed = s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(500);
    return r;
}

// Gives lower-case hex MD5, the form the digest fields use.
QByteArray md5Hex(const QByteArray& t) { return QCryptographicHash::hash(t, QCryptographicHash::Md5).toHex(); }

// The Authorization line a room's worker builds from a Digest challenge.
QByteArray digestLine(const QByteArray& challenge, const QByteArray& method, const QByteArray& uri,
                      const QByteArray& user, const QByteArray& password)
{
    // Extracts a quoted parameter such as nonce="abc" from the challenge; an absent parameter
    // gives an empty value.
    auto field = [&](const QByteArray& name) {
        int at = challenge.indexOf(name + "=\"");
        if (at < 0) return QByteArray();
        int from = at + name.size() + 2;
        return challenge.mid(from, challenge.indexOf('"', from) - from);
    };
    // The client nonce and count are fixed, which is enough because each call builds one response
    // to one challenge.
    QByteArray realm = field("realm"), nonce = field("nonce"), cnonce = "0a4f113b", nc = "00000001";
    // HA1 hashes the MD5 hex of the password rather than the password itself. The check further
    // down shows that the usual form differs from this one.
    QByteArray ha1 = md5Hex(user + ":" + realm + ":" + md5Hex(password));
    QByteArray ha2 = md5Hex(method + ":" + uri);
    // With qop auth, the response covers HA1, the server nonce, the count, the client nonce, the
    // qop and HA2. A wrong user, password or uri therefore each change it.
    QByteArray response = md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    return "Authorization: Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", cnonce=\"" + cnonce +
           "\", nc=" + nc + ", opaque=\"\", response=\"" + response + "\", uri=\"" + uri +
           "\", qop=\"auth\", algorithm=MD5, username=\"" + user + "\"\r\n";
}

// Each test gets its own simulator. startRooms adds one panel room and one controller room, both
// on port 80 with the same credentials, and then starts it.
class simFixture : public ::testing::Test {
protected:
    roomSimulator sim;
    // Room indexes returned by addRoom; they stay -1 until startRooms runs.
    int panel = -1, controller = -1;
    const QString panelAddr = "127.0.6.2", controllerAddr = "127.0.6.3";

    // ASSERT inside a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void startRooms(authKind auth = authKind::none)
    {
        panel = sim.addRoom(roomConfig{panelAddr, 80, deviceKind::panel, auth, "admin", "secret"});
        controller = sim.addRoom(roomConfig{controllerAddr, 80, deviceKind::controller, auth, "admin", "secret"});
        ASSERT_TRUE(testsupport::startSimulator(sim));
    }
    reply poll(int room, const QByteArray& query = {})
    {
        // Any index other than panel goes to the controller address. query is appended to the path
        // as given, including its '?'.
        return exchange(room == panel ? panelAddr : controllerAddr, "GET", "/var.txt" + query);
    }
};

} // namespace

TEST_F(simFixture, bothKindsAnswerThePollWithAWellFormedPageAndClose)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    reply p = poll(panel);
    EXPECT_EQ(p.status, 200);
    EXPECT_TRUE(p.body.startsWith("format=1.0\r\n"));
    // The panel's reply carries no Server line naming the device, while the controller's does, as
    // checked below.
    EXPECT_FALSE(p.head.contains("Server: TQX/"));
    EXPECT_EQ(p.header("Connection"), "close");
    EXPECT_TRUE(p.closed);
    EXPECT_TRUE(p.body.endsWith("\r\n"));
    // Only the presence of these keys is checked here; the command tests check their values.
    for (const char* k : {"d_id", "p_id", "E", "8", "q1", "y", "g", "G", "9", "j01", "j28", "a", "d", "Z", "Y", "M4"})
        EXPECT_NE(p.key(k), "<missing>") << k;
    EXPECT_EQ(p.key("g").size(), 19);

    reply c = poll(controller);
    EXPECT_EQ(c.status, 200);
    EXPECT_TRUE(c.body.startsWith("format=2.0\r\n"));
    EXPECT_TRUE(c.head.contains("\r\nServer: TQX/"));
    for (const char* k : {"ver", "abv", "sec", "cbl", "ppl", "v", "Sd", "Sp", "Ss", "lk", "i", "L7", "tC", "tS", "s8",
                          "Al", "Hb", "s7", "E0"})
        EXPECT_NE(c.key(k), "<missing>") << k;
    // A schedule entry is a header of four fields and its actions, split by the only "-".
    QList<QByteArray> entry = c.key("E0").split('-');
    // Exactly one '-' must split the entry; a second one would give more than two parts.
    ASSERT_EQ(entry.size(), 2);
    EXPECT_EQ(entry[0].split(',').size(), 4);
    EXPECT_TRUE(entry[1].endsWith(','));
    // This is the controller's first poll, so the counter shows the served page counted once.
    EXPECT_EQ(sim.state(controller).pollCount, 1u);
}

TEST_F(simFixture, keepAliveIsHonouredAndEveryReplyOfAControllerNamesIt)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    QTcpSocket s;
    s.connectToHost(controllerAddr, 80);
    ASSERT_TRUE(s.waitForConnected(2000));
    for (int i = 0; i < 3; ++i) {
        // The middle request asks for the file listing, so keep-alive is shown to hold across
        // different pages, not only across repeated polls.
        s.write(requestText("GET", i == 1 ? "/listddir" : "/var.txt", true));
        reply r = readReply(s);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Connection"), "keep-alive");
        EXPECT_TRUE(r.head.contains("Server: TQX/"));
        EXPECT_EQ(s.state(), QAbstractSocket::ConnectedState);
    }
    // Three requests on one connection count as three.
    EXPECT_EQ(sim.state(controller).requestCount, 3u);

    // What cannot be read is refused and the socket closed, still naming the controller.
    for (const QByteArray& junk :
         {QByteArray("GARBAGE\r\n\r\n"), QByteArray("GET /var.txt HTTP/1.1\r\nContent-Length: x\r\n\r\n"),
          QByteArray("GET /") + QByteArray(70000, 'a')}) {
        // Each malformed request gets its own connection, because the device closes after refusing
        // it. The cases are an unreadable request line, a Content-Length that is not a number, and
        // a 70000-byte request line that never ends.
        QTcpSocket bad;
        bad.connectToHost(controllerAddr, 80);
        ASSERT_TRUE(bad.waitForConnected(2000));
        bad.write(junk);
        reply r = readReply(bad);
        // The overlong head may be answered with 431 rather than 400; either passes.
        EXPECT_TRUE(r.status == 400 || r.status == 431) << r.head.constData();
        EXPECT_TRUE(r.head.contains("Server: TQX/"));
        EXPECT_TRUE(bad.state() == QAbstractSocket::UnconnectedState || bad.waitForDisconnected(1000));
    }
    // The refusals must leave the controller serving new connections.
    EXPECT_EQ(poll(controller).status, 200);
}

TEST_F(simFixture, commandsChangeTheNextPage)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    // A nonzero alert value gives the alert reset row in the table something visible to clear to
    // "0000".
    sim.update(controller, [](roomState& s) { s.alerts = 0x1000; });
    // clang-format off
    struct caseRow {
        // true sends the query to the controller, false to the panel.
        bool toController;
        QByteArray query, key, expected;
    } rows[] = {
        {false, "?x=3", "M3", "1"},          {false, "?x=L", "5", "2"},        {false, "?x=U", "5", "1"},
        {false, "?x=7", "8", "4"},           {false, "?x=8", "8", "3"},        {false, "?eA=R", "Z", "0"},
        {true, "?ev=212?arg1=20", "v", "5"}, {true, "?ev=10", "i", "2"},       {true, "?ev=230", "lk", "1"},
        {true, "?ev=231", "lk", "0"},        {true, "?ev=250", "Al", "0000"}, {true, "?ev=235", "s8", "0"},
        {true, "?ev=227", "Ss", "5"},
    };
    // clang-format on
    for (const auto& row : rows) {
        // Rows run in order and share room state. The "?x=7" row raises key 8 from 3 to 4 and the
        // next "?x=8" row brings it back to 3, so reordering rows changes the expected values.
        reply r = poll(row.toController ? controller : panel, row.query);
        EXPECT_EQ(r.status, 200) << row.query.constData();
        EXPECT_EQ(r.key(row.key), row.expected) << row.query.constData();
        // A second plain poll checks that the change is kept in the room's state, not only echoed
        // in the reply to the command.
        EXPECT_EQ(poll(row.toController ? controller : panel).key(row.key), row.expected) << row.query.constData();
    }
    // These are counters the simulator keeps for the commands the table sent.
    EXPECT_EQ(sim.state(panel).statsResets, 1);
    EXPECT_EQ(sim.state(controller).input, 3);

    // A device that ignores volume steps keeps its level.
    sim.update(panel, [](roomState& s) { s.ignoreVolumeSteps = true; });
    // With steps ignored, "?x=7", which raised key 8 from 3 to 4 in the table, now leaves it at 3.
    EXPECT_EQ(poll(panel, "?x=7").key("8"), "3");

    // The clock: stopped time server, fixed text.
    sim.update(panel, [](roomState& s) { s.timeServerOk = false; });
    sim.update(controller, [](roomState& s) { s.fixedClock = "2009-05-05 14:03:09"; });
    // With the time server stopped, the clock key is present but empty rather than "<missing>".
    EXPECT_EQ(poll(panel).key("g"), "");
    // A fixed clock text appears verbatim on the page.
    EXPECT_EQ(poll(controller).key("tC"), "2009-05-05 14:03:09");
}

TEST_F(simFixture, powerGoesThroughWarmUpToOnAndCoolsDownToOff)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    // Phases far longer than any test, each ended by moving its end to now: what a poll
    // sees in a phase does not depend on how quickly this thread gets there.
    for (int room : {panel, controller})
        sim.update(room, [](roomState& s) {
            // Twenty minutes of warm-up and ten of cool-down, so no phase ends by itself during
            // the test.
            s.warmUpMs = 1200000;
            s.coolDownMs = 600000;
        });
    // Ends the room's current phase by setting its end time to now in steady-clock milliseconds. A
    // phase must be in progress, meaning the end time is nonzero. The ASSERT inside the lambda
    // only leaves the lambda, not the test.
    auto endPhase = [&](int room) {
        sim.update(room, [](roomState& s) {
            ASSERT_NE(s.powerPhaseEndsMs, 0);
            s.powerPhaseEndsMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        });
    };
    // On the panel, key 9 reads 2 in the first warm-up, 3 in the second, 1 when on, 8 while
    // cooling and 0 when off, as the checks below trace.
    EXPECT_EQ(poll(panel, "?x=5").key("9"), "2"); // first warm-up phase
    // The controller reports the same start as Sd 1 while warming and as 7 once on.
    EXPECT_EQ(poll(controller, "?ev=234").key("Sd"), "1");
    endPhase(panel);
    // The room moves to its next phase on its own after the end time passes. The test therefore
    // waits up to 30 s for the state instead of polling once.
    ASSERT_TRUE(sim.waitFor(
        panel, [](const roomState& s) { return s.power == powerState::warming2; }, 30000));
    EXPECT_EQ(poll(panel).key("9"), "3");
    // The controller also passes through two warm-up phases, so its phase is ended twice before it
    // is on.
    endPhase(controller);
    ASSERT_TRUE(sim.waitFor(
        controller, [](const roomState& s) { return s.power == powerState::warming2; }, 30000));
    endPhase(controller);
    ASSERT_TRUE(sim.waitFor(
        controller, [](const roomState& s) { return s.power == powerState::on; }, 30000));
    EXPECT_EQ(poll(controller).key("Sd"), "7");
    endPhase(panel);
    ASSERT_TRUE(sim.waitFor(
        panel, [](const roomState& s) { return s.power == powerState::on; }, 30000));
    EXPECT_EQ(poll(panel).key("9"), "1");
    // Switching off reports Sd 0 at once, with the cooling shown in Sp.
    reply off = poll(controller, "?ev=233");
    EXPECT_EQ(off.key("Sd"), "0");
    EXPECT_EQ(off.key("Sp"), "1"); // cooling
    EXPECT_EQ(poll(panel, "?x=6").key("9"), "8");
    // Ending the cool-down phase brings the panel to off.
    endPhase(panel);
    ASSERT_TRUE(sim.waitFor(
        panel, [](const roomState& s) { return s.power == powerState::off; }, 30000));
    EXPECT_EQ(poll(panel).key("9"), "0");
}

TEST_F(simFixture, digestAndBasicAcceptTheRightCredentialsOnly)
{
    // A second simulator with one Basic-auth controller, started directly. It shares nothing with
    // the fixture's rooms.
    roomSimulator basicSim;
    int basicRoom =
        basicSim.addRoom(roomConfig{"127.0.6.4", 80, deviceKind::controller, authKind::basic, "admin", "secret"});
    ASSERT_TRUE(basicSim.start());
    // Both fixture rooms now require Digest.
    ASSERT_NO_FATAL_FAILURE(startRooms(authKind::digest));

    // A poll without credentials gets the challenge. Its WWW-Authenticate line is reused by the
    // credential table further down.
    reply challenge = poll(controller);
    EXPECT_EQ(challenge.status, 401);
    QByteArray www = challenge.header("WWW-Authenticate");
    EXPECT_TRUE(www.startsWith("Digest ")) << www.constData();
    EXPECT_TRUE(www.contains("qop=\"auth\""));

    // Same socket, kept alive: the challenge and the authenticated repeat.
    QTcpSocket s;
    s.connectToHost(panelAddr, 80);
    ASSERT_TRUE(s.waitForConnected(2000));
    s.write(requestText("GET", "/var.txt?x=2", true));
    reply first = readReply(s);
    // The 401 keeps the connection open when keep-alive was asked for, so the repeat goes over the
    // same socket.
    ASSERT_EQ(first.status, 401);
    EXPECT_EQ(first.header("Connection"), "keep-alive");
    // The digest is built from this socket's challenge for the exact target, including its query.
    s.write(requestText("GET", "/var.txt?x=2", true,
                        digestLine(first.header("WWW-Authenticate"), "GET", "/var.txt?x=2", "admin", "secret")));
    reply second = readReply(s);
    EXPECT_EQ(second.status, 200);
    // The reply to the authorized repeat shows M2 at 1, the effect of the x=2 command.
    EXPECT_EQ(second.key("M2"), "1");

    // A PUT that expects "100": the challenge comes at once, without the body, and the
    // authenticated repeat on the same socket gets "100" and then 204.
    QTcpSocket put;
    put.connectToHost(controllerAddr, 80);
    ASSERT_TRUE(put.waitForConnected(2000));
    const QByteArray putHead =
        "PUT /NOTES.TXT HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 4\r\nExpect: 100-Continue\r\n";
    // Only the head is sent; the device must answer 401 without waiting for the four announced
    // bytes.
    put.write(putHead + "\r\n");
    reply challenged = readReply(put);
    EXPECT_EQ(challenged.status, 401);
    put.write(putHead + digestLine(challenged.header("WWW-Authenticate"), "PUT", "/NOTES.TXT", "admin", "secret") +
              "\r\n");
    // The authorized head is answered with 100 before any body byte is sent. readReply returns at
    // once because a 100 needs no Content-Length.
    EXPECT_EQ(readReply(put).status, 100);
    put.write("abcd");
    // The four announced body bytes complete the PUT.
    EXPECT_EQ(readReply(put).status, 204);
    EXPECT_EQ(sim.state(controller).files["NOTES.TXT"].data, "abcd");

    struct caseRow {
        QByteArray user, password, uri;
        int status;
    } rows[] = {
        {"admin", "secret", "/var.txt", 200},
        {"admin", "Secret", "/var.txt", 401},
        {"root", "secret", "/var.txt", 401},
        {"admin", "secret", "/other.txt", 401}, // the digest covers the request's own path
    };
    // Every row reuses the controller's first challenge on a fresh connection to /var.txt, so only
    // the credentials and uri differ. A digest made for /other.txt fails on /var.txt.
    for (const auto& row : rows)
        EXPECT_EQ(
            exchange(controllerAddr, "GET", "/var.txt", digestLine(www, "GET", row.uri, row.user, row.password)).status,
            row.status)
            << row.user.constData() << " " << row.password.constData();
    // A standard client hashes the plain password into HA1: refused.
    QByteArray plainHa1 = md5Hex("admin:TQX:secret");
    EXPECT_NE(plainHa1, md5Hex("admin:TQX:" + md5Hex("secret")));

    // Without an Authorization line, the Basic room challenges with a Basic realm.
    reply b = exchange("127.0.6.4", "GET", "/var.txt");
    EXPECT_EQ(b.status, 401);
    EXPECT_TRUE(b.header("WWW-Authenticate").startsWith("Basic realm="));
    // Basic credentials are user:password in base64.
    EXPECT_EQ(exchange("127.0.6.4", "GET", "/var.txt",
                       "Authorization: Basic " + QByteArray("admin:secret").toBase64() + "\r\n")
                  .status,
              200);
    EXPECT_EQ(
        exchange("127.0.6.4", "GET", "/var.txt", "Authorization: Basic " + QByteArray("admin:nope").toBase64() + "\r\n")
            .status,
        401);
    // The room logs each request in order, one entry for each of the three exchanges above: no
    // credentials, the right ones, the wrong ones.
    auto log = basicSim.state(basicRoom).requestLog;
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].authorized);
    EXPECT_TRUE(log[1].authorized);
    EXPECT_EQ(log[2].status, 401);
}

TEST_F(simFixture, controllerFilesListPutGetDeleteAndUpgrade)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    // The byte count keeps the embedded NUL and 0xff bytes; built from the C string alone, the
    // array would stop at the NUL.
    QByteArray content("\x00\x01 firmware \xff", 13);
    {
        QTcpSocket s;
        s.connectToHost(controllerAddr, 80);
        ASSERT_TRUE(s.waitForConnected(2000));
        // requestText adds "Content-Length: 0" for a PUT; the replace removes it so only the
        // 13-byte length in extra remains. The If-Modified-Since value becomes the file's stored
        // modified text, as checked below.
        s.write(
            requestText(
                "PUT", "/MAIN2.FW", true,
                "Content-Length: 13\r\nExpect: 100-Continue\r\nIf-Modified-Since: Tue, 05 May 2009 14:03:09 GMT\r\n")
                .replace("Content-Length: 0\r\n", ""));
        reply cont = readReply(s);
        // The 100 reply also carries the device's Server line.
        EXPECT_EQ(cont.status, 100);
        EXPECT_TRUE(cont.head.contains("Server: TQX/"));
        s.write(content);
        reply done = readReply(s);
        EXPECT_EQ(done.status, 204);
        EXPECT_TRUE(done.body.isEmpty());
        // The connection stays open after the 204 because keep-alive was asked for.
        EXPECT_EQ(s.state(), QAbstractSocket::ConnectedState);
    }
    roomState st = sim.state(controller);
    ASSERT_TRUE(st.files.count("MAIN2.FW"));
    EXPECT_EQ(st.files["MAIN2.FW"].data, content);
    EXPECT_EQ(st.files["MAIN2.FW"].modified, "Tue, 05 May 2009 14:03:09 GMT");

    reply list = exchange(controllerAddr, "GET", "/listddir");
    ASSERT_EQ(list.status, 200);
    QList<QByteArray> names;
    // Each listing line holds the name in its first 12 characters. Lines starting with '(' and
    // names ending in '/' are skipped, and names are upper-cased for comparison.
    for (const QByteArray& line : list.body.split('\n')) {
        QByteArray name = line.left(12).trimmed().toUpper();
        if (!name.isEmpty() && !name.startsWith('(') && !name.endsWith('/')) names << name;
    }
    EXPECT_TRUE(names.contains("MAIN2.FW"));
    // This file is already listed on a fresh controller.
    EXPECT_TRUE(names.contains("TQX_CFG.ZIP"));
    EXPECT_TRUE(list.body.contains("\r\nCFG/"));

    EXPECT_EQ(exchange(controllerAddr, "GET", "/main2.fw").body, content); // names are not case-sensitive
    // The upgrade names its image in the query, and the upgrade and its image are recorded in the
    // room state. A name with no file gives 404, as the next check shows.
    EXPECT_EQ(exchange(controllerAddr, "GET", "/tqxMain?action=update?file=MAIN2.FW").status, 200);
    st = sim.state(controller);
    EXPECT_EQ(st.upgrades, 1);
    EXPECT_EQ(st.lastUpgradeImage, "MAIN2.FW");
    EXPECT_EQ(exchange(controllerAddr, "GET", "/tqxMain?action=update?file=NONE.FW").status, 404);

    EXPECT_EQ(exchange(controllerAddr, "DELETE", "/MAIN2.FW").status, 200);
    EXPECT_EQ(exchange(controllerAddr, "GET", "/MAIN2.FW").status, 404);
    // A second delete of the same name finds nothing.
    EXPECT_EQ(exchange(controllerAddr, "DELETE", "/MAIN2.FW").status, 404);

    // The interface configuration, written without keep-alive.
    QByteArray cfg = "10.0.0.5\n255.255.255.0\n10.0.0.1\n";
    QTcpSocket s;
    s.connectToHost(controllerAddr, 80);
    ASSERT_TRUE(s.waitForConnected(2000));
    // Replaces the empty length with the real one and adds Expect before the blank line. Without
    // keep-alive, the 204 then closes the connection.
    s.write(requestText("PUT", "/cfg/if.cfg", false)
                .replace("Content-Length: 0", "Content-Length: " + QByteArray::number(cfg.size()))
                .replace("\r\n\r\n", "\r\nExpect: 100-Continue\r\n\r\n"));
    EXPECT_EQ(readReply(s).status, 100);
    s.write(cfg);
    reply done = readReply(s);
    EXPECT_EQ(done.status, 204);
    EXPECT_EQ(done.header("Connection"), "close");
    // The stored text is the body verbatim, newlines included.
    EXPECT_EQ(sim.state(controller).ifConfigText, cfg);

    EXPECT_EQ(exchange(panelAddr, "GET", "/listddir").status, 404); // the panel has no files
}

TEST_F(simFixture, networkInterfaceWritesAndReadsBackBlocksAndPassesPanelRecords)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    QByteArray block(64, 0);
    // Byte i holds 3*i, so the values run from 0 to 189 with no wrap, a pattern in which a shifted
    // or truncated read-back shows.
    for (int i = 0; i < 64; ++i) block[i] = char(i * 3);
    QByteArray triplets;
    // Each byte becomes %XX in upper-case hex with a leading zero; 9 becomes %09 and 189 becomes
    // %BD. The 64 bytes give 192 characters.
    for (unsigned char c : block) triplets += "%" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();

    // This first interface request is the one transferStarts counts below; afterwards the poll
    // reports q1 as 0.
    EXPECT_EQ(exchange(panelAddr, "GET", "/x.txt?zC=S&zP=N&zL=N").status, 200);
    EXPECT_EQ(poll(panel).key("q1"), "0");
    // The block address is two escaped bytes, %02 and %08, and the block is stored at 2*256+8 =
    // 520, as the blocks check shows.
    reply w = exchange(panelAddr, "GET", "/x.txt?zC=W&zB=%02%08&zD=" + triplets);
    EXPECT_EQ(w.status, 200);
    EXPECT_TRUE(w.body.contains("\r\n_q0="));
    reply r = exchange(panelAddr, "GET", "/x.txt?zC=R&zB=%02%08");
    // The read-back returns the block in the same %XX form in which it was written.
    EXPECT_EQ(r.key("_q6"), triplets);
    roomState st = sim.state(panel);
    EXPECT_EQ(st.blocks[520], block);
    EXPECT_EQ(st.transferStarts, 1);
    EXPECT_EQ(st.blockWrites, 1);

    auto escaped = [](const QByteArray& data) {
        QByteArray t;
        for (unsigned char c : data) t += "%" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        return t;
    };
    // Sends data through the panel record path and returns the device's answer with its percent
    // escapes decoded.
    auto panelReply = [&](const QByteArray& zD) {
        return QByteArray::fromPercentEncoding(
            exchange(panelAddr, "GET", "/x.txt?zC=P&zT=%0A&zE=%06&zD=" + zD).key("_q6"));
    };
    // A short command gets its name echoed in angle brackets followed by OK.
    EXPECT_EQ(panelReply(escaped("PL\r")), "<PL>OK");
    // A 68-byte record is answered with one character in angle brackets and OK; the character at
    // index 1 is not checked.
    QByteArray rec(68, 'r');
    QByteArray ok = panelReply(escaped(rec));
    EXPECT_TRUE(ok.startsWith('<') && ok.mid(2, 3) == ">OK") << ok.constData();
    // Only one panel record is kept after the two sends above.
    EXPECT_EQ(sim.state(panel).panelRecords.size(), 1u);

    // One request both counts as an interface restart and leaves the interface polling.
    exchange(panelAddr, "GET", "/x.txt?zC=X&zP=Y&zL=Y");
    st = sim.state(panel);
    EXPECT_EQ(st.interfaceRestarts, 1);
    EXPECT_TRUE(st.interfacePolling);
    // The controller has no such interface, so the same path gives 404.
    EXPECT_EQ(exchange(controllerAddr, "GET", "/x.txt?zP=Y&zL=Y").status, 404);
}

TEST_F(simFixture, eachFaultSwitchDoesWhatItSays)
{
    ASSERT_NO_FATAL_FAILURE(startRooms());
    QElapsedTimer t;

    // Delays one reply by 600 ms; the count of 1 limits the delay to the next request.
    sim.setFault(panel, faultSpec::slow(600, 1));
    t.start();
    EXPECT_EQ(poll(panel).status, 200);
    // 550 leaves slack for timer granularity below the 600 ms delay.
    EXPECT_GE(t.elapsed(), 550);
    t.start();
    EXPECT_EQ(poll(panel).status, 200); // the count ran out
    EXPECT_LT(t.elapsed(), 500);

    sim.setFault(panel, faultSpec(faultKind::noReply));
    // A 600 ms read timeout keeps the test short. No header arrives, so status stays 0 and the
    // socket is still open afterwards.
    reply stalled = exchange(panelAddr, "GET", "/var.txt", {}, {}, 600);
    EXPECT_EQ(stalled.status, 0);
    EXPECT_FALSE(stalled.closed);

    sim.setFault(panel, faultSpec(faultKind::closeMidBody));
    reply cut = poll(panel);
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.closed);
    // The reply stops before the announced length but after some body bytes. readReply returns on
    // the close with what arrived.
    EXPECT_LT(cut.body.size(), cut.header("Content-Length").toInt());
    EXPECT_GT(cut.body.size(), 0);

    sim.setFault(panel, faultSpec(faultKind::brokenPage));
    reply broken = poll(panel);
    EXPECT_EQ(broken.status, 200);
    // A broken page lacks even its first key.
    EXPECT_EQ(broken.key("format"), "<missing>");

    sim.setFault(controller, faultSpec(faultKind::incompletePage));
    reply part = poll(controller);
    EXPECT_EQ(part.key("format"), "2.0");
    // An incomplete page starts correctly but lacks later keys.
    EXPECT_EQ(part.key("Al"), "<missing>");

    sim.setFault(controller, faultSpec(faultKind::unauthorized));
    reply denied = poll(controller);
    EXPECT_EQ(denied.status, 401);
    EXPECT_TRUE(denied.header("WWW-Authenticate").startsWith("Digest "));
    // Under this fault, even correct credentials for the offered challenge are refused.
    EXPECT_EQ(exchange(controllerAddr, "GET", "/var.txt",
                       digestLine(denied.header("WWW-Authenticate"), "GET", "/var.txt", "admin", "secret"))
                  .status,
              401);

    sim.setFault(controller, faultSpec(faultKind::noWebPages));
    reply none = poll(controller);
    EXPECT_EQ(none.status, 200);
    EXPECT_TRUE(none.head.contains("No Web pages!"));

    // Only the matching path, only twice; the command is not carried out.
    sim.setFault(controller, faultSpec::answer(403, 2, "/MAIN"));
    // A path not starting with the prefix is served normally and uses none of the count.
    EXPECT_EQ(exchange(controllerAddr, "GET", "/INDEX.HTM").status, 200);
    EXPECT_EQ(exchange(controllerAddr, "GET", "/MAIN.FW").status, 403);
    EXPECT_EQ(exchange(controllerAddr, "GET", "/MAIN.FW").status, 403);
    // After two uses the fault is gone and the request runs normally, which gives 404 because no
    // such file exists.
    EXPECT_EQ(exchange(controllerAddr, "GET", "/MAIN.FW").status, 404);
    EXPECT_EQ(sim.state(controller).fault.kind, faultKind::none);

    // Corrupts one read-back only.
    sim.setFault(panel, faultSpec(faultKind::badReadBack, 1));
    QByteArray zeros;
    for (int i = 0; i < 64; ++i) zeros += "%00";
    exchange(panelAddr, "GET", "/x.txt?zC=W&zB=%00%08&zD=" + zeros);
    // The first read-back differs from the zeros written; the second, after the count is used,
    // matches them, so the write itself was stored.
    EXPECT_NE(exchange(panelAddr, "GET", "/x.txt?zC=R&zB=%00%08").key("_q6"), zeros);
    EXPECT_EQ(exchange(panelAddr, "GET", "/x.txt?zC=R&zB=%00%08").key("_q6"), zeros);

    sim.setFault(panel, faultSpec(faultKind::badPanelReply));
    QByteArray rec;
    for (int i = 0; i < 68; ++i) rec += "%41";
    // Under this fault, the record gets the failure answer with R in brackets instead of OK.
    EXPECT_EQ(
        QByteArray::fromPercentEncoding(exchange(panelAddr, "GET", "/x.txt?zC=P&zT=%0A&zE=%06&zD=" + rec).key("_q6")),
        "<R>NG");
    // Clears the panel's fault so the later checks see a normal room.
    sim.clearFault(panel);

    // A room that went away refuses connections; back online it answers again.
    ASSERT_TRUE(sim.setOnline(panel, false));
    QTcpSocket s;
    s.connectToHost(panelAddr, 80);
    EXPECT_FALSE(s.waitForConnected(1000));
    EXPECT_EQ(s.error(), QAbstractSocket::ConnectionRefusedError);
    ASSERT_TRUE(sim.setOnline(panel, true));
    EXPECT_EQ(poll(panel).status, 200);

    // A reboot takes the controller away for its downtime (far longer than a busy machine
    // may keep this thread from its next step), then it answers again.
    sim.update(controller, [](roomState& s) { s.restartDowntimeMs = 3000; });
    EXPECT_EQ(poll(controller, "?ev=239").status, 200);
    QTcpSocket during;
    during.connectToHost(controllerAddr, 80);
    EXPECT_FALSE(during.waitForConnected(1000));
    EXPECT_EQ(during.error(), QAbstractSocket::ConnectionRefusedError);
    // The loop polls every 100 ms for up to 60 s and keeps the last reply, so a slow return still
    // passes and a room that never returns fails with its last status.
    QDeadlineTimer back(60000);
    reply after;
    while ((after = poll(controller)).status != 200 && !back.hasExpired()) QThread::msleep(100);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(sim.state(controller).reboots, 1);
}

TEST(roomsimProgram, takesRoomsFromAConfigFileSaysReadyAndObeysCommands)
{
    QTemporaryDir dir;
    QFile cfg(dir.filePath("rooms.txt"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    // The file has a comment line, one panel line, and a range line with a trailing comment. A
    // range of 2 starting at .11 makes two controllers, .11 and .12, with Digest credentials.
    cfg.write("# two rooms\n127.0.6.10,panel\nrange 127.0.6.11,2,controller,digest,admin,secret  # with a password\n");
    cfg.close();
    QProcess sim;
    // The program is looked up in the directory of the running test executable; with --commands,
    // each command line on standard input gets one answer line.
    sim.start(QFileInfo("/proc/self/exe").canonicalPath() + "/roomsim", {"--config", cfg.fileName(), "--commands"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    // The first line must be ready; nothing is sent before it arrives.
    EXPECT_EQ(sim.readLine(), "ready\n");
    auto command = [&](const QByteArray& line) {
        sim.write(line + "\n");
        return sim.waitForReadyRead(3000) ? sim.readLine().trimmed() : QByteArray("<none>");
    };
    EXPECT_EQ(exchange("127.0.6.10", "GET", "/var.txt?x=5").status, 200);
    // The x=5 command has moved the panel into warming1, which the state line reports first.
    EXPECT_TRUE(command("state 127.0.6.10").startsWith("power=warming1 "));
    // What a scripted day changes: the power state held as set, the lamp's and the projector's hours.
    for (const char* line : {"set 127.0.6.10 power on", "set 127.0.6.10 lampHours 2999", "set 127.0.6.10 lampMax 3000",
                             "set 127.0.6.10 totalHours 250.5"})
        EXPECT_EQ(command(line), "ok") << line;
    // A value the command does not know gets an error line, and the power stays as it was set.
    EXPECT_TRUE(command("set 127.0.6.10 power sideways").startsWith("error"));
    const QByteArray state = command("state 127.0.6.10");
    EXPECT_TRUE(state.startsWith("power=on ")) << state.constData();
    // The state line ends with the lamp hours and maximum as set.
    EXPECT_TRUE(state.endsWith(" lampHours=2999 lampMax=3000")) << state.constData();
    EXPECT_TRUE(exchange("127.0.6.10", "GET", "/var.txt").body.contains("250.5"))
        << "the projector's hours on its page";
    EXPECT_TRUE(exchange("127.0.6.12", "GET", "/var.txt").head.contains("Server: TQX/"));
    // .12, from the range line, requires Digest.
    EXPECT_EQ(exchange("127.0.6.12", "GET", "/var.txt").status, 401);
    // A count of 1 answers one request with the given status; the next request is served normally.
    EXPECT_EQ(command("fault 127.0.6.10 httpStatus 500 1"), "ok");
    EXPECT_EQ(exchange("127.0.6.10", "GET", "/var.txt").status, 500);
    EXPECT_EQ(exchange("127.0.6.10", "GET", "/var.txt").status, 200);
    // An address that no room uses gives an error.
    EXPECT_TRUE(command("fault 127.0.6.99 noReply").startsWith("error"));
    EXPECT_EQ(command("quit"), "ok");
    EXPECT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 0);
}

namespace {

// 264 descriptors a process: 64 kept back, a listener and a connection a room, so 100 rooms a
// process and three processes for 300 rooms.
const QString partsFirst = "127.6.0.1";
// At 100 rooms a process, per the descriptor budget above, 300 rooms need three processes.
constexpr int partsRooms = 300;
const QStringList partsArguments{"--range", partsFirst + ",300,mixed", "--open-files", "264"};

// Adds i to the first address as a 32-bit number, so the range carries into the third octet: i =
// 299 gives 127.6.1.44.
QString partsAddress(int i) { return QHostAddress(QHostAddress(partsFirst).toIPv4Address() + quint32(i)).toString(); }

// Reads a /proc file of a process. An empty array means the file could not be opened, as when the
// process is gone.
QByteArray procFile(qint64 pid, const char* name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Scans the numeric entries of /proc and keeps the processes whose parent id is parent.
std::vector<qint64> childrenOf(qint64 parent)
{
    std::vector<qint64> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) continue;
        const QByteArray stat = procFile(pid, "stat");
        // The command name in stat sits in parentheses and may contain spaces or ')'. Fields are
        // therefore counted after the last ')': the state comes first, then the parent id.
        const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 1 && f[1].toLongLong() == parent) out.push_back(pid);
    }
    return out;
}

// Gone, or a zombie that no longer holds anything.
bool hasEnded(qint64 pid)
{
    const QByteArray stat = procFile(pid, "stat");
    // The state character is the first field after the last ')'; an empty read means the process
    // is gone.
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

bool allEnd(const std::vector<qint64>& pids)
{
    // One 20 s deadline covers all the processes together, not each one separately.
    QDeadlineTimer dl(20000);
    for (qint64 p : pids)
        while (!hasEnded(p)) {
            if (dl.hasExpired()) return false;
            QThread::msleep(20);
        }
    return true;
}

// Polls the rooms one after another and returns the indexes that did not answer 200. A refused
// connect counts, so the list is empty when all rooms serve and full when none do.
std::vector<int> unanswered(int rooms)
{
    std::vector<int> out;
    for (int i = 0; i < rooms; ++i)
        if (exchange(partsAddress(i), "GET", "/var.txt").status != 200) out.push_back(i);
    return out;
}

} // namespace

TEST(roomsimParts, moreRoomsThanOneProcessMayHoldAreServedByAsManyProcessesThatAllAnswerAndObeyCommands)
{
    testsupport::simulatorProgram sim;
    ASSERT_TRUE(sim.start(partsArguments));
    // The parts are the direct children of the program's process, read from /proc right after
    // start.
    const std::vector<qint64> parts = childrenOf(sim.process().processId());
    ASSERT_EQ(parts.size(), 3u);
    for (qint64 p : parts) {
        // simplified collapses the column spacing of the limits file, so the soft and hard limits
        // both read 264.
        EXPECT_TRUE(procFile(p, "limits").simplified().contains("Max open files 264 264 files"));
        // cmdline separates arguments with NUL, so the trailing NUL limits the match to an
        // argument ending in --part.
        EXPECT_TRUE(procFile(p, "cmdline").contains(QByteArray("--part\0", 7))) << procFile(p, "cmdline").data();
    }
    EXPECT_EQ(unanswered(partsRooms), std::vector<int>{});

    // Commands reach the process that serves the address; what needs none is answered as one would.
    EXPECT_EQ(sim.command("fault " + partsAddress(250).toLatin1() + " httpStatus 503 1"), "ok");
    EXPECT_EQ(exchange(partsAddress(250), "GET", "/var.txt").status, 503);
    EXPECT_EQ(exchange(partsAddress(250), "GET", "/var.txt").status, 200);
    EXPECT_EQ(exchange(partsAddress(0), "GET", "/var.txt?x=5").status, 200);
    EXPECT_TRUE(sim.command("state " + partsAddress(0).toLatin1()).startsWith("power=warming1 "));
    // The last room has had no command and reports off.
    EXPECT_TRUE(sim.command("state " + partsAddress(299).toLatin1()).startsWith("power=off "));
    EXPECT_EQ(sim.command("state 127.6.9.9"), "error: unknown room 127.6.9.9");
    EXPECT_EQ(sim.command("\nquit"), "ok") << "an empty line has no answer, so the next one is the quit's";
    EXPECT_TRUE(sim.process().waitForFinished(20000));
    EXPECT_EQ(sim.process().exitCode(), 0);
    // After quit, all three parts must end too, not only the parent.
    EXPECT_TRUE(allEnd(parts));
}

TEST(roomsimParts, theProcessesEndTogetherWhicheverEndsFirst)
{
    // Four ways the group can end: each of two signals to the parent, killing one part, and
    // closing the parent's input.
    enum class how { parentStopped, parentKilled, partKilled, inputEnds };
    for (how h : {how::parentStopped, how::parentKilled, how::partKilled, how::inputEnds}) {
        // Labels failures with the case number, 0 to 3 in enum order.
        SCOPED_TRACE(int(h));
        testsupport::simulatorProgram sim;
        ASSERT_TRUE(sim.start(partsArguments));
        const qint64 parent = sim.process().processId();
        const std::vector<qint64> parts = childrenOf(parent);
        ASSERT_EQ(parts.size(), 3u);
        switch (h) {
        case how::parentStopped: ::kill(pid_t(parent), SIGTERM); break;
        case how::parentKilled: ::kill(pid_t(parent), SIGKILL); break;
        case how::partKilled: ::kill(pid_t(parts[1]), SIGKILL); break;
        case how::inputEnds: sim.process().closeWriteChannel(); break;
        }
        // Before the parent is waited for: that closes its input, which would end orphans too.
        EXPECT_TRUE(allEnd(parts));
        ASSERT_TRUE(sim.process().waitForFinished(20000));
        // Killing a part makes the parent end with a nonzero code. A parent killed by SIGKILL has
        // no exit code worth checking.
        if (h == how::partKilled) {
            EXPECT_NE(sim.process().exitCode(), 0);
        } else if (h != how::parentKilled) {
            EXPECT_EQ(sim.process().exitCode(), 0);
        }
        // None of the 300 rooms answers afterwards, so no process kept serving; this costs one
        // connect attempt per room.
        EXPECT_EQ(unanswered(partsRooms).size(), size_t(partsRooms));
    }
}
