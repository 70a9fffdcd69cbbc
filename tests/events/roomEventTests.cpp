// Rooms of the device simulator, polled through the real worker, going silent, raising
// alerts and recovering: events open after N polls and close after N polls, one per kind,
// and the open ones survive a restart. Addresses 127.0.23.10 and up. Rooms that leave the
// list close their events.
#include "eventsTestSupport.h"
#include "roomlist/gridAdapter.h"
#include "tests/room/roomTestSupport.h"
#include "tests/support/allocationCount.h"
#include "tests/support/tempUserDirs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using namespace eventstest;

namespace {

class roomEvents : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    QTemporaryDir logs;
    roomsim::roomSimulator sim;
    listedRooms rooms{logs.path()};
    QString storePath() const { return dirs.dataHome() + "/Vistrel/events.sqlite"; }

    static int openOf(const eventCenter& c, const QString& host, const QString& kind)
    {
        return int(std::count_if(c.events().begin(), c.events().end(),
                                 [&](const eventRecord& e) { return e.isOpen() && e.host == host && e.kind == kind; }));
    }
    // The newest event of the kind for the room.
    static const eventRecord* find(const eventCenter& c, const QString& host, const QString& kind)
    {
        for (auto it = c.events().rbegin(); it != c.events().rend(); ++it)
            if (it->host == host && it->kind == kind) return &*it;
        return nullptr;
    }
};

} // namespace

TEST_F(roomEvents, silentAlertingAndWornRoomsOpenEventsAfterNPollsCloseAfterNAndARestartKeepsThem)
{
    const QString silent = "127.0.23.10", alerting = "127.0.23.11", worn = "127.0.23.12", healthy = "127.0.23.13";
    const int s = sim.addRoom({silent, 80, roomsim::deviceKind::panel});
    const int a = sim.addRoom({alerting, 80, roomsim::deviceKind::controller});
    const int w = sim.addRoom({worn, 80, roomsim::deviceKind::controller});
    sim.addRoom({healthy, 80, roomsim::deviceKind::panel});
    sim.update(w, [](roomsim::roomState& st) {
        st.lampHours = 2790; // 93% of 3000
        st.lampMaxHours = 3000;
    });
    ASSERT_TRUE(testsupport::startSimulator(sim));

    auto center = std::make_unique<eventCenter>();
    center->start(storePath());
    std::vector<std::pair<int, int>> atOpen, atClose; // (polls with the kind in a row, polls without in a row)
    {
        pollCounter count(rooms.list);
        center->watchRooms(&rooms.list);
        QObject::connect(center.get(), &eventCenter::eventAdded, [&](int i) {
            const eventRecord& e = center->events()[size_t(i)];
            atOpen.push_back({count.with.value(e.host + '|' + e.kind), 0});
        });
        QObject::connect(center.get(), &eventCenter::eventChanged, [&](int i) {
            const eventRecord& e = center->events()[size_t(i)];
            if (!e.isOpen()) atClose.push_back({0, count.without.value(e.host + '|' + e.kind)});
        });
        for (const QString& h : {silent, alerting, worn, healthy}) rooms.add(h);

        // The worn lamp is the only problem at first.
        ASSERT_TRUE(testsupport::waitUntil([&] { return openOf(*center, worn, eventKinds::lampKind) == 1; }, 15000));
        ASSERT_TRUE(testsupport::waitUntil([&] { return count.polls.value(healthy) >= 4; }, 15000));
        EXPECT_EQ(center->openCount(), 1);
        EXPECT_TRUE(find(*center, worn, eventKinds::lampKind)->detail.startsWith("93%"));

        // A room goes silent (its device refuses connections), another raises its alarm.
        sim.setOnline(s, false);
        sim.update(a, [](roomsim::roomState& st) { st.alerts = 0x1000; });
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return openOf(*center, silent, "Networking error") == 1 &&
                       openOf(*center, alerting, "Security Button Pressed!") == 1;
            },
            20000));
        EXPECT_TRUE(find(*center, silent, "Networking error")->detail.startsWith("("))
            << find(*center, silent, "Networking error")->detail.toStdString();
        // Kept polling, they stay at one event each.
        const int pollsNow = count.polls.value(alerting);
        ASSERT_TRUE(testsupport::waitUntil([&] { return count.polls.value(alerting) >= pollsNow + 3; }, 10000));
        EXPECT_EQ(openOf(*center, silent, "Networking error"), 1);
        EXPECT_EQ(openOf(*center, alerting, "Security Button Pressed!"), 1);
        EXPECT_EQ(center->openCount(), 3);

        // The silent room answers again; the alarm is reset.
        sim.setOnline(s, true);
        sim.update(a, [](roomsim::roomState& st) { st.alerts = 0; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return center->openCount() == 1; }, 20000));
        ASSERT_EQ(atOpen.size(), 3u);
        for (auto [with, _] : atOpen) EXPECT_EQ(with, 3);
        ASSERT_EQ(atClose.size(), 2u);
        for (auto [_, without] : atClose) EXPECT_EQ(without, 3);

        // The alarm again, and the program ends while it and the lamp are open.
        sim.update(a, [](roomsim::roomState& st) { st.alerts = 0x1000; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return center->openCount() == 2; }, 15000));
    }
    ASSERT_TRUE(find(*center, alerting, "Security Button Pressed!")->isOpen());
    const qint64 alarmId = find(*center, alerting, "Security Button Pressed!")->id;
    center.reset();

    auto again = std::make_unique<eventCenter>();
    QSignalSpy inUse(again.get(), &eventCenter::storeInUse);
    again->start(storePath());
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    EXPECT_EQ(again->openCount(), 2);
    EXPECT_EQ(openOf(*again, worn, eventKinds::lampKind), 1);
    ASSERT_EQ(openOf(*again, alerting, "Security Button Pressed!"), 1);
    EXPECT_EQ(find(*again, alerting, "Security Button Pressed!")->id, alarmId);
    again->watchRooms(&rooms.list);
    {
        pollCounter count(rooms.list);
        ASSERT_TRUE(testsupport::waitUntil([&] { return count.polls.value(alerting) >= 4; }, 10000));
        EXPECT_EQ(again->openCount(), 2); // nothing opened twice
        sim.update(a, [](roomsim::roomState& st) { st.alerts = 0; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return again->openCount() == 1; }, 15000));
    }
    const int i = again->indexOf(alarmId);
    ASSERT_GE(i, 0);
    EXPECT_FALSE(again->events()[size_t(i)].isOpen());
}

namespace {

// The connection workers this test process started.
QList<pid_t> workerPids()
{
    QList<pid_t> out;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/stat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        const QByteArray name = stat.mid(stat.indexOf('(') + 1, stat.lastIndexOf(')') - stat.indexOf('(') - 1);
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (name == "netvoy" && fields.size() > 1 && fields[1].toInt() == getpid()) out << pid.toInt();
    }
    return out;
}

} // namespace

TEST_F(roomEvents, aLostWorkerIsAnEventOfTheProgramThatClearsWhenTheRoomsAnswerAgain)
{
    const QString host = "127.0.23.20";
    sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    eventCenter center;
    center.start(storePath());
    center.watchRooms(&rooms.list);
    rooms.add(host);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rooms[0].responseCnt >= 2; }, 15000));
    const QList<pid_t> workers = workerPids();
    ASSERT_FALSE(workers.isEmpty());
    for (pid_t p : workers) ::kill(p, SIGKILL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !center.events().empty(); }, 15000))
        << "worker pids " << workers.size();
    const eventRecord lost = center.events().front();
    EXPECT_TRUE(lost.isProgramEvent());
    EXPECT_EQ(lost.kind, "Connection worker lost") << lost.detail.toStdString();
    const int replies = rooms[0].responseCnt;
    ASSERT_TRUE(testsupport::waitUntil([&] { return rooms[0].responseCnt > replies; }, 15000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.openCount() == 0; }, 5000));
    EXPECT_FALSE(center.events()[size_t(center.indexOf(lost.id))].isOpen());
    EXPECT_EQ(center.events().size(), 1u); // the room itself opened nothing
}

namespace {

// Rooms on recording connections in a room list over a grid without a window, watched by
// an event centre that opens an event at a room's first failed poll.
struct leavingRooms {
    testsupport::tempUserDirs dirs;
    gridAdapter grid;
    vistrelObj list;
    QHash<QString, roomtest::fakeConn*> conns;
    eventCenter center;

    leavingRooms()
    {
        roomServices::setRoomList(&list);
        list.setAppDir(dirs.dataHome());
        list.setRoomMaker([this] {
            auto c = std::make_unique<roomtest::fakeConn>();
            pending.push_back(c.get());
            return std::make_unique<roomObj>(std::move(c));
        });
        list.initObject(&grid);
        alertSettings s;
        s.polls = 1;
        s.notify = false;
        center.applySettings(s);
        center.watchRooms(&list);
    }
    ~leavingRooms() { roomServices::setRoomList(nullptr); }
    void add(const QString& host)
    {
        list.roomAdd(host, 0);
        conns.insert(host, pending.back());
    }
    // The room's device cannot be reached.
    void fail(const QString& host) { conns.value(host)->reply(eHttpRetSocketError, "", "", 10061); }
    // Edit > Delete Room over grid rows first..last.
    void remove(int first, int last)
    {
        grid.setRow(first);
        grid.setRowSel(last);
        list.roomDelete();
    }
    int openOf(const QString& host) const
    {
        return int(std::count_if(center.events().begin(), center.events().end(),
                                 [&](const eventRecord& e) { return e.isOpen() && e.host == host; }));
    }
    std::vector<roomtest::fakeConn*> pending;
};

} // namespace

// A list filled in pieces (a team's console tells its rooms a thousand at a time as their
// states come) with its length known at the start: the index of the listed rooms is sized
// once for all of them, never moved to a table twice its size while the rooms are told.
TEST(roomsComing, inPiecesAreIndexedInATableSizedOnceForAll)
{
    leavingRooms f;
    constexpr int rooms = 20000, piece = 1024;
    qint64 large = 0;
    {
        vistrelObj::addingRooms adding(f.list, false);
        f.list.reserveRooms(rooms);
        for (int i = 0; i < rooms; ++i) {
            f.add(QString("10.%1.%2.1").arg(i / 250).arg(i % 250));
            if ((i + 1) % piece != 0) continue;
            // What the rooms' news costs its listeners: a block of at least 16 KiB is one of a
            // container that grows with the list (a table's piece of 128 rooms asks for 4).
            testsupport::allocationCount count(16 * 1024);
            adding.tell();
            large += count.largeBlocks();
        }
    }
    EXPECT_EQ(f.center.openCount(), 0);
    // Grown by doubling, the index asked for 3.
    EXPECT_LE(large, 1);
}

// However many events the list holds, a room that leaves costs what it had open: deleting
// rooms one by one, each deletion looks at that room's event alone. A host listed twice
// keeps its events until its last row goes; the whole list going closes the rest.
TEST(roomsLeaving, closeTheirEventsWithWorkThatGrowsWithTheRoomsThatLeftAlone)
{
    leavingRooms f;
    const int rooms = 600;
    for (int i = 0; i < rooms; ++i) f.add(QString("room%1.example").arg(i));
    f.add("room0.example"); // listed twice: the first row and the last
    for (int i = 0; i < rooms; ++i) f.fail(QString("room%1.example").arg(i));
    ASSERT_EQ(f.center.openCount(), rooms);

    const qint64 before = f.center.eventsLookedAt();
    QSignalSpy counts(&f.center, &eventCenter::openCountChanged);
    const int leaving = 50;
    for (int i = 0; i < leaving; ++i) f.remove(2, 2); // the rooms of rows 2 to 51, one at a time
    EXPECT_EQ(f.center.eventsLookedAt() - before, leaving);
    EXPECT_EQ(f.center.openCount(), rooms - leaving);
    EXPECT_EQ(counts.count(), leaving);
    for (int i = 1; i <= leaving; ++i) EXPECT_EQ(f.openOf(QString("room%1.example").arg(i)), 0) << i;
    EXPECT_EQ(f.openOf(QString("room%1.example").arg(leaving + 1)), 1);

    // The first row goes; the same room is still listed in the last.
    f.remove(1, 1);
    EXPECT_EQ(f.openOf("room0.example"), 1);
    f.remove(f.list.roomCount(), f.list.roomCount());
    EXPECT_EQ(f.openOf("room0.example"), 0);
    EXPECT_EQ(f.center.eventsLookedAt() - before, leaving + 1);

    f.list.roomDeleteAll();
    EXPECT_EQ(f.center.openCount(), 0);
    EXPECT_EQ(f.center.eventsLookedAt() - before, rooms);
}

namespace {

// A room's history as the history window asks for it, waited for on this thread.
roomHistory historyOf(eventCenter& c, const QString& host)
{
    std::optional<roomHistory> got;
    QObject receiver;
    c.recorder().queryRoom(host, 0, QDateTime::currentMSecsSinceEpoch() + 60000, &receiver,
                           [&](const roomHistory& h) { got = h; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return got.has_value(); }, 20000));
    return got.value_or(roomHistory{});
}

} // namespace

// A worn lamp and a pressed security button are open when their rooms stop answering for a
// while, one refusing connections and one holding them without a reply, and then answer
// again: nothing was repaired, so each problem stays the one event it was, never cleared,
// told once. Only the outage opens and closes an event of its own; the history tells the
// alarm raised once and never cleared.
TEST_F(roomEvents, anOutageLeavesTheAlertsAndTheLampOfARoomAsTheyWereNeitherClearedNorOpenedAgain)
{
    struct outage {
        const char* how;
        QString worn, alerting;
        QString kind; // the outage's own event
        std::function<void(roomsim::roomSimulator&, int room, bool down)> cut;
    };
    const std::vector<outage> outages = {
        {"refused", "127.0.23.40", "127.0.23.41", "Networking error",
         [](roomsim::roomSimulator& sim, int room, bool down) { sim.setOnline(room, !down); }},
        {"no reply", "127.0.23.42", "127.0.23.43", "HTTP Timout",
         [](roomsim::roomSimulator& sim, int room, bool down) {
             if (down) sim.setFault(room, roomsim::faultSpec(roomsim::faultKind::noReply));
             else sim.clearFault(room);
         }},
    };
    QHash<QString, int> simRoom;
    for (const outage& o : outages) {
        simRoom[o.worn] = sim.addRoom({o.worn, 80, roomsim::deviceKind::panel});
        simRoom[o.alerting] = sim.addRoom({o.alerting, 80, roomsim::deviceKind::controller});
        sim.update(simRoom[o.worn], [](roomsim::roomState& st) {
            st.lampHours = 2820; // 94% of 3000
            st.lampMaxHours = 3000;
        });
        sim.update(simRoom[o.alerting], [](roomsim::roomState& st) { st.alerts = 0x1000; });
    }
    ASSERT_TRUE(testsupport::startSimulator(sim));

    eventCenter center;
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(storePath());
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    pollCounter count(rooms.list);
    center.watchRooms(&rooms.list);
    QHash<QString, int> added; // host|kind -> events opened
    QObject::connect(&center, &eventCenter::eventAdded, [&](int i) {
        const eventRecord& e = center.events()[size_t(i)];
        ++added[e.host + '|' + e.kind];
    });
    for (const outage& o : outages) {
        rooms.add(o.worn);
        rooms.add(o.alerting);
    }
    const QString alarm = "Security Button Pressed!";
    auto problemsOpen = [&] {
        return std::all_of(outages.begin(), outages.end(), [&](const outage& o) {
            return openOf(center, o.worn, eventKinds::lampKind) == 1 && openOf(center, o.alerting, alarm) == 1;
        });
    };
    ASSERT_TRUE(testsupport::waitUntil(problemsOpen, 20000));
    QHash<QString, qint64> idOf;
    for (const outage& o : outages) {
        idOf[o.worn] = find(center, o.worn, eventKinds::lampKind)->id;
        idOf[o.alerting] = find(center, o.alerting, alarm)->id;
    }

    // Down long enough for the outage to open its own event and for a problem that had
    // really gone to have closed by then, and then some.
    const int polls = center.settings().polls;
    for (const outage& o : outages)
        for (const QString& h : {o.worn, o.alerting}) o.cut(sim, simRoom[h], true);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return std::all_of(outages.begin(), outages.end(), [&](const outage& o) {
                return openOf(center, o.worn, o.kind) == 1 && openOf(center, o.alerting, o.kind) == 1;
            });
        },
        30000));
    QHash<QString, int> downAt;
    for (const QString& h : simRoom.keys()) downAt[h] = count.polls.value(h);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return std::all_of(simRoom.keyBegin(), simRoom.keyEnd(),
                               [&](const QString& h) { return count.polls.value(h) >= downAt[h] + polls; });
        },
        30000));
    for (const outage& o : outages) {
        SCOPED_TRACE(o.how);
        EXPECT_TRUE(find(center, o.worn, eventKinds::lampKind)->isOpen());
        EXPECT_TRUE(find(center, o.alerting, alarm)->isOpen());
    }

    // Back: the outage's events close, the problems go on as they were.
    for (const outage& o : outages)
        for (const QString& h : {o.worn, o.alerting}) o.cut(sim, simRoom[h], false);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return std::all_of(outages.begin(), outages.end(), [&](const outage& o) {
                return openOf(center, o.worn, o.kind) == 0 && openOf(center, o.alerting, o.kind) == 0;
            });
        },
        30000));
    QHash<QString, int> backAt;
    for (const QString& h : simRoom.keys()) backAt[h] = count.polls.value(h);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return std::all_of(simRoom.keyBegin(), simRoom.keyEnd(),
                               [&](const QString& h) { return count.polls.value(h) >= backAt[h] + polls + 1; });
        },
        30000));
    EXPECT_EQ(center.openCount(), 2 * int(outages.size()));
    for (const outage& o : outages) {
        SCOPED_TRACE(o.how);
        for (const auto& [host, kind] : {std::pair{o.worn, eventKinds::lampKind}, std::pair{o.alerting, alarm}}) {
            const eventRecord* e = find(center, host, kind);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->id, idOf[host]) << kind.toStdString();
            EXPECT_TRUE(e->isOpen()) << kind.toStdString();
            EXPECT_EQ(added.value(host + '|' + kind), 1) << kind.toStdString();
        }
        for (const QString& h : {o.worn, o.alerting}) EXPECT_EQ(added.value(h + '|' + o.kind), 1) << h.toStdString();
        const roomHistory h = historyOf(center, o.alerting);
        ASSERT_EQ(h.alerts.size(), 1u);
        EXPECT_EQ(h.alerts[0].value, 1);
        EXPECT_EQ(h.alerts[0].text, alarm);
    }
}

// A team's events come from its pollers, numbered there. A room's state tells which of its
// events are still open; the closed ones the list took stay known by their number, so the
// same events told again (a console's reconnect asks the last days again) add nothing,
// whichever came first.
TEST(eventsOfElsewhere, aClosedEventToldAgainAfterTheRoomsOpenEventsAddsNothing)
{
    eventCenter center;
    const QString host = "10.0.0.1";
    eventRecord closed, open;
    closed.id = 3;
    open.id = 4;
    closed.host = open.host = host;
    closed.kind = open.kind = "Lamp life";
    closed.opened = QDateTime::currentDateTimeUtc().addDays(-2);
    closed.cleared = closed.opened.addSecs(600);
    open.opened = closed.opened.addDays(1);
    center.takeClosedEvents("poller-a", {closed});
    center.takeEvent("poller-a", open.id, open);
    ASSERT_EQ(center.events().size(), 2u);
    // The room's state: nothing open any more.
    center.keepOpenOnly("poller-a", host, {});
    EXPECT_EQ(center.openCount(), 0);
    center.takeClosedEvents("poller-a", {closed});
    eventRecord openCleared = open;
    openCleared.cleared = open.opened.addSecs(60);
    center.takeClosedEvents("poller-a", {openCleared});
    center.takeEvent("poller-a", closed.id, closed);
    EXPECT_EQ(center.events().size(), 2u);
    // Another poller's event of the same number is another event.
    center.takeClosedEvents("poller-b", {closed});
    EXPECT_EQ(center.events().size(), 3u);
}
