// What reaches a device, and what its answers show, when the operator works on the real
// window against the device simulator (127.0.14.x): a panel firmware file chosen from the
// Actions menu arrives record for record; a password the controller refuses shows in the
// Info column and its tip; after Help > Check For Updates against a repository (nginx), the
// versions the devices report are compared and the Update filter keeps the rooms concerned.
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmPassWord.h"
#include "app/window/frmVistrel.h"
#include "menuItems.h"

#include "app/window/cTooltip.h"
#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/startSimulator.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"
#include "tests/support/webServer.h"
#include "tools/roomsim/roomSimulator.h"
#include "updateRepository.h"
#include "tests/app/menuItems.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
using testsupport::waitUntil;

// The window on a list of the simulator's rooms, polled every second.
struct simulatedRooms {
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    testsupport::fakeFileDialogs files;
    testsupport::fakeModalDialogs dialogs;
    roomsim::roomSimulator sim;
    std::unique_ptr<frmVistrel> w;

    simulatedRooms()
    {
        platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
        platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
        platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    }
    bool start(const QStringList& addresses)
    {
        if (!testsupport::startSimulator(sim)) return false;
        const QString list = dirs.root() + "/rooms.mrl";
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly)) return false;
        for (const QString& a : addresses) f.write((a + ";2\r\n").toLatin1());
        f.close();
        w = std::make_unique<frmVistrel>();
        if (!w->startup(parseCommandLine(rebuildCommandLine({list})))) return false;
        if (!testsupport::waitUntilOpened(*w->roomList())) return false;
        w->show();
        return true;
    }
    int column(const char* rule)
    {
        for (int c = 1; c <= w->roomList()->colCount(); ++c)
            if (w->roomList()->ColumnDisplayRule(qint16(c)) == rule) return c - 1;
        ADD_FAILURE() << "no column of rule " << rule;
        return 0;
    }
    QPoint cellCentre(int row, int col)
    {
        return apptest::grid(*w)->visualRect(apptest::grid(*w)->model()->index(row - 1, col)).center();
    }
    QString cellText(int row, int col)
    {
        return apptest::grid(*w)->model()->index(row - 1, col).data().toString().trimmed();
    }
};

} // namespace

// Actions > Update Kelvora Firmware > OK > a file of ten 68-byte records: the window reads
// it padded to whole 64-byte blocks (704 bytes), and the panel gets the loader command and
// exactly the ten records of the file, nothing made from the padding.
TEST(roomPaths, panelFirmwareFromTheMenuReachesThePanelRecordForRecord)
{
    simulatedRooms f;
    const int panel = f.sim.addRoom({"127.0.14.5", 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(f.start({"127.0.14.5"}));
    frmVistrel& w = *f.w;
    roomObj* room = w.roomList()->room(1);
    ASSERT_TRUE(waitUntil([&] { return room->dataIsValid && room->fsmStateNow() == cStateQuiescent; }, 15000));

    // Records holding every byte value, NUL and FF among them.
    QByteArray fw;
    for (int i = 0; i < 680; ++i) fw += char((i * 37 + 11) & 0xFF);
    const QString path = f.dirs.root() + "/FW010104.fw";
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(fw);
    }
    f.files.openAnswers << path;
    f.dialogs.onExec = [](QDialog& d) {
        if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
            c->cmdOK->click();
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    };
    QTest::mouseClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, f.cellCentre(1, 0));
    ASSERT_TRUE(apptest::click(w, "mnuActionUpdate(2)"));
    ASSERT_EQ(f.dialogs.shown.value(0), "frmDoubleCheck");
    ASSERT_EQ(f.files.opens.size(), 1);

    ASSERT_TRUE(waitUntil(
        [&] { return room->downloadError || (f.sim.state(panel).panelLoaderStarts == 1 && !room->inDownload()); },
        30000))
        << room->downloadProgressMsg().constData();
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
    const roomsim::roomState s = f.sim.state(panel);
    EXPECT_EQ(s.panelLoaderStarts, 1);
    ASSERT_EQ(s.panelRecords.size(), 10u);
    QByteArray received;
    for (const QByteArray& r : s.panelRecords) received += r;
    EXPECT_EQ(received, fw);
    EXPECT_EQ(room->downloadProgressMsg(), "downloading 110%");
}

// The controller asks for credentials; a double-click on its credentials cell and a wrong
// password: the Info column and its tip say the password was refused, and the right one
// brings the room back.
TEST(roomPaths, aRefusedPasswordShowsInTheInfoColumnAndItsTip)
{
    simulatedRooms f;
    roomsim::roomConfig tqx{"127.0.14.6", 80, roomsim::deviceKind::controller, roomsim::authKind::digest};
    tqx.user = "admin";
    tqx.password = "demo";
    f.sim.addRoom(tqx);
    ASSERT_TRUE(f.start({"127.0.14.6"}));
    frmVistrel& w = *f.w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    roomObj* room = w.roomList()->room(1);
    const int info = f.column("7");
    const int credentials = f.column("17");
    ASSERT_TRUE(waitUntil([&] { return f.cellText(1, info) == "Password required"; }, 15000))
        << f.cellText(1, info).toStdString();

    QString password = "wrong";
    f.dialogs.onExec = [&](QDialog& d) {
        auto& p = dynamic_cast<frmPassWord&>(d);
        p.txtUserID->setText("admin");
        p.txtPaswd->setText(password);
        p.cmdOK->click();
        return int(QDialog::Accepted);
    };
    const QPoint at = f.cellCentre(1, credentials);
    QTest::mouseClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(f.dialogs.shown, QStringList{"frmPassWord"});
    ASSERT_EQ(room->ctlUserID, "admin");

    // Refused again, with the user id given: the row says so, and stays so poll after poll.
    const int polls = room->responseCnt;
    ASSERT_TRUE(waitUntil([&] { return room->passwordNeeded && room->responseCnt >= polls + 3; }, 15000));
    EXPECT_EQ(f.cellText(1, info), "Invalid UserID/Password");
    // The pointer comes onto the Info cell from its neighbour.
    QTest::mouseMove(apptest::grid(w)->viewport(), f.cellCentre(1, info - 1));
    QTest::mouseMove(apptest::grid(w)->viewport(), f.cellCentre(1, info));
    EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->ToolText(apptest::grid(w)),
              "Use the action menu to set the proper the userID/password.");

    password = "demo";
    QTest::mouseDClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(waitUntil([&] { return room->dataIsValid && f.cellText(1, info).isEmpty(); }, 15000))
        << f.cellText(1, info).toStdString();
}

// The devices as the simulator serves them, versions untouched: a repository with newer
// firmware for the panel, its network interface and the controller. After the check every
// version cell concerned is red, and the Update filter keeps exactly those rooms.
TEST(roomPaths, checkForUpdatesComparesTheVersionsTheDevicesReport)
{
    simulatedRooms f;
    const QString web = f.dirs.root() + "/www";
    apptest::repositoryFolder(web, "/products/kelvora/firmware/", {{"FW010110.fw", QByteArray(680, 'k')}});
    apptest::repositoryFolder(web, "/products/ostriknet/firmware/", {{"FW020150.fw", QByteArray(640, 'o')}});
    apptest::repositoryFolder(web, "/products/tqx/firmware/", {{"WV080220.zip", "PK"}});
    apptest::repositoryFolder(web, "/products/appfiles/", {});
    auto server = testsupport::webServer::nginx("127.0.14.9", web);
    ASSERT_TRUE(server->running()) << server->errorText().toStdString();
    platform::saveSetting("Vistrel", "Startup", "UpdateURL", "127.0.14.9");
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", f.dirs.root() + "/maker");

    f.sim.addRoom({"127.0.14.7", 80, roomsim::deviceKind::panel});
    f.sim.addRoom({"127.0.14.8", 80, roomsim::deviceKind::controller});
    const int current = f.sim.addRoom({"127.0.14.10", 80, roomsim::deviceKind::panel});
    f.sim.update(current, [](roomsim::roomState& s) {
        s.interfaceFwVersion = "01.50";
        s.panelFwVersion = "01.10";
    });
    ASSERT_TRUE(f.start({"127.0.14.7", "127.0.14.8", "127.0.14.10"}));
    frmVistrel& w = *f.w;
    vistrelObj& list = *w.roomList();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int r = 1; r <= 3; ++r)
                if (!list.room(r)->dataIsValid) return false;
            return true;
        },
        15000));

    apptest::closeUpdateDialogAtItsEnd closer;
    ASSERT_TRUE(apptest::click(w, "mnuHelpUpdates"));
    ASSERT_TRUE(closer.shown);
    EXPECT_EQ(closer.status, "Download Complete.");

    // Rows as the grid shows them, by host.
    auto red = [&](const char* host, const char* rule) {
        for (int r = 0; r < apptest::grid(w)->model()->rowCount(); ++r)
            if (f.cellText(r + 1, f.column("2")) == host)
                return apptest::grid(w)->model()->index(r, f.column(rule)).data(Qt::BackgroundRole).isValid();
        ADD_FAILURE() << "no row of " << host;
        return false;
    };
    EXPECT_TRUE(red("127.0.14.7", "10")) << "interface " << list.room(1)->ostrikFWVer().constData();
    EXPECT_TRUE(red("127.0.14.7", "9")) << "panel " << list.room(1)->panelFWver().constData();
    EXPECT_TRUE(red("127.0.14.8", "10")) << "controller " << list.room(2)->TQXFWVer().constData();
    EXPECT_FALSE(red("127.0.14.10", "10"));
    EXPECT_FALSE(red("127.0.14.10", "9"));

    ASSERT_TRUE(apptest::click(w, "mnuViewFilter"));
    w.findChild<QToolButton*>("chkUpdate")->click();
    EXPECT_EQ(w.findChild<QLabel*>("shownPanel")->text(), "2 shown of 3");
    QStringList shown;
    for (int r = 0; r < apptest::grid(w)->model()->rowCount(); ++r)
        if (!apptest::grid(w)->isRowHidden(r)) shown << f.cellText(r + 1, f.column("2"));
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"127.0.14.7", "127.0.14.8"}));
}
