// The grid's filter over the room list: which rows it hides, how it follows the rooms,
// and that actions over the selection pass hidden rows by.
#include "roomlistTestSupport.h"

#include "roomlist/roomGridModel.h"
#include "tests/support/allocationCount.h"

#include <QTableView>

#include <functional>

using rltest::listFixture;
using rltest::makeLivePanel;

namespace {

class filter : public listFixture {
protected:
    // Four rooms: two live panels (one on, one off, the off one with an older panel
    // firmware than the newest known), one with an alert, one with no valid data.
    void SetUp() override
    {
        listFixture::SetUp();
        list.latestPanelFWVer = "0205";
        const auto live = [](roomObj& r) {
            makeLivePanel(r);
            r.setRoomHttpStatus(eRoomHttpStatus::OK);
        };
        roomObj& a = add("hall-a.example");
        live(a);
        a.setRoomName("Lecture Hall A");
        a.setProjectorPower(eLampState::On);
        a.setPanelFWver("02.05");
        roomObj& b = add("room-101.example");
        live(b);
        b.setRoomName("Room 101");
        b.setProjectorPower(eLampState::Off);
        b.setPanelFWver("02.01");
        roomObj& c = add("room-102.example");
        live(c);
        c.setRoomName("Room 102 \xC9t\xE9"); // device bytes: one character each
        c.alertMsgs = {"Security button pressed;Check the room"};
        add("silent.example");
        list.populateGrid();
    }
    QStringList shown()
    {
        QStringList h;
        for (int r = 1; r <= list.roomCount(); ++r)
            if (list.isRowShown(r)) h << list.room(r)->roomFQDN();
        EXPECT_EQ(list.shownRoomCount(), h.size());
        for (int r = 1; r <= list.roomCount(); ++r) EXPECT_EQ(grid.RowHidden(r), !list.isRowShown(r)) << r;
        return h;
    }
};

TEST_F(filter, wordsNegationAndToggles)
{
    struct row {
        const char* text;
        quint8 wanted;
        QStringList hosts;
    };
    const row cases[] = {
        {"", 0, {"hall-a.example", "room-101.example", "room-102.example", "silent.example"}},
        {"room", 0, {"room-101.example", "room-102.example"}}, // host and name cells
        {"ROOM 101", 0, {"room-101.example"}},                 // every word, any case
        {"room -101", 0, {"room-102.example"}},                // a negated word
        {"-", 0, {"hall-a.example", "room-101.example", "room-102.example", "silent.example"}},
        {"security", 0, {"room-102.example"}}, // the Info column's text
        {"éTÉ", 0, {"room-102.example"}},      // beyond ASCII, any case
        {"on", roomFilter::powerOn, {"hall-a.example"}},
        {"", roomFilter::problems, {"room-102.example", "silent.example"}},
        {"", roomFilter::update, {"room-101.example"}},
        {"", roomFilter::problems | roomFilter::powerOn, {}},
        {"hall example", 0, {"hall-a.example"}},
        {"a.example room", 0, {}}, // a word never spans two cells
    };
    for (const row& c : cases) {
        list.setFilter(c.text, c.wanted);
        EXPECT_EQ(shown(), c.hosts) << c.text << ' ' << int(c.wanted);
    }
}

TEST_F(filter, followsTheRoomsLive)
{
    QTableView view;
    grid.attachView(&view);
    const auto viewShows = [&] {
        QStringList h;
        for (int r = 1; r <= list.roomCount(); ++r)
            if (!view.isRowHidden(r - 1)) h << list.room(r)->roomFQDN();
        return h;
    };
    list.setFilter("", roomFilter::problems);
    ASSERT_EQ(shown(), QStringList({"room-102.example", "silent.example"}));
    EXPECT_EQ(viewShows(), shown()); // a gesture: at once
    // A room that turns faulty comes in at its next row update; one that recovers leaves.
    list.room(1)->setRoomHttpStatus(eRoomHttpStatus::HTTPTimeout);
    list.updateRowData("hall-a.example");
    list.room(3)->alertMsgs.clear();
    list.updateRowData("room-102.example");
    EXPECT_EQ(shown(), QStringList({"hall-a.example", "silent.example"}));
    // The view hides and shows the rows of a turn's polls in one pass once the event loop
    // runs, not one pass per row.
    EXPECT_EQ(viewShows(), QStringList({"room-102.example", "silent.example"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(viewShows(), shown());
    // Sorting moves the rooms, not the verdicts.
    list.setSortColumn(pos("Host"));
    list.setSortDirAsc(false);
    EXPECT_EQ(shown(), QStringList({"silent.example", "hall-a.example"}));
    // Words follow a row's new text; a hidden column's text no longer counts.
    list.setFilter("lecture", 0);
    EXPECT_EQ(shown(), QStringList({"hall-a.example"}));
    list.setIsVisible(pos("Name"), false);
    EXPECT_EQ(shown(), QStringList());
    list.setIsVisible(pos("Name"), true);
    ASSERT_EQ(list.room(3)->roomFQDN(), "room-101.example");
    list.room(3)->setRoomName("Lecture Room 101");
    list.updateRowData("room-101.example");
    EXPECT_EQ(shown().size(), 2);
    list.setFilter("", 0);
    EXPECT_EQ(shown().size(), 4);
    EXPECT_EQ(viewShows().size(), 4);
}

TEST_F(filter, wordsAndColumnGesturesRenderNoRowOutOfSight)
{
    // A name holding the separator of the filter's cells: its row's key is made afresh.
    list.room(2)->setRoomName("Room\x1f"
                              "101");
    list.populateGrid();
    const auto rowsRendered = [&] {
        int n = 0;
        for (int r = 1; r <= list.roomCount(); ++r) n += grid.model()->isStale(r) ? 0 : 1;
        return n;
    };
    ASSERT_EQ(rowsRendered(), 0);
    const qint16 ver = pos("SVer"); // the panel firmware
    // Cells rendered by a gesture, at most: the filter's keys need every shown cell once;
    // after that a column shown again costs its own cell of each row, a hidden or moved
    // one none; the row with the separator is rendered whole whenever its key changes.
    const quint64 rooms = quint64(list.roomCount());
    const quint64 oneRow = quint64(list.colCount());
    const quint64 everyCell = rooms * oneRow;
    struct {
        const char* what;
        std::function<void()> gesture;
        QStringList hosts;
        quint64 mostCells;
    } steps[] = {
        {"a word of the panel firmware column",
         [&] { list.setFilter("02.0", 0); },
         {"hall-a.example", "room-101.example"},
         everyCell},
        {"that column hidden", [&] { list.setIsVisible(ver, false); }, {}, oneRow},
        {"shown again", [&] { list.setIsVisible(ver, true); }, {"hall-a.example", "room-101.example"}, rooms + oneRow},
        {"words of two cells", [&] { list.setFilter("101 02.01", 0); }, {"room-101.example"}, 0},
        {"sorted by name", [&] { list.setSortColumn(pos("Name")); }, {"room-101.example"}, rooms},
        {"that column moved first", [&] { list.reOrderColumns(ver, 1); }, {"room-101.example"}, oneRow},
        {"a word of the moved column", [&] { list.setFilter("02.05", 0); }, {"hall-a.example"}, oneRow},
    };
    for (const auto& step : steps) {
        const quint64 before = list.renderer().cellsRendered();
        step.gesture();
        EXPECT_EQ(shown(), step.hosts) << step.what;
        EXPECT_EQ(rowsRendered(), 0) << step.what;
        EXPECT_LE(list.renderer().cellsRendered() - before, step.mostCells) << step.what;
    }
}

// The first keystroke over rows never filtered makes each row's key from its cells: one
// block for the key, none to grow or trim it and none for the cells' texts: they are folded
// into the key as the rules render them.
TEST_F(filter, theFirstKeystrokeMakesEachRowsKeyInOneBlock)
{
    constexpr int more = 400;
    for (int i = 0; i < more; ++i) {
        roomObj& r = add(QString("lab-%1.example").arg(i));
        makeLivePanel(r);
        r.setRoomHttpStatus(eRoomHttpStatus::OK);
        r.setRoomName(QByteArray("Lab ") + QByteArray::number(i));
        r.setPanelFWver("02.05");
    }
    list.populateGrid();
    list.setFilter("lab", 0); // the thread's buffers grown
    list.setFilter("", 0);
    list.populateGrid();
    const quint64 cellsBefore = list.renderer().cellsRendered();
    testsupport::allocationCount count;
    list.setFilter("lab", 0);
    const double perRow = double(count.blocks()) / list.roomCount();
    EXPECT_EQ(shown().size(), more);
    EXPECT_LE(list.renderer().cellsRendered() - cellsBefore, quint64(list.roomCount() * list.colCount()));
    EXPECT_LE(perRow, 1.5);
}

TEST_F(filter, updateFollowsTheNewestVersionsTheListHolds)
{
    for (int r = 1; r <= list.roomCount(); ++r) grid.cell(r, 0); // drawn, as the view draws them
    list.setFilter("", roomFilter::update);
    ASSERT_EQ(shown(), QStringList({"room-101.example"}));
    // Check for Updates: the window writes the newest versions into the list, then has
    // the grid drawn again; the verdicts follow at once, before any row is drawn.
    list.latestPanelFWVer = "0206";
    list.populateGrid();
    EXPECT_EQ(shown(), QStringList({"hall-a.example", "room-101.example"}));
    list.latestPanelFWVer = "0201";
    list.populateGrid();
    EXPECT_EQ(shown(), QStringList());
}

TEST_F(filter, actionsPassHiddenRowsBy)
{
    list.setFilter("", roomFilter::problems);
    select(1, 4); // the whole list, as Ctrl+A takes it
    list.sendHTTPCmd(evActionReset, "");
    EXPECT_NE(roomObjTestAccess::lastEv(*list.room(1)), evActionReset);
    EXPECT_NE(roomObjTestAccess::lastEv(*list.room(2)), evActionReset);
    EXPECT_EQ(roomObjTestAccess::lastEv(*list.room(3)), evActionReset);
    EXPECT_EQ(roomObjTestAccess::lastEv(*list.room(4)), evActionReset);
    // The export still covers every room.
    EXPECT_TRUE(list.csvReport().contains("Lecture Hall A"));
}

} // namespace
