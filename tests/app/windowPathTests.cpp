// The main window's paths as the operator takes them: every Actions menu item to what the
// selected rooms receive, the update commands, notes, credentials, preferences, opening a
// list, the window size, the list opened at start-up, the right-click menus, the column drag
// and the grid's tooltip. Rooms run on recording connections (windowFixture.h).
#include "tests/app/windowFixture.h"
#include "tests/support/waitUntil.h"

#include "roomlist/actionMenuRules.h"
#include "app/window/cTooltip.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmPassWord.h"
#include "app/dialogs/frmPreferences.h"
#include "filedb/fileClassesEnum.h"
#include "filedb/fileDatabaseCls.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using apptest::roomKind;
using apptest::windowFixture;
using A = roomObjTestAccess;

namespace {

// Answers every confirmation with OK.
int confirmWithOk(QDialog& d)
{
    // Only a frmDoubleCheck is answered: its OK button is clicked so the dialog's own OK handling
    // runs, and Accepted is returned. Any other dialog, such as a credentials or file prompt,
    // comes back Rejected untouched, so a test using this answer lets only confirmations through.
    if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
        c->cmdOK->click();
        return QDialog::Accepted;
    }
    return QDialog::Rejected;
}

} // namespace

// Each item is clicked over its own rows, and each room's last event must equal the item's code.
// The lock item sent with no answer set proves that a confirmation that is not accepted sends
// nothing.
TEST(windowPaths, everyActionsMenuItemReachesTheSelectedRoomsWithItsCode)
{
    windowFixture f;
    frmVistrel& w = f.start();
    f.addRooms({roomKind::panelOff, roomKind::panelOnLocked, roomKind::panelNotPolled, roomKind::controller});
    // A cancelled confirmation sends nothing.
    f.selectRows(1, 1);
    // The room's last event from before the click, so an unchanged value shows that nothing went
    // out.
    const int before = A::lastEv(f.room(1));
    ASSERT_TRUE(apptest::click(w, "mnuActionlock(0)"));
    EXPECT_EQ(A::lastEv(f.room(1)), before);
    // From here on, every confirmation is accepted, so each item below reaches its rooms.
    f.dialogs.onExec = confirmWithOk;

    // Rows 1-3 are panels, row 4 a room controller; an item acts on the rows given.
    struct item {
        QString name;
        int code;
        int first, last;
    };
    std::vector<item> items{
        {"mnuActionPower(0)", evActionPowerOff, 1, 4},
        {"mnuActionPower(1)", evActionPowerOn, 1, 4},
        {"mnuActionlock(0)", evActionLock, 1, 4},
        {"mnuActionlock(1)", evActionUnlock, 1, 4},
        {"mnuActionResetStats", evActionResetStats, 1, 4},
        {"mnuActionClearWarnings", evActionClearFlags, 4, 4},
        {"mnuActionStopMonitor", evActionStopMonitor, 1, 3},
        {"mnuActionStartMonitor", evActionStartMonitor, 1, 3},
    };
    // Ctrl+A selects all four rows before the input count is read, so the count is taken with
    // every kind of room selected.
    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    const int maxInput = w.roomList()->getMaxInputSelection();
    ASSERT_GE(maxInput, 1);
    // Input items start at 1, so item i maps to evActionSelectIn1 + i - 1; item 3, for example,
    // expects evActionSelectIn1 + 2.
    for (int i = 1; i <= maxInput; ++i)
        items.push_back({QString("mnuActionSelectInput(%1)").arg(i), evActionSelectIn1 + i - 1, 1, 4});
    // The volume items count down from evActionVol7: k = 0 expects evActionVol7 and k = 7 expects
    // evActionVol7 - 7, which relies on those codes being consecutive.
    for (int k = 0; k < 8; ++k) items.push_back({QString("mnuActionVol(%1)").arg(k), evActionVol7 - k, 1, 4});
    items.push_back({"mnuActionReset", evActionReset, 1, 4}); // last: it changes the rooms' state
    // The rows are selected again for every item, so one item's range never leaks into the next.
    for (const item& it : items) {
        f.selectRows(it.first, it.last);
        ASSERT_TRUE(apptest::click(w, it.name)) << it.name.toStdString() << " cannot be clicked";
        for (int r = it.first; r <= it.last; ++r)
            EXPECT_EQ(A::lastEv(f.room(r)), it.code) << it.name.toStdString() << " room " << r;
    }
    // One confirmation per item plus the rejected lock. With two inputs, for example, that is 8 +
    // 2 + 8 + 1 = 19 items and 20 confirmations, which shows that every item asks first.
    EXPECT_EQ(f.dialogs.shown.count("frmDoubleCheck"), int(items.size()) + 1); // and the cancelled one

    // Logging levels go to the selected rooms and mark the list changed.
    f.selectRows(1, 4);
    // Level items 0 to 4 set each selected room's LoggingLvl to the item's index.
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(apptest::click(w, QString("mnuLoggingLevel(%1)").arg(n)));
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(f.room(r).LoggingLvl(), n);
    }
    EXPECT_TRUE(w.gCurrentFileIsDirty());
}

TEST(windowPaths, updateCommandsAskForTheirKindOfFileAndSendItPadded)
{
    windowFixture f;
    frmVistrel& w = f.start();
    f.addRooms({roomKind::panelOff, roomKind::controller});
    f.dialogs.onExec = confirmWithOk;
    // A 100-byte file does not fill whole 64-byte blocks; it is padded to 128 bytes, which adds 28
    // NULs.
    const QString fw = f.list("new.fw", QByteArray(100, 'x'));
    struct kind {
        int index;
        int fileClass;
        const char* title;
        const char* filter;
        const char* ext;
        int code;
        int row;
    };
    // Rows 1 and 2 are a panel and a controller, so the three panel updates use row 1 and the TQX
    // update uses row 2.
    const kind kinds[] = {
        {0, fcOstrikFW, "Choose Firmware File", "Firmware Files (*.fw)|*.fw", ".fw", evStartDownloadFirmware, 1},
        {1, fcOstrikWebrom, "Choose Web Page File", "Webrom Files (*.wrom)|*.wrom", ".wrom", evStartDownloadWebrom, 1},
        {2, fcPanelFW, "Choose Firmware File", "Firmware Files (*.fw)|*.fw", ".fw", evStartDownloadPanlFW, 1},
        {3, fcTQXFW, "Choose Firmware File", "Firmware Files (*.zip)|*.zip", ".zip", evStartDownloadTQXpages, 2},
    };
    // getLatestVersion also fills version, but only its return value, the proposed file, is
    // compared.
    const fileDatabaseCls db; // the file database the window reads
    for (const kind& k : kinds) {
        f.selectRows(k.row, k.row);
        // One answer is queued per item, and the fake file dialog consumes it when the update
        // asks.
        f.openAnswers << fw;
        ASSERT_TRUE(apptest::click(w, QString("mnuActionUpdate(%1)").arg(k.index))) << k.index;
        ASSERT_FALSE(f.files.opens.isEmpty());
        const auto& asked = f.files.opens.last();
        EXPECT_EQ(asked.title, k.title) << k.index;
        EXPECT_EQ(asked.filter, k.filter) << k.index;
        EXPECT_EQ(asked.defExt, k.ext) << k.index;
        QString version;
        EXPECT_EQ(asked.folder, db.getPath(k.fileClass)) << k.index;
        EXPECT_EQ(asked.proposed, db.getLatestVersion(k.fileClass, version)) << k.index;
        EXPECT_EQ(A::pendingEv(f.room(k.row)), k.code) << k.index;
        // For the TQX zip only the pending event is checked, not the bytes.
        if (k.code != evStartDownloadTQXpages) {
            // The bytes of the file, NUL-padded to whole 64-byte blocks.
            EXPECT_EQ(A::pendingArg(f.room(k.row)), QByteArray(100, 'x') + QByteArray(28, '\0')) << k.index;
        }
    }
    // A file that cannot be read is told, and nothing is sent.
    f.selectRows(1, 1);
    const int before = A::lastEv(f.room(1));
    // The named file is never written, so reading it fails.
    f.openAnswers << f.folder + "/none.fw";
    ASSERT_TRUE(apptest::click(w, "mnuActionUpdate(0)"));
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_TRUE(
        f.boxes.boxes[0].text.startsWith("There was an error reading the firmware file " + f.folder + "/none.fw"));
    EXPECT_EQ(A::lastEv(f.room(1)), before);
    // Declined: no file is asked for.
    f.dialogs.onExec = nullptr;
    const auto asked = f.files.opens.size();
    ASSERT_TRUE(apptest::click(w, "mnuActionUpdate(0)"));
    EXPECT_EQ(f.files.opens.size(), asked);
}

TEST(windowPaths, notesAndCredentialsGoToTheSelectedRooms)
{
    windowFixture f;
    QStringList notesShown;
    // The recording maker lives until the test ends, so its replacement of the notes editor holds
    // for every click below.
    apptest::recordingNotes maker(notesShown);
    frmVistrel& w = f.start();
    f.addRooms({roomKind::panelOff, roomKind::panelOff});
    f.selectRows(2, 2);
    ASSERT_TRUE(apptest::click(w, "mnuEnterNotes"));
    ASSERT_EQ(notesShown.size(), 1);
    // The caption ends with the host of the selected row, row 2.
    EXPECT_TRUE(notesShown[0].endsWith("(127.0.11.2) Notes")) << notesShown[0].toStdString();

    // Credentials: OK hands them to the selected rooms; Cancel keeps what they have.
    f.dialogs.onExec = [](QDialog& d) {
        // A reference dynamic_cast throws std::bad_cast if a different dialog appears, so a wrong
        // dialog fails the test instead of being skipped.
        auto& p = dynamic_cast<frmPassWord&>(d);
        p.txtUserID->setText("admin");
        p.txtPaswd->setText("secret");
        p.cmdOK->click();
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(apptest::click(w, "mnuActionEnterPass"));
    EXPECT_EQ(f.room(2).ctlUserID, "admin");
    EXPECT_EQ(f.room(2).ctlPassword, "secret");
    // Room 1 was not selected, so it keeps its empty user ID.
    EXPECT_TRUE(f.room(1).ctlUserID.isEmpty());
    f.dialogs.onExec = [](QDialog& d) {
        auto& p = dynamic_cast<frmPassWord&>(d);
        p.txtUserID->setText("other");
        p.cmdCancel->click();
        return int(QDialog::Rejected);
    };
    // Cancel is clicked after the user ID was changed, yet room 2 still holds the values given
    // earlier.
    ASSERT_TRUE(apptest::click(w, "mnuActionEnterPass"));
    EXPECT_EQ(f.room(2).ctlUserID, "admin");
}

TEST(windowPaths, preferencesStoreWhatTheDialogSays)
{
    windowFixture f;
    frmVistrel& w = f.start();
    f.dialogs.onExec = [](QDialog& d) {
        auto& p = dynamic_cast<frmPreferences&>(d);
        p.txtRefresh->setText("7");
        p.txtTimeout->setText("25"); // clamped to 20
        p.txtLogFolder->setText("/var/log/rooms");
        p.cmdSavePrefs->click();
        // Returning the dialog's own result lets the window act on whatever the Save button set.
        return p.result();
    };
    ASSERT_TRUE(apptest::click(w, "mnuEditPrefs"));
    EXPECT_EQ(w.roomList()->refreshIntVal(), 7);
    EXPECT_EQ(w.roomList()->timeoutIntval(), 20);
    EXPECT_EQ(w.roomList()->LoggingPath(), "/var/log/rooms");
}

TEST(windowPaths, openingAListAndTheListOpenedAtStartUp)
{
    windowFixture f;
    frmVistrel& w = f.start();
    // Each list line is host;number ended by CRLF. Two lines give two rooms.
    const QString p = f.list("north.mrl", "127.0.11.1;2\r\n127.0.11.2;0\r\n");
    f.openAnswers << p;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    // The list may still be opening after the click returns, so the test waits before counting
    // rooms.
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_EQ(f.files.opens.size(), 1);
    EXPECT_EQ(f.files.opens[0].title, "Open Managed Room File");
    EXPECT_EQ(f.files.opens[0].filter, "Managed Room List (*.mrl)|*.mrl");
    EXPECT_EQ(w.roomList()->roomCount(), 2);
    EXPECT_EQ(w.windowTitle(), "Vistrel [" + p + "]");
    // The next start without a list on the command line opens the most recent one.
    f.w.reset();
    frmVistrel& again = f.start();
    EXPECT_EQ(again.gManagedRoomListFilename(), p);
    // The list is read back byte for byte, and a list opened at start-up is not marked changed.
    EXPECT_EQ(again.roomList()->getRoomList(), "127.0.11.1;2\r\n127.0.11.2;0\r\n");
    EXPECT_FALSE(again.gCurrentFileIsDirty());
}

TEST(windowPaths, theWindowSizeIsStoredOnResizeExceptTheFirst)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(900, 500);
    QCoreApplication::processEvents();
    // The size is stored at 15 units per pixel: a width of 900 is stored as 13500.
    EXPECT_EQ(platform::getSetting("Vistrel", "Geometry", "Width").toDouble(), 900 * 15);
    EXPECT_EQ(platform::getSetting("Vistrel", "Geometry", "Height").toDouble(), 500 * 15);
    // The next start takes that size.
    f.w.reset();
    frmVistrel& again = f.start();
    // Creating the window again reads those settings and restores exactly 900 by 500.
    EXPECT_EQ(again.size(), QSize(900, 500));
    // Below the minimum it snaps back.
    again.resize(10, 10);
    QCoreApplication::processEvents();
    EXPECT_GE(again.height(), 167);
    EXPECT_GE(again.width(), again.minimumWidth());
}

TEST(windowPaths, rightClicksOpenTheActionsMenuOnRowsAndTheColumnListElsewhere)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    f.addRooms({roomKind::panelOff, roomKind::panelOff});
    QMenu* actions = apptest::menu(w, "mnuAction");
    QMenu* columns = apptest::menu(w, "mnuViewColumns");
    const QPoint row2 = apptest::grid(w)->visualRect(apptest::grid(w)->model()->index(1, 0)).center();
    // A right-click on the second visual row makes it the current row, which Row() reports 1-based
    // as 2.
    QTest::mouseClick(apptest::grid(w)->viewport(), Qt::RightButton, {}, row2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return actions->isVisible(); }, 2000));
    EXPECT_EQ(w.gridModel()->Row(), 2);
    EXPECT_TRUE(apptest::item(w, "mnuActionPower(1)")->isEnabled());
    actions->hide();
    QHeaderView* h = apptest::grid(w)->horizontalHeader();
    // The click lands 5 pixels inside section 1 of the header, away from any row.
    QTest::mouseClick(h->viewport(), Qt::RightButton, {}, QPoint(h->sectionViewportPosition(1) + 5, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return columns->isVisible(); }, 2000));
    EXPECT_FALSE(actions->isVisible());
    EXPECT_FALSE(apptest::menu(w, "mnuViewColumns")->actions().isEmpty());
    columns->hide();
}

TEST(windowPaths, theViewMenusSortItemsSortByTheirColumnAndDirection)
{
    windowFixture f;
    frmVistrel& w = f.start();
    vistrelObj& l = *w.roomList();
    // Columns are numbered from 1 and sort item i sorts by column i. Each item's text is the
    // column's name, and the item is checked once the View menu is rebuilt.
    for (qint16 i = 1; i <= l.colCount(); ++i) {
        const QString item = QString("mnuViewSortCol(%1)").arg(i);
        ASSERT_TRUE(apptest::click(w, item)) << l.ColumnName(i).toStdString();
        EXPECT_EQ(l.sortColumn(), i);
        EXPECT_EQ(apptest::item(w, item)->text(), l.ColumnName(i));
        apptest::openMenu(w, "mnuView");
        EXPECT_TRUE(apptest::item(w, item)->isChecked());
    }
    ASSERT_TRUE(apptest::click(w, "mnuViewSortOrd(1)"));
    EXPECT_FALSE(l.sortDirAsc());
    apptest::openMenu(w, "mnuView");
    EXPECT_TRUE(apptest::item(w, "mnuViewSortOrd(1)")->isChecked());
    EXPECT_FALSE(apptest::item(w, "mnuViewSortOrd(0)")->isChecked());
    ASSERT_TRUE(apptest::click(w, "mnuViewSortOrd(0)"));
    EXPECT_TRUE(l.sortDirAsc());
    // Item 0 clears the sort, so sortColumn() is 0.
    ASSERT_TRUE(apptest::click(w, "mnuViewSortCol(0)"));
    EXPECT_EQ(l.sortColumn(), 0);
    // A hidden column has no sort item.
    const qint16 info = [&] {
        for (qint16 i = 1; i <= l.colCount(); ++i)
            if (!l.cantHide(i)) return i;
        return qint16(0);
    }();
    ASSERT_GT(info, 0);
    l.setIsVisible(info, false);
    apptest::openMenu(w, "mnuView");
    // findChild returns nullptr, so the item is removed from the menu, not only hidden.
    EXPECT_EQ(w.findChild<QAction*>(QString("mnuViewSortCol(%1)").arg(info)), nullptr);
}

TEST(windowPaths, exitAboutAndTheAddressDialogOfTestMode)
{
    windowFixture f;
    // Starting with "/m" brings up the address dialog item used below.
    frmVistrel& w = f.start({"/m"});
    ASSERT_TRUE(apptest::click(w, "mnuHelpAbout"));
    ASSERT_TRUE(apptest::click(w, "mnuFrmIpAddr"));
    EXPECT_EQ(f.dialogs.shown, (QStringList{"frmAbout", "frmIpAddr"}));
    EXPECT_FALSE(apptest::item(w, "mnuHelpContents")->isVisible());
    // Exit with a changed list asks first; Cancel keeps the window.
    f.addRooms({roomKind::panelOff});
    w.setGCurrentFileIsDirty(true);
    // The fake message box answers in queue order: this Cancel goes to the first exit prompt and
    // the No queued below goes to the second.
    f.boxes.answers << platform::mbrCancel;
    ASSERT_TRUE(apptest::click(w, "mnuExit"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(f.boxes.boxes.last().caption, "Save Changes");
    f.boxes.answers << platform::mbrNo;
    // No discards the changes, so the window closes without saving.
    ASSERT_TRUE(apptest::click(w, "mnuExit"));
    EXPECT_FALSE(w.isVisible());
}

TEST(windowPaths, theToolbarButtonsRunTheirCommands)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const QString p = f.list("tb.mrl", "127.0.11.1;0\r\n");
    f.openAnswers << p;
    // Toolbar actions are found by object name and triggered directly, with no mouse.
    apptest::item(w, "open")->trigger();
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(w.gManagedRoomListFilename(), p);
    // Insert asks for the host through an input dialog, which takes the queued answer.
    f.dialogs.inputAnswers << "127.0.11.2";
    apptest::item(w, "insert")->trigger();
    EXPECT_EQ(w.roomList()->roomCount(), 2);
    apptest::item(w, "save")->trigger();
    // Save writes back to the opened file, with the inserted room appended as host;0.
    EXPECT_EQ(apptest::readAll(p), QByteArray("127.0.11.1;0\r\n127.0.11.2;0\r\n"));
    QTest::keyClick(apptest::grid(w), Qt::Key_A, Qt::ControlModifier);
    apptest::item(w, "delete")->trigger();
    EXPECT_EQ(w.roomList()->roomCount(), 0);
    apptest::item(w, "new")->trigger();
    // After every room is deleted, New titles the window with New and a trailing asterisk.
    EXPECT_EQ(w.windowTitle(), "Vistrel [New]*");
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
}
