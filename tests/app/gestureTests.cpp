// The grid's gestures (app/gridGestures) over a room list and grid without a window: the
// rules the window runs, table by table. The window's own wiring of them is driven in
// windowTests.cpp.
#include "app/window/gridGestures.h"

#include "tests/roomlist/roomlistTestSupport.h"

#include <QStringList>

namespace {

struct recordingCommands final : iGestureCommands {
    void showActionMenu(const QPoint&) override { done << "actions"; }
    void showColumnsMenu(const QPoint&) override { done << "columns"; }
    void openWebPage() override { done << "web"; }
    void viewLog() override { done << "log"; }
    void enterPassword() override { done << "password"; }
    QStringList done;
};

class gestures : public rltest::listFixture {
protected:
    recordingCommands commands;
    gridGestures g{list, grid, commands};

    QStringList order()
    {
        QStringList o;
        for (qint16 i = 1; i <= list.colCount(); ++i) o << list.ColumnName(i);
        return o;
    }
    // A left press on a header cell, a move by dx, dy twips and the release.
    void headerGesture(int col, double dx, double dy)
    {
        const double x = grid.ColPos(col) + 30, y = 100;
        g.mouseDown(Qt::LeftButton, 0, col, x, y);
        g.mouseMove(Qt::LeftButton, 0, col, x + dx, y + dy, false, true);
        g.mouseUp(Qt::LeftButton, {});
    }
};

} // namespace

TEST_F(gestures, headerClickComparesWithTheSortedColumn)
{
    roomsNamed({"b", "a", "c"});
    const int name = pos("Name") - 1, host = pos("Host") - 1;
    struct step {
        const char* what;
        int col;
        int sortCol;
        bool asc;
    };
    const step steps[] = {
        {"first click sorts ascending", name, name + 1, true},
        {"second click on it descending", name, name + 1, false},
        {"third ascending again", name, name + 1, true},
        {"another header starts ascending", host, host + 1, true},
        {"back on the first: ascending too", name, name + 1, true},
    };
    for (const step& s : steps) {
        g.headerClick(s.col);
        EXPECT_EQ(list.sortColumn(), s.sortCol) << s.what;
        EXPECT_EQ(list.sortDirAsc(), s.asc) << s.what;
    }
    // The View menu sorts by Host meanwhile: a click on Name sorts by Name, never by Host.
    list.setSortColumn(qint16(host + 1));
    g.headerClick(name);
    EXPECT_EQ(list.sortColumn(), name + 1);
    EXPECT_TRUE(list.sortDirAsc());
    EXPECT_EQ(hosts(), QStringList({"h2", "h1", "h3"}));
}

TEST_F(gestures, pressColoursTheHeaderCellAndMakesItCurrentUntilTheRelease)
{
    roomsNamed({"b", "a"});
    select(1, 2);
    g.mouseDown(Qt::LeftButton, 0, 3, grid.ColPos(3) + 30, 100);
    EXPECT_EQ(grid.cell(0, 3).backColour, colourButtonShadow);
    EXPECT_EQ(grid.Row(), 0);
    EXPECT_EQ(grid.Col(), 3);
    EXPECT_EQ(grid.HighLight(), 0);
    EXPECT_EQ(g.pressedColumn(), 3);
    g.mouseUp(Qt::LeftButton, {});
    EXPECT_EQ(grid.cell(0, 3).backColour, colourDefault);
    EXPECT_EQ(g.pressedColumn(), -1);
}

TEST_F(gestures, aDragStartsBeyondTenTwipsAndDropsByTheMarker)
{
    roomsNamed({"b", "a"});
    const QStringList before = order();
    // 10 twips in x and in y is still a click: it sorts.
    headerGesture(2, 10, 10);
    EXPECT_EQ(list.sortColumn(), 3);
    EXPECT_EQ(order(), before);
    list.setSortColumn(0);
    // 11 twips in either direction starts a drag: no sort; without a marker, no move.
    for (const auto& [dx, dy] : {std::pair{11.0, 0.0}, std::pair{0.0, -11.0}}) {
        headerGesture(2, dx, dy);
        EXPECT_EQ(list.sortColumn(), 0);
        EXPECT_EQ(order(), before);
    }
    struct drop {
        int src, over;
        int newPosOfSrc;
    };
    // Grid column 2 dragged right over 5 lands after it (reOrderColumns(3, 7)); 5 dragged
    // left over 2 lands before it (reOrderColumns(6, 3)).
    const drop drops[] = {{2, 5, 5}, {5, 2, 2}};
    for (const drop& d : drops) {
        const QStringList start = order();
        const QString moved = start[d.src];
        const double x = grid.ColPos(d.src) + 30;
        g.mouseDown(Qt::LeftButton, 0, d.src, x, 100);
        g.mouseMove(Qt::LeftButton, 0, d.src, x + 20, 100, false, true);
        EXPECT_EQ(g.dragSourceColumn(), d.src);
        g.mouseMove(Qt::LeftButton, 0, d.over, grid.ColPos(d.over) + 30, 100, false, true);
        EXPECT_EQ(g.markerColumn(), d.over);
        EXPECT_EQ(grid.dropMarker(), d.over);
        EXPECT_EQ(grid.dropMarkerAfter(), d.over > d.src);
        g.mouseUp(Qt::LeftButton, {});
        EXPECT_EQ(order().indexOf(moved), d.newPosOfSrc) << moved.toStdString();
        EXPECT_EQ(grid.dropMarker(), -1);
        EXPECT_EQ(list.sortColumn(), 0);
    }
    // Back on itself, or out of the grid: no change, the header gets its colour back.
    const QStringList start = order();
    g.mouseDown(Qt::LeftButton, 0, 4, grid.ColPos(4) + 30, 100);
    g.mouseMove(Qt::LeftButton, 0, 4, grid.ColPos(4) + 60, 100, false, true);
    g.mouseMove(Qt::LeftButton, 0, 6, grid.ColPos(6) + 30, 100, false, false);
    EXPECT_EQ(g.dragSourceColumn(), -1);
    EXPECT_EQ(grid.cell(0, 4).backColour, colourDefault);
    g.mouseUp(Qt::LeftButton, {});
    EXPECT_EQ(order(), start);
    EXPECT_EQ(list.sortColumn(), 0);
}

TEST_F(gestures, doubleClickActsByTheColumnsRuleOnSelectedRowsOnly)
{
    roomsNamed({"b"});
    auto columnWithRule = [&](const char* rule) {
        for (qint16 c = 1; c <= list.colCount(); ++c)
            if (list.ColumnDisplayRule(c) == rule) return c - 1;
        return -1;
    };
    struct row {
        const char* rule;
        const char* command;
    };
    const row rows[] = {{"2", "web"}, {"16", "log"}, {"17", "password"}};
    select(1, 1);
    for (const row& r : rows) {
        commands.done.clear();
        const int col = columnWithRule(r.rule);
        ASSERT_GE(col, 0) << r.rule;
        g.mouseDown(Qt::LeftButton, 1, col, grid.ColPos(col) + 15, 400);
        g.doubleClick();
        EXPECT_EQ(commands.done, QStringList{r.command}) << r.rule;
    }
    // Any other column, or no room row selected: nothing.
    commands.done.clear();
    const int name = pos("Name") - 1;
    g.mouseDown(Qt::LeftButton, 1, name, grid.ColPos(name) + 15, 400);
    g.doubleClick();
    select(0, 0);
    const int host = columnWithRule("2");
    g.mouseDown(Qt::LeftButton, 1, host, grid.ColPos(host) + 15, 400);
    g.doubleClick();
    EXPECT_TRUE(commands.done.isEmpty());
}

TEST_F(gestures, rightButtonSelectsOutsideTheSelectionAndOpensTheMenuByHighlight)
{
    // An empty list: the column list, and the keys change nothing.
    g.mouseDown(Qt::RightButton, 1, 0, 15, 400);
    g.mouseUp(Qt::RightButton, {});
    EXPECT_EQ(commands.done, QStringList{"columns"});
    EXPECT_TRUE(g.keyPress(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(grid.Row(), 0);
    EXPECT_TRUE(g.keyPress(Qt::Key_Escape, {}));
    EXPECT_EQ(grid.Row(), 0);
    EXPECT_FALSE(g.keyPress(Qt::Key_B, Qt::ControlModifier));

    roomsNamed({"a", "b", "c"});
    commands.done.clear();
    select(1, 2);
    g.mouseDown(Qt::RightButton, 2, 0, 15, 400);
    EXPECT_EQ(grid.Row(), 1);
    EXPECT_EQ(grid.RowSel(), 2);
    g.mouseDown(Qt::RightButton, 3, 0, 15, 400);
    EXPECT_EQ(grid.Row(), 3);
    EXPECT_EQ(grid.RowSel(), 3);
    EXPECT_EQ(grid.HighLight(), 2);
    g.mouseUp(Qt::RightButton, {});
    EXPECT_EQ(commands.done, QStringList{"actions"});
    // On the header: no rows highlighted, the column list.
    g.mouseDown(Qt::RightButton, 0, 2, 15, 100);
    g.mouseUp(Qt::RightButton, {});
    EXPECT_EQ(commands.done.last(), "columns");
    g.keyPress(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid.Row(), 1);
    EXPECT_EQ(grid.RowSel(), 3);
}
