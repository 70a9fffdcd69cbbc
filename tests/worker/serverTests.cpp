// The worker's server object on its own, in this process: what the real process cannot show.
#include "tests/worker/recorder.h"
#include "worker/netvoyMsg.h"
#include "worker/netvoyServer.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void sendFrame(int fd, netvoyMsg::kind type, quint32 id)
{
    netvoyMsg m;
    m.type = type;
    m.id = id;
    const QByteArray f = m.frame();
    ASSERT_EQ(::write(fd, f.constData(), size_t(f.size())), f.size());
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
            char buf[4096];
            const ssize_t n = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) rx.append(buf, n);
            netvoyMsg m;
            bool bad = false;
            while (netvoyMsg::take(rx, m, bad))
                if (m.type == netvoyMsg::mHttpDebug && m.s1.startsWith("terminate")) released = true;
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

} // namespace
