// Columns: defaults, stored widths and order, visibility, sorting, moves and sizing.
#include "roomlistTestSupport.h"

#include "platform/settingsStore.h"

#include <QFile>
#include <QSettings>

#include <functional>

using rltest::listFixture;

namespace {

QString stored(const QString& section, const QString& key)
{
    return platform::getSetting("Vistrel", section, key, "<none>");
}

class columns : public listFixture {
protected:
    QStringList order()
    {
        QStringList o;
        for (qint16 i = 1; i <= list.colCount(); ++i) o << list.ColumnName(i);
        return o;
    }
    // A fresh list over the same settings, as after a restart.
    std::unique_ptr<vistrelObj> restart(gridAdapter& g)
    {
        auto l = std::make_unique<vistrelObj>();
        g.setTwipsPerPixel(15);
        g.setWidth(grid.Width());
        l->initObject(&g);
        return l;
    }
};

TEST_F(columns, defaultsWithEmptySettings)
{
    EXPECT_EQ(list.colCount(), 18);
    EXPECT_EQ(order(),
              QStringList({"Host", "Name", "Power", "Lock", "Volume", "Input", "Schedule", "Lamp", "Driver Name",
                           "Stats", "Ver", "WVer", "SVer", "Chg Time", "credentials", "logging", "Notes", "Info"}));
    EXPECT_EQ(list.column(1).ColWidth(), 78 * 15); // flexible: default width
    EXPECT_EQ(list.column(3).ColWidth(), 60 * 15); // fixed: minimum width
    EXPECT_EQ(list.column(18).minColWidth, 20 * 15);
    EXPECT_EQ(list.ColumnDisplayRule(18), "7");
    EXPECT_TRUE(list.cantHide(1) && list.cantHide(2) && list.cantHide(18));
    EXPECT_FALSE(list.cantHide(17));
    EXPECT_EQ(list.sortColumn(), 0);
    EXPECT_TRUE(list.sortDirAsc());
    EXPECT_TRUE(list.isSortedColumn(0));
    EXPECT_EQ(list.minGridWidth(), 15 * (20 * 2 + 60 + 20 + 60 + 20 + 21 + 50 + 20 + 20 + 38 * 3 + 20 * 5));
    // Header: captions, header pictures, no sort mark.
    EXPECT_EQ(grid.TextMatrix(0, 0), "Host");
    EXPECT_EQ(grid.cell(0, 3).pictureKey, "lock");
    EXPECT_EQ(grid.TextMatrix(0, 3), "");
    EXPECT_FALSE(grid.cell(0, 0).hasPicture());
}

TEST_F(columns, hideAndShowRestoreDefaultWidths)
{
    const qint16 input = pos("Input"), lamp = pos("Lamp");
    list.column(input).setColWidth(90 * 15);
    list.setIsVisible(input, false);
    EXPECT_FALSE(list.isVisible(input));
    EXPECT_EQ(stored("colWidth", "Input"), "0");
    EXPECT_EQ(grid.TextMatrix(0, input - 1), ""); // hidden header is blank
    list.setIsVisible(input, true);
    EXPECT_EQ(stored("colWidth", "Input"), QString::number(56 * 15)); // default, not what it had
    list.setIsVisible(lamp, false);
    list.setIsVisible(lamp, true);
    EXPECT_EQ(list.column(lamp).ColWidth(), 50 * 15);
    // The hidden state survives a restart.
    list.setIsVisible(input, false);
    gridAdapter g2;
    auto again = restart(g2);
    EXPECT_FALSE(again->isVisible(input));
}

TEST_F(columns, storedSortColumnIsClampedAndHiddenColumnUnsorts)
{
    for (const auto& [text, expected] : std::vector<std::pair<QString, qint16>>{{"25", 18}, {"2.7", 2}, {"x", 0}}) {
        platform::saveSetting("Vistrel", "General", "sortColumn", text);
        gridAdapter g;
        EXPECT_EQ(restart(g)->sortColumn(), expected) << text.toStdString();
    }
    list.setSortColumn(pos("Input"));
    EXPECT_TRUE(list.isSortedColumn(pos("Input")));
    list.setIsVisible(pos("Input"), false);
    EXPECT_EQ(list.sortColumn(), 0);
    list.setIsVisible(pos("Input"), true);
    EXPECT_EQ(list.sortColumn(), 0);
    EXPECT_EQ(stored("General", "sortColumn"), QString::number(pos("Input")));
}

TEST_F(columns, sortIsStableBothWays)
{
    roomsNamed({"b", "A", "a", "c", "B", "a"});
    list.setSortColumn(pos("Name"));
    EXPECT_EQ(hosts(), QStringList({"h2", "h3", "h6", "h1", "h5", "h4"}));
    EXPECT_EQ(grid.cell(0, pos("Name") - 1).pictureKey, "asc");
    list.setSortDirAsc(false);
    // Equal keys keep their order: a descending sort does not reverse them.
    EXPECT_EQ(hosts(), QStringList({"h4", "h1", "h5", "h2", "h3", "h6"}));
    EXPECT_EQ(grid.cell(0, pos("Name") - 1).pictureKey, "desc");
    EXPECT_EQ(stored("General", "sortDirAsc"), "False");
    // A room added later stands at the end until the sort changes.
    add("h7").dataIsValid = true;
    list.room(7)->setRoomName("z");
    list.updateRowData("h7");
    EXPECT_EQ(hosts().last(), "h7");
    // Writing the same direction or column again sorts nothing.
    list.setSortDirAsc(false);
    list.setSortColumn(pos("Name"));
    EXPECT_EQ(hosts().last(), "h7");
}

TEST_F(columns, numericSortReadsLeadingNumbers)
{
    int n = 0;
    for (int hours : {85, -1, 9, 100, 85, 9}) {
        roomObj& r = add(QString("h%1").arg(++n));
        r.dataIsValid = true;
        if (hours >= 0) r.setHrsSinceLastReset(QByteArray::number(hours));
    }
    // Room 2 shows no valid data: an empty Stats text, which reads 0.
    list.room(2)->dataIsValid = false;
    list.populateGrid();
    list.setSortColumn(pos("Stats"));
    EXPECT_EQ(hosts(), QStringList({"h2", "h3", "h6", "h1", "h5", "h4"}));
    list.setSortDirAsc(false);
    EXPECT_EQ(hosts(), QStringList({"h4", "h1", "h5", "h3", "h6", "h2"}));
}

TEST_F(columns, pictureOnlyColumnKeepsOrderAndShowsNoSortMark)
{
    roomsNamed({"b", "a", "c"});
    list.setSortColumn(pos("credentials"));
    EXPECT_EQ(hosts(), QStringList({"h1", "h2", "h3"}));
    EXPECT_EQ(grid.cell(0, pos("credentials") - 1).pictureKey, "credentials");
}

TEST_F(columns, viewMenuReachesEveryColumnThatCanBeHidden)
{
    const auto entries = list.viewMenuEntries();
    ASSERT_EQ(entries.size(), 18u);
    QStringList hideable;
    for (const auto& e : entries)
        if (e.showItemVisible) hideable << e.caption;
    EXPECT_EQ(hideable.size(), 15);
    EXPECT_TRUE(hideable.contains("Notes"));
    EXPECT_FALSE(hideable.contains("Info"));
    list.setIsVisible(pos("Notes"), false);
    const auto after = list.viewMenuEntries();
    EXPECT_FALSE(after[size_t(pos("Notes") - 1)].showItemChecked);
    EXPECT_FALSE(after[size_t(pos("Notes") - 1)].sortItemVisible);
}

TEST_F(columns, reorderCases)
{
    const QStringList start = order();
    struct {
        qint16 src, before;
        QString first, at4, last;
    } cases[] = {
        {5, 5, "Host", "Lock", "Info"},    // before itself: unchanged
        {5, 6, "Host", "Lock", "Info"},    // before its right neighbour: unchanged
        {5, 1, "Volume", "Power", "Info"}, // to the front
        {1, 19, "Name", "Volume", "Host"}, // to the end
    };
    for (const auto& c : cases) {
        testsupport::tempUserDirs fresh;
        gridAdapter g;
        auto l = restart(g);
        l->reOrderColumns(c.src, c.before);
        SCOPED_TRACE(c.src * 100 + c.before);
        EXPECT_EQ(l->ColumnName(1), c.first);
        EXPECT_EQ(l->ColumnName(4), c.at4);
        EXPECT_EQ(l->ColumnName(18), c.last);
        EXPECT_EQ(g.TextMatrix(0, 0), c.first);
        for (qint16 i = 1; i <= 18; ++i) EXPECT_EQ(stored("colOrder", l->ColumnName(i)), QString::number(i));
    }
    EXPECT_EQ(order(), start);
    // The order is kept across a restart.
    list.reOrderColumns(pos("Info"), 1);
    gridAdapter g;
    EXPECT_EQ(restart(g)->ColumnName(1), "Info");
}

TEST_F(columns, movingTheSortColumnKeepsRoomsAndMark)
{
    roomsNamed({"b", "a", "c"});
    list.setSortColumn(pos("Name"));
    const QStringList sorted = hosts();
    list.reOrderColumns(pos("Name"), 19);
    EXPECT_EQ(list.sortColumn(), 18);
    EXPECT_EQ(hosts(), sorted);
    EXPECT_EQ(grid.cell(0, 17).pictureKey, "asc");
    EXPECT_EQ(grid.TextMatrix(1, 17), "a");
}

TEST_F(columns, unusableStoredOrderFallsBackToDefault)
{
    const QStringList defaults = order();
    for (const auto& bad : std::vector<std::pair<QString, QString>>{{"Power", "300"}, {"Lock", "abc"}, {"Lamp", "2"}}) {
        testsupport::tempUserDirs fresh;
        platform::saveSetting("Vistrel", "colOrder", bad.first, bad.second);
        if (bad.second == "2") platform::saveSetting("Vistrel", "colOrder", "Host", "2"); // Lamp and Host at 2
        gridAdapter g;
        auto l = restart(g);
        QStringList o;
        for (qint16 i = 1; i <= l->colCount(); ++i) o << l->ColumnName(i);
        EXPECT_EQ(o, defaults) << bad.first.toStdString() << "=" << bad.second.toStdString();
    }
}

// Sizing: only Chg Time (100 px) and Info (300 px) are flexible; every other column fixed or hidden.
class sizing : public columns {
protected:
    qint16 chg = 0, info = 0;
    void SetUp() override
    {
        columns::SetUp();
        for (const char* c : {"Host", "Name", "Input", "Driver Name", "Stats"})
            list.column(pos(c)).setColIsActive(false);
        chg = pos("Chg Time");
        info = pos("Info");
        list.column(chg).setColWidth(1500);
        list.column(info).setColWidth(4500);
        syncGrid();
    }
    void syncGrid()
    {
        for (qint16 i = 1; i <= 18; ++i) grid.setColWidth(i - 1, list.column(i).ColWidth());
        grid.setWidth(float(list.totColumnWidths()));
    }
    float px(qint16 p) { return list.column(p).ColWidth() / 15; }
};

TEST_F(sizing, gridWidthSpreadInProportion)
{
    grid.setWidth(grid.Width() + 150);
    list.resizeColumns(-1);
    EXPECT_EQ(px(chg), 102);
    EXPECT_EQ(px(info), 308);
    EXPECT_EQ(list.totColumnWidths(), grid.Width());
    syncGrid();
    grid.setWidth(grid.Width() - 150 - 150);
    list.column(chg).setColWidth(1500);
    list.column(info).setColWidth(4500);
    grid.setColWidth(chg - 1, 1500);
    grid.setColWidth(info - 1, 4500);
    list.resizeColumns(-1);
    EXPECT_EQ(px(chg), 97);
    EXPECT_EQ(px(info), 293);
}

TEST_F(sizing, narrowGridNeverTakesAColumnBelowItsMinimum)
{
    grid.setWidth(3000); // far narrower than the columns' minimums
    list.resizeColumns(-1);
    EXPECT_EQ(list.column(info).ColWidth(), list.column(info).minColWidth);
    EXPECT_EQ(list.column(chg).ColWidth(), list.column(chg).minColWidth);
    EXPECT_TRUE(list.isVisible(info));
    EXPECT_NE(stored("colWidth", "Info"), "0");
}

TEST_F(sizing, showingAndHidingMovesTheNeighbours)
{
    // Hiding Lamp: no flexible column left of it, so its right neighbour takes all 50 px.
    list.setIsVisible(pos("Lamp"), false);
    EXPECT_EQ(px(chg), 150);
    EXPECT_EQ(px(info), 300);
    // Showing it again takes the width back.
    list.setIsVisible(pos("Lamp"), true);
    EXPECT_EQ(px(chg), 100);
    // Hiding Notes, between two flexible neighbours: each gets half of its 20 px.
    list.setIsVisible(pos("Notes"), false);
    EXPECT_EQ(px(chg), 110);
    EXPECT_EQ(px(info), 310);
}

TEST_F(sizing, draggedBorders)
{
    // Chg Time dragged 30 px wider; after it only Info gives (280 px slack): all 30 px.
    grid.setColWidth(chg - 1, 1500 + 450);
    list.resizeColumnWidths();
    EXPECT_EQ(px(chg), 130);
    EXPECT_EQ(px(info), 270);
    // Info narrower: no flexible column follows it, the drag is undone.
    grid.setColWidth(info - 1, 100 * 15);
    list.resizeColumnWidths();
    EXPECT_EQ(grid.ColWidth(info - 1), 270 * 15);
    EXPECT_EQ(px(info), 270);
    // Chg Time dragged below its minimum: it stops there, Info takes the whole width.
    grid.setColWidth(chg - 1, 5 * 15);
    list.resizeColumnWidths();
    EXPECT_EQ(px(chg), 20);
    EXPECT_EQ(px(info), 380);
    // A fixed column dragged wider snaps back; the nearest flexible column left of it grows.
    const qint16 cred = pos("credentials");
    grid.setColWidth(cred - 1, (20 + 10) * 15);
    list.resizeColumnWidths();
    EXPECT_EQ(px(cred), 20);
    EXPECT_EQ(px(chg), 30);
    EXPECT_EQ(px(info), 370);
    // A release without a change does nothing; neither while the program sizes columns.
    list.resizeColumnWidths();
    EXPECT_EQ(px(info), 370);
    list.inColumnSizing = true;
    grid.setColWidth(chg - 1, 50 * 15);
    list.resizeColumnWidths();
    EXPECT_EQ(px(chg), 30);
    list.inColumnSizing = false;
    list.resizeColumnWidths();
    EXPECT_EQ(px(chg), 50);
    EXPECT_EQ(px(info), 350);
}

TEST_F(sizing, draggingRightIsLimitedByTheSlackAfterIt)
{
    // Info at 40 px has 20 px of slack: a 30 px drag of Chg Time ends 20 px to the right.
    list.column(info).setColWidth(40 * 15);
    syncGrid();
    grid.setColWidth(chg - 1, 130 * 15);
    list.resizeColumnWidths();
    EXPECT_EQ(px(chg), 120);
    EXPECT_EQ(px(info), 20);
}

} // namespace

TEST_F(columns, aGestureStoresAllItsKeysInOneWriteOfThePrivateFile)
{
    roomsNamed({"b", "a", "c"});
    ASSERT_TRUE(platform::flushSettings());
    const QString path = platform::settingsFilePath("Vistrel");
    // What the file holds, read as the next start of the program reads it.
    auto onDisk = [&](const QString& section, const QString& key) {
        QSettings s(path, QSettings::IniFormat);
        return s.value(section + '/' + key, "<none>").toString();
    };
    struct {
        const char* gesture;
        std::function<void()> act;
        QString section;
    } cases[] = {
        {"move a column", [&] { list.reOrderColumns(pos("Info"), 1); }, "colOrder"},
        {"hide a column", [&] { list.setIsVisible(pos("Lamp"), false); }, "colWidth"},
        {"show it again", [&] { list.setIsVisible(pos("Lamp"), true); }, "colWidth"},
        {"grid widened",
         [&] {
             grid.setWidth(15 * 1300);
             list.resizeColumns(-1);
         },
         "colWidth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gesture);
        const qint64 before = platform::settingsFileWrites();
        c.act();
        EXPECT_EQ(platform::settingsFileWrites() - before, 1);
        for (qint16 i = 1; i <= list.colCount(); ++i)
            EXPECT_EQ(onDisk(c.section, list.ColumnName(i)), stored(c.section, list.ColumnName(i))) << i;
    }
    EXPECT_EQ(onDisk("colOrder", "Info"), "1");
    EXPECT_EQ(onDisk("colWidth", "Lamp"), QString::number(50 * 15));
    // The sort settings, Booleans as "True"/"False", in the same private file.
    list.setSortColumn(pos("Name"));
    list.setSortDirAsc(false);
    ASSERT_TRUE(platform::flushSettings());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("sortDirAsc=False")) << text.toStdString();
    EXPECT_TRUE(text.contains("sortColumn=" + QByteArray::number(pos("Name"))));
    EXPECT_EQ(f.permissions() &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
}
