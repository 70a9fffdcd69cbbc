// Console mode through the window's own menus and dialogs, against a real mosquitto with
// TLS, a password file and an ACL: the rooms, their events and the commands come and go
// over the broker; the console polls nothing itself.
#include "app/dialogs/frmAlerts.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmPassWord.h"
#include "app/team/frmTeamConnect.h"
#include "app/team/frmTeamPollers.h"
#include "app/history/roomHistoryWindow.h"
#include "console/teamConsole.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "events/desktopNotifier.h"
#include "platform/notesEditor.h"
#include "platform/protectedStore.h"
#include "platform/settingsStore.h"
#include "room/roomCodes.h"
#include "team/mqttLink.h"
#include "team/sealedBox.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/app/teamTestLinks.h"
#include "tests/app/windowFixture.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"
#include "worker/httpClientCls2.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>

using namespace apptest;
using testsupport::mosquittoBroker;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.47.1");
// The hand-made poller's broker user: its id in every topic it may publish on.
const QString pollerName = QStringLiteral("poller");

QString stateTopic(const QString& host, const QString& onSite = site)
{
    return teamTopics::roomState(onSite, pollerName, host);
}
QString presenceTopic() { return teamTopics::presence(site, pollerName); }

QByteArray rosterOf(const QStringList& hosts)
{
    teamMessages::rosterMsg r;
    r.hosts = hosts;
    return teamMessages::encodeRoster(r);
}

struct teamConsoleTest : ::testing::Test {
    windowFixture fx;
    mosquittoBroker broker{brokerAddress, [] {
                               mosquittoBroker::setup s;
                               s.plainListener = true;
                               s.maxQueuedMessages = 20000; // a site of 10,000 rooms
                               return s;
                           }()};

    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.errorText().toStdString(); }

    // File > Connect to Team..., the dialog filled as the operator fills it.
    void connectAs(const QString& user, const QByteArray& password, const QString& url = QString())
    {
        fx.dialogs.onExec = [&, user, password, url](QDialog& d) {
            if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
                c->cmdOK->click();
                return int(QDialog::Accepted);
            }
            auto* t = qobject_cast<frmTeamConnect*>(&d);
            if (!t) return int(QDialog::Rejected);
            t->txtBroker->setText(url.isEmpty() ? broker.url() : url);
            t->txtUser->setText(user);
            t->txtPassword->setText(QString::fromUtf8(password));
            t->txtCAFile->setText(url.isEmpty() ? broker.caPath() : QString());
            t->txtSite->setText(site);
            t->txtPollers->setText("poller, poller-b");
            t->chkAllowPlaintext->setChecked(url.startsWith("mqtt://"));
            t->accept();
            return t->result();
        };
        ASSERT_TRUE(click(*fx.w, "mnuFileTeam"));
        for (const auto& b : fx.boxes.boxes) ADD_FAILURE() << b.text.toStdString();
        ASSERT_NE(fx.w->team(), nullptr);
    }
    // Actions > Enter UserID/Password will be answered with a new user ID and password.
    void typeRoomCredentials()
    {
        fx.dialogs.onExec = [](QDialog& d) {
            auto* p = qobject_cast<frmPassWord*>(&d);
            if (!p) return int(QDialog::Rejected);
            p->txtUserID->setText("admin");
            p->txtPaswd->setText("room-secret");
            p->isCanceled = false;
            return int(QDialog::Accepted);
        };
    }
    vistrelObj& list() { return *fx.w->roomList(); }
    eventCenter& events() { return vistrelEvents::of(*fx.w)->center(); }
    QString infoText(int row)
    {
        for (qint16 c = 1; c <= list().colCount(); ++c)
            if (list().ColumnName(c) == QLatin1String("Info")) return fx.w->gridModel()->TextMatrix(row, c - 1);
        return {};
    }
    const eventRecord* openEvent(const QString& host, const QString& kind)
    {
        for (const eventRecord& e : events().events())
            if (e.host == host && e.kind == kind && e.isOpen()) return &e;
        return nullptr;
    }
};

} // namespace

// A poller login that publishes room names of megabytes (under the state's 4 MiB bound) has
// them refused, each naming the field: every console that connects would otherwise lay them
// out at each paint. A name of a few hundred characters is a room's name, and is shown.
TEST_F(teamConsoleTest, aStateWithATextBeyondItsFieldsBoundIsRefusedNamingTheField)
{
    handLink poller(broker, "poller", "poller-secret");
    QStringList hosts;
    for (int i = 1; i <= 20; ++i) hosts << QStringLiteral("10.0.1.%1").arg(i);
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf(hosts + QStringList{"10.0.0.9"})));
    for (const QString& h : hosts)
        ASSERT_TRUE(poller.publish(stateTopic(h), stateOf(h, pollerName, 1, QByteArray(3900 * 1000, 'n'))));
    const QByteArray longest(300, 'L');
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.9"), stateOf("10.0.0.9", pollerName, 1, longest)));

    fx.start();
    connectAs("operator", "operator-secret");
    QStringList said;
    QObject::connect(fx.w->team(), &teamConsole::statusText, [&](const QString& t) { said << t; });
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return fx.w->team()->messagesTaken() >= 22; }));
    EXPECT_EQ(list().roomCount(), 1);
    EXPECT_EQ(list().room(1)->roomName(), longest);
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const QString& t) {
        return t.contains("\"roomName\" is longer than 300");
    })) << said.join('\n').toStdString();
}

TEST_F(teamConsoleTest, roomsComeFromRetainedStatesAndLeaveWithAnEmptyOne)
{
    handLink poller(broker, "poller", "poller-secret");
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1", "10.0.0.2"})));
    ASSERT_TRUE(poller.publish(teamTopics::roster("other", pollerName), rosterOf({"10.0.0.3"})));
    ASSERT_TRUE(poller.publish(presenceTopic(), teamMessages::encodePresence({true, 2, {}})));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall A")));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.2"), stateOf("10.0.0.2", pollerName, 1, "Hall B")));
    // Another site's room is not this console's.
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.3", "other"), stateOf("10.0.0.3", pollerName, 1, "Away")));

    fx.start();
    const QString localTitle = fx.w->windowTitle();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 2; }));
    EXPECT_EQ(list().room(1)->roomName(), "Hall A");
    EXPECT_FALSE(list().room(1)->pollerOffline);
    EXPECT_TRUE(fx.w->windowTitle().contains("Team campus"));
    EXPECT_FALSE(item(*fx.w, "mnuRoomAdd")->isEnabled());
    EXPECT_FALSE(item(*fx.w, "mnuFileSave")->isEnabled());
    for (const char* button : {"insert", "delete", "save"}) EXPECT_FALSE(item(*fx.w, button)->isEnabled()) << button;

    // A newer state changes the row; an older one delivered late does not undo it.
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 3, "Hall A2"));
    ASSERT_TRUE(waitUntil([&] { return list().room(1)->roomName() == "Hall A2"; }));
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 2, "Hall A1"));
    poller.publish(stateTopic("10.0.0.2"), QByteArray());
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1; }));
    EXPECT_EQ(list().room(1)->roomName(), "Hall A2");

    // Disconnecting leaves an empty local window.
    ASSERT_TRUE(click(*fx.w, "mnuFileTeamDisconnect"));
    EXPECT_EQ(fx.w->team(), nullptr);
    EXPECT_EQ(list().roomCount(), 0);
    EXPECT_EQ(fx.w->windowTitle(), localTitle);
    EXPECT_TRUE(item(*fx.w, "mnuRoomAdd")->isEnabled());
}

// A site's shared list, once it holds rooms, is the console's rows: a listed room shows before
// its poller's state, one the list loses leaves, and a state of a room the list lacks waits
// aside until the list holds it. An empty list leaves the rooms the pollers name.
TEST_F(teamConsoleTest, theSharedListIsTheRowsAndAStateOfARoomItLacksWaitsAside)
{
    handLink poller(broker, "poller", "poller-secret");
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1", "10.0.0.2"})));
    ASSERT_TRUE(poller.publish(presenceTopic(), teamMessages::encodePresence({true, 2, {}})));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall A")));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.2"), stateOf("10.0.0.2", pollerName, 1, "Hall B")));
    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 2; }));
    teamConsole& team = *fx.w->team();
    team.useSharedList({});
    EXPECT_FALSE(team.sharedListInForce());
    EXPECT_EQ(list().roomCount(), 2);

    team.useSharedList({{"10.0.0.1", 0}, {"10.0.0.5", 2}});
    ASSERT_EQ(list().roomCount(), 2);
    EXPECT_EQ(list().room(QStringLiteral("10.0.0.1"))->roomName(), "Hall A");
    ASSERT_NE(list().room(QStringLiteral("10.0.0.5")), nullptr);
    EXPECT_EQ(list().room(QStringLiteral("10.0.0.5"))->LoggingLvl(), 2);
    EXPECT_EQ(list().room(QStringLiteral("10.0.0.2")), nullptr);
    // The poller's state of a room the list lacks is not shown (those after it are).
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.2"), stateOf("10.0.0.2", pollerName, 2, "Hall B2")));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 2, "Hall A2")));
    ASSERT_TRUE(waitUntil([&] { return list().room(QStringLiteral("10.0.0.1"))->roomName() == "Hall A2"; }));
    EXPECT_EQ(list().room(QStringLiteral("10.0.0.2")), nullptr);
    // Listed, it shows at once with the state that waited.
    team.useSharedList({{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.5", 2}});
    ASSERT_NE(list().room(QStringLiteral("10.0.0.2")), nullptr);
    EXPECT_EQ(list().room(QStringLiteral("10.0.0.2"))->roomName(), "Hall B2");
    EXPECT_EQ(list().roomCount(), 3);
}

TEST_F(teamConsoleTest, tenThousandRetainedStatesFillTheGridInSlicesThroughOneBulkAdd)
{
    constexpr int rooms = 10000;
    {
        handLink poller(broker, "poller", "poller-secret");
        QStringList hosts;
        for (int i = 0; i < rooms; ++i)
            hosts << QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
        ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf(hosts)));
        QList<qint32> mids;
        for (const QString& host : std::as_const(hosts)) {
            mids << poller.link.publish(stateTopic(host), stateOf(host, pollerName, 1, "Room"), 1, true);
        }
        ASSERT_TRUE(waitUntil([&] { return poller.answers.size() == rooms + 1; }, 120000));
    }
    fx.start();
    int told = 0;
    qsizetype toldRooms = 0, mostAtOnce = 0;
    QObject::connect(&list(), &vistrelObj::roomsChanged, [&](const QStringList& added, const QStringList&) {
        ++told;
        toldRooms += added.size();
        mostAtOnce = std::max(mostAtOnce, added.size());
    });
    connectAs("viewer", "viewer-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == rooms; }, 30000))
        << list().roomCount() << " rooms after " << fx.w->team()->messagesTaken() << " messages; "
        << broker.log().right(2000).toStdString();
    const teamConsole& team = *fx.w->team();
    // Each state taken once, in many short turns, the rooms added as few lists, not one by one.
    EXPECT_EQ(team.roomsMade(), rooms);
    EXPECT_LE(team.messagesTaken(), rooms + 11) << broker.log().right(3000).toStdString();
    // Every state was read off the window's thread.
    EXPECT_EQ(team.decodedOffThread(), rooms);
    EXPECT_GT(team.slicesRun(), 1);
    // Told in pieces as they came, each one short to handle, however fast they came: a slice
    // tells at most once, every room is told once, and no telling carries more than a bounded
    // piece. How many tellings there are follows how the states arrive against the slices
    // (one a slice when they trickle in on a busy machine), so it is not bounded here.
    EXPECT_LE(told, team.slicesRun());
    EXPECT_EQ(toldRooms, rooms);
    EXPECT_LE(mostAtOnce, teamConsole::roomsToldAtOnce);
    // However quickly each is taken, a slice takes a bounded number.
    EXPECT_LE(team.mostTakenInASlice(), teamConsole::messagesPerSlice);
    EXPECT_GT(team.mostTakenInASlice(), 0);
}

// A poller that ran with its clock ahead and lost its saved epoch starts again at a lower one:
// its online presence names that run, and its states are heard (the room switched on shows
// On), while the will of the run before, come late, says nothing of it.
TEST_F(teamConsoleTest, aPollerStartedAgainAtALowerEpochIsHeard)
{
    handLink poller(broker, "poller", "poller-secret");
    const auto presence = [&](bool online, qint64 epoch) {
        teamMessages::presenceMsg p;
        p.online = online;
        p.rooms = 1;
        p.epoch = epoch;
        if (online) p.since = QDateTime::currentDateTimeUtc();
        return poller.publish(presenceTopic(), teamMessages::encodePresence(p));
    };
    const auto state = [&](qint64 epoch, qint64 seq, qint32 power) {
        teamMessages::roomStateMsg m;
        QString why;
        EXPECT_TRUE(teamMessages::decodeRoomState(stateOf("10.0.0.1", pollerName, seq, "Hall", power), m, why));
        m.epoch = epoch;
        return poller.publish(stateTopic("10.0.0.1"), teamMessages::encodeRoomState(m));
    };
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    const qint64 ahead = QDateTime::currentMSecsSinceEpoch() * 1000 + 3600LL * 1000 * 1000 * 24;
    ASSERT_TRUE(presence(true, ahead));
    ASSERT_TRUE(state(ahead, 50, eLampState::Off));
    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1 && list().room(1)->dataIsValid; }));
    EXPECT_EQ(list().room(1)->projectorPower(), eLampState::Off);

    // Started again with the clock right and no saved epoch: a lower one.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    ASSERT_TRUE(presence(false, ahead));
    ASSERT_TRUE(presence(true, now));
    ASSERT_TRUE(state(now, 1, eLampState::On));
    ASSERT_TRUE(waitUntil([&] { return list().room(1)->projectorPower() == eLampState::On; }));
    // The earlier run's will, delivered again late, leaves the room's poller online.
    ASSERT_TRUE(presence(false, ahead));
    QTest::qWait(300);
    EXPECT_FALSE(list().room(1)->pollerOffline);
}

TEST_F(teamConsoleTest, aPollerThatLeavesShowsItsRoomsOfflineAndOpensOneEventNamingIt)
{
    handLink poller(broker, "poller", "poller-secret");
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    poller.publish(presenceTopic(), teamMessages::encodePresence({true, 1, {}}));
    eventRecord lamp;
    lamp.id = 41;
    lamp.host = "10.0.0.1";
    lamp.kind = "Lamp life";
    lamp.detail = "90 % used";
    lamp.opened = QDateTime::currentDateTimeUtc().addSecs(-60);
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall", 0, {lamp}));
    fx.start();
    connectAs("viewer", "viewer-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1; }));
    // The poller's open event came with the state at once.
    ASSERT_NE(openEvent("10.0.0.1", "Lamp life"), nullptr);
    EXPECT_EQ(openEvent("10.0.0.1", "Lamp life")->opened, lamp.opened);

    // The notifications' clock is the test's: the lamp's is out before the poller leaves.
    qint64 clock = qint64(1) << 40;
    events().notifier().clock = [&clock] { return clock; };
    QSignalSpy shown(&events().notifier(), &desktopNotifier::shown);
    ASSERT_TRUE(waitUntil([&] { return events().notifier().waiting() == 0; }));

    fx.w->team()->setOutageGraceMs(500, 0);
    poller.publish(presenceTopic(), teamMessages::offlinePayload());
    ASSERT_TRUE(waitUntil([&] { return infoText(1).contains("Poller offline"); }));
    // One event for the poller, none for its room.
    ASSERT_TRUE(waitUntil([&] { return events().openCount() == 2; }));
    EXPECT_EQ(openEvent("10.0.0.1", "Poller offline"), nullptr);
    const eventRecord* offline = openEvent(QString(), teamConsole::pollerOfflineKind(pollerName));
    ASSERT_NE(offline, nullptr);
    EXPECT_TRUE(offline->detail.contains(pollerName + " (1 room)")) << offline->detail.toStdString();
    // The desktop is told which poller and how many rooms.
    clock += desktopNotifier::gapMs;
    const auto told = [&] {
        for (const QList<QVariant>& one : shown)
            if (one[0].toString().contains("Poller offline")) return one[0].toString();
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !told().isEmpty(); }));
    EXPECT_EQ(told(), "Vistrel has a problem: Vistrel Poller offline: " + pollerName + " - The poller " + pollerName +
                          " (1 room) left the broker; its rooms show the state it last made.");

    poller.publish(presenceTopic(), teamMessages::encodePresence({true, 1, {}}));
    ASSERT_TRUE(waitUntil([&] { return !infoText(1).contains("Poller offline"); }));
    EXPECT_EQ(openEvent(QString(), teamConsole::pollerOfflineKind(pollerName)), nullptr);
    if (const QByteArray out = qgetenv("VISTREL_TEST_OUTPUT"); !out.isEmpty()) {
        // The console's window as the operator sees it (looked at by hand; run under xvfb-run).
        poller.publish(presenceTopic(), teamMessages::offlinePayload());
        ASSERT_TRUE(waitUntil([&] { return infoText(1).contains("Poller offline"); }));
        fx.w->resize(1100, 400);
        QTest::qWait(200);
        fx.w->grab().save(QString::fromLocal8Bit(out) + "/console.png");
        poller.publish(presenceTopic(), teamMessages::encodePresence({true, 1, {}}));
        ASSERT_TRUE(waitUntil([&] { return !infoText(1).contains("Poller offline"); }));
    }
    // The lamp event cleared on the poller: its next state no longer holds it.
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 2, "Hall"));
    ASSERT_TRUE(waitUntil([&] { return openEvent("10.0.0.1", "Lamp life") == nullptr; }));
    EXPECT_EQ(events().openCount(), 0);
}

TEST_F(teamConsoleTest, anActionIsOneCommandOnTheRoomsTopicAndItsOutcomeIsShown)
{
    // A device that answers at the room's address: the console must never reach it.
    roomsim::roomSimulator sim;
    const int device = sim.addRoom({"127.0.47.10", 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    const QList<qint64> workers = httpClientCls2::workerProcessIds();
    handLink poller(broker, "poller", "poller-secret", {teamTopics::commandsFor(site, pollerName)});
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"127.0.47.10"})));
    poller.publish(stateTopic("127.0.47.10"), stateOf("127.0.47.10", pollerName, 1, "Hall"));
    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1 && fx.w->team()->mayOperate(); }));
    fx.selectRows(1, 1);
    ASSERT_TRUE(click(*fx.w, "mnuActionPower(1)")); // Power On
    const QString roomCmd = teamTopics::command(site, pollerName, "operator", "127.0.47.10");
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(poller.heard.begin(), poller.heard.end(), [&](const auto& m) { return m.first == roomCmd; });
    }));
    // Only the probe's host and this room's topic; the room's exactly once.
    QList<QByteArray> forRoom;
    for (const auto& [topic, payload] : poller.heard)
        if (topic == roomCmd) forRoom << payload;
    ASSERT_EQ(forRoom.size(), 1);
    teamMessages::commandMsg c;
    QString why;
    ASSERT_TRUE(teamMessages::decodeCommand(forRoom[0], c, why)) << why.toStdString();
    EXPECT_EQ(c.kind, teamMessages::commandKind::action);
    EXPECT_EQ(c.code, evActionPowerOn);
    EXPECT_EQ(c.by, "operator");
    EXPECT_FALSE(c.file.has_value());

    teamMessages::outcomeMsg o{c.id, teamMessages::outcomeState::done, "Power on sent", 0};
    poller.publish(teamTopics::outcome(site, pollerName, "operator", "127.0.47.10"), teamMessages::encodeOutcome(o),
                   false);
    ASSERT_TRUE(waitUntil([&] { return fx.w->statusBar()->currentMessage().contains("done - Power on sent"); }));

    // Credentials go over the TLS link once, as a command of their own, sealed to the key
    // the room's poller gave with its presence: only that key opens them.
    typeRoomCredentials();
    poller.heard.clear();
    ASSERT_TRUE(click(*fx.w, "mnuActionEnterPass"));
    ASSERT_EQ(fx.boxes.boxes.size(), 1);
    EXPECT_TRUE(fx.boxes.boxes[0].text.contains("no key")) << fx.boxes.boxes[0].text.toStdString();
    fx.boxes.boxes.clear();
    sealedBox::keyPair north;
    ASSERT_TRUE(sealedBox::makeKeyPair(north, why));
    teamMessages::presenceMsg presence{true, 1, QDateTime::currentDateTimeUtc(), north.publicKey};
    ASSERT_TRUE(poller.publish(presenceTopic(), teamMessages::encodePresence(presence)));
    typeRoomCredentials();
    ASSERT_TRUE(waitUntil([&] {
        if (click(*fx.w, "mnuActionEnterPass") && fx.boxes.boxes.isEmpty()) return true;
        fx.boxes.boxes.clear(); // the presence not taken yet
        typeRoomCredentials();
        return false;
    }));
    ASSERT_TRUE(waitUntil([&] { return !poller.heard.isEmpty(); }));
    EXPECT_FALSE(poller.heard.last().second.contains("room-secret"));
    ASSERT_TRUE(teamMessages::decodeCommand(poller.heard.last().second, c, why));
    EXPECT_EQ(c.kind, teamMessages::commandKind::credentials);
    QString user, password;
    ASSERT_TRUE(teamMessages::openCredentials(north.privateKey, c.id, "127.0.47.10", c.sealed, user, password, why))
        << why.toStdString();
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "room-secret");

    // A firmware file travels in the command, read and padded as for a room polled here.
    const QString firmware = fx.folder + "/panel.fw";
    writeFile(firmware, QByteArray(100, 'F'));
    fx.openAnswers << firmware;
    fx.dialogs.onExec = [](QDialog& d) {
        if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) c->cmdOK->click();
        return d.result();
    };
    poller.heard.clear();
    ASSERT_TRUE(click(*fx.w, "mnuActionUpdate(0)"));
    ASSERT_TRUE(waitUntil([&] { return !poller.heard.isEmpty(); }));
    ASSERT_EQ(poller.heard.size(), 1);
    ASSERT_TRUE(teamMessages::decodeCommand(poller.heard[0].second, c, why)) << why.toStdString();
    EXPECT_EQ(c.kind, teamMessages::commandKind::firmware);
    EXPECT_EQ(c.code, evStartDownloadFirmware);
    ASSERT_TRUE(c.file.has_value());
    EXPECT_EQ(c.file->name, "panel.fw");
    EXPECT_EQ(c.file->bytes, QByteArray(100, 'F') + QByteArray(28, '\0'));

    // Larger than a command carries: refused before anything is read or sent.
    const QString huge = fx.folder + "/huge.fw";
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(teamMessages::maxFileBytes + 1));
    }
    fx.openAnswers << huge;
    poller.heard.clear();
    ASSERT_TRUE(click(*fx.w, "mnuActionUpdate(0)"));
    ASSERT_FALSE(fx.boxes.boxes.isEmpty());
    EXPECT_TRUE(fx.boxes.boxes.last().text.contains("larger than 64 MiB"));
    // Nothing went out: a message of the test's own, sent after the refusal, is the first one heard.
    handLink op(broker, "operator", "operator-secret");
    op.publish(teamTopics::command(site, pollerName, "operator", "127.0.47.10"), "end", false);
    ASSERT_TRUE(waitUntil([&] { return !poller.heard.isEmpty(); }));
    EXPECT_EQ(poller.heard[0].second, "end");

    // Notes typed in the room's notes window go once the typing stopped, as one command.
    struct keptEditor final : platform::iNotesEditorMaker {
        struct editor final : iNotesEditor {
            void showNotes(const QString&, const QString&, QWidget*) override {}
        };
        editor* last = nullptr;
        std::unique_ptr<iNotesEditor> make() override
        {
            auto e = std::make_unique<editor>();
            last = e.get();
            return e;
        }
        testsupport::replacement<platform::iNotesEditorMaker*> installed{&platform::setNotesEditorMaker, this};
    } notesEditors;
    ASSERT_TRUE(click(*fx.w, "mnuEnterNotes"));
    ASSERT_NE(notesEditors.last, nullptr);
    poller.heard.clear();
    notesEditors.last->txtChanged("Projector ");
    notesEditors.last->txtChanged("Projector bulb ordered");
    ASSERT_TRUE(waitUntil([&] { return !poller.heard.isEmpty(); }));
    ASSERT_TRUE(teamMessages::decodeCommand(poller.heard[0].second, c, why)) << why.toStdString();
    EXPECT_EQ(c.kind, teamMessages::commandKind::notes);
    EXPECT_EQ(c.text, "Projector bulb ordered");
    op.publish(teamTopics::command(site, pollerName, "operator", "127.0.47.10"), "end", false);
    ASSERT_TRUE(waitUntil([&] { return poller.heard.size() == 2; }));
    EXPECT_EQ(poller.heard[1].second, "end");
    // Notes beyond what a team carries stay here, and the status bar names the limit.
    notesEditors.last->txtChanged(QString(teamMessages::maxNotesBytes + 1, 'n'));
    ASSERT_TRUE(waitUntil([&] { return fx.w->statusBar()->currentMessage().contains("64 KiB"); }))
        << fx.w->statusBar()->currentMessage().toStdString();
    op.publish(teamTopics::command(site, pollerName, "operator", "127.0.47.10"), "end", false);
    ASSERT_TRUE(waitUntil([&] { return poller.heard.size() == 3; }));
    EXPECT_EQ(poller.heard[2].second, "end");

    EXPECT_EQ(sim.state(device).requestCount, 0u);
    EXPECT_EQ(httpClientCls2::workerProcessIds(), workers);
}

TEST_F(teamConsoleTest, aViewerSeesTheRoomsWithTheActionsMenuOff)
{
    handLink poller(broker, "poller", "poller-secret");
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall"));
    fx.start();
    connectAs("viewer", "viewer-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1; }));
    // The broker's answer to the probe: not authorised.
    ASSERT_TRUE(waitUntil([&] { return fx.w->team()->rightKnown(); }));
    EXPECT_FALSE(fx.w->team()->mayOperate());
    EXPECT_FALSE(menu(*fx.w, "mnuAction")->isEnabled());
    EXPECT_FALSE(menu(*fx.w, "mnuAction")->menuAction()->isEnabled());
    fx.selectRows(1, 1);
    EXPECT_FALSE(click(*fx.w, "mnuActionPower(1)"));
}

// The pollers poll the team's rooms: a console naming no history database reads nothing of
// them, and its room history window says where to name one instead of drawing empty charts.
TEST_F(teamConsoleTest, aConsoleWithoutAHistoryDatabaseSaysWhereToNameOne)
{
    handLink poller(broker, "poller", "poller-secret");
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall"));
    fx.start();
    connectAs("viewer", "viewer-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1; }));
    fx.selectRows(1, 1);
    ASSERT_TRUE(click(*fx.w, "mnuViewHistory"));
    auto* h = fx.w->findChild<roomHistoryWindow*>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->host(), "10.0.0.1");
    auto* note = named<QLabel>(*h, "lblHistoryNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("name its connection file in File > Connect to Team..."))
        << note->text().toStdString();
    EXPECT_FALSE(named<QWidget>(*h, "historyCharts")->isVisible());
    EXPECT_FALSE(named<QPushButton>(*h, "cmdHistoryText")->isEnabled());

    // The fleet's charts say the same in their state line, wrapped within a window that fits
    // the screen, Refresh in it.
    ASSERT_TRUE(click(*fx.w, "mnuRepFleetCharts"));
    auto* f = fx.w->findChild<QWidget*>("frmFleetCharts");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    auto* state = named<QLabel>(*f, "lblState");
    ASSERT_TRUE(waitUntil([&] { return state->text().contains("Connect to Team"); })) << state->text().toStdString();
    const QRect area = f->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(f->geometry()))
        << f->width() << "x" << f->height() << " on " << area.width() << "x" << area.height();
    QWidget* refresh = named<QWidget>(*f, "cmdRefresh");
    EXPECT_TRUE(f->rect().contains(QRect(refresh->mapTo(f, QPoint(0, 0)), refresh->size())));
    EXPECT_GE(state->height(), state->heightForWidth(state->width()));
    if (const QByteArray out = qgetenv("VISTREL_TEST_OUTPUT"); !out.isEmpty())
        f->grab().save(QString::fromLocal8Bit(out) + "/vistrel-fleet-no-database.png");
}

TEST_F(teamConsoleTest, thePasswordIsStoredSealedAndNeverPublished)
{
    handLink watcher(broker, "poller", "poller-secret", {"vistrel/#"});
    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return fx.w->team()->mayOperate(); }));
    const QString stored = platform::getSetting("Vistrel", "Team", "Password");
    EXPECT_TRUE(platform::isProtectedForm(stored));
    EXPECT_FALSE(stored.contains("operator-secret"));
    EXPECT_EQ(platform::getSetting("Vistrel", "Team", "User"), "operator");
    // What the broker carried and logged holds no password.
    for (const auto& [topic, payload] : watcher.heard) EXPECT_FALSE(payload.contains("operator-secret"));
    EXPECT_FALSE(broker.log().contains("operator-secret"));
    // The dialog opens again with the broker, user and site, the password box empty.
    fx.dialogs.onExec = [](QDialog& d) {
        auto* t = qobject_cast<frmTeamConnect*>(&d);
        if (!t) return int(QDialog::Rejected);
        EXPECT_EQ(t->txtUser->text(), "operator");
        EXPECT_EQ(t->txtSite->text(), site);
        EXPECT_TRUE(t->txtPassword->text().isEmpty());
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(click(*fx.w, "mnuFileTeam"));
}

TEST_F(teamConsoleTest, credentialsAreRefusedOnALinkWithoutTls)
{
    handLink poller(broker, "poller", "poller-secret", {teamTopics::commandsFor(site, pollerName)});
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall"));
    fx.start();
    connectAs("operator", "operator-secret", broker.plainUrl());
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1 && fx.w->team()->rightKnown(); }));
    ASSERT_TRUE(fx.w->team()->mayOperate());
    poller.heard.clear();
    typeRoomCredentials();
    fx.selectRows(1, 1);
    ASSERT_TRUE(click(*fx.w, "mnuActionEnterPass"));
    ASSERT_EQ(fx.boxes.boxes.size(), 1);
    EXPECT_TRUE(fx.boxes.boxes[0].text.contains("encrypted link")) << fx.boxes.boxes[0].text.toStdString();
    // An action still goes: only the password stays here.
    ASSERT_TRUE(click(*fx.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return !poller.heard.isEmpty(); }));
    for (const auto& [topic, payload] : poller.heard) EXPECT_FALSE(payload.contains("room-secret"));
}

TEST_F(teamConsoleTest, closedEventsOfTheLastWeekAreAskedOfThePollersAtConnect)
{
    handLink poller(broker, "poller", "poller-secret", {teamTopics::closedEventsRequests(site)});
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall"));
    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return !poller.heard.isEmpty(); }));
    teamMessages::closedEventsRequestMsg ask;
    QString why;
    ASSERT_TRUE(teamMessages::decodeClosedEventsRequest(poller.heard[0].second, ask, why)) << why.toStdString();
    EXPECT_EQ(ask.days, 7);
    eventRecord older, newer;
    older.id = 3;
    older.host = newer.host = "10.0.0.1";
    older.kind = newer.kind = "Lamp life";
    older.opened = QDateTime::currentDateTimeUtc().addDays(-3);
    older.cleared = older.opened.addSecs(600);
    newer.id = 4;
    newer.opened = older.opened.addDays(1);
    newer.cleared = newer.opened.addSecs(60);
    teamMessages::closedEventsAnswerMsg answer{ask.id, pollerName, {newer, older}};
    // Answered on the asking user's history topic, as a poller answers.
    poller.publish(teamTopics::closedEventsAnswer(site, pollerName, "operator"),
                   teamMessages::encodeClosedEventsAnswer(answer), false);
    ASSERT_TRUE(waitUntil([&] { return events().events().size() >= 2; }));
    EXPECT_EQ(events().events()[0].opened, older.opened);
    EXPECT_EQ(events().events()[1].opened, newer.opened);
    EXPECT_EQ(events().openCount(), 0);
    // The same answer again adds nothing.
    poller.publish(teamTopics::closedEventsAnswer(site, pollerName, "operator"),
                   teamMessages::encodeClosedEventsAnswer(answer), false);
    poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 2, "Hall B"));
    ASSERT_TRUE(waitUntil([&] { return list().room(1)->roomName() == "Hall B"; }));
    EXPECT_EQ(events().events().size(), 2u);
}

// A poller can neither write under another's id (the broker refuses it) nor take over a room
// another poller serves by publishing under its own: the console takes a room's state only
// from the poller whose roster named it first, whatever the payload says of its poller and
// however large its number.
TEST_F(teamConsoleTest, aRoomsStateIsTakenOnlyFromThePollerWhoseRosterNamesIt)
{
    handLink poller(broker, "poller", "poller-secret");
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({"10.0.0.1"})));
    ASSERT_TRUE(poller.publish(presenceTopic(), teamMessages::encodePresence({true, 1, {}})));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1, "Hall")));
    handLink other(broker, "poller-b", "poller-b-secret");
    EXPECT_FALSE(other.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 1000000, "Forged")));
    EXPECT_FALSE(other.publish(presenceTopic(), teamMessages::offlinePayload()));
    EXPECT_FALSE(other.publish(teamTopics::roster(site, pollerName), rosterOf({})));
    const QString foreign = teamTopics::roomState(site, "poller-b", "10.0.0.1");
    ASSERT_TRUE(other.publish(foreign, stateOf("10.0.0.1", pollerName, 1000000, "Forged")));

    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1 && list().room(1)->roomName() == "Hall"; }));
    // Its own roster naming the room as well: the room stays with the poller that named it first.
    ASSERT_TRUE(other.publish(teamTopics::roster(site, "poller-b"), rosterOf({"10.0.0.1"})));
    ASSERT_TRUE(other.publish(foreign, stateOf("10.0.0.1", pollerName, 2000000, "Forged again")));
    ASSERT_TRUE(poller.publish(stateTopic("10.0.0.1"), stateOf("10.0.0.1", pollerName, 2, "Hall 2")));
    ASSERT_TRUE(waitUntil([&] { return list().room(1)->roomName() == "Hall 2"; }));
    EXPECT_EQ(list().roomCount(), 1);
    EXPECT_FALSE(list().room(1)->pollerOffline);
    EXPECT_EQ(openEvent("10.0.0.1", "Poller offline"), nullptr);

    // The room's poller gives it up: the room leaves the console, and the other poller that
    // names it gets it only once the operator moves it there (File > Team Pollers...).
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), rosterOf({})));
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 0; }));
    QTest::qWait(300);
    EXPECT_EQ(list().roomCount(), 0);
    fx.dialogs.onExec = [](QDialog& d) {
        auto* p = qobject_cast<frmTeamPollers*>(&d);
        if (!p) return int(QDialog::Rejected);
        for (int r = 0; r < p->tblPollers->rowCount(); ++r)
            if (p->tblPollers->item(r, 0)->text() == "poller-b") p->tblPollers->selectRow(r);
        p->cmdAccept->click();
        return int(QDialog::Accepted);
    };
    // The room another poller served asks first.
    fx.boxes.answers = {platform::mbrYes};
    ASSERT_TRUE(click(*fx.w, "mnuFileTeamPollers"));
    ASSERT_EQ(fx.boxes.boxes.size(), 1);
    EXPECT_TRUE(fx.boxes.boxes[0].text.contains("move to poller-b")) << fx.boxes.boxes[0].text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1 && list().room(1)->roomName() == "Forged again"; }));
    EXPECT_EQ(list().room(1)->teamPoller, "poller-b");
}

// The pollers mail a team's digests: a console's Alerts dialog shows its kept e-mail
// settings unchangeable and says why, and saving it leaves the console mailing nothing
// and the kept settings as they were, for when it leaves the team.
TEST_F(teamConsoleTest, theAlertsDialogOfAConsoleOffersNoMailAndSaysWhy)
{
    platform::saveSetting("Vistrel", "Alerts", "Mail", "True");
    platform::saveSetting("Vistrel", "Alerts", "Server", "smtp.example.org");
    platform::saveSetting("Vistrel", "Alerts", "From", "vistrel@example.org");
    platform::saveSetting("Vistrel", "Alerts", "Recipients", "duty@example.org");
    fx.start();
    connectAs("operator", "operator-secret");
    ASSERT_FALSE(events().settings().mailOn);
    bool shown = false;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        shown = true;
        auto* mail = dlg->findChild<QGroupBox*>("grpMail");
        EXPECT_NE(mail, nullptr);
        if (mail) EXPECT_FALSE(mail->isEnabled());
        EXPECT_TRUE(dlg->chkMail->isChecked()); // as kept
        EXPECT_TRUE(dlg->lblTeamMail->isVisibleTo(dlg));
        EXPECT_TRUE(dlg->lblTeamMail->text().contains("pollers send the e-mail digests"));
        EXPECT_TRUE(dlg->chkNotify->isEnabled());
        dlg->txtPolls->setValue(2);
        dlg->accept();
        return dlg->result();
    };
    ASSERT_TRUE(click(*fx.w, "mnuViewAlerts"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(events().settings().polls, 2);
    EXPECT_FALSE(events().settings().mailOn);
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "Mail"), "True");
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "Server"), "smtp.example.org");

    // Off the team, the same dialog offers the mail again.
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        EXPECT_TRUE(dlg->findChild<QGroupBox*>("grpMail")->isEnabled());
        EXPECT_FALSE(dlg->lblTeamMail->isVisibleTo(dlg));
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(click(*fx.w, "mnuFileTeamDisconnect"));
    EXPECT_TRUE(events().settings().mailOn);
    ASSERT_TRUE(click(*fx.w, "mnuViewAlerts"));
}
