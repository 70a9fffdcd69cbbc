// A team end to end, every part real: mosquitto on loopback with TLS, a password file and an
// ACL (tests/support/mosquittoBroker.h), pollers as processes (vistrel-poller) on rooms the
// device simulator serves (127.0.33.x), and the main window as a console, connected through
// File > Connect to Team... as an operator or a viewer would. What a console shows is read
// from its grid and event list; what reached a device, from the simulator's request log.
#include "teamHarness.h"

#include "app/dialogs/frmNotes.h"
#include "platform/notesEditor.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/replacement.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/support/zipMaker.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

namespace {
using testsupport::mosquittoBroker;
using testsupport::pollerProcess;
using testsupport::waitUntil;
using namespace teamtest;

const QString brokerAddress = QStringLiteral("127.0.33.1");
const QString site = QStringLiteral("campus");
// Poller "north" (the broker user "poller") serves a panel and a room controller, "south"
// ("poller-b") a controller and a panel.
const QStringList northRooms = {QStringLiteral("127.0.33.10"), QStringLiteral("127.0.33.11")};
const QStringList southRooms = {QStringLiteral("127.0.33.12"), QStringLiteral("127.0.33.13")};

// The broker, the simulated rooms and both pollers, each on a list of its own.
class teamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (const QString& a : northRooms + southRooms) {
            const bool panel = a.endsWith('0') || a.endsWith('3');
            rooms[a] = sim.addRoom({a, 80, panel ? roomsim::deviceKind::panel : roomsim::deviceKind::controller});
        }
        ASSERT_TRUE(testsupport::startSimulator(sim));
        for (int i = 0; i < sim.roomCount(); ++i)
            sim.update(i, [](roomsim::roomState& s) {
                s.warmUpMs = 200;
                s.coolDownMs = 200;
            });
        north = makePoller("poller", northRooms);
        south = makePoller("poller-b", southRooms);
        QString why;
        ASSERT_TRUE(north->start(&why)) << why.toStdString();
        ASSERT_TRUE(south->start(&why)) << why.toStdString();
    }

    std::unique_ptr<pollerProcess> makePoller(const QString& user, const QStringList& hosts)
    {
        return pollerOn(broker, site, lists.path(), user, passwordOf(user), hosts);
    }
    // An operator's console showing every room, its right to command known.
    bool operatorConsole(console& c)
    {
        return c.connect(broker, "operator", site) &&
               waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000) &&
               waitUntil([&] { return c.w->team()->mayOperate(); }, 10000);
    }
    std::string pollerOutput()
    {
        return (north->output() + (north->running() ? "" : "(north ended)") + "\n" + south->output() +
                (south->running() ? "" : "(south ended)"))
            .toStdString();
    }

    // A broker that takes packets of 1 MiB at most (its max_packet_size), as a team lead may
    // set one: larger than any state or command but a file's.
    static constexpr qint32 brokerPacketBytes = 1024 * 1024;
    mosquittoBroker broker{brokerAddress, [] {
                               mosquittoBroker::setup s;
                               s.maxPacketBytes = brokerPacketBytes;
                               return s;
                           }()};
    roomsim::roomSimulator sim;
    QHash<QString, int> rooms; // host -> the simulator's room
    QTemporaryDir lists;
    std::unique_ptr<pollerProcess> north, south;
};

// An operator's console shows the rooms of both pollers; Actions > Power On on one room
// reaches that device once, and the same command delivered again is answered "duplicate"
// and carried out no second time.
TEST_F(teamTest, roomsOfEveryPollerAppearAndAnActionReachesTheDeviceOnce)
{
    console c;
    watcher seen(broker, site);
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    EXPECT_EQ(c.w->roomList()->roomCount(), 4);
    EXPECT_EQ(c.cell("127.0.33.11", "Host"), "127.0.33.11");
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->mayOperate(); }, 10000));

    const QString tqx = "127.0.33.11";
    c.select(tqx);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[tqx]).power != roomsim::powerState::off; }, 15000))
        << pollerOutput();
    // The command's id, as its outcomes tell the operator; delivered once more by its sender.
    QString id;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& [topic, payload] : seen.seen) {
                teamMessages::outcomeMsg m;
                QString why;
                if (topic == teamTopics::outcome(site, "poller", "operator", tqx) &&
                    teamMessages::decodeOutcome(payload, m, why))
                    id = m.id;
            }
            return !id.isEmpty() && seen.outcomes(id).contains(teamMessages::outcomeState::done);
        },
        15000));
    EXPECT_EQ(
        publishByHand(broker, "operator", teamTopics::command(site, "poller", "operator", tqx), powerOnCommand(id)),
        mqttLink::reasonSuccess);
    ASSERT_TRUE(waitUntil([&] { return seen.outcomes(id).contains(teamMessages::outcomeState::duplicate); }, 15000));
    const quint64 polls = sim.state(rooms[tqx]).pollCount;
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[tqx]).pollCount >= polls + 2; }, 10000));
    EXPECT_EQ(requestsFor(sim.state(rooms[tqx]), "ev=234"), 1);
    EXPECT_EQ(requestsFor(sim.state(rooms["127.0.33.12"]), "ev=234"), 0);
}

// A viewer's console shows the rooms with the Actions menu disabled; a command the viewer
// publishes by hand is refused by the broker ("not authorised") and never reaches the
// device: an operator's command published after it is the only one the device gets.
TEST_F(teamTest, aViewersCommandIsRefusedByTheBrokerAndNeverReachesTheDevice)
{
    console c;
    watcher seen(broker, site);
    ASSERT_TRUE(c.connect(broker, "viewer", site));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    apptest::openMenu(*c.w, "mnuAction");
    EXPECT_FALSE(c.actionsEnabled());
    EXPECT_FALSE(c.w->team()->mayOperate());

    const QString panel = "127.0.33.10";
    const QString viewersId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(publishByHand(broker, "viewer", teamTopics::command(site, "poller", "viewer", panel),
                            powerOnCommand(viewersId)),
              mqttLink::reasonNotAuthorized);
    const QString operatorsId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(publishByHand(broker, "operator", teamTopics::command(site, "poller", "operator", panel),
                            powerOnCommand(operatorsId)),
              mqttLink::reasonSuccess);
    ASSERT_TRUE(waitUntil([&] { return seen.outcomes(operatorsId).contains(teamMessages::outcomeState::done); }, 15000))
        << pollerOutput();
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 1);
    EXPECT_TRUE(seen.outcomes(viewersId).isEmpty());
}

// The team lead makes an operator a viewer while its console is connected (make-users.sh,
// the broker told to read its files again). The operator's next command is refused by the
// broker and said so on the status bar; from then on the console offers what a viewer's
// does: no actions, its notes window read only. The device never gets the command.
TEST_F(teamTest, anOperatorMadeAViewerMeanwhileIsRefusedAndThenOnlyWatches)
{
    testsupport::replacement<platform::iNotesEditorMaker*> notesWindow{&platform::setNotesEditorMaker,
                                                                       frmNotes::maker()};
    console c;
    ASSERT_TRUE(operatorConsole(c)) << pollerOutput();
    QStringList said;
    QObject::connect(c.w->team(), &teamConsole::statusText, [&](const QString& t) { said << t; });
    const QString tqx = "127.0.33.11";
    c.select(tqx);
    ASSERT_TRUE(apptest::click(*c.w, "mnuEnterNotes"));
    frmNotes* notes = shownNotesWindow();
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->txtNotes->isReadOnly());

    const QString users = QStringLiteral(VISTREL_SOURCE_DIR "/tools/team/make-users.sh");
    for (const QStringList& step : {QStringList{"remove", "operator"}, QStringList{"add", "viewer:operator"}}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("bash", QStringList{users, broker.folder()} + step);
        p.write(passwordOf("operator") + "\n");
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAll().toStdString();
    }
    ASSERT_TRUE(broker.reload()) << broker.errorText().toStdString();
    ASSERT_TRUE(c.actionsEnabled()); // the console has not heard of it yet
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return !c.w->team()->mayOperate(); }, 15000)) << said.join('\n').toStdString();
    EXPECT_TRUE(said.contains(tqx + ": the broker refused the command: this user may not operate rooms."))
        << said.join('\n').toStdString();
    apptest::openMenu(*c.w, "mnuAction");
    EXPECT_FALSE(c.actionsEnabled());
    EXPECT_TRUE(notes->txtNotes->isReadOnly());
    EXPECT_TRUE(c.w->windowTitle().contains("as operator, viewer]")) << c.w->windowTitle().toStdString();
    const quint64 polls = sim.state(rooms[tqx]).pollCount;
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[tqx]).pollCount >= polls + 2; }, 10000));
    EXPECT_EQ(requestsFor(sim.state(rooms[tqx]), "ev=234"), 0);
    notes->close();
}

// Actions > Update TQX Firmware on a room controller, a package chosen in the file dialog:
// the file travels in the command and its members land on the controller.
TEST_F(teamTest, aFirmwareTransferFromTheConsoleLandsOnTheController)
{
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->mayOperate(); }, 10000));

    const QString tqx = "127.0.33.12";
    QByteArray image;
    for (int i = 0; i < 200000; ++i) image += char((i * 131 + 7) & 0xFF); // every byte value
    const QString package = c.dirs.root() + "/WV080230.zip";
    ASSERT_TRUE(testsupport::writeZip(package, {{"index.htm", "<html>from the console</html>", {}},
                                                {"web/", {}, {}},
                                                {"web/app.js", "var team = 1;\r\n", {}},
                                                {"main.fw", image, {}}}));
    c.files.openAnswers << package;
    c.select(tqx);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionUpdate(3)"));
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[tqx]).upgrades == 1; }, 60000)) << pollerOutput();
    const roomsim::roomState s = sim.state(rooms[tqx]);
    ASSERT_EQ(s.files.count("INDEX.HTM"), 1u);
    EXPECT_EQ(s.files.at("INDEX.HTM").data, "<html>from the console</html>");
    ASSERT_EQ(s.files.count("WEB/APP.JS"), 1u);
    EXPECT_EQ(s.files.at("MAIN.FW").data, image);
    EXPECT_EQ(s.lastUpgradeImage, "main.fw");
    EXPECT_EQ(sim.state(rooms["127.0.33.11"]).upgrades, 0);
}

// A package larger than the broker takes (its CONNACK says how large) is not sent: the
// status bar says so and why, and the controller gets nothing.
TEST_F(teamTest, aTransferLargerThanTheBrokerTakesIsSaidAndNotSent)
{
    console c;
    ASSERT_TRUE(operatorConsole(c)) << pollerOutput();
    QStringList said;
    QObject::connect(c.w->team(), &teamConsole::statusText, [&](const QString& t) { said << t; });
    const QString tqx = "127.0.33.12";
    QByteArray image(2 * brokerPacketBytes, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x); // what a compressor cannot shrink
    }
    const QString package = c.dirs.root() + "/WV080230.zip";
    ASSERT_TRUE(testsupport::writeZip(package, {{"index.htm", "<html>too large</html>", {}}, {"main.fw", image, {}}}));
    c.files.openAnswers << package;
    c.select(tqx);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionUpdate(3)"));
    ASSERT_TRUE(waitUntil([&] { return !said.isEmpty(); }, 10000));
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(tqx + ": ")) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(" could not be sent to the broker: The message cannot be sent: "))
        << said[0].toStdString();
    const quint64 polls = sim.state(rooms[tqx]).pollCount;
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[tqx]).pollCount >= polls + 2; }, 10000));
    EXPECT_EQ(sim.state(rooms[tqx]).upgrades, 0);
}

// A poller killed outright (no goodbye): the broker publishes its last will, and on the
// console its rooms show "Poller offline" within the keep-alive and, once it stayed away
// past the grace, one event names the poller; the other poller's rooms stay as they were.
TEST_F(teamTest, aKilledPollersRoomsShowPollerOfflineAndItsOutageIsOneEvent)
{
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    const QString kind = teamConsole::pollerOfflineKind("poller-b");

    QElapsedTimer since;
    since.start();
    south->kill();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& h : southRooms)
                if (!c.room(h)->pollerOffline) return false;
            return true;
        },
        mqttLink::options().keepAliveSeconds * 1500));
    EXPECT_LT(since.elapsed(), mqttLink::options().keepAliveSeconds * 1500);
    for (const QString& h : southRooms) EXPECT_EQ(c.cell(h, "Info"), "Poller offline") << h.toStdString();
    const auto outageEvents = [&] {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (e.kind == kind && e.isOpen()) ++n;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return outageEvents() == 1; }, teamConsole::defaultOutageGraceMs * 3));
    for (const QString& h : southRooms + northRooms) EXPECT_EQ(c.openEvents(h, "Poller offline"), 0);
    for (const QString& h : northRooms) EXPECT_FALSE(c.room(h)->pollerOffline) << h.toStdString();
}

// The broker restarts while a command waits for a poller that is away: its persistent
// session keeps the command (QoS 1) and the broker keeps every room's retained state, so a
// console that connects after the restart sees every room at once, and the poller, back,
// carries the command out once.
TEST_F(teamTest, aBrokerRestartLosesNoStateAndNoCommand)
{
    {
        console c;
        ASSERT_TRUE(c.connect(broker, "operator", site));
        ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    }
    ASSERT_TRUE(north->stop()) << "the poller did not end on SIGTERM";
    const QString panel = "127.0.33.10";
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Its session is kept: the command is queued for it (a subscriber, so no "no subscribers").
    EXPECT_EQ(
        publishByHand(broker, "operator", teamTopics::command(site, "poller", "operator", panel), powerOnCommand(id)),
        mqttLink::reasonSuccess);

    ASSERT_TRUE(broker.restart()) << broker.errorText().toStdString();
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    // The states come from the broker's store: north is not back yet.
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000));
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 0);

    watcher seen(broker, site);
    QString why;
    ASSERT_TRUE(north->start(&why)) << why.toStdString();
    // The broker kept the command: it reaches the poller back from its absence.
    using teamMessages::outcomeState;
    const auto finished = [&] {
        const QList<outcomeState> o = seen.outcomes(id);
        return o.contains(outcomeState::done) || o.contains(outcomeState::failed) || o.contains(outcomeState::refused);
    };
    ASSERT_TRUE(waitUntil(finished, 30000)) << pollerOutput() << broker.log().right(3000).toStdString();
    // It came before the room's first poll: the poller waits for that poll to check it.
    EXPECT_TRUE(seen.outcomes(id).contains(outcomeState::done));
    EXPECT_TRUE(waitUntil([&] { return sim.state(rooms[panel]).power != roomsim::powerState::off; }, 10000));
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 1);
}

// Another login of the site (a viewer) that takes the poller's client id is refused by the
// broker: the poller is not put off its connection, and a command queued for it while it was
// away is still there when it comes back, and carried out.
TEST_F(teamTest, anotherLoginTakingAPollersClientIdIsRefusedAndDropsNothing)
{
    const QString pollersId = "poller" + QString(mqttLink::clientIdSeparator) + "vistrel-poller";
    const QString panel = "127.0.33.10";
    watcher seen(broker, site);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& [topic, payload] : seen.seen)
                if (topic == teamTopics::roomState(site, "poller", panel)) return true;
            return false;
        },
        30000))
        << pollerOutput();
    EXPECT_NE(connectByHand(broker, "viewer", pollersId), 0);
    EXPECT_FALSE(broker.log().contains("closing old connection")) << broker.log().toStdString();

    ASSERT_TRUE(north->stop()) << "the poller did not end on SIGTERM";
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(
        publishByHand(broker, "operator", teamTopics::command(site, "poller", "operator", panel), powerOnCommand(id)),
        mqttLink::reasonSuccess);
    // A clean start under the poller's id would end its kept session and drop the command.
    EXPECT_NE(connectByHand(broker, "viewer", pollersId), 0);
    QString why;
    ASSERT_TRUE(north->start(&why)) << why.toStdString();
    using teamMessages::outcomeState;
    ASSERT_TRUE(waitUntil([&] { return seen.outcomes(id).contains(outcomeState::done); }, 30000)) << pollerOutput();
    EXPECT_TRUE(waitUntil([&] { return sim.state(rooms[panel]).power != roomsim::powerState::off; }, 10000));
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 1);
}

} // namespace
