// The room's link to its worker: events matched to the request they belong to, a worker
// that dies under running rooms, a reply that never ends, a room named by a host name.
// Addresses 127.0.2.60 and up, and 127.0.0.1 (localhost).
#include "roomTestSupport.h"
#include "tests/support/missingWorker.h"
#include "tests/support/scriptedServer.h"
#include "tests/support/tempUserDirs.h"
#include "tests/worker/recorder.h"
#include "tools/roomsim/roomSimulator.h"
#include "worker/netvoyRestarter.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace roomtest;
using A = roomObjTestAccess;

namespace {

// Numbers its requests as the real proxy does and raises events stamped like the
// worker's, so a test can send one that was raised before the last request arrived.
class taggedConn : public fakeConn {
public:
    void sendImmediateCmd(const QByteArray& url, const QByteArray& cred, qint32 t, bool ignore, bool keep) override
    {
        markRequest();
        fakeConn::sendImmediateCmd(url, cred, t, ignore, keep);
    }
    quint32 last() const { return quint32(sent.size()); }
    void tickAfter(quint32 request) { raiseTimerExpiry(request); }
    void replyTo(quint32 request, const QByteArray& body, const QByteArray& hdr)
    {
        raiseHttpReturn(request, 200, 0, hdr, body, true);
    }
};

struct taggedRoom {
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    taggedConn* conn = new taggedConn;
    roomObj room{std::unique_ptr<httpClientCls2>(conn)};
    taggedRoom() { room.startMonitoring("127.0.2.60", 1, 5, dirs.root(), 3); }
    QByteArray log() const { return readFile(dirs.root() + "/127.0.2.60.log"); }
};

template <typename Pred>
bool waitUntil(Pred pred, int ms = 10000)
{
    return recorder::waitFor(pred, ms);
}

} // namespace

// A panel that answers its status page a byte at a time, each byte well within the room's
// time-out: it never falls silent, yet never answers. The room shows it not answering once
// the time-out has passed since the poll went out, and answering again when it does.
TEST(workerLink, aStatusPageThatTricklesShowsTheRoomNotAnsweringOnceItsTimeOutPasses)
{
    using S = testsupport::scriptedServer;
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    S panel("127.0.2.66");
    ASSERT_TRUE(panel.listening()) << panel.errorText().toStdString();
    const QByteArray page = panelPage().text();
    const QByteArray whole = panelHeader() + "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page;
    panel.addConnection({S::readHeader(), S::send(whole), S::close()});
    panel.addConnection({S::readHeader(), S::send(panelHeader() + "Content-Length: 1000000\r\n\r\n" + page.left(10)),
                         S::trickle(QByteArray(100000, ' '), 200)});
    panel.setReply("/var.txt", S::reply(whole));
    roomObj room;
    room.startMonitoring("127.0.2.66", 1, 2, dirs.root(), 3); // a time-out of 2 s
    ASSERT_TRUE(waitUntil([&] { return room.dataIsValid && room.roomHttpStatus() == eRoomHttpStatus::OK; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return panel.requests().size() >= 2; }));
    const int redraws = int(list.redraws.size());
    ASSERT_TRUE(waitUntil([&] { return room.roomHttpStatus() == eRoomHttpStatus::HTTPTimeout; }, 40000));
    EXPECT_GT(int(list.redraws.size()), redraws);
    const QByteArray log = readFile(dirs.root() + "/127.0.2.66.log");
    // Ended by the time-out since the request, while the panel still trickled; not by the
    // bound on a large reply's whole time.
    EXPECT_TRUE(log.contains("httpTimeout_Timer")) << log.right(800).constData();
    EXPECT_FALSE(log.contains("REPLYTOOSLOW")) << log.right(800).constData();
    EXPECT_LT(panel.received(1).size(), 1000); // the one request, no repeat on that connection
    // The next poll's page comes whole.
    EXPECT_TRUE(waitUntil([&] { return room.roomHttpStatus() == eRoomHttpStatus::OK; }, 30000));
}

// A room added by a host name is polled at the address the name resolves to.
TEST(workerLink, aRoomNamedByAHostNameIsPolledAtItsAddress)
{
    using S = testsupport::scriptedServer;
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    S panel("127.0.0.1"); // where "localhost" resolves
    ASSERT_TRUE(panel.listening()) << panel.errorText().toStdString();
    const QByteArray page = panelPage().set("E", "Named Room").text();
    panel.setReply("/var.txt",
                   S::reply(panelHeader() + "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page));
    roomObj room;
    room.startMonitoring("localhost", 1, 3, dirs.root(), 3);
    ASSERT_TRUE(waitUntil([&] { return room.dataIsValid && room.roomHttpStatus() == eRoomHttpStatus::OK; }, 30000))
        << readFile(dirs.root() + "/localhost.log").right(600).constData();
    EXPECT_EQ(room.roomName(), "Named Room");
    ASSERT_FALSE(panel.requests().isEmpty());
    EXPECT_TRUE(panel.requests()[0].startsWith("GET /var.txt HTTP/1.1\r\n"));
    EXPECT_TRUE(panel.requests()[0].contains("\r\nHost: localhost\r\n"));
}

TEST(workerLink, aTickFromBeforeAFireAndForgetRequestDoesNotEndIt)
{
    taggedRoom r;
    r.conn->replyTo(r.conn->last(), panelPage().set("q1", "0").text(), panelHeader());
    ASSERT_EQ(A::state(r.room), cStateQuiescent);
    r.room.roomFSM(evActionStartMonitor);
    ASSERT_TRUE(r.conn->sent.back().ignore);
    const quint32 monitor = r.conn->last();
    // The worker's tick from before the command crossed it on the channel: the command
    // still runs there, and a poll now would replace it.
    r.conn->tickAfter(monitor - 1);
    EXPECT_EQ(r.conn->last(), monitor);
    EXPECT_TRUE(A::inFlight(r.room));
    EXPECT_TRUE(r.log().contains("late tick ignored"));
    // The tick raised after the command ended lets polling go on.
    r.conn->tickAfter(monitor);
    EXPECT_EQ(r.conn->last(), monitor + 1);
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.60/var.txt");
}

TEST(workerLink, aResultOfAnEarlierRequestIsNotTakenForTheRequestInFlight)
{
    taggedRoom r;
    r.conn->replyTo(r.conn->last(), panelPage().set("9", "1").text(), panelHeader());
    r.conn->tickAfter(r.conn->last());
    const quint32 poll = r.conn->last();
    ASSERT_EQ(A::state(r.room), cStateExpectStatus);
    const qint32 count = r.room.responseCnt;
    r.conn->replyTo(poll - 1, panelPage().set("9", "0").text(), panelHeader());
    EXPECT_EQ(A::state(r.room), cStateExpectStatus);
    EXPECT_EQ(r.room.responseCnt, count);
    EXPECT_TRUE(r.log().contains("late reply ignored"));
    r.conn->replyTo(poll, panelPage().set("9", "1").text(), panelHeader());
    EXPECT_EQ(A::state(r.room), cStateQuiescent);
    EXPECT_EQ(r.room.responseCnt, count + 1);
}

// The worker is killed under two polling rooms, one of them waiting for an action's reply.
TEST(workerLink, aDeadWorkerIsReportedAndEachRoomStartsOverOnANewOne)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    roomsim::roomSimulator sim;
    sim.addRoom({"127.0.2.61", 80, roomsim::deviceKind::panel, roomsim::authKind::none, "", ""});
    sim.addRoom({"127.0.2.62", 80, roomsim::deviceKind::controller, roomsim::authKind::none, "", ""});
    QDeadlineTimer dl(45000);
    QString why;
    while (!sim.start(&why)) {
        ASSERT_FALSE(dl.hasExpired()) << why.toStdString();
        QThread::msleep(250);
    }
    std::vector<std::unique_ptr<roomObj>> rooms;
    for (const char* host : {"127.0.2.61", "127.0.2.62"}) {
        rooms.push_back(std::make_unique<roomObj>());
        rooms.back()->startMonitoring(host, 1, 3, dirs.root(), 3);
    }
    ASSERT_TRUE(waitUntil([&] { return rooms[0]->dataIsValid && rooms[1]->dataIsValid; }));
    const qint64 pid = httpClientCls2::workerProcessId();
    ASSERT_GT(pid, 0);
    // The second room's action is out when the worker dies; its reply never comes.
    sim.setFault(1, roomsim::faultSpec(roomsim::faultKind::noReply));
    rooms[1]->roomFSM(evActionLock);
    ASSERT_TRUE(waitUntil([&] { return rooms[1]->fsmStateNow() == cStateExpectCmdResponse; }));
    const int redraws = int(list.redraws.size());
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);

    // A new worker is back within milliseconds: what each room showed is taken when it
    // tells of the loss, not looked for afterwards.
    ASSERT_TRUE(waitUntil([&] { return list.losses.size() >= rooms.size(); }));
    ASSERT_EQ(list.losses.size(), rooms.size());
    for (const auto& room : rooms) {
        const auto lost = std::find_if(list.losses.begin(), list.losses.end(),
                                       [&](const fakeRoomList::loss& l) { return l.host == room->roomFQDN(); });
        ASSERT_NE(lost, list.losses.end()) << room->roomFQDN().toStdString();
        EXPECT_EQ(lost->status, eRoomHttpStatus::HTTPAsyncProcFailed);
        EXPECT_FALSE(lost->dataIsValid);
        const QByteArray log = readFile(dirs.root() + "/" + room->roomFQDN() + ".log");
        EXPECT_TRUE(log.contains("[" + room->roomFQDN().toLatin1() +
                                 "]  ERROR Error calling Async process - 462The remote server machine does not exist "
                                 "or is unavailable\r\n"))
            << log.right(600).constData();
    }
    EXPECT_GT(int(list.redraws.size()), redraws);

    // A new worker; both rooms poll again from a polling reset. A worker lost soon after an
    // earlier comeback (an earlier test's) makes the program pause before the next start.
    sim.clearFault(1);
    const int pause = netvoyRestarter::forWorker(0).nextDelayMs();
    EXPECT_TRUE(waitUntil(
        [&] {
            return rooms[0]->dataIsValid && rooms[1]->dataIsValid &&
                   rooms[0]->roomHttpStatus() == eRoomHttpStatus::OK &&
                   rooms[1]->roomHttpStatus() == eRoomHttpStatus::OK;
        },
        pause + 20000));
    const qint64 again = httpClientCls2::workerProcessId();
    EXPECT_GT(again, 0);
    EXPECT_NE(again, pid);
    // The action's wait ended with the old worker; the room answers polls again.
    EXPECT_NE(rooms[1]->fsmStateNow(), cStateExpectCmdResponse);
    // And it takes actions again.
    const quint64 before = sim.state(0).pollCount;
    EXPECT_TRUE(waitUntil([&] { return sim.state(0).pollCount >= before + 2; }));
    rooms.clear();
}

// Opening a list asks nothing of the worker that a room waits for: with the worker frozen,
// rooms start and go on; the worker's status line reaches each room's log when it comes.
TEST(workerLink, roomsStartWithoutWaitingForTheWorker)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    const QStringList hosts{"127.0.2.63", "127.0.2.64", "127.0.2.65"};
    std::vector<std::unique_ptr<roomObj>> rooms;
    rooms.push_back(std::make_unique<roomObj>()); // starts the worker
    const qint64 pid = httpClientCls2::workerProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        if (i > 0) rooms.push_back(std::make_unique<roomObj>());
        rooms.back()->startMonitoring(hosts[i], 1, 3, dirs.root(), 3);
        rooms.back()->setLoggingLvl(4); // as the logging-level action does
    }
    for (const QString& host : hosts) {
        const QByteArray log = readFile(dirs.root() + "/" + host + ".log");
        EXPECT_TRUE(log.contains("START MONITORING")) << log.constData();
        EXPECT_FALSE(log.contains("cliStatus")) << log.constData();
    }
    ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
    for (const QString& host : hosts)
        EXPECT_TRUE(waitUntil([&] {
            return readFile(dirs.root() + "/" + host + ".log").contains("  DEBUG cliStatus -  sockState=");
        })) << host.toStdString();
    rooms.clear();
}

// The worker's program cannot start: the program, not each room, tries again, one start at
// a time with growing pauses; every room shows the failure with one log line for the whole
// outage, and all come back on the first worker that answers.
TEST(workerLink, aWorkerThatCannotStartIsRetriedByTheProgramAlone)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    // The worker's stand-in counts its starts and exits at once.
    testsupport::missingWorker stand(dirs.root());

    netvoyRestarter& restarter = netvoyRestarter::forWorker(0);
    const int failedBefore = restarter.failures();
    std::vector<std::unique_ptr<roomObj>> rooms;
    for (int i = 0; i < 20; ++i) {
        rooms.push_back(std::make_unique<roomObj>());
        rooms.back()->startMonitoring("127.0.2." + QString::number(70 + i), 1, 3, dirs.root(), 3);
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(rooms.begin(), rooms.end(),
                           [](const auto& r) { return r->roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed; });
    }));
    ASSERT_TRUE(waitUntil([&] { return restarter.failures() > failedBefore; }));
    const int failed = restarter.failures(), started = stand.starts(), pause = restarter.nextDelayMs();
    ASSERT_GE(pause, netvoyRestarter::firstDelayMs);
    ASSERT_TRUE(waitUntil([&] { return restarter.failures() >= failed + 2; }, 30000));
    // One start per try of the program, none by the rooms; the pause doubles each time.
    EXPECT_EQ(stand.starts() - started, restarter.failures() - failed);
    EXPECT_EQ(restarter.nextDelayMs(), std::min(4 * pause, netvoyRestarter::longestDelayMs));
    // A room opened meanwhile joins the outage instead of starting a worker of its own.
    const int tries = restarter.attempts(), startsNow = stand.starts();
    rooms.push_back(std::make_unique<roomObj>());
    rooms.back()->startMonitoring("127.0.2.90", 1, 3, dirs.root(), 3);
    EXPECT_TRUE(waitUntil([&] { return rooms.back()->roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed; }));
    EXPECT_EQ(stand.starts() - startsNow, restarter.attempts() - tries);
    const QByteArray lost = "  ERROR Error calling Async process - 462";
    for (const auto& r : rooms) {
        EXPECT_EQ(r->roomHttpStatus(), eRoomHttpStatus::HTTPAsyncProcFailed);
        EXPECT_EQ(readFile(dirs.root() + "/" + r->roomFQDN() + ".log").count(lost), 1) << r->roomFQDN().toStdString();
    }

    // The worker's program is back: the next try brings every room back onto it.
    stand.restore();
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::none_of(rooms.begin(), rooms.end(), [](const auto& r) {
                return r->roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed;
            });
        },
        70000));
    EXPECT_GT(httpClientCls2::workerProcessId(), 0);
    for (const auto& r : rooms)
        EXPECT_EQ(readFile(dirs.root() + "/" + r->roomFQDN() + ".log").count(lost), 1) << r->roomFQDN().toStdString();
    rooms.clear();
}
