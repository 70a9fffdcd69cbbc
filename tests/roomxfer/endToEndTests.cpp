// Transfers end to end: rooms of both kinds in the device simulator, each a roomObj with
// its own connection object in the real netvoy worker.
#include "tests/support/fakeDesktopShell.h"
#include "tests/support/replacement.h"
#include "tests/support/zipMaker.h"

#include "room/clsIfConfig.h"
#include "room/iIpAddrDialog.h"

#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "tests/support/tempUserDirs.h"
#include "tools/roomsim/roomSimulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

using roomsim::deviceKind;
using roomsim::faultKind;
using roomsim::faultSpec;
using testsupport::fakeDesktopShell;
using testsupport::writeZip;
using testsupport::zipMember;

namespace {

// Deterministic bytes (i*13+seed) mod 256. A different seed per image keeps images of the same
// size apart on the device.
QByteArray image(int size, int seed)
{
    QByteArray d;
    for (int i = 0; i < size; ++i) d += char((i * 13 + seed) & 0xFF);
    return d;
}

// One simulator serves the whole suite, with a panel, a controller and a controller behind digest
// authentication. Only faults and stored files are reset before each test; other simulator state
// carries over from test to test.
class endToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Another checkout's run of these same tests may hold the addresses for a while.
        QElapsedTimer waited;
        waited.start();
        // Each attempt builds a new simulator and retries binding for up to 90 seconds, pausing
        // 500 ms between tries. The last error is kept so that SetUp can report it.
        do {
            delete sim;
            sim = new roomsim::roomSimulator;
            panelRoom = sim->addRoom({"127.0.5.2", 80, deviceKind::panel});
            tqxRoom = sim->addRoom({"127.0.5.3", 80, deviceKind::controller});
            authRoom =
                sim->addRoom({"127.0.5.4", 80, deviceKind::controller, roomsim::authKind::digest, "admin", "s3cret"});
            QString error;
            started = sim->start(&error);
            if (!started) {
                startError = error;
                QThread::msleep(500);
            }
        } while (!started && waited.elapsed() < 90000);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        // If the simulator never started, every test fails with that error instead of timing out.
        ASSERT_TRUE(started) << startError.toStdString();
        for (int r : {panelRoom, tqxRoom, authRoom}) {
            sim->clearFault(r);
            sim->update(r, [](roomsim::roomState& s) { s.files.clear(); });
        }
    }

    // A monitored room, polled once so its product type is known.
    std::unique_ptr<roomObj> monitor(const QString& host)
    {
        auto room = std::make_unique<roomObj>();
        room->startMonitoring(host, 1, 2, dirs.root(), 3);
        // Waits up to 10 seconds for a poll that sets the product type and leaves the room at
        // rest.
        const bool polled = QTest::qWaitFor(
            [&] { return room->productType() != ptUnknown && room->fsmStateNow() == cStateQuiescent; }, 10000);
        EXPECT_TRUE(polled) << log(*room).constData();
        return room;
    }
    // Runs a transfer and waits for the room to be polling again.
    bool transfer(roomObj& room, qint32 ev, const QByteArray& data, int timeoutMs = 30000)
    {
        // The first wait also ends on an error, since an image refused before sending sets
        // downloadError without a download. A true return only means the room left the download;
        // the test checks downloadError itself.
        room.roomFSM(ev, data);
        if (!QTest::qWaitFor([&] { return room.inDownload() || room.downloadError; }, 5000)) return false;
        return QTest::qWaitFor([&] { return !room.inDownload(); }, timeoutMs);
    }
    bool transferPackage(roomObj& room, const QString& path, int timeoutMs = 30000)
    {
        room.startPackageUpdate(path);
        if (!QTest::qWaitFor([&] { return room.inDownload() || room.downloadError; }, 5000)) return false;
        return QTest::qWaitFor([&] { return !room.inDownload(); }, timeoutMs);
    }
    QByteArray log(const roomObj& room) const
    {
        // Each room writes its log under the user directory, named after roomFQDN.
        QFile f(dirs.root() + "/" + room.roomFQDN() + ".log");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    testsupport::tempUserDirs dirs;
    static roomsim::roomSimulator* sim;
    static int panelRoom, tqxRoom, authRoom;
    static bool started;
    static QString startError;
};

roomsim::roomSimulator* endToEnd::sim = nullptr;
int endToEnd::panelRoom = -1, endToEnd::tqxRoom = -1, endToEnd::authRoom = -1;
bool endToEnd::started = false;
QString endToEnd::startError;

} // namespace

TEST_F(endToEnd, webPagesFirmwareAndPanelFirmwareWithReadBack)
{
    auto room = monitor("127.0.5.2");
    ASSERT_EQ(room->productType(), ptOstrikPanel);
    // 16 web blocks from 512, 32 firmware blocks from 8, and 10 panel records of 68 bytes.
    const QByteArray pages = image(1024, 1), fw = image(2048, 2), panelFw = image(680, 3);

    ASSERT_TRUE(transfer(*room, evStartDownloadWebrom, pages));
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
    ASSERT_TRUE(transfer(*room, evStartDownloadFirmware, fw));
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
    ASSERT_TRUE(transfer(*room, evStartDownloadPanlFW, panelFw));
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();

    const roomsim::roomState s = sim->state(panelRoom);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.blocks.at(512 + i), pages.mid(i * 64, 64)) << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(s.blocks.at(8 + i), fw.mid(i * 64, 64)) << i;
    EXPECT_EQ(s.blocks.at(7), QByteArray(61, '\0') + QByteArray("\xFF\x01\x12", 3));
    // Every block written was also read back.
    EXPECT_EQ(s.blockReads, s.blockWrites);
    ASSERT_EQ(s.panelRecords.size(), 10u);
    EXPECT_EQ(s.panelRecords[9], panelFw.mid(612, 68));
    EXPECT_EQ(s.transferStarts, 3);
    // Restarts are waited for because the third can reach the simulator after the room has already
    // left its download.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->state(panelRoom).interfaceRestarts >= 3; }, 5000));
    EXPECT_EQ(room->downloadProgressMsg(), "downloading 110%");

    // Polling resumes.
    const quint64 polls = s.pollCount;
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->state(panelRoom).pollCount > polls + 1; }, 5000));
}

TEST_F(endToEnd, readBackMismatchesThenSuccessAndAFailureForGood)
{
    auto room = monitor("127.0.5.2");
    // Only the first three read-backs are corrupted, so retrying succeeds and the log shows three
    // attempts on block 8.
    sim->setFault(panelRoom, faultSpec(faultKind::badReadBack, 3));
    ASSERT_TRUE(transfer(*room, evStartDownloadFirmware, image(256, 4)));
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
    EXPECT_TRUE(log(*room).contains("retryingVerifyBlockMismatch=8-3 attempts"));

    // With no count given, this fault makes the next transfer fail at its first block.
    sim->setFault(panelRoom, faultSpec(faultKind::badReadBack));
    ASSERT_TRUE(transfer(*room, evStartDownloadWebrom, image(640, 5)));
    EXPECT_TRUE(room->downloadError);
    EXPECT_EQ(room->downloadFailureMsg(), "Error mismatch in block# 512");
    EXPECT_TRUE(log(*room).contains("downloadFailed!!!"));
    sim->clearFault(panelRoom);
    // Polling goes on, and the failure stays shown until the next action.
    const quint64 polls = sim->state(panelRoom).pollCount;
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->state(panelRoom).pollCount > polls + 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return room->dataIsValid; }, 5000));
    EXPECT_TRUE(room->downloadError);
}

TEST_F(endToEnd, packageUpdateWritesDeletesAndUpgrades)
{
    auto room = monitor("127.0.5.3");
    ASSERT_EQ(room->productType(), ptTQX);
    // The zip entries' timestamp must reach the device as the file's modification time, written as
    // an HTTP date in GMT.
    const QDateTime when(QDate(2026, 11, 20), QTime(10, 0, 0));
    // The simulator keys files in upper case. STALE.HTM is not in the package and must be deleted,
    // while TQX_CFG.ZIP must survive.
    sim->update(tqxRoom, [](roomsim::roomState& s) {
        s.files["INDEX.HTM"] = {"index.htm", "<html>old</html>", {}};
        s.files["SAME.TXT"] = {"same.txt", "same", {}};
        s.files["STALE.HTM"] = {"STALE.HTM", "surplus", {}};
        s.files["TQX_CFG.ZIP"] = {"TQX_CFG.ZIP", "kept", {}};
    });
    const QString pkg = dirs.root() + "/WV08TEST.ZIP";
    QByteArray fw = image(3000, 6);
    // Holds a directory entry with a file under it. The main.fw member must also start a firmware
    // upgrade.
    ASSERT_TRUE(writeZip(pkg, {{"index.htm", "<html>new</html>", when},
                               {"same.txt", "same", when},
                               {"web/", {}, when},
                               {"web/app.js", "var a = 1;\r\n", when},
                               {"main.fw", fw, when}}));
    ASSERT_TRUE(transferPackage(*room, pkg));
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();

    const roomsim::roomState s = sim->state(tqxRoom);
    EXPECT_EQ(s.files.count("STALE.HTM"), 0u);
    EXPECT_EQ(s.files.count("TQX_CFG.ZIP"), 1u);
    ASSERT_EQ(s.files.count("INDEX.HTM"), 1u);
    EXPECT_EQ(s.files.at("INDEX.HTM").data, "<html>new</html>");
    EXPECT_EQ(s.files.at("INDEX.HTM").modified, "Fri, 20 Nov 2026 10:00:00 GMT");
    ASSERT_EQ(s.files.count("WEB/APP.JS"), 1u);
    EXPECT_EQ(s.files.at("MAIN.FW").data, fw);
    EXPECT_EQ(s.upgrades, 1);
    EXPECT_EQ(s.lastUpgradeImage, "main.fw");
    // Counts PUTs to same.txt, whose content already matches the device.
    int samePuts = 0;
    for (const auto& r : s.requestLog)
        if (r.method == "PUT" && r.target == "/same.txt") ++samePuts;
    EXPECT_EQ(samePuts, 0); // identical on the device: read back, not written
    EXPECT_TRUE(log(*room).contains("downloadSuccess"));
}

TEST_F(endToEnd, packageUpdateStopsOnA403)
{
    auto room = monitor("127.0.5.3");
    const QString pkg = dirs.root() + "/update.zip";
    ASSERT_TRUE(writeZip(pkg, {{"index.htm", "x", {}}, {"b.htm", "y", {}}}));
    // One 403 on index.htm, after which b.htm must never be written: the package stops at its
    // first failed step.
    sim->setFault(tqxRoom, faultSpec::answer(403, 1, "/index.htm"));
    ASSERT_TRUE(transferPackage(*room, pkg));
    EXPECT_TRUE(room->downloadError);
    EXPECT_EQ(room->downloadFailureMsg(), "Error verifying index.htm (2)");
    EXPECT_EQ(sim->state(tqxRoom).files.count("B.HTM"), 0u);
}

TEST_F(endToEnd, credentialsCarryATransferThroughDigest)
{
    auto room = monitor("127.0.5.4");
    // The first poll of the protected controller sets passwordNeeded, and that alone blocks the
    // package upgrade.
    EXPECT_TRUE(QTest::qWaitFor([&] { return room->passwordNeeded; }, 5000));
    EXPECT_FALSE(room->ruleCanUpgradeTQX());
    // Once credentials are set, polling must get through digest authentication to a valid poll.
    room->setUidPass("admin", "s3cret");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return room->productType() == ptTQX && room->fsmStateNow() == cStateQuiescent && room->dataIsValid; },
        10000));
    const QString pkg = dirs.root() + "/update.zip";
    ASSERT_TRUE(writeZip(pkg, {{"index.htm", "secured", {}}}));
    ASSERT_TRUE(transferPackage(*room, pkg));
    EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
    EXPECT_EQ(sim->state(authRoom).files.at("INDEX.HTM").data, "secured");

    // A 401 during a write fails that step; nothing is taken for written.
    sim->setFault(authRoom, faultSpec(faultKind::unauthorized, -1, "/b.htm"));
    ASSERT_TRUE(writeZip(pkg, {{"b.htm", "never", {}}}));
    ASSERT_TRUE(transferPackage(*room, pkg));
    EXPECT_TRUE(room->downloadError);
    EXPECT_EQ(room->downloadFailureMsg(), "Error verifying b.htm (2)");
    EXPECT_EQ(sim->state(authRoom).files.count("B.HTM"), 0u);
}

namespace {
// Stands in for the operator at the address dialog.
class scriptedIpDialog final : public iIpAddrDialog {
public:
    void showModeless(QWidget*) override { ++shown; }
    int shown = 0;
};
} // namespace

TEST_F(endToEnd, manufacturingLoopGivesEachControllerItsAddress)
{
    fakeDesktopShell shell; // the address-cache reset of this mode must not run for real
    scriptedIpDialog* dialog = nullptr;
    // Installed before monitoring starts, so the dialog the room asks for is the scripted one. It
    // is removed again at the end.
    setIpAddrDialogMaker([&] {
        auto d = std::make_unique<scriptedIpDialog>();
        dialog = d.get();
        return std::unique_ptr<iIpAddrDialog>(std::move(d));
    });
    // Test mode is on only while this replacement lives.
    testsupport::replacement mode(&platform::setTestMode, true);
    {
        auto room = monitor("127.0.5.3");
        ASSERT_NE(dialog, nullptr);
        const QString pkg = dirs.root() + "/update.zip";
        ASSERT_TRUE(writeZip(pkg, {{"index.htm", "factory", {}}}));
        room->startPackageUpdate(pkg);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->shown == 1; }, 5000));

        clsIfConfig cfg;
        // The simulator is expected to receive address, netmask and gateway as three lines in this
        // order.
        cfg.ipaddr()->parseDottedQuad("10.20.0.5");
        cfg.netmask()->parseDottedQuad("255.255.0.0");
        cfg.gwAddr()->parseDottedQuad("10.20.0.1");
        // Answering the dialog applies the address while the package is still written to the
        // controller.
        dialog->onIpAddrCfg(&cfg);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return sim->state(tqxRoom).ifConfigText == "10.20.0.5\n255.255.0.0\n10.20.0.1\n"; }, 10000));
        EXPECT_EQ(sim->state(tqxRoom).files.at("INDEX.HTM").data, "factory");
        // The next good poll offers the dialog for the next controller; cancel ends the loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->shown == 2; }, 10000));
        EXPECT_FALSE(room->downloadError) << room->downloadFailureMsg().constData();
        dialog->onIpAddrCfg(nullptr);
        // A room asks for its next poll once it has taken the last: two polls on, and between
        // polls, the one after the cancel was taken without a dialog.
        const quint64 polls = sim->state(tqxRoom).pollCount;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return sim->state(tqxRoom).pollCount >= polls + 2 && room->fsmStateNow() == cStateQuiescent; },
            20000));
        EXPECT_EQ(dialog->shown, 2);
        EXPECT_FALSE(shell.started.isEmpty());
        // The address-cache reset is started through the shell, with the controller's host as its
        // last argument.
        EXPECT_EQ(shell.started[0].args, (QStringList{"neigh", "flush", "to", "127.0.5.3"}));
    }
    setIpAddrDialogMaker(nullptr);
}
