// A room controller's package update chosen from the real window's Actions menu: from a
// folder whose name holds letters beyond ASCII, the chosen path reaches the file open as
// it was chosen; a package of very many members is opened and counted away from the
// window's thread. The controller is the device simulator's (127.0.14.x).
#include "app/window/confirmTable.h"
#include "app/window/frmVistrel.h"

#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/fakeDialogs.h"
#include "platform/unzipCtrl.h"
#include "tests/support/zipMaker.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <time.h>

using testsupport::waitUntil;

// The update must reach the device even though the package sits under a two-level folder whose
// names hold non-ASCII letters, and success is judged by the bytes the simulated controller ends
// up holding.
TEST(packageUpdateFromTheMenu, aFolderWithLettersBeyondAsciiIsOpenedAsChosen)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    // Settings go in before the window exists so that it reads them at startup: logs land in the
    // temporary root, and a refresh of 1 with a timeout of 2 keeps polling quick enough for the
    // 15000 ms waits below.
    platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    // No confirmation asked: the command goes straight to the file dialog.
    platform::saveSetting("Vistrel", "General", confirmKindFor(evStartDownloadTQXpages).key, "False");

    roomsim::roomSimulator sim;
    // addRoom returns the handle that sim.state and sim.update take later to read or change this
    // device.
    const int tqx = sim.addRoom({"127.0.14.2", 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));

    // Letters of the single-byte code page and beyond it.
    const QString folder = dirs.root() + QString::fromUtf8("/téléchargements/Юникод");
    // mkpath creates both non-ASCII levels at once and fails if either cannot be made.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pkg = folder + "/WV080102.zip";
    ASSERT_TRUE(testsupport::writeZip(pkg, {{"index.htm", "<html>from the menu</html>", {}}}));
    // The room list holds one line per device, host then ";2", ended by CRLF.
    const QString list = dirs.root() + "/one.mrl";
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.14.2;2\r\n");
    }

    testsupport::fakeFileDialogs files;
    // The next open-file dialog is answered with this path, and each dialog shown is recorded in
    // files.opens.
    files.openAnswers << pkg;
    {
        frmVistrel w;
        // The list path goes through rebuildCommandLine, which quotes it, so parseCommandLine
        // takes it as the room list.
        ASSERT_TRUE(w.startup(parseCommandLine(rebuildCommandLine({list}))));
        ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
        // Rooms are indexed from 1, and the action is fired only once the room is known to be a
        // controller with valid data and at rest; otherwise the menu rules could refuse it.
        ASSERT_TRUE(waitUntil(
            [&] {
                roomObj* r = w.roomList()->room(1);
                return r && r->productType() == ptTQX && r->dataIsValid && r->fsmStateNow() == cStateQuiescent;
            },
            15000));
        // Setting both the current row and the selection end to row 1 selects this room alone as
        // the action's target.
        w.gridModel()->setRow(1);
        w.gridModel()->setRowSel(1);

        QAction* update = nullptr;
        // The action is found by its visible text; if several share it, the last one found is
        // used.
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == "Update TQX Firmware") update = a;
        ASSERT_NE(update, nullptr);
        update->trigger();
        // The dialog count is checked straight after trigger, which expects the file dialog to
        // have been shown synchronously.
        ASSERT_EQ(files.opens.size(), 1);
        EXPECT_EQ(files.opens[0].title, "Choose Firmware File");

        roomObj* room = w.roomList()->room(1);
        const QByteArray written = "<html>from the menu</html>";
        auto onDevice = [&] {
            const roomsim::roomState s = sim.state(tqx);
            // The simulator keys files by the upper-cased name ("index.htm" arrives as
            // "INDEX.HTM"). A missing file gives an empty array, so the comparison fails until the
            // write lands.
            return s.files.count("INDEX.HTM") ? s.files.at("INDEX.HTM").data : QByteArray();
        };
        // The wait ends early on a download error, so a failure shows its message instead of
        // timing out.
        ASSERT_TRUE(
            waitUntil([&] { return room->downloadError || (!room->inDownload() && onDevice() == written); }, 15000))
            << room->downloadFailureMsg().constData();
        EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
        EXPECT_EQ(onDevice(), written);
    }
}

namespace {
// Returns the CPU time the calling thread has used, in milliseconds; e.g. 1 s and 500000000 ns
// give 1000 + 500 = 1500. Time the thread spends waiting does not count.
double windowThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
} // namespace

TEST(packageUpdateFromTheMenu, aPackageOfVeryManyMembersCostsTheWindowsThreadNoCounting)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    platform::saveSetting("Vistrel", "General", confirmKindFor(evStartDownloadTQXpages).key, "False");

    roomsim::roomSimulator sim;
    const int tqx = sim.addRoom({"127.0.14.3", 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    // The device starts with a file that is not in the package, so the end can show the refused
    // update left its files alone.
    sim.update(tqx, [](roomsim::roomState& st) { st.files["STALE.HTM"] = {"stale.htm", "stays", {}}; });

    const QString pkg = dirs.root() + "/WV080102.zip";
    {
        QList<testsupport::zipMember> many;
        const QDateTime when(QDate(2020, 1, 1), QTime(0, 0));
        // There are 100000 empty members with distinct numbered names and one fixed timestamp.
        for (int i = 0; i < 100000; ++i) many.append({"f" + QByteArray::number(i) + ".htm", {}, when});
        ASSERT_TRUE(testsupport::writeZip(pkg, many));
    }
    // What opening and counting this package costs a thread that does it.
    double counting = 1e18;
    // Two runs are made and the smaller result is kept, which damps one-off noise; the 1e18 start
    // guarantees that the first run replaces it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        unzipCtrl zip;
        zip.setZipFile(pkg);
        const double start = windowThreadCpuMs();
        // Counting runs synchronously on this thread, because the count is read right after the
        // call returns.
        zip.setActionDZ(unzipCtrl::actCount);
        counting = std::min(counting, windowThreadCpuMs() - start);
        ASSERT_EQ(zip.returnCount(), 100000);
    }
    // A baseline under 50 ms would make the quarter bound below too small to tell apart from
    // noise.
    ASSERT_GE(counting, 50.0) << "too small a package to measure";

    const QString list = dirs.root() + "/one.mrl";
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.14.3;2\r\n");
    }
    testsupport::fakeFileDialogs files;
    files.openAnswers << pkg;
    frmVistrel w;
    ASSERT_TRUE(w.startup(parseCommandLine(rebuildCommandLine({list}))));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_TRUE(waitUntil(
        [&] {
            roomObj* r = w.roomList()->room(1);
            return r && r->productType() == ptTQX && r->dataIsValid && r->fsmStateNow() == cStateQuiescent;
        },
        15000));
    w.gridModel()->setRow(1);
    w.gridModel()->setRowSel(1);
    QAction* update = nullptr;
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == "Update TQX Firmware") update = a;
    ASSERT_NE(update, nullptr);

    roomObj* room = w.roomList()->room(1);
    // This measures the window thread's CPU from the trigger until the room reports its error and
    // leaves the download state.
    const double start = windowThreadCpuMs();
    update->trigger();
    ASSERT_TRUE(waitUntil([&] { return room->downloadError && !room->inDownload(); }, 30000));
    const double spent = windowThreadCpuMs() - start;
    EXPECT_TRUE(room->downloadFailureMsg().startsWith("Error too many files in zip file "))
        << room->downloadFailureMsg().constData();
    // E.g. a 200 ms count allows under 50 ms here, which holds only if the package is opened and
    // counted on another thread.
    EXPECT_LT(spent, counting / 4) << "CPU ms of the window's thread: " << spent
                                   << ", of counting the package: " << counting;
    // The refused package must not have cleared the device's existing files.
    EXPECT_TRUE(sim.state(tqx).files.count("STALE.HTM"));
}
