// The real grid, offscreen: rooms of the device simulator polled through the real
// worker, shown, sorted, reordered, resized and acted on; a screenshot is kept.
// Addresses 127.0.12.x.
#include "tests/support/waitUntil.h"
#include "roomlistTestSupport.h"

#include "print/document/zcDocument.h"
#include "roomlist/roomGridModel.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

using testsupport::waitUntil;

class recordingTip : public iGridToolTip {
public:
    void setBackColor(qint32 c) override { colour = c; }
    void setToolText(const QString& t) override { text = t; }
    qint32 colour = 0;
    QString text;
};

QString artefactDir()
{
    const QString d = qEnvironmentVariable("VISTREL_ARTEFACTS", QDir::tempPath() + "/vistrel-artefacts");
    QDir().mkpath(d);
    return d;
}

TEST(gridWidget, simulatedRoomsPollRenderSortAndAct)
{
    testsupport::tempUserDirs dirs;
    roomsim::roomSimulator sim;
    const int panel = sim.addRoom({"127.0.12.2", 80, roomsim::deviceKind::panel, roomsim::authKind::none, "", ""});
    const int tqx =
        sim.addRoom({"127.0.12.3", 80, roomsim::deviceKind::controller, roomsim::authKind::digest, "admin", "secret"});
    const int panel2 = sim.addRoom({"127.0.12.4", 80, roomsim::deviceKind::panel, roomsim::authKind::none, "", ""});
    sim.update(panel, [](roomsim::roomState& s) {
        s.roomName = "Lecture <b>Hall</b>";
        s.warmUpMs = 300;
        s.volume = 5;
        s.interfaceFwVersion = "01.40";
    });
    sim.update(panel2, [](roomsim::roomState& s) {
        s.roomName = "Annex";
        s.power = roomsim::powerState::on;
        s.locked = true;
    });
    sim.update(tqx, [](roomsim::roomState& s) {
        s.roomName = "Board Room";
        s.alerts = 0x1000 | 0x8; // security button, power cycled
    });
    QDeadlineTimer dl(45000);
    QString why;
    while (!sim.start(&why)) {
        ASSERT_FALSE(dl.hasExpired()) << why.toStdString();
        QThread::msleep(250);
    }

    QTableView view;
    gridAdapter grid;
    grid.attachView(&view);
    view.resize(1500, 200);
    view.show();
    vistrelObj list;
    rltest::reportingTo reporting(list);
    recordingTip tip;
    list.setToolTip(&tip);
    list.setAppDir(dirs.dataHome());
    QDir().mkpath(dirs.dataHome());
    list.latestOstrikFWVer = "0142";
    list.initObject(&grid);
    list.resizeColumns(-1);
    EXPECT_EQ(list.totColumnWidths(), qRound(grid.Width()));

    for (const char* h : {"127.0.12.2", "127.0.12.3", "127.0.12.4"}) list.roomAdd(h, 2);
    ASSERT_EQ(view.model()->rowCount(), 3);
    auto text = [&](int row, const char* col) {
        for (qint16 i = 1; i <= list.colCount(); ++i)
            if (list.ColumnName(i) == col) return grid.TextMatrix(row, i - 1);
        return QString();
    };
    auto rowOf = [&](const char* host) {
        for (int r = 1; r <= list.roomCount(); ++r)
            if (list.room(r)->roomFQDN() == host) return r;
        return 0;
    };
    // The panels poll; the controller asks for credentials, which go to its row.
    ASSERT_TRUE(waitUntil([&] { return list.room(1)->dataIsValid && list.room(3)->dataIsValid; }));
    ASSERT_TRUE(waitUntil([&] { return text(2, "Info") == "       Password required"; }));
    grid.setRow(2);
    grid.setRowSel(2);
    list.setUserIdPassword("admin", "secret");
    ASSERT_TRUE(waitUntil([&] { return list.room(2)->dataIsValid && text(2, "Name") == "Board Room"; }));
    EXPECT_EQ(text(1, "Name"), "Lecture <b>Hall</b>"); // shown as plain text
    EXPECT_EQ(text(1, "Power"), "     Off");
    EXPECT_EQ(text(3, "Power"), "     On");
    EXPECT_EQ(grid.cell(3, 3).pictureKey, "lock");
    EXPECT_EQ(text(1, "Volume"), QString(6, ' '));
    EXPECT_EQ(text(1, "Ver"), "01.40");
    EXPECT_EQ(grid.cell(1, 10).backColour, colourRed); // 1.40 is older than the newest known 01.42
    EXPECT_EQ(text(2, "Info"), "       (2) Security Button Pressed!");
    EXPECT_EQ(text(2, "Host"), "127.0.12.3");

    // While rooms poll, the view hears of the changed row (with the rows of the other rooms
    // that polled in the same turn of the event loop).
    QList<std::pair<int, int>> changed;
    auto conn = QObject::connect(view.model(), &QAbstractItemModel::dataChanged,
                                 [&](const QModelIndex& a, const QModelIndex& b) {
                                     changed.append({a.row(), b.row()});
                                 });
    sim.update(panel2, [](roomsim::roomState& s) { s.volume = 2; });
    ASSERT_TRUE(waitUntil([&] { return text(3, "Volume") == QString(3, ' '); }));
    QCoreApplication::processEvents(); // the turn's announcement, if the read came first
    QObject::disconnect(conn);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_TRUE(
        std::any_of(changed.begin(), changed.end(), [](const auto& c) { return c.first <= 2 && 2 <= c.second; }));

    // Tooltips: the device's name stays plain text for the tooltip to show as such.
    list.moreInfo(1, 1, false);
    EXPECT_EQ(tip.text, "Lecture <b>Hall</b>");
    EXPECT_EQ(tip.colour, colourWhite);
    list.moreInfo(1, 1, true);
    EXPECT_EQ(tip.colour, colourYellow);
    EXPECT_TRUE(tip.text.contains("RoomState=")) << tip.text.toStdString();

    // Sort by name descending; the selected room stays selected.
    grid.setRow(rowOf("127.0.12.3"));
    grid.setRowSel(rowOf("127.0.12.3"));
    list.setSortColumn(2);
    list.setSortDirAsc(false);
    EXPECT_EQ(text(1, "Name"), "Lecture <b>Hall</b>");
    EXPECT_EQ(text(3, "Name"), "Annex");
    EXPECT_EQ(list.room(grid.Row())->roomFQDN(), "127.0.12.3");
    EXPECT_TRUE(view.selectionModel()->isRowSelected(grid.Row() - 1, {}));

    // Move the Info column to the front and hide Stats; the view follows.
    list.reOrderColumns(18, 1);
    EXPECT_EQ(list.ColumnName(1), "Info");
    EXPECT_EQ(view.model()->headerData(0, Qt::Horizontal).toString(), "Info");
    list.setIsVisible(11, false); // Stats, moved one place right
    EXPECT_TRUE(view.horizontalHeader()->isSectionHidden(10));
    EXPECT_EQ(list.totColumnWidths(), qRound(grid.Width()));

    // An operator drag of a border, balanced on release.
    const int host = 2; // grid column of Host after the move
    view.horizontalHeader()->resizeSection(host - 1 + 1, view.horizontalHeader()->sectionSize(host) + 30);
    list.resizeColumnWidths();
    EXPECT_EQ(list.totColumnWidths(), qRound(grid.Width()));

    // Power on the first panel from its selected row.
    const int p1 = rowOf("127.0.12.2");
    grid.setRow(p1);
    grid.setRowSel(p1);
    ASSERT_TRUE(list.canPerformAction(evActionPowerOn));
    list.sendHTTPCmd(evActionPowerOn, "");
    ASSERT_TRUE(waitUntil([&] { return sim.state(panel).power == roomsim::powerState::on; }));
    ASSERT_TRUE(waitUntil([&] { return text(p1, "Power") == "     On"; }));

    // Exports.
    const QString csv = list.csvReport();
    EXPECT_EQ(csv.count("\r\n"), 1 + (1 + 4) + (1 + 8) + (1 + 4));
    zcDocument doc;
    list.zPrintReport(doc, "demo.mrl");
    EXPECT_GT(doc.DocumentItems().Count(), 3 * 14);

    // What the operator sees.
    QCoreApplication::processEvents();
    const QImage shot = view.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString file = artefactDir() + "/roomlist-grid.png";
    EXPECT_TRUE(shot.save(file));
    std::cout << "screenshot: " << file.toStdString() << std::endl;
    list.roomDeleteAll();
}

} // namespace

TEST(gridAdapter, reportsLeftReleasesAfterTheViewAndKeepsBorderPressesToItself)
{
    testsupport::tempUserDirs dirs;
    gridAdapter grid;
    vistrelObj list;
    QTableView view;
    view.resize(600, 200);
    grid.attachView(&view);
    list.initObject(&grid);
    view.show();
    int releases = 0, presses = 0;
    QObject::connect(&grid, &gridAdapter::leftButtonReleased, [&] { ++releases; });
    QObject::connect(&grid, &gridAdapter::mousePressed, [&] { ++presses; });
    QHeaderView* h = view.horizontalHeader();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(releases, 0); // not before the view has handled it
    QCoreApplication::processEvents();
    EXPECT_EQ(releases, 1);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(1) + 5, 5));
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(presses, 3);
    // A press on a column border sizes the column: no gesture of its own.
    const int border = h->sectionViewportPosition(1) + h->sectionSize(1) - 1;
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(border, 5));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(border, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 3);
    EXPECT_EQ(releases, 3);
}

namespace {
// The rows' viewport's paints: how many, and the region they covered together.
struct paintRecorder final : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

// What the view's rows' viewport painted once the view followed change: up to a marker pixel
// asked for after it.
QRegion paintedAfter(QTableView& view, paintRecorder& rec, const std::function<void()>& change)
{
    QCoreApplication::processEvents();
    rec.painted = QRegion();
    change();
    QCoreApplication::processEvents();
    const QRect marker(view.viewport()->width() - 1, view.viewport()->height() - 1, 1, 1);
    view.viewport()->update(marker);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rec.painted.contains(marker); }));
    return rec.painted.subtracted(marker);
}
} // namespace

// A view paints the rows in sight again whenever the number of rows changes; rows that come
// below the last row in sight change nothing in sight but the scroll bar.
TEST(gridAdapter, rowsAppendedBelowTheRowsInSightLeaveThoseRowsUnpainted)
{
    QTableView view;
    gridAdapter grid;
    grid.attachView(&view);
    grid.setCols(2);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    paintRecorder rec;
    view.viewport()->installEventFilter(&rec);
    enum class sight { newRowShown, scrollBarComes, belowSight };
    struct step {
        int rows;
        sight expected;
    };
    for (const step s : {step{3, sight::newRowShown}, step{4, sight::newRowShown}, step{100, sight::scrollBarComes},
                         step{160, sight::belowSight}, step{161, sight::belowSight}}) {
        const int before = grid.Rows() - 1, rangeBefore = view.verticalScrollBar()->maximum();
        if (s.expected == sight::scrollBarComes) {
            // The viewport narrows for the scroll bar: painted afresh.
            grid.setRows(s.rows + 1);
            EXPECT_TRUE(testsupport::waitUntil([&] { return view.verticalScrollBar()->isVisible(); }));
            continue;
        }
        const QRegion painted = paintedAfter(view, rec, [&] { grid.setRows(s.rows + 1); });
        ASSERT_EQ(view.model()->rowCount(), s.rows);
        if (s.expected == sight::newRowShown) {
            EXPECT_TRUE(painted.intersects(view.visualRect(view.model()->index(before, 0)))) << s.rows;
        } else if (s.expected == sight::belowSight) {
            EXPECT_TRUE(painted.isEmpty()) << s.rows << " rows: painted " << painted.boundingRect().height() << " px";
            // The scroll bar reaches the new rows.
            EXPECT_TRUE(testsupport::waitUntil([&] { return view.verticalScrollBar()->maximum() > rangeBefore; }))
                << s.rows;
        }
    }
    // Scrolled down, the last row is drawn where it belongs.
    view.scrollToBottom();
    const QRect last = view.visualRect(view.model()->index(160, 0));
    EXPECT_TRUE(view.viewport()->rect().contains(last.center()));
    EXPECT_TRUE(testsupport::waitUntil([&] { return rec.painted.intersects(last); }));
}

// Rooms that come below the rows in sight a batch at a time, as a team's console and a long
// list's open add them with the grid's drawing held for the batch: the rows in sight are not
// painted again, whatever the batch's size.
TEST(gridAdapter, roomsAddedBelowTheRowsInSightLeaveThoseRowsUnpainted)
{
    testsupport::tempUserDirs dirs;
    QTableView view;
    gridAdapter grid;
    vistrelObj list;
    rltest::reportingTo reporting(list);
    list.setAppDir(dirs.dataHome());
    list.setRoomMaker([] { return std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>()); });
    view.resize(600, 300);
    grid.attachView(&view);
    list.initObject(&grid);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    paintRecorder rec;
    view.viewport()->installEventFilter(&rec);
    int added = 0;
    const auto addRooms = [&](int rooms) {
        grid.setRedraw(false);
        for (int i = 0; i < rooms; ++i, ++added)
            list.roomAdd(QString("10.0.%1.%2").arg(added / 250).arg(added % 250), 0);
        grid.setRedraw(true);
    };
    addRooms(300);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.verticalScrollBar()->isVisible(); }));
    for (const int batch : {1, 300, 1000}) {
        const QRegion painted = paintedAfter(view, rec, [&] { addRooms(batch); });
        EXPECT_TRUE(painted.isEmpty()) << batch << " rooms: painted " << painted.boundingRect().height() << " px";
    }
    EXPECT_EQ(view.model()->rowCount(), 1601);
    // Batch after batch, each in a turn of its own: the scroll bar's range, which is painted
    // again each time it changes, follows a few times a second, not once a batch.
    qint32 ranges = 0;
    QObject::connect(view.verticalScrollBar(), &QScrollBar::rangeChanged, [&] { ++ranges; });
    QElapsedTimer spent;
    spent.start();
    for (int batch = 0; batch < 50; ++batch) {
        addRooms(10);
        QCoreApplication::processEvents();
    }
    const qint64 ms = spent.elapsed();
    EXPECT_LE(ranges, ms / 100 + 2) << "in " << ms << " ms";
    // And it reaches the last row: what a layout of the whole view gives.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const qint32 followed = view.verticalScrollBar()->maximum();
        view.doItemsLayout();
        return view.verticalScrollBar()->maximum() == followed;
    }));
    list.roomDeleteAll();
}
