// Objects spread over several workers: how many one worker takes (the open-file limit the
// workers inherit, lowered by NETVOY_OBJECTS_PER_WORKER, never raised by it), and objects
// of a dead worker coming back a few at a time.
#include "tests/worker/recorder.h"
#include "worker/netvoyChannel.h"

#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Run by the next test as a separate program: it lowers its own open-file limits.
TEST(workerSplit, FileLimitChild)
{
    if (qEnvironmentVariableIsEmpty("NETVOY_SPLIT_CHILD"))
        GTEST_SKIP() << "runs only as the child of AWorkerTakesWhatTheOpenFileLimitLeaves";
    rlimit rl{164, 164};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    for (const char* asked : {"", "40", "500"}) {
        qputenv("NETVOY_OBJECTS_PER_WORKER", asked);
        std::printf("limit %s: %d\n", asked, netvoyChannel::objectsPerWorker());
    }
    qunsetenv("NETVOY_OBJECTS_PER_WORKER");
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    for (int i = 0; i < 250; ++i) objs.push_back(std::make_unique<httpClientCls2>());
    QHash<qint64, int> perWorker;
    for (const auto& o : objs) ++perWorker[o->workerPid()];
    std::printf("workers %d:", int(perWorker.size()));
    QList<int> counts = perWorker.values();
    std::sort(counts.begin(), counts.end());
    for (int n : counts) std::printf(" %d", n);
    std::printf("\n");
    // Every worker serves its objects.
    for (const auto& o : objs) EXPECT_FALSE(recorder::statusOf(*o, false).isEmpty());
}

TEST(workerSplit, AWorkerTakesWhatTheOpenFileLimitLeaves)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETVOY_SPLIT_CHILD", "1");
    env.insert("NETVOY_TESTS_NO_LOCK", "1"); // the parent holds it
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=workerSplit.FileLimitChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.constData() << child.readAllStandardError().constData();
    // A hard limit of 164 leaves 100 sockets beside the worker's own descriptors; the
    // variable may lower that, never raise it.
    EXPECT_TRUE(out.contains("limit : 100\n")) << out.constData();
    EXPECT_TRUE(out.contains("limit 40: 40\n")) << out.constData();
    EXPECT_TRUE(out.contains("limit 500: 100\n")) << out.constData();
    EXPECT_TRUE(out.contains("workers 3: 50 100 100\n")) << out.constData();
}

// However many objects come back on a new worker, the thread they live on gets its turn
// between them: here each comes back with 5 ms of work, and an event posted when the
// first came back runs before the last one does.
TEST(workerSplit, ObjectsComingBackLeaveTheirThreadItsTurn)
{
    constexpr int n = 20;
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    std::vector<std::unique_ptr<QObject>> owners;
    QList<int> order; // the objects called back, and -1 where the posted event ran
    for (int i = 0; i < n; ++i) {
        objs.push_back(std::make_unique<httpClientCls2>());
        owners.push_back(std::make_unique<QObject>());
        httpClientCls2* o = objs.back().get();
        QObject* owner = owners.back().get();
        QObject::connect(o, &httpClientCls2::workerLost, owner, [&, o, owner, i] {
            o->whenWorkerBack(owner, [&, i] {
                if (order.isEmpty())
                    QMetaObject::invokeMethod(
                        owner, [&] { order << -1; }, Qt::QueuedConnection);
                order << i;
                QThread::msleep(5);
            });
        });
    }
    const qint64 pid = objs[0]->workerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(recorder::waitFor([&] { return order.size() == n + 1; }, 60000)) << order.size();
    EXPECT_NE(order.indexOf(-1), n) << "every object came back before the thread's other work ran";
    EXPECT_EQ(order.count(-1), 1);
}

} // namespace
