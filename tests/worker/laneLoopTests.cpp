// A pool thread's loop that could not make its descriptors never spins nor sleeps through
// its calls: run all the same, it ends the process and says which one it lacks and why.
#include "worker/laneLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Run by the next test as a separate program: it leaves itself room for `spare` more
// descriptors, makes a loop and runs a thread on it.
TEST(laneLoop, WithoutDescriptorsChild)
{
    const QByteArray spare = qgetenv("LANE_LOOP_SPARE_FDS");
    if (spare.isEmpty()) GTEST_SKIP() << "runs only as the child of WithoutItsDescriptorsItEndsTheProcessSayingWhy";
    const qsizetype open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
    rlimit rl{rlim_t(open + 16), rlim_t(open + 16)};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    // Every descriptor taken, then as many given back as asked.
    std::vector<int> held;
    for (int fd; (fd = ::dup(2)) >= 0;) held.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    for (int i = 0; i < spare.toInt(); ++i) {
        ::close(held.back());
        held.pop_back();
    }
    auto* loop = new laneLoop;
    EXPECT_FALSE(loop->ok());
    std::fprintf(stderr, "made: %s\n", loop->failure().constData());
    QThread thread;
    thread.setEventDispatcher(loop);
    thread.start();
    // Never reached with the loop ending the process; a loop that spins stays until killed.
    thread.wait();
}

TEST(laneLoop, WithoutItsDescriptorsItEndsTheProcessSayingWhy)
{
    const struct {
        const char* spare;
        const char* lacks;
    } cases[] = {{"0", "epoll descriptor"}, {"1", "wake-up descriptor"}};
    for (const auto& c : cases) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANE_LOOP_SPARE_FDS", c.spare);
        env.insert("NETVOY_TESTS_NO_LOCK", "1"); // the parent holds it
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=laneLoop.WithoutDescriptorsChild"});
        const bool ended = child.waitForFinished(60000);
        if (!ended) child.kill(), child.waitForFinished(10000);
        const QByteArray err = child.readAllStandardError();
        EXPECT_TRUE(ended) << c.lacks << ": the loop went on without it";
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << c.lacks << err.constData();
        EXPECT_TRUE(err.contains(QByteArray("made: ") + c.lacks + ": Too many open files")) << err.constData();
        EXPECT_TRUE(err.contains(QByteArray("laneLoop: a thread cannot run its loop without its ") + c.lacks +
                                 ": Too many open files"))
            << err.constData();
    }
}

} // namespace
