// The room list itself and the queries and actions over the selected rows.
#include "roomlistTestSupport.h"

#include "platform/settingsStore.h"
#include "roomlist/roomGridModel.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/waitUntil.h"

#include "tests/support/allocationCount.h"

#include <QDir>
#include <QFile>

#include <ctime>

using rltest::listFixture;
using rltest::makeLivePanel;

namespace {

class selection : public listFixture {
protected:
    std::vector<roomtest::fakeConn*> conns;
    roomtest::fakeShell shell;

    void SetUp() override
    {
        listFixture::SetUp();
        list.setRoomMaker([this] {
            auto c = std::make_unique<roomtest::fakeConn>();
            conns.push_back(c.get());
            return std::make_unique<roomObj>(std::move(c));
        });
    }
    void addRooms(int n)
    {
        for (int i = 1; i <= n; ++i) add(QString("10.0.0.%1").arg(i));
    }
};

TEST_F(selection, roomsAreAddedDeletedAndListed)
{
    list.roomAdd("", 2);
    EXPECT_EQ(list.roomCount(), 0);
    EXPECT_EQ(list.getRoomList(), "");
    addRooms(4);
    list.room(2)->setLoggingLvl(0);
    EXPECT_EQ(grid.Rows(), 5);
    EXPECT_EQ(cellText(3, "Host"), "10.0.0.3");
    EXPECT_EQ(list.getRoomList(), "10.0.0.1;2\r\n10.0.0.2;0\r\n10.0.0.3;2\r\n10.0.0.4;2\r\n");
    EXPECT_TRUE(list.roomAlreadyExists("10.0.0.2"));
    EXPECT_FALSE(list.roomAlreadyExists("10.0.0.2 "));
    // Selection from row 0 to 3: rooms 3, 2 and 1 go, the header row stays.
    select(3, 0);
    list.roomDelete();
    EXPECT_EQ(hosts(), QStringList({"10.0.0.4"}));
    EXPECT_EQ(grid.Rows(), 2);
    EXPECT_EQ(cellText(1, "Host"), "10.0.0.4");
    list.roomDeleteAll();
    EXPECT_EQ(grid.Rows(), 1);
    list.roomDelete(); // on an empty list it only redraws
    EXPECT_EQ(grid.Rows(), 1);
}

TEST_F(selection, rowUpdateRepaintsTheFirstRoomOfAHost)
{
    add("hall").dataIsValid = true;
    add("lab").dataIsValid = true;
    add("hall").dataIsValid = true;
    // Rows are rendered when read: both rows of the host have been drawn once.
    EXPECT_EQ(cellText(1, "Name"), "");
    EXPECT_EQ(cellText(3, "Name"), "");
    list.room(1)->setRoomName("first");
    list.room(3)->setRoomName("second");
    list.updateRowData("hall");
    EXPECT_EQ(cellText(1, "Name"), "first");
    EXPECT_EQ(cellText(3, "Name"), "");
    list.updateRowData("nowhere"); // changes nothing
    // After the order changed, the row is still found.
    list.setSortColumn(pos("Host"));
    list.setSortDirAsc(false);
    list.room(2)->setRoomName("renamed");
    list.updateRowData(list.room(2)->roomFQDN());
    EXPECT_EQ(cellText(2, "Name"), "renamed");
}

// A room is found by its host whatever the list did to its rows since: sorted, rows
// deleted, a host listed twice (its first row), rooms added after the index was rebuilt.
TEST_F(selection, aRoomIsFoundByItsHostAfterEveryChangeOfTheRows)
{
    add("hall");
    add("lab");
    add("hall");
    add("aula");
    const auto found = [&](const QString& host) {
        const roomObj* r = list.room(host);
        const int row = list.rowOf(host);
        EXPECT_EQ(r, row == 0 ? nullptr : list.room(row)) << host.toStdString();
        return r ? r->roomFQDN() + "@" + QString::number(row) : QStringLiteral("-");
    };
    const auto all = [&] {
        return QStringList{found("hall"), found("lab"), found("aula"), found("gym"), found(""), found("hall ")};
    };
    EXPECT_EQ(all(), QStringList({"hall@1", "lab@2", "aula@4", "-", "-", "-"}));
    EXPECT_EQ(list.room("hall"), list.room(1));
    EXPECT_TRUE(list.roomAlreadyExists("aula"));
    EXPECT_FALSE(list.roomAlreadyExists("gym"));
    list.setSortColumn(pos("Host"));
    list.setSortDirAsc(false);
    ASSERT_EQ(hosts(), QStringList({"lab", "hall", "hall", "aula"}));
    EXPECT_EQ(all(), QStringList({"hall@2", "lab@1", "aula@4", "-", "-", "-"}));
    select(1, 2); // lab and the first hall go
    list.roomDelete();
    EXPECT_EQ(all(), QStringList({"hall@1", "-", "aula@2", "-", "-", "-"}));
    list.setSortColumn(0);
    add("gym");
    EXPECT_EQ(all(), QStringList({"hall@1", "-", "aula@2", "gym@3", "-", "-"}));
    list.roomRemove("hall");
    EXPECT_EQ(all(), QStringList({"-", "-", "aula@1", "gym@2", "-", "-"}));
    EXPECT_FALSE(list.roomAlreadyExists("hall"));
    list.roomDeleteAll();
    EXPECT_EQ(all(), QStringList({"-", "-", "-", "-", "-", "-"}));
}

TEST_F(selection, rowUpdatesReachTheViewsOncePerTurnOfTheEventLoopAndUnreadRowsHoldNoCells)
{
    addRooms(300);
    QCoreApplication::processEvents();
    // No view reads the rows: none holds cells, however often its room changes.
    EXPECT_EQ(grid.model()->rowsHoldingCells(), 0);
    std::vector<std::pair<int, int>> told;
    QObject::connect(grid.model(), &QAbstractItemModel::dataChanged, &grid,
                     [&](const QModelIndex& a, const QModelIndex& b) { told.emplace_back(a.row(), b.row()); });
    const auto covered = [&](int gridRow) {
        for (const auto& [top, bottom] : told)
            if (top <= gridRow - 1 && gridRow - 1 <= bottom) return true;
        return false;
    };
    struct {
        const char* what;
        int step;             // every step-th room of the list polls
        size_t mostAnnounced; // dataChanged signals for the whole round
    } rounds[] = {
        {"a few rooms: each row on its own", 100, 3},
        {"a hundred rooms apart: one announcement over them", 3, 1},
        {"every room: one run", 1, 1},
    };
    for (const auto& round : rounds) {
        told.clear();
        for (int r = 1; r <= 300; r += round.step) list.updateRowData(list.room(r)->roomFQDN());
        EXPECT_TRUE(told.empty()) << round.what; // nothing before the event loop runs
        QCoreApplication::processEvents();
        EXPECT_LE(told.size(), round.mostAnnounced) << round.what;
        for (int r = 1; r <= 300; r += round.step) EXPECT_TRUE(covered(r)) << round.what << ' ' << r;
        if (round.step == 100)
            for (const auto& [top, bottom] : told) EXPECT_EQ(top, bottom) << round.what;
    }
    EXPECT_EQ(grid.model()->rowsHoldingCells(), 0);
    EXPECT_EQ(cellText(7, "Host"), "10.0.0.7");
    EXPECT_EQ(grid.model()->rowsHoldingCells(), 1);
}

TEST_F(selection, settingsReachEveryRoom)
{
    EXPECT_EQ(list.refreshIntVal(), 1);
    EXPECT_EQ(list.timeoutIntval(), 5);
    EXPECT_EQ(list.LoggingPath(), dirs.dataHome());
    addRooms(2);
    list.setTimeoutIntval(9);
    list.setRefreshIntVal(3);
    list.setLoggingPath("/var/log/rooms/");
    EXPECT_EQ(list.LoggingPath(), "/var/log/rooms");
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(list.room(r)->timeoutInterval(), 9);
        EXPECT_EQ(list.room(r)->refreshInterval(), 3);
        EXPECT_EQ(list.room(r)->logPath, "/var/log/rooms/");
    }
    EXPECT_EQ(platform::getSetting("Vistrel", "General", "TCPTimeoutInt"), "9");
    list.setLoggingPath("C:\\logs\\");
    EXPECT_EQ(list.LoggingPath(), "C:\\logs\\");
    QString status;
    QObject::connect(&list, &vistrelObj::statusBarText, [&](const QString& t) { status = t; });
    const qint32 open = list.openConnections();
    list.updateOpenConnections(false);
    // The panel is told a moment later, of the count as it stands then.
    EXPECT_TRUE(testsupport::waitUntil([&] { return status == QString::number(open - 1) + "/2"; }));
}

TEST_F(selection, queriesOverTheSelectedRooms)
{
    EXPECT_FALSE(list.canPerformAction(evActionReset));
    EXPECT_EQ(list.getMaxInputSelection(), 8);
    EXPECT_FALSE(list.isProductType(ptTQX));
    addRooms(3);
    for (int r = 1; r <= 3; ++r) {
        makeLivePanel(*list.room(r));
        list.room(r)->setProjectorPower(eLampState::On);
    }
    list.room(2)->setProjectorPower(eLampState::Off);
    select(0, 0);
    EXPECT_FALSE(list.canPerformAction(evActionPowerOn));
    EXPECT_TRUE(list.isProductType(ptTQX)); // no room row selected
    // Selected from the bottom up: the same three rooms.
    select(3, 1);
    EXPECT_TRUE(list.canPerformAction(evActionPowerOn)); // only the middle room may
    select(3, 3);
    EXPECT_FALSE(list.canPerformAction(evActionPowerOn));
    select(3, 1);
    for (qint32 code : {0, 1, 33, 34, 35}) EXPECT_FALSE(list.canPerformAction(code)) << code;
    list.room(3)->setProductType(ptTQX);
    EXPECT_EQ(list.getMaxInputSelection(), 4);
    EXPECT_FALSE(list.isProductType(ptTQX));
    select(3, 3);
    EXPECT_EQ(list.getMaxInputSelection(), 8);
    EXPECT_TRUE(list.isProductType(ptTQX));
}

TEST_F(selection, actionsReachEachSelectedRoomInRowOrder)
{
    addRooms(3);
    select(3, 2);
    list.setLoggingLevel(4);
    EXPECT_EQ(list.room(1)->LoggingLvl(), 2);
    EXPECT_EQ(list.room(2)->LoggingLvl(), 4);
    EXPECT_EQ(cellText(3, "logging"), "4");
    gConfigUtilPath = "/opt/maker/cfgutil";
    list.openConfigUtil();
    gConfigUtilPath.clear();
    ASSERT_EQ(shell.started.size(), 2);
    EXPECT_EQ(shell.started[0].args, QStringList({"10.0.0.2"}));
    EXPECT_EQ(shell.started[1].args, QStringList({"10.0.0.3"}));
    list.openURL();
    ASSERT_EQ(shell.opened.size(), 2);
    EXPECT_EQ(shell.opened[0].toString(), "http://10.0.0.2");
    // An action goes to each selected room's machine.
    list.sendHTTPCmd(evActionReset, "");
    EXPECT_NE(roomObjTestAccess::lastEv(*list.room(1)), evActionReset);
    EXPECT_EQ(roomObjTestAccess::lastEv(*list.room(2)), evActionReset);
    EXPECT_EQ(roomObjTestAccess::lastEv(*list.room(3)), evActionReset);
}

// An action the room list offers for a room is the action the room carries out, and one it
// refuses the room leaves alone. The volume is the one the machine takes unasked (the room
// list asked first), so its levels act whatever the room's state.
TEST_F(selection, aRoomCarriesOutExactlyTheActionsItIsOffered)
{
    struct roomCase {
        const char* name;
        bool tqx;
        qint32 lamp;
        bool locked, polling, valid;
    };
    const roomCase cases[] = {
        {"panel on", false, eLampState::On, false, true, true},
        {"panel off", false, eLampState::Off, false, true, true},
        {"panel locked", false, eLampState::Off, true, true, true},
        {"interface not polling", false, eLampState::Off, false, false, true},
        {"panel without valid data", false, eLampState::On, false, true, false},
        {"controller on", true, eLampState::On, false, true, true},
        {"controller off", true, eLampState::Off, false, true, true},
    };
    int n = 0;
    for (const roomCase& c : cases) {
        for (qint32 code = evActionPowerOff; code <= evActionStopMonitor; ++code) {
            roomObj& r = add(QString("10.1.%1.%2").arg(n / 200).arg(n % 200 + 1));
            ++n;
            roomtest::fakeConn& conn = *conns.back();
            conn.reply(200, (c.tqx ? roomtest::tqxPage() : roomtest::panelPage()).text(),
                       c.tqx ? roomtest::tqxHeader() : roomtest::panelHeader());
            ASSERT_EQ(roomObjTestAccess::state(r), cStateQuiescent) << c.name;
            r.setProjectorPower(c.lamp);
            r.setPanelLocked(c.locked);
            r.setWevloIsPolling(c.polling);
            r.dataIsValid = c.valid;
            select(list.roomCount(), list.roomCount());
            const bool offered = list.canPerformAction(code);
            const size_t before = conn.sent.size();
            list.sendHTTPCmd(code, "");
            const bool acted = conn.sent.size() > before || roomObjTestAccess::state(r) != cStateQuiescent;
            const bool unasked = code >= evActionVol0 && code <= evActionVol7;
            EXPECT_EQ(acted, offered || unasked) << c.name << ", code " << code;
        }
    }
}

TEST_F(selection, viewLogStopsAtTheFirstLogThatCannotOpen)
{
    testsupport::fakeMessageBox boxes;
    addRooms(3);
    QDir().mkpath(dirs.dataHome());
    for (const char* h : {"10.0.0.1", "10.0.0.3"}) {
        QFile f(dirs.dataHome() + "/" + h + ".log");
        ASSERT_TRUE(f.open(QIODevice::Append));
    }
    QFile::remove(dirs.dataHome() + "/10.0.0.2.log");
    shell.opened.clear();
    select(1, 3);
    list.ViewLog();
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_TRUE(shell.opened[0].toLocalFile().endsWith("/10.0.0.1.log"));
    EXPECT_EQ(boxes.boxes.size(), 1);
}

TEST_F(selection, credentialsARoomRefusesAreToldOnce)
{
    testsupport::fakeMessageBox boxes;
    addRooms(3);
    select(1, 3);
    list.setUserIdPassword("admin", QString::fromUtf8("\u20ac-secret")); // the euro sign is not Latin-1
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, roomObj::credentialsNotLatin1Text);
    boxes.boxes.clear();
    list.setUserIdPassword("admin", "secret");
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(selection, selectionSurvivesRedrawsAndShrinks)
{
    addRooms(5);
    select(4, 5);
    list.populateGrid();
    EXPECT_EQ(grid.Row(), 4);
    EXPECT_EQ(grid.RowSel(), 5);
    EXPECT_EQ(grid.HighLight(), 2);
    select(5, 5);
    list.roomDelete();
    EXPECT_EQ(grid.Row(), 4); // clipped to the last row
    list.roomDeleteAll();
    EXPECT_EQ(grid.Row(), 0);
    EXPECT_EQ(grid.HighLight(), 0);
}

TEST_F(selection, tooltipsByCell)
{
    struct tipRecorder : iGridToolTip {
        void setBackColor(qint32 c) override { colour = c; }
        void setToolText(const QString& t) override { text = t; }
        qint32 colour = 0;
        QString text = "unset";
    } tip;
    list.setToolTip(&tip);
    addRooms(2);
    list.moreInfo(0, pos("Lamp") - 1, false);
    EXPECT_EQ(tip.text, "Projector Lamp Lifespan");
    EXPECT_EQ(tip.colour, colourYellow);
    list.moreInfo(2, pos("Host") - 1, false);
    EXPECT_EQ(tip.text, "10.0.0.2");
    EXPECT_EQ(tip.colour, colourWhite);
    list.moreInfo(2, pos("Host") - 1, true);
    EXPECT_TRUE(tip.text.contains("RoomState="));
    EXPECT_EQ(tip.colour, colourYellow);
    // Below the last room, or beside every cell: an empty tip, the colour unchanged.
    for (auto [row, col] : {std::pair(3, 0), std::pair(-1, 0), std::pair(1, -1), std::pair(1, 18)}) {
        tip.colour = 7;
        list.moreInfo(qint16(row), qint16(col), false);
        EXPECT_EQ(tip.text, "");
        EXPECT_EQ(tip.colour, 7);
    }
}

TEST_F(selection, sortKeepsTheSelectionOnTheSameRooms)
{
    for (const char* h : {"delta", "alpha", "charlie", "bravo"}) add(h);
    select(1, 1); // delta
    list.setSortColumn(pos("Host"));
    EXPECT_EQ(list.room(grid.Row())->roomFQDN(), "delta");
    EXPECT_EQ(list.room(grid.RowSel())->roomFQDN(), "delta");
    select(2, 3); // bravo to charlie
    list.setSortDirAsc(false);
    EXPECT_EQ(list.room(grid.Row())->roomFQDN(), "bravo");
    EXPECT_EQ(list.room(grid.RowSel())->roomFQDN(), "charlie");
}

TEST_F(selection, aListAddedAtOnceFindsTheNotesOfItsRoomsFromOneLookAtTheFolder)
{
    // Notes written before the list is opened, for one room of three; the folder also
    // holds a log, and a notes file of a room that is not in the list.
    const QString folder = list.LoggingPath();
    QDir().mkpath(folder);
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(folder + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("10.0.0.2.txt", "\"Projector bulb ordered\"\r\n");
    write("10.0.0.1.log", "a log line\r\n");
    write("10.9.9.9.txt", "\"elsewhere\"\r\n");
    {
        const vistrelObj::addingRooms adding(list);
        for (const char* host : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) list.roomAdd(host, 0);
        // A notes file written while the list is being added is not looked for again.
        write("10.0.0.4.txt", "\"late\"\r\n");
        list.roomAdd("10.0.0.4", 0);
    }
    EXPECT_EQ(list.room(1)->notes, "");
    EXPECT_EQ(list.room(2)->notes, "Projector bulb ordered");
    EXPECT_EQ(list.room(3)->notes, "");
    EXPECT_EQ(list.room(4)->notes, "");
    // A room added on its own reads its file as before.
    list.roomAdd("10.0.0.4", 0);
    EXPECT_EQ(list.room(5)->notes, "late");
    EXPECT_EQ(cellText(2, "Host"), "10.0.0.2");
}

// A team's rooms take their notes from their states: an adding for them reads no notes file,
// and neither the rooms nor the news of them wait for the adding's end.
TEST_F(selection, aListAddedWithoutNotesFilesReadsNoneAndTellsItsRoomsInPieces)
{
    const QString folder = list.LoggingPath();
    QDir().mkpath(folder);
    QFile f(folder + "/10.0.0.2.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\"Projector bulb ordered\"\r\n");
    f.close();
    QList<QStringList> told;
    QObject::connect(&list, &vistrelObj::roomsChanged,
                     [&](const QStringList& added, const QStringList&) { told << added; });
    {
        vistrelObj::addingRooms adding(list, false);
        list.roomAdd("10.0.0.1", 0);
        list.roomAdd("10.0.0.2", 0);
        adding.tell();
        EXPECT_EQ(told, QList<QStringList>{(QStringList{"10.0.0.1", "10.0.0.2"})});
        adding.tell(); // nothing new: nothing told
        list.roomAdd("10.0.0.3", 0);
    }
    EXPECT_EQ(told, (QList<QStringList>{{"10.0.0.1", "10.0.0.2"}, {"10.0.0.3"}}));
    EXPECT_EQ(list.room(2)->notes, "");
}

// Rooms are placed by their ranks, numbers read once for each room; the texts are compared
// only between rooms of one rank.
TEST_F(selection, roomsArePlacedByRankAndOnlyRoomsOfOneRankAreCompared)
{
    for (const char* host : {"delta", "alpha", "charlie", "bravo", "echo"}) list.roomAdd(host, 0);
    const QHash<QString, quint64> rank{{"alpha", 2}, {"bravo", 1}, {"charlie", 3}, {"delta", 3}, {"echo", 0}};
    qint32 ranked = 0, compared = 0;
    list.placeRooms(
        [&](const roomObj& r) {
            ++ranked;
            return rank.value(r.roomFQDN());
        },
        [&](const roomObj& a, const roomObj& b) {
            ++compared;
            EXPECT_EQ(rank.value(a.roomFQDN()), rank.value(b.roomFQDN()));
            return a.roomFQDN() < b.roomFQDN();
        });
    QStringList rows;
    for (int row = 1; row <= list.roomCount(); ++row) rows << list.room(row)->roomFQDN();
    EXPECT_EQ(rows, (QStringList{"echo", "bravo", "alpha", "charlie", "delta"}));
    EXPECT_EQ(cellText(1, "Host"), "echo");
    EXPECT_EQ(ranked, 5);
    EXPECT_LE(compared, 2);
}

// Rows placed or sorted: the index of hosts follows the rooms to their rows, so that the
// first look-up after a long list was placed does not make it again; a host listed twice is
// still found at its first row.
TEST_F(selection, placedRoomsAreFoundAtTheirNewRowsWithoutTheIndexMadeAgain)
{
    constexpr int rooms = 2000;
    QHash<QString, quint64> reversed; // host -> its place, the last added first
    for (int i = 0; i < rooms; ++i) {
        const QString host = QString("10.0.%1.%2").arg(i / 250).arg(i % 250);
        list.roomAdd(host, 0);
        reversed.insert(host, quint64(rooms - i));
    }
    ASSERT_EQ(list.rowOf("10.0.0.0"), 1); // the index made
    const auto byHost = [](const roomObj& a, const roomObj& b) { return a.roomFQDN() < b.roomFQDN(); };
    list.placeRooms([&](const roomObj& r) { return reversed.value(r.roomFQDN()); }, byHost);
    const QString first = QStringLiteral("10.0.0.0");
    {
        testsupport::allocationCount count;
        EXPECT_EQ(list.rowOf(first), rooms);
        EXPECT_EQ(count.blocks(), 0);
    }
    for (int row = 1; row <= rooms; ++row) ASSERT_EQ(list.rowOf(list.room(row)->roomFQDN()), row);

    list.roomAdd("10.0.0.5", 0); // listed twice: its first row is found, wherever the rows go
    list.placeRooms([&](const roomObj& r) { return r.roomFQDN() == "10.0.0.5" ? 0 : reversed.value(r.roomFQDN()); },
                    byHost);
    EXPECT_EQ(list.room(2)->roomFQDN(), "10.0.0.5");
    EXPECT_EQ(list.rowOf("10.0.0.5"), 1);
    EXPECT_EQ(list.rowOf("10.0.7.249"), 3);
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Opening a list appends its rows one at a time with drawing off, each row noted for the
// views: the grid's work per row appended stays the same however many rows came before
// (no allocation per row, no look at the rows noted so far).
TEST(gridRows, appendingRowsWithDrawingOffCostsTheSameForEveryRow)
{
    gridAdapter g;
    g.setCols(18);
    g.model()->setRowSource([](int) {});
    g.setRedraw(false);
    constexpr int rows = 100000;
    const double cpu0 = threadCpuMs();
    testsupport::allocationCount count;
    for (int r = 1; r <= rows; ++r) {
        g.setRows(r + 1);
        g.model()->markStale(r);
    }
    const qint64 blocks = count.blocks();
    const double cpuMs = threadCpuMs() - cpu0;
    // The row vectors grow by doubling: a few dozen blocks in all.
    EXPECT_LT(blocks, 200);
    // About 40 ms on a busy machine; a look over the noted rows per row appended took 770.
    EXPECT_LT(cpuMs, 300.0);
    g.setRedraw(true);
    EXPECT_EQ(g.model()->rowCount(), rows);
}

} // namespace
