// The state machine against a fake connection: polling, worker results, actions,
// the pending slot, the guard, volume steps, resets and the end of transfers.
#include "tests/support/replacement.h"
#include "roomTestSupport.h"
#include "tests/support/tempUserDirs.h"

#include <gtest/gtest.h>

using namespace roomtest;
using A = roomObjTestAccess;

namespace {
// Fixture that gives each test its own temporary user folders, a fake room list, a fake connection
// and a room. Members are built in declaration order, so `conn` exists before `room` takes it
// over. They are destroyed in reverse order, so the room, which deletes the connection through its
// unique_ptr, goes before the folders its log lives in.
struct fsmRoom {
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    // Once the room is built it owns this object; the raw pointer is kept only to drive and
    // inspect the fake, and the fixture must never delete it.
    fakeConn* conn = new fakeConn;
    roomObj room{std::unique_ptr<httpClientCls2>(conn)};

    // Starts monitoring at once, so every fixture already has one poll out before the test body
    // runs. The arguments 1 and 5 come back in the first test as a 1000 ms timer and a 5000 ms
    // request timeout.
    explicit fsmRoom(const QString& host = "127.0.2.1", qint32 loglvl = 3)
    {
        room.startMonitoring(host, 1, 5, dirs.root(), loglvl);
    }
    // Answers the poll in flight with a page, and returns to idle.
    void answer(const QByteArray& body, const QByteArray& hdr = panelHeader()) { conn->reply(200, body, hdr); }
    // A panel room polled once, with valid data and the lamp on.
    void onlinePanel(const page& p = panelPage().set("9", "1"))
    {
        // ASSERT_EQ inside a void helper returns only from the helper. The failure is still
        // recorded, but the calling test keeps running.
        answer(p.text());
        ASSERT_EQ(A::state(room), cStateQuiescent);
    }
    void onlineTqx(const page& p = tqxPage())
    {
        answer(p.text(), tqxHeader());
        ASSERT_EQ(A::state(room), cStateQuiescent);
    }
    // The log is named after the room's FQDN inside the fixture's own temporary root, so a test
    // reads only the lines of its own room.
    QByteArray log() const { return readFile(dirs.root() + "/" + room.roomFQDN() + ".log"); }
};
} // namespace

// Follows one room through its first poll, a tick while idle, and a tick that comes while the poll
// it sent is still unanswered.
TEST(roomFsm, pollsAtStartAndOnEveryTick)
{
    fsmRoom r;
    // Exactly one request exists before any tick: the one startMonitoring sent.
    ASSERT_EQ(r.conn->sent.size(), 1u);
    const auto& first = r.conn->sent[0];
    EXPECT_EQ(first.url, "http://127.0.2.1/var.txt");
    EXPECT_EQ(first.timeout, 5000);
    EXPECT_FALSE(first.ignore);
    EXPECT_FALSE(first.keepAlive);
    // An interval of 1 (seconds) reaches the worker as 1000 ms.
    EXPECT_EQ(r.conn->timerMs, 1000);
    EXPECT_EQ(A::state(r.room), cStateExpectStatus);
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::Opening);
    // The reply moves the room from waiting for status to idle, sets the product type from the
    // panel header and asks the list to redraw.
    r.onlinePanel();
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::OK);
    EXPECT_EQ(r.room.productType(), ptOstrikPanel);
    EXPECT_EQ(r.room.responseCnt, 1);
    EXPECT_FALSE(r.list.redraws.isEmpty());
    // A tick while idle sends the next poll, which makes two requests in all.
    r.conn->tick();
    EXPECT_EQ(r.conn->sent.size(), 2u);
    // A tick that crossed the poll on its way to the worker: the reply is still coming.
    r.conn->tick();
    // The room keeps waiting for the reply of the poll already out; this tick sends nothing.
    EXPECT_EQ(A::state(r.room), cStateExpectStatus);
    EXPECT_TRUE(r.log().contains("late tick ignored"));
    r.answer(panelPage().text());
    EXPECT_EQ(A::state(r.room), cStateQuiescent);
    // The reply returns the room to idle without sending a new request, so the count stays at 2.
    EXPECT_EQ(r.conn->sent.size(), 2u);
}

// Each row feeds one worker result, made of an HTTP code, a TCP code and headers, to a room
// already online as a controller. It then checks the room's HTTP status, TCP status, product type
// and final state.
TEST(roomFsm, workerResultsBecomeRoomStatus)
{
    struct row {
        int http;
        int tcp;
        QByteArray hdr;
        qint32 status;
        qint32 tcpStatus;
        qint32 type;
    };
    // The room was a controller with TCP status OK: the worker's own codes must not change that.
    const row rows[] = {
        {0, 10060, "", eRoomHttpStatus::HTTPIsNetworkError, TCPErrorConnectionTimeout, ptTQX},
        {0, 11001, "", eRoomHttpStatus::HTTPIsNetworkError, TCPErrorHostNotFound, ptTQX},
        {0, 10061, "", eRoomHttpStatus::HTTPIsNetworkError, TCPErrorOther, ptTQX},
        {1, 0, "garbage", eRoomHttpStatus::HTTPHeadersMissing, TCPOk, ptTQX},
        {2, 0, "HTTP/1.1 200 OK", eRoomHttpStatus::HTTPNoHeaderLines, TCPOk, ptTQX},
        {3, 0, "", eRoomHttpStatus::HTTPTimeout, TCPOk, ptTQX},
        {5, 0, "", eRoomHttpStatus::HTTPUnknownResponse, TCPOk, ptTQX},
        {200, 0, "HTTP/1.1 200 OK\r\nX: No Web pages!\r\n", eRoomHttpStatus::HTTPinfoPageNotValid, TCPOk,
         ptOstrikPanel},
        {204, 0, tqxHeader(), eRoomHttpStatus::HTTPIsPutOK, TCPOk, ptTQX},
        {401, 0, tqxHeader(), eRoomHttpStatus::HTTPneedsAuthorization, TCPOk, ptTQX},
        {403, 0, "HTTP/1.1 403 F\r\n", eRoomHttpStatus::HTTPneedsAuthorization, TCPOk, ptOstrikPanel},
        {404, 0, "HTTP/1.1 404 N\r\n", eRoomHttpStatus::HTTPCantFindInfoPage, TCPOk, ptOstrikPanel},
        {500, 0, "HTTP/1.1 500 E\r\n", eRoomHttpStatus::HTTPUnknownResponse, TCPOk, ptOstrikPanel},
    };
    // A fresh fixture per row, so no status or product type carries over from the row before.
    for (const row& x : rows) {
        fsmRoom r;
        r.onlineTqx();
        r.conn->tick();
        // Codes below 200 come with no body. Codes of 200 and above carry the controller page, so
        // the header check and the parse also run.
        r.conn->reply(x.http, x.http >= 200 ? tqxPage().text() : QByteArray(), x.hdr, x.tcp);
        EXPECT_EQ(r.room.roomHttpStatus(), x.status) << x.http;
        EXPECT_EQ(r.room.roomTCPStatus(), x.tcpStatus) << x.http;
        EXPECT_EQ(r.room.productType(), x.type) << x.http;
        EXPECT_EQ(A::state(r.room), cStateQuiescent) << x.http;
        // A network failure (HTTP code 0) marks the data invalid. The state text ends with the
        // name of the TCP result, and TCPErrorOther also carries the raw code in brackets, as in
        // TCPErrorOther(10061).
        if (x.http == 0) {
            EXPECT_FALSE(r.room.dataIsValid);
            EXPECT_TRUE(r.room.roomState().endsWith(
                x.tcp == 10061 ? "TCPReturn=TCPErrorOther(10061)"
                               : "TCPReturn=" + QByteArray(x.tcp == 10060 ? "TCPErrorConnectionTimeout"
                                                                          : "TCPErrorHostNotFound")));
        }
    }
}

// A 401 whose body happens to look like a status page must not be parsed: the room name would
// otherwise become "From the refusal page".
TEST(roomFsm, aRefusedRequestIsNeverReadAsAStatusPage)
{
    fsmRoom r;
    r.onlinePanel(panelPage().set("E", "Before"));
    r.conn->tick();
    r.conn->reply(401, panelPage().set("E", "From the refusal page").text(), panelHeader());
    EXPECT_TRUE(r.room.passwordNeeded);
    EXPECT_EQ(r.room.roomName(), "Before");
    EXPECT_NE(r.room.roomHttpStatus(), eRoomHttpStatus::OK);
    // While credentials are refused, the reset rule turns the action down.
    EXPECT_FALSE(r.room.ruleCanReset());
}

// The operator enters credentials while a poll sent without them is out: its refusal is
// no refusal of the new ones, which the next poll carries.
TEST(roomFsm, credentialsEnteredWhileARequestIsOutAreNotTheOnesItsRefusalRefused)
{
    // Credentials are set while the first poll, which left without any, is still out. The 401 that
    // answers that poll must not mark the new credentials as refused.
    fsmRoom r;
    ASSERT_TRUE(r.conn->sent.back().credentials.isEmpty());
    // The test expects an empty string back when the pair is accepted.
    EXPECT_EQ(r.room.setUidPass("admin", "secret"), QString());
    r.conn->reply(401, QByteArray(), panelHeader());
    EXPECT_FALSE(r.room.passwordNeeded);
    // Because the refusal was dropped, the reset rule still allows the action.
    EXPECT_TRUE(r.room.ruleCanReset());
    EXPECT_TRUE(r.log().contains("refusal of the credentials replaced since ignored"));
    r.conn->tick();
    ASSERT_EQ(r.conn->sent.size(), 2u);
    // The poll after the tick is the first one to carry the credentials.
    EXPECT_FALSE(r.conn->sent.back().credentials.isEmpty());
    r.onlinePanel();
    EXPECT_FALSE(r.room.passwordNeeded);
    EXPECT_TRUE(r.room.ruleCanUpgradeOstrik());
    // Credentials that are refused themselves are.
    r.conn->tick();
    // This 401 answers a poll that did carry the credentials, so it counts: a password is needed
    // and reset is refused.
    r.conn->reply(401, QByteArray(), panelHeader());
    EXPECT_TRUE(r.room.passwordNeeded);
    EXPECT_FALSE(r.room.ruleCanReset());
}

// Checks two things about the reply counter: progress reports do not count as replies, and the
// counter wraps to zero at its limit.
TEST(roomFsm, progressCountsNothingAndCounterWraps)
{
    fsmRoom r;
    // A progress report with body "50%" leaves responseCnt at 0 and adds no return-code line to
    // the log.
    r.conn->reply(eHttpRetPutProgress, "50%", "", 0, false);
    EXPECT_EQ(r.room.responseCnt, 0);
    EXPECT_FALSE(r.log().contains("httpRet = 4"));
    // A counter at 65001 reads 0 after one more reply, not 65002.
    r.room.responseCnt = 65001;
    r.answer(panelPage().text());
    EXPECT_EQ(r.room.responseCnt, 0);
}

// For each action and each product type, the URL sent must be that product's query. An empty panel
// query means no request goes out, yet the machine still enters cStateExpectCmdResponse.
TEST(roomFsm, actionsUseTheDialectOfTheProduct)
{
    struct row {
        qint32 ev;
        QByteArray panel, tqx;
    };
    const row rows[] = {
        {evActionPowerOff, "/var.txt?x=6", "/var.txt?ev=233"}, {evActionSelectIn1, "/var.txt?x=1", "/var.txt?ev=8"},
        {evActionSelectIn4, "/var.txt?x=4", "/var.txt?ev=11"}, {evActionSelectIn6, "", "/var.txt?ev=13"},
        {evActionLock, "/var.txt?x=L", "/var.txt?ev=230"},     {evActionResetStats, "/var.txt?eA=R", "/var.txt?ev=235"},
        {evActionClearFlags, "", "/var.txt?ev=250"},
    };
    for (const row& x : rows) {
        for (const bool tqx : {false, true}) {
            // On a panel the rule turns down clear-flags and the state would not change, so that
            // pairing is skipped rather than checked.
            if (!tqx && x.ev == evActionClearFlags) continue; // the rule refuses it on a panel
            fsmRoom r;
            if (tqx) r.onlineTqx(tqxPage().set("lk", "0"));
            else r.onlinePanel(panelPage().set("9", "1").set("5", "1"));
            // The count taken before the action tells "nothing sent" apart from "a request sent".
            const size_t before = r.conn->sent.size();
            r.room.roomFSM(x.ev);
            const QByteArray want = tqx ? x.tqx : x.panel;
            EXPECT_EQ(A::state(r.room), cStateExpectCmdResponse) << x.ev;
            if (want.isEmpty()) EXPECT_EQ(r.conn->sent.size(), before) << x.ev;
            else EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1" + want) << x.ev << " tqx " << tqx;
        }
    }
    // Power on for a room of unknown type, on a panel page, uses the panel query.
    fsmRoom r;
    // Lamp code 0 means the lamp is off, which lets the power-on rule pass. The unknown type then
    // makes the room pick its query from the kind of page it last read.
    r.onlinePanel(panelPage().set("9", "0"));
    r.room.setProductType(ptUnknown);
    r.room.roomFSM(evActionPowerOn);
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/var.txt?x=5");
    // A refused rule sends nothing and stays idle, but clears the error marks.
    fsmRoom q;
    q.onlinePanel(panelPage().set("9", "1"));
    // Set beforehand so the test can show that even a refused action clears it.
    q.room.downloadError = true;
    q.room.roomFSM(evActionPowerOn);
    EXPECT_EQ(A::state(q.room), cStateQuiescent);
    EXPECT_FALSE(q.room.downloadError);
}

// Two actions arrive while a poll is out. The single pending slot keeps only the later one, and
// the reply to the poll releases it.
TEST(roomFsm, anActionDuringAPollWaitsInTheSlotAndTheNewestWins)
{
    fsmRoom r;
    r.onlinePanel();
    r.conn->tick();
    r.room.roomFSM(evActionLock);
    r.room.roomFSM(evActionPowerOff);
    EXPECT_EQ(A::pendingEv(r.room), evActionPowerOff);
    const size_t before = r.conn->sent.size();
    r.answer(panelPage().set("9", "1").text());
    // The pending power-off goes out as soon as the reply is handled: exactly one new request, the
    // panel's x=6 query.
    ASSERT_EQ(r.conn->sent.size(), before + 1);
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/var.txt?x=6");
    EXPECT_EQ(A::state(r.room), cStateExpectCmdResponse);
    EXPECT_EQ(A::pendingEv(r.room), 0);
}

// The fake connection answers from inside the request call, so the reply reaches the machine while
// it is still handling the tick.
TEST(roomFsm, anEventArrivingWhileTheMachineRunsIsDropped)
{
    fsmRoom r;
    r.onlinePanel();
    // The connection answers from inside the request call: the nested reply is dropped.
    r.conn->onSend = [&] {
        // Cleared before replying, so the nested reply fires only once and later sends do not
        // answer themselves.
        r.conn->onSend = nullptr;
        r.conn->reply(200, panelPage().text(), panelHeader());
    };
    r.conn->tick();
    // The nested reply is recorded as the last event, but the guard logs its trip and the state
    // stays at waiting for status.
    EXPECT_EQ(A::lastEv(r.room), evHttpResponse);
    EXPECT_EQ(A::state(r.room), cStateExpectStatus);
    EXPECT_TRUE(r.log().contains("sAsyncSemaphore Tripped!!!!"));
    // The next tick makes up for it.
    r.conn->tick();
    // This tick reaches idle with no reply fed to it.
    EXPECT_EQ(A::state(r.room), cStateQuiescent);
}

// A start-monitor request expects no reply. An action that follows it must not be sent over it
// before the worker's next tick.
TEST(roomFsm, aFireAndForgetRequestIsNotOverwritten)
{
    fsmRoom r;
    // The page is set with q1 at 0 before the start-monitor action is run.
    r.onlinePanel(panelPage().set("q1", "0"));
    r.room.roomFSM(evActionStartMonitor);
    // The ignore flag marks the request as one the worker will not report a reply for.
    ASSERT_TRUE(r.conn->sent.back().ignore);
    const size_t before = r.conn->sent.size();
    // No reply comes for it; an action before the worker's next tick must wait.
    r.room.roomFSM(evActionLock);
    EXPECT_EQ(r.conn->sent.size(), before);
    r.conn->tick(); // the fire-and-forget request has ended: poll first
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/var.txt");
    // Only after the poll's reply does the lock that was held back go out, as the x=L query.
    r.answer(panelPage().set("9", "1").text());
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/var.txt?x=L");
}

// Relative volume on a panel: each tick sends one x=7 step and waits for the page to report the
// new level, until level 5 is reached.
TEST(roomFsm, panelVolumeStepsOnePerTickUntilTheLevelIsReached)
{
    fsmRoom r;
    // Volume starts at 2, so reaching 5 takes three steps: 3, 4, 5.
    r.onlinePanel(panelPage().set("9", "1").set("8", "2").set("G", "00.00"));
    r.room.roomFSM(evActionVol5);
    EXPECT_EQ(A::state(r.room), cStateSendingVolRamp);
    for (int level = 3; level <= 5; ++level) {
        r.conn->tick();
        EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/var.txt?x=7");
        EXPECT_EQ(A::state(r.room), cStateExpectRampResponse);
        // Each answer reports the level the last step reached; once a reply shows 5, the ramp
        // ends.
        r.answer(panelPage().set("9", "1").set("8", QByteArray::number(level)).set("G", "00.00").text());
    }
    EXPECT_EQ(A::state(r.room), cStateQuiescent);
    EXPECT_EQ(r.room.volumeLevel(), 5);
}

// The device never moves from level 2, so the ramp must give up by itself and log why.
TEST(roomFsm, aVolumeRampOnADeviceThatIgnoresItEnds)
{
    fsmRoom r;
    const page stuck = panelPage().set("9", "1").set("8", "2").set("G", "00.00");
    r.onlinePanel(stuck);
    r.room.roomFSM(evActionVol7);
    int steps = 0;
    // The cap of 100 ticks keeps the test finite even if the ramp never stops.
    for (int i = 0; i < 100 && A::state(r.room) != cStateQuiescent; ++i) {
        r.conn->tick();
        if (A::state(r.room) == cStateExpectRampResponse) {
            ++steps;
            r.answer(stuck.text());
        }
    }
    EXPECT_EQ(A::state(r.room), cStateQuiescent);
    // At most 14 step requests are sent while trying to go from 2 to 7.
    EXPECT_LE(steps, 14);
    EXPECT_TRUE(r.log().contains("volume ramp stopped"));
}

// A controller sets volume with one absolute request: level 6 goes out as arg1=24, and no ramp
// state is used.
TEST(roomFsm, controllerVolumeIsOneAbsoluteCommand)
{
    fsmRoom r;
    r.onlineTqx();
    r.room.roomFSM(evActionVol6);
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/var.txt?ev=212?arg1=24");
    EXPECT_EQ(A::state(r.room), cStateExpectCmdResponse);
}

// A reset during a transfer cannot send while a request is out. It waits in cStateForceReset, and
// the reply to that request lets the restart query go out.
TEST(roomFsm, aResetDuringATransferWaitsForTheRequestInFlightThenRestarts)
{
    fsmRoom r;
    r.onlinePanel();
    // As if a block write were on its way to the interface.
    A::state(r.room) = cStateWriteBlockOstrikExpResp;
    A::inFlight(r.room) = true;
    const size_t before = r.conn->sent.size();
    r.room.roomFSM(evActionReset);
    EXPECT_EQ(r.conn->sent.size(), before);
    EXPECT_EQ(A::state(r.room), cStateForceReset);
    // The reply carries only a command-reply key. It frees the connection, and exactly one restart
    // request follows, marked ignore, with the room back to idle.
    r.answer("_q6=\r\n");
    ASSERT_EQ(r.conn->sent.size(), before + 1);
    EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1/x.txt?zC=X&zP=Y&zL=Y");
    EXPECT_TRUE(r.conn->sent.back().ignore);
    EXPECT_EQ(A::state(r.room), cStateQuiescent);
    EXPECT_FALSE(r.room.downloadError);
    // After a reset the status starts over at Opening.
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::Opening);
    // A reply that arrives while the row shows "Opening" leaves it so until a poll counts.
    r.answer(panelPage().text());
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::Opening);
    // Only a reply to a poll sent after the reset turns the status back to OK.
    r.conn->tick();
    r.answer(panelPage().text());
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::OK);
}

// Each row forces an end-of-transfer state for one product type and checks, after one tick, what
// is sent, the error flag and the log line.
TEST(roomFsm, theEndOfATransferDependsOnTheProductType)
{
    // stopped: the transfer had told the interface to stop polling its panel.
    struct row {
        qint32 type;
        qint32 state;
        bool stopped;
        QByteArray sent;
        bool error;
        const char* line;
    };
    const row rows[] = {
        {ptOstrikPanel, cStateResetAndFinish, true, "/x.txt?zC=X&zP=Y&zL=Y", false, "downloadSuccess"},
        {ptUnknown, cStateCleanupOnError, true, "/x.txt?zC=X&zP=Y&zL=Y", true, "downloadFailed!!!"},
        {ptOstrikPanel, cStateCleanupOnError, false, "", true, "downloadFailed!!!"}, // refused before it began
        {ptOstrikPanel, cStateForceReset, false, "/x.txt?zC=X&zP=Y&zL=Y", false, "commandReboot"},
        {ptTQX, cStateResetAndFinish, false, "", false, "downloadSuccess"},
        {ptTQX, cStateCleanupOnError, false, "", true, "downloadFailed!!!"},
        {ptTQX, cStateForceReset, false, "/var.txt?ev=239", false, "commandReboot"},
    };
    for (const row& x : rows) {
        fsmRoom r;
        // Answering the first poll leaves no request in flight, so the tick below acts on the
        // forced state alone.
        r.answer("format=9\r\n"); // the first poll's reply: nothing in flight
        r.room.setProductType(x.type);
        A::state(r.room) = x.state;
        A::ifaceStopped(r.room) = x.stopped;
        const size_t before = r.conn->sent.size();
        // The tick runs the end step. A panel that was told to stop polling gets the restart
        // query, a controller reset sends ev=239, and every other row sends nothing.
        r.conn->tick();
        if (x.sent.isEmpty()) EXPECT_EQ(r.conn->sent.size(), before);
        else EXPECT_EQ(r.conn->lastUrl(), "http://127.0.2.1" + x.sent);
        // The error flag is set only in the rows that end in cStateCleanupOnError.
        EXPECT_EQ(r.room.downloadError, x.error);
        EXPECT_EQ(A::state(r.room), cStateQuiescent);
        EXPECT_TRUE(r.log().contains(x.line)) << x.line;
    }
}

// A transfer start that arrives while a poll is out waits in the pending slot and is taken out of
// it when the reply arrives.
TEST(roomFsm, aTransferStartDuringAPollIsReplayedAfterTheReply)
{
    fsmRoom r;
    r.onlinePanel();
    r.conn->tick();
    // The 64 bytes of 'x' stand in as the transfer's data argument.
    r.room.roomFSM(evStartDownloadWebrom, QByteArray(64, 'x'));
    EXPECT_EQ(A::pendingEv(r.room), evStartDownloadWebrom);
    r.answer(panelPage().set("9", "1").text());
    // The reply empties the slot, while the last event recorded stays the reply itself.
    EXPECT_EQ(A::pendingEv(r.room), 0);
    EXPECT_EQ(A::lastEv(r.room), evHttpResponse);
}

// In test mode, monitoring an IP address starts a flush of the neighbour cache for it, and so does
// each timeout. A host name never triggers the flush, nor does any room once test mode is off.
TEST(roomFsm, manufacturingModeResetsPollingOnTimeOutsAndFlushesTheAddressCache)
{
    // Declared outside the block, so its record of started programs spans rooms made both in and
    // after test mode.
    fakeShell shell;
    {
        // The replacement switches test mode on only for the lifetime of this block.
        testsupport::replacement mode(&platform::setTestMode, true);
        fsmRoom r("127.0.2.9");
        ASSERT_EQ(shell.started.size(), 1);
        EXPECT_EQ(shell.started[0].program, "ip");
        EXPECT_EQ(shell.started[0].args, (QStringList{"neigh", "flush", "to", "127.0.2.9"}));
        // A timeout starts a second flush and sets the status back to Opening.
        r.conn->reply(eHttpRetTimeout, "", "");
        EXPECT_EQ(shell.started.size(), 2);
        EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::Opening);
        fsmRoom named("lab3.example");
        EXPECT_EQ(shell.started.size(), 2); // a host name is never handed to the tool
    }
    // Test mode has been restored by now, so this address starts no flush and the count stays at
    // 2.
    fsmRoom r("127.0.2.10");
    EXPECT_EQ(shell.started.size(), 2);
}

// Hosts that could act as a path or an option (a parent folder, a leading dash, a space) are
// rejected before any request, log file or folder is made.
TEST(roomFsm, anUnsafeHostNeverReachesFilesOrTheWorker)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    for (const char* host : {"../escape", "-oProxy=x", "a b", "x/../../y"}) {
        // Ownership passes to the room built in the inner block, so the connection is deleted when
        // that block ends.
        auto* conn = new fakeConn;
        {
            roomObj room{std::unique_ptr<httpClientCls2>(conn)};
            // The log folder is a subfolder, so its absence below shows that nothing was created
            // for the rejected host.
            room.startMonitoring(host, 1, 5, dirs.root() + "/logs", 3);
            EXPECT_TRUE(conn->sent.empty()) << host;
            EXPECT_EQ(room.roomHttpStatus(), eRoomHttpStatus::HTTPIsNetworkError) << host;
            EXPECT_EQ(room.roomTCPStatus(), TCPErrorHostNotFound) << host;
            // A reset action sends nothing for a rejected host either.
            room.roomFSM(evActionReset);
            EXPECT_TRUE(conn->sent.empty()) << host;
            A::notesChanged(room, "notes");
        }
        // Checked after the room is destroyed, so no file written on shutdown is missed.
        EXPECT_TRUE(QDir(dirs.root()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(QDir(dirs.root() + "/logs").exists());
    }
}

// Covers the date text and the state text, the "?" given for out-of-range enum values, and the
// limit on the refresh interval.
TEST(roomFsm, dateTextStateTextAndTimerLimits)
{
    // The date text reads as day name, two-digit day, English month, year, 24-hour time and a GMT
    // suffix.
    EXPECT_EQ(roomObj::inetDateFmt(QDateTime(QDate(2009, 5, 5), QTime(14, 3, 9))), "Tue, 05 May 2009 14:03:09 GMT");
    fsmRoom r;
    r.onlinePanel();
    // The state text is a series of key=value lines separated by CR LF.
    EXPECT_TRUE(r.room.roomState().startsWith("RoomState=cStateQuiescent\r\nLastEv=evHttpResponse\r\nLastEvTime="));
    EXPECT_TRUE(r.room.roomState().endsWith("\r\ndataValid=True\r\nhttpReturn=OK\r\nTCPReturn=TCPOk"));
    EXPECT_EQ(roomObj::humanERoomEvent(33), "?");
    EXPECT_EQ(roomObj::humanState(29), "?");
    // The worker's interval is a 16-bit number of milliseconds.
    r.room.setRefreshInterval(20);
    // 20 seconds reaches the worker as 20000 ms.
    EXPECT_EQ(r.conn->timerMs, 20000);
    r.room.setRefreshInterval(40);
    // 40 seconds, that is 40000 ms, is turned down: the timer keeps 20000, the status becomes
    // HTTPAsyncProcFailed and the error is logged.
    EXPECT_EQ(r.conn->timerMs, 20000);
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::HTTPAsyncProcFailed);
    EXPECT_TRUE(r.log().contains("Error calling Async process - "));
}
