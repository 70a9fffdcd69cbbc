// A room's state as a poller publishes it and a console takes it: rooms of both kinds in
// many states, polled by the real engine through the real worker against the simulator,
// are encoded, decoded and applied to a fresh room that does not poll; the copy must show
// what the original shows everywhere a console reads a room. Addresses 127.0.36.x.
#include "events/eventKinds.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/rowRenderer.h"
#include "roomlist/view/usageReport.h"
#include "roomlist/vistrelObj.h"
#include "team/teamMessages.h"
#include "tests/support/startSimulator.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace teamMessages;

// The user name and password the simulated devices demand under digest authentication; the main
// test later searches each encoded state for them in several encodings.
const QByteArray deviceUser = "opUser7Q";
const QByteArray devicePassword = "pw#Zx9-s3cr3t";

// A console's copy of a room.
std::unique_ptr<roomObj> consoleCopy() { return roomObj::unpolled(); }

// The state of a room as it goes over the broker, taken by a fresh copy.
std::unique_ptr<roomObj> throughTheBroker(roomObj& original, QByteArray* payload = nullptr)
{
    // The message carries the original's host, a fixed poller name and sequence number 7 and the
    // current time; only the props are applied to the copy.
    roomStateMsg m;
    m.host = original.roomFQDN();
    m.poller = QStringLiteral("poller-1");
    m.seq = 7;
    m.time = QDateTime::currentDateTimeUtc();
    // Built without the console's list, so this renderer compares only row texts; the fuller
    // comparison with the list is done by expectSameEverywhere.
    const rowRenderer renderer;
    m.props = original.stateProps();
    const QByteArray bytes = encodeRoomState(m);
    // The encoded bytes go back to the caller so it can search them for credentials.
    if (payload) *payload = bytes;
    roomStateMsg got;
    QString error;
    EXPECT_TRUE(decodeRoomState(bytes, got, error)) << error.toStdString();
    auto copy = consoleCopy();
    // An empty error text means every property was accepted and applied to the fresh copy.
    EXPECT_EQ(copy->applyStateProps(got.props), QString());
    // The copy renders the row's texts the original renders.
    const auto row = renderer.renderRow(*copy), originalRow = renderer.renderRow(original);
    // A size mismatch is reported but does not stop the test, so the loop below runs only up to
    // the shorter row to stay in bounds.
    EXPECT_EQ(row.size(), originalRow.size());
    for (qsizetype i = 0; i < std::min(row.size(), originalRow.size()); ++i)
        EXPECT_EQ(row[i].second.text, originalRow[i].second.text) << row[i].first.toStdString();
    return copy;
}

// Everything a console reads from a room: the row's cells (text, picture, colours), every
// tooltip and the debug one, the filter's qualities, the report line, the event kinds,
// the action rules.
void expectSameEverywhere(roomObj& original, roomObj& copy, const vistrelObj& list, const std::string& what)
{
    // Every failure below is tagged with the case name, since many cases share these checks.
    SCOPED_TRACE(what);
    // Built with the console's list, so version cells are judged against the list's newest
    // versions, as a console judges them.
    const rowRenderer renderer(list);
    const auto a = renderer.renderRow(original), b = renderer.renderRow(copy);
    // ASSERT rather than EXPECT: with rows of different sizes the indexed loop below would read
    // past the shorter one.
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].second.text, b[i].second.text) << a[i].first.toStdString();
        // The whole cell, including picture and colours, must match; the text is also compared on
        // its own above so a failure shows which texts differ.
        EXPECT_TRUE(a[i].second == b[i].second) << a[i].first.toStdString();
    }
    // Each tooltip rule number from 1 to 18 is asked of both rooms, together with the debug
    // tooltip.
    for (qint32 rule = 1; rule <= 18; ++rule)
        EXPECT_EQ(renderer.tipText(rule, original), renderer.tipText(rule, copy)) << "tip of rule " << rule;
    EXPECT_EQ(original.roomState(), copy.roomState());
    EXPECT_EQ(list.filterQualities(original), list.filterQualities(copy));
    // The report is built for a one-room list of each, so any difference in the line comes from
    // the room alone.
    EXPECT_EQ(usageReport::csvText({&original}), usageReport::csvText({&copy}));
    // Event conditions are compared under both arguments, 80 and 0, that the test passes.
    EXPECT_EQ(eventKinds::conditionsOf(original, 80), eventKinds::conditionsOf(copy, 80));
    EXPECT_EQ(eventKinds::conditionsOf(original, 0), eventKinds::conditionsOf(copy, 0));
    using rule = bool (roomObj::*)() const;
    // Each entry is a pointer to a const member rule; both rooms are asked through it and must
    // give the same answer.
    for (rule r :
         {&roomObj::ruleCanPowerOff, &roomObj::ruleCanPowerOn, &roomObj::ruleCanChangeInput,
          &roomObj::ruleCanChangeVolume, &roomObj::ruleCanLock, &roomObj::ruleCanUnlock, &roomObj::ruleCanResetStats,
          &roomObj::ruleCanStopMonitor, &roomObj::ruleCanStartMonitor, &roomObj::ruleCanReset,
          &roomObj::ruleCanResetFlags, &roomObj::ruleCanUpgradeOstrik, &roomObj::ruleCanUpgradeTQX})
        EXPECT_EQ((original.*r)(), (copy.*r)());
    // The state carries no secret, yet the copy must still know whether the original has
    // credentials; the refusal test shows this travels as a true-or-false flag.
    EXPECT_EQ(original.credentialsPresent(), copy.credentialsPresent());
    // Taken again, the copy's state is the original's.
    EXPECT_EQ(copy.stateProps(), original.stateProps());
}

// One room scenario: the device kind and setup, whether credentials are entered, a step taken
// after the room is monitored, and the condition that marks the scenario reached.
struct stateCase {
    const char* name;
    roomsim::deviceKind kind;
    // May be empty; the caller tests it before calling.
    std::function<void(roomsim::roomState&)> device; // before the simulator starts
    bool enterCredentials;
    // Once the room shows valid data (or, without it, straight away): what turns it into
    // the state the case is about.
    std::function<void(roomsim::roomSimulator&, int dev, roomObj&)> then;
    // Polled until true, with a 20 second bound, before the state is taken.
    std::function<bool(const roomObj&)> reached;
};

// True only when the room has valid data and its last HTTP exchange succeeded.
bool healthy(const roomObj& r) { return r.dataIsValid && r.roomHttpStatus() == eRoomHttpStatus::OK; }

// Deterministic bytes for a transfer: byte i is (i*13+5) mod 256, so byte 0 is 5, byte 1 is 18 and
// byte 20 is 265 mod 256, which is 9.
QByteArray image(int size)
{
    QByteArray d;
    for (int i = 0; i < size; ++i) d += char((i * 13 + 5) & 0xFF);
    return d;
}

// A transfer starts only while the room's own rule allows it, as the Actions menu offers it:
// on a busy machine one poll may have timed out just then, so wait for the rule first.
void startTransfer(roomObj& r, qint32 event, int size)
{
    // The action for the event holds a pointer to the roomObj rule that governs it; an unknown
    // event stops the test.
    const roomAction* act = roomActionFor(event);
    ASSERT_TRUE(act);
    // Waits up to 20 seconds for the rule to allow the action before starting it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return (r.*act->rule)(); }, 20000));
    // The event and the image bytes go to the room's state machine, which starts the transfer.
    r.roomFSM(event, image(size));
}

} // namespace

TEST(roomState, aConsoleCopyShowsWhatThePolledRoomShowsInEveryState)
{
    // Its root directory is handed to every monitored room, so the test runs on its own user
    // directories.
    testsupport::tempUserDirs dirs;
    using K = roomsim::deviceKind;
    // The after-step for cases whose state comes from the device setup alone.
    const auto nothing = [](roomsim::roomSimulator&, int, roomObj&) {};
    const std::vector<stateCase> cases = {
        {"panel on, input 2, locked, volume 5", K::panel,
         [](roomsim::roomState& s) {
             s.power = roomsim::powerState::on;
             s.input = 2;
             s.locked = true;
             s.volume = 5;
             s.auxAudio = true;
         },
         true, nothing,
         [](const roomObj& r) { return healthy(r) && r.projectorPower() == eLampState::On && r.auxAudioActive(); }},
        {"controller with an alert and a schedule", K::controller, [](roomsim::roomState& s) { s.alerts = 0x1000; },
         true, nothing, [](const roomObj& r) { return healthy(r) && !r.alertMsgs.isEmpty(); }},
        {"panel, lamp near its end, notes as an address", K::panel,
         [](roomsim::roomState& s) {
             // The reached condition looks for exactly these hours on the polled room.
             s.lampHours = 2900;
             s.power = roomsim::powerState::on;
         },
         true, [](roomsim::roomSimulator&, int, roomObj& r) { r.notes = QStringLiteral("https://wiki.example/r1"); },
         [](const roomObj& r) { return healthy(r) && r.projectorHours() == 2900; }},
        {"controller with hidden function and older firmware", K::controller,
         [](roomsim::roomState& s) {
             s.power = roomsim::powerState::on;
             s.hiddenFunction = true;
             s.firmwareVersion = "01.02";
         },
         true, nothing, [](const roomObj& r) { return healthy(r) && r.HiddenFunctActive(); }},
        {"panel whose interface does not poll it", K::panel, [](roomsim::roomState& s) { s.interfacePolling = false; },
         true, nothing, [](const roomObj& r) { return r.dataIsValid && !r.wevloIsPolling(); }},
        {"panel that stopped answering (timeout)",
         K::panel,
         {},
         true,
         [](roomsim::roomSimulator& sim, int dev, roomObj&) {
             // Set only after the room had valid data, so the room goes from a good state to a
             // timeout.
             sim.setFault(dev, roomsim::faultSpec(roomsim::faultKind::noReply));
         },
         [](const roomObj& r) { return r.roomHttpStatus() == eRoomHttpStatus::HTTPTimeout; }},
        {"controller refusing the credentials given (401)",
         K::controller,
         {},
         true,
         [](roomsim::roomSimulator& sim, int dev, roomObj&) {
             // The credentials were accepted first; the case is reached once the room asks for a
             // password while still holding the user name.
             sim.setFault(dev, roomsim::faultSpec(roomsim::faultKind::unauthorized));
         },
         [](const roomObj& r) { return r.passwordNeeded && !r.ctlUserID.isEmpty(); }},
        {"panel asking for credentials never given (401)",
         K::panel,
         {},
         false,
         nothing,
         [](const roomObj& r) { return r.passwordNeeded && r.responseCnt >= 2; }},
        {"controller gone from the network",
         K::controller,
         {},
         true,
         [](roomsim::roomSimulator& sim, int dev, roomObj&) { sim.setOnline(dev, false); },
         [](const roomObj& r) { return r.roomHttpStatus() == eRoomHttpStatus::HTTPIsNetworkError; }},
        {"panel serving a broken page",
         K::panel,
         {},
         true,
         [](roomsim::roomSimulator& sim, int dev, roomObj&) {
             sim.setFault(dev, roomsim::faultSpec(roomsim::faultKind::brokenPage));
         },
         [](const roomObj& r) { return r.roomHttpStatus() == eRoomHttpStatus::HTTPinfoPageNotValid; }},
        {"panel in a firmware transfer",
         K::panel,
         {},
         true,
         [](roomsim::roomSimulator&, int, roomObj& r) { startTransfer(r, evStartDownloadFirmware, 2048); },
         [](const roomObj& r) { return r.inDownload(); }},
        {"panel whose transfer failed",
         K::panel,
         {},
         true,
         [](roomsim::roomSimulator& sim, int dev, roomObj& r) {
             // The fault is set before the transfer starts, so the transfer runs into it and ends
             // with the download error flag.
             sim.setFault(dev, roomsim::faultSpec(roomsim::faultKind::badReadBack));
             startTransfer(r, evStartDownloadWebrom, 1024);
         },
         [](const roomObj& r) { return r.downloadError; }},
    };

    roomsim::roomSimulator sim;
    std::vector<int> devices;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Case i gets address 127.0.36.(i+1), which the rooms are later monitored at in the same
        // order.
        const QString address = QStringLiteral("127.0.36.%1").arg(i + 1);
        devices.push_back(
            sim.addRoom({address, 80, cases[i].kind, roomsim::authKind::digest, deviceUser, devicePassword}));
    }
    // Nothing below can run without the simulator, so a failure to start ends the test.
    ASSERT_TRUE(testsupport::startSimulator(sim));
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each device gets 300 ms warm-up and cool-down, then the case's own setup, which may
        // override them.
        sim.update(devices[i], [&](roomsim::roomState& s) {
            s.warmUpMs = 300;
            s.coolDownMs = 300;
            if (cases[i].device) cases[i].device(s);
        });
    }

    // The newest versions set here are what version cells in the rows are compared against.
    vistrelObj list; // the console's list: its newest versions make version cells red
    list.latestTQXFWVer = QStringLiteral("0210");
    list.latestOstrikWRVer = QStringLiteral("0117");
    std::vector<std::unique_ptr<roomObj>> rooms;
    for (size_t i = 0; i < cases.size(); ++i) {
        // One polled room per case, in the same order as the devices.
        rooms.push_back(std::make_unique<roomObj>());
        rooms.back()->startMonitoring(QStringLiteral("127.0.36.%1").arg(i + 1), 1, 2, dirs.root(), 2);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        roomObj& r = *rooms[i];
        // Every room must have had at least one answer before credentials are entered, so the
        // credential step meets a room already polling.
        ASSERT_TRUE(testsupport::waitUntil([&] { return r.responseCnt >= 1; })) << cases[i].name;
        // Cases that keep the credentials out skip this and stay asking for them.
        if (cases[i].enterCredentials) {
            r.setUidPass(QString::fromLatin1(deviceUser), QString::fromLatin1(devicePassword));
            ASSERT_TRUE(testsupport::waitUntil([&] { return r.dataIsValid; })) << cases[i].name;
        }
    }
    // The cases are taken one after another, each driven into its state and compared before the
    // next begins.
    for (size_t i = 0; i < cases.size(); ++i) {
        roomObj& r = *rooms[i];
        cases[i].then(sim, devices[i], r);
        // Nothing runs between the state's taking and the comparisons: the original cannot
        // move on meanwhile.
        ASSERT_TRUE(testsupport::waitUntil([&] { return cases[i].reached(r); }, 20000)) << cases[i].name;
        QByteArray payload;
        // The payload is kept to be searched for credentials below.
        auto copy = throughTheBroker(r, &payload);
        expectSameEverywhere(r, *copy, list, cases[i].name);
        // No secret in the state, in any form the room keeps it.
        if (cases[i].enterCredentials) EXPECT_TRUE(r.credentialsPresent()) << cases[i].name;
        // The raw user and password, the base64 of user:password, and the password's base64 and
        // hex forms must all be missing from the encoded state.
        for (const QByteArray& secret :
             {deviceUser, devicePassword, QByteArray(deviceUser + ':' + devicePassword).toBase64(),
              devicePassword.toBase64(), devicePassword.toHex()})
            EXPECT_FALSE(payload.contains(secret)) << cases[i].name << ": " << secret.toStdString();
    }
}

TEST(roomState, anyBytesInDeviceTextsComeBackAsTheyWere)
{
    testsupport::tempUserDirs dirs;
    QByteArray every;
    // Every byte value from 0 to 255 once, so each device text below covers control bytes, NUL and
    // bytes above 127.
    for (int b = 0; b < 256; ++b) every += char(b);
    QByteArray reversed = every;
    std::reverse(reversed.begin(), reversed.end());

    auto original = consoleCopy();
    roomObj& r = *original;
    r.setRoomName(every);
    r.setPanelFWver(reversed);
    r.setOstrikFWVer("\xff\xfe\x00" + every.left(40));
    r.setTQXFWVer(every.mid(128));
    r.setOstrikWRVer(QByteArray(3, '\0'));
    r.setProjDriver("<b>&amp;\"\\" + every);
    r.setPanelConfigTimestamp(every.left(32));
    r.setLastStatsReset(every.mid(200));
    r.setSecLoopStatus(every.mid(7, 9));
    r.setDownloadFailureMsg(reversed.left(100));
    r.setDownloadProgressMsg(every.mid(30, 60));
    for (int i = 1; i <= 8; ++i) r.setInputLegend(i, every.mid(i * 30, 30));
    r.lastStateChgTime = every.mid(100);
    // One alert holds a ';' in its middle, one is empty and one is the reversed bytes; all three
    // must come back unchanged.
    r.alertMsgs = {every.left(64) + ';' + every.mid(64), QByteArray(), reversed};
    // Notes are not a device text, so they may hold characters beyond U+00FF, including one
    // outside the basic plane.
    r.notes = QStringLiteral("Notes \u00e9\u4e2d\U0001F600 \"quoted\" \\ end");
    r.dataIsValid = true;

    const QJsonObject props = r.stateProps();
    roomStateMsg m;
    m.host = QStringLiteral("room-1.example");
    m.poller = QStringLiteral("p1");
    m.time = QDateTime::currentDateTimeUtc();
    m.props = props;
    m.props.insert(QStringLiteral("host"), m.host);
    // The schedule text is made from the device's page; any bytes may come in it.
    m.props.insert(QStringLiteral("schedInfo"), QString::fromLatin1(every + reversed));
    roomStateMsg got;
    QString error;
    ASSERT_TRUE(decodeRoomState(encodeRoomState(m), got, error)) << error.toStdString();
    auto copy = consoleCopy();
    ASSERT_EQ(copy->applyStateProps(got.props), QString());
    EXPECT_EQ(copy->roomName(), every);
    EXPECT_EQ(copy->panelFWver(), reversed);
    // Compared with what the original holds rather than the bytes passed in, since the copy must
    // match the original.
    EXPECT_EQ(copy->ostrikFWVer(), r.ostrikFWVer());
    EXPECT_EQ(copy->TQXFWVer(), every.mid(128));
    EXPECT_EQ(copy->ostrikWRVer(), QByteArray(3, '\0'));
    EXPECT_EQ(copy->projDriver(), r.projDriver());
    EXPECT_EQ(copy->panelConfigTimestamp(), every.left(32));
    EXPECT_EQ(copy->lastStatsReset(), every.mid(200));
    EXPECT_EQ(copy->secLoopStatus(), every.mid(7, 9));
    EXPECT_EQ(copy->downloadFailureMsg(), reversed.left(100));
    EXPECT_EQ(copy->downloadProgressMsg(), every.mid(30, 60));
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(copy->RawLegend(i), every.mid(i * 30, 30)) << i;
    EXPECT_EQ(copy->schedInfo(), every + reversed);
    EXPECT_EQ(copy->lastStateChgTime, every.mid(100));
    EXPECT_EQ(copy->alertMsgs, r.alertMsgs);
    EXPECT_EQ(copy->notes, r.notes);
    EXPECT_EQ(copy->roomFQDN(), m.host);
}

TEST(roomState, everyStatusPropertyOfTheRoomIsInTheState)
{
    // Every status property of the room must be covered by the state, so this list of those left
    // out must be empty.
    EXPECT_EQ(roomObj::statePropertiesLeftOut(), QStringList());
}

TEST(roomState, aStateThatIsNotWhollyRightSetsNothing)
{
    testsupport::tempUserDirs dirs;
    auto source = consoleCopy();
    source->setRoomName("Kept");
    // A nonzero power distinguishes a refused apply, which leaves the copy at 0, from an applied
    // one.
    source->setProjectorPower(3);
    source->dataIsValid = true;
    const QJsonObject good = source->stateProps();

    struct refusal {
        const char* what;
        std::function<void(QJsonObject&)> spoil;
        const char* error;
    };
    // Each entry spoils one property of the good state and names the text the error must contain.
    const std::vector<refusal> refusals = {
        {"a key missing", [](QJsonObject& o) { o.remove("projectorPower"); }, "lacks \"projectorPower\""},
        {"text for a flag", [](QJsonObject& o) { o["dataIsValid"] = "yes"; }, "\"dataIsValid\" is not true or false"},
        {"a fraction", [](QJsonObject& o) { o["projectorPower"] = 1.5; }, "\"projectorPower\" is not a whole number"},
        {"beyond 16 bits", [](QJsonObject& o) { o["volumeLevel"] = 40000; }, "\"volumeLevel\" is not a whole number"},
        {"a huge number", [](QJsonObject& o) { o["productType"] = 1e300; }, "\"productType\" is not a whole number"},
        {"a character above U+00FF in a device text", [](QJsonObject& o) { o["roomName"] = QStringLiteral("\u20ac"); },
         "\"roomName\" is not text of the characters U+0000-U+00FF"},
        {"a number for a text", [](QJsonObject& o) { o["notes"] = 5; }, "\"notes\" is not text"},
        {"seven legends", [](QJsonObject& o) { o["legends"] = QJsonArray{"a", "b", "c", "d", "e", "f", "g"}; },
         "\"legends\" is not a list of 8 texts"},
        {"an alert that is no text",
         [](QJsonObject& o) {
             o["alertMsgs"] = QJsonArray{"a;b", QJsonObject{}};
         },
         "\"alertMsgs\" is not a list of texts"},
        {"too many alerts",
         [](QJsonObject& o) {
             QJsonArray a;
             // One more than the 1024 alerts allowed.
             for (int i = 0; i < 1025; ++i) a.append("x");
             o["alertMsgs"] = a;
         },
         "\"alertMsgs\" is not a list of at most 1024 texts"},
        {"a statistic as text", [](QJsonObject& o) { o["inputStatPct"] = QJsonArray{"1"}; },
         "\"inputStatPct\" is not a list of 12"},
        {"a time before year 1", [](QJsonObject& o) { o["lastEvTime"] = -1e15; },
         "\"lastEvTime\" is not null or a time"},
        {"credentials as a text", [](QJsonObject& o) { o["credentials"] = "admin:pw"; },
         "\"credentials\" is not true or false"},
    };
    for (const refusal& c : refusals) {
        // A fresh copy of the good state for each case, so exactly one property is wrong.
        QJsonObject spoiled = good;
        c.spoil(spoiled);
        auto copy = consoleCopy();
        // A name set before the apply shows whether any property was written despite the refusal.
        copy->setRoomName("Before");
        const QString error = copy->applyStateProps(spoiled);
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.what << ": " << error.toStdString();
        // Checking alone, without a room, must give the same error as applying.
        EXPECT_EQ(roomObj::checkStateProps(spoiled), error) << c.what;
        EXPECT_EQ(copy->roomName(), "Before") << c.what;
        // Power stays 0 and dataIsValid false: no property from the spoiled state was applied, not
        // even the valid ones.
        EXPECT_EQ(copy->projectorPower(), 0) << c.what;
        EXPECT_FALSE(copy->dataIsValid) << c.what;
    }
    // The unspoiled state is applied in full, so the refusals above come from the spoiling alone.
    auto copy = consoleCopy();
    EXPECT_EQ(copy->applyStateProps(good), QString());
    EXPECT_EQ(copy->roomName(), "Kept");
}
