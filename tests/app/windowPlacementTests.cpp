// Where the window's parts land and how they answer: grid tips at the screen's edge, the
// usage report's preview on the work area and its printed title, the confirmation's Enter,
// the fixed dialogs, the selection of a freshly opened list and the sort choices.
#include "tests/app/windowFixture.h"
#include "tests/support/waitUntil.h"

#include "app/window/cTooltip.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmPreferences.h"
#include "print/engine/frmPreview.h"
#include "print/engine/frmPrint.h"
#include "tests/printobj/fakePrinters.h"
#include "tests/room/roomTestSupport.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <map>

using apptest::roomKind;
using apptest::windowFixture;
using A = roomObjTestAccess;

namespace {

QString outputDir()
{
    const QString dir = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

std::string text(const QRect& r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

TEST(windowPlacement, gridTipsStayWholeOnTheScreenAtItsEdges)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A room whose monitoring is off: its Info tip tells how to turn it back on.
    f.addRooms({roomKind::panelNotPolled});
    // The Info column dragged to the last place, where the operator sees it at the window's right.
    vistrelObj& l = *w.roomList();
    for (qint16 i = 1; i <= l.colCount(); ++i)
        if (l.ColumnName(i) == "Info") l.reOrderColumns(i, qint16(l.colCount() + 1));
    ASSERT_EQ(l.ColumnName(l.colCount()), "Info");
    const QRect area = w.screen()->availableGeometry();
    // The window against the screen's right edge, its last column (Info) there too; then
    // also with its first room row at the screen's bottom, where a tip below the pointer
    // would leave the screen.
    struct place {
        const char* name;
        bool bottom;
    };
    for (const place p : {place{"right", false}, place{"bottom", true}}) {
        SCOPED_TRACE(p.name);
        w.resize(600, 300);
        QCoreApplication::processEvents();
        const QPoint rowTop =
            apptest::grid(w)->viewport()->mapTo(&w, QPoint(0, apptest::grid(w)->rowViewportPosition(0)));
        w.move(area.right() + 1 - w.frameGeometry().width(),
               p.bottom ? area.bottom() - 8 - rowTop.y() - apptest::grid(w)->rowHeight(0) : area.top());
        QCoreApplication::processEvents();
        QTableView* g = apptest::grid(w);
        const int last = g->horizontalHeader()->logicalIndexAt(g->viewport()->width() - 4);
        ASSERT_EQ(last, l.colCount() - 1);
        const QRect cell = g->visualRect(g->model()->index(0, last));
        const QPoint at(std::min(cell.right(), g->viewport()->width() - 1) - 2, cell.center().y());
        QWidget* tip = apptest::named<cTooltip>(w, "gToolTip")->hWnd();
        tip->hide();
        QTest::mouseMove(g->viewport(), at - QPoint(30, 0));
        QTest::mouseMove(g->viewport(), at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return apptest::named<cTooltip>(w, "gToolTip")->tipVisible(); }, 3000));
        const QPoint pointer = g->viewport()->mapToGlobal(at);
        ASSERT_TRUE(area.contains(pointer)) << text(area) << " pointer " << pointer.x() << "," << pointer.y();
        ASSERT_GE(pointer.x(), area.right() - 20) << "not at the screen's edge";
        // The Info tip itself: a pointer move with no key held is no request for the room's state.
        EXPECT_FALSE(apptest::named<cTooltip>(w, "gToolTip")->tipText().isEmpty());
        EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->tipText().toStdString(),
                  w.roomList()->room(1)->connStatMoreInfo.toStdString());
        EXPECT_TRUE(area.contains(tip->frameGeometry()))
            << "tip " << text(tip->frameGeometry()) << " on " << text(area);
        // Off the pointer's own point, so the tip does not cover what it explains.
        EXPECT_FALSE(tip->frameGeometry().contains(pointer));
        // The screen as the operator sees it, tip included.
        if (QTest::qWaitForWindowExposed(tip))
            w.screen()->grabWindow(0).save(outputDir() + QString("/vistrel-tip-%1.png").arg(p.name));
    }
}

TEST(windowPlacement, theUsageReportPreviewFitsTheWorkAreaFrameIncluded)
{
    windowFixture f;
    frmVistrel& w = f.start();
    w.roomList()->roomAdd("127.0.11.1", 0);
    QRect frame, inside, area;
    testsupport::replacement preview(&frmPreview::setShowHook, [&](frmPreview& p) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&p));
        QCoreApplication::processEvents();
        frame = p.frameGeometry();
        inside = p.geometry();
        area = p.screen()->availableGeometry();
        p.screen()->grabWindow(0).save(outputDir() + "/vistrel-preview.png");
    });
    ASSERT_TRUE(apptest::click(w, "mnuRepUsage"));
    ASSERT_FALSE(area.isEmpty());
    // The window system draws a frame around the window here: its inside is smaller.
    EXPECT_NE(frame, inside) << "no frame to fit";
    EXPECT_EQ(frame, area) << "frame " << text(frame) << " inside " << text(inside) << " work area " << text(area);
}

TEST(windowPlacement, enterPressesTheConfirmationsFocusedButton)
{
    // The keys the operator presses in "Are you sure?" and whether the action goes out.
    struct row {
        const char* name;
        std::vector<Qt::Key> keys;
        bool sent;
        bool closed;
    };
    const std::vector<row> rows{
        {"Enter at once (OK has the focus)", {Qt::Key_Return}, true, true},
        {"keypad Enter", {Qt::Key_Enter}, true, true},
        {"Tab to Cancel, Enter", {Qt::Key_Tab, Qt::Key_Return}, false, true},
        {"Tab twice (the check box), Enter", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        windowFixture f;
        frmVistrel& w = f.start();
        f.addRooms({roomKind::panelOff});
        f.selectRows(1, 1);
        const int before = A::lastEv(f.room(1));
        bool okFocused = false, closed = false;
        f.dialogs.onExec = [&](QDialog& d) {
            auto* check = qobject_cast<frmDoubleCheck*>(&d);
            if (!check) return int(QDialog::Rejected);
            d.show();
            d.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
            okFocused = QApplication::focusWidget() == check->cmdOK;
            d.grab().save(outputDir() + "/vistrel-are-you-sure.png");
            for (Qt::Key k : r.keys) QTest::keyClick(QApplication::focusWidget(), k);
            closed = !d.isVisible();
            if (!closed) d.reject();
            return d.result();
        };
        ASSERT_TRUE(apptest::click(w, "mnuActionlock(0)"));
        EXPECT_TRUE(okFocused);
        EXPECT_EQ(closed, r.closed);
        EXPECT_EQ(A::lastEv(f.room(1)), r.sent ? evActionLock : before);
    }
}

TEST(windowPlacement, fixedDialogsHaveAFixedSizeAndNoMinimiseOrMaximiseButtons)
{
    windowFixture f;
    frmVistrel& w = f.start();
    f.addRooms({roomKind::panelOff});
    f.selectRows(1, 1);
    // The program's own dialogs, input box and message box, as the operator meets them.
    testsupport::replacement realDialogs(&platform::setModalDialogs, static_cast<platform::iModalDialogs*>(nullptr));
    testsupport::replacement realBoxes(&platform::setMessageBox, static_cast<platform::iMessageBox*>(nullptr));
    struct look {
        QSize size, least, most;
        Qt::WindowFlags flags;
        bool owned = false;
    };
    std::map<QString, look> seen;
    bool rangeAsked = false;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible() || !m->windowHandle()) return;
        const QString title = m->windowTitle();
        if (!seen.count(title))
            seen[title] = {m->size(), m->minimumSize(), m->maximumSize(), m->windowHandle()->flags(),
                           m->windowHandle()->transientParent() != nullptr};
        if (auto* p = qobject_cast<frmPreferences*>(m)) {
            if (!rangeAsked) {
                // A click into another box with letters in the refresh box: the range message.
                rangeAsked = true;
                QTimer::singleShot(0, p, [p] {
                    p->txtRefresh->setFocus();
                    p->txtRefresh->setText("abc");
                    QTest::mouseClick(p->txtLogFolder, Qt::LeftButton);
                });
                return;
            }
            p->txtRefresh->setText("5");
        }
        if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
    });
    probe.start();
    for (const char* item : {"mnuEditPrefs", "mnuRoomAdd", "mnuActionlock(0)", "mnuHelpAbout"})
        ASSERT_TRUE(apptest::click(w, item)) << item;
    probe.stop();
    for (const char* title : {"Preferences", "Add Room", "Invalid Range", "Are you sure?", "About Vistrel"}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(seen.count(title)) << "not shown";
        const look& l = seen[title];
        EXPECT_EQ(l.least, l.size);
        EXPECT_EQ(l.most, l.size);
        EXPECT_FALSE(l.flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(l.flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(l.flags & Qt::WindowCloseButtonHint);
        EXPECT_EQ(l.flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(l.owned) << "a taskbar entry of its own";
    }
}

TEST(windowPlacement, aFreshlyOpenedListHasNoRoomSelected)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString first = f.list("first.mrl", "127.0.11.1;0\r\n127.0.11.2;0\r\n");
    const QString second = f.list("second.mrl", "127.0.11.3;0\r\n127.0.11.4;0\r\n127.0.11.5;0\r\n");
    for (qint16 i = 1; i <= w.roomList()->colCount(); ++i)
        if (w.roomList()->ColumnName(i) == "Host") ASSERT_TRUE(apptest::click(w, QString("mnuViewSortCol(%1)").arg(i)));
    // Opened on an empty list, and opened while the operator had a room of another list selected.
    for (const QString& path : {first, second}) {
        SCOPED_TRACE(path.toStdString());
        if (path == second) {
            f.selectRows(2, 2);
            ASSERT_EQ(apptest::grid(w)->selectionModel()->selectedRows().size(), 1);
        }
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        apptest::grid(w)->setFocus();
        f.openAnswers << path;
        ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
        ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
        // The file dialog closes: the window, and in it the grid, get the focus back.
        {
            QWidget dialog;
            dialog.resize(100, 100);
            dialog.show();
            dialog.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        }
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        ASSERT_TRUE(QTest::qWaitFor([&] { return apptest::grid(w)->hasFocus(); }, 2000));
        ASSERT_EQ(w.roomList()->roomCount(), path == first ? 2 : 3);
        EXPECT_TRUE(apptest::grid(w)->selectionModel()->selectedIndexes().isEmpty());
        EXPECT_EQ(w.gridModel()->Row(), 0);
        apptest::openMenu(w, "mnuAction");
        EXPECT_FALSE(apptest::item(w, "mnuActionlock(0)")->isEnabled());
        EXPECT_FALSE(apptest::item(w, "mnuActionPower(0)")->isEnabled());
    }
    w.grab().save(outputDir() + "/vistrel-opened.png");
}

TEST(windowPlacement, theSortOrderMenuOffersOneColumnAndOneDirectionAtATime)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const qint16 host = [&] {
        for (qint16 i = 1; i <= w.roomList()->colCount(); ++i)
            if (w.roomList()->ColumnName(i) == "Host") return i;
        return qint16(0);
    }();
    ASSERT_GT(host, 0);
    for (const QString& chosen : {QString("mnuViewSortCol(%1)").arg(host), QString("mnuViewSortCol(0)"),
                                  QString("mnuViewSortOrd(1)"), QString("mnuViewSortOrd(0)")}) {
        SCOPED_TRACE(chosen.toStdString());
        ASSERT_TRUE(apptest::click(w, chosen));
        apptest::openMenu(w, "mnuViewSortOrder");
        QMenu* m = apptest::menu(w, "mnuViewSortOrder");
        // Radio items: every choice in an exclusive group of its kind, one of each checked.
        std::map<QActionGroup*, int> checked;
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            ASSERT_NE(a->actionGroup(), nullptr) << a->text().toStdString();
            EXPECT_TRUE(a->actionGroup()->isExclusive());
            checked[a->actionGroup()] += a->isChecked() ? 1 : 0;
        }
        EXPECT_EQ(checked.size(), 2u);
        for (const auto& [group, n] : checked) EXPECT_EQ(n, 1);
        EXPECT_TRUE(apptest::item(w, chosen)->isChecked());
    }
    QMenu* m = apptest::menu(w, "mnuViewSortOrder");
    m->popup(w.mapToGlobal(QPoint(20, 20)));
    QTest::qWaitForWindowExposed(m);
    m->grab().save(outputDir() + "/vistrel-sort-order.png");
    m->hide();
}

TEST(windowPlacement, thePrintedUsageReportIsTitledWithTheReportsName)
{
    windowFixture f;
    frmVistrel& w = f.start();
    printobjtest::installPrinters printers(QList<printobjtest::fakePrinterEntry>{{"PDF", "FILE:"}});
    const QString list = f.list("north.mrl", "127.0.11.1;0\r\n");
    f.openAnswers << list;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    // Reports > Usage Report, Print in the preview, Print in the print dialog.
    testsupport::replacement dialog(&frmPrint::setShowHook, [](frmPrint& d) { d.cmdPrint->click(); });
    testsupport::replacement preview(&frmPreview::setShowHook, [](frmPreview& p) { p.cmdPrint->click(); });
    ASSERT_TRUE(apptest::click(w, "mnuRepUsage"));
    QProcess info;
    info.start("pdfinfo", {printers.list->pdfPath(0)});
    ASSERT_TRUE(info.waitForFinished(60000));
    QString title;
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split('\n'))
        if (line.startsWith("Title:")) title = line.mid(6).trimmed();
    EXPECT_EQ(title, "Vistrel Usage report [" + list + "]");
}
