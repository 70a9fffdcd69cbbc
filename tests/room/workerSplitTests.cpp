// Rooms of a room list spread over several workers, against the device simulator and the
// real worker: each worker takes at most its limit (50 here, set as the program reads it),
// a killed worker takes only its own rooms down and brings them back, a worker that is
// down takes no new room, and a worker ends with its last room. Addresses 127.0.40.1-200.
#include "roomTestSupport.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/missingWorker.h"
#include "tests/support/startSimulator.h"
#include "tests/support/tempUserDirs.h"
#include "tests/worker/recorder.h"
#include "worker/netvoyChannel.h"
#include "worker/netvoyRestarter.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace roomtest;
using A = roomObjTestAccess;

namespace {

constexpr int perWorker = 50;

template <typename Pred>
bool waitUntil(Pred pred, int ms = 60000)
{
    return recorder::waitFor(pred, ms);
}

bool processRuns(qint64 pid) { return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }

// The room list over simulated panels, each room on the connection object the program
// makes for it (so on the worker the program chose).
struct fleet {
    testsupport::tempUserDirs dirs;
    roomsim::roomSimulator sim;
    gridAdapter grid;
    vistrelObj list;
    QByteArray oldLimit = qgetenv("NETVOY_OBJECTS_PER_WORKER");
    // What each room told the list (since the test last cleared it).
    struct heard {
        int replies = 0;
        int failed = 0;      // replies that left the room in a state other than OK
        int lost = 0;        // workerLost
        int shownFailed = 0; // of them, the room then showing "async process failed" (16)
    };
    QHash<const roomObj*, heard> news;

    explicit fleet(int devices)
    {
        qputenv("NETVOY_OBJECTS_PER_WORKER", QByteArray::number(perWorker));
        for (int i = 0; i < devices; ++i)
            sim.addRoom({host(i), 80, roomsim::deviceKind::panel, roomsim::authKind::none, "", ""});
        roomServices::setRoomList(&list);
        list.setAppDir(dirs.root());
        list.initObject(&grid);
        QObject::connect(&list, &vistrelObj::polled, [this](roomObj& r, roomNews n) {
            heard& h = news[&r];
            if (n == roomNews::workerLost) {
                ++h.lost;
                if (r.roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed) ++h.shownFailed;
            } else {
                ++h.replies;
                if (r.roomHttpStatus() != eRoomHttpStatus::OK) ++h.failed;
            }
        });
    }
    ~fleet()
    {
        list.roomDeleteAll();
        roomServices::setRoomList(nullptr);
        if (oldLimit.isNull()) qunsetenv("NETVOY_OBJECTS_PER_WORKER");
        else qputenv("NETVOY_OBJECTS_PER_WORKER", oldLimit);
    }
    static QString host(int i) { return QStringLiteral("127.0.40.%1").arg(i + 1); }

    // As opening a list adds them.
    void add(const QStringList& hosts)
    {
        vistrelObj::addingRooms batch(list);
        for (const QString& h : hosts) list.roomAdd(h, 0);
    }
    void add(int from, int to)
    {
        QStringList hosts;
        for (int i = from; i < to; ++i) hosts << host(i);
        add(hosts);
    }
    int rowOf(const QString& h) const
    {
        for (int r = 1; r <= list.roomCount(); ++r)
            if (list.room(r)->roomFQDN() == h) return r;
        return 0;
    }
    roomObj& room(const QString& h) const { return *list.room(rowOf(h)); }
    // Edit > Delete Room on the room's row.
    void remove(const QString& h)
    {
        const int r = rowOf(h);
        grid.setRow(r);
        grid.setRowSel(r);
        list.roomDelete();
    }
    static httpClientCls2& client(roomObj& r) { return *A::client(r); }
    static bool polling(roomObj& r)
    {
        return r.dataIsValid && r.roomHttpStatus() == eRoomHttpStatus::OK && client(r).workerPid() > 0;
    }
    bool allPolling() const
    {
        for (int r = 1; r <= list.roomCount(); ++r)
            if (!polling(*list.room(r))) return false;
        return true;
    }
    // The rooms of each worker, by the worker's process id.
    QMap<qint64, QStringList> byWorker() const
    {
        QMap<qint64, QStringList> w;
        for (int r = 1; r <= list.roomCount(); ++r) w[client(*list.room(r)).workerPid()] << list.room(r)->roomFQDN();
        return w;
    }
    // The rooms of the worker numbered n.
    QStringList onWorker(int n) const
    {
        QStringList hosts;
        for (int r = 1; r <= list.roomCount(); ++r)
            if (client(*list.room(r)).workerNumber() == n) hosts << list.room(r)->roomFQDN();
        return hosts;
    }
    QByteArray log(const QString& h) const { return readFile(dirs.root() + "/" + h + ".log"); }
};

// No worker holds more than its limit, and the program runs no worker without rooms;
// returns how many there are.
int checkSplit(const fleet& f)
{
    const QMap<qint64, QStringList> w = f.byWorker();
    QList<qint64> running = httpClientCls2::workerProcessIds(), serving = w.keys();
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, serving);
    for (auto it = w.begin(); it != w.end(); ++it) {
        EXPECT_TRUE(processRuns(it.key())) << it.key();
        EXPECT_LE(it.value().size(), perWorker) << "worker " << it.key();
    }
    return int(w.size());
}

// The worker's status line as the room logged it last.
QByteArray lastStatusLine(const QByteArray& log)
{
    const qsizetype at = log.lastIndexOf("cliStatus - ");
    return at < 0 ? QByteArray() : log.mid(at, log.indexOf("\r\n", at) - at);
}

} // namespace

// Ten rooms share one worker whose status line is as it always was; 190 fill three workers
// to their limit and a fourth in part, and the status line says which worker. Killing one takes exactly
// its rooms to "async process failed" and back on its successor, while the others go on
// polling without a failed or lost poll.
TEST(workerSplit, roomsFillWorkersToTheirLimitAndADeadWorkerTakesOnlyItsOwnRooms)
{
    fleet f(200);
    ASSERT_TRUE(testsupport::startSimulator(f.sim));
    f.add(0, 10);
    ASSERT_TRUE(waitUntil([&] { return f.allPolling(); }));
    EXPECT_EQ(f.byWorker().size(), 1);
    roomObj& first = f.room(fleet::host(0));
    first.setLoggingLvl(4);
    ASSERT_TRUE(waitUntil([&] { return !lastStatusLine(f.log(fleet::host(0))).isEmpty(); }));
    EXPECT_TRUE(QRegularExpression("^cliStatus -  sockState=\\S+ httpState=\\d+ .* threadID=\\d+$")
                    .match(QString::fromLatin1(lastStatusLine(f.log(fleet::host(0)))))
                    .hasMatch())
        << lastStatusLine(f.log(fleet::host(0))).constData();
    first.setLoggingLvl(0);

    // The last worker keeps room for ten more: the dead worker's rooms still come back to
    // its successor, not to whichever worker has room.
    f.add(10, 190);
    ASSERT_TRUE(waitUntil([&] { return f.allPolling(); }, 120000));
    EXPECT_EQ(checkSplit(f), 4);

    // Each room's log names the worker its status line came from.
    const QString third = f.onWorker(3).value(0);
    ASSERT_FALSE(third.isEmpty());
    const qint64 thirdPid = fleet::client(f.room(third)).workerPid();
    f.room(third).setLoggingLvl(4);
    ASSERT_TRUE(waitUntil([&] { return !lastStatusLine(f.log(third)).isEmpty(); }));
    EXPECT_TRUE(lastStatusLine(f.log(third)).endsWith(" worker=3 pid=" + QByteArray::number(thirdPid)))
        << lastStatusLine(f.log(third)).constData();
    f.room(third).setLoggingLvl(0);

    const QStringList victims = f.onWorker(2);
    ASSERT_EQ(victims.size(), perWorker);
    const qint64 victim = fleet::client(f.room(victims[0])).workerPid();
    QHash<QString, httpClientCls2*> survivors;
    for (int r = 1; r <= f.list.roomCount(); ++r)
        if (!victims.contains(f.list.room(r)->roomFQDN()))
            survivors.insert(f.list.room(r)->roomFQDN(), A::client(*f.list.room(r)));
    f.news.clear();
    ASSERT_EQ(::kill(pid_t(victim), SIGKILL), 0);

    const auto victimsBack = [&] {
        for (const QString& h : victims) {
            roomObj& r = f.room(h);
            if (f.news.value(&r).lost == 0 || !fleet::polling(r) || fleet::client(r).workerPid() == victim)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(victimsBack, 90000));
    // Every room, the victims too, polls twice more after that.
    QHash<const roomObj*, int> repliesThen;
    for (int r = 1; r <= f.list.roomCount(); ++r) repliesThen[f.list.room(r)] = f.news.value(f.list.room(r)).replies;
    EXPECT_TRUE(waitUntil([&] {
        for (auto it = repliesThen.begin(); it != repliesThen.end(); ++it)
            if (f.news.value(it.key()).replies < it.value() + 2) return false;
        return true;
    }));

    QStringList lostRooms;
    for (int r = 1; r <= f.list.roomCount(); ++r) {
        roomObj& room = *f.list.room(r);
        const fleet::heard h = f.news.value(&room);
        if (h.lost > 0) lostRooms << room.roomFQDN();
        if (victims.contains(room.roomFQDN())) {
            EXPECT_EQ(h.lost, 1) << room.roomFQDN().toStdString();
            EXPECT_EQ(h.shownFailed, 1) << room.roomFQDN().toStdString();
            // Back on the successor in the dead worker's place.
            EXPECT_EQ(fleet::client(room).workerNumber(), 2) << room.roomFQDN().toStdString();
        } else {
            EXPECT_EQ(h.failed, 0) << room.roomFQDN().toStdString();
            EXPECT_EQ(A::client(room), survivors.value(room.roomFQDN())) << room.roomFQDN().toStdString();
            EXPECT_GE(h.replies, 2) << room.roomFQDN().toStdString();
        }
    }
    lostRooms.sort();
    QStringList expected = victims;
    expected.sort();
    EXPECT_EQ(lostRooms, expected);
    EXPECT_EQ(checkSplit(f), 4);
}

// While a worker cannot be brought back, new rooms go to the live worker that has room,
// never to the dead one (which has the most room) and never to a worker of their own;
// with no room anywhere they wait in the outage and come back with the dead worker's
// rooms, on its successor. A worker whose last room leaves ends.
TEST(workerSplit, whileAWorkerIsDownNewRoomsGoToLiveWorkersWithRoomNeverToIt)
{
    fleet f(200);
    ASSERT_TRUE(testsupport::startSimulator(f.sim));
    f.add(0, 200);
    ASSERT_TRUE(waitUntil([&] { return f.allPolling(); }, 120000));
    ASSERT_EQ(checkSplit(f), 4);
    // Worker 3 (its restarter not used before) keeps 30 rooms and worker 2 40.
    const QStringList onVictim = f.onWorker(3), onOther = f.onWorker(2);
    const QStringList freed = onVictim.mid(0, 20);
    for (const QString& h : freed) f.remove(h);
    for (const QString& h : onOther.mid(0, 10)) f.remove(h);
    const QStringList victims = onVictim.mid(20);
    const qint64 victim = fleet::client(f.room(victims[0])).workerPid();
    const qint64 other = fleet::client(f.room(onOther[10])).workerPid();

    testsupport::missingWorker stand(f.dirs.root());
    netvoyRestarter& restarter = netvoyRestarter::forWorker(fleet::client(f.room(victims[0])).workerNumber() - 1);
    const int failedBefore = restarter.failures();
    ASSERT_EQ(::kill(pid_t(victim), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(victims.begin(), victims.end(), [&](const QString& h) {
            return f.room(h).roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed;
        });
    }));
    // A restarter whose last worker came up only seconds ago pauses, up to a minute.
    ASSERT_TRUE(waitUntil([&] { return restarter.failures() > failedBefore; }, 90000));

    const int starts = stand.starts(), tries = restarter.attempts();
    const QStringList newcomers = freed.mid(0, 10);
    f.add(newcomers);
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(newcomers.begin(), newcomers.end(),
                           [&](const QString& h) { return fleet::polling(f.room(h)); });
    }));
    for (const QString& h : newcomers) {
        EXPECT_EQ(fleet::client(f.room(h)).workerPid(), other) << h.toStdString();
        EXPECT_EQ(f.news.value(&f.room(h)).lost, 0) << h.toStdString();
    }
    // No live worker has room now: the next room joins the outage.
    const QString waiting = freed[10];
    f.add(QStringList{waiting});
    EXPECT_TRUE(waitUntil([&] { return f.room(waiting).roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed; }));
    // Every start was the restarter's (a start may still be on its way to the count).
    EXPECT_TRUE(waitUntil([&] { return stand.starts() - starts == restarter.attempts() - tries; }, 10000))
        << stand.starts() - starts << " starts, " << restarter.attempts() - tries << " by the restarter";

    stand.restore();
    EXPECT_TRUE(waitUntil(
        [&] {
            return fleet::polling(f.room(waiting)) &&
                   std::all_of(victims.begin(), victims.end(),
                               [&](const QString& h) { return fleet::polling(f.room(h)); });
        },
        90000));
    EXPECT_EQ(fleet::client(f.room(waiting)).workerNumber(), fleet::client(f.room(victims[0])).workerNumber());
    EXPECT_EQ(checkSplit(f), 4);

    // The first worker's rooms leave: it ends, the others run on.
    const QStringList onFirst = f.onWorker(1);
    ASSERT_FALSE(onFirst.isEmpty());
    const qint64 firstPid = fleet::client(f.room(onFirst[0])).workerPid();
    for (const QString& h : onFirst) f.remove(h);
    EXPECT_TRUE(waitUntil([&] { return !processRuns(firstPid); }, 30000));
    EXPECT_EQ(checkSplit(f), 3);
    EXPECT_TRUE(f.allPolling());
}

// A list of rooms reads the per-worker limit once for all its rooms, not once per room; a
// limit lowered between two lists holds for the second.
TEST(workerSplit, aListReadsTheWorkerLimitOnceAndTheNextListReadsItAgain)
{
    fleet f(40);
    ASSERT_TRUE(testsupport::startSimulator(f.sim));
    qint64 reads = netvoyChannel::limitReads();
    f.add(0, 20);
    EXPECT_EQ(netvoyChannel::limitReads() - reads, 1);
    qputenv("NETVOY_OBJECTS_PER_WORKER", "5");
    reads = netvoyChannel::limitReads();
    f.add(20, 40);
    EXPECT_EQ(netvoyChannel::limitReads() - reads, 1);
    ASSERT_TRUE(waitUntil([&] { return f.allPolling(); }));
    // The first list's twenty share one worker; the second's go five to a worker.
    QMap<qint64, QStringList> w = f.byWorker();
    EXPECT_EQ(w.size(), 5);
    for (auto it = w.begin(); it != w.end(); ++it) {
        const bool first = it.value().contains(fleet::host(0));
        EXPECT_EQ(it.value().size(), first ? 20 : 5) << it.value().join(' ').toStdString();
    }
}
