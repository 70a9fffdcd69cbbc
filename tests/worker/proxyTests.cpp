// The connection object through the real netvoy process against a real lighttpd.
#include "tests/support/webServer.h"
#include "tests/worker/recorder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Fixture shared by the whole suite: one temporary tree holding the served files and the user
// list, and two lighttpd instances on separate loopback addresses, kept in static pointers for
// every test that uses it.
class lighttpdFixture : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The servers it starts stay up until
    // TearDownTestSuite, so all tests of the suite share them.
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        const QString www = root->path() + "/www";
        // Each auth area (none, /basic, /digest) gets a dav directory where PUT and DELETE can
        // create and remove file.bin. mkpath also creates www itself.
        for (const char* d : {"dav", "basic/dav", "digest/dav"}) QDir(www).mkpath(d);
        // Every auth area serves the same status page, so a GET compares against statusPage
        // whatever the prefix.
        for (const char* f : {"/var.txt", "/basic/var.txt", "/digest/var.txt"}) {
            QFile file(www + f);
            file.open(QIODevice::WriteOnly);
            file.write(statusPage);
        }
        // Digest devices hash the hex MD5 of the password, so that is the password lighttpd sees.
        QFile users(root->path() + "/users");
        users.open(QIODevice::WriteOnly);
        // Two accounts: "user" guards the Digest area and "buser" the Basic area with the password
        // as written, so the two prefixes are checked against different accounts.
        users.write("user:" + opensslMd5Hex("secret") + "\nbuser:secret\n");
        users.close();
        // URLs starting /digest/ need Digest and /basic/ need Basic, both in realm "dev". Any URL
        // containing /dav/ turns on WebDAV, so /basic/dav/ needs Basic and takes WebDAV too.
        const QString auth = "auth.backend = \"plain\"\n"
                             "auth.backend.plain.userfile = \"" +
                             root->path() +
                             "/users\"\n"
                             "$HTTP[\"url\"] =~ \"^/digest/\" { auth.require = ( \"\" => ( \"method\" => \"digest\", "
                             "\"realm\" => \"dev\", \"require\" => \"valid-user\" ) ) }\n"
                             "$HTTP[\"url\"] =~ \"^/basic/\" { auth.require = ( \"\" => ( \"method\" => \"basic\", "
                             "\"realm\" => \"dev\", \"require\" => \"valid-user\" ) ) }\n"
                             "$HTTP[\"url\"] =~ \"/dav/\" { webdav.activate = \"enable\" }\n";
        // release hands ownership to the static pointer, which TearDownTestSuite deletes.
        closing = testsupport::webServer::lighttpd("127.0.1.1", www, auth).release();
        // The devices answer "Connection: keep-alive" on every reply they keep open, 401s included.
        keeping = testsupport::webServer::lighttpd(
                      "127.0.1.3", www,
                      auth + "server.modules := (\"mod_setenv\", \"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
                             "setenv.add-response-header = (\"Connection\" => \"keep-alive\")\n",
                      true)
                      .release();
    }
    // The servers go before root, because the QTemporaryDir destructor removes the tree they serve
    // from.
    static void TearDownTestSuite()
    {
        delete closing;
        delete keeping;
        delete root;
    }
    // Body of every var.txt. The GET tests compare replies against it byte for byte.
    static constexpr const char* statusPage = "Version=1.0\r\nPower=On\r\n";
    static inline QTemporaryDir* root = nullptr;
    static inline testsupport::webServer* closing = nullptr;
    static inline testsupport::webServer* keeping = nullptr;
};

// Simplest path: a GET with no token and no keep-alive to the closing server comes back as one 200
// reply with the closed flag set.
TEST_F(lighttpdFixture, GetThroughTheWorker)
{
    ASSERT_TRUE(closing->running()) << closing->errorText().toStdString();
    httpClientCls2 c;
    recorder r(c);
    // The arguments, as the tests use them, are URL, credentials token, time-out in ms,
    // ignore-response flag and keep-alive flag.
    c.sendImmediateCmd("http://127.0.1.1/var.txt", "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("Version=1.0\r\nPower=On\r\n"));
    EXPECT_TRUE(r.replies[0].closed);
    // hdrs holds the header block starting at the status line.
    EXPECT_TRUE(r.replies[0].hdrs.startsWith("HTTP/1.1 200 OK\r\n"));
}

} // namespace

namespace {

// Polls for the pid's /proc entry, so it only works where /proc exists. Returns true once the
// entry has gone within ms.
bool processGone(qint64 pid, int ms)
{
    return recorder::waitFor([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }, ms);
}

TEST_F(lighttpdFixture, PollTimerTicksAndRunsAgainAfterEachResult)
{
    ASSERT_TRUE(closing->running());
    httpClientCls2 c;
    recorder r(c);
    // Each tick issues a request, so ticks and results interleave.
    QObject::connect(&c, &httpClientCls2::timerExpiry, &c,
                     [&] { c.sendImmediateCmd("http://127.0.1.1/var.txt", "", 3000, false, false); });
    c.startTimer(100);
    // Three results mean at least three ticks, each of which ran a request.
    ASSERT_TRUE(r.waitReplies(3));
    c.stopTimer();
    for (const reply& x : r.replies) EXPECT_EQ(x.httpResult, 200);
    // Requests stop the timer, results start it again: one tick per result at most.
    EXPECT_LE(r.ticks, r.replies.size() + 1);
}

// A fresh object with debug on answers with every field of the status line at its idle value.
TEST(workerProcess, DebugOnAnswersWithTheStatusLine)
{
    httpClientCls2 c;
    // Passing true to statusOf also switches debug on.
    const QByteArray s = recorder::statusOf(c, true);
    EXPECT_TRUE(
        s.startsWith(" sockState=sckClosed httpState=0 httptimInt=0 httpTimeout=False refreshTimeout=False threadID="))
        << s.constData();
    // Arming the poll timer alone shows as refreshTimeout=True, with no request made.
    c.startTimer(60000);
    EXPECT_TRUE(recorder::statusOf(c, false).contains("refreshTimeout=True"));
}

// Objects share one worker process. It must outlive every object but the last and then exit, and a
// later object starts a new one.
TEST(workerProcess, EndsWithItsLastObjectOnly)
{
    auto a = std::make_unique<httpClientCls2>();
    auto b = std::make_unique<httpClientCls2>();
    // The status round trip makes sure the worker is running before its pid is read.
    recorder::statusOf(*a, false);
    const qint64 pid = httpClientCls2::workerProcessId();
    ASSERT_GT(pid, 0);
    a.reset();
    // With b still alive, the /proc entry must survive a's destruction for 500 ms.
    EXPECT_FALSE(processGone(pid, 500));
    recorder r(*b);
    b->sendImmediateCmd("http://127.0.1.250/x", "", 500, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    b.reset();
    // Destroying the last object lets the worker exit, within 5 s.
    EXPECT_TRUE(processGone(pid, 5000));
    // A later object gets a fresh worker.
    httpClientCls2 c;
    recorder::statusOf(c, false);
    const qint64 pid2 = httpClientCls2::workerProcessId();
    EXPECT_GT(pid2, 0);
    EXPECT_NE(pid2, pid);
}

} // namespace

namespace {

// One row of the matrix: trace label, whether to use the keep-alive server, the path prefix that
// picks the auth area, and the credentials token ("" for none).
struct peerCase {
    const char* name;
    bool keepAlive;
    const char* prefix;
    QByteArray token;
};

// Each row runs GET, PUT, GET back, DELETE and GET again on a fresh object, so each row's connect
// count starts from zero.
TEST_F(lighttpdFixture, GetPutDeleteWithAndWithoutKeepAliveAndAuth)
{
    ASSERT_TRUE(closing->running()) << closing->errorText().toStdString();
    ASSERT_TRUE(keeping->running()) << keeping->errorText().toStdString();
    const peerCase cases[] = {
        {"plain", false, "", ""},
        {"plain kept alive", true, "", ""},
        {"basic", false, "/basic", tokenFor("buser", "secret")},
        {"basic kept alive", true, "/basic", tokenFor("buser", "secret")},
        {"digest", false, "/digest", tokenFor("user", "secret")},
        {"digest kept alive", true, "/digest", tokenFor("user", "secret")},
    };
    QByteArray body;
    // 3000 bytes cycling through 0..250, NUL included, so any change to the body on its way
    // through shows in the read-back comparison.
    for (int i = 0; i < 3000; ++i) body += char(i % 251);
    for (const peerCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        const QByteArray base = QByteArray("http://") + (pc.keepAlive ? "127.0.1.3" : "127.0.1.1") + pc.prefix;
        httpClientCls2 c;
        recorder r(c);
        // Debug on, so the Winsock1_Connect lines counted at the end of the row are recorded.
        recorder::statusOf(c, true);
        c.sendImmediateCmd(base + "/var.txt", pc.token, 3000, false, pc.keepAlive);
        ASSERT_TRUE(r.waitReplies(1));
        EXPECT_EQ(r.replies[0].httpResult, 200);
        EXPECT_EQ(r.replies[0].data, QByteArray(statusPage));
        // Without keep-alive the reply reports the socket closed; with it, the socket stays open.
        EXPECT_EQ(r.replies[0].closed, !pc.keepAlive);

        // The empty fifth argument sends the PUT without a date, so no If-Modified-Since header
        // goes out.
        c.putFileCmd(base + "/dav/file.bin", pc.token, 3000, body, "", pc.keepAlive);
        ASSERT_TRUE(r.waitReplies(2));
        EXPECT_EQ(r.replies[1].httpResult, 201);
        ASSERT_FALSE(r.progress.isEmpty());
        // Progress arrives as separate events, and the last of them must read 100%.
        EXPECT_EQ(r.progress.last(), QByteArray(" 100%"));

        c.sendImmediateCmd(base + "/dav/file.bin", pc.token, 3000, false, pc.keepAlive);
        ASSERT_TRUE(r.waitReplies(3));
        EXPECT_EQ(r.replies[2].httpResult, 200);
        EXPECT_EQ(r.replies[2].data, body);

        c.deleteFileCmd(base + "/dav/file.bin", pc.token, 3000, pc.keepAlive);
        ASSERT_TRUE(r.waitReplies(4));
        EXPECT_EQ(r.replies[3].httpResult, 204);

        c.sendImmediateCmd(base + "/dav/file.bin", pc.token, 3000, false, pc.keepAlive);
        ASSERT_TRUE(r.waitReplies(5));
        // After the DELETE the same GET must find nothing.
        EXPECT_EQ(r.replies[4].httpResult, 404);
        // Kept alive, the exchange runs on one socket; only lighttpd's 401 to a PUT whose
        // body it has not read says "Connection: close", so that repeat connects anew.
        if (pc.keepAlive) EXPECT_EQ(r.debugCount("Winsock1_Connect"), QByteArray(pc.prefix) == "/digest" ? 2 : 1);
    }
}

// Wrong passwords on both servers and in both schemes: the worker hands on the 401 once and
// nothing follows it.
TEST_F(lighttpdFixture, WrongPasswordsAreDeliveredAs401)
{
    for (const char* host : {"127.0.1.1", "127.0.1.3"})
        for (const char* prefix : {"/basic", "/digest"}) {
            SCOPED_TRACE(std::string(host) + prefix);
            httpClientCls2 c;
            recorder r(c);
            // Keep-alive is asked for only against the server that keeps sockets open.
            const bool ka = QByteArray(host) == "127.0.1.3";
            c.sendImmediateCmd(QByteArray("http://") + host + prefix + "/var.txt",
                               tokenFor(QByteArray(prefix) == "/basic" ? "buser" : "user", "wrong"), 3000, false, ka);
            ASSERT_TRUE(r.waitReplies(1));
            EXPECT_EQ(r.replies[0].httpResult, 401);
            // Gives any late extra reply, such as that of a second repeat, 50 ms to arrive, so the
            // count of one below means something.
            recorder::settle(50);
            EXPECT_EQ(r.replies.size(), 1);
        }
}

} // namespace
