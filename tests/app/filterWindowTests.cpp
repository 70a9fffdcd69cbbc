// The filter as the operator uses it, on the real window with rooms the device simulator
// serves: offscreen in app_tests (127.0.15.x) and on a real X server in app_e2e_tests
// (127.0.16.x, with a screenshot of the Problems filter kept). View > Filter, words typed into the bar, Esc, the
// toggles, rooms entering and leaving Problems as a device goes silent and comes back,
// Ctrl+A and an action on a filtered list, and the filter kept across a restart.
#include "app/window/frmVistrel.h"
#include "menuItems.h"

#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"
#include "tests/app/menuItems.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
using testsupport::waitUntil;

struct filterFixture {
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    roomsim::roomSimulator sim;
    QString list = dirs.root() + "/campus.mrl";
    QString net = QGuiApplication::platformName() == "xcb" ? "127.0.16." : "127.0.15.";
    std::unique_ptr<frmVistrel> w;
    int hall = 0, room101 = 0, room102 = 0, silent = 0;

    filterFixture()
    {
        platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
        platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
        platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "1");
        platform::saveSetting("Vistrel", "General", "CheckPowOff", "False"); // Power On asks nothing
        hall = sim.addRoom({net + "2", 80, roomsim::deviceKind::panel});
        room101 = sim.addRoom({net + "3", 80, roomsim::deviceKind::panel});
        room102 = sim.addRoom({net + "4", 80, roomsim::deviceKind::controller});
        silent = sim.addRoom({net + "5", 80, roomsim::deviceKind::controller});
        EXPECT_TRUE(testsupport::startSimulator(sim));
        sim.update(hall, [](roomsim::roomState& s) { s.roomName = "Lecture Hall A"; });
        sim.update(room101, [](roomsim::roomState& s) { s.roomName = "Room 101"; });
        sim.update(room102, [](roomsim::roomState& s) {
            s.roomName = "Room 102";
            s.cableConnected = false; // an alert
        });
        for (int i = 0; i < sim.roomCount(); ++i)
            sim.update(i, [](roomsim::roomState& s) {
                s.warmUpMs = 200;
                s.coolDownMs = 200;
            });
        sim.setOnline(silent, false);
        QFile f(list);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 2; i <= 5; ++i) f.write((net + QString::number(i) + ";2\r\n").toLatin1());
    }
    frmVistrel& start()
    {
        w = std::make_unique<frmVistrel>();
        EXPECT_TRUE(w->startup(parseCommandLine(rebuildCommandLine({list}))));
        EXPECT_TRUE(testsupport::waitUntilOpened(*w->roomList()));
        w->show();
        // Every served room has answered and shows its name.
        EXPECT_TRUE(waitUntil(
            [&] {
                for (int r = 1; r <= 3; ++r)
                    if (w->roomList()->room(r)->responseCnt < 2) return false;
                return true;
            },
            15000));
        return *w;
    }
    QLineEdit* text() { return w->findChild<QLineEdit*>("txtFilter"); }
    QToolButton* toggle(const char* name) { return w->findChild<QToolButton*>(name); }
    QString shownPanel()
    {
        return w->findChild<QLabel*>("shownPanel")->isVisible() ? w->findChild<QLabel*>("shownPanel")->text()
                                                                : QString();
    }
    // Hosts of the rows the grid shows.
    QStringList shown()
    {
        QStringList h;
        for (int r = 1; r <= w->roomList()->roomCount(); ++r)
            if (!apptest::grid(*w)->isRowHidden(r - 1)) h << w->roomList()->room(r)->roomFQDN();
        return h;
    }
};

} // namespace

TEST(filterWindow, wordsTogglesLiveProblemsSelectionAndRestart)
{
    filterFixture f;
    const QString& net = f.net;
    frmVistrel& w = f.start();
    const QStringList all{net + "2", net + "3", net + "4", net + "5"};
    // Until first used, the bar is hidden and nothing is filtered.
    ASSERT_TRUE(f.text());
    EXPECT_FALSE(f.text()->isVisibleTo(&w));
    EXPECT_EQ(f.shown(), all);
    EXPECT_EQ(f.shownPanel(), "");

    // View > Filter shows the bar and puts the cursor in it; words narrow the rows.
    ASSERT_TRUE(apptest::click(w, "mnuViewFilter"));
    EXPECT_TRUE(f.text()->isVisibleTo(&w));
    QTest::keyClicks(f.text(), "ROOM");
    EXPECT_EQ(f.shown(), QStringList({net + "3", net + "4"}));
    EXPECT_EQ(f.shownPanel(), "2 shown of 4");
    QTest::keyClicks(f.text(), " -101");
    EXPECT_EQ(f.shown(), QStringList({net + "4"}));
    // Esc in the box clears the filter.
    QTest::keyClick(f.text(), Qt::Key_Escape);
    EXPECT_EQ(f.text()->text(), "");
    EXPECT_EQ(f.shown(), all);
    EXPECT_EQ(f.shownPanel(), "");

    // Problems: the room with an alert and the silent one.
    f.toggle("chkProblems")->click();
    EXPECT_EQ(f.shown(), QStringList({net + "4", net + "5"}));
    // A device switched off comes in at its next poll; back on, it leaves.
    f.sim.setOnline(f.room101, false);
    EXPECT_TRUE(waitUntil([&] { return f.shown().contains(net + "3"); }, 10000));
    EXPECT_EQ(f.shownPanel(), "3 shown of 4");
    if (QGuiApplication::platformName() == "xcb") {
        QTest::qWait(500);
        const QString shot =
            qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath()) + "/vistrel-filter-problems.png";
        w.grab().save(shot);
        std::printf("screenshot: %s\n", qPrintable(shot));
    }
    f.sim.setOnline(f.room101, true);
    EXPECT_TRUE(waitUntil([&] { return !f.shown().contains(net + "3"); }, 10000));

    // On: nothing is on yet. Ctrl+A over rows with a hidden one between, then Power On:
    // only the shown rooms are asked.
    f.toggle("chkOn")->click();
    EXPECT_EQ(f.shown(), QStringList());
    f.toggle("chkOn")->click();
    f.toggle("chkProblems")->click();
    f.text()->setText("-101");
    ASSERT_EQ(f.shown(), QStringList({net + "2", net + "4", net + "5"}));
    // Sorting moves the rooms with their rows shown or hidden.
    ASSERT_TRUE(apptest::click(w, "mnuViewSortCol(1)")); // Host
    ASSERT_TRUE(apptest::click(w, "mnuViewSortOrd(1)"));
    EXPECT_EQ(f.shown(), QStringList({net + "5", net + "4", net + "2"}));
    ASSERT_TRUE(apptest::click(w, "mnuViewSortOrd(0)"));
    ASSERT_EQ(f.shown(), QStringList({net + "2", net + "4", net + "5"}));
    apptest::grid(w)->setFocus();
    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(apptest::click(w, "mnuActionPower(1)"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return f.sim.state(f.hall).power != roomsim::powerState::off &&
                   f.sim.state(f.room102).power != roomsim::powerState::off;
        },
        10000));
    EXPECT_EQ(f.sim.state(f.room101).power, roomsim::powerState::off);
    // The warmed-up rooms are On.
    f.text()->clear();
    f.toggle("chkOn")->click();
    EXPECT_TRUE(waitUntil([&] { return f.shown() == QStringList({net + "2", net + "4"}); }, 10000));

    // The filter comes back with the program: bar shown, toggles and words as they were.
    f.text()->setText("lecture");
    f.w.reset();
    frmVistrel& again = f.start();
    EXPECT_TRUE(f.text()->isVisibleTo(&again));
    EXPECT_EQ(f.text()->text(), "lecture");
    EXPECT_TRUE(f.toggle("chkOn")->isChecked());
    EXPECT_FALSE(f.toggle("chkProblems")->isChecked());
    EXPECT_EQ(f.shown(), QStringList({net + "2"}));
    // Ctrl+F from the grid goes to the box.
    again.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&again));
    apptest::grid(again)->setFocus();
    QTest::keyClick(apptest::grid(again), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == f.text(); }, 2000));
}

TEST(filterWindow, aFilterLongerThanTheBoxsOwnLimitIsKeptWholeAndStoredWhole)
{
    filterFixture f;
    const QString& net = f.net;
    frmVistrel& w = f.start();
    ASSERT_TRUE(apptest::click(w, "mnuViewFilter"));
    // 40,005 characters pasted: the word that picks one room is past the 32,767th.
    QString words;
    for (int i = 0; i < 8000; ++i) words += "room ";
    words += "102";
    ASSERT_GT(words.size(), 32767);
    QApplication::clipboard()->setText(words);
    QTest::keyClick(f.text(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.text()->text().size(), words.size());
    EXPECT_EQ(f.shown(), QStringList({net + "4"}));
    ASSERT_TRUE(platform::flushSettings());
    EXPECT_EQ(QSettings(platform::settingsFilePath("Vistrel"), QSettings::IniFormat).value("Filter/Text").toString(),
              words);

    // And it comes back whole.
    f.w.reset();
    f.start();
    EXPECT_EQ(f.text()->text(), words);
    EXPECT_EQ(f.shown(), QStringList({net + "4"}));
}
