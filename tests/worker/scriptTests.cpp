// The connection object through the real netvoy process against a scripted device that
// does what no real server will: split replies, missing lengths, closes mid-reply, stalls.
#include "tests/support/scriptedServer.h"
#include "tests/worker/recorder.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

namespace {

using S = testsupport::scriptedServer;

// Address of the scripted server in every scripted test. The connectFailures tests use other
// addresses on purpose.
const char* const device = "127.0.1.2";
const QByteArray url = "http://127.0.1.2/var.txt";

// The exact bytes the worker must send for a GET: fixed header lines in a fixed order, a
// keep-alive line only when asked for, then any extra lines such as Authorization before the blank
// line. The tests compare byte for byte, so any change in the order or spelling of the worker's
// header lines fails them.
QByteArray getRequest(const QByteArray& path, bool keepAlive, const QByteArray& extra = {})
{
    return "GET " + path +
           " HTTP/1.1\r\n"
           "User-Agent: Java(tm) 2 SDK, Standard Edition v1.5.0_10 Java/1.5.0_10\r\n"
           "Host: 127.0.1.2\r\n"
           "Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n" +
           QByteArray(keepAlive ? "Connection: keep-alive\r\n" : "") +
           "Content-type: application/x-www-form-urlencoded\r\n" + extra + "\r\n";
}

// "hello world!" is exactly 12 bytes, matching Content-Length 12. ok12close is the same reply
// without the Connection line.
const QByteArray ok12 = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\nhello world!";
const QByteArray ok12close = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!";
// A Digest challenge with qop=auth whose header block is left open. Each test appends its own
// Connection line, the blank line and 10 body bytes to match Content-Length 10.
const QByteArray digest401 =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dev\", nonce=\"abc123\", qop=\"auth\"\r\n"
    "Content-Length: 10\r\n";

// Gives each test a fresh scripted server. A test queues one script per connection it expects the
// worker to open.
class scripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<S>(device);
        ASSERT_TRUE(server->listening()) << server->errorText().toStdString();
    }
    std::unique_ptr<S> server;
};

// The first request sends no keep-alive line, yet the server's keep-alive reply leaves the socket
// open (closed is false), and the second request goes out on it: connectionCount stays 1.
TEST_F(scripted, ExactRequestBytesAndAKeptAliveSecondRequest)
{
    server->addConnection({S::readHeader(), S::send(ok12), S::readHeader(), S::send(ok12)});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("hello world!"));
    EXPECT_EQ(r.replies[0].hdrs, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: keep-alive\r\n"));
    EXPECT_FALSE(r.replies[0].closed);
    // The query string goes into the request line unchanged.
    c.sendImmediateCmd("http://127.0.1.2/x.txt?zC=S&zP=N", "", 3000, false, true);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].httpResult, 200);
    EXPECT_EQ(server->connectionCount(), 1);
    ASSERT_EQ(server->requests().size(), 2);
    EXPECT_EQ(server->requests()[0], getRequest("/var.txt", false));
    EXPECT_EQ(server->requests()[1], getRequest("/x.txt?zC=S&zP=N", true));
}

// A URL with no path must ask for "/".
TEST_F(scripted, HostWithoutPathAsksForTheRoot)
{
    server->addConnection({S::readHeader(), S::send(ok12close), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd("http://127.0.1.2", "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests()[0], getRequest("/", false));
}

// Each byte arrives on its own, so header and body must be put back together. settled then shows
// that the close after the reply raises no second result.
TEST_F(scripted, ReplySplitAtEveryByte)
{
    server->addConnection({S::readHeader(), S::sendBytewise(ok12), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, "", 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    ASSERT_TRUE(recorder::settled(c, *server));
    ASSERT_EQ(r.replies.size(), 1);
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("hello world!"));
}

// An HTTP/1.0 reply with no Content-Length: the body runs to the close, so both pieces, sent 50 ms
// apart, make one reply.
TEST_F(scripted, BodyWithoutLengthEndsWithTheClose)
{
    server->addConnection(
        {S::readHeader(), S::send("HTTP/1.0 200 OK\r\n\r\nfirst "), S::pause(50), S::send("second"), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("first second"));
    EXPECT_TRUE(r.replies[0].closed);
}

// The header is complete but the body never ends and the socket is never closed, so only the 300
// ms time-out can end the request.
TEST_F(scripted, StalledDeviceTimesOut)
{
    server->addConnection({S::readHeader(), S::send("HTTP/1.1 200 OK\r\n\r\npartial")});
    httpClientCls2 c;
    recorder r(c);
    // The poll timer is armed for 60 s, so the status check at the end shows it is still armed
    // after the time-out.
    c.startTimer(60000);
    c.sendImmediateCmd(url, "", 300, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetTimeout);
    EXPECT_TRUE(r.replies[0].closed);
    // Debug off: the time-out text is forced all the same.
    EXPECT_EQ(r.debugCount("httpTimeout_Timer sockState="), 1);
    // No sendHttpHdr line appears because debug stays off; only the forced time-out text gets
    // through.
    EXPECT_EQ(r.debugCount("sendHttpHdr"), 0);
    EXPECT_TRUE(recorder::statusOf(c, false).contains("refreshTimeout=True"));
}

TEST_F(scripted, CloseMidHeaderEndsTheRequest)
{
    // Runs once with a 300 ms time-out and once with 0. In both cases the close in mid-header must
    // end the request within the 3 s wait.
    for (int timeout : {300, 0}) {
        server->addConnection({S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Le"), S::close()});
        httpClientCls2 c;
        recorder r(c);
        c.sendImmediateCmd(url, "", timeout, false, false);
        ASSERT_TRUE(r.waitReplies(1, 3000)) << timeout;
        EXPECT_EQ(r.replies[0].httpResult, eHttpRetTimeout);
        // After the close has ended the request, no second result may come from the time-out
        // timer.
        ASSERT_TRUE(recorder::settled(c, *server));
        EXPECT_EQ(r.replies.size(), 1);
    }
}

// Content-Length says 100 but only the 9 bytes of "only this" arrive before the close, which the
// debug text reports as 9/100.
TEST_F(scripted, CloseMidBodyIsNoReply)
{
    server->addConnection(
        {S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetSocketError);
    EXPECT_EQ(r.replies[0].tcpResult, 10054);
    EXPECT_EQ(r.debugCount("Winsock1_Close:SHORTBODY=9/100"), 1);
}

// PUT with Expect: the body goes out only after 100 Continue, the progress ends at 100%, and 201
// is the result.
TEST_F(scripted, PutWaitsForContinueAndReportsProgress)
{
    const QByteArray body(1000, 'b');
    server->addConnection({S::readHeader(), S::send("HTTP/1.1 100 Continue\r\n\r\n"), S::readBody(1000),
                           S::send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"), S::close()});
    httpClientCls2 c;
    recorder r(c);
    // The date string goes out as If-Modified-Since.
    c.putFileCmd("http://127.0.1.2/cfg/a.txt", "", 3000, body, "Tue, 01 Dec 2026 10:00:00 GMT", false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 201);
    ASSERT_FALSE(r.progress.isEmpty());
    EXPECT_EQ(r.progress.last(), QByteArray(" 100%"));
    // The server records the header block and the body as two separate entries.
    ASSERT_EQ(server->requests().size(), 2);
    EXPECT_EQ(server->requests()[0], "PUT /cfg/a.txt HTTP/1.1\r\n"
                                     "User-Agent: Java(tm) 2 SDK, Standard Edition v1.5.0_10 Java/1.5.0_10\r\n"
                                     "Host: 127.0.1.2\r\n"
                                     "Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n"
                                     "Content-type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: 1000\r\n"
                                     "Expect: 100-Continue\r\n"
                                     "If-Modified-Since: Tue, 01 Dec 2026 10:00:00 GMT\r\n"
                                     "\r\n");
    EXPECT_EQ(server->requests()[1], body);
}

// The server reads the header and then does nothing. The body must not go out without a Continue,
// so the 300 ms time-out ends it and no progress is reported.
TEST_F(scripted, PutWithoutContinueTimesOutAndNeverSendsTheBody)
{
    server->addConnection({S::readHeader()});
    httpClientCls2 c;
    recorder r(c);
    c.putFileCmd("http://127.0.1.2/a.txt", "", 300, "data", "", false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetTimeout);
    // What the server received ends at the blank line, so nothing followed the header.
    EXPECT_TRUE(server->received(0).endsWith("\r\n\r\n"));
    EXPECT_TRUE(r.progress.isEmpty());
}

// A 204 with keep-alive and no length must end the request as soon as its header arrives, with an
// empty body.
TEST_F(scripted, PutAnswered204EndsAtOnce)
{
    server->addConnection({S::readHeader(), S::send("HTTP/1.1 100 Continue\r\n\r\n"), S::readBody(4),
                           S::send("HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n")});
    httpClientCls2 c;
    recorder r(c);
    c.putFileCmd("http://127.0.1.2/a.txt", "", 3000, "data", "", true);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 204);
    EXPECT_TRUE(r.replies[0].data.isEmpty());
}

TEST_F(scripted, DeleteAnswered204WithoutLengthOnAKeptAliveSocket)
{
    // A 204 has no body; waiting for one would stall until the time-out, far beyond the wait.
    server->addConnection({S::readHeader(), S::send("HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n")});
    httpClientCls2 c;
    recorder r(c);
    // 120 s time-out against a 30 s wait: only the rule that a 204 has no body can end the request
    // in time.
    c.deleteFileCmd("http://127.0.1.2/a.txt", "", 120000, true);
    ASSERT_TRUE(r.waitReplies(1, 30000));
    EXPECT_EQ(r.replies[0].httpResult, 204);
    EXPECT_FALSE(r.replies[0].closed);
    EXPECT_TRUE(server->requests()[0].startsWith("DELETE /a.txt HTTP/1.1\r\n"));
    // DELETE sends no body, so it carries no Content-Length.
    EXPECT_FALSE(server->requests()[0].contains("Content-Length"));
}

// The keep-alive challenge arrives with 5 of its 10 body bytes. The repeat goes out on the same
// socket, and the other 5 bytes come just before the 200, so exactly those 5 must be skipped.
TEST_F(scripted, KeptAlive401IsRepeatedOnTheSameSocketAndItsLateBodySkipped)
{
    // The 401's body arrives only after the repeat went out; it must not spoil the 200.
    server->addConnection({S::readHeader(), S::send(digest401 + "Connection: keep-alive\r\n\r\n01234"), S::readHeader(),
                           S::send("56789"), S::send(ok12), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, tokenFor("admin", "secret"), 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    ASSERT_TRUE(recorder::settled(c, *server));
    ASSERT_EQ(r.replies.size(), 1);
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("hello world!"));
    EXPECT_EQ(server->connectionCount(), 1);
    ASSERT_EQ(server->requests().size(), 2);
    // The first request goes out without credentials; the token is used only once the challenge
    // has come.
    EXPECT_EQ(authorizationLine(server->requests()[0]), QByteArray());
    const QByteArray line = authorizationLine(server->requests()[1]);
    // The response is recomputed from the line's own fields and "secret", independently of the
    // worker.
    EXPECT_EQ(digestField(line, "response"), expectedDigestResponse(line, "GET", "secret"));
    EXPECT_EQ(digestField(line, "username"), QByteArray("admin"));
    EXPECT_EQ(digestField(line, "uri"), QByteArray("/var.txt"));
}

// Without keep-alive, the header and the full 10-byte body are followed by the close, so the
// repeat must open a second connection.
TEST_F(scripted, A401WithoutKeepAliveIsRepeatedAfterTheClose)
{
    server->addConnection({S::readHeader(), S::send(digest401 + "\r\n0123456789"), S::close()});
    server->addConnection({S::readHeader(), S::send(ok12close), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, tokenFor("admin", "secret"), 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(server->connectionCount(), 2);
    const QByteArray line = authorizationLine(server->requests()[1]);
    EXPECT_EQ(digestField(line, "response"), expectedDigestResponse(line, "GET", "secret"));
}

TEST_F(scripted, SecondUnauthorizedIsDeliveredAndTheNextRequestStillRepeats)
{
    // 10 body bytes after the keep-alive line, matching digest401's Content-Length 10.
    const QByteArray ka = "Connection: keep-alive\r\n\r\n0123456789";
    server->addConnection({S::readHeader(), S::send(digest401 + ka), S::readHeader(), S::send(digest401 + ka),
                           S::readHeader(), S::send(digest401 + ka), S::readHeader(), S::send(ok12)});
    httpClientCls2 c;
    recorder r(c);
    // A wrong password: the repeat after the first challenge meets a second challenge, and that
    // 401 is delivered together with its body.
    c.sendImmediateCmd(url, tokenFor("admin", "wrong"), 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 401);
    EXPECT_EQ(r.replies[0].data, QByteArray("0123456789"));
    // One failed authentication must not leave every later request at 401.
    c.sendImmediateCmd(url, tokenFor("admin", "secret"), 3000, false, true);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].httpResult, 200);
    // Four requests: a challenge and a repeat for each call. The second call's first request meets
    // the third challenge.
    EXPECT_EQ(server->requests().size(), 4);
}

// Once Basic has been asked for, later requests send the Authorization line up front, with no new
// challenge.
TEST_F(scripted, BasicOnceAskedGoesWithEveryLaterRequest)
{
    server->addConnection({S::readHeader(),
                           S::send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"dev\"\r\n"
                                   "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n"),
                           S::readHeader(), S::send(ok12), S::readHeader(), S::send(ok12)});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, tokenFor("admin", "secret"), 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    c.sendImmediateCmd(url, tokenFor("admin", "secret"), 3000, false, true);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].httpResult, 200);
    // Three requests: the first without credentials, its repeat, and the second call already
    // carrying Basic.
    ASSERT_EQ(server->requests().size(), 3);
    EXPECT_EQ(authorizationLine(server->requests()[0]), QByteArray());
    EXPECT_EQ(authorizationLine(server->requests()[1]), QByteArray("Authorization: Basic YWRtaW46c2VjcmV0"));
    EXPECT_EQ(authorizationLine(server->requests()[2]), QByteArray("Authorization: Basic YWRtaW46c2VjcmV0"));
}

// An object keeps the request it sent: each later one that asks for anything else (a path,
// keep-alive, a user's password) goes out as written for it, and the same ask again as
// before.
TEST_F(scripted, AKeptRequestIsWrittenAnewForWhateverChanges)
{
    // A zero-length keep-alive Basic challenge, so the repeat goes out on the same socket without
    // any body to skip.
    const QByteArray basic401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"dev\"\r\n"
                                "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n";
    // Each row gives the URL, token and keep-alive flag of one call and the exact request expected
    // on the wire.
    const struct {
        QByteArray url;
        QByteArray token;
        bool keepAlive;
        QByteArray request;
    } rows[] = {
        {url, "", true, getRequest("/var.txt", true)},
        {url, "", true, getRequest("/var.txt", true)},
        {"http://127.0.1.2/x.txt?zC=S", "", true, getRequest("/x.txt?zC=S", true)},
        {"http://127.0.1.2/x.txt?zC=S", "", false, getRequest("/x.txt?zC=S", false)},
        {url, "", true, getRequest("/var.txt", true)},
        {url, tokenFor("admin", "secret"), true,
         getRequest("/var.txt", true, "Authorization: Basic YWRtaW46c2VjcmV0\r\n")},
        {url, tokenFor("admin", "other"), true,
         getRequest("/var.txt", true, "Authorization: Basic YWRtaW46b3RoZXI=\r\n")},
        {url, tokenFor("admin", "other"), true,
         getRequest("/var.txt", true, "Authorization: Basic YWRtaW46b3RoZXI=\r\n")},
    };
    // Basic is asked for once, after the fifth request; every later one carries it.
    QList<S::step> steps;
    // One header read and one reply per row. Row 5 also gets the challenge and a second header
    // read for the repeat.
    for (size_t i = 0; i < std::size(rows); ++i) {
        steps.push_back(S::readHeader());
        // Row 5 is the first row with a token. Until the challenge comes, its request goes out
        // without Authorization.
        if (i == 5) {
            steps.push_back(S::send(basic401));
            steps.push_back(S::readHeader());
        }
        steps.push_back(S::send(ok12));
    }
    server->addConnection(steps);
    httpClientCls2 c;
    recorder r(c);
    for (size_t i = 0; i < std::size(rows); ++i) {
        c.sendImmediateCmd(rows[i].url, rows[i].token, 3000, false, rows[i].keepAlive);
        ASSERT_TRUE(r.waitReplies(qsizetype(i) + 1)) << i;
        EXPECT_EQ(r.replies[qsizetype(i)].httpResult, 200) << i;
    }
    // All rows, the one without keep-alive included, share one connection, because every reply the
    // server sends says keep-alive.
    EXPECT_EQ(server->connectionCount(), 1);
    const QList<QByteArray> sent = server->requests();
    // One more request than rows: the repeat of row 5.
    ASSERT_EQ(sent.size(), qsizetype(std::size(rows)) + 1);
    // After row 5, at runs one ahead of i to step over the extra request.
    for (size_t i = 0, at = 0; i < std::size(rows); ++i, ++at) {
        if (i == 5) {
            EXPECT_EQ(sent[qsizetype(at)], getRequest("/var.txt", true)) << "before Basic was asked for";
            ++at;
        }
        EXPECT_EQ(sent[qsizetype(at)], rows[i].request) << i;
    }
}

// "garbage" and a close arrive 100 ms apart after the first reply on an idle kept-alive socket.
// Neither may raise a result, and the second request must work on the next script.
TEST_F(scripted, NothingMoreAfterTheEndResult)
{
    // Stray bytes and a late close on an idle kept-alive socket belong to no request.
    server->addConnection(
        {S::readHeader(), S::send(ok12), S::pause(100), S::send("garbage"), S::pause(100), S::close()});
    server->addConnection({S::readHeader(), S::send(ok12close), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, "", 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    ASSERT_TRUE(recorder::settled(c, *server));
    EXPECT_EQ(r.replies.size(), 1);
    c.sendImmediateCmd(url, "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].httpResult, 200);
    EXPECT_EQ(r.replies[1].data, QByteArray("hello world!"));
}

TEST_F(scripted, EndlessHeaderOrBodyIsCapped)
{
    // The header line runs to 2 << 20 bytes (2 MiB) with no end, which must end the request as
    // HEADERTOOLONG.
    const QByteArray header(2 << 20, 'h');
    QByteArray body = "HTTP/1.1 200 OK\r\n\r\n";
    server->addConnection({S::readHeader(), S::send("HTTP/1.1 200 OK\r\nX: " + header)});
    httpClientCls2 c;
    recorder r(c);
    recorder::statusOf(c, false);
    c.sendImmediateCmd(url, "", 5000, false, false);
    ASSERT_TRUE(r.waitReplies(1, 10000));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetSocketError);
    EXPECT_EQ(r.replies[0].tcpResult, 10040);
    EXPECT_EQ(r.debugCount("DataArrival:HEADERTOOLONG="), 1);

    // The header ends, then 18 chunks of 4 << 20 bytes follow, 72 MiB in all, past the
    // 67108864-byte body cap seen in LengthsBeyondTheCapEndTheRequestAtOnce.
    QList<S::step> endless{S::readHeader(), S::send("HTTP/1.1 200 OK\r\n\r\n")};
    const QByteArray chunk(4 << 20, 'b');
    for (int i = 0; i < 18; ++i) endless.append(S::send(chunk));
    server->addConnection(endless);
    // A file read back from a room controller may be large; a status page may not (below).
    c.sendImmediateCmd("http://127.0.1.2/images/main.fw", "", 5000, false, false);
    ASSERT_TRUE(r.waitReplies(2, 20000));
    EXPECT_EQ(r.replies[1].httpResult, eHttpRetSocketError);
    EXPECT_EQ(r.replies[1].tcpResult, 10040);
    EXPECT_EQ(r.debugCount("DataArrival:BODYTOOLONG="), 1);
}

// The ignore flag suppresses the request's result, but its end still starts the poll timer again.
TEST_F(scripted, IgnoreRespSuppressesTheResultButNotThePollTimer)
{
    server->addConnection({S::readHeader(), S::send(ok12), S::readHeader(), S::send(ok12)});
    httpClientCls2 c;
    recorder r(c);
    // Starting and then stopping sets the 150 ms interval with no tick pending, so the tick seen
    // below can only come from the request's end starting the timer again.
    c.startTimer(150);
    c.stopTimer();
    c.sendImmediateCmd(url, "", 3000, true, true);
    ASSERT_TRUE(recorder::waitFor([&] { return r.ticks > 0; }, 3000));
    EXPECT_TRUE(r.replies.isEmpty());
    c.stopTimer();
    c.sendImmediateCmd(url, "", 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 200);
}

TEST(connectFailures, RefusedUnknownHostAndNeverCompleting)
{
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd("http://127.0.1.250/var.txt", "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetSocketError);
    EXPECT_EQ(r.replies[0].tcpResult, 10061);
    EXPECT_TRUE(r.replies[0].closed);

    // Names under .invalid never resolve, so this tests a lookup failure.
    c.sendImmediateCmd("http://nosuchroom.invalid/var.txt", "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].tcpResult, 11001);

    // A listener whose accept queue is full drops further connects: they never complete.
    const int lsn = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    inet_pton(AF_INET, "127.0.1.9", &a.sin_addr);
    const int one = 1;
    ::setsockopt(lsn, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Another checkout's copy of the tests may hold the address for a while.
    QDeadlineTimer dl(45000);
    // Retries the bind every 250 ms for up to 45 s before failing.
    while (::bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ASSERT_FALSE(dl.hasExpired()) << "127.0.1.9:80 stays busy";
        QThread::msleep(250);
    }
    // Backlog 0: the three non-blocking connects fill the queue, so the worker's connect never
    // completes and only its 400 ms time-out ends it.
    ASSERT_EQ(::listen(lsn, 0), 0);
    int fillers[3];
    for (int& f : fillers) {
        f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Gives the filler connects time to land in the queue before the worker tries.
    QThread::msleep(50);
    c.sendImmediateCmd("http://127.0.1.9/var.txt", "", 400, false, false);
    const bool got = r.waitReplies(3, 5000);
    // The sockets are closed before the assertion, so a failing test does not keep holding the
    // address.
    for (int f : fillers) ::close(f);
    ::close(lsn);
    ASSERT_TRUE(got);
    EXPECT_EQ(r.replies[2].httpResult, eHttpRetSocketError);
    EXPECT_EQ(r.replies[2].tcpResult, 10060);
}

} // namespace

namespace {

// The first reply's length of 5 must not carry over. The DELETE's reply has none, so its 10 bytes,
// sent one at a time, run to the close.
TEST_F(scripted, DeleteAfterAKeptAliveReplyIsNotMeasuredByItsLength)
{
    // The GET's length (5) must not cut the DELETE reply that has none.
    server->addConnection(
        {S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"),
         S::readHeader(), S::send("HTTP/1.1 200 OK\r\n\r\n"), S::sendBytewise("0123456789"), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, "", 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    c.deleteFileCmd(url, "", 3000, true);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].httpResult, 200);
    EXPECT_EQ(r.replies[1].data, QByteArray("0123456789"));
    ASSERT_TRUE(recorder::settled(c, *server));
    EXPECT_EQ(r.replies.size(), 2);
}

TEST(connectFailures, AHostTheSocketCannotEvenTryStillEnds)
{
    httpClientCls2 c;
    recorder r(c);
    c.startTimer(60000);
    c.sendImmediateCmd("http:///var.txt", "", 0, false, false);
    ASSERT_TRUE(r.waitReplies(1, 3000));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetSocketError);
    EXPECT_TRUE(r.replies[0].closed);
    EXPECT_TRUE(recorder::statusOf(c, false).contains("refreshTimeout=True"));
}

} // namespace

namespace {

// Each line's status code is below 100, so each must come back as a bad status line with its
// header and body still delivered and no progress raised.
TEST_F(scripted, StatusCodesBelow100AreBadStatusLines)
{
    // "4" would read as upload progress and stall the request, "3" as a time-out.
    for (const char* line : {"HTTP/1.1 4 Odd", "HTTP/1.1 3 Late", "HTTP/1.1 0 Zero", "HTTP/1.1 99 Low"}) {
        const QByteArray header = QByteArray(line) + "\r\nContent-Length: 2\r\n";
        server->addConnection({S::readHeader(), S::send(header + "\r\nok"), S::close()});
        httpClientCls2 c;
        recorder r(c);
        c.sendImmediateCmd(url, "", 3000, false, false);
        ASSERT_TRUE(r.waitReplies(1)) << line;
        EXPECT_EQ(r.replies[0].httpResult, eHttpRetBadStatusLine) << line;
        EXPECT_EQ(r.replies[0].hdrs, header) << line;
        EXPECT_EQ(r.replies[0].data, QByteArray("ok")) << line;
        EXPECT_TRUE(r.progress.isEmpty()) << line;
    }
}

// Two more Continues follow the body, the last in the same segment as the 201. The body must go
// out only once, and only one result may come.
TEST_F(scripted, ASecondContinueDoesNotSendTheBodyAgain)
{
    const QByteArray body = "BODY-0123456789";
    server->addConnection({S::readHeader(), S::send("HTTP/1.1 100 Continue\r\n\r\n"), S::readBody(int(body.size())),
                           S::send("HTTP/1.1 100 Continue\r\n\r\n"), S::pause(150),
                           S::send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"),
                           S::pause(150), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.putFileCmd("http://127.0.1.2/a.txt", "", 3000, body, "", false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 201);
    ASSERT_TRUE(recorder::settled(c, *server));
    EXPECT_EQ(r.replies.size(), 1);
    EXPECT_EQ(server->received(0).count(body), 1);
}

TEST_F(scripted, LengthsBeyondTheCapEndTheRequestAtOnce)
{
    struct row {
        const char* path;
        QByteArray reply;
        const char* debug;
        int requests;
    };
    // One more than the largest 64-bit unsigned value, so it cannot fit a 64-bit counter, yet it
    // must still end the request as BODYTOOLONG.
    const QByteArray huge = "Content-Length: 18446744073709551616\r\n"; // 2^64
    // clang-format off
    const row rows[] = {
        {"/big.bin", "HTTP/1.1 200 OK\r\n" + huge + "\r\nabc", "DataArrival:BODYTOOLONG=67108864", 1},
        {"/big.bin", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\nabc", "DataArrival:BODYTOOLONG=67108864", 1},
        // A kept-alive 401 whose rest would be skipped: nothing is measured against it.
        {"/big.bin", "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"d\"\r\nConnection: keep-alive\r\n" + huge + "\r\n",
         "DataArrival:BODYTOOLONG=67108864", 1},
        // Status pages stay far below a mebibyte.
        {"/var.txt", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\nformat=2.0\r\n", "DataArrival:PAGETOOLONG=1048576", 1},
        {"/x.txt?zC=R&zB=%00%07", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n_q6=", "DataArrival:PAGETOOLONG=1048576", 1},
    };
    // clang-format on
    for (const row& x : rows) {
        // The old server is reset before the new one is made, so it lets go of the address before
        // the new one binds it.
        server.reset(); // each row on a fresh connection script
        server = std::make_unique<S>(device);
        ASSERT_TRUE(server->listening());
        server->addConnection({S::readHeader(), S::send(x.reply)});
        httpClientCls2 c;
        recorder r(c);
        // Every row carries a token, so the 401 row is one the worker could answer with a repeat.
        c.sendImmediateCmd("http://127.0.1.2" + QByteArray(x.path), tokenFor("u", "p"), 5000, false, true);
        ASSERT_TRUE(r.waitReplies(1, 2000)) << x.reply.constData();
        EXPECT_EQ(r.replies[0].httpResult, eHttpRetSocketError) << x.reply.constData();
        EXPECT_EQ(r.replies[0].tcpResult, 10040) << x.reply.constData();
        EXPECT_TRUE(r.replies[0].closed);
        EXPECT_EQ(r.debugCount(x.debug), 1) << x.reply.constData();
        ASSERT_TRUE(recorder::settled(c, *server)) << x.reply.constData();
        // One request per row: no repeat goes out after a cap has ended the request.
        EXPECT_EQ(server->requests().size(), x.requests) << x.reply.constData();
    }
}

TEST_F(scripted, StatusPagesAreCappedButFilesAreNot)
{
    // 1536 KiB, that is 1572864 bytes, which is past the 1048576-byte page cap.
    const QByteArray big(1536 * 1024, 'x');
    server->addConnection(
        {S::readHeader(), S::send("HTTP/1.1 200 OK\r\n\r\nformat=2.0\r\n"), S::send(big), S::close()});
    server->addConnection(
        {S::readHeader(),
         S::send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big),
         S::close()});
    httpClientCls2 c;
    recorder r(c);
    // Without a length, the status page grows past the page cap as it arrives and fails once past
    // 1048576 bytes.
    c.sendImmediateCmd(url, "", 5000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, eHttpRetSocketError);
    EXPECT_EQ(r.replies[0].tcpResult, 10040);
    EXPECT_EQ(r.debugCount("DataArrival:PAGETOOLONG=1048576"), 1);
    // A file of the same size read back from a room controller is no status page.
    c.sendImmediateCmd("http://127.0.1.2/web/big.htm", "", 5000, false, false);
    ASSERT_TRUE(r.waitReplies(2));
    EXPECT_EQ(r.replies[1].httpResult, 200);
    EXPECT_EQ(r.replies[1].data, big);
}

TEST_F(scripted, TheLateRestOfAKeptAlive401IsSkippedNotParsed)
{
    // The 401's body arrives after the repeat went out and looks like a reply of its own;
    // read as the start of the repeat's reply it would be taken for that reply.
    const QByteArray rest = "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n";
    // The challenge carries 3 body bytes. The 40-byte rest completes its Content-Length of 43 only
    // after the repeat has gone out.
    const QByteArray first = "<p>";
    const QByteArray challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dev\", nonce=\"n\", "
                                 "qop=\"auth\"\r\nConnection: keep-alive\r\nContent-Length: " +
                                 QByteArray::number(first.size() + rest.size()) + "\r\n\r\n" + first;
    // The 100 ms pause keeps the rest and the 200 apart, so the rest is read on its own, as a
    // lookalike reply.
    server->addConnection({S::readHeader(), S::send(challenge), S::readHeader(), S::send(rest), S::pause(100),
                           S::send(ok12), S::close()});
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd(url, tokenFor("admin", "secret"), 3000, false, true);
    ASSERT_TRUE(r.waitReplies(1));
    ASSERT_TRUE(recorder::settled(c, *server));
    ASSERT_EQ(r.replies.size(), 1);
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("hello world!"));
    // Two requests: the lookalike 500 must start nothing.
    EXPECT_EQ(server->requests().size(), 2);
}

} // namespace
