// Objects spread over several workers: how many one worker takes (the open-file limit the
// workers inherit, lowered by NETVOY_OBJECTS_PER_WORKER, never raised by it), what starting
// one costs the program, and objects of a dead worker coming back a few at a time.
#include "tests/worker/recorder.h"
#include "worker/netvoyChannel.h"
#include "worker/netvoyRestarter.h"

#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <sys/mman.h>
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

// A worker lost again while its predecessor's objects are still coming back: the objects
// that wait for the second comeback join those still to be called, each wait is answered
// once, and the restarter holds none it has already answered. Each object comes back as a
// room does, on a new object of its own, and every call takes longer than a slice.
TEST(workerSplit, ASecondComebackWhileTheFirstIsSlicedAnswersEachWaitOnceAndKeepsNoneAnswered)
{
    constexpr int n = 12;
    std::vector<std::unique_ptr<httpClientCls2>> objs(n);
    std::vector<std::unique_ptr<QObject>> owners;
    std::vector<int> waits(n, 0), answers(n, 0);
    int slot = -1, mostHeldAnswered = 0, answered = 0;
    bool killedAgain = false;
    std::function<void(int)> watch;
    watch = [&](int i) {
        QObject::connect(objs[size_t(i)].get(), &httpClientCls2::workerLost, owners[size_t(i)].get(), [&, i] {
            ++waits[size_t(i)];
            objs[size_t(i)]->whenWorkerBack(owners[size_t(i)].get(), [&, i] {
                ++answers[size_t(i)];
                ++answered;
                netvoyRestarter& r = netvoyRestarter::forWorker(slot);
                const int pending =
                    std::accumulate(waits.begin(), waits.end(), 0) - std::accumulate(answers.begin(), answers.end(), 0);
                mostHeldAnswered = std::max(mostHeldAnswered, r.waitersHeld() - pending);
                objs[size_t(i)] = std::make_unique<httpClientCls2>();
                watch(i);
                const qint64 successor = objs[size_t(i)]->workerPid();
                if (answered >= 3 && !killedAgain && successor > 0) {
                    // The new worker goes too, with most objects still to come back.
                    killedAgain = true;
                    ::kill(pid_t(successor), SIGKILL);
                }
                QThread::msleep(60);
            });
        });
    };
    for (int i = 0; i < n; ++i) {
        objs[size_t(i)] = std::make_unique<httpClientCls2>();
        owners.push_back(std::make_unique<QObject>());
        watch(i);
    }
    slot = objs[0]->workerNumber() - 1;
    const qint64 pid = objs[0]->workerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    const auto settled = [&] {
        return killedAgain && waits == answers &&
               std::all_of(objs.begin(), objs.end(), [](const auto& o) { return o->workerPid() > 0; });
    };
    ASSERT_TRUE(recorder::waitFor(settled, 90000));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(answers[size_t(i)], waits[size_t(i)]) << i;
        EXPECT_GE(waits[size_t(i)], 1) << i;
    }
    // Some objects waited twice: the second comeback came while the first was sliced.
    EXPECT_GT(std::accumulate(waits.begin(), waits.end(), 0), n);
    EXPECT_EQ(mostHeldAnswered, 0);
}

// Starting a worker leaves the program's memory alone: the thread that started it then
// writes every page of a large buffer without a fault (a fork would have made each page
// copy-on-write, one fault per page on the next write).
TEST(workerSplit, StartingAWorkerCostsTheProgramNoFaultPerPage)
{
    const QByteArray oldLimit = qgetenv("NETVOY_OBJECTS_PER_WORKER");
    qputenv("NETVOY_OBJECTS_PER_WORKER", "1"); // every object starts a worker of its own
    constexpr size_t size = size_t(128) << 20;
    const size_t pages = size / size_t(::sysconf(_SC_PAGESIZE));
    void* buf = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(buf, MAP_FAILED);
    ::madvise(buf, size, MADV_NOHUGEPAGE); // a fault per small page, as a program's heap mostly is
    std::memset(buf, 1, size);
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    rusage before{}, after{};
    for (int i = 0; i < 3; ++i) objs.push_back(std::make_unique<httpClientCls2>());
    ::getrusage(RUSAGE_THREAD, &before);
    std::memset(buf, 2, size);
    ::getrusage(RUSAGE_THREAD, &after);
    QSet<qint64> workers;
    for (const auto& o : objs) {
        EXPECT_FALSE(recorder::statusOf(*o, false).isEmpty());
        workers.insert(o->workerPid());
    }
    EXPECT_EQ(workers.size(), 3);
    EXPECT_LT(after.ru_minflt - before.ru_minflt, long(pages / 10)) << pages << " pages";
    objs.clear();
    ::munmap(buf, size);
    if (oldLimit.isNull()) qunsetenv("NETVOY_OBJECTS_PER_WORKER");
    else qputenv("NETVOY_OBJECTS_PER_WORKER", oldLimit);
}

// A worker's program that cannot be run at all is a failed start like any other: the
// object hears that its worker is gone, and the objects made right after wait for the
// restarter instead of each trying again.
TEST(workerSplit, AWorkerProgramThatCannotRunIsAFailedStart)
{
    // A new object rightly goes to a worker that is still up, and one that an earlier test
    // brought back may be: the restarter holds it until its next turn of the event loop.
    ASSERT_TRUE(recorder::waitFor([] { return httpClientCls2::workerProcessIds().isEmpty(); }, 10000));
    const QByteArray oldPath = qgetenv("NETVOY_PATH");
    qputenv("NETVOY_PATH", "/nonexistent/netvoy");
    {
        httpClientCls2 first;
        EXPECT_TRUE(recorder::waitFor([&] { return first.workerGone(); }, 10000));
        httpClientCls2 next;
        EXPECT_TRUE(recorder::waitFor([&] { return next.workerGone(); }, 10000));
        EXPECT_TRUE(httpClientCls2::workerProcessIds().isEmpty());
    }
    if (oldPath.isNull()) qunsetenv("NETVOY_PATH");
    else qputenv("NETVOY_PATH", oldPath);
}

} // namespace
