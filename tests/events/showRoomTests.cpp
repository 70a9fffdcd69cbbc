// A double-click on an event in the list under the grid leads to its room: the room's row
// selected as the operator sees a selection (the grid's own, which the Actions menu acts
// on), and a filter that hides the room cleared, with a word in the status bar. Rooms of
// the device simulator at 127.0.23.60 and up.
#include "eventsTestSupport.h"
#include "tests/support/waitUntil.h"
#include "app/events/eventListDock.h"
#include "app/window/frmVistrel.h"
#include "app/events/vistrelEvents.h"
#include "events/eventTableModel.h"
#include "platform/settingsStore.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/app/windowFixture.h"
#include "tests/support/tempUserDirs.h"
#include "tests/app/menuItems.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

using namespace eventstest;

namespace {

// A double-click in the order a desktop delivers it (press, release, double-click, release).
void doubleClickRow(QTableView* list, int row)
{
    list->scrollTo(list->model()->index(row, eventTableModel::colEvent));
    const QPoint at = list->visualRect(list->model()->index(row, eventTableModel::colEvent)).center();
    QWidget* w = list->viewport();
    const QPointF global = w->mapToGlobal(QPointF(at));
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        QMouseEvent me(t, QPointF(at), global, Qt::LeftButton,
                       t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(w, &me);
    }
}

int eventRowOf(QTableView* list, const QString& host)
{
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data(eventTableModel::hostRole).toString() == host) return r;
    return -1;
}

int gridRowOf(frmVistrel& w, const QString& host)
{
    for (int r = 1; r <= w.roomList()->roomCount(); ++r)
        if (w.roomList()->room(r)->roomFQDN() == host) return r;
    return -1;
}

// Pixels of a grid row drawn in the selection's colour, as the grid paints it now.
int highlightedPixels(frmVistrel& w, int gridRow)
{
    const QImage shot = apptest::grid(w)->viewport()->grab().toImage();
    const QModelIndex first = apptest::grid(w)->model()->index(gridRow - 1, 0);
    const QModelIndex last =
        apptest::grid(w)->model()->index(gridRow - 1, apptest::grid(w)->model()->columnCount() - 1);
    const QRect row =
        apptest::grid(w)->visualRect(first).united(apptest::grid(w)->visualRect(last)).intersected(shot.rect());
    const QRgb highlight = apptest::grid(w)->palette().color(QPalette::Highlight).rgb();
    int n = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            if (shot.pixel(x, y) == highlight) ++n;
    return n;
}

// The grid rows the grid's selection holds, 1-based.
QList<int> selectedGridRows(frmVistrel& w)
{
    QList<int> rows;
    for (const QModelIndex& i : apptest::grid(w)->selectionModel()->selectedRows()) rows << i.row() + 1;
    return rows;
}

} // namespace

TEST(eventWindow, aDoubleClickedEventSelectsItsRoomVisiblyEvenWhenTheFilterHidesIt)
{
    apptest::windowFixture fixture;
    testsupport::tempUserDirs& dirs = fixture.dirs;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");

    roomsim::roomSimulator sim;
    const QString healthy = "127.0.23.60", cable = "127.0.23.61", silent = "127.0.23.62";
    sim.addRoom({healthy, 80, roomsim::deviceKind::panel});
    const int c = sim.addRoom({cable, 80, roomsim::deviceKind::controller});
    const int s = sim.addRoom({silent, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.update(c, [](roomsim::roomState& st) { st.cableConnected = false; });
    sim.setOnline(s, false);
    const QString listPath = dirs.root() + "/rooms.mrl";
    {
        QFile f(listPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((healthy + ";0\r\n" + cable + ";0\r\n" + silent + ";0\r\n").toLatin1());
    }
    auto w = std::make_unique<frmVistrel>();
    ASSERT_TRUE(w->startup(cmdLineInfo{}));
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(w->openRoomList(listPath));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w->roomList()));
    vistrelEvents* ev = vistrelEvents::of(*w);
    ASSERT_NE(ev, nullptr);
    w->findChild<QAction*>("mnuViewEvents")->trigger(); // View > Events
    QTableView* list = ev->dock()->list();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 2; }, 20000));

    // A shown room: its row is the grid's selection, drawn as selected, and the one the
    // Actions menu acts on (highlight mode 2: a right-click opens that menu).
    const int silentRow = gridRowOf(*w, silent);
    doubleClickRow(list, eventRowOf(list, silent));
    EXPECT_EQ(selectedGridRows(*w), QList<int>{silentRow});
    EXPECT_EQ(w->gridModel()->Row(), silentRow);
    EXPECT_EQ(w->gridModel()->RowSel(), silentRow);
    EXPECT_EQ(w->gridModel()->HighLight(), 2);
    EXPECT_GT(highlightedPixels(*w, silentRow), 100);
    EXPECT_EQ(highlightedPixels(*w, gridRowOf(*w, healthy)), 0);

    // A room the filter hides: the filter goes, the status bar says so, and the row is
    // shown and selected.
    w->findChild<QAction*>("mnuViewFilter")->trigger(); // View > Filter
    auto* text = w->findChild<QLineEdit*>("txtFilter");
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(text, healthy);
    const int cableRow = gridRowOf(*w, cable);
    ASSERT_TRUE(apptest::grid(*w)->isRowHidden(cableRow - 1));
    doubleClickRow(list, eventRowOf(list, cable));
    EXPECT_EQ(text->text(), "");
    EXPECT_FALSE(apptest::grid(*w)->isRowHidden(cableRow - 1));
    EXPECT_EQ(w->statusBar()->currentMessage(), "Filter cleared to show " + cable + ".");
    EXPECT_EQ(selectedGridRows(*w), QList<int>{cableRow});
    EXPECT_EQ(w->gridModel()->Row(), cableRow);
    EXPECT_EQ(w->gridModel()->RowSel(), cableRow);
    EXPECT_GT(highlightedPixels(*w, cableRow), 100);
    EXPECT_EQ(highlightedPixels(*w, silentRow), 0);
    w.reset();
}
