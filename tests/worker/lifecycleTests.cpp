// Life of the worker process and of its objects: sharing, release, the client going
// away, forceExit, the terminate sequence, the watchdog and the debug texts.
#include "tests/support/missingWorker.h"
#include "tests/support/scriptedServer.h"
#include "tests/worker/recorder.h"
#include "worker/netvoyChannel.h"
#include "platform/slicedQueue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

using S = testsupport::scriptedServer;

bool processGone(qint64 pid, int ms)
{
    return recorder::waitFor([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }, ms);
}

TEST(objectLife, ReleasingOneObjectLeavesTheOthersWorking)
{
    S server("127.0.1.4");
    ASSERT_TRUE(server.listening());
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (int i = 0; i < 3; ++i) server.addConnection({S::readHeader(), S::send(ok), S::close()});
    auto a = std::make_unique<httpClientCls2>();
    httpClientCls2 b, c;
    recorder rb(b), rc(c);
    a->startTimer(20);
    a->sendImmediateCmd("http://127.0.1.4/var.txt", "", 3000, false, false);
    const qint64 pid = httpClientCls2::workerProcessId();
    a.reset(); // its request and timer die with it
    b.sendImmediateCmd("http://127.0.1.4/var.txt", "", 3000, false, false);
    c.sendImmediateCmd("http://127.0.1.4/var.txt", "", 3000, false, false);
    ASSERT_TRUE(rb.waitReplies(1));
    ASSERT_TRUE(rc.waitReplies(1));
    EXPECT_EQ(rb.replies[0].httpResult, 200);
    EXPECT_EQ(rc.replies[0].httpResult, 200);
    EXPECT_EQ(httpClientCls2::workerProcessId(), pid);
    EXPECT_FALSE(processGone(pid, 100));
}

TEST(objectLife, AThreadThatFallsBehindKeepsOnlyTheEventsItHasStillToRaise)
{
    // Each tick is handled more slowly than ticks come, so every pass of the loop ends its
    // slice after one event and the thread never catches up.
    httpClientCls2 c;
    int handled = 0;
    qsizetype mostKept = 0;
    QObject::connect(&c, &httpClientCls2::timerExpiry, &c, [&] {
        ++handled;
        mostKept = std::max(mostKept, netvoyChannel::eventsKeptAfterRaising());
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 25) {}
    });
    c.startTimer(5);
    ASSERT_TRUE(recorder::waitFor([&] { return handled >= 12; }, 20000));
    c.stopTimer();
    // Only the event being raised; the ones raised on earlier passes are gone.
    EXPECT_LE(mostKept, 1);
}

// The queue behind both: a thread that takes one item per slice while batches keep coming
// moves each item in and out once, however far behind it is (a queue that grows moves
// nothing it holds), and nothing it handed out stays with the queue.
struct countedItem {
    static inline qint64 moves = 0, holding = 0; // items that hold a value
    int value = -1;
    countedItem() = default;
    explicit countedItem(int v) : value(v) { ++holding; }
    countedItem(countedItem&& o) noexcept : value(std::exchange(o.value, -1)) { ++moves; }
    countedItem& operator=(countedItem&& o) noexcept
    {
        if (value >= 0) --holding;
        value = std::exchange(o.value, -1);
        ++moves;
        return *this;
    }
    countedItem(const countedItem&) = delete;
    ~countedItem()
    {
        if (value >= 0) --holding;
    }
};

TEST(objectLife, SlicedWorkMovesEachItemInAndOutOnceAndKeepsNoneHandedOut)
{
    constexpr int batch = 2000, batches = 3;
    int next = 0;
    auto makeBatch = [&] {
        std::vector<countedItem> b;
        b.reserve(batch);
        for (int i = 0; i < batch; ++i) b.emplace_back(next++);
        return b;
    };
    slicedQueue<countedItem> q;
    std::vector<countedItem> first = makeBatch();
    countedItem::moves = 0;
    q.append(first);
    QList<int> order;
    qint64 mostHeld = 0;
    while (!q.empty()) {
        // A zero slice hands out one item per pass: the thread stays as far behind as it can.
        q.runSlice(0, [&](countedItem& item) {
            order << item.value;
            // Only the items still to do hold a value, and the one in hand.
            mostHeld = std::max(mostHeld, countedItem::holding - qint64(q.size()) - 1);
            if (order.size() % (batch / 2) == 1 && next < batch * batches) {
                std::vector<countedItem> more = makeBatch();
                q.append(more);
            }
        });
    }
    ASSERT_EQ(order.size(), batch * batches);
    for (int i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(countedItem::moves, 2 * batch * batches);
    EXPECT_EQ(mostHeld, 0);
    EXPECT_EQ(countedItem::holding, 0);
}

TEST(objectLife, UnMonitorRoomTerminatesButTheObjectLivesOn)
{
    httpClientCls2 a, b;
    recorder r(a);
    recorder::statusOf(b, false); // b's window is in place
    a.startTimer(50);
    a.unMonitorRoom();
    ASSERT_TRUE(recorder::waitFor([&] { return r.debugCount("terminate - forms count=2") == 1; }, 3000))
        << (r.debug.isEmpty() ? "none" : r.debug.join("|").constData());
    // A later timer of the same thread's clock, twice as long: a's would have come before it.
    recorder later(b);
    b.startTimer(100);
    ASSERT_TRUE(recorder::waitFor([&] { return later.ticks > 0; }, 10000));
    EXPECT_EQ(r.ticks, 0);
    // The next call loads a fresh window.
    EXPECT_TRUE(
        recorder::statusOf(a, false).startsWith(" sockState=sckClosed httpState=0 httptimInt=0 httpTimeout=False "
                                                "refreshTimeout=False threadID="));
}

TEST(objectLife, ForceExitEndsTheWorkerAtOnce)
{
    httpClientCls2 a, b;
    recorder::statusOf(a, false);
    const qint64 pid = httpClientCls2::workerProcessId();
    ASSERT_GT(pid, 0);
    b.forceExit();
    EXPECT_TRUE(processGone(pid, 3000));
    EXPECT_EQ(recorder::statusOf(a, false), QByteArray());
    // A later object starts a new worker.
    httpClientCls2 c;
    EXPECT_FALSE(recorder::statusOf(c, false).isEmpty());
}

TEST(objectLife, TimerOfZeroNeverFires)
{
    httpClientCls2 a, b;
    recorder r(a), later(b);
    a.startTimer(0);
    // A timer started after it on the same thread: a's would have come before it.
    b.startTimer(200);
    ASSERT_TRUE(recorder::waitFor([&] { return later.ticks > 0; }, 10000));
    EXPECT_EQ(r.ticks, 0);
    EXPECT_TRUE(recorder::statusOf(a, false).contains("refreshTimeout=True"));
}

// Run by the next test as a separate program that dies without releasing its object.
TEST(objectLife, ChildThatDies)
{
    if (qEnvironmentVariableIsEmpty("NETVOY_TEST_CHILD"))
        GTEST_SKIP() << "runs only as the child of WorkerEndsWhenItsClientDies";
    auto* leaked = new httpClientCls2;
    recorder::statusOf(*leaked, false);
    std::printf("worker=%lld\n", static_cast<long long>(httpClientCls2::workerProcessId()));
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(objectLife, WorkerEndsWhenItsClientDies)
{
    // Our own worker is not the child's, and outlives it.
    httpClientCls2 mine;
    recorder::statusOf(mine, false);
    const qint64 myWorker = httpClientCls2::workerProcessId();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETVOY_TEST_CHILD", "1");
    env.insert("NETVOY_TESTS_NO_LOCK", "1"); // the parent holds it
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=objectLife.ChildThatDies"});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QRegularExpressionMatch m =
        QRegularExpression("worker=(\\d+)").match(QString::fromLatin1(child.readAllStandardOutput()));
    ASSERT_TRUE(m.hasMatch());
    const qint64 pid = m.captured(1).toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, myWorker);
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_FALSE(recorder::statusOf(mine, false).isEmpty());
}

TEST(debugTexts, CarryTimeHostPathStateAndThread)
{
    S server("127.0.1.5");
    ASSERT_TRUE(server.listening());
    server.addConnection({S::readHeader(), S::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), S::close()});
    httpClientCls2 c;
    recorder r(c);
    const QByteArray status = recorder::statusOf(c, true);
    const QByteArray thread = status.mid(status.indexOf(" threadID="));
    c.sendImmediateCmd("http://127.0.1.5/var.txt", "", 3000, false, false);
    ASSERT_TRUE(r.waitReplies(1));
    QList<QByteArray> labels;
    const QRegularExpression shape("^\\d\\d:\\d\\d:\\d\\d\\((.*?)\\)(.*)$");
    for (const QByteArray& t : r.debug) {
        ASSERT_TRUE(t.endsWith(thread)) << t.constData();
        const QRegularExpressionMatch m = shape.match(QString::fromLatin1(t));
        ASSERT_TRUE(m.hasMatch()) << t.constData();
        labels.append(m.captured(2).toLatin1());
    }
    EXPECT_TRUE(labels.contains("raiseEndingResult sockState=sckClosed" + thread));
    EXPECT_TRUE(labels.contains("  respcode=200" + thread));
    EXPECT_TRUE(labels.contains("ReturnData sockState=sckClosedkeepalive=False" + thread));
    EXPECT_TRUE(labels.contains("Winsock1_Connect sockState=sckConnected" + thread));
    EXPECT_EQ(
        r.debugCount("(127.0.1.5//var.txt)Winsock1_DataArrival, state=eHttpExpectingHeader sockState=sckConnected"), 1);
}

// Needs 25 s of timer time: registered as its own ctest entry so it runs beside the rest.
TEST(watchdog, TextEveryTenSecondsWithoutCalls)
{
    httpClientCls2 c;
    recorder r(c);
    c.startTimer(60000);
    recorder::settle(25000);
    EXPECT_EQ(r.debugCount("keepAlive expired. "), 2);
    ASSERT_FALSE(r.debug.isEmpty());
    EXPECT_TRUE(r.debug[0].startsWith("keepAlive expired.  sockState=sckClosed httpState=0 httptimInt=0 "
                                      "httpTimeout=False refreshTimeout=True threadID="))
        << r.debug[0].constData();
}

} // namespace

namespace {

TEST(objectLife, EventsArriveOnTheCreatingThread)
{
    QThread other;
    other.start();
    QObject inOther; // a context on the other thread for the calls below
    inOther.moveToThread(&other);
    std::atomic<QThread*> seen{nullptr};
    std::atomic<bool> done{false};
    httpClientCls2* c = nullptr;
    QMetaObject::invokeMethod(
        &inOther,
        [&] {
            c = new httpClientCls2;
            QObject::connect(c, &httpClientCls2::httpReturn, c,
                             [&](int, int, const QByteArray&, const QByteArray&, bool) {
                                 seen = QThread::currentThread();
                                 done = true;
                             });
            c->sendImmediateCmd("http://127.0.1.250/var.txt", "", 2000, false, false);
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(recorder::waitFor([&] { return done.load(); }, 5000));
    EXPECT_EQ(seen.load(), &other);
    QMetaObject::invokeMethod(
        &inOther, [&] { delete c; }, Qt::BlockingQueuedConnection);
    other.quit();
    other.wait();
}

} // namespace

namespace {

// A worker that fails to start (here: its program exits at once) is not started again by
// every object made right after: they hear workerLost, and trying again is the
// restarter's (netvoyRestarter), one start at a time.
TEST(objectLife, ObjectsMadeJustAfterAFailedStartDoNotEachStartAWorker)
{
    QTemporaryDir dir;
    testsupport::missingWorker stand(dir.path());
    {
        httpClientCls2 first;
        ASSERT_TRUE(recorder::waitFor([&] { return first.workerGone(); }, 10000));
        std::vector<std::unique_ptr<httpClientCls2>> more;
        for (int i = 0; i < 5; ++i) more.push_back(std::make_unique<httpClientCls2>());
        EXPECT_TRUE(recorder::waitFor(
            [&] { return std::all_of(more.begin(), more.end(), [](const auto& o) { return o->workerGone(); }); },
            10000));
        EXPECT_EQ(stand.starts(), 1);
    }
    stand.restore();
    // Soon a new object starts a worker of its own again.
    EXPECT_TRUE(recorder::waitFor(
        [] {
            httpClientCls2 probe;
            return !recorder::statusOf(probe).isEmpty();
        },
        20000));
}

} // namespace
