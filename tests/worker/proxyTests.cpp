// The connection object through the real netvoy process against a real lighttpd.
#include "tests/support/webServer.h"
#include "worker/httpClientCls2.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct reply {
    int httpResult = -1;
    int tcpResult = -1;
    QByteArray hdrs;
    QByteArray data;
    bool closed = false;
};

// Collects what one proxy raises.
class recorder : public QObject {
public:
    explicit recorder(httpClientCls2& c)
    {
        QObject::connect(&c, &httpClientCls2::httpReturn, this,
                         [this](int r, int t, const QByteArray& h, const QByteArray& d, bool cl) {
                             if (r == eHttpRetPutProgress)
                                 progress.append(d);
                             else
                                 replies.append({r, t, h, d, cl});
                         });
        QObject::connect(&c, &httpClientCls2::httpDebug, this, [this](const QByteArray& t) { debug.append(t); });
        QObject::connect(&c, &httpClientCls2::timerExpiry, this, [this] { ++ticks; });
    }
    bool waitReplies(int n, int ms = 8000)
    {
        QDeadlineTimer dl(ms);
        while (replies.size() < n && !dl.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return replies.size() >= n;
    }
    QList<reply> replies;
    QList<QByteArray> progress;
    QList<QByteArray> debug;
    int ticks = 0;
};

class lighttpdFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        QDir(root->path()).mkpath("www");
        QFile f(root->path() + "/www/var.txt");
        f.open(QIODevice::WriteOnly);
        f.write("Version=1.0\r\nPower=On\r\n");
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    static QTemporaryDir* root;
};
QTemporaryDir* lighttpdFixture::root = nullptr;

TEST_F(lighttpdFixture, GetThroughTheWorker)
{
    auto server = testsupport::webServer::lighttpd("127.0.1.1", root->path() + "/www");
    ASSERT_TRUE(server->running()) << server->errorText().toStdString();
    httpClientCls2 c;
    recorder r(c);
    c.sendImmediateCmd("http://127.0.1.1/var.txt", "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    EXPECT_EQ(r.replies[0].httpResult, 200);
    EXPECT_EQ(r.replies[0].data, QByteArray("Version=1.0\r\nPower=On\r\n"));
    EXPECT_TRUE(r.replies[0].closed);
    EXPECT_TRUE(r.replies[0].hdrs.startsWith("HTTP/1.1 200 OK\r\n"));
}

} // namespace

namespace {

bool processGone(qint64 pid, int ms)
{
    QDeadlineTimer dl(ms);
    while (!dl.hasExpired()) {
        if (!QFile::exists(QStringLiteral("/proc/%1").arg(pid))) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return false;
}

TEST_F(lighttpdFixture, PollTimerTicksAndRunsAgainAfterEachResult)
{
    auto server = testsupport::webServer::lighttpd("127.0.1.1", root->path() + "/www");
    ASSERT_TRUE(server->running());
    httpClientCls2 c;
    recorder r(c);
    QObject::connect(&c, &httpClientCls2::timerExpiry, &c,
                     [&] { c.sendImmediateCmd("http://127.0.1.1/var.txt", "", 3000, false, false); });
    c.startTimer(100);
    ASSERT_TRUE(r.waitReplies(3));
    c.stopTimer();
    for (const reply& x : r.replies) EXPECT_EQ(x.httpResult, 200);
    // Requests stop the timer, results start it again: one tick per result at most.
    EXPECT_LE(r.ticks, r.replies.size() + 1);
}

TEST(workerProcess, DebugOnAnswersWithTheStatusLine)
{
    httpClientCls2 c;
    const QByteArray s = c.debugOn(true);
    EXPECT_TRUE(s.startsWith(" sockState=sckClosed httpState=0 httptimInt=0 httpTimeout=False refreshTimeout=False threadID="))
        << s.constData();
    c.startTimer(60000);
    EXPECT_TRUE(c.debugOn(false).contains("refreshTimeout=True"));
}

TEST(workerProcess, EndsWithItsLastObjectOnly)
{
    auto a = std::make_unique<httpClientCls2>();
    auto b = std::make_unique<httpClientCls2>();
    a->debugOn(false);
    const qint64 pid = httpClientCls2::workerProcessId();
    ASSERT_GT(pid, 0);
    a.reset();
    EXPECT_FALSE(processGone(pid, 500));
    recorder r(*b);
    b->sendImmediateCmd("http://127.0.1.250/x", "", 500, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    b.reset();
    EXPECT_TRUE(processGone(pid, 5000));
    // A later object gets a fresh worker.
    httpClientCls2 c;
    c.debugOn(false);
    const qint64 pid2 = httpClientCls2::workerProcessId();
    EXPECT_GT(pid2, 0);
    EXPECT_NE(pid2, pid);
}

} // namespace
