// Pieces of the engine, in-process: URL and token splitting, header reading, the Digest
// preparation, and what one poll costs.
#include "tests/support/webServer.h"
#include "tests/support/allocationCount.h"
#include "tests/worker/recorder.h"
#include "tests/worker/syscallCount.h"
#include "worker/httpClientFrm.h"
#include "worker/engineTimer.h"
#include "worker/httpClientSrv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <malloc.h>
#include <memory>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(urlSplit, HostAndPath)
{
    const struct {
        const char* url;
        const char* host;
        const char* path;
    } rows[] = {
        {"http://10.1.2.3/var.txt", "10.1.2.3", "/var.txt"},
        {"http://room7", "room7", "/"},
        {"http://room7/x.txt?zC=S&zP=N&zL=N", "room7", "/x.txt?zC=S&zP=N&zL=N"},
        {"http://room7:8080/a/b", "room7:8080", "/a/b"}, // no port: it stays in the host
        {"http://h/a://b", "h", "/a://b"},
        {"room7/var.txt", "room7", "/var.txt"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(httpClientSrv::urlHost(r.url), QByteArray(r.host)) << r.url;
        EXPECT_EQ(httpClientSrv::urlPath(r.url), QByteArray(r.path)) << r.url;
    }
}

TEST(tokenSplit, UserEndsAtTheFirstColon)
{
    const struct {
        QByteArray token;
        const char* user;
        const char* password;
    } rows[] = {
        {tokenFor("admin", "secret"), "admin", "secret"},
        {tokenFor("admin", "a:b"), "admin", "a:b"},
        {tokenFor("", ""), "", ""},
        {"", "", ""},
        {"bm9jb2xvbg==", "", ""},                      // "nocolon"
        {tokenFor("u", QByteArray(80, 'p')), "u", ""}, // long tokens carry CR LF
    };
    for (const auto& r : rows) {
        EXPECT_EQ(httpClientSrv::credentialUser(r.token), QByteArray(r.user)) << r.token.constData();
        if (r.token.size() > 76) {
            EXPECT_TRUE(r.token.contains("\r\n"));
            EXPECT_EQ(httpClientSrv::credentialPassword(r.token), QByteArray(80, 'p'));
        } else {
            EXPECT_EQ(httpClientSrv::credentialPassword(r.token), QByteArray(r.password)) << r.token.constData();
        }
    }
}

TEST(headerReading, StatusLengthAndKeepAlive)
{
    const struct {
        const char* header;
        int code;
        double length;
        bool keepAlive;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: Keep-ALIVE\r\n", 200, 12, true},
        {"HTTP/1.1 200\r\nContent-Length: 12\r\n", 1, -1, false},  // no reason phrase
        {"HTTP/1.1 200 \r\nContent-Length: 5\r\n", 200, 5, false}, // a trailing blank is enough
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", 200, 3, false},
        {"HTTP/1.1 200 OK\r\ncontent-length: 7\r\nconnection: close\r\n", 200, 7, false},
        {"HTTP/1.1 200 OK\r\nContent-Length:12\r\n", 200, -1, false}, // no blank after the colon
        {"HTTP/1.1 abc OK\r\n", 1, -1, false},                        // no number: no status
        // Below 100 there is no HTTP status: 0 to 5 must not pass for the worker's own codes.
        {"HTTP/1.1 4 Odd\r\nContent-Length: 3\r\n", 1, -1, false},
        {"HTTP/1.1 3 Late\r\n", 1, -1, false},
        {"HTTP/1.1 0 Zero\r\n", 1, -1, false},
        {"HTTP/1.1 5 x\r\n", 1, -1, false},
        {"HTTP/1.1 99 Low\r\n", 1, -1, false},
        {"HTTP/1.1 100 Continue\r\n", 100, -1, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n", 200, double(httpClientFrm::unboundedLength),
         false},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: x\r\n", 404, 0, false},
        {"no line break", 2, -1, false},
        // Names count only at a line's start.
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nX-Connection: keep-alive\r\n", 200, -1, false},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nContent-Length: 9\r\n", 200, 9, false},
    };
    for (const auto& r : rows) {
        httpClientFrm f;
        f.keepAliveFlag = true;
        const int code = f.processHeaders(r.header);
        EXPECT_EQ(code, r.code) << r.header;
        if (code > 2) {
            EXPECT_EQ(f.contentLength, r.length) << r.header;
            EXPECT_EQ(f.keepAliveFlag, r.keepAlive) << r.header;
        }
        EXPECT_EQ(f.respHeaders, QByteArray(r.header));
    }
}

TEST(headerReading, GetHeaderValue)
{
    EXPECT_EQ(httpClientFrm::getHeaderValue("content-length: 42", "Content-Length: ", ""), QByteArray("42"));
    EXPECT_EQ(httpClientFrm::getHeaderValue("realm=\"dev\"", "realm=\"", "\""), QByteArray("dev"));
    EXPECT_EQ(httpClientFrm::getHeaderValue("realm=\"dev", "realm=\"", "\""), QByteArray("dev"));
    EXPECT_EQ(httpClientFrm::getHeaderValue("xrealm=\"dev\"", "realm=\"", "\""), QByteArray());
}

TEST(headerReading, ChallengesSetTheAuthorization)
{
    httpClientFrm f;
    f.userId = "admin";
    f.userPassword = "secret";
    f.remotePath = "/var.txt";
    f.processHeaders("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"dev\"\r\n");
    EXPECT_EQ(f.authMode, 2);
    EXPECT_TRUE(f.formatHttpHeader().contains("\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"));

    f.processHeaders("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dev\", nonce=\"n1\", "
                     "opaque=\"op1\", qop=\"auth\"\r\n");
    EXPECT_EQ(f.authMode, 1);
    QByteArray line = authorizationLine(f.formatHttpHeader());
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^Authorization: Digest realm=\"dev\", nonce=\"n1\", cnonce=\"[0-9a-f]{8}\", nc=00000001, "
                           "opaque=\"op1\", response=\"[0-9a-f]{32}\", uri=\"/var.txt\", qop=\"auth\", algorithm=MD5, "
                           "username=\"admin\"$"))
            .match(QString::fromLatin1(line))
            .hasMatch())
        << line.constData();
    EXPECT_EQ(digestField(line, "response"), expectedDigestResponse(line, "GET", "secret"));

    // A second challenge without opaque keeps the first one's; each gets a new client nonce.
    const QByteArray firstCnonce = digestField(line, "cnonce");
    f.processHeaders("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dev\", nonce=\"n2\"\r\n");
    line = authorizationLine(f.formatHttpHeader());
    EXPECT_EQ(digestField(line, "opaque"), QByteArray("op1"));
    EXPECT_EQ(digestField(line, "nonce"), QByteArray("n2"));
    EXPECT_EQ(digestField(line, "response"), expectedDigestResponse(line, "GET", "secret"));
    EXPECT_NE(digestField(line, "cnonce"), firstCnonce);

    // A challenge that never gave opaque sends it empty.
    httpClientFrm g;
    g.processHeaders("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    EXPECT_TRUE(g.formatHttpHeader().contains(", opaque=\"\", "));
}

// Run only as a child of the test below: prints the client nonce of the first challenge
// this process answers.
TEST(cnonceProbe, DISABLED_FirstClientNonceOfAProcess)
{
    httpClientFrm f;
    f.processHeaders("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    std::printf("cnonce=%s\n", f.digestValues[2].constData());
}

TEST(headerReading, ClientNoncesDifferFromProcessToProcess)
{
    // A generator seeded the same way in every worker process would repeat its nonces
    // after each restart; each process must start from its own unpredictable state.
    QList<QByteArray> seen;
    for (int i = 0; i < 3; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NETVOY_TESTS_NO_LOCK"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=cnonceProbe.*"),
                                                              QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(20000));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("cnonce=([0-9a-f]{8})\n"))
                                              .match(QString::fromLatin1(child.readAllStandardOutput()));
        ASSERT_TRUE(m.hasMatch());
        seen.append(m.captured(1).toLatin1());
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
}

TEST(headerReading, LengthValuesCannotOverflow)
{
    const struct {
        const char* text;
        qint64 value;
    } rows[] = {
        {"0", 0},
        {"12", 12},
        {"12.9", 12},
        {"x", 0},
        {"9007199254740991", 9007199254740991},
        {"9007199254740992", httpClientFrm::unboundedLength},
        {"99999999999999999999999999999999", httpClientFrm::unboundedLength},
    };
    for (const auto& r : rows) EXPECT_EQ(httpClientFrm::lengthValue(r.text), r.value) << r.text;
}

} // namespace

namespace {

// A connected pair of loopback sockets: the window adopts one end, the test holds the other.
struct loopbackPair {
    int ours = -1, device = -1;
    loopbackPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        ::close(listener);
    }
    ~loopbackPair()
    {
        if (ours >= 0) ::close(ours);
        if (device >= 0) ::close(device);
    }
    // Sends bytes as the device and lets the window read them from its socket, as one
    // arrival: returns once it has taken them all (false if it did not).
    bool deliver(httpClientFrm& f, const QByteArray& bytes) const
    {
        const qint64 target = f.work.bytesReceived + bytes.size();
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(device, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += n;
        }
        // Over loopback the bytes are there at once: the window's next pass reads them.
        QDeadlineTimer dl(10000);
        while (f.work.bytesReceived < target && f.winsockState() == 7 && !dl.hasExpired())
            QCoreApplication::processEvents();
        return f.work.bytesReceived >= target;
    }
    // A window on a copy of our end.
    bool adopt(httpClientFrm& f) const { return device >= 0 && f.adoptSocket(::fcntl(ours, F_DUPFD_CLOEXEC, 0)); }
    // A window with a GET out on a copy of our end.
    bool startGet(httpClientFrm& f) const
    {
        if (!adopt(f)) return false;
        f.httpGet("device", "/var.txt", true, "", "");
        return true;
    }
};

// The end of a header is looked for only in what has not been searched yet: a header
// that never ends, arriving in small pieces, costs in proportion to its length. Counted
// as the bytes looked at: each piece once, and the three before it that may start the
// terminator.
TEST(headerReading, AHeaderInSmallPiecesCostsInProportionToItsLength)
{
    loopbackPair pair;
    const QByteArray line = "X-Pad: 0123456789abcdef0123456\r\n"; // lines, never an empty one
    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    const struct {
        qsizetype piece;
        qsizetype bytes;
    } rows[] = {{1, 64 << 10}, {7, 256 << 10}, {32, 512 << 10}};
    for (const auto& r : rows) {
        httpClientFrm f;
        ASSERT_TRUE(pair.startGet(f));
        const QByteArray header = status + line.repeated(r.bytes / line.size());
        qsizetype pieces = 0;
        for (qsizetype at = 0; at < header.size(); at += r.piece, ++pieces)
            ASSERT_TRUE(pair.deliver(f, header.mid(at, r.piece))) << "pieces of " << r.piece << " at " << at;
        EXPECT_LE(f.work.headerBytesSearched, header.size() + 3 * pieces) << "pieces of " << r.piece;
        EXPECT_GE(f.work.headerBytesSearched, header.size()) << "pieces of " << r.piece;
    }
}

// A reply's lines beginning with C or W are many (Content-Type, Cache-Control, ...): each
// name is compared only with a name looked for of its length, at most once a line.
TEST(headerReading, EachLineIsComparedWithOneNameAtMost)
{
    httpClientFrm f;
    const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n"
                              "Content-Length: 5\r\nconnection: Keep-Alive\r\nContent-Encoding: identity\r\n"
                              "Warning: 199 x\r\nDate: today\r\n";
    EXPECT_EQ(f.processHeaders(header), 200);
    EXPECT_EQ(f.contentLength, 5);
    EXPECT_TRUE(f.keepAliveFlag);
    EXPECT_LE(f.work.headerNamesCompared, 3);
}

// A reply may carry any number of challenges. Each adds its fields and the last one
// decides the scheme, but the Digest response depends only on where the fields end up:
// it is computed once per reply.
TEST(headerReading, ManyChallengesInOneReplyCostOneDigest)
{
    loopbackPair pair;
    QByteArray challenges = "WWW-Authenticate: Digest realm=\"dev\", nonce=\"first\", opaque=\"op\", qop=\"auth\"\r\n";
    for (int k = 1; k < 20000; ++k)
        challenges += "WWW-Authenticate: Digest realm=\"dev\", nonce=\"n" + QByteArray::number(k) + "\"\r\n";
    const QByteArray head = "HTTP/1.1 401 Unauthorized\r\nConnection: keep-alive\r\nContent-Length: 0\r\n";
    const struct {
        QByteArray header;
        int authMode;
    } rows[] = {
        {head + challenges + "\r\n", 1},
        {head + challenges + "WWW-Authenticate: Basic realm=\"dev\"\r\n\r\n", 2},
    };
    for (const auto& r : rows) {
        httpClientFrm f;
        ASSERT_TRUE(pair.adopt(f));
        f.httpGet("device", "/var.txt", true, "admin", "secret");
        ASSERT_TRUE(pair.deliver(f, r.header));
        EXPECT_EQ(f.work.digestResponses, 1);
        EXPECT_EQ(f.authMode, r.authMode);
        f.authMode = 1;
        const QByteArray auth = authorizationLine(f.formatHttpHeader());
        EXPECT_EQ(digestField(auth, "nonce"), QByteArray("n19999"));
        EXPECT_EQ(digestField(auth, "opaque"), QByteArray("op"));
        EXPECT_EQ(digestField(auth, "qop"), QByteArray("auth"));
        EXPECT_EQ(digestField(auth, "response"), expectedDigestResponse(auth, "GET", "secret"));
    }
}

// Wherever the pieces split the header's end, the reply is read once, whole.
TEST(headerReading, TheHeaderEndIsFoundAcrossEverySplit)
{
    loopbackPair pair;
    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
    for (qsizetype size = 1; size <= 8; ++size) {
        httpClientFrm f;
        QList<QByteArray> bodies;
        QObject::connect(&f, &httpClientFrm::httpResult,
                         [&](int code, int, const QByteArray&, const QByteArray& body, bool) {
                             bodies.append(QByteArray::number(code) + ":" + body);
                         });
        ASSERT_TRUE(pair.startGet(f));
        for (qsizetype at = 0; at < reply.size(); at += size) ASSERT_TRUE(pair.deliver(f, reply.mid(at, size)));
        EXPECT_EQ(bodies, QList<QByteArray>{"200:ok"}) << "pieces of " << size;
    }
}

// A reply's header that comes in one piece is searched for its end line by line, and its
// lines are read where that search found them: no byte of it is searched twice (each was
// twice while its lines were looked for again). One that comes in pieces reads the same.
TEST(headerReading, AHeaderThatComesWholeIsSearchedOnce)
{
    loopbackPair pair;
    const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                              "Connection: Keep-Alive\r\nDate: today\r\nServer: dev\r\n\r\n";
    for (const qsizetype piece : {header.size() + 2, qsizetype(20)}) {
        httpClientFrm f;
        QList<QByteArray> results;
        QObject::connect(&f, &httpClientFrm::httpResult,
                         [&](int code, int, const QByteArray&, const QByteArray& body, bool closed) {
                             results.append(QByteArray::number(code) + ":" + body + (closed ? ":closed" : ""));
                         });
        ASSERT_TRUE(pair.startGet(f));
        const QByteArray reply = header + "ok";
        for (qsizetype at = 0; at < reply.size(); at += piece) ASSERT_TRUE(pair.deliver(f, reply.mid(at, piece)));
        EXPECT_EQ(results, QList<QByteArray>{"200:ok"}) << "pieces of " << piece;
        EXPECT_EQ(f.contentLength, 2);
        if (piece > header.size()) {
            EXPECT_EQ(f.work.headerBytesSearched, header.size());
            EXPECT_EQ(f.work.headerLineBytesSearched, 0);
        }
    }
}

// A connection that can no longer send (the device reset it, say): a request's header, or
// a PUT's body after the device's "100", fails at once. The failure is told with its
// number, and the armed time-out ends the request; without one the failure ends it.
TEST(sendFailures, AHeaderOrABodyThatCannotGoOutEndsTheRequest)
{
    const struct {
        const char* what;
        bool put;
        qint32 timeoutMs;
        int result;
        QByteArray text;
    } rows[] = {
        {"header, time-out armed", false, 200, eHttpRetTimeout, "sendHttpHdr:SENDDATAERROR=10054"},
        {"header, no time-out", false, 0, eHttpRetSocketError, "sendHttpHdr:SENDDATAERROR=10054"},
        {"PUT body, time-out armed", true, 200, eHttpRetTimeout, "putData:SendDataERROR=10054"},
        {"PUT body, no time-out", true, 0, eHttpRetSocketError, "putData:SendDataERROR=10054"},
    };
    for (const auto& r : rows) {
        loopbackPair pair;
        httpClientFrm f;
        f.gHttpTimeoutInterval = r.timeoutMs;
        QList<int> ends;
        QList<QByteArray> texts;
        QObject::connect(&f, &httpClientFrm::httpResult,
                         [&](int code, int tcp, const QByteArray&, const QByteArray&, bool) {
                             if (code != eHttpRetPutProgress) ends.append(code == eHttpRetSocketError ? -tcp : code);
                         });
        QObject::connect(&f, &httpClientFrm::httpDebug, [&](const QByteArray& t) { texts.append(t); });
        ASSERT_TRUE(pair.adopt(f)) << r.what;
        if (r.put) {
            f.httpPut("device", "/web/a.htm", "BODY", "", "", "", true);
            ASSERT_EQ(::shutdown(pair.ours, SHUT_WR), 0);
            ASSERT_TRUE(pair.deliver(f, "HTTP/1.1 100 Continue\r\n\r\n")) << r.what;
        } else {
            ASSERT_EQ(::shutdown(pair.ours, SHUT_WR), 0);
            f.httpGet("device", "/var.txt", true, "", "");
        }
        ASSERT_TRUE(recorder::waitFor([&] { return !ends.isEmpty(); }, 5000)) << r.what;
        recorder::settle(r.timeoutMs + 100);
        EXPECT_EQ(ends, QList<int>{r.result == eHttpRetSocketError ? -10054 : r.result}) << r.what;
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const QByteArray& t) { return t.contains(r.text); }), 1)
            << r.what;
    }
}

// A status page as the devices serve it, on a real server.
class pollCost : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile page(dir.path() + "/var.txt");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        QByteArray text = "Version=2.0\r\n";
        for (int i = 0; text.size() < 900; ++i)
            text += "Key" + QByteArray::number(i) + "=Value" + QByteArray::number(i * 7) + "\r\n";
        page.write(text);
        page.close();
        web = testsupport::webServer::lighttpd("127.0.1.46", dir.path());
        ASSERT_TRUE(web->running()) << web->errorText().toStdString();
    }
    // Status polls (connect, request, reply, close) of obj one after another, as the worker
    // runs them.
    void poll(httpClientSrv& obj, int polls = 1)
    {
        int replies = 0;
        const QMetaObject::Connection c = QObject::connect(
            &obj, &httpClientSrv::httpReturn, [&](int r, int, const QByteArray&, const QByteArray& body, bool) {
                ++replies;
                if (r == 200 && body.startsWith("Version=2.0")) ++ok;
            });
        // The same texts every time, as a room hands them in.
        const QByteArray url = "http://127.0.1.46/var.txt", credentials;
        for (int i = 0; i < polls; ++i) {
            obj.sendImmediateCmd(url, credentials, 5000, false, false);
            while (replies == i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QObject::disconnect(c);
    }
    QTemporaryDir dir;
    std::unique_ptr<testsupport::webServer> web;
    int ok = 0;
};

// A poll's cost is the worker's share of the machine at tens of thousands of rooms: a
// poll makes few heap allocations. Counted on the object's thread over many polls. It
// makes none now; 1 while the reply's header went on in a block of its own; 6 while the
// URL was split, the request written and a receive buffer taken from the heap at every
// poll; 128 while each object had a QTimer of its own and the header was read line by
// line into copies.
TEST_F(pollCost, APollMakesFewHeapAllocations)
{
    constexpr double maxAllocationsPerPoll = 0.1;
    httpClientSrv obj;
    obj.load();
    poll(obj, 20); // the object's and Qt's first-time set-up
    constexpr int polls = 200;
    qint64 allocations = 0;
    {
        testsupport::allocationCount count;
        poll(obj, polls);
        allocations = count.blocks();
    }
    EXPECT_EQ(ok, polls + 20);
    EXPECT_LE(double(allocations), polls * maxAllocationsPerPoll) << double(allocations) / polls << " per poll";
}

// A room's poll connects to the same address every time: it is read from its text once.
TEST_F(pollCost, APollReadsItsDeviceAddressOnce)
{
    httpClientSrv obj;
    obj.load();
    poll(obj, 50);
    EXPECT_EQ(ok, 50);
    EXPECT_EQ(obj.form()->work.addressesRead, 1);
}

// Whether a reply is a status page is asked at each of its arrivals: a room's poll asks for
// the same path every time, and it is read from its text once; another path is read anew.
TEST_F(pollCost, APollReadsItsPathOnce)
{
    httpClientSrv obj;
    obj.load();
    poll(obj, 50);
    EXPECT_EQ(ok, 50);
    EXPECT_EQ(obj.form()->work.pathsRead, 1);
    int result = 0;
    QObject::connect(&obj, &httpClientSrv::httpReturn,
                     [&](int r, int, const QByteArray&, const QByteArray&, bool) { result = r; });
    obj.sendImmediateCmd("http://127.0.1.46/other.txt", QByteArray(), 5000, false, false);
    EXPECT_EQ(obj.form()->work.pathsRead, 2);
    EXPECT_FALSE(obj.form()->repliesWithPage());
    // The request kept from the polls is not the one sent for another path.
    ASSERT_TRUE(recorder::waitFor([&] { return result != 0; }, 10000));
    EXPECT_EQ(result, 404);
}

// A poll's timers cost its thread's clock a few looks each: a request's time-out is armed
// once for a header that goes out whole, and a status page, whose time-out bounds the whole
// reply, arms no second bound at its first byte. 6 now; 10 while both were.
TEST_F(pollCost, APollStartsFewTimers)
{
    constexpr double maxClockWorkPerPoll = 8;
    httpClientSrv obj;
    obj.load();
    poll(obj, 20);
    constexpr int polls = 200;
    const qint64 before = engineTimer::clockWork();
    poll(obj, polls);
    const double perPoll = double(engineTimer::clockWork() - before) / polls;
    EXPECT_EQ(ok, polls + 20);
    EXPECT_LE(perPoll, maxClockWorkPerPoll);
}

// A poll stops and starts several timers of its object at each of its moments, each after
// the thread has served thousands of other objects: the object's five timers share two
// cache lines (they took three, 32 bytes each), side by side.
TEST(engineClock, AnObjectsTimersShareTwoCacheLines)
{
    constexpr size_t line = 64;
    EXPECT_LE(5 * sizeof(engineTimer), 2 * line);
    httpClientFrm f;
    const engineTimer* timers[] = {&f.keepAliveTimer, &f.httpTimeout, &f.refreshTimout, &f.replyLimit};
    const auto [first, last] = std::minmax_element(std::begin(timers), std::end(timers));
    EXPECT_EQ(reinterpret_cast<const char*>(*last) - reinterpret_cast<const char*>(*first),
              qsizetype(3 * sizeof(engineTimer)));
}

// A poll asks the kernel only for what it needs: a socket, its registration, the connect,
// the request, the reply, the close. Counted on the object's thread over many polls: 6
// each now; 7 while every connect's outcome was asked of the socket, though its event
// tells a made connection from a failed one; 19 while each object had a socket of Qt's
// with its name queries, options and byte counts.
TEST_F(pollCost, APollMakesFewSystemCallsOnItsSocket)
{
    constexpr double maxCallsPerPoll = 6.5;
    httpClientSrv obj;
    obj.load();
    poll(obj, 20);
    constexpr int polls = 200;
    syscallCount::start();
    poll(obj, polls);
    const syscallCount::counts c = syscallCount::stop();
    EXPECT_EQ(ok, polls + 20);
    EXPECT_LE(double(c.socketCalls), polls * maxCallsPerPoll) << double(c.socketCalls) / polls << " per poll";
}

// Tens of thousands of objects' timers wait on a pool thread, each started again at every
// poll: a start and an expiry cost the thread's clock a few looks at its deadlines however
// many wait (a heap of deadlines cost each a climb through all of them: about 30 at
// 20,000). None fires before its interval is over, and the timers of one interval started
// together go off together.
TEST(engineClock, StartsAndExpiriesCostTheSameWithManyTimersWaiting)
{
    constexpr int timers = 20000;
    constexpr int intervals[] = {40, 200, 1000};
    std::vector<std::unique_ptr<engineTimer>> all;
    std::vector<qint64> firedAfter(timers, -1);
    QElapsedTimer clock;
    int fired = 0, early = 0;
    for (int i = 0; i < timers; ++i) {
        all.push_back(std::make_unique<engineTimer>());
        engineTimer* t = all.back().get();
        t->onExpiry(nullptr, [&, t, i] {
            t->setEnabled(false);
            firedAfter[size_t(i)] = clock.elapsed();
            ++fired;
        });
        // Every object's time-outs are started too, and stopped again before they end.
        t->setInterval(intervals[i % 3]);
    }
    const qint64 before = engineTimer::clockWork();
    clock.start();
    for (int round = 0; round < 3; ++round)
        for (auto& t : all) t->setEnabled(true);
    for (int i = 0; i < timers; ++i)
        if (i % 3) all[size_t(i)]->setEnabled(false);
    const int expected = (timers + 2) / 3;
    const double perStart = double(engineTimer::clockWork() - before) / double(3 * timers);
    const qint64 started = engineTimer::clockWork();
    ASSERT_TRUE(recorder::waitFor([&] { return fired == expected; }, 20000)) << fired << " of " << expected;
    const double perExpiry = double(engineTimer::clockWork() - started) / double(expected);
    EXPECT_LE(perStart, 3.0);
    EXPECT_LE(perExpiry, 6.0) << perExpiry << " per expiry, " << perStart << " per start";
    for (int i = 0; i < timers; i += 3) {
        if (firedAfter[size_t(i)] < intervals[0] - 1) ++early; // the clock reads whole milliseconds
    }
    EXPECT_EQ(early, 0);
    // The 40 ms timers were started within a few milliseconds: they fire in a few passes.
    std::vector<qint64> moments;
    for (int i = 0; i < timers; i += 3) moments.push_back(firedAfter[size_t(i)]);
    std::sort(moments.begin(), moments.end());
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
    EXPECT_LE(moments.size(), size_t(expected / 100)) << "expiries spread over as many milliseconds";
}

// An object's watchdog is started again at every call of the object, while it runs: its
// deadline moves on, and its clock keeps one entry for it however often that happens
// (10,000 entries for 10,000 starts, when each start left one behind). It still fires a
// whole interval after its last start, once.
TEST(engineClock, ATimerStartedAgainWhileItRunsKeepsOneEntry)
{
    constexpr int interval = 600;
    engineTimer t;
    int fired = 0;
    QElapsedTimer clock;
    qint64 firedAt = -1;
    t.onExpiry(nullptr, [&] {
        ++fired;
        firedAt = clock.elapsed();
        t.setEnabled(false);
    });
    t.setInterval(interval);
    const qint64 before = engineTimer::clockEntries();
    clock.start();
    t.setEnabled(true);
    for (int i = 0; i < 10000; ++i) t.restart();
    EXPECT_LE(engineTimer::clockEntries() - before, 1);
    // Started again when its first deadline is near: it waits a whole interval from then.
    ASSERT_FALSE(recorder::waitFor([&] { return fired > 0; }, interval / 3));
    const qint64 restartedAt = clock.elapsed();
    t.restart();
    ASSERT_TRUE(recorder::waitFor([&] { return fired > 0; }, 10000));
    EXPECT_GE(firedAt, restartedAt + interval - interval / 20 - 1); // its slack, in whole milliseconds
    recorder::settle(interval);
    EXPECT_EQ(fired, 1);
}

// Each wait of a thread's event loop looks at its sockets through one descriptor, not at
// each open socket of the thread: hundreds of open connections cost a wake-up nothing.
// Counted while the objects connect to a device that takes the connections and never
// answers, until each has its request out.
TEST(eventLoopCost, AWaitLooksAtOneDescriptorForAllSockets)
{
    constexpr int objects = 200;
    constexpr qint64 maxWatched = 16;
    const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(device, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = inet_addr("127.0.1.47");
    ASSERT_EQ(::bind(device, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(device, 2 * objects), 0);
    std::vector<std::unique_ptr<httpClientSrv>> objs;
    for (int i = 0; i < objects; ++i) {
        objs.push_back(std::make_unique<httpClientSrv>());
        objs.back()->load();
    }
    const auto waiting = [&] {
        int n = 0;
        for (auto& o : objs)
            if (o->form()->winsockState() == 7 && o->form()->gHttpState == httpClientFrm::eHttpExpectingHeader) ++n;
        return n;
    };
    syscallCount::start();
    for (auto& o : objs) o->sendImmediateCmd("http://127.0.1.47/var.txt", "", 60000, false, true);
    while (waiting() < objects) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const syscallCount::counts c = syscallCount::stop();
    objs.clear();
    ::close(device);
    EXPECT_GT(c.waits, 0);
    EXPECT_LE(c.mostWatched, maxWatched);
}

// Between its polls an object keeps no reply: a worker holds thousands of idle objects.
// Measured as the heap they hold after one poll each beyond what they held before it
// (1.15 KiB each now, the socket's own; 3.43 KiB while each kept its last reply).
TEST_F(pollCost, AnIdleObjectKeepsNoReply)
{
    constexpr int objects = 300;
    constexpr double maxKiBPerObject = 2.0;
    std::vector<std::unique_ptr<httpClientSrv>> objs;
    for (int i = 0; i < objects; ++i) {
        objs.push_back(std::make_unique<httpClientSrv>());
        objs.back()->load();
    }
    poll(*objs[0]); // Qt's first-time set-up
    const size_t before = mallinfo2().uordblks;
    for (int i = 1; i < objects; ++i) poll(*objs[size_t(i)]);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double kib = double(qint64(mallinfo2().uordblks) - qint64(before)) / 1024.0 / (objects - 1);
    EXPECT_EQ(ok, objects);
    EXPECT_LE(kib, maxKiBPerObject);
}

} // namespace
