// A team end to end, every part real: mosquitto on loopback with TLS, a password file and an
// ACL (tests/support/mosquittoBroker.h), pollers as processes (vistrel-poller) on rooms the
// device simulator serves (127.0.33.x), and the main window as a console, connected through
// File > Connect to Team... as an operator or a viewer would. What a console shows is read
// from its grid and event list; what reached a device, from the simulator's request log.
#include "app/frmDoubleCheck.h"
#include "app/frmTeamConnect.h"
#include "app/frmVistrel.h"
#include "app/teamConsole.h"
#include "app/vistrelEvents.h"
#include "events/eventCenter.h"
#include "platform/settingsStore.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/app/menuItems.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"
#include "tests/support/zipMaker.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

namespace {
using testsupport::mosquittoBroker;
using testsupport::pollerProcess;
using testsupport::waitUntil;

const QString brokerAddress = QStringLiteral("127.0.33.1");
const QString site = QStringLiteral("campus");
// Poller "north" serves a panel and a room controller, "south" a controller and a panel.
const QStringList northRooms = {QStringLiteral("127.0.33.10"), QStringLiteral("127.0.33.11")};
const QStringList southRooms = {QStringLiteral("127.0.33.12"), QStringLiteral("127.0.33.13")};

QByteArray passwordOf(const QString& user)
{
    for (const mosquittoBroker::user& u : mosquittoBroker::defaultUsers())
        if (u.name == user) return u.password;
    ADD_FAILURE() << "no user " << user.toStdString();
    return {};
}

// How many requests of the device's log carry this command (its target holds it).
int requestsFor(const roomsim::roomState& s, const QByteArray& command)
{
    int n = 0;
    for (const auto& r : s.requestLog)
        if (r.target.contains(command)) ++n;
    return n;
}

// The main window as a console of the team, connected as the operator does it.
class console {
public:
    console()
    {
        platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
        w = std::make_unique<frmVistrel>();
        w->startup(cmdLineInfo{});
        w->show();
    }
    ~console()
    {
        w.reset(); // leaves the broker before the replacements go
    }
    // File > Connect to Team..., the dialog filled in and OK clicked; the rooms may come later.
    bool connect(const mosquittoBroker& broker, const QString& user)
    {
        dialogs.onExec = [&](QDialog& d) {
            if (auto* c = qobject_cast<frmTeamConnect*>(&d)) {
                c->txtBroker->setText(broker.url());
                c->txtUser->setText(user);
                c->txtPassword->setText(QString::fromUtf8(passwordOf(user)));
                c->txtCAFile->setText(broker.caPath());
                c->txtSite->setText(site);
                c->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return d.result();
            }
            if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
                c->cmdOK->click();
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        };
        return apptest::click(*w, "mnuFileTeam") && w->team() != nullptr;
    }
    roomObj* room(const QString& host)
    {
        vistrelObj& list = *w->roomList();
        for (int i = 1; i <= list.roomCount(); ++i)
            if (list.room(i)->roomFQDN() == host) return list.room(i);
        return nullptr;
    }
    // Every one of these rooms is in the grid with the state its poller published.
    bool shows(const QStringList& hosts)
    {
        for (const QString& h : hosts) {
            roomObj* r = room(h);
            if (!r || !r->dataIsValid) return false;
        }
        return true;
    }
    int column(const QString& name)
    {
        for (qint16 c = 1; c <= w->roomList()->colCount(); ++c)
            if (w->roomList()->ColumnName(c) == name) return c - 1;
        ADD_FAILURE() << "no column " << name.toStdString();
        return 0;
    }
    int rowOf(const QString& host)
    {
        QAbstractItemModel* m = apptest::grid(*w)->model();
        const int hostColumn = column("Host");
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, hostColumn).data().toString().trimmed() == host) return r;
        return -1;
    }
    QString cell(const QString& host, const QString& columnName)
    {
        const int r = rowOf(host);
        if (r < 0) return {};
        return apptest::grid(*w)->model()->index(r, column(columnName)).data().toString().trimmed();
    }
    // Clicks the room's row, as the operator selects it.
    void select(const QString& host)
    {
        QTableView* g = apptest::grid(*w);
        const int r = rowOf(host);
        ASSERT_GE(r, 0) << host.toStdString();
        g->scrollTo(g->model()->index(r, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(r, 0)).center());
    }
    bool actionsEnabled() { return apptest::menu(*w, "mnuAction")->menuAction()->isEnabled(); }
    // The open events of this kind for the room.
    int openEvents(const QString& host, const QString& kind)
    {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*w)->center().events())
            if (e.host == host && e.kind == kind && e.isOpen()) ++n;
        return n;
    }

    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    testsupport::fakeFileDialogs files;
    testsupport::fakeModalDialogs dialogs;
    std::unique_ptr<frmVistrel> w;
};

// Publishes as a user by hand, as anyone with a login could (mosquitto_pub, MQTT 5, QoS 1):
// the broker's reason code in its PUBACK, or -1 when none came.
int publishByHand(const mosquittoBroker& broker, const QString& user, const QString& topic, const QByteArray& payload)
{
    QProcess pub;
    pub.setProcessChannelMode(QProcess::MergedChannels);
    pub.start("mosquitto_pub", {"-h", broker.address(), "-p", QString::number(mosquittoBroker::tlsPort), "--cafile",
                                broker.caPath(), "-u", user, "-P", QString::fromUtf8(passwordOf(user)), "-V",
                                "mqttv5", "-q", "1", "-d", "-t", topic, "-s"});
    pub.write(payload);
    pub.closeWriteChannel();
    if (!pub.waitForFinished(20000)) return -1;
    const QByteArray out = pub.readAll();
    const qsizetype at = out.indexOf("received PUBACK");
    if (at < 0) return -1;
    const qsizetype rc = out.indexOf("RC:", at);
    return rc < 0 ? -1 : out.mid(rc + 3, out.indexOf(')', rc) - rc - 3).toInt();
}

QByteArray powerOnCommand(const QString& id)
{
    teamMessages::commandMsg c;
    c.id = id;
    c.by = QStringLiteral("by hand");
    c.kind = teamMessages::commandKind::action;
    c.code = evActionPowerOn;
    return teamMessages::encodeCommand(c);
}

// Everything a site's topics carry, seen as a viewer sees it (a link of its own).
class watcher : public QObject {
public:
    explicit watcher(const mosquittoBroker& broker)
    {
        mqttLink::options o;
        o.url = broker.url();
        o.user = QStringLiteral("viewer");
        o.password = passwordOf(o.user);
        o.caFile = broker.caPath();
        QObject::connect(&link, &mqttLink::message, this,
                         [this](const QString& topic, const QByteArray& payload, bool) { seen << qMakePair(topic, payload); });
        link.subscribe(teamTopics::wholeSite(site), 1);
        link.start(o);
    }
    // The outcomes of one command that came by so far.
    QList<teamMessages::outcomeState> outcomes(const QString& id) const
    {
        QList<teamMessages::outcomeState> states;
        for (const auto& [topic, payload] : seen) {
            teamMessages::outcomeMsg m;
            QString why;
            if (topic.endsWith("/outcome") && teamMessages::decodeOutcome(payload, m, why) && m.id == id)
                states << m.state;
        }
        return states;
    }
    mqttLink link;
    QList<QPair<QString, QByteArray>> seen;
};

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
        north = makePoller("north", northRooms);
        south = makePoller("south", southRooms);
        QString why;
        ASSERT_TRUE(north->start(&why)) << why.toStdString();
        ASSERT_TRUE(south->start(&why)) << why.toStdString();
    }

    std::unique_ptr<pollerProcess> makePoller(const QString& id, const QStringList& hosts)
    {
        const QString list = lists.path() + "/" + id + ".mrl";
        QFile f(list);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QString& h : hosts) f.write((h + ";2\r\n").toLatin1());
        f.close();
        pollerProcess::setup s;
        s.list = list;
        s.brokerUrl = broker.url();
        s.site = site;
        s.id = id;
        s.user = QStringLiteral("poller");
        s.password = passwordOf(s.user);
        s.caFile = broker.caPath();
        return std::make_unique<pollerProcess>(s);
    }
    std::string pollerOutput() { return (north->output() + "\n" + south->output()).toStdString(); }

    mosquittoBroker broker{brokerAddress};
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
    watcher seen(broker);
    ASSERT_TRUE(c.connect(broker, "operator"));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    EXPECT_EQ(c.w->roomList()->roomCount(), 4);
    EXPECT_EQ(c.cell("127.0.33.11", "Host"), "127.0.33.11");
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->mayOperate(); }, 10000));

    const QString tqx = "127.0.33.11";
    c.select(tqx);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[tqx]).power != roomsim::powerState::off; }, 15000))
        << pollerOutput();
    // The command as it went over the broker, delivered once more by its sender.
    QString id;
    QByteArray sent;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& [topic, payload] : seen.seen) {
                teamMessages::commandMsg m;
                QString why;
                if (topic == teamTopics::roomCmd(site, tqx) && teamMessages::decodeCommand(payload, m, why))
                    id = m.id, sent = payload;
            }
            return !id.isEmpty() && seen.outcomes(id).contains(teamMessages::outcomeState::done);
        },
        15000));
    EXPECT_EQ(publishByHand(broker, "operator", teamTopics::roomCmd(site, tqx), sent), mqttLink::reasonSuccess);
    ASSERT_TRUE(
        waitUntil([&] { return seen.outcomes(id).contains(teamMessages::outcomeState::duplicate); }, 15000));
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
    watcher seen(broker);
    ASSERT_TRUE(c.connect(broker, "viewer"));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    apptest::openMenu(*c.w, "mnuAction");
    EXPECT_FALSE(c.actionsEnabled());
    EXPECT_FALSE(c.w->team()->mayOperate());

    const QString panel = "127.0.33.10";
    const QString viewersId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(publishByHand(broker, "viewer", teamTopics::roomCmd(site, panel), powerOnCommand(viewersId)),
              mqttLink::reasonNotAuthorized);
    const QString operatorsId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(publishByHand(broker, "operator", teamTopics::roomCmd(site, panel), powerOnCommand(operatorsId)),
              mqttLink::reasonSuccess);
    ASSERT_TRUE(
        waitUntil([&] { return seen.outcomes(operatorsId).contains(teamMessages::outcomeState::done); }, 15000))
        << pollerOutput();
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 1);
    EXPECT_TRUE(seen.outcomes(viewersId).isEmpty());
}

// Actions > Update TQX Firmware on a room controller, a package chosen in the file dialog:
// the file travels in the command and its members land on the controller.
TEST_F(teamTest, aFirmwareTransferFromTheConsoleLandsOnTheController)
{
    console c;
    ASSERT_TRUE(c.connect(broker, "operator"));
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

// A poller killed outright (no goodbye): the broker publishes its last will, and on the
// console its rooms show "Poller offline" and each opens an event, within the keep-alive;
// the other poller's rooms stay as they were.
TEST_F(teamTest, aKilledPollersRoomsShowPollerOfflineAndOpenAnEvent)
{
    console c;
    ASSERT_TRUE(c.connect(broker, "operator"));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    for (const QString& h : southRooms) EXPECT_EQ(c.openEvents(h, "Poller offline"), 0);

    QElapsedTimer since;
    since.start();
    south->kill();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& h : southRooms)
                if (c.openEvents(h, "Poller offline") != 1) return false;
            return true;
        },
        mqttLink::options().keepAliveSeconds * 1500));
    for (const QString& h : southRooms) {
        EXPECT_TRUE(c.room(h)->pollerOffline) << h.toStdString();
        EXPECT_EQ(c.cell(h, "Info"), "Poller offline") << h.toStdString();
    }
    for (const QString& h : northRooms) {
        EXPECT_FALSE(c.room(h)->pollerOffline) << h.toStdString();
        EXPECT_EQ(c.openEvents(h, "Poller offline"), 0);
    }
    EXPECT_LT(since.elapsed(), mqttLink::options().keepAliveSeconds * 1500);
}

// The broker restarts while a command waits for a poller that is away: its persistent
// session keeps the command (QoS 1) and the broker keeps every room's retained state, so a
// console that connects after the restart sees every room at once, and the poller, back,
// carries the command out once.
TEST_F(teamTest, aBrokerRestartLosesNoStateAndNoCommand)
{
    {
        console c;
        ASSERT_TRUE(c.connect(broker, "operator"));
        ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000)) << pollerOutput();
    }
    ASSERT_TRUE(north->stop()) << "the poller did not end on SIGTERM";
    const QString panel = "127.0.33.10";
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Its session is kept: the command is queued for it (a subscriber, so no "no subscribers").
    EXPECT_EQ(publishByHand(broker, "operator", teamTopics::roomCmd(site, panel), powerOnCommand(id)),
              mqttLink::reasonSuccess);

    ASSERT_TRUE(broker.restart()) << broker.errorText().toStdString();
    console c;
    ASSERT_TRUE(c.connect(broker, "operator"));
    // The states come from the broker's store: north is not back yet.
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms + southRooms); }, 30000));
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 0);

    watcher seen(broker);
    QString why;
    ASSERT_TRUE(north->start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return seen.outcomes(id).contains(teamMessages::outcomeState::done); }, 30000))
        << pollerOutput();
    EXPECT_TRUE(waitUntil([&] { return sim.state(rooms[panel]).power != roomsim::powerState::off; }, 10000));
    EXPECT_EQ(requestsFor(sim.state(rooms[panel]), "x=5"), 1);
}

} // namespace
