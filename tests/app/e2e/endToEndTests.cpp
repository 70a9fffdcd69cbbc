// The program as a user starts it, on a real X server (Xvfb): a room list on the command
// line whose rooms the device simulator serves (127.0.10.x). Rows appear as the rooms are
// polled, an action chosen from the Actions menu reaches a device, and the list saved and
// opened again is the same. A screenshot of the window is kept in the test's output folder.
#include "tests/support/waitUntil.h"
#include "tests/app/menuItems.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/window/cTooltip.h"
#include "app/window/frmVistrel.h"

#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
using testsupport::waitUntil;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

TEST(program, opensASimulatedListActsFromTheMenuAndSavesTheSameList)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    testsupport::tempUserDirs dirs;
    platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");

    roomsim::roomSimulator sim;
    const int panel = sim.addRoom({"127.0.10.2", 80, roomsim::deviceKind::panel});
    const int tqx = sim.addRoom({"127.0.10.3", 80, roomsim::deviceKind::controller});
    sim.addRoom({"127.0.10.4", 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    for (int i = 0; i < sim.roomCount(); ++i)
        sim.update(i, [](roomsim::roomState& s) {
            s.warmUpMs = 200;
            s.coolDownMs = 200;
        });
    sim.setOnline(2, false); // one room switched off

    const QString list = dirs.root() + "/campus.mrl";
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.10.2;2\r\n127.0.10.3;2\r\n127.0.10.4;0\r\n");
    }

    frmVistrel w;
    ASSERT_TRUE(w.startup(parseCommandLine(rebuildCommandLine({list}))));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), "Vistrel [" + list + "]");
    ASSERT_EQ(w.roomList()->roomCount(), 3);
    // Rows appear: both served rooms answered and their rows show it.
    ASSERT_TRUE(waitUntil(
        [&] { return w.roomList()->room(1)->responseCnt >= 2 && w.roomList()->room(2)->responseCnt >= 2; }, 15000));
    EXPECT_EQ(w.gridModel()->Rows(), 4);

    // Select the room controller's row with the mouse and switch its projector on from the
    // menu bar; the confirmation is answered with OK.
    const int row = 2;
    const QRect cell = apptest::grid(w)->visualRect(apptest::grid(w)->model()->index(row - 1, 0));
    QTest::mouseClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(waitUntil([&] { return w.gridModel()->Row() == row; }, 2000));
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<frmDoubleCheck*>(top); d && d->isVisible()) d->cmdOK->click();
    });
    answer.start();
    QMenu* actions = apptest::menu(w, "mnuAction");
    ASSERT_TRUE(actions);
    actions->popup(w.menuBar()->mapToGlobal(QPoint(0, w.menuBar()->height())));
    ASSERT_TRUE(waitUntil([&] { return actions->isVisible(); }, 2000));
    EXPECT_TRUE(apptest::item(w, "mnuActionPower(1)")->isEnabled());
    EXPECT_TRUE(apptest::item(w, "mnuActionUpdate(3)")->isEnabled());
    EXPECT_FALSE(apptest::item(w, "mnuActionUpdate(0)")->isEnabled());
    apptest::item(w, "mnuActionPower(1)")->trigger();
    actions->hide();
    // Waits with the program's events running: the command may sit in the room's pending
    // slot until the reply to a poll already under way has been handled.
    EXPECT_TRUE(waitUntil([&] { return sim.state(tqx).power != roomsim::powerState::off; }, 10000));
    EXPECT_EQ(sim.state(panel).power, roomsim::powerState::off);
    answer.stop();

    QTest::qWait(1500);
    const QString shotDir = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    w.grab().save(shotDir + "/vistrel-e2e.png");
    std::printf("screenshot: %s\n", qPrintable(shotDir + "/vistrel-e2e.png"));

    // The grid's tip shows under the real pointer while another window is the active one.
    {
        QWidget notes;
        notes.setWindowTitle("notes");
        notes.resize(200, 100);
        notes.move(w.frameGeometry().right() + 40, w.y());
        notes.show();
        notes.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&notes));
        QHeaderView* h = apptest::grid(w)->horizontalHeader();
        int host = -1;
        for (qint16 c = 1; c <= w.roomList()->colCount(); ++c)
            if (w.roomList()->ColumnName(c) == "Host") host = c - 1;
        ASSERT_GE(host, 0);
        const QPoint over(h->sectionViewportPosition(host) + h->sectionSize(host) / 2, h->height() / 2);
        QTest::mouseMove(h->viewport(), over);
        EXPECT_TRUE(waitUntil([&] { return apptest::named<cTooltip>(w, "gToolTip")->tipVisible(); }, 5000));
        EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->tipText(), "IP address or Host Name");
        EXPECT_FALSE(w.isActiveWindow());
        const QString tipShot = shotDir + "/vistrel-e2e-tip.png";
        QGuiApplication::primaryScreen()->grabWindow(0).save(tipShot);
        std::printf("screenshot: %s\n", qPrintable(tipShot));
    }

    // Save under another name and open that again: the same list, byte for byte.
    const QString copy = dirs.root() + "/copy.mrl";
    testsupport::fakeFileDialogs files;
    files.saveAnswers << copy;
    ASSERT_TRUE(apptest::click(w, "mnuFileSaveAs"));
    ASSERT_EQ(w.gManagedRoomListFilename(), copy);
    const QString before = w.roomList()->getRoomList();
    ASSERT_TRUE(w.openRoomList(copy));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(w.roomList()->getRoomList(), before);
    EXPECT_EQ(readAll(copy), readAll(list));
    EXPECT_EQ(w.windowTitle(), "Vistrel [" + copy + "]");
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
