// What the poller does with the broker's answers, as the real program (build/bin/vistrel-poller)
// against a real mosquitto whose users and rights make-users.sh wrote: a retained message
// the broker refuses is said and sent again until it is taken, a refused subscription is
// said, and a stop of 500 rooms ends within its bound also when the broker no longer answers.
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/linkPublish.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/brokerLogin.h"
#include "tests/team/refusingBroker.h"
#include "tests/team/teamHarness.h"
#include "tools/roomsim/roomSimulator.h"

#include <QElapsedTimer>
#include <QUuid>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using testsupport::mosquittoBroker;
using testsupport::waitUntil;

const QString site = QStringLiteral("campus");
const QString roomHost = QStringLiteral("127.0.53.11");

class pollerLink : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new roomsim::roomSimulator;
        roomsim::roomConfig panel;
        panel.address = roomHost;
        sim->addRoom(panel);
        started = testsupport::startSimulator(*sim);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (const QString& pattern : teamTopics::consoleSubscriptions(site, "operator"))
            viewer.subscribe(pattern, mqttLink::atLeastOnce);
        QObject::connect(&viewer, &mqttLink::message, &viewer, [this](const QString& t, const QByteArray& p, bool) {
            heard.append({t, p});
        });
        ASSERT_TRUE(viewer.start(brokerLogin(broker, "operator", "operator-secret")));
    }
    // The newest payload the viewer heard on a topic; empty when none.
    QByteArray last(const QString& topic) const
    {
        for (auto it = heard.crbegin(); it != heard.crend(); ++it)
            if (it->first == topic) return it->second;
        return {};
    }
    bool online(const QString& id) const
    {
        teamMessages::presenceMsg p;
        QString why;
        return teamMessages::decodePresence(last(teamTopics::presence(site, id)), p, why) && p.online;
    }
    bool hasState(const QString& id) const
    {
        teamMessages::roomStateMsg s;
        QString why;
        return teamMessages::decodeRoomState(last(teamTopics::roomState(site, id, roomHost)), s, why);
    }
    // make-users.sh run on the broker's folder, the passwords of new users on its input.
    QString makeUsers(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("bash",
                QStringList{QStringLiteral(VISTREL_SOURCE_DIR "/tools/team/make-users.sh"), broker.folder()} + args);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return "make-users.sh: " + QString::fromLocal8Bit(p.readAll());
        return {};
    }

    static roomsim::roomSimulator* sim;
    static bool started;
    QTemporaryDir dir;
    // Beside the team's users, a poller kept to another site.
    mosquittoBroker broker{
        QStringLiteral("127.0.53.1"), [] {
            mosquittoBroker::setup s;
            s.users << mosquittoBroker::user{"poller-north", "poller-north-secret", "poller", "north"};
            return s;
        }()};
    mqttLink viewer;
    QList<std::pair<QString, QByteArray>> heard;
};

roomsim::roomSimulator* pollerLink::sim = nullptr;
bool pollerLink::started = false;

// A poller whose rights the broker's ACL does not give yet: its states, presence and roster
// are refused, which it says (the states once, not at every poll), and none is lost: once
// the administrator gives the rights and the broker reads them again, they arrive although
// the room did not change and the connection never dropped.
TEST_F(pollerLink, retainedMessagesTheBrokerRefusesAreSaidAndSentAgainUntilTaken)
{
    auto poller = teamtest::pollerOn(broker, site, dir.path(), "poller-north", "poller-north-secret", {roomHost});
    ASSERT_TRUE(poller->start());
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray out = poller->output();
            return out.contains("the broker refused the state of " + roomHost.toUtf8() + ": Not authorized") &&
                   out.contains("the broker refused this poller's presence: Not authorized") &&
                   out.contains("the broker refused this poller's roster: Not authorized") &&
                   out.contains("sent again every 10 s");
        },
        60000))
        << poller->output().constData();
    EXPECT_FALSE(hasState("poller-north"));
    EXPECT_FALSE(online("poller-north"));

    // The administrator lets the poller onto every site, as make-users.sh does it.
    ASSERT_EQ(makeUsers({"remove", "poller-north"}), QString());
    ASSERT_EQ(makeUsers({"add", "poller:poller-north"}, "poller-north-secret\n"), QString());
    ASSERT_TRUE(broker.reload()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return hasState("poller-north") && online("poller-north"); }, 90000))
        << poller->output().constData();
    EXPECT_FALSE(last(teamTopics::roster(site, "poller-north")).isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray out = poller->output();
            return out.contains("the broker takes the rooms' states again") &&
                   out.contains("the broker takes this poller's presence again") &&
                   out.contains("the broker takes this poller's roster again");
        },
        30000))
        << poller->output().constData();
    for (const char* what : {"the state of", "this poller's presence", "this poller's roster"})
        EXPECT_EQ(poller->output().count(QByteArray("the broker refused ") + what), 1) << poller->output().constData();
    EXPECT_EQ(poller->output().count("connected to"), 1) << "the link stayed up: " << poller->output().constData();
}

// A room's state larger than the broker takes (its CONNACK's maximum packet size, a team
// lead's max_packet_size) is refused by the poller's own link before it goes out: the
// poller says so once, stays connected and goes on; once the broker takes such packets,
// the room's newest state arrives.
TEST_F(pollerLink, aStateItsLinkCannotSendIsSaidOnceAndSentOnceTheBrokerTakesIt)
{
    auto poller = teamtest::pollerOn(broker, site, dir.path(), "poller", "poller-secret", {roomHost});
    ASSERT_TRUE(poller->start());
    ASSERT_TRUE(waitUntil([&] { return online("poller") && hasState("poller"); }, 60000))
        << poller->output().constData();
    const QString stateTopic = teamTopics::roomState(site, "poller", roomHost);
    const QString presenceTopic = teamTopics::presence(site, "poller");
    teamMessages::roomStateMsg before;
    QString why;
    ASSERT_TRUE(teamMessages::decodeRoomState(last(stateTopic), before, why)) << why.toStdString();
    // Below the state's PUBLISH (its fixed header, topic, id and properties take 8 bytes
    // beside them), well above the presence's and the poller's CONNECT with that as its will.
    const qint32 limit = qint32(last(stateTopic).size() + stateTopic.toUtf8().size()) + 8 - 40;
    ASSERT_GT(limit, last(presenceTopic).size() + presenceTopic.toUtf8().size() + 300);
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(broker.setMaxPacketBytes(limit));
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    const QByteArray refused =
        "the state of " + roomHost.toUtf8() + " could not be sent to the broker: The message cannot be sent: ";
    ASSERT_TRUE(waitUntil([&] { return poller->output().contains(refused); }, 60000)) << poller->output().constData();
    EXPECT_TRUE(poller->running());
    EXPECT_FALSE(poller->output().contains("the broker refused this poller's presence"))
        << poller->output().constData();

    // A larger limit, told in the CONNACK as the smaller one was.
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(broker.setMaxPacketBytes(1024 * 1024));
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    teamMessages::roomStateMsg after;
    ASSERT_TRUE(waitUntil(
        [&] { return teamMessages::decodeRoomState(last(stateTopic), after, why) && after.seq > before.seq; }, 60000))
        << poller->output().constData();
    EXPECT_EQ(poller->output().count(refused), 1) << poller->output().constData();
    EXPECT_EQ(poller->output().count("connected to"), 3) << poller->output().constData();
}

// A broker that no longer answers (stopped, as a frozen host is) neither takes the offline
// presence nor the DISCONNECT, and another program holds the event store: a poller of 500
// rooms ends within its bound of two seconds all the same, its own end included.
TEST_F(pollerLink, aStopEndsInTimeWhenTheBrokerNoLongerAnswers)
{
    QStringList hosts{roomHost};
    for (int i = 0; hosts.size() < 500; ++i) // nobody answers there
        hosts << QString("127.0.%1.%2").arg(54 + i / 250).arg(1 + i % 250);
    auto poller = teamtest::pollerOn(broker, site, dir.path(), "poller", "poller-secret", hosts);
    ASSERT_TRUE(poller->start());
    ASSERT_TRUE(waitUntil([&] { return online("poller") && hasState("poller"); }, 60000))
        << poller->output().constData();
    // A command carried out just before the stop, whose line of the audit trail is among
    // what the end writes, while another program holds the event store (as a backup would):
    // the store waits up to two seconds for it.
    teamMessages::commandMsg c;
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    c.by = "operator";
    c.kind = teamMessages::commandKind::notes;
    c.text = "spare lamp";
    const QString outcome = teamTopics::outcome(site, "poller", "operator", hosts[1]);
    queued(viewer, teamTopics::command(site, "poller", "operator", hosts[1]), teamMessages::encodeCommand(c),
           mqttLink::atLeastOnce, false);
    ASSERT_TRUE(waitUntil([&] { return !last(outcome).isEmpty(); }, 30000)) << poller->output().constData();
    const QString store = poller->folder() + "/poller/data/Vistrel/events.sqlite";
    ASSERT_TRUE(QFile::exists(store));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
        db.setDatabaseName(store);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE")) << q.lastError().text().toStdString();
    }
    ASSERT_EQ(::kill(pid_t(broker.pid()), SIGSTOP), 0);
    QElapsedTimer t;
    t.start();
    const bool stopped = poller->stop();
    QSqlDatabase::database("backup", false).close();
    QSqlDatabase::removeDatabase("backup");
    const qint64 took = t.elapsed();
    ::kill(pid_t(broker.pid()), SIGCONT);
    ASSERT_TRUE(stopped) << poller->output().constData();
    // The poller's own count from the signal to its end: the link's part (1.5 s, half of it
    // waiting for the broker's answer to the offline presence) and the program's end
    // within the two seconds, however busy the machine (past them the process ends there).
    const QByteArray out = poller->output();
    const qsizetype at = out.lastIndexOf("stopped in ");
    const bool cut = out.contains("stopped at its bound of 2000 ms");
    ASSERT_TRUE(at >= 0 || cut) << out.constData();
    if (!cut) EXPECT_LE(out.mid(at + 11).split(' ').first().toInt(), 2000) << out.constData();
    // Seen from here: with room for a busy machine to deliver the signal and the end.
    EXPECT_LT(took, 2700) << out.constData();
}

// A subscription the broker refuses is said with what the poller then misses.
TEST(pollerLinkRefused, aRefusedSubscriptionIsSaid)
{
    teamtest::refusingBroker broker;
    ASSERT_TRUE(broker.listen("127.0.53.2"));
    broker.refused << teamTopics::commandsFor(site, "poller");
    QTemporaryDir dir;
    testsupport::pollerProcess::setup s;
    s.list = dir.path() + "/rooms.mrl";
    QFile list(s.list);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(roomHost.toLatin1() + ";2\r\n");
    list.close();
    s.brokerUrl = "mqtt://127.0.53.2";
    s.site = site;
    s.user = "poller";
    s.password = "poller-secret";
    s.moreArguments << "--allow-plaintext";
    testsupport::pollerProcess poller(s);
    ASSERT_TRUE(poller.start());
    ASSERT_TRUE(waitUntil(
        [&] {
            return poller.output().contains("the broker refused the subscription to " +
                                            teamTopics::commandsFor(site, "poller").toUtf8() +
                                            ": Not authorized (reason 135); no command reaches this poller");
        },
        60000))
        << poller.output().constData();
    EXPECT_FALSE(
        poller.output().contains("refused the subscription to " + teamTopics::closedEventsRequests(site).toUtf8()))
        << poller.output().constData();
}

} // namespace
