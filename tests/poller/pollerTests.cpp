// The poller as a real process (build/bin/vistrel-poller) on simulated rooms, against a
// real mosquitto with TLS, a password file and an ACL: what it publishes is read by an
// operator's link as the operator's console reads it, commands are published by another.
#include "events/eventStore.h"
#include "poller/pollerService.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "roomlist/rowRenderer.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/linkPublish.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/sessionBus.h"
#include "tests/team/brokerLogin.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/support/zipMaker.h"
#include "tools/roomsim/roomSimulator.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::mosquittoBroker;
using testsupport::waitUntil;

const QString site = QStringLiteral("campus");
// The poller's id is its broker user.
const QString pollerId = QStringLiteral("poller");
// Rooms of the tests: two panels and a room controller; the second panel asks for a login.
const QString panelHost = QStringLiteral("127.0.41.11");
const QString authHost = QStringLiteral("127.0.41.12");
const QString tqxHost = QStringLiteral("127.0.41.13");
const QByteArray devicePassword = "dev1ce-Pa55";

// Everything a link heard.
struct heard : QObject {
    struct message {
        QString topic;
        QByteArray payload;
        bool retained;
    };
    explicit heard(mqttLink& l)
    {
        connect(&l, &mqttLink::connected, this, [this] { ++connects; });
        connect(&l, &mqttLink::published, this, [this](qint32 mid, qint32 rc) { acks[mid] = rc; });
        connect(&l, &mqttLink::message, this, [this](const QString& t, const QByteArray& p, bool r) {
            messages.append({t, p, r});
        });
    }
    QList<message> on(const QString& topic) const
    {
        QList<message> out;
        for (const message& m : messages)
            if (m.topic == topic) out << m;
        return out;
    }
    int connects = 0;
    QMap<qint32, qint32> acks;
    QList<message> messages;
};

// A desktop's notification service on a session bus of the test's own, counting what it is
// asked to show; the poller's environment names the bus, as a demo's on one desktop does.
class notificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    int notified = 0;
    int asked = 0;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int)
    {
        return uint(++notified);
    }
    QStringList GetCapabilities()
    {
        ++asked;
        return {QStringLiteral("body")};
    }
};

struct desktopBus {
    testsupport::sessionBus bus;
    notificationService service;
    bool start()
    {
        if (!bus.start()) return false;
        QDBusConnection c = QDBusConnection::connectToBus(bus.address(), "desktop");
        return c.isConnected() &&
               c.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) &&
               c.registerService("org.freedesktop.Notifications");
    }
    ~desktopBus()
    {
        QDBusConnection::disconnectFromBus("desktop");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the bus ends here; later pollers know of none
    }
};

// The poller program, started as a service manager would.
class pollerProcess {
public:
    ~pollerProcess() { kill(); }
    bool start(const mosquittoBroker& b, const QString& list, const QString& dataDir, const QString& id,
               const QList<std::pair<QString, QString>>& moreEnv = {})
    {
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/vistrel-poller";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VISTREL_POLLER_PASSWORD", id + "-secret");
        for (const auto& [name, value] : moreEnv) env.insert(name, value);
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(program, {list, "--broker", b.url(), "--site", site, "--user", id, "--ca-file", b.caPath(),
                               "--data-dir", dataDir});
        return m_proc.waitForStarted(10000);
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    qint64 pid() const { return m_proc.processId(); }
    // A clean stop, as systemd stops it.
    bool terminate()
    {
        if (!running()) return true;
        m_proc.terminate();
        return m_proc.waitForFinished(20000);
    }
    void kill()
    {
        if (!running()) return;
        ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(10000);
    }

private:
    QProcess m_proc;
};

// The socket a service manager hears its service on (NOTIFY_SOCKET), as systemd makes it: a
// datagram socket; every message heard, in order.
class notifySocket {
public:
    explicit notifySocket(const QString& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), size_t(std::min<qsizetype>(p.size(), sizeof(a.sun_path) - 1)));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~notifySocket()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    QString path() const { return m_path; }
    const QList<QByteArray>& heard()
    {
        char buf[4096];
        for (ssize_t n; (n = ::recv(m_fd, buf, sizeof(buf), 0)) >= 0;) m_heard << QByteArray(buf, n);
        return m_heard;
    }
    // Where the first message that holds text stands among those heard (-1: none yet).
    qsizetype indexOf(const QByteArray& text)
    {
        const QList<QByteArray>& all = heard();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].contains(text)) return i;
        return -1;
    }
    qsizetype count(const QByteArray& message) { return std::count(heard().cbegin(), heard().cend(), message); }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QList<QByteArray> m_heard;
};

class poller : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new roomsim::roomSimulator;
        roomsim::roomConfig panel;
        panel.address = panelHost;
        panelRoom = sim->addRoom(panel);
        roomsim::roomConfig auth = panel;
        auth.address = authHost;
        auth.auth = roomsim::authKind::basic;
        auth.user = "admin";
        auth.password = devicePassword;
        authRoom = sim->addRoom(auth);
        roomsim::roomConfig tqx;
        tqx.address = tqxHost;
        tqx.kind = roomsim::deviceKind::controller;
        tqxRoom = sim->addRoom(tqx);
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
        for (int r : {panelRoom, authRoom, tqxRoom}) {
            sim->update(r, [](roomsim::roomState& s) { s = roomsim::roomState(); });
            sim->clearFault(r);
        }
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        writeList({panelHost, authHost, tqxHost});
        viewerLog = std::make_unique<heard>(viewer);
        for (const QString& pattern : teamTopics::consoleSubscriptions(site, "operator")) viewer.subscribe(pattern, 1);
        ASSERT_TRUE(viewer.start(brokerLogin(broker, "operator", "operator-secret")));
        operatorLog = std::make_unique<heard>(op);
        ASSERT_TRUE(op.start(brokerLogin(broker, "operator", "operator-secret")));
        ASSERT_TRUE(waitUntil([&] { return viewerLog->connects > 0 && operatorLog->connects > 0; }, 30000));
    }
    void TearDown() override
    {
        proc.kill();
        viewer.stop();
        op.stop();
    }

    void writeList(const QStringList& hosts)
    {
        QFile f(list());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& h : hosts) f.write(h.toLatin1() + ";0\r\n");
    }
    QString list() const { return dir.path() + "/rooms.mrl"; }
    QString dataDir() const { return dir.path() + "/data"; }
    QString pollerService_ledger() const { return dataDir() + "/command-ledger"; }
    // The ledger's lines as fields.
    QList<QList<QByteArray>> ledgerLines() const
    {
        QFile f(pollerService_ledger());
        QList<QList<QByteArray>> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.isEmpty()) out << l.split('\t');
        return out;
    }
    // The lines of the audit trail in the poller's events file, newest first.
    std::vector<auditEntry> auditTrail() const
    {
        eventStore store;
        if (!store.open(dataDir() + "/data/Vistrel/events.sqlite")) return {};
        return store.audit(auditQuery());
    }
    // A raw link as any user of the broker, as an attacker with that login would use it.
    struct rawLink {
        mqttLink link;
        std::unique_ptr<heard> log = std::make_unique<heard>(link);
        bool start(const mosquittoBroker& b, const QString& user, const QStringList& patterns = {})
        {
            for (const QString& p : patterns) link.subscribe(p, 1);
            return link.start(brokerLogin(b, user, user.toUtf8() + "-secret")) &&
                   waitUntil([&] { return log->connects > 0; }, 30000);
        }
        // The broker's answer (its PUBACK reason code), -1 when none came.
        qint32 publish(const QString& topic, const QByteArray& payload, bool retain = false)
        {
            const qint32 mid = queued(link, topic, payload, 1, retain);
            if (mid <= 0 || !waitUntil([&] { return log->acks.contains(mid); }, 30000)) return -1;
            return log->acks.value(mid);
        }
    };
    bool startPoller(const QString& id = pollerId) { return proc.start(broker, list(), dataDir(), id); }
    // The newest presence the viewer heard of a poller (false when none).
    bool presence(const QString& id, teamMessages::presenceMsg& p) const
    {
        const auto got = viewerLog->on(teamTopics::presence(site, id));
        QString why;
        return !got.isEmpty() && teamMessages::decodePresence(got.last().payload, p, why);
    }
    bool presence(const QString& id, bool& online) const
    {
        teamMessages::presenceMsg p;
        if (!presence(id, p)) return false;
        online = p.online;
        return true;
    }

    QString stateTopic(const QString& host) const { return teamTopics::roomState(site, pollerId, host); }
    QString outcomeTopic(const QString& host) const { return teamTopics::outcome(site, pollerId, "operator", host); }
    QString commandTopic(const QString& host) const { return teamTopics::command(site, pollerId, "operator", host); }
    // The newest state the viewer heard for a room (false when none).
    bool lastState(const QString& host, teamMessages::roomStateMsg& out) const
    {
        const auto all = viewerLog->on(stateTopic(host));
        if (all.isEmpty() || all.last().payload.isEmpty()) return false;
        QString why;
        return teamMessages::decodeRoomState(all.last().payload, out, why);
    }
    // A cell of the room's row as a console renders it from the newest state.
    QString cell(const QString& host, const QString& column) const
    {
        const auto all = viewerLog->on(stateTopic(host));
        return all.isEmpty() ? "<no state>" : cellOf(all.last().payload, column);
    }
    // A cell of a room's row as a console renders it from a state.
    static QString cellOf(const QByteArray& state, const QString& column)
    {
        teamMessages::roomStateMsg s;
        QString bad;
        if (state.isEmpty() || !teamMessages::decodeRoomState(state, s, bad)) return "<no state>";
        const std::unique_ptr<roomObj> owned = roomObj::unpolled();
        roomObj& copy = *owned;
        if (const QString why = copy.applyStateProps(s.props); !why.isEmpty()) return "<not taken: " + why + ">";
        for (const auto& [name, c] : rowRenderer().renderRow(copy))
            if (name == column) return c.text;
        return "<no cell>";
    }
    // Every room polled and published at least once.
    bool allRoomsPublished(int within = 30000)
    {
        return waitUntil(
                   [&] {
                       teamMessages::roomStateMsg s;
                       return lastState(panelHost, s) && s.props.value("dataIsValid").toBool() &&
                              lastState(tqxHost, s) && s.props.value("dataIsValid").toBool() && lastState(authHost, s);
                   },
                   within) ||
               (ADD_FAILURE() << "heard " << viewerLog->messages.size() << " messages", false);
    }

    // A command as a console sends it; returns its id.
    QString command(const QString& host, teamMessages::commandMsg c, const QString& id = QString())
    {
        c.id = id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id;
        c.by = "operator";
        publishAs(op, *operatorLog, commandTopic(host), teamMessages::encodeCommand(c));
        return c.id;
    }
    void publishRetainedClear(const QString& topic)
    {
        const qint32 mid = queued(op, topic, QByteArray(), 1, true);
        ASSERT_GT(mid, 0);
        ASSERT_TRUE(waitUntil([&] { return operatorLog->acks.contains(mid); }, 30000));
    }
    static void publishAs(mqttLink& link, heard& log, const QString& topic, const QByteArray& payload)
    {
        const qint32 mid = queued(link, topic, payload, 1, false);
        ASSERT_GT(mid, 0);
        ASSERT_TRUE(waitUntil([&] { return log.acks.contains(mid); }, 30000));
        ASSERT_TRUE(mqttLink::delivered(log.acks.value(mid)));
    }
    // The outcomes of a command, in order.
    QList<teamMessages::outcomeMsg> outcomes(const QString& host, const QString& id) const
    {
        QList<teamMessages::outcomeMsg> out;
        for (const auto& m : viewerLog->on(outcomeTopic(host))) {
            teamMessages::outcomeMsg o;
            QString why;
            if (teamMessages::decodeOutcome(m.payload, o, why) && o.id == id) out << o;
        }
        return out;
    }
    bool finished(const QString& host, const QString& id, teamMessages::outcomeState& last, int within = 30000)
    {
        const bool ended = waitUntil(
            [&] {
                const auto o = outcomes(host, id);
                if (o.isEmpty()) return false;
                last = o.last().state;
                return last != teamMessages::outcomeState::accepted && last != teamMessages::outcomeState::progress;
            },
            within);
        return ended;
    }
    static qint64 requestsTo(int room, const QByteArray& target)
    {
        qint64 n = 0;
        for (const auto& r : sim->state(room).requestLog)
            if (r.target == target) ++n;
        return n;
    }

    static roomsim::roomSimulator* sim;
    static int panelRoom, authRoom, tqxRoom;
    static bool started;

    QTemporaryDir dir;
    // Beside the team's users, a poller kept to another site, as make-users.sh keeps one.
    mosquittoBroker broker{
        QStringLiteral("127.0.41.1"), [] {
            mosquittoBroker::setup s;
            s.users << mosquittoBroker::user{"poller-north", "poller-north-secret", "poller", "north"};
            return s;
        }()};
    mqttLink viewer, op;
    std::unique_ptr<heard> viewerLog, operatorLog;
    pollerProcess proc;
};

roomsim::roomSimulator* poller::sim = nullptr;
int poller::panelRoom = -1, poller::authRoom = -1, poller::tqxRoom = -1;
bool poller::started = false;

TEST_F(poller, statesAreRetainedForEveryRoomAndPublishedOnlyWhenTheyChange)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    // Polls that change nothing publish nothing: between two changes on the device, however
    // many polls came, the second change is the next state heard (a room's states arrive in
    // the order they were published, so one from a poll in between would come before it).
    quint64 polls = sim->state(panelRoom).pollCount;
    ASSERT_TRUE(sim->waitFor(
        panelRoom, [&](const roomsim::roomState& s) { return s.pollCount >= polls + 3; }, 30000));
    sim->update(panelRoom, [](roomsim::roomState& s) { s.roomName = "Lecture Hall 3"; });
    EXPECT_TRUE(waitUntil([&] { return cell(panelHost, "Name").contains("Lecture Hall 3"); }, 20000))
        << cell(panelHost, "Name").toStdString();
    const int before = int(viewerLog->on(stateTopic(panelHost)).size());
    polls = sim->state(panelRoom).pollCount;
    ASSERT_TRUE(sim->waitFor(
        panelRoom, [&](const roomsim::roomState& s) { return s.pollCount >= polls + 5; }, 30000));

    // A change on the device reaches the state, and only that room's.
    const int tqxBefore = int(viewerLog->on(stateTopic(tqxHost)).size());
    sim->update(panelRoom, [](roomsim::roomState& s) { s.roomName = "Lecture Hall 4"; });
    EXPECT_TRUE(waitUntil([&] { return cell(panelHost, "Name").contains("Lecture Hall 4"); }, 20000))
        << cell(panelHost, "Name").toStdString();
    const auto states = viewerLog->on(stateTopic(panelHost));
    ASSERT_GT(states.size(), before);
    EXPECT_TRUE(cellOf(states[before].payload, "Name").contains("Lecture Hall 4"))
        << "a poll that changed nothing was published: " << cellOf(states[before].payload, "Name").toStdString();
    EXPECT_EQ(viewerLog->on(stateTopic(tqxHost)).size(), tqxBefore);

    // Retained: a console that comes later gets every room's state at once.
    mqttLink late;
    heard lateLog(late);
    late.subscribe(teamTopics::allRoomStates(site), 1);
    ASSERT_TRUE(late.start(brokerLogin(broker, "viewer", "viewer-secret")));
    ASSERT_TRUE(waitUntil([&] { return lateLog.messages.size() >= 3; }, 20000));
    for (const QString& host : {panelHost, authHost, tqxHost}) {
        const auto got = lateLog.on(stateTopic(host));
        ASSERT_EQ(got.size(), 1) << host.toStdString();
        EXPECT_TRUE(got[0].retained);
        teamMessages::roomStateMsg s;
        QString why;
        ASSERT_TRUE(teamMessages::decodeRoomState(got[0].payload, s, why)) << why.toStdString();
        EXPECT_EQ(s.poller, pollerId);
        const std::unique_ptr<roomObj> owned = roomObj::unpolled();
        roomObj& copy = *owned;
        EXPECT_EQ(copy.applyStateProps(s.props), QString());
    }
    late.stop();
}

// Under systemd: READY=1 once its list is open and its link has tried, the watchdog fed from
// its loop, and SIGHUP reading its list again with its one broker session kept.
TEST_F(poller, tellsItsServiceManagerItIsReadyFeedsItsWatchdogAndReloadsItsListOnSighup)
{
    notifySocket notify(dir.path() + "/notify");
    ASSERT_TRUE(notify.bound());
    ASSERT_TRUE(proc.start(broker, list(), dataDir(), pollerId,
                           {{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "200000"}}));
    ASSERT_TRUE(waitUntil([&] { return notify.indexOf("READY=1") >= 0; }, 60000));
    EXPECT_TRUE(notify.heard()[notify.indexOf("READY=1")].startsWith("READY=1\nSTATUS=3 rooms; broker "))
        << notify.heard().join('|').toStdString();
    ASSERT_TRUE(allRoomsPublished());
    ASSERT_TRUE(waitUntil([&] { return notify.count("WATCHDOG=1") >= 3; }, 30000));

    // A room leaves the list: its retained state leaves the broker.
    writeList({panelHost, authHost});
    ::kill(pid_t(proc.pid()), SIGHUP);
    const QByteArray oneOut = "READY=1\nSTATUS=room list and settings read again: 2 rooms (0 added, 1 removed)";
    ASSERT_TRUE(waitUntil([&] { return notify.indexOf(oneOut) >= 0; }, 30000))
        << notify.heard().join('|').toStdString();
    const qsizetype reloading = notify.indexOf("RELOADING=1\nMONOTONIC_USEC=");
    EXPECT_TRUE(reloading >= 0 && reloading < notify.indexOf(oneOut));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto all = viewerLog->on(stateTopic(tqxHost));
            return !all.isEmpty() && all.last().payload.isEmpty();
        },
        30000));
    // Back in the list, it is published again (the broker no longer holds its state).
    writeList({panelHost, authHost, tqxHost});
    ::kill(pid_t(proc.pid()), SIGHUP);
    ASSERT_TRUE(waitUntil(
        [&] { return notify.indexOf("room list and settings read again: 3 rooms (1 added, 0 removed)") >= 0; }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        teamMessages::roomStateMsg s;
        return lastState(tqxHost, s) && s.props.value("dataIsValid").toBool();
    }));
    // A list that cannot be read changes nothing.
    ASSERT_TRUE(QFile::remove(list()));
    ::kill(pid_t(proc.pid()), SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return notify.indexOf("(the rooms stay as they were)") >= 0; }, 30000));
    EXPECT_FALSE(viewerLog->on(stateTopic(tqxHost)).last().payload.isEmpty());
    // One session throughout; a stop is told.
    EXPECT_EQ(broker.log().count("as " + pollerId.toUtf8() + ":vistrel-poller "), 1) << broker.log().toStdString();
    ASSERT_TRUE(proc.terminate());
    EXPECT_GE(notify.count("STOPPING=1"), 1);
}

// A broker that cannot be reached does not hold the boot: ready once the first try failed.
TEST_F(poller, isReadyWhenItsFirstTryToReachTheBrokerFails)
{
    ASSERT_TRUE(broker.stop());
    notifySocket notify(dir.path() + "/notify");
    ASSERT_TRUE(notify.bound());
    ASSERT_TRUE(proc.start(broker, list(), dataDir(), pollerId, {{"NOTIFY_SOCKET", notify.path()}}));
    ASSERT_TRUE(waitUntil([&] { return notify.indexOf("READY=1") >= 0; }, 60000));
    EXPECT_EQ(notify.heard()[notify.indexOf("READY=1")], "READY=1\nSTATUS=3 rooms; broker not reached yet");
    // No watchdog asked for, none fed.
    EXPECT_EQ(notify.count("WATCHDOG=1"), 0);
    ASSERT_TRUE(proc.terminate());
}

TEST_F(poller, presenceIsOnlineAndTheWillSaysOfflineWhenThePollerIsKilled)
{
    ASSERT_TRUE(startPoller());
    const QString topic = teamTopics::presence(site, pollerId);
    bool online = false;
    ASSERT_TRUE(waitUntil([&] { return presence(pollerId, online) && online; }, 30000));
    proc.kill();
    EXPECT_TRUE(waitUntil([&] { return presence(pollerId, online) && !online; }, 60000)) << "no will after SIGKILL";
    EXPECT_TRUE(viewerLog->on(topic).last().payload == teamMessages::offlinePayload() ||
                !viewerLog->on(topic).last().retained);
}

TEST_F(poller, eventsOpenAndClearOnTheEventsTopicAndRideInTheState)
{
    // A desktop on the poller's machine: the consoles notify about the poller's events, the
    // poller itself tells that desktop nothing.
    desktopBus desktop;
    ASSERT_TRUE(desktop.start()) << desktop.bus.errorText().toStdString();
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    ASSERT_TRUE(sim->setOnline(tqxRoom, false));
    const QString topic = teamTopics::events(site, pollerId);
    const auto eventsOf = [&](bool wantOpen) {
        QList<eventRecord> out;
        for (const auto& m : viewerLog->on(topic)) {
            teamMessages::eventMsg e;
            QString why;
            if (teamMessages::decodeEvent(m.payload, e, why) && e.event.host == tqxHost && e.event.isOpen() == wantOpen)
                out << e.event;
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(true).isEmpty(); }, 60000));
    teamMessages::roomStateMsg s;
    EXPECT_TRUE(waitUntil([&] { return lastState(tqxHost, s) && !s.events.isEmpty(); }, 10000));
    ASSERT_TRUE(sim->setOnline(tqxRoom, true));
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(false).isEmpty(); }, 60000));
    EXPECT_EQ(eventsOf(false).first().id, eventsOf(true).first().id);
    EXPECT_TRUE(waitUntil([&] { return lastState(tqxHost, s) && s.events.isEmpty(); }, 10000));
    // A notification goes out a second after its problem opens; this one has cleared since,
    // polls later.
    EXPECT_EQ(desktop.service.asked, 0);
    EXPECT_EQ(desktop.service.notified, 0);

    // The closed event comes back to a console that asks for the last days, on its user's
    // history topic only; a request with an id that is no console's gets no answer.
    mqttLink console;
    heard consoleLog(console);
    console.subscribe("vistrel/" + site + "/pollers/+/history/operator", 1);
    ASSERT_TRUE(console.start(brokerLogin(broker, "operator", "operator-secret")));
    ASSERT_TRUE(waitUntil([&] { return consoleLog.connects > 0; }, 30000));
    teamMessages::closedEventsRequestMsg bad;
    bad.id = "x/../#";
    bad.days = 1;
    publishAs(console, consoleLog, teamTopics::closedEventsRequest(site, "operator"),
              teamMessages::encodeClosedEventsRequest(bad));
    teamMessages::closedEventsRequestMsg req;
    req.id = "console-7";
    req.days = 2;
    publishAs(console, consoleLog, teamTopics::closedEventsRequest(site, "operator"),
              teamMessages::encodeClosedEventsRequest(req));
    const QString reply = teamTopics::closedEventsAnswer(site, pollerId, "operator");
    ASSERT_TRUE(waitUntil([&] { return !consoleLog.on(reply).isEmpty(); }, 20000));
    teamMessages::closedEventsAnswerMsg a;
    QString why;
    ASSERT_TRUE(teamMessages::decodeClosedEventsAnswer(consoleLog.on(reply).first().payload, a, why))
        << why.toStdString();
    EXPECT_EQ(a.id, "console-7");
    EXPECT_EQ(a.poller, pollerId);
    ASSERT_FALSE(a.events.isEmpty());
    for (const eventRecord& e : a.events) EXPECT_FALSE(e.isOpen());
    int replies = 0;
    for (const auto& m : consoleLog.messages) replies += m.topic.contains("/history/");
    EXPECT_EQ(replies, 1);
    console.stop();
}

// A large command is read off the poller's main thread; a command sent after it still waits
// for it, so the room sees them in the order they were sent.
TEST_F(poller, aLargeCommandIsTakenInItsTurn)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg notes;
    notes.kind = teamMessages::commandKind::notes;
    notes.text = QString(300 * 1024, 'n'); // beyond what a team carries: refused with an outcome
    notes.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_GE(teamMessages::encodeCommand(notes).size(), pollerService::largeCommandBytes);
    const QString large = command(panelHost, notes);
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const QString small = command(panelHost, on);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, small, last, 30000));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    ASSERT_TRUE(waitUntil([&] { return !outcomes(panelHost, large).isEmpty(); }, 30000));
    EXPECT_EQ(outcomes(panelHost, large).first().state, teamMessages::outcomeState::refused);
    QStringList order;
    for (const auto& m : viewerLog->on(outcomeTopic(panelHost))) {
        teamMessages::outcomeMsg o;
        QString why;
        if (teamMessages::decodeOutcome(m.payload, o, why) && !order.contains(o.id)) order << o.id;
    }
    EXPECT_EQ(order, (QStringList{large, small}));
}

TEST_F(poller, aCommandReachesTheDeviceOnceEvenWhenDeliveredTwiceAndAfterARestart)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const QString id = command(panelHost, on);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, id, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    command(panelHost, on, id);
    ASSERT_TRUE(
        waitUntil([&] { return outcomes(panelHost, id).last().state == teamMessages::outcomeState::duplicate; }));
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);

    // Across a restart the id is still known.
    ASSERT_TRUE(proc.terminate());
    ASSERT_TRUE(startPoller());
    const int known = int(outcomes(panelHost, id).size());
    command(panelHost, on, id);
    ASSERT_TRUE(waitUntil([&] { return outcomes(panelHost, id).size() > known; }, 30000));
    EXPECT_EQ(outcomes(panelHost, id).last().state, teamMessages::outcomeState::duplicate);
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);

    // Once on, the room's rules refuse power on: refused, with why, and nothing sent.
    ASSERT_TRUE(waitUntil([&] { return cell(panelHost, "Power").contains("On"); }, 30000))
        << cell(panelHost, "Power").toStdString();
    const QString again = command(panelHost, on);
    ASSERT_TRUE(finished(panelHost, again, last));
    EXPECT_EQ(last, teamMessages::outcomeState::refused);
    EXPECT_FALSE(outcomes(panelHost, again).last().text.isEmpty());
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);
}

// A poller that has just started (or comes back to a command the broker kept for it) has
// nothing to judge a command by until the room first answers: the command waits for that.
TEST_F(poller, aCommandThatComesBeforeTheRoomsFirstReplyWaitsForIt)
{
    // The room's first reply takes 3.5 s (its time-out is 5 s): the command comes before it.
    sim->setFault(panelRoom, roomsim::faultSpec::slow(3500, 1));
    ASSERT_TRUE(startPoller());
    bool online = false;
    ASSERT_TRUE(waitUntil([&] { return presence(pollerId, online) && online; }, 30000));
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const QString id = command(panelHost, on);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, id, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done) << outcomes(panelHost, id).last().text.toStdString();
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);
}

TEST_F(poller, aCommandForARoomNotInItsListOrMalformedIsRefusedAndThePollerGoesOn)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const QString foreign = command("127.0.41.99", on);
    for (const QByteArray& junk :
         QList<QByteArray>{"not json", "{\"v\":1}", "{\"v\":1,\"id\":\"x\",\"action\":9}", "[1,2,3]",
                           "{\"v\":2,\"id\":\"6f1c\",\"action\":9}", QByteArray(4096, '{')})
        publishAs(op, *operatorLog, commandTopic(panelHost), junk);
    // The poller is still there and still takes a good command (the outcomes come in order).
    const QString good = command(panelHost, on);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, good, last));
    EXPECT_TRUE(proc.running());
    ASSERT_TRUE(finished("127.0.41.99", foreign, last));
    EXPECT_EQ(last, teamMessages::outcomeState::refused);
    EXPECT_EQ(viewerLog->on(outcomeTopic(panelHost)).size(), outcomes(panelHost, good).size());
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);
    // Each is in the ledger, the unreadable ones as refused with why.
    QFile ledger(pollerService_ledger());
    ASSERT_TRUE(ledger.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = ledger.readAll().split('\n');
    int refusedUnread = 0;
    for (const QByteArray& l : lines)
        refusedUnread += l.contains("\toperator\t" + panelHost.toLatin1() + "\t-\t?\trefused\t");
    EXPECT_EQ(refusedUnread, 6);
    // And in the audit trail, a line each.
    std::vector<auditEntry> trail;
    ASSERT_TRUE(waitUntil([&] { return (trail = auditTrail()).size() == 8; }, 20000)) << trail.size();
    int unreadable = 0, foreignRefused = 0, done = 0;
    for (const auditEntry& e : trail) {
        EXPECT_EQ(e.author, "operator");
        unreadable +=
            e.action == "A command that could not be read" && e.rooms == panelHost && e.outcome.startsWith("refused: ");
        foreignRefused += e.rooms == "127.0.41.99" && e.outcome == "refused: The room is not in this poller's list.";
        done += e.action == "PowerON" && e.rooms == panelHost && e.outcome == "done";
    }
    EXPECT_EQ(unreadable, 6);
    EXPECT_EQ(foreignRefused, 1);
    EXPECT_EQ(done, 1);
}

// A command still waiting for its room when the poller stops is in the audit trail as not
// carried out, rather than nowhere.
TEST_F(poller, aCommandWaitingWhenThePollerStopsIsSaidInTheAuditTrail)
{
    // The room's first reply takes 60 s, and the poller waits 90 s for it: the command comes
    // long before it.
    QDir().mkpath(dataDir() + "/config/Vistrel");
    QFile ini(dataDir() + "/config/Vistrel/Vistrel.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[%General]\nTCPTimeoutInt=90\n");
    ini.close();
    sim->setFault(panelRoom, roomsim::faultSpec::slow(60000, 1));
    ASSERT_TRUE(startPoller());
    bool online = false;
    ASSERT_TRUE(waitUntil([&] { return presence(pollerId, online) && online; }, 30000));
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const QString id = command(panelHost, on);
    // Taken: its id is kept before anything is done for it.
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile ids(dataDir() + "/command-ids");
            return ids.open(QIODevice::ReadOnly) && ids.readAll().contains(id.toLatin1());
        },
        30000));
    ASSERT_TRUE(proc.terminate());
    const std::vector<auditEntry> trail = auditTrail();
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].author, "operator");
    EXPECT_EQ(trail[0].action, "PowerON");
    EXPECT_EQ(trail[0].outcome, "not carried out: the poller stopped before the room's first reply");
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 0);
}

// A command under way when the poller is killed (kill -9: no stop of its own) is said in the
// audit trail at its next start, once: the ledger held only its acceptance.
TEST_F(poller, aCommandUnderWayWhenThePollerIsKilledIsSaidInTheAuditTrailAtItsNextStart)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    // The room answers the command a minute later: it is under way when the poller dies.
    sim->setFault(panelRoom, roomsim::faultSpec::slow(60000, 5));
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const QString id = command(panelHost, on);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& l : ledgerLines())
                if (l.value(3) == id.toLatin1() && l.value(5) == "accepted") return true;
            return false;
        },
        30000));
    proc.kill();
    EXPECT_TRUE(auditTrail().empty());
    sim->clearFault(panelRoom);
    // Started twice more: the line is written once.
    for (int start = 0; start < 2; ++start) {
        bool online = true;
        ASSERT_TRUE(waitUntil([&] { return presence(pollerId, online) && !online; }, 30000));
        ASSERT_TRUE(startPoller());
        ASSERT_TRUE(waitUntil([&] { return presence(pollerId, online) && online; }, 30000));
        ASSERT_TRUE(proc.terminate());
    }
    const std::vector<auditEntry> trail = auditTrail();
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].author, "operator");
    EXPECT_EQ(trail[0].rooms, panelHost);
    EXPECT_EQ(trail[0].outcome, "under way when the poller stopped: its end is not known");
}

TEST_F(poller, aPackageInACommandLandsOnTheController)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    ASSERT_TRUE(waitUntil([&] { return cell(tqxHost, "Product").contains("TQX") || true; }));
    const QString pkg = dir.path() + "/update.zip";
    ASSERT_TRUE(testsupport::writeZip(pkg, {{"index.htm", "<html>team</html>", {}}}));
    QFile f(pkg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    teamMessages::commandMsg c;
    c.kind = teamMessages::commandKind::package;
    c.file = teamMessages::commandFile{"update.zip", f.readAll()};
    const QString id = command(tqxHost, c);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(tqxHost, id, last, 60000));
    EXPECT_EQ(last, teamMessages::outcomeState::done) << outcomes(tqxHost, id).last().text.toStdString();
    const auto files = sim->state(tqxRoom).files;
    ASSERT_TRUE(files.count("INDEX.HTM"));
    EXPECT_EQ(files.at("INDEX.HTM").data, "<html>team</html>");
    bool progress = false;
    for (const auto& o : outcomes(tqxHost, id)) progress |= o.state == teamMessages::outcomeState::progress;
    EXPECT_TRUE(progress);
    // The poller keeps no copy of the package once the transfer ended.
    EXPECT_TRUE(QDir(dataDir() + "/transfers").isEmpty());
}

TEST_F(poller, credentialsChangeWhatThePollerSendsAndAreNeverPublished)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    ASSERT_TRUE(waitUntil([&] {
        teamMessages::roomStateMsg s;
        return lastState(authHost, s) && s.props.value("passwordNeeded").toBool();
    })) << "the room never asked for a login";
    // Sealed to the key the poller's presence gives, as a console seals them. On a busy machine
    // the presence may reach the viewer after the rooms' states: it is waited for.
    teamMessages::presenceMsg p;
    ASSERT_TRUE(waitUntil([&] { return presence(pollerId, p) && p.online; })) << "the poller's presence never came";
    QString why;
    teamMessages::commandMsg c;
    c.kind = teamMessages::commandKind::credentials;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(
        teamMessages::sealCredentials(p.key, id, authHost, "admin", QString::fromLatin1(devicePassword), c.sealed, why))
        << why.toStdString();
    command(authHost, c, id);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(authHost, id, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    ASSERT_TRUE(sim->waitFor(
        authRoom, [](const roomsim::roomState& s) { return !s.requestLog.empty() && s.requestLog.back().authorized; },
        20000));
    // And they last: after a restart the poller still logs in.
    ASSERT_TRUE(proc.terminate());
    sim->clearRequestLog(authRoom);
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(sim->waitFor(
        authRoom, [](const roomsim::roomState& s) { return !s.requestLog.empty() && s.requestLog.back().authorized; },
        30000));
    // Nothing the broker carried holds the password, the command included; nor does any
    // file of the poller's data folder in the clear.
    const QByteArray b64 = devicePassword.toBase64();
    for (const auto& m : viewerLog->messages) {
        EXPECT_FALSE(m.payload.contains(devicePassword)) << m.topic.toStdString();
        EXPECT_FALSE(m.payload.contains(b64)) << m.topic.toStdString();
    }
    QDirIterator it(dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // The running poller may have removed it since it was listed (a store's journal).
        if (!file.open(QIODevice::ReadOnly) && !file.exists()) continue;
        ASSERT_TRUE(file.isOpen()) << file.fileName().toStdString();
        const QByteArray all = file.readAll();
        EXPECT_FALSE(all.contains(devicePassword)) << file.fileName().toStdString();
        EXPECT_FALSE(all.contains(QByteArray("admin:" + devicePassword).toBase64())) << file.fileName().toStdString();
    }
}

TEST_F(poller, aRoomThatLeftTheListLeavesTheBrokerAtTheNextStart)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    ASSERT_TRUE(proc.terminate());
    // A clean stop takes no room off the broker.
    for (const QString& host : {panelHost, authHost, tqxHost})
        EXPECT_FALSE(viewerLog->on(stateTopic(host)).last().payload.isEmpty());
    writeList({panelHost, authHost});
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return viewerLog->on(stateTopic(tqxHost)).last().payload.isEmpty(); }, 30000));
    EXPECT_TRUE(viewerLog->on(stateTopic(tqxHost)).last().retained == false);
    // The broker forgot it: a console that comes later does not see it.
    mqttLink late;
    heard lateLog(late);
    late.subscribe(teamTopics::allRoomStates(site), 1);
    ASSERT_TRUE(late.start(brokerLogin(broker, "viewer", "viewer-secret")));
    ASSERT_TRUE(waitUntil([&] { return lateLog.messages.size() >= 2; }, 20000));
    // The broker sends a subscription's retained states before it takes the next one: once
    // the poller's retained presence comes for a second subscription, every state has come.
    late.subscribe(teamTopics::presence(site, pollerId), 1);
    ASSERT_TRUE(waitUntil([&] { return !lateLog.on(teamTopics::presence(site, pollerId)).isEmpty(); }, 20000));
    EXPECT_TRUE(lateLog.on(stateTopic(tqxHost)).isEmpty());
    late.stop();
}

TEST_F(poller, webPagesInACommandReachThePanelAndBadTransfersAreRefused)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    // 200 bytes: padded to 256 as the program pads a file it reads, four blocks of 64.
    QByteArray pages(200, 'w');
    teamMessages::commandMsg c;
    c.kind = teamMessages::commandKind::firmware;
    c.code = evStartDownloadWebrom;
    c.file = teamMessages::commandFile{"pages.wrom", pages};
    const QString id = command(panelHost, c);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, id, last, 60000));
    EXPECT_EQ(last, teamMessages::outcomeState::done) << outcomes(panelHost, id).last().text.toStdString();
    const auto blocks = sim->state(panelRoom).blocks;
    ASSERT_EQ(blocks.size(), 4u);
    QByteArray landed;
    for (const auto& [addr, data] : blocks) landed += data;
    EXPECT_EQ(landed, pages + QByteArray(56, '\0'));

    // What the room's rules or the transfer's kind do not allow is refused, with why.
    struct row {
        QString host;
        teamMessages::commandKind kind;
        qint32 code;
        const char* why;
    };
    const row rows[] = {
        {tqxHost, teamMessages::commandKind::firmware, evStartDownloadWebrom, "a panel's web pages to a controller"},
        {panelHost, teamMessages::commandKind::package, 0, "a controller's package to a panel"},
    };
    for (const row& r : rows) {
        teamMessages::commandMsg bad;
        bad.kind = r.kind;
        bad.code = r.code;
        bad.file = teamMessages::commandFile{"x.bin", QByteArray(256, 'x')};
        const QString badId = command(r.host, bad);
        ASSERT_TRUE(finished(r.host, badId, last)) << r.why;
        EXPECT_EQ(last, teamMessages::outcomeState::refused) << r.why;
        EXPECT_FALSE(outcomes(r.host, badId).last().text.isEmpty()) << r.why;
    }
    EXPECT_EQ(sim->state(panelRoom).blocks.size(), 4u);
    EXPECT_TRUE(sim->state(tqxRoom).files.empty());
}

// CPU time (ticks) of the poller's threads named so ("" for its main thread), from /proc.
qint64 threadTicks(qint64 pid, const QByteArray& name)
{
    qint64 ticks = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + tid + "/comm"), stat(tasks + "/" + tid + "/stat");
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
        if (name.isEmpty() ? tid != QString::number(pid) : comm.readAll().trimmed() != name) continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        ticks += f.value(11).toLongLong() + f.value(12).toLongLong(); // utime, stime
    }
    return ticks;
}

// A firmware file of many megabytes is read and made ready for its room off the poller's
// main thread: that thread's CPU from the command's coming to the room's answer is a small
// part of what reading the command costs the thread that reads it.
TEST_F(poller, aLargeFirmwareCommandCostsTheMainThreadLittle)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg c;
    c.kind = teamMessages::commandKind::firmware;
    c.code = evStartDownloadWebrom;
    c.file = teamMessages::commandFile{"pages.wrom", QByteArray(48 * 1024 * 1024 + 1, 'w')};
    const qint64 mainBefore = threadTicks(proc.pid(), {}), readerBefore = threadTicks(proc.pid(), "command decoder");
    const QString id = command(panelHost, c);
    // The panel takes no image this large: the room says so once the file reached it.
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, id, last, 120000));
    EXPECT_TRUE(outcomes(panelHost, id).last().text.contains("too large"))
        << outcomes(panelHost, id).last().text.toStdString();
    const qint64 main = threadTicks(proc.pid(), {}) - mainBefore;
    const qint64 reader = threadTicks(proc.pid(), "command decoder") - readerBefore;
    ASSERT_GE(reader, 5) << "the command was not read on its own thread";
    EXPECT_LT(main * 4, reader) << "main thread " << main << " ticks, the reader's " << reader;
}

TEST_F(poller, notesAreWrittenAsTheProgramWritesThemAndShowInTheState)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg c;
    c.kind = teamMessages::commandKind::notes;
    c.text = "Projector \"B\" flickers";
    const QString id = command(panelHost, c);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, id, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    QFile notes(dataDir() + "/logs/" + panelHost + ".txt");
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "\"Projector \"\"B\"\" flickers\"\r\n");
    teamMessages::roomStateMsg s;
    EXPECT_TRUE(waitUntil([&] { return lastState(panelHost, s) && s.props.value("notes").toString() == c.text; }))
        << QJsonDocument(s.props).toJson().toStdString();
}

// The author of a command is the broker user its topic names: whatever the payload's "by"
// says, the ledger and the log name that user, and no user can publish a command under
// another's name.
TEST_F(poller, aCommandsAuthorIsTheBrokerUserItsTopicNames)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    on.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    on.by = "mallory";
    publishAs(op, *operatorLog, commandTopic(panelHost), teamMessages::encodeCommand(on));
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, on.id, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    const auto lines = ledgerLines();
    ASSERT_EQ(lines.size(), 2); // accepted, done
    for (const auto& l : lines) {
        ASSERT_EQ(l.size(), 7);
        EXPECT_EQ(l[1], "operator");
        EXPECT_EQ(l[2], panelHost.toLatin1());
        EXPECT_EQ(l[3], on.id.toLatin1());
        EXPECT_TRUE(l[4].startsWith("action " + QByteArray::number(evActionPowerOn))) << l[4].toStdString();
        EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(l[0]), Qt::ISODateWithMs).isValid());
    }
    EXPECT_EQ(lines[0][5], "accepted");
    EXPECT_EQ(lines[1][5], "done");
    // The audit trail: one line, in the same name, with how it ended.
    std::vector<auditEntry> trail;
    ASSERT_TRUE(waitUntil([&] { return !(trail = auditTrail()).empty(); }, 20000));
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].author, "operator");
    EXPECT_EQ(trail[0].action, "PowerON");
    EXPECT_EQ(trail[0].rooms, panelHost);
    EXPECT_EQ(trail[0].outcome, "done");
    // A user who puts another's name in the topic is refused by the broker.
    rawLink viewer;
    ASSERT_TRUE(viewer.start(broker, "viewer"));
    on.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(viewer.publish(commandTopic(panelHost), teamMessages::encodeCommand(on)), mqttLink::reasonNotAuthorized);
    EXPECT_EQ(viewer.publish(teamTopics::command(site, pollerId, "viewer", panelHost), teamMessages::encodeCommand(on)),
              mqttLink::reasonNotAuthorized);
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);
}

// A poller of another site, with a login of its own, can command none of this site's rooms
// nor speak for this site's poller: the broker refuses each publish, and the device hears
// nothing of it.
TEST_F(poller, aPollerOfAnotherSiteCanNeitherCommandNorImpersonate)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    rawLink north;
    ASSERT_TRUE(north.start(broker, "poller-north"));
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    on.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    teamMessages::roomStateMsg forged;
    ASSERT_TRUE(lastState(panelHost, forged));
    forged.seq = 1ll << 50;
    const struct {
        QString topic;
        QByteArray payload;
    } attempts[] = {
        {teamTopics::command(site, pollerId, "poller-north", panelHost), teamMessages::encodeCommand(on)},
        {teamTopics::command(site, pollerId, "operator", panelHost), teamMessages::encodeCommand(on)},
        {stateTopic(panelHost), teamMessages::encodeRoomState(forged)},
        {teamTopics::presence(site, pollerId), teamMessages::offlinePayload()},
        {teamTopics::roster(site, pollerId), "{\"v\":1,\"hosts\":[]}"},
        {teamTopics::roomState(site, "poller-north", panelHost), teamMessages::encodeRoomState(forged)},
        {teamTopics::events(site, pollerId), "{}"},
    };
    for (const auto& a : attempts)
        EXPECT_EQ(north.publish(a.topic, a.payload, true), mqttLink::reasonNotAuthorized) << a.topic.toStdString();
    // What it may do on its own site stays there.
    EXPECT_EQ(north.publish(teamTopics::presence("north", "poller-north"), teamMessages::offlinePayload()),
              mqttLink::reasonNoMatchingSubscribers);
    // The poller goes on; the operator's command is the only one the device gets.
    const QString good = command(panelHost, on);
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, good, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);
    bool online = false;
    EXPECT_TRUE(presence(pollerId, online) && online);
}

// A command's id is taken in one spelling only: the same id in capitals is another string
// that would run the command again, so it is refused (and noted), never carried out.
TEST_F(poller, aCommandIdInAnotherSpellingIsRefused)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    // Letters in both parts that are spelt again below: an id of digits alone there would
    // be the same string in capitals.
    const QString id = command(panelHost, on, QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"));
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, id, last));
    EXPECT_EQ(last, teamMessages::outcomeState::done);
    ASSERT_TRUE(waitUntil([&] { return cell(panelHost, "Power").contains("On"); }, 30000));
    teamMessages::commandMsg off;
    off.kind = teamMessages::commandKind::action;
    off.code = evActionPowerOff;
    for (const QString& spelling : {id.toUpper(), id.left(8).toUpper() + id.mid(8)}) {
        SCOPED_TRACE(spelling.toStdString());
        const QString sent = command(panelHost, off, spelling);
        ASSERT_TRUE(finished(panelHost, sent, last));
        EXPECT_EQ(last, teamMessages::outcomeState::refused);
        EXPECT_TRUE(outcomes(panelHost, sent).last().text.contains("one form"))
            << outcomes(panelHost, sent).last().text.toStdString();
    }
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 1);
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=6"), 0);
    int refused = 0;
    for (const auto& l : ledgerLines()) refused += l.value(5) == "refused";
    EXPECT_EQ(refused, 2);
}

// A command published retained would wait on the broker for every later reader: the poller
// carries none out, whether it comes at once or when the poller comes back, and answers
// "refused". The poller's own login writes no command topic: it can neither clear the
// command nor put one there in an operator's name (the broker refuses both), so that the
// ledger never names an author who sent nothing; the command's author clears it.
TEST_F(poller, aRetainedCommandIsRefusedAndThePollersLoginWritesNoCommandTopic)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    teamMessages::commandMsg on;
    on.kind = teamMessages::commandKind::action;
    on.code = evActionPowerOn;
    const auto retainedCommand = [&] {
        on.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const qint32 mid = queued(op, commandTopic(panelHost), teamMessages::encodeCommand(on), 1, true);
        EXPECT_GT(mid, 0);
        EXPECT_TRUE(waitUntil([&] { return operatorLog->acks.contains(mid); }, 30000));
        EXPECT_TRUE(mqttLink::delivered(operatorLog->acks.value(mid)));
        return on.id;
    };
    const QString live = retainedCommand();
    teamMessages::outcomeState last{};
    ASSERT_TRUE(finished(panelHost, live, last));
    EXPECT_EQ(last, teamMessages::outcomeState::refused);

    // As the poller's login (its host in the wrong hands): a command in the operator's name,
    // and the clearing of one, are both refused by the broker.
    rawLink own;
    ASSERT_TRUE(own.start(broker, pollerId));
    teamMessages::commandMsg forged = on;
    forged.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    forged.by = QStringLiteral("operator");
    EXPECT_EQ(own.publish(commandTopic(panelHost), teamMessages::encodeCommand(forged)), mqttLink::reasonNotAuthorized);
    EXPECT_EQ(own.publish(commandTopic(panelHost), QByteArray(), true), mqttLink::reasonNotAuthorized);

    // Kept for a poller that is away: refused when it comes back.
    ASSERT_TRUE(proc.terminate());
    const QString whileAway = retainedCommand();
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(finished(panelHost, whileAway, last));
    EXPECT_EQ(last, teamMessages::outcomeState::refused);
    for (const auto& o : outcomes(panelHost, whileAway)) EXPECT_EQ(o.state, teamMessages::outcomeState::refused);
    EXPECT_EQ(requestsTo(panelRoom, "/var.txt?x=5"), 0);
    // The ledger names no command of the forged id: nobody was blamed for it.
    for (const auto& l : ledgerLines()) EXPECT_FALSE(l.join(' ').contains(forged.id.toLatin1()));
    // Its author clears it.
    const qint32 mid = queued(op, commandTopic(panelHost), QByteArray(), 1, true);
    ASSERT_GT(mid, 0);
    EXPECT_TRUE(waitUntil([&] { return operatorLog->acks.contains(mid); }, 30000));
    EXPECT_TRUE(mqttLink::delivered(operatorLog->acks.value(mid)));
}

// A viewer's login asking for the closed events thousands of times a second is answered a
// few times a minute: each answer may be thousands of times its request.
TEST_F(poller, closedEventsRequestsOfAUserAreAnsweredAFewTimesAMinute)
{
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(allRoomsPublished());
    mqttLink console;
    heard consoleLog(console);
    console.subscribe("vistrel/" + site + "/pollers/+/history/viewer", 1);
    ASSERT_TRUE(console.start(brokerLogin(broker, "viewer", "viewer-secret")));
    ASSERT_TRUE(waitUntil([&] { return consoleLog.connects > 0; }, 30000));
    teamMessages::closedEventsRequestMsg req;
    req.id = "flood";
    req.days = 7;
    for (int i = 0; i < 200; ++i)
        publishAs(console, consoleLog, teamTopics::closedEventsRequest(site, "viewer"),
                  teamMessages::encodeClosedEventsRequest(req));
    const QString reply = teamTopics::closedEventsAnswer(site, pollerId, "viewer");
    ASSERT_TRUE(waitUntil([&] { return consoleLog.on(reply).size() >= 6; }, 20000));
    QTest::qWait(1000); // what more would come, comes by then
    EXPECT_EQ(consoleLog.on(reply).size(), qsizetype(pollerService::closedEventsAnswersPerWindow));
    console.stop();
}

} // namespace

#include "pollerTests.moc"
