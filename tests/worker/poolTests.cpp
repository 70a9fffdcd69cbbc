// Objects sharing the worker's pool threads: a stalled device or a long reply on one
// object delays none of the others on its thread, an object can go while another on its
// thread is mid-reply, each object keeps its thread for life, and a worker that dies is
// reported to every object. Addresses 127.0.1.40 and up.
#include "tests/support/scriptedServer.h"
#include "tests/support/syscallTally.h"
#include "tests/support/webServer.h"
#include "tests/worker/recorder.h"
#include "worker/netvoyMsg.h"
#include "worker/laneLoop.h"
#include "worker/netvoyServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using S = testsupport::scriptedServer;

// The next worker serves its objects on this many threads; the worker of earlier tests
// is gone, since no object of theirs lives on.
class poolOf {
public:
    // share: the objects a thread takes before the next one gets any (0: the worker's own).
    explicit poolOf(int threads, int share = 0)
    {
        qputenv("NETVOY_THREADS", QByteArray::number(threads));
        if (share > 0) qputenv("NETVOY_OBJECTS_PER_THREAD", QByteArray::number(share));
    }
    ~poolOf()
    {
        qunsetenv("NETVOY_THREADS");
        qunsetenv("NETVOY_OBJECTS_PER_THREAD");
    }
};

QByteArray threadOf(const QByteArray& text)
{
    const QRegularExpressionMatch m = QRegularExpression(" threadID=(\\d+)$").match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

const QByteArray okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A few objects poll a quick device again and again while one object of the same thread
// waits on a device that is slow; returns the longest time a quick poll took.
qint64 longestQuickPoll(httpClientCls2& slow, const QByteArray& slowUrl, S& quick, int pollsEach)
{
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    std::vector<std::unique_ptr<recorder>> recs;
    for (int i = 0; i < 4; ++i) {
        objs.push_back(std::make_unique<httpClientCls2>());
        recs.push_back(std::make_unique<recorder>(*objs.back()));
    }
    for (int i = 0; i < 4 * pollsEach; ++i) quick.addConnection({S::readHeader(), S::send(okReply), S::close()});
    slow.sendImmediateCmd(slowUrl, "", 4000, false, false);
    recorder::settle(100); // the slow request is under way
    qint64 longest = 0;
    for (int round = 0; round < pollsEach; ++round) {
        QElapsedTimer t;
        t.start();
        for (auto& o : objs) o->sendImmediateCmd("http://127.0.1.41/var.txt", "", 3000, false, false);
        EXPECT_TRUE(recorder::waitFor(
            [&] {
                for (auto& r : recs)
                    if (r->replies.size() <= round) return false;
                return true;
            },
            3000));
        longest = std::max(longest, t.elapsed());
    }
    for (auto& r : recs) {
        EXPECT_EQ(r->replies.size(), pollsEach);
        for (const reply& rep : r->replies) EXPECT_EQ(rep.httpResult, 200);
    }
    return longest;
}

// A pool thread's wake-up is one wait: the epoll that covers its sockets, timers and
// wake-up handle, and nothing else. Counted by the kernel over the whole worker while one
// object polls a real server again and again, so that every event finds its thread
// asleep: 4 waits per poll now (three on the pool thread, one on the channel's), and 6
// while the pool thread ran Qt's event loop (its poll of the epoll's descriptor, then the
// epoll itself), which also read its wake-up handle once per poll.
TEST(workerPool, APoolThreadWaitsOnceForEachWakeUp)
{
    constexpr double maxWaitsPerPoll = 5.0;
    constexpr double maxReadsPerPoll = 1.5; // the reply's
    constexpr int rounds = 150;
    QTemporaryDir dir;
    QFile page(dir.path() + "/var.txt");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QByteArray("Version=2.0\r\n") + QByteArray(600, 'x') + "\r\n");
    page.close();
    const auto web = testsupport::webServer::lighttpd("127.0.1.48", dir.path());
    ASSERT_TRUE(web->running()) << web->errorText().toStdString();
    poolOf one(1);
    httpClientCls2 obj;
    recorder rec(obj);
    const auto poll = [&](int round) {
        obj.sendImmediateCmd("http://127.0.1.48/var.txt", "", 5000, false, false);
        return rec.waitReplies(round + 1, 10000);
    };
    ASSERT_TRUE(poll(0)); // the worker's and the thread's first-time set-up
    testsupport::syscallTally tally({obj.workerPid()});
    if (!tally.unavailable().isEmpty()) GTEST_SKIP() << tally.unavailable().constData();
    for (int round = 1; round <= rounds; ++round) ASSERT_TRUE(poll(round));
    const testsupport::syscallTally::counts c = tally.read();
    for (const reply& rep : rec.replies) EXPECT_EQ(rep.httpResult, 200);
    const double polls = rounds;
    EXPECT_LE(double(c.waits) / polls, maxWaitsPerPoll);
    EXPECT_LE(double(c.reads) / polls, maxReadsPerPoll);
    std::printf("per poll: %.2f system calls, %.2f waits, %.2f reads, %.2f writes\n", double(c.all) / polls,
                double(c.waits) / polls, double(c.reads) / polls, double(c.writes) / polls);
}

// A wake-up of a pool thread costs about what the poll it serves costs, so objects polled
// together must not each wake a thread of their own. Counted by the kernel over the whole
// worker, on a pool of four threads, from the moment a batch of objects is asked to poll
// until a device that never answers has every request: the threads that woke are the
// channel's and the one pool thread holding the batch (five while the objects were spread
// over all four). How often each of them woke depends on how the machine's load spreads
// the calls in time (3 to 20 waits a batch), so it is printed, not judged.
TEST(workerPool, ObjectsPolledTogetherShareTheirThreadsWakeUps)
{
    constexpr int objects = 40, rounds = 5;
    constexpr int maxThreadsWoken = 2;
    S device("127.0.1.49");
    ASSERT_TRUE(device.listening());
    for (int i = 0; i < objects * rounds; ++i) device.addConnection({S::readHeader()}); // then silent
    poolOf four(4);
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    qint64 waits = 0;
    int threads = 0;
    for (int round = 0; round < rounds; ++round) {
        const size_t first = objs.size();
        for (int i = 0; i < objects; ++i) {
            objs.push_back(std::make_unique<httpClientCls2>());
            ASSERT_FALSE(recorder::statusOf(*objs.back()).isEmpty()); // in place on its thread
        }
        testsupport::syscallTally tally({objs[0]->workerPid()});
        if (!tally.unavailable().isEmpty()) GTEST_SKIP() << tally.unavailable().constData();
        // Asked in one pass of the event loop, as the program's window asks.
        bool asked = false;
        QTimer::singleShot(0, [&] {
            for (size_t i = first; i < objs.size(); ++i)
                objs[i]->sendImmediateCmd("http://127.0.1.49/var.txt", "", 60000, false, false);
            asked = true;
        });
        ASSERT_TRUE(recorder::waitFor([&] { return asked && device.requests().size() >= int(objs.size()); }, 10000));
        waits += tally.read().waits;
        threads = std::max(threads, tally.threadsThatWaited());
    }
    std::printf("waits per batch of %d polls: %.1f, threads that woke: %d\n", objects, double(waits) / rounds, threads);
    EXPECT_LE(threads, maxThreadsWoken);
}

// The pool thread's own loop keeps what Qt's loop gave its objects: calls posted from
// other threads, repeating and single-shot timers, socket notifiers, and an end on quit.
TEST(workerPool, APoolThreadsLoopRunsCallsTimersAndNotifiers)
{
    QThread thread;
    thread.setEventDispatcher(new laneLoop);
    auto* ctx = new QObject;
    ctx->moveToThread(&thread);
    thread.start();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<int> ticks{0}, singleShots{0}, reads{0}, calls{0};
    std::atomic<bool> onItsLoop{false};
    QTimer* repeating = nullptr;
    QMetaObject::invokeMethod(
        ctx,
        [&] {
            onItsLoop = laneLoop::here() != nullptr;
            repeating = new QTimer(ctx);
            QObject::connect(repeating, &QTimer::timeout, [&] { ++ticks; });
            repeating->start(5);
            QTimer::singleShot(20, ctx, [&] { ++singleShots; });
            auto* n = new QSocketNotifier(qintptr(fds[0]), QSocketNotifier::Read, ctx);
            QObject::connect(n, &QSocketNotifier::activated, [&, n] {
                char c;
                if (::read(fds[0], &c, 1) == 1) ++reads;
                else n->setEnabled(false);
            });
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(onItsLoop);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::write(fds[1], "x", 1), 1);
    for (int i = 0; i < 1000; ++i)
        QMetaObject::invokeMethod(
            ctx, [&] { ++calls; }, Qt::QueuedConnection);
    EXPECT_TRUE(recorder::waitFor([&] { return ticks >= 5 && singleShots == 1 && reads == 3 && calls == 1000; }, 10000))
        << ticks << " ticks, " << singleShots << " single shots, " << reads << " reads, " << calls << " calls";
    // A stopped timer is silent.
    QMetaObject::invokeMethod(
        ctx, [&] { repeating->stop(); }, Qt::BlockingQueuedConnection);
    const int stoppedAt = ticks;
    // A single shot started after the stop, longer than the stopped timer's interval: the loop
    // takes its timers in the order they are due, so a tick would have come before it.
    std::atomic<bool> later{false};
    QMetaObject::invokeMethod(
        ctx, [&] { QTimer::singleShot(20, ctx, [&] { later = true; }); }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(recorder::waitFor([&] { return later.load(); }, 10000));
    EXPECT_EQ(ticks, stoppedAt);
    EXPECT_EQ(singleShots, 1);
    QMetaObject::invokeMethod(
        ctx, [ctx] { delete ctx; }, Qt::BlockingQueuedConnection);
    thread.quit();
    EXPECT_TRUE(thread.wait(5000));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(workerPool, AStalledDeviceDelaysNoneOfTheOthersOnItsThread)
{
    poolOf one(1);
    S stalled("127.0.1.40"), quick("127.0.1.41");
    ASSERT_TRUE(stalled.listening());
    ASSERT_TRUE(quick.listening());
    stalled.addConnection({S::readHeader()}); // accepts, reads, never answers
    httpClientCls2 slow;
    recorder rs(slow);
    const QByteArray thread = threadOf(recorder::statusOf(slow, false));
    const qint64 longest = longestQuickPoll(slow, "http://127.0.1.40/var.txt", quick, 8);
    EXPECT_LT(longest, 1000);
    EXPECT_TRUE(rs.replies.isEmpty()); // still waiting all along
    ASSERT_TRUE(rs.waitReplies(1, 12000));
    EXPECT_EQ(rs.replies[0].httpResult, eHttpRetTimeout);
    EXPECT_EQ(threadOf(recorder::statusOf(slow, false)), thread);
}

TEST(workerPool, ALongReplyDelaysNoneOfTheOthersOnItsThread)
{
    poolOf one(1);
    S trickling("127.0.1.42"), quick("127.0.1.41");
    ASSERT_TRUE(trickling.listening());
    ASSERT_TRUE(quick.listening());
    // A large body that takes about two seconds to come.
    const QByteArray piece(256 * 1024, 'x');
    QList<S::step> script{S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                   QByteArray::number(piece.size() * 20) + "\r\n\r\n")};
    for (int i = 0; i < 20; ++i) script << S::send(piece) << S::pause(100);
    script << S::close();
    trickling.addConnection(script);
    httpClientCls2 slow;
    recorder rs(slow);
    const qint64 longest = longestQuickPoll(slow, "http://127.0.1.42/big.txt", quick, 8);
    EXPECT_LT(longest, 1000);
    ASSERT_TRUE(rs.waitReplies(1, 12000));
    EXPECT_EQ(rs.replies[0].httpResult, 200);
    EXPECT_EQ(rs.replies[0].data.size(), piece.size() * 20);
}

TEST(workerPool, ReleasingAnObjectLeavesTheOneMidReplyOnItsThreadIntact)
{
    poolOf one(1);
    S a("127.0.1.43"), b("127.0.1.44");
    ASSERT_TRUE(a.listening());
    ASSERT_TRUE(b.listening());
    const QByteArray body = QByteArray(4000, 'a') + QByteArray(4000, 'b');
    a.addConnection({S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + body.left(4000)),
                     S::pause(600), S::send(body.mid(4000)), S::close()});
    b.addConnection({S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + body.left(10)),
                     S::pause(3000), S::close()});
    httpClientCls2 keeper;
    recorder rk(keeper);
    auto leaving = std::make_unique<httpClientCls2>();
    auto idle = std::make_unique<httpClientCls2>();
    recorder::statusOf(*idle, false);
    keeper.sendImmediateCmd("http://127.0.1.43/var.txt", "", 5000, false, false);
    leaving->sendImmediateCmd("http://127.0.1.44/var.txt", "", 5000, false, false);
    recorder::settle(250); // both mid-reply
    leaving.reset();
    idle.reset();
    ASSERT_TRUE(rk.waitReplies(1));
    EXPECT_EQ(rk.replies[0].httpResult, 200);
    EXPECT_EQ(rk.replies[0].data, body);
    // The thread goes on serving new objects.
    a.addConnection({S::readHeader(), S::send(okReply), S::close()});
    httpClientCls2 next;
    recorder rn(next);
    next.sendImmediateCmd("http://127.0.1.43/var.txt", "", 3000, false, false);
    ASSERT_TRUE(rn.waitReplies(1));
    EXPECT_EQ(rn.replies[0].httpResult, 200);
}

TEST(workerPool, EveryObjectKeepsItsPoolThreadForLife)
{
    poolOf two(2, 3);
    S server("127.0.1.45");
    ASSERT_TRUE(server.listening());
    std::vector<std::unique_ptr<httpClientCls2>> objs;
    std::vector<std::unique_ptr<recorder>> recs;
    std::vector<QByteArray> threads;
    std::set<QByteArray> distinct;
    for (int i = 0; i < 6; ++i) {
        objs.push_back(std::make_unique<httpClientCls2>());
        recs.push_back(std::make_unique<recorder>(*objs.back()));
        threads.push_back(threadOf(recorder::statusOf(*objs.back(), true)));
        ASSERT_FALSE(threads.back().isEmpty());
        distinct.insert(threads.back());
    }
    // Six objects, two threads of three each: a thread takes its share before the next one.
    EXPECT_EQ(distinct.size(), 2u);
    for (size_t i = 1; i < threads.size(); ++i) EXPECT_EQ(threads[i] == threads[0], i < 3) << i;
    // Objects come and go around them, and they all work for a while.
    for (int round = 0; round < 3; ++round) {
        auto passer = std::make_unique<httpClientCls2>();
        recorder::statusOf(*passer, false);
        for (int i = 0; i < 6; ++i) server.addConnection({S::readHeader(), S::send(okReply), S::close()});
        for (auto& o : objs) o->sendImmediateCmd("http://127.0.1.45/var.txt", "", 3000, false, false);
        passer.reset();
        for (auto& r : recs) ASSERT_TRUE(r->waitReplies(round + 1));
    }
    for (size_t i = 0; i < objs.size(); ++i) {
        EXPECT_EQ(threadOf(recorder::statusOf(*objs[i], false)), threads[i]);
        ASSERT_FALSE(recs[i]->debug.isEmpty());
        for (const QByteArray& t : recs[i]->debug) EXPECT_EQ(threadOf(t), threads[i]) << t.constData();
    }
}

TEST(workerPool, AWorkerThatDiesIsReportedOnceToEveryObject)
{
    httpClientCls2 a, b;
    std::vector<std::pair<int, QByteArray>> lostA, lostB;
    QObject::connect(&a, &httpClientCls2::workerLost, [&](int n, const QByteArray& t) { lostA.emplace_back(n, t); });
    QObject::connect(&b, &httpClientCls2::workerLost, [&](int n, const QByteArray& t) { lostB.emplace_back(n, t); });
    a.startTimer(50);
    const qint64 pid = httpClientCls2::workerProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(recorder::waitFor([&] { return !lostA.empty() && !lostB.empty(); }, 5000));
    EXPECT_EQ(lostA[0].first, httpClientCls2::errWorkerGone);
    EXPECT_EQ(lostA[0].second, "The remote server machine does not exist or is unavailable");
    // Calls on a dead object go nowhere and are not reported again.
    a.sendImmediateCmd("http://127.0.1.45/var.txt", "", 3000, false, false);
    EXPECT_EQ(recorder::statusOf(b, false), QByteArray());
    recorder::settle(200);
    EXPECT_EQ(lostA.size(), 1u);
    EXPECT_EQ(lostB.size(), 1u);
    // A new object starts a new worker.
    httpClientCls2 c;
    EXPECT_FALSE(recorder::statusOf(c, false).isEmpty());
    EXPECT_NE(httpClientCls2::workerProcessId(), pid);
}

// A call made after the worker died (before the channel noticed) is reported as well.
TEST(workerPool, ACallToAWorkerThatIsGoneIsReported)
{
    httpClientCls2 a;
    bool lost = false;
    QObject::connect(&a, &httpClientCls2::workerLost, [&] { lost = true; });
    recorder::statusOf(a, false);
    a.forceExit();
    ASSERT_TRUE(recorder::waitFor([&] { return lost; }, 5000));
}

} // namespace

namespace {

// Run by the next test as a separate program: it lowers its own open-file limits.
TEST(workerPool, FileLimitChild)
{
    if (qEnvironmentVariableIsEmpty("NETVOY_LIMIT_CHILD"))
        GTEST_SKIP() << "runs only as the child of FileLimitIsRaisedAndATooLowOneIsNoted";
    rlimit rl{50, 100};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(netvoyServer::raiseFileLimit(), 100u);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, 100u);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    netvoyServer server(sv[0], nullptr, 1);
    ASSERT_TRUE(server.ok());
    QByteArray frames;
    for (quint32 id = 1; id <= 60; ++id) {
        netvoyMsg m;
        m.type = netvoyMsg::mCreate;
        m.id = id;
        m.appendFrame(frames);
        if (id == 30 || id == 60) {
            ASSERT_EQ(::write(sv[1], frames.constData(), size_t(frames.size())), frames.size());
            frames.clear();
            recorder::settle(200);
            std::fprintf(stderr, "after %u objects\n", id);
        }
    }
    ::close(sv[1]);
}

TEST(workerPool, FileLimitIsRaisedAndATooLowOneIsNoted)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETVOY_LIMIT_CHILD", "1");
    env.insert("NETVOY_TESTS_NO_LOCK", "1"); // the parent holds it
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=workerPool.FileLimitChild"});
    ASSERT_TRUE(child.waitForFinished(20000));
    const QByteArray err = child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData() << err.constData();
    // 36 objects and the server's own descriptors still fit under 100; 37 do not.
    const qsizetype noted = err.indexOf("netvoy: 37 connection objects and the open-file limit is 100");
    EXPECT_GT(noted, err.indexOf("after 30 objects")) << err.constData();
    EXPECT_LT(noted, err.indexOf("after 60 objects")) << err.constData();
    EXPECT_EQ(err.count("open-file limit"), 1) << err.constData();
}

} // namespace

namespace {

// Run by the next test as a separate program: the workers it starts inherit an open-file
// limit that leaves too few descriptors for all of their pool threads.
TEST(workerPool, PoolThreadWithoutDescriptorsChild)
{
    if (qEnvironmentVariableIsEmpty("NETVOY_POOL_LIMIT_CHILD"))
        GTEST_SKIP() << "runs only as the child of APoolThreadThatCannotMakeItsLoopStopsTheWorkerWithItsReason";
    const qsizetype open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
    // Room for this program's channel to the worker, for the worker's start and a few of
    // its threads, not for 64 of them (two descriptors each).
    const rlim_t limit = rlim_t(std::max<qsizetype>(open + 16, 32));
    rlimit rl{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    qputenv("NETVOY_THREADS", "64");
    httpClientCls2 a;
    bool lost = false;
    QObject::connect(&a, &httpClientCls2::workerLost, [&] { lost = true; });
    EXPECT_EQ(recorder::statusOf(a, false, 15000), QByteArray());
    EXPECT_TRUE(lost);
    // A worker that went on after all would keep spinning behind this program.
    if (!lost && httpClientCls2::workerProcessId() > 0) ::kill(pid_t(httpClientCls2::workerProcessId()), SIGKILL);
}

TEST(workerPool, APoolThreadThatCannotMakeItsLoopStopsTheWorkerWithItsReason)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETVOY_POOL_LIMIT_CHILD", "1");
    env.insert("NETVOY_TESTS_NO_LOCK", "1"); // the parent holds it
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=workerPool.PoolThreadWithoutDescriptorsChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput(), err = child.readAllStandardError();
    // The worker ended at its start and said why; the program heard it as a lost worker.
    EXPECT_EQ(child.exitCode(), 0) << out.constData() << err.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("netvoy: pool thread \\d+ cannot make its (epoll|wake-up) "
                                                  "descriptor: Too many open files"))
                    .match(QString::fromLatin1(err))
                    .hasMatch())
        << err.constData();
}

} // namespace
