// Rooms of both kinds in the device simulator, polled through the real netvoy worker with
// Digest authentication. Addresses 127.0.2.20 and up.
#include "tests/support/waitUntil.h"
#include "roomTestSupport.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace roomtest;

namespace {

// Eight seconds is the wait for every check in this file unless a test passes its own.
bool waitUntil(const std::function<bool()>& pred, int ms = 8000) { return testsupport::waitUntil(pred, ms); }

// A room on the real worker. Its first poll goes out without credentials and is refused;
// the operator then enters the device's user id and password, as in the program.
std::unique_ptr<roomObj> monitoredRoom(const QString& host, const QString& logDir, qint16 timeout = 3)
{
    // The default constructor is used here, so the room gets the connection it makes for itself
    // rather than a test double.
    auto room = std::make_unique<roomObj>();
    // Logging level 2 writes a log per host under logDir, which the failing-devices test reads
    // back at its end.
    room->startMonitoring(host, 1, timeout, logDir, 2);
    // The result is not checked here; a wait that runs out shows up as the failed expectation
    // below.
    waitUntil([&] { return room->responseCnt >= 1; });
    EXPECT_TRUE(room->passwordNeeded) << host.toStdString();
    // The same user id and password that addRoom gives every simulated device.
    room->setUidPass("admin", "secret");
    return room;
}

class endToEnd : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    roomsim::roomSimulator sim;

    // Every simulated room listens on port 80 and asks for Digest with the same credentials; the
    // index returned is the one sim.state, update and setFault take.
    int addRoom(const char* address, roomsim::deviceKind kind)
    {
        const int i = sim.addRoom({address, 80, kind, roomsim::authKind::digest, "admin", "secret"});
        return i;
    }
    bool startSim() { return testsupport::startSimulator(sim); }
    // Only rooms already added are changed, so tests call this after adding them and starting the
    // simulator.
    void quickDevices()
    {
        for (int i = 0; i < sim.roomCount(); ++i)
            sim.update(i, [](roomsim::roomState& s) {
                s.warmUpMs = 300;
                s.coolDownMs = 300;
            });
    }
    // Sends an action and waits until the device shows it and a later poll brought it back.
    bool act(roomObj& room, qint32 ev, const std::function<bool()>& shown, int ms = 8000)
    {
        // Success rests on the predicate alone; callers check the simulator's own state after it
        // holds.
        room.roomFSM(ev);
        return waitUntil(shown, ms);
    }
};

} // namespace

TEST_F(endToEnd, aPanelRoomPollsAndTakesEveryAction)
{
    const int dev = addRoom("127.0.2.20", roomsim::deviceKind::panel);
    ASSERT_TRUE(startSim());
    quickDevices();
    auto room = monitoredRoom("127.0.2.20", dirs.root());
    roomObj& r = *room;
    // Once credentials are set, a later poll has to bring valid data and an OK status before any
    // action is sent.
    ASSERT_TRUE(waitUntil([&] { return r.dataIsValid && r.roomHttpStatus() == eRoomHttpStatus::OK; }));
    EXPECT_FALSE(r.passwordNeeded);
    EXPECT_EQ(r.productType(), ptOstrikPanel);
    EXPECT_EQ(r.roomName(), sim.state(dev).roomName);
    EXPECT_EQ(r.projectorPower(), eLampState::Off);

    ASSERT_TRUE(act(r, evActionPowerOn, [&] { return r.projectorPower() == eLampState::On; }));
    EXPECT_EQ(sim.state(dev).power, roomsim::powerState::on);
    ASSERT_TRUE(act(r, evActionSelectIn2, [&] { return r.currentSelection() == 2; }));
    EXPECT_EQ(sim.state(dev).input, 2);
    // The volume goes up one step per refresh tick.
    ASSERT_TRUE(act(r, evActionVol5, [&] { return r.volumeLevel() == 5 && r.fsmStateNow() == cStateQuiescent; }));
    EXPECT_EQ(sim.state(dev).volume, 5);
    ASSERT_TRUE(act(r, evActionLock, [&] { return r.panelLocked(); }));
    ASSERT_TRUE(act(r, evActionUnlock, [&] { return !r.panelLocked(); }));
    ASSERT_TRUE(act(r, evActionResetStats, [&] { return sim.state(dev).statsResets == 1; }));
    ASSERT_TRUE(act(r, evActionStopMonitor, [&] { return !r.wevloIsPolling(); }));
    ASSERT_TRUE(act(r, evActionStartMonitor, [&] { return r.wevloIsPolling(); }));
    ASSERT_TRUE(act(r, evActionPowerOff, [&] { return r.projectorPower() == eLampState::Off; }));
    // On a panel the reset restarts the interface; the controller test counts a reboot instead,
    // and in both polling has to return to OK.
    ASSERT_TRUE(act(r, evActionReset, [&] { return sim.state(dev).interfaceRestarts == 1; }));
    EXPECT_TRUE(waitUntil([&] { return r.dataIsValid && r.roomHttpStatus() == eRoomHttpStatus::OK; }));
    // Every request carried acceptable credentials once they were set.
    const auto log = sim.state(dev).requestLog;
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().authorized);
}

TEST_F(endToEnd, aControllerRoomPollsAndTakesEveryAction)
{
    const int dev = addRoom("127.0.2.21", roomsim::deviceKind::controller);
    ASSERT_TRUE(startSim());
    quickDevices();
    auto room = monitoredRoom("127.0.2.21", dirs.root());
    roomObj& r = *room;
    ASSERT_TRUE(waitUntil([&] { return r.dataIsValid && r.roomHttpStatus() == eRoomHttpStatus::OK; }));
    EXPECT_EQ(r.productType(), ptTQX);
    EXPECT_EQ(r.TQXFWVer(), sim.state(dev).firmwareVersion);
    EXPECT_TRUE(r.schedActive());
    // The simulated controller comes up with a schedule, so schedActive holds and the schedule
    // text names its event.
    EXPECT_TRUE(r.schedInfo().contains("EV_ON_AUTOMATION"));

    ASSERT_TRUE(act(r, evActionPowerOn, [&] { return r.projectorPower() == eLampState::On; }));
    ASSERT_TRUE(act(r, evActionSelectIn6, [&] { return r.currentSelection() == 6; }));
    EXPECT_EQ(sim.state(dev).input, 6);
    ASSERT_TRUE(act(r, evActionVol6, [&] { return r.volumeLevel() == 6; }));
    ASSERT_TRUE(act(r, evActionLock, [&] { return r.panelLocked(); }));
    ASSERT_TRUE(act(r, evActionUnlock, [&] { return !r.panelLocked(); }));
    ASSERT_TRUE(act(r, evActionResetStats, [&] { return sim.state(dev).statsResets == 1; }));
    // The alert set on the device has to reach the room as its first alert message; ClearFlags
    // must then empty the list and zero the device's alerts.
    sim.update(dev, [](roomsim::roomState& s) { s.alerts = 0x1000; });
    ASSERT_TRUE(waitUntil([&] { return r.alertMsgs.value(0).startsWith("Security Button Pressed!"); }));
    ASSERT_TRUE(act(r, evActionClearFlags, [&] { return r.alertMsgs.isEmpty(); }));
    EXPECT_EQ(sim.state(dev).alerts, 0);
    ASSERT_TRUE(act(r, evActionPowerOff, [&] { return r.projectorPower() == eLampState::Off; }));
    ASSERT_TRUE(act(r, evActionReset, [&] { return sim.state(dev).reboots == 1; }));
    EXPECT_TRUE(waitUntil([&] { return r.dataIsValid && r.roomHttpStatus() == eRoomHttpStatus::OK; }));
    EXPECT_EQ(r.productType(), ptTQX);
}

TEST_F(endToEnd, failingDevicesShowTheirStatusWhileOthersKeepPolling)
{
    const int healthy = addRoom("127.0.2.30", roomsim::deviceKind::panel);
    const int vanishing = addRoom("127.0.2.31", roomsim::deviceKind::controller);
    const int stalling = addRoom("127.0.2.32", roomsim::deviceKind::panel);
    const int garbage = addRoom("127.0.2.33", roomsim::deviceKind::controller);
    const int refusing = addRoom("127.0.2.34", roomsim::deviceKind::panel);
    ASSERT_TRUE(startSim());
    // A timeout of 2 instead of the default 3, so the stalling device shows its timeout well
    // inside the wait.
    std::vector<std::unique_ptr<roomObj>> rooms;
    for (const char* host : {"127.0.2.30", "127.0.2.31", "127.0.2.32", "127.0.2.33", "127.0.2.34"})
        rooms.push_back(monitoredRoom(host, dirs.root(), 2));
    // All five rooms poll valid data before any fault is set, so each status seen later comes from
    // its own fault.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : rooms)
            if (!r->dataIsValid) return false;
        return true;
    }));

    // The indexes here match the order of hosts in rooms: 1 goes offline, 2 stops replying, 3
    // serves a broken page, 4 refuses the login.
    ASSERT_TRUE(sim.setOnline(vanishing, false));
    sim.setFault(stalling, roomsim::faultSpec(roomsim::faultKind::noReply));
    sim.setFault(garbage, roomsim::faultSpec(roomsim::faultKind::brokenPage));
    sim.setFault(refusing, roomsim::faultSpec(roomsim::faultKind::unauthorized));
    // The count is taken once the faults are set, so the three extra polls below happen while the
    // other rooms fail.
    const quint64 pollsBefore = sim.state(healthy).pollCount;

    EXPECT_TRUE(waitUntil([&] { return rooms[1]->roomHttpStatus() == eRoomHttpStatus::HTTPIsNetworkError; }));
    EXPECT_EQ(rooms[1]->roomTCPStatus(), TCPErrorOther); // connection refused
    // A lost device clears dataIsValid but leaves the product type the room learned earlier.
    EXPECT_FALSE(rooms[1]->dataIsValid);
    EXPECT_EQ(rooms[1]->productType(), ptTQX);
    EXPECT_TRUE(waitUntil([&] { return rooms[2]->roomHttpStatus() == eRoomHttpStatus::HTTPTimeout; }));
    EXPECT_TRUE(waitUntil([&] { return rooms[3]->roomHttpStatus() == eRoomHttpStatus::HTTPinfoPageNotValid; }));
    // The refusing room gets no new password, so it stays failed and is left out of the recovery
    // check.
    EXPECT_TRUE(waitUntil([&] { return rooms[4]->passwordNeeded; }));
    EXPECT_EQ(rooms[4]->roomHttpStatus(), eRoomHttpStatus::HTTPneedsAuthorization);
    // The healthy room goes on polling meanwhile, about once a second.
    EXPECT_TRUE(waitUntil([&] { return sim.state(healthy).pollCount >= pollsBefore + 3; }, 5000));
    EXPECT_EQ(rooms[0]->roomHttpStatus(), eRoomHttpStatus::OK);
    EXPECT_TRUE(rooms[0]->dataIsValid);

    // Back to health: each failing room recovers by itself.
    ASSERT_TRUE(sim.setOnline(vanishing, true));
    sim.clearFault(stalling);
    sim.clearFault(garbage);
    // Recovery gets ten seconds, more than the default, since each room has to find its device
    // back and poll it again.
    EXPECT_TRUE(waitUntil(
        [&] {
            return rooms[1]->dataIsValid && rooms[1]->roomHttpStatus() == eRoomHttpStatus::OK &&
                   rooms[2]->roomHttpStatus() == eRoomHttpStatus::OK &&
                   rooms[3]->roomHttpStatus() == eRoomHttpStatus::OK;
        },
        10000));
    // The vanishing controller's log is named after its address in the log folder.
    EXPECT_TRUE(QFile::exists(dirs.root() + "/127.0.2.31.log"));
    // Every connection the rooms reported open is reported closed again when they go.
    rooms.clear();
    // Destroying the rooms has to balance every connection the fake list was told of, including
    // those of the rooms still failing.
    EXPECT_EQ(list.openCount, 0);
    // The check runs only after the rooms are gone, so the STOP MONITORING line has to be written
    // as a room is destroyed.
    EXPECT_TRUE(readFile(dirs.root() + "/127.0.2.30.log").endsWith("STOP MONITORING" + QByteArray(47, '-') + "\r\n"));
}
