// The work a room does per reply and the memory it keeps, counted rather than timed: heap
// blocks asked for per poll, bytes kept per room.
#include "tests/support/allocationCount.h"
#include "roomTestSupport.h"
#include "platform/settingsStore.h"
#include "tests/support/tempUserDirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace roomtest;
using testsupport::allocationCount;
using testsupport::heapBytesInUse;

namespace {

// A connection with nothing behind it: what the room asks of it costs nothing here, so the
// blocks counted are the room's.
class quietConn : public httpClientCls2 {
public:
    quietConn() : httpClientCls2(noWorker{}) {}
    void reply(const QByteArray& hdr, const QByteArray& body) { emit httpReturn(200, 0, hdr, body, true); }
    void tick() { emit timerExpiry(); }
};

// A room list that counts what reaches it.
class countingList : public iRoomList {
public:
    countingList() { roomServices::setRoomList(this); }
    ~countingList() override { roomServices::setRoomList(nullptr); }
    void updateRowData(const QString&) override { ++redraws; }
    void updateOpenConnections(bool) override { ++connectionNews; }
    void roomPolled(roomObj&, roomNews) override { ++polled; }
    qint64 redraws = 0, connectionNews = 0, polled = 0;
};

struct pollKind {
    const char* name;
    bool tqx;
    bool changing; // the volume changes on every page (a change line at level 2); else only the clock
    qint32 level;
};

// Two pages of a device that differ in the clock and, when asked, in the volume.
std::pair<QByteArray, QByteArray> pagesOf(const pollKind& k)
{
    const QByteArray clockKey = k.tqx ? "tC" : "g";
    const QByteArray volumeKey = k.tqx ? "v" : "8";
    page p = k.tqx ? tqxPage() : panelPage();
    const QByteArray a = p.set(clockKey, "12:00:01").set(volumeKey, "3").text();
    const QByteArray b = p.set(clockKey, "12:00:02").set(volumeKey, k.changing ? "4" : "3").text();
    return {a, b};
}

} // namespace

// A poll whose page changed only in its clock asks for the request's address alone; a page
// that changed is parsed with a bounded number of blocks, and the change line that level 2
// writes for it costs none (the line, its time and the file's path are made in buffers
// kept for the thread). What each poll hands the room list is counted too.
TEST(roomCost, heapBlocksPerPoll)
{
    testsupport::tempUserDirs dirs;
    countingList list;
    struct row {
        pollKind kind;
        double maxBlocks;
    };
    // clang-format off
    const row rows[] = {
        {{"panel, changes, logging off",    false, true,  0}, 10},
        {{"panel, changes, level 2",        false, true,  2}, 10},
        {{"panel, clock only, logging off", false, false, 0}, 1},
        {{"panel, clock only, level 2",     false, false, 2}, 1},
        {{"tqx, changes, logging off",      true,  true,  0}, 6},
        {{"tqx, changes, level 2",          true,  true,  2}, 6},
        {{"tqx, clock only, logging off",   true,  false, 0}, 1},
    };
    // clang-format on
    for (const row& x : rows) {
        const pollKind& k = x.kind;
        auto* conn = new quietConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.0.2.40", 1, 5, dirs.root(), k.level);
        const auto pages = pagesOf(k);
        const QByteArray hdr = k.tqx ? tqxHeader() : panelHeader();
        auto poll = [&](int i) {
            conn->reply(hdr, i % 2 ? pages.second : pages.first);
            conn->tick();
        };
        for (int i = 0; i < 4; ++i) poll(i); // the thread's buffers grown, the values kept
        constexpr int polls = 40;
        const qint64 linesBefore = roomObjTestAccess::changeLinesMade(room);
        const qint64 connectionNews = list.connectionNews, polled = list.polled, redraws = list.redraws;
        allocationCount count;
        for (int i = 0; i < polls; ++i) poll(i);
        const double perPoll = double(count.blocks()) / polls;
        // What reaches the room list per poll: the connection opened and closed, the reply
        // handled, and the row drawn again only when the page changed more than its clock.
        EXPECT_EQ(list.connectionNews - connectionNews, 2 * polls) << k.name;
        EXPECT_EQ(list.polled - polled, polls) << k.name;
        EXPECT_EQ(list.redraws - redraws, k.changing ? polls : 0) << k.name;
        ASSERT_TRUE(room.dataIsValid) << k.name;
        // The pages did what the row says: a change line on every poll at level 2.
        EXPECT_EQ(roomObjTestAccess::changeLinesMade(room) - linesBefore, k.changing && k.level == 2 ? polls : 0)
            << k.name;
        EXPECT_LE(perPoll, x.maxBlocks) << k.name;
    }
}

// Opening a long list starts every room at once. Below level 3 a room's start asks its
// worker nothing (a new connection object's traces are off, and the status line the
// worker would answer with is written at levels 3 and 4 only); levels 3 and 4 ask, and so
// does a room whose traces go off again. The start itself takes a bounded number of heap
// blocks: the host is checked in place, the status line heard from the first question on.
TEST(roomCost, aRoomStartsWithoutAWorkerRoundTripBelowLevelThree)
{
    testsupport::tempUserDirs dirs;
    countingList list;
    struct askedConn : quietConn {
        std::vector<bool> asked;
        void debugOn(bool state) override { asked.push_back(state); }
    };
    struct row {
        qint32 level;
        std::vector<bool> asked;
    };
    const row rows[] = {{0, {}}, {2, {}}, {3, {false}}, {4, {true}}};
    for (const row& x : rows) {
        auto* conn = new askedConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.0.2.40", 1, 5, dirs.root(), x.level);
        EXPECT_EQ(conn->asked, x.asked) << "level " << x.level;
    }
    {
        auto* conn = new askedConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.0.2.40", 1, 5, dirs.root(), 0);
        for (qint32 level : {4, 0, 1, 3}) room.setLoggingLvl(level);
        EXPECT_EQ(conn->asked, (std::vector<bool>{true, false, false}));
    }
    const QSet<QString> noNotes;
    for (const char* host : {"127.0.2.40", "projector-12.hall-b.example.edu"}) {
        std::optional<roomObj> room;
        qint64 blocks = 0;
        {
            allocationCount count;
            room.emplace(std::make_unique<quietConn>());
            room->notesFilesPresent = &noNotes; // as the list starts its rooms: the log folder read once
            room->startMonitoring(QString::fromLatin1(host), 1, 5, dirs.root(), 0);
            blocks = count.blocks();
        }
        ASSERT_TRUE(room->hostAccepted()) << host;
        EXPECT_LE(blocks, 33) << host;
    }
}

// What a polled room keeps on the heap, connection double and all: rooms of both kinds, each
// polled with two pages. The bound holds a room list of 50,000 rooms well inside the
// program's share of memory; a member or a copy per room more shows here.
TEST(roomCost, heapBytesPerRoom)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    const pollKind panel{"panel", false, true, 2}, tqx{"tqx", true, true, 2};
    const auto panelPages = pagesOf(panel), tqxPages = pagesOf(tqx);
    constexpr int rooms = 200;
    std::vector<std::unique_ptr<roomObj>> kept;
    kept.reserve(rooms + 1);
    qint64 before = 0;
    // The first room grows the thread's buffers and is not counted.
    for (int i = -1; i < rooms; ++i) {
        if (i == 0) before = heapBytesInUse();
        auto* conn = new quietConn;
        kept.push_back(std::make_unique<roomObj>(std::unique_ptr<httpClientCls2>(conn)));
        kept.back()->startMonitoring(QString("127.0.3.%1").arg(i + 2), 1, 5, dirs.root(), 2);
        const bool isTqx = (i & 1) != 0;
        const auto& [a, b] = isTqx ? tqxPages : panelPages;
        const QByteArray hdr = isTqx ? tqxHeader() : panelHeader();
        conn->reply(hdr, a);
        conn->tick();
        conn->reply(hdr, b);
        conn->tick();
        ASSERT_TRUE(kept.back()->dataIsValid);
    }
    const qint64 perRoom = (heapBytesInUse() - before) / rooms;
    EXPECT_LE(perRoom, 3800) << "bytes per room";
    EXPECT_GT(perRoom, qint64(sizeof(roomObj))); // the count saw the rooms
}

// Only a tooltip reads a room's schedule text: a page whose schedule changed costs no more
// than one that changed elsewhere, and the text, made when it is read, is the last page's.
TEST(roomCost, theScheduleTextIsMadeWhenReadNotOnEveryPage)
{
    testsupport::tempUserDirs dirs;
    countingList list;
    for (const bool tqx : {false, true}) {
        const char* kind = tqx ? "tqx" : "panel";
        auto* conn = new quietConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.0.2.41", 1, 5, dirs.root(), 0);
        const QByteArray hdr = tqx ? tqxHeader() : panelHeader();
        const QByteArray volumeKey = tqx ? "v" : "8", schedKey = tqx ? "E0" : "j01";
        const QByteArray early = tqx ? "7F,0101,1231,08:00-c8," : "08:00 ";
        const QByteArray late = tqx ? "7F,0101,1231,09:30-c8," : "09:30 ";
        page p = tqx ? tqxPage() : panelPage();
        const QByteArray a = p.set(volumeKey, "3").set(schedKey, early).text();
        const QByteArray b = p.set(volumeKey, "4").text();
        const QByteArray c = p.set(schedKey, late).text();
        // Blocks per poll over pages that alternate between first and second.
        auto blocksPerPoll = [&](const QByteArray& first, const QByteArray& second) {
            for (int i = 0; i < 4; ++i) conn->reply(hdr, i % 2 ? second : first), conn->tick();
            constexpr int polls = 40;
            allocationCount count;
            for (int i = 0; i < polls; ++i) conn->reply(hdr, i % 2 ? second : first), conn->tick();
            return double(count.blocks()) / polls;
        };
        const double volumeOnly = blocksPerPoll(a, b);
        const double scheduleToo = blocksPerPoll(a, c);
        EXPECT_LE(scheduleToo, volumeOnly + 0.25) << kind;
        ASSERT_TRUE(room.dataIsValid) << kind;
        EXPECT_TRUE(room.schedInfo().contains(tqx ? "09:30" : "09:30 ")) << kind;
        EXPECT_FALSE(room.schedInfo().contains("08:00")) << kind;
        // Made once: reading it again costs nothing.
        allocationCount again;
        EXPECT_EQ(room.schedInfo(), room.schedInfo());
        EXPECT_EQ(again.blocks(), 0) << kind;
    }
}

// A room that never polls (a team's console adds tens of thousands at once) has credentials
// as its state says: its start looks none up in this program's settings, where one stored
// for the same host belongs to a room polled here.
TEST(roomCost, aRoomThatNeverPollsLooksUpNoCredentialsAsItStarts)
{
    testsupport::tempUserDirs dirs;
    countingList list;
    platform::saveSetting(platform::programName, QStringLiteral("roomAuth"), QStringLiteral("10.0.0.9"),
                          QStringLiteral("admin:secret"));
    roomObj polled(std::make_unique<quietConn>());
    polled.startMonitoring("10.0.0.9", 1, 5, QString(), 0);
    EXPECT_TRUE(polled.credentialsPresent());
    const std::unique_ptr<roomObj> unpolled = roomObj::unpolled();
    unpolled->startMonitoring("10.0.0.9", 1, 5, QString(), 0);
    EXPECT_FALSE(unpolled->credentialsPresent());
}

// A poller compares each polled room with the values of its last published state. A page
// that changed only in its clock leaves every value the room holds as it was taken: the
// comparison reads no byte of text (each text is still the one taken) and asks for no heap
// block; a page that changed is told apart.
TEST(roomCost, aPollThatChangedNothingComparesNoText)
{
    testsupport::tempUserDirs dirs;
    countingList list;
    const pollKind kinds[] = {
        {"panel, clock only", false, false, 0},
        {"tqx, clock only", true, false, 2},
        {"panel, changes", false, true, 0},
        {"tqx, changes", true, true, 2},
    };
    for (const pollKind& k : kinds) {
        auto* conn = new quietConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.0.2.42", 1, 5, dirs.root(), k.level);
        const auto pages = pagesOf(k);
        const QByteArray hdr = k.tqx ? tqxHeader() : panelHeader();
        conn->reply(hdr, pages.first);
        conn->tick();
        ASSERT_TRUE(room.dataIsValid) << k.name;
        room.takeState(); // the schedule text made, as the first state published makes it
        std::shared_ptr<const roomObj::stateTaken> taken;
        {
            // What a poller keeps of each room of its list: the texts are the room's own.
            allocationCount kept;
            taken = room.takeState();
            EXPECT_LE(kept.bytes(), 1000) << k.name;
            EXPECT_LE(kept.blocks(), 4) << k.name;
        }
        qint64 bytes = 0, blocks = 0, same = 0;
        constexpr int polls = 40;
        for (int i = 1; i <= polls; ++i) {
            conn->reply(hdr, i % 2 ? pages.second : pages.first);
            conn->tick();
            allocationCount count;
            const bool unchanged = room.sameState(*taken, &bytes);
            blocks += count.blocks();
            same += unchanged;
            if (!unchanged) taken = room.takeState(); // as a poller keeps the state it published
        }
        EXPECT_EQ(same, k.changing ? 0 : polls) << k.name;
        if (k.changing) continue;
        EXPECT_EQ(bytes, 0) << k.name;
        EXPECT_EQ(blocks, 0) << k.name;
    }
}
