// The main window offscreen with the real room list; rooms point at loopback addresses
// nobody serves (127.0.11.x), so they only fail to connect. Dialogs are answered by fakes.
#include "app/dialogs/frmDoubleCheck.h"
#include "tests/app/windowFixture.h"
#include "app/window/singleInstance.h"
#include "print/engine/frmPreview.h"

#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/app/menuItems.h"
#include "tests/support/fakeDesktopShell.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/replacement.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <gtest/gtest.h>

using apptest::readAll;
using apptest::windowFixture;
using apptest::writeFile;

TEST(frmVistrel, startsEmptyAsNewAndOpensTheCommandLineList)
{
    windowFixture f;
    frmVistrel& w = f.start();
    EXPECT_EQ(w.windowTitle(), "Vistrel [New]");
    EXPECT_EQ(w.roomList()->roomCount(), 0);
    EXPECT_EQ(roomServices::roomList(), w.roomList());
    f.w.reset();

    const QString p = f.list("north.mrl", "127.0.11.1;2\r\n127.0.11.2;0\r\n");
    frmVistrel& w2 = f.start({p, "/m"});
    EXPECT_EQ(w2.windowTitle(), "Vistrel [" + p + "] !!! Manufacturing Test Mode !!!");
    EXPECT_EQ(w2.roomList()->roomCount(), 2);
    EXPECT_TRUE(apptest::item(w2, "mnuFrmIpAddr")->isVisible());
    EXPECT_EQ(w2.recentEntries().first(), p);
}

TEST(frmVistrel, saveAndReopenGiveTheSameListAndTheRecentListFollows)
{
    windowFixture f;
    frmVistrel& w = f.start();
    w.roomList()->roomAdd("127.0.11.1", 2);
    w.roomList()->roomAdd("127.0.11.2", 0);
    w.setGCurrentFileIsDirty(true);
    const QString p = f.folder + "/two.mrl";
    f.saveAnswers << p;
    EXPECT_TRUE(apptest::click(w, "mnuFileSave"));
    EXPECT_EQ(readAll(p), QByteArray("127.0.11.1;2\r\n127.0.11.2;0\r\n"));
    EXPECT_EQ(w.windowTitle(), "Vistrel [" + p + "]");
    apptest::click(w, "mnuFileNew");
    EXPECT_EQ(w.windowTitle(), "Vistrel [New]*");
    EXPECT_EQ(w.roomList()->roomCount(), 0);
    EXPECT_TRUE(w.openRoomList(p));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(w.roomList()->getRoomList(), "127.0.11.1;2\r\n127.0.11.2;0\r\n");
    EXPECT_TRUE(f.boxes.boxes.isEmpty());

    // Recent entries: five files, the oldest falls out; reopening entry 3 makes it entry 1.
    QStringList paths;
    for (int i = 1; i <= 5; ++i) paths << f.list(qPrintable(QString("l%1.mrl").arg(i)), "127.0.11.9;1\r\n");
    for (const QString& q : paths) w.openRoomList(q);
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(w.recentEntries(), (QStringList{paths[4], paths[3], paths[2], paths[1]}));
    apptest::click(w, "mnuFileRecentlyUsed(3)");
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(w.recentEntries(), (QStringList{paths[2], paths[4], paths[3], paths[1]}));
    EXPECT_TRUE(apptest::item(w, "mnuFileRecentlyUsed(1)")->isVisible());
}

TEST(frmVistrel, aFailedOpenChangesNothing)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const QString good = f.list("good.mrl", "127.0.11.1;1\r\n");
    ASSERT_TRUE(w.openRoomList(good));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_FALSE(w.openRoomList(f.folder + "/missing.mrl"));
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].caption, "File Read Error");
    EXPECT_TRUE(
        f.boxes.boxes[0].text.startsWith("There was an error reading the room file " + f.folder + "/missing.mrl. "));
    EXPECT_EQ(w.roomList()->getRoomList(), "127.0.11.1;1\r\n");
    EXPECT_EQ(w.gManagedRoomListFilename(), good);
    EXPECT_EQ(w.recentEntries().first(), good);
    EXPECT_FALSE(w.gCurrentFileIsDirty());

    // Nothing but garbage: the same.
    QByteArray binary;
    for (int i = 0; i < 2000; ++i) binary.append(char((i * 131) % 256));
    EXPECT_FALSE(w.openRoomList(f.list("binary.mrl", binary)));
    EXPECT_EQ(w.gManagedRoomListFilename(), good);
    EXPECT_EQ(w.roomList()->roomCount(), 1);
}

TEST(frmVistrel, aPartlyBadFileKeepsItsGoodRoomsMarkedChanged)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const QString p = f.list("mixed.mrl", "127.0.11.1;1\r\n\r\n../etc;2\r\n127.0.11.2;3\r\n");
    EXPECT_FALSE(w.openRoomList(p));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(w.roomList()->getRoomList(), "127.0.11.1;1\r\n127.0.11.2;3\r\n");
    EXPECT_TRUE(w.gCurrentFileIsDirty());
    EXPECT_EQ(w.windowTitle(), "Vistrel [" + p + "]*");
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_TRUE(f.boxes.boxes[0].text.contains("line 3"));
}

TEST(frmVistrel, yesToTheSaveQuestionGoesOnOnlyWhenTheListWasSaved)
{
    windowFixture f;
    frmVistrel& w = f.start();
    w.roomList()->roomAdd("127.0.11.1", 0);
    w.setGCurrentFileIsDirty(true);
    // Yes, then the file dialog is cancelled: the window stays, the rooms stay.
    f.boxes.answers << platform::mbrYes;
    EXPECT_FALSE(w.close());
    EXPECT_EQ(f.boxes.boxes.last().caption, "Save Changes");
    EXPECT_EQ(f.boxes.boxes.last().style, platform::mbYesNoCancel | platform::mbDefaultButton3);
    // Yes, then the write fails: New does not wipe the list.
    f.boxes.answers << platform::mbrYes;
    f.saveAnswers << f.folder + "/no/such/folder/x.mrl";
    apptest::click(w, "mnuFileNew");
    EXPECT_EQ(w.roomList()->roomCount(), 1);
    EXPECT_EQ(f.boxes.boxes.last().caption, "File Write Error");
    // Cancel keeps everything; No lets it go.
    f.boxes.answers << platform::mbrCancel;
    apptest::click(w, "mnuFileNew");
    EXPECT_EQ(w.roomList()->roomCount(), 1);
    f.boxes.answers << platform::mbrNo;
    apptest::click(w, "mnuFileNew");
    EXPECT_EQ(w.roomList()->roomCount(), 0);
}

TEST(frmVistrel, addRoomRangesDuplicatesAndDelete)
{
    windowFixture f;
    frmVistrel& w = f.start();
    QStringList answers{"127.0.11.1-127.0.11.3", "127.0.11.2-127.0.11.5", "127.0.11.9-127.0.11.8", "127.0.11.3",
                        "127.0.300.1-127.0.300.9"};
    f.dialogs.onInput = [&](const QString& title, const QString& prompt) -> std::optional<QString> {
        EXPECT_EQ(title, "Add Room");
        EXPECT_TRUE(prompt.startsWith("Enter IP address or Hostname.\r\nNOTE: You can alse enter a range. \r\n"));
        return answers.takeFirst();
    };
    apptest::click(w, "mnuRoomAdd");
    EXPECT_EQ(w.roomList()->roomCount(), 3);
    EXPECT_TRUE(w.gCurrentFileIsDirty());
    apptest::click(w, "mnuRoomAdd");
    EXPECT_EQ(w.roomList()->getRoomList(),
              "127.0.11.1;0\r\n127.0.11.2;0\r\n127.0.11.3;0\r\n127.0.11.4;0\r\n127.0.11.5;0\r\n");
    apptest::click(w, "mnuRoomAdd"); // backwards: nothing
    EXPECT_EQ(w.roomList()->roomCount(), 5);
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
    apptest::click(w, "mnuRoomAdd"); // a duplicate single host
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].caption, "Duplicate Room");
    EXPECT_EQ(f.boxes.boxes[0].text, "This entry already exists");
    apptest::click(w, "mnuRoomAdd"); // not a range, and no host the room list could read back
    EXPECT_EQ(w.roomList()->roomCount(), 5);
    ASSERT_EQ(f.boxes.boxes.size(), 2);
    EXPECT_EQ(f.boxes.boxes[1].caption, "Invalid Room");

    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    apptest::click(w, "mnuRoomDelete");
    EXPECT_EQ(w.roomList()->roomCount(), 0);
}

TEST(frmVistrel, rowShortcutsFollowTheSelectionWhenPressed)
{
    windowFixture f;
    frmVistrel& w = f.start();
    w.roomList()->roomAdd("127.0.11.1", 0);
    w.roomList()->roomAdd("127.0.11.2", 0);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    apptest::grid(w)->setFocus();
    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    apptest::openMenu(w, "mnuAction"); // all allowed as the menu opened
    EXPECT_TRUE(apptest::item(w, "mnuActionViewLog")->isEnabled());
    QTest::keyClick(apptest::grid(w), Qt::Key_Escape);
    EXPECT_EQ(w.gridModel()->Row(), 0);
    QTest::keyClick(apptest::grid(w), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(apptest::grid(w), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(f.shell.opened.isEmpty()) << f.shell.openedText().join(',').toStdString();
    // The configuration utility: never without a room row, never while it is not installed.
    gConfigUtilPath = "/opt/ovn/configutil";
    QTest::keyClick(apptest::grid(w), Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(f.shell.started.isEmpty());
    gConfigUtilPath.clear();
    // With rooms selected the keys act even though the menu has not opened since.
    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.gridModel()->RowSel(), 2);
    // Both rooms have a log to open (written here, not left to when their first error lands).
    for (const char* host : {"127.0.11.1", "127.0.11.2"}) {
        QFile log(w.roomList()->LoggingPath() + '/' + host + ".log");
        ASSERT_TRUE(log.open(QIODevice::Append)) << log.fileName().toStdString();
    }
    QTest::keyClick(apptest::grid(w), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(f.shell.opened.size(), 2); // one log per selected room
}

TEST(frmVistrel, actionsMenuEnablingOnAnEmptyListAndHeaderSort)
{
    windowFixture f;
    frmVistrel& w = f.start();
    apptest::openMenu(w, "mnuAction");
    for (const char* name : {"mnuActionPower(0)", "mnuActionPower(1)", "mnuActionlock(0)", "mnuActionViewLog",
                             "mnuEnterNotes", "mnuActionEnterPass", "mnuActionLaunchConfig", "mnuActionUpdate(3)"})
        EXPECT_FALSE(apptest::item(w, name)->isEnabled()) << name;
    EXPECT_FALSE(apptest::menu(w, "mnuActionSelect")->isEnabled());

    // Header clicks: ascending, descending, ascending; another column starts ascending.
    auto clickHeader = [&](int col) {
        QHeaderView* h = apptest::grid(w)->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2));
    };
    clickHeader(2);
    EXPECT_EQ(w.roomList()->sortColumn(), 3);
    EXPECT_TRUE(w.roomList()->sortDirAsc());
    clickHeader(2);
    EXPECT_FALSE(w.roomList()->sortDirAsc());
    clickHeader(2);
    EXPECT_TRUE(w.roomList()->sortDirAsc());
    clickHeader(2);
    clickHeader(4);
    EXPECT_EQ(w.roomList()->sortColumn(), 5);
    EXPECT_TRUE(w.roomList()->sortDirAsc());
}

TEST(frmVistrel, storedSizeThatIsNoNumberIsIgnoredAndLoggingLevelMarksChanged)
{
    windowFixture f;
    platform::saveSetting("Vistrel", "Geometry", "Width", "wide");
    platform::saveSetting("Vistrel", "Geometry", "Height", "1e999");
    // Ignored, as if nothing were kept: the first start's size, within the screen.
    const QSize first =
        frmVistrel::firstSize.boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(16, 40));
    frmVistrel& w = f.start();
    EXPECT_EQ(w.size(), first.expandedTo(w.minimumSize()));
    w.roomList()->roomAdd("127.0.11.1", 0);
    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(apptest::click(w, "mnuLoggingLevel(3)"));
    EXPECT_TRUE(w.gCurrentFileIsDirty());
    EXPECT_EQ(w.roomList()->getRoomList(), "127.0.11.1;3\r\n");
}

TEST(frmVistrel, exportProposesTheListsNameAndAsksBeforeReplacing)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const QString p = f.list("north.mrl", "127.0.11.1;0\r\n");
    w.openRoomList(p);
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    writeFile(f.folder + "/north.csv", "keep me");
    f.boxes.answers << platform::mbrNo;
    f.saveAnswers << f.folder + "/north.csv" << f.folder + "/north.csv";
    apptest::click(w, "mnuRepUsageExport");
    ASSERT_EQ(f.files.saves.size(), 1);
    EXPECT_EQ(f.files.saves[0].title, "Save Usage Report as ");
    EXPECT_EQ(f.files.saves[0].filter, "Comma seperated values (*.csv)|*.csv");
    EXPECT_EQ(f.files.saves[0].proposed, f.folder + "/north.csv");
    EXPECT_EQ(f.boxes.boxes.last().caption, "Overwrite File");
    EXPECT_EQ(readAll(f.folder + "/north.csv"), QByteArray("keep me"));
    f.boxes.answers << platform::mbrYes;
    apptest::click(w, "mnuRepUsageExport");
    EXPECT_EQ(QString::fromLatin1(readAll(f.folder + "/north.csv")), w.roomList()->csvReport());
}

TEST(singleInstance, aSecondInstanceIsRefusedUntilTheFirstEnds)
{
    testsupport::tempUserDirs dirs;
    qputenv("XDG_RUNTIME_DIR", (dirs.root() + "/run").toLocal8Bit());
    QDir().mkpath(dirs.root() + "/run");
    QFile::setPermissions(dirs.root() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto first = std::make_unique<singleInstance>();
    ASSERT_TRUE(first->acquire());
    singleInstance second;
    EXPECT_FALSE(second.acquire());
    first.reset();
    singleInstance third;
    EXPECT_TRUE(third.acquire());
}

TEST(frmVistrel, theUsageReportNeverEndsTheProgram)
{
    windowFixture f;
    frmVistrel& w = f.start();
    w.roomList()->roomAdd("127.0.11.1", 0);
    // The report opens in the preview (driven here in place of the user, who closes it);
    // whatever the print component answers, the command ends with the window still up.
    int pagesShown = -1;
    testsupport::replacement preview(&frmPreview::setShowHook, [&](frmPreview& p) { pagesShown = p.PageTotal(); });
    apptest::click(w, "mnuRepUsage");
    EXPECT_GE(pagesShown, 1);
    EXPECT_TRUE(w.isVisible());
    for (const auto& b : f.boxes.boxes) EXPECT_EQ(b.caption, "Vistrel") << b.text.toStdString();
}

TEST(frmVistrel, anUnsignedInstallerIsNeverStarted)
{
    windowFixture f;
    // A newer installer in the file database's installer folder, without a signature.
    const QString root = f.dirs.root() + "/maker";
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", root);
    QDir().mkpath(root + "/appfiles");
    writeFile(root + "/appfiles/VRFF0000.exe", "#!/bin/sh\necho installed > /tmp/should-not-exist\n");
    f.boxes.answers << platform::mbrYes;
    frmVistrel& w = f.start();
    ASSERT_FALSE(f.boxes.boxes.isEmpty());
    EXPECT_EQ(f.boxes.boxes[0].text, "There is a newer version of this application. Install?");
    EXPECT_EQ(f.boxes.boxes[0].style, platform::mbYesNo);
    EXPECT_TRUE(f.shell.started.isEmpty());
    EXPECT_TRUE(w.isVisible()); // start-up went on
}

namespace {
int gridColumnWithRule(frmVistrel& w, const QString& rule)
{
    for (int c = 1; c <= w.roomList()->colCount(); ++c)
        if (w.roomList()->ColumnDisplayRule(qint16(c)) == rule) return c - 1;
    return -1;
}
} // namespace

TEST(frmVistrel, rightClickSelectsTheRowOutsideTheSelectionAndDoubleClicksActByColumn)
{
    windowFixture f;
    QStringList notesShown;
    apptest::recordingNotes notesMaker(notesShown);
    frmVistrel& w = f.start();
    for (int i = 1; i <= 3; ++i) w.roomList()->roomAdd(QString("127.0.11.%1").arg(i), 0);
    QTest::qWait(50);
    auto rowCentre = [&](int row) {
        return apptest::grid(w)->visualRect(apptest::grid(w)->model()->index(row - 1, 0)).center();
    };

    // Rows 1-2 selected; a right-click inside keeps them, outside selects that row alone.
    w.gridModel()->setRow(1);
    w.gridModel()->setRowSel(2);
    QTest::mousePress(apptest::grid(w)->viewport(), Qt::RightButton, {}, rowCentre(2));
    EXPECT_EQ(w.gridModel()->Row(), 1);
    EXPECT_EQ(w.gridModel()->RowSel(), 2);
    QTest::mousePress(apptest::grid(w)->viewport(), Qt::RightButton, {}, rowCentre(3));
    EXPECT_EQ(w.gridModel()->Row(), 3);
    EXPECT_EQ(w.gridModel()->RowSel(), 3);
    EXPECT_EQ(w.gridModel()->HighLight(), 2);

    // A double-click on the notes column asks the room for its notes, without a question.
    const int notesCol = gridColumnWithRule(w, "18");
    ASSERT_GE(notesCol, 0);
    auto doubleClick = [&](int row, int col) {
        const QPoint at = apptest::grid(w)->visualRect(apptest::grid(w)->model()->index(row - 1, col)).center();
        QTest::mouseClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(3, notesCol);
    ASSERT_EQ(notesShown.size(), 1);
    EXPECT_TRUE(notesShown[0].endsWith("(127.0.11.3) Notes")) << notesShown[0].toStdString();
    // On the host column it opens the device's web page; on the log column its log.
    doubleClick(3, gridColumnWithRule(w, "2"));
    ASSERT_EQ(f.shell.opened.size(), 1);
    EXPECT_TRUE(f.shell.openedText()[0].contains("127.0.11.3"));
    writeFile(f.dirs.root() + "/logs/127.0.11.3.log", "a line\r\n");
    doubleClick(3, gridColumnWithRule(w, "16"));
    ASSERT_EQ(f.shell.opened.size(), 2);
    EXPECT_TRUE(f.shell.openedText()[1].endsWith("127.0.11.3.log"));
    // With no room row selected nothing happens.
    QTest::keyClick(apptest::grid(w), Qt::Key_Escape);
    QTest::mouseDClick(apptest::grid(w)->viewport(), Qt::LeftButton, {},
                       QPoint(5, apptest::grid(w)->viewport()->height() - 2));
    EXPECT_EQ(notesShown.size(), 1);
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
    w.roomList()->roomDeleteAll();
}

namespace {
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
} // namespace

// A list past 32,767 rooms is counted in full, and deleting rooms takes work that grows
// with the list once, not with the list for every row deleted. Window CPU time against the
// same deletion where nothing moves: Delete Room over the first half of the rows against
// Delete Room over the same number of rows at the end, and New Room List against Delete
// Room over every row, both on the whole list (rows deleted one at a time cost several
// times more at this size).
TEST(frmVistrel, aLongListIsCountedInFullAndDeletedWithWorkThatGrowsWithIt)
{
    windowFixture f;
    frmVistrel& w = f.start();
    vistrelObj& list = *w.roomList();
    list.setRoomMaker([] { return std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>()); });
    constexpr int n = 40000;
    QByteArray text;
    for (int i = 0; i < n; ++i) text += "h" + QByteArray::number(i) + ".example;0\r\n";
    const QString path = f.list("long.mrl", text);
    QTableView* g = apptest::grid(w);
    auto selectRows = [&](int first, int last) {
        g->scrollTo(g->model()->index(first - 1, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(first - 1, 0)).center());
        g->scrollTo(g->model()->index(last - 1, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          g->visualRect(g->model()->index(last - 1, 0)).center());
    };
    auto cpuOf = [](const auto& gesture) {
        const double t = threadCpuSeconds();
        gesture();
        return threadCpuSeconds() - t;
    };

    f.openAnswers << path;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_EQ(list.roomCount(), n);
    EXPECT_EQ(list.room(n)->roomFQDN(), "h39999.example");
    QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
    const double every = cpuOf([&] { ASSERT_TRUE(apptest::click(w, "mnuRoomDelete")); });
    EXPECT_EQ(list.roomCount(), 0);

    f.openAnswers << path;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    selectRows(1, n / 2);
    const double firstHalf = cpuOf([&] { ASSERT_TRUE(apptest::click(w, "mnuRoomDelete")); });
    ASSERT_EQ(list.roomCount(), n / 2);
    EXPECT_EQ(list.room(1)->roomFQDN(), "h20000.example");
    EXPECT_EQ(list.room(n / 2)->roomFQDN(), "h39999.example");

    f.openAnswers << path;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_EQ(list.roomCount(), n);
    const double all = cpuOf([&] { ASSERT_TRUE(apptest::click(w, "mnuFileNew")); });
    EXPECT_EQ(list.roomCount(), 0);
    std::printf("window CPU: Delete Room over every row %.3f s, over the first half %.3f s; New Room List %.3f s\n",
                every, firstHalf, all);
    EXPECT_LT(firstHalf, 1.5 * every);
    EXPECT_LT(all, 3 * every);
}

// Each room opens and closes its connection on every poll, and every new text lays the
// status bar out again: the first panel is written once for however many rooms changed the
// count meanwhile, with the count as it stands.
TEST(frmVistrel, theOpenConnectionCountIsWrittenOnceHoweverManyRoomsChangeIt)
{
    windowFixture f;
    frmVistrel& w = f.start();
    vistrelObj& list = *w.roomList();
    std::vector<roomtest::fakeConn*> conns;
    list.setRoomMaker([&] {
        auto c = std::make_unique<roomtest::fakeConn>();
        conns.push_back(c.get());
        return std::make_unique<roomObj>(std::move(c));
    });
    QByteArray text;
    for (int i = 1; i <= 200; ++i) text += "127.0.11." + QByteArray::number(i) + ";0\r\n";
    f.openAnswers << f.list("rooms.mrl", text);
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_EQ(conns.size(), 200u);
    auto* panel = apptest::named<QLabel>(w, "statusPanel");
    // Every room's connection is open as it starts; each reply here closes it, then opens it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel->text() == "200/200"; }));
    QSignalSpy told(&list, &vistrelObj::statusBarText);
    for (roomtest::fakeConn* c : conns) c->reply(200, "", "HTTP/1.1 200 OK\r\n", 0, true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return panel->text() == "0/200"; }));
    EXPECT_EQ(told.count(), 1);
    for (roomtest::fakeConn* c : conns) c->reply(200, "", "HTTP/1.1 200 OK\r\n", 0, false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return panel->text() == "200/200"; }));
    EXPECT_EQ(told.count(), 2);
}

// A list opens a slice at a time and the window takes input meanwhile: a save then would
// write the rooms that are in and lose those still coming, so Save and Save As wait for the
// open's end.
TEST(frmVistrel, aListIsSavedOnlyOnceAllOfItIsIn)
{
    windowFixture f;
    frmVistrel& w = f.start();
    vistrelObj& list = *w.roomList();
    list.setRoomMaker([] { return std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>()); });
    QByteArray text;
    for (int i = 0; i < 3000; ++i) text += "h" + QByteArray::number(i) + ".example;0\r\n";
    const QString p = f.list("long.mrl", text);
    f.openAnswers << p;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(list.isOpening()); // the rooms come on the event loop's turns
    EXPECT_FALSE(apptest::item(w, "mnuFileSave")->isEnabled());
    EXPECT_FALSE(apptest::item(w, "mnuFileSaveAs")->isEnabled());
    ASSERT_TRUE(testsupport::waitUntilOpened(list));
    EXPECT_EQ(list.roomCount(), 3000);
    EXPECT_TRUE(apptest::item(w, "mnuFileSaveAs")->isEnabled());
    f.saveAnswers << f.folder + "/copy.mrl";
    ASSERT_TRUE(apptest::click(w, "mnuFileSaveAs"));
    EXPECT_EQ(apptest::readAll(f.folder + "/copy.mrl"), text);
}
