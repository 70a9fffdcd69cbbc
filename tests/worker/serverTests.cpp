// The worker's server object on its own, in this process: what the real process cannot show.
#include "tests/support/webServer.h"
#include "tests/worker/recorder.h"
#include "worker/httpClientFrm.h"
#include "worker/httpClientSrv.h"
#include "worker/netvoyMsg.h"
#include "worker/netvoyServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// Qt's hook for signal spies (the one its test library's signal dump uses): told of every
// signal any object emits, on the emitting thread.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

namespace {

void sendFrame(int fd, netvoyMsg::kind type, quint32 id)
{
    netvoyMsg m;
    m.type = type;
    m.id = id;
    const QByteArray f = m.frame();
    ASSERT_EQ(::write(fd, f.constData(), size_t(f.size())), f.size());
}

// Takes what the worker has written to fd so far, each whole message handed to f; a part
// of one waits in rx for the rest.
template <class F>
void takeFrames(int fd, QByteArray& rx, F f)
{
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) rx.append(buf, n);
    netvoyMsg m;
    bool bad = false;
    while (netvoyMsg::take(rx, m, bad)) f(m);
}

// Run by the next test as a separate program: a fault here ends or cuts that process only.
TEST(workerServer, DestroyedChild)
{
    if (qEnvironmentVariableIsEmpty("NETVOY_SERVER_CHILD"))
        GTEST_SKIP() << "runs only as the child of DestroyedWithItsChannelOpen";
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto server = std::make_unique<netvoyServer>(sv[0]);
    ASSERT_TRUE(server->ok());
    // One object comes and goes, so the object table has held an entry.
    sendFrame(sv[1], netvoyMsg::mCreate, 1);
    sendFrame(sv[1], netvoyMsg::mRelease, 1);
    QByteArray rx;
    bool released = false;
    recorder::waitFor(
        [&] {
            takeFrames(sv[1], rx, [&](const netvoyMsg& m) {
                if (m.type == netvoyMsg::mHttpDebug && m.s1.startsWith("terminate")) released = true;
            });
            return released;
        },
        3000);
    ASSERT_TRUE(released);
    recorder::settle(100); // the object's thread ends
    // Going away with the channel still open: the socket's own close on the way out must
    // neither touch the freed object table (a heap fault, caught at once under the address
    // sanitizer) nor end the program's event loop.
    QEventLoop loop;
    bool cutShort = true;
    QTimer::singleShot(0, &loop, [&] { server.reset(); });
    QTimer::singleShot(100, &loop, [&] {
        cutShort = false;
        loop.quit();
    });
    loop.exec();
    EXPECT_FALSE(cutShort);
    ::close(sv[1]);
}

TEST(workerServer, DestroyedWithItsChannelOpen)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETVOY_SERVER_CHILD", "1");
    env.insert("NETVOY_TESTS_NO_LOCK", "1"); // the parent holds it
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=workerServer.DestroyedChild"});
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData()
                                   << child.readAllStandardError().constData();
}

// Signals emitted by the worker's connection objects and their windows while it is open.
class engineSignalCount {
public:
    engineSignalCount()
    {
        emitted = 0;
        qt_register_signal_spy_callbacks(&callbacks);
    }
    ~engineSignalCount() { qt_register_signal_spy_callbacks(nullptr); }
    qint64 count() const { return emitted.load(); }

private:
    static void began(QObject* caller, int, void**)
    {
        if (qobject_cast<httpClientSrv*>(caller) || qobject_cast<httpClientFrm*>(caller)) ++emitted;
    }
    static inline std::atomic<qint64> emitted{0};
    QSignalSpyCallbackSet callbacks{&began, nullptr, nullptr, nullptr};
};

// Polls as the program runs them, through the worker's channel: the object's timer ticks,
// the next request goes out, its reply comes back.
class channelPolls : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile page(dir.path() + "/var.txt");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("Version=2.0\r\n" + QByteArray(800, 'k') + "\r\n");
        page.close();
        web = testsupport::webServer::lighttpd("127.0.1.48", dir.path());
        ASSERT_TRUE(web->running()) << web->errorText().toStdString();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        server = std::make_unique<netvoyServer>(sv[0], nullptr, 1);
        ASSERT_TRUE(server->ok());
        sendFrame(sv[1], netvoyMsg::mCreate, 1);
    }
    void TearDown() override
    {
        if (sv[1] >= 0) sendFrame(sv[1], netvoyMsg::mRelease, 1);
        server.reset();
        if (sv[1] >= 0) ::close(sv[1]);
    }
    void send(const netvoyMsg& m)
    {
        const QByteArray f = m.frame();
        ASSERT_EQ(::write(sv[1], f.constData(), size_t(f.size())), f.size());
    }
    // Runs polls polls, each started by the object's timer (a tick while a request is out
    // is let pass, as the program does); the replies that were a status page.
    int runPolls(int polls)
    {
        int replies = 0, pages = 0;
        recorder::waitFor(
            [&] {
                takeFrames(sv[1], rx, [&](const netvoyMsg& m) {
                    if (m.type == netvoyMsg::mTimerExpiry && !asked && replies < polls) {
                        netvoyMsg cmd;
                        cmd.type = netvoyMsg::mSendImmediateCmd;
                        cmd.id = 1;
                        asked = 1;
                        cmd.seq = quint32(replies + 1);
                        cmd.s1 = "http://127.0.1.48/var.txt";
                        cmd.n2 = 5000;
                        send(cmd);
                    } else if (m.type == netvoyMsg::mHttpReturn) {
                        asked = 0;
                        ++replies;
                        if (m.n1 == 200 && m.s2.startsWith("Version=2.0")) ++pages;
                    }
                });
                return replies >= polls;
            },
            30000);
        return pages;
    }
    void startTimer(int ms)
    {
        netvoyMsg m;
        m.type = netvoyMsg::mStartTimer;
        m.id = 1;
        m.n1 = ms;
        send(m);
    }
    QTemporaryDir dir;
    std::unique_ptr<testsupport::webServer> web;
    int sv[2] = {-1, -1};
    std::unique_ptr<netvoyServer> server;
    QByteArray rx;
    int asked = 0; // requests out
};

// Tens of thousands of rooms each polled once a second: an object's timer tick and its
// reply reach the channel by a call, not by signals handed on from the window to the
// object to the server (four emissions a poll, each a search of its sender's connections).
TEST_F(channelPolls, APollEmitsNoSignal)
{
    startTimer(5);
    ASSERT_EQ(runPolls(5), 5); // the object's first-time set-up
    constexpr int polls = 50;
    qint64 emitted = 0;
    {
        engineSignalCount count;
        EXPECT_EQ(runPolls(polls), polls);
        emitted = count.count();
    }
    EXPECT_EQ(emitted, 0) << double(emitted) / polls << " per poll";
}

// A room's poll sends the URL of its last one: the worker takes it as the text it already
// holds, not as a copy made on the channel's thread and let go on the pool thread's.
TEST_F(channelPolls, APollsUrlIsNotCopiedFromTheChannel)
{
    startTimer(5);
    ASSERT_EQ(runPolls(5), 5);
    const qint64 before = server->textsCopied();
    EXPECT_EQ(runPolls(50), 50);
    EXPECT_EQ(server->textsCopied() - before, 0);
}

// The URL a room's poll repeats reaches the pool thread as a mark that it is the one the
// object holds, not as the channel thread's text: the count of the text's holders is then
// never written from both threads (each such write a fetch of its line from the other
// core). A file's URL between two polls takes the object's place of the last one: the next
// poll is sent as its own text, and goes to its own page.
TEST_F(channelPolls, APollsUrlReachesItsThreadAsAMark)
{
    startTimer(5);
    ASSERT_EQ(runPolls(5), 5);
    qint64 before = server->textsHandedOn();
    EXPECT_EQ(runPolls(50), 50);
    EXPECT_EQ(server->textsHandedOn() - before, 0);

    netvoyMsg stop;
    stop.type = netvoyMsg::mStopTimer;
    stop.id = 1;
    send(stop);
    netvoyMsg del;
    del.type = netvoyMsg::mDeleteFileCmd;
    del.id = 1;
    del.seq = 1000;
    del.s1 = "http://127.0.1.48/gone.txt";
    del.n2 = 5000;
    send(del);
    bool deleted = false;
    ASSERT_TRUE(recorder::waitFor(
        [&] {
            takeFrames(sv[1], rx, [&](const netvoyMsg& m) {
                if (m.type == netvoyMsg::mHttpReturn && m.seq == 1000) deleted = true;
            });
            return deleted;
        },
        10000));
    before = server->textsHandedOn();
    startTimer(5);
    EXPECT_EQ(runPolls(3), 3);
    EXPECT_EQ(server->textsHandedOn() - before, 1);
}

} // namespace
