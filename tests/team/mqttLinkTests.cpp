// The broker link against a real mosquitto with TLS, a password file and an ACL: the
// broker's certificate and name are checked, logins and rights are the broker's, retained
// messages, wills and persistent sessions behave as a team relies on, and a message as
// large as a firmware file in a command gets through intact.
#include "team/mqttLink.h"
#include "tests/support/linkPublish.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/team/brokerLogin.h"
#include "tests/support/waitUntil.h"
#include "tests/team/linkHolder.h"
#include "tests/team/refusingBroker.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testsupport::mosquittoBroker;
using testsupport::waitUntil;

// Everything a link said, in order; each word must come on the link's own thread.
struct linkLog : QObject {
    explicit linkLog(mqttLink& l)
    {
        watch(l, &mqttLink::connected, [this] { ++connects; });
        watch(l, &mqttLink::disconnected, [this](const QString& r) { lost << r; });
        watch(l, &mqttLink::failed, [this](const QString& t) { failures << t; });
        watch(l, &mqttLink::published, [this](qint32 mid, qint32 rc) { acks[mid] = rc; });
        watch(l, &mqttLink::subscribed, [this](const QString& p, qint32 rc) { subscriptions.append({p, rc}); });
        watch(l, &mqttLink::message, [this](const QString& t, const QByteArray& p, bool r) {
            messages.append({t, p, r});
        });
    }
    ~linkLog() override { EXPECT_EQ(offThread, 0) << "signals emitted off the link's thread"; }
    // A direct connection: a signal emitted on the network thread would run its slot there.
    template <typename Signal, typename Slot>
    void watch(mqttLink& l, Signal s, Slot f)
    {
        QObject::connect(
            &l, s, this,
            [this, f](auto&&... args) {
                if (QThread::currentThread() != thread()) ++offThread;
                f(args...);
            },
            Qt::DirectConnection);
    }
    std::atomic<qint32> offThread{0};
    struct received {
        QString topic;
        QByteArray payload;
        bool retained;
    };
    qint32 connects = 0;
    QStringList lost, failures;
    QMap<qint32, qint32> acks;
    QList<std::pair<QString, qint32>> subscriptions; // each SUBACK told, in order
    QList<received> messages;
};

// A link that is connected (and subscribed to pattern, when one is given).
// With a pattern, until the broker has granted it: what is published from then on reaches the link.
bool connectLink(mqttLink& link, linkLog& log, const mqttLink::options& o, const QString& pattern = {})
{
    if (!pattern.isEmpty()) link.subscribe(pattern, 1);
    if (!link.start(o)) return false;
    if (!waitUntil([&] { return log.connects > 0 || !log.failures.isEmpty(); }, 30000) || log.connects == 0)
        return false;
    const auto granted = [&] {
        for (const auto& [p, code] : log.subscriptions)
            if (p == pattern && mqttLink::granted(code)) return true;
        return false;
    };
    return pattern.isEmpty() || waitUntil(granted, 30000);
}

// The broker's answer to one QoS 1 publish; -1 when none came.
qint32 ackOf(mqttLink& link, linkLog& log, const QString& topic, const QByteArray& payload, bool retain = false)
{
    const qint32 mid = queued(link, topic, payload, 1, retain);
    if (mid < 0) return -1;
    waitUntil([&] { return log.acks.contains(mid); }, 60000);
    return log.acks.value(mid, -1);
}

TEST(mqttLink, urlsAndOptionsAreCheckedBeforeAnyConnection)
{
    struct urlRow {
        QString url;
        bool ok;
        const char* host;
        quint16 port;
        bool tls;
    };
    const urlRow urls[] = {
        {"mqtt://broker.example", true, "broker.example", 1883, false},
        {"mqtts://broker.example", true, "broker.example", 8883, true},
        {"MQTTS://Broker.Example:9883/", true, "broker.example", 9883, true},
        {"mqtts://[fd00::1]:8883", true, "fd00::1", 8883, true},
        {"mqtts://127.0.0.1", true, "127.0.0.1", 8883, true},
        {"http://broker.example", false, "", 0, false},
        {"broker.example", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://user:secret@broker.example", false, "", 0, false},
        {"mqtt://broker.example/vistrel", false, "", 0, false},
        {"mqtt://broker.example?x=1", false, "", 0, false},
        {"mqtt://broker.example:0", false, "", 0, false},
        {"mqtt://broker.example:70000", false, "", 0, false},
    };
    for (const urlRow& r : urls) {
        SCOPED_TRACE(r.url.toStdString());
        mqttLink::endpoint e;
        const QString why = mqttLink::parseUrl(r.url, e);
        EXPECT_EQ(why.isEmpty(), r.ok) << why.toStdString();
        if (!r.ok) continue;
        EXPECT_EQ(e.host, r.host);
        EXPECT_EQ(e.port, r.port);
        EXPECT_EQ(e.tls, r.tls);
    }

    struct optionRow {
        const char* what;
        std::function<void(mqttLink::options&)> change;
    };
    const optionRow refused[] = {
        {"a password without a user", [](mqttLink::options& o) { o.user.clear(); }},
        {"a NUL in the password", [](mqttLink::options& o) { o.password = QByteArray("s3cr\0t-pass", 11); }},
        {"a certificate without its key", [](mqttLink::options& o) { o.certFile = "/etc/hostname"; }},
        {"a CA file over plain MQTT",
         [](mqttLink::options& o) {
             o.url = "mqtt://broker.example";
             o.allowPlaintext = true;
         }},
        {"plain MQTT not allowed",
         [](mqttLink::options& o) {
             o.url = "mqtt://broker.example";
             o.caFile.clear();
         }},
        {"a CA file that is not there", [](mqttLink::options& o) { o.caFile = "/nonexistent/ca.pem"; }},
        {"a kept session without a client ID", [](mqttLink::options& o) { o.cleanSession = false; }},
        {"a keep-alive of 0", [](mqttLink::options& o) { o.keepAliveSeconds = 0; }},
        {"a will without a topic", [](mqttLink::options& o) { o.hasWill = true; }},
    };
    for (const optionRow& r : refused) {
        SCOPED_TRACE(r.what);
        mqttLink::options o;
        o.url = "mqtts://broker.example";
        o.user = "operator";
        o.password = "s3cr3t-pass";
        o.caFile = "/etc/hostname";
        r.change(o);
        const QString why = mqttLink::checkOptions(o);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(why.contains("s3cr")) << why.toStdString();
        // start says the same, and starts nothing.
        mqttLink link;
        linkLog log(link);
        EXPECT_FALSE(link.start(o));
        EXPECT_FALSE(link.isRunning());
        ASSERT_TRUE(waitUntil([&] { return !log.failures.isEmpty(); }));
        EXPECT_EQ(log.failures.value(0), why);
    }
}

TEST(mqttLink, retainedStateReachesALaterSubscriberOverTls)
{
    mosquittoBroker broker("127.0.29.2");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink poller;
    linkLog pollerLog(poller);
    ASSERT_TRUE(connectLink(poller, pollerLog, brokerLogin(broker, "poller", "poller-secret")))
        << pollerLog.failures.join('\n').toStdString() << pollerLog.lost.join('\n').toStdString();
    const qint32 rc = ackOf(poller, pollerLog, "vistrel/north/pollers/poller/rooms/r1/state", "{\"v\":1}", true);
    EXPECT_TRUE(rc == mqttLink::reasonSuccess || rc == mqttLink::reasonNoMatchingSubscribers) << rc;

    mqttLink console;
    linkLog consoleLog(console);
    ASSERT_TRUE(connectLink(console, consoleLog, brokerLogin(broker, "viewer", "viewer-secret"),
                            "vistrel/north/pollers/+/rooms/+/state"));
    ASSERT_TRUE(waitUntil([&] { return !consoleLog.messages.isEmpty(); }, 30000));
    EXPECT_EQ(consoleLog.messages[0].topic, "vistrel/north/pollers/poller/rooms/r1/state");
    EXPECT_EQ(consoleLog.messages[0].payload, "{\"v\":1}");
    EXPECT_TRUE(consoleLog.messages[0].retained);

    // Live news is not marked retained, and the link may be stopped from its own signal.
    QObject::connect(&console, &mqttLink::message, &console, [&] { console.stop(); });
    ackOf(poller, pollerLog, "vistrel/north/pollers/poller/rooms/r1/state", "{\"v\":2}", true);
    ASSERT_TRUE(waitUntil([&] { return consoleLog.messages.size() == 2; }, 30000));
    EXPECT_FALSE(consoleLog.messages[1].retained);
    EXPECT_FALSE(console.isRunning());

    // Started again, it has only what it subscribes to now.
    QObject::disconnect(&console, &mqttLink::message, &console, nullptr);
    console.subscribe("vistrel/north/pollers/poller/events", 1);
    const qint32 before = consoleLog.connects;
    ASSERT_TRUE(console.start(brokerLogin(broker, "viewer", "viewer-secret")));
    ASSERT_TRUE(waitUntil([&] { return consoleLog.connects > before; }, 30000));
    ackOf(poller, pollerLog, "vistrel/north/pollers/poller/rooms/r1/state", "{\"v\":3}", true);
    ackOf(poller, pollerLog, "vistrel/north/pollers/poller/events", "{\"v\":1}");
    ASSERT_TRUE(waitUntil([&] { return consoleLog.messages.size() >= 3; }, 30000));
    EXPECT_EQ(consoleLog.messages[2].topic, "vistrel/north/pollers/poller/events");
}

TEST(mqttLink, brokersThatDoNotCheckOutAndWrongLoginsAreToldAndTriedAgain)
{
    mosquittoBroker broker("127.0.29.3");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mosquittoBroker::setup misnamed;
    misnamed.certificateNames = "DNS:elsewhere.invalid";
    mosquittoBroker otherName("127.0.29.4", misnamed);
    ASSERT_TRUE(otherName.start()) << otherName.errorText().toStdString();
    const QString otherCa = broker.otherCaPath();
    ASSERT_FALSE(otherCa.isEmpty());

    // Nothing the link says, and nothing logged, may hold the password.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });

    struct row {
        const char* what;
        mqttLink::options o;
        const char* says;
    };
    mqttLink::options wrongCa = brokerLogin(broker, "operator", "operator-secret");
    wrongCa.caFile = otherCa;
    mqttLink::options systemStore = brokerLogin(broker, "operator", "operator-secret");
    systemStore.caFile.clear();
    mqttLink::options wrongName = brokerLogin(otherName, "operator", "operator-secret");
    mqttLink::options wrongPassword = brokerLogin(broker, "operator", "not-the-operator-secret");
    mqttLink::options unknownUser = brokerLogin(broker, "intruder", "operator-secret");
    const row rows[] = {
        {"a CA that did not sign the broker's certificate", wrongCa, "certificate verify failed"},
        {"the system's store, which knows no test CA", systemStore, "certificate verify failed"},
        {"a certificate for another name", wrongName, "certificate verify failed"},
        {"a wrong password", wrongPassword, "did not accept the login"},
        {"an unknown user", unknownUser, "did not accept the login"},
    };
    for (row r : rows) {
        SCOPED_TRACE(r.what);
        mqttLink link;
        linkLog log(link);
        r.o.reconnectDelaySeconds = 1;
        r.o.reconnectDelayMaxSeconds = 1;
        ASSERT_TRUE(link.start(r.o));
        // Told with its reason, and tried again: someone may mend it meanwhile.
        ASSERT_TRUE(waitUntil([&] { return log.lost.size() >= 2; }, 30000)) << log.failures.join('\n').toStdString();
        EXPECT_EQ(log.connects, 0);
        EXPECT_TRUE(log.failures.isEmpty());
        EXPECT_TRUE(log.lost[0].contains(r.says, Qt::CaseInsensitive)) << log.lost[0].toStdString();
        EXPECT_TRUE(link.isRunning());
        link.stop();
        for (const QString& text : log.failures + log.lost + logged)
            EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    }
    qInstallMessageHandler(previous);
    // The broker saw no login from the wrong CA or name: the link gave up in the handshake.
    EXPECT_FALSE(otherName.log().contains("u'operator'"));
}

TEST(mqttLink, withoutACaFileTheSystemsTrustStoreDecides)
{
    mosquittoBroker broker("127.0.29.11");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    // OpenSSL's default store, pointed at the test's CA as an administrator would add it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSL_CERT_FILE", broker.caPath());
    env.insert("TEAM_LINK_URL", broker.url());
    env.insert("TEAM_LINK_USER", "viewer");
    env.insert("TEAM_LINK_PASSWORD", "viewer-secret");
    env.insert("TEAM_LINK_WILL_TOPIC", "vistrel/north/consoles/viewer");
    QProcess holder;
    QString why;
    EXPECT_TRUE(teamtest::startLinkHolder(holder, env, why)) << why.toStdString();
    holder.kill();
    holder.waitForFinished(10000);
}

TEST(mqttLink, theBrokersRightsAnswerEveryPublish)
{
    mosquittoBroker::setup withCertificates;
    withCertificates.certificateListener = true;
    mosquittoBroker broker("127.0.29.5", withCertificates);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink poller;
    linkLog pollerLog(poller);
    ASSERT_TRUE(connectLink(poller, pollerLog, brokerLogin(broker, "poller", "poller-secret"),
                            "vistrel/north/commands/poller/+/+"));

    mqttLink viewer, operatorLink;
    linkLog viewerLog(viewer), operatorLog(operatorLink);
    ASSERT_TRUE(connectLink(viewer, viewerLog, brokerLogin(broker, "viewer", "viewer-secret")));
    ASSERT_TRUE(connectLink(operatorLink, operatorLog, brokerLogin(broker, "operator", "operator-secret")));
    EXPECT_EQ(ackOf(viewer, viewerLog, "vistrel/north/commands/poller/viewer/r1", "from the viewer"),
              mqttLink::reasonNotAuthorized);
    EXPECT_EQ(ackOf(operatorLink, operatorLog, "vistrel/north/pollers/poller/rooms/r1/state", "forged state"),
              mqttLink::reasonNotAuthorized);
    EXPECT_EQ(ackOf(operatorLink, operatorLog, "vistrel/north/commands/poller/operator/r1", "from the operator"),
              mqttLink::reasonSuccess);
    ASSERT_TRUE(waitUntil([&] { return !pollerLog.messages.isEmpty(); }, 30000));
    // A client certificate is a login too: its common name is the user.
    QString cert, key;
    ASSERT_TRUE(broker.clientCertificate("viewer", cert, key)) << broker.errorText().toStdString();
    mqttLink::options byCertificate;
    byCertificate.url = broker.certificateUrl();
    byCertificate.caFile = broker.caPath();
    byCertificate.certFile = cert;
    byCertificate.keyFile = key;
    mqttLink certified;
    linkLog certifiedLog(certified);
    ASSERT_TRUE(connectLink(certified, certifiedLog, byCertificate)) << certifiedLog.failures.join('\n').toStdString();
    EXPECT_EQ(
        ackOf(certified, certifiedLog, "vistrel/north/commands/poller/viewer/r1", "from the viewer's certificate"),
        mqttLink::reasonNotAuthorized);
    // Only the operator's command came through.
    ackOf(operatorLink, operatorLog, "vistrel/north/commands/poller/operator/r1", "last");
    ASSERT_TRUE(waitUntil([&] { return pollerLog.messages.size() == 2; }, 30000));
    EXPECT_EQ(pollerLog.messages[0].payload, "from the operator");
    EXPECT_EQ(pollerLog.messages[1].payload, "last");
}

// A subscription the broker refuses is told with its code, at every connection, never taken
// for one waiting for its first message; those it grants are told granted.
TEST(mqttLink, theBrokersAnswerToEverySubscriptionIsTold)
{
    teamtest::refusingBroker broker;
    ASSERT_TRUE(broker.listen("127.0.29.13"));
    const QString refused = "vistrel/north/commands/poller/+/+", allowed = "vistrel/north/pollers/+";
    broker.refused << refused;
    mqttLink viewer;
    linkLog log(viewer);
    viewer.subscribe(refused, mqttLink::atLeastOnce);
    viewer.subscribe(allowed, mqttLink::atLeastOnce);
    mqttLink::options o;
    o.url = "mqtt://127.0.29.13";
    o.allowPlaintext = true;
    ASSERT_TRUE(connectLink(viewer, log, o));
    ASSERT_TRUE(waitUntil([&] { return log.subscriptions.size() == 2; }, 30000));
    const auto answerOf = [&](const QString& pattern, qint32 from) {
        for (qint32 i = from; i < log.subscriptions.size(); ++i)
            if (log.subscriptions[i].first == pattern) return log.subscriptions[i].second;
        return -1;
    };
    EXPECT_EQ(answerOf(refused, 0), mqttLink::reasonNotAuthorized);
    EXPECT_FALSE(mqttLink::granted(answerOf(refused, 0)));
    EXPECT_EQ(answerOf(allowed, 0), mqttLink::atLeastOnce);
    EXPECT_TRUE(mqttLink::granted(answerOf(allowed, 0)));
    EXPECT_EQ(mqttLink::reasonText(mqttLink::reasonNotAuthorized), "Not authorized (reason 135)");
    // One given while connected is answered too, and every one again after a reconnect.
    const QString later = "vistrel/south/pollers/+/rooms/+/state";
    broker.refused << later;
    viewer.subscribe(later, mqttLink::atLeastOnce);
    ASSERT_TRUE(waitUntil([&] { return log.subscriptions.size() == 3; }, 30000));
    EXPECT_EQ(answerOf(later, 2), mqttLink::reasonNotAuthorized);
    broker.refused.removeAll(later);
    broker.dropClients();
    ASSERT_TRUE(waitUntil([&] { return log.subscriptions.size() == 6; }, 60000));
    EXPECT_EQ(answerOf(refused, 3), mqttLink::reasonNotAuthorized);
    EXPECT_EQ(answerOf(allowed, 3), mqttLink::atLeastOnce);
    EXPECT_EQ(answerOf(later, 3), mqttLink::atLeastOnce);
    viewer.stop();
}

// Every publish the link cannot take is refused at once, with why, and nothing of it is
// queued: a link not started, a topic no message may have, a QoS MQTT has not, a message
// larger than the broker takes (its CONNACK says how large), a QoS 0 message while the
// broker is away, and more waiting for the broker than the link keeps. Messages that
// waited and then are too large for the broker are answered once it is back with the link's
// own code, never one the broker could have sent; what follows them goes out. A
// subscription the library cannot send is answered so too.
// The library's words for an error, as the link quotes them.
QString libraryWords(int rc)
{
    QString t = QString::fromUtf8(mosquitto_strerror(rc));
    while (t.endsWith('.')) t.chop(1);
    return t;
}

TEST(mqttLink, aPublishOrSubscriptionTheLinkCannotTakeIsRefusedWithWhy)
{
    mqttLink idle;
    QString why;
    EXPECT_EQ(queued(idle, "vistrel/north/commands/poller/operator/r1", "x", 1, false, &why), -1);
    EXPECT_EQ(why, "The link to the broker is not running.");

    mosquittoBroker::setup small;
    small.maxPacketBytes = 64 * 1024;
    mosquittoBroker broker("127.0.29.15", small);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink link;
    linkLog log(link);
    ASSERT_TRUE(connectLink(link, log, brokerLogin(broker, "operator", "operator-secret")));
    const QString topic = "vistrel/north/commands/poller/operator/r1";
    const struct {
        const char* name;
        QString topic;
        QByteArray payload;
        qint32 qos;
        QString said;
    } refused[] = {
        {"no topic", "", "x", 1, "The topic cannot be published to."},
        {"a wildcard", "vistrel/north/+/x", "x", 1, "The topic cannot be published to."},
        {"a multi-level wildcard", "vistrel/#", "x", 1, "The topic cannot be published to."},
        {"a NUL", QString("vistrel/a") + QChar(0) + "b", "x", 1, "The topic cannot be published to."},
        {"QoS 3", topic, "x", 3, "The QoS is not 0, 1 or 2."},
        {"QoS -1", topic, "x", -1, "The QoS is not 0, 1 or 2."},
        {"larger than the broker takes", topic, QByteArray(100 * 1024, 'x'), 1,
         "The message cannot be sent: " + libraryWords(MOSQ_ERR_OVERSIZE_PACKET) + "."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(queued(link, r.topic, r.payload, r.qos, false, &why), -1);
        EXPECT_EQ(why, r.said);
    }
    const QString badPattern = "vistrel/#/x";
    link.subscribe(badPattern, mqttLink::atLeastOnce);
    ASSERT_TRUE(waitUntil([&] { return !log.subscriptions.isEmpty(); }, 30000));
    EXPECT_EQ(log.subscriptions[0], std::pair(badPattern, qint32(-MOSQ_ERR_INVAL)));
    EXPECT_FALSE(mqttLink::granted(log.subscriptions[0].second));

    // The broker away: QoS 0 is refused, QoS 1 waits, up to the link's bound.
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(waitUntil([&] { return !log.lost.isEmpty(); }, 30000));
    EXPECT_EQ(queued(link, topic, "now or never", 0, false, &why), -1);
    EXPECT_EQ(why, "The link is not connected to the broker.");
    const QByteArray largest(mqttLink::maxPayload, 'w'); // shared by both messages, made once
    const qint32 first = queued(link, topic, largest, 1, false);
    const qint32 second = queued(link, topic, largest, 1, false);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(queued(link, topic, "one byte more", 1, false, &why), -1);
    EXPECT_EQ(why, "Too much waits for the broker already.");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return log.acks.contains(first) && log.acks.contains(second); }, 60000));
    EXPECT_EQ(log.acks.value(first), -MOSQ_ERR_OVERSIZE_PACKET);
    EXPECT_EQ(log.acks.value(second), -MOSQ_ERR_OVERSIZE_PACKET);
    EXPECT_TRUE(mqttLink::delivered(ackOf(link, log, topic, "after them")));
    link.stop();
}

// A broker restarted without the largest packet it took before (max_packet_size gone from
// its configuration) limits the link no more: a room's state above the old limit goes out on
// the next connection, as it would after the poller's restart. A state handed over that the
// broker never answered before it went goes out again once it is back.
TEST(mqttLink, aBrokersLimitLastsNoLongerThanItsConnection)
{
    mosquittoBroker::setup small;
    small.maxPacketBytes = 64 * 1024;
    mosquittoBroker broker("127.0.29.16", small);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink poller, console;
    linkLog pollerLog(poller), consoleLog(console);
    ASSERT_TRUE(connectLink(poller, pollerLog, brokerLogin(broker, "poller", "poller-secret")));
    const QString topic = "vistrel/north/pollers/poller/rooms/r1/state";
    const QByteArray large(100 * 1024, 'l');
    QString why;
    EXPECT_EQ(queued(poller, topic, large, 1, true, &why), -1);
    EXPECT_EQ(why, "The message cannot be sent: " + libraryWords(MOSQ_ERR_OVERSIZE_PACKET) + ".");

    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(broker.setMaxPacketBytes(0));
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pollerLog.connects == 2; }, 30000)) << pollerLog.lost.join('\n').toStdString();
    EXPECT_TRUE(mqttLink::delivered(ackOf(poller, pollerLog, topic, large, true)));
    ASSERT_TRUE(connectLink(console, consoleLog, brokerLogin(broker, "viewer", "viewer-secret"),
                            "vistrel/north/pollers/+/rooms/+/state"));
    ASSERT_TRUE(waitUntil([&] { return !consoleLog.messages.isEmpty(); }, 30000));
    EXPECT_TRUE(consoleLog.messages[0].payload == large);

    // The broker stopped dead with a newer state handed to it, and killed.
    const QByteArray newer(100 * 1024, 'n');
    ASSERT_EQ(::kill(pid_t(broker.pid()), SIGSTOP), 0);
    const qint32 mid = queued(poller, topic, newer, 1, true);
    ASSERT_GT(mid, 0);
    broker.kill();
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pollerLog.acks.contains(mid); }, 60000));
    EXPECT_TRUE(mqttLink::delivered(pollerLog.acks.value(mid))) << pollerLog.acks.value(mid);
    ASSERT_TRUE(waitUntil([&] { return consoleLog.messages.last().payload == newer; }, 30000));
}

// What did not go says who stopped it: the broker's answer, or the link's own failure, which
// the broker never saw (its code is the library's error, negated, and no MQTT reason code).
TEST(mqttLink, aRefusalSaysWhetherTheBrokerOrTheLinkStoppedIt)
{
    const struct {
        qint32 code;
        QString said;
    } cases[] = {
        {mqttLink::reasonNotAuthorized, "the broker refused the state of r1: Not authorized (reason 135)"},
        {128, "the broker refused the state of r1: Unspecified error (reason 128)"},
        {-MOSQ_ERR_OVERSIZE_PACKET,
         "the state of r1 could not be sent to the broker: " + libraryWords(MOSQ_ERR_OVERSIZE_PACKET) +
             " (the link's error " + QString::number(MOSQ_ERR_OVERSIZE_PACKET) + ")"},
        {-MOSQ_ERR_INVAL, "the state of r1 could not be sent to the broker: " + libraryWords(MOSQ_ERR_INVAL) +
                              " (the link's error " + QString::number(MOSQ_ERR_INVAL) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(mqttLink::refusalText("the state of r1", c.code), c.said);
        EXPECT_FALSE(mqttLink::delivered(c.code));
        EXPECT_FALSE(mqttLink::granted(c.code));
        EXPECT_EQ(mqttLink::isLocal(c.code), c.code < 0);
    }
}

TEST(mqttLink, aKilledClientsWillIsPublishedAndAStoppedOnesIsNot)
{
    mosquittoBroker broker("127.0.29.6");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink watcher;
    linkLog watcherLog(watcher);
    ASSERT_TRUE(
        connectLink(watcher, watcherLog, brokerLogin(broker, "viewer", "viewer-secret"), "vistrel/north/pollers/+"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEAM_LINK_URL", broker.url());
    env.insert("TEAM_LINK_CA", broker.caPath());
    env.insert("TEAM_LINK_USER", "poller");
    env.insert("TEAM_LINK_PASSWORD", "poller-secret");
    env.insert("TEAM_LINK_CLIENT_ID", "vistrel-poller-p1");
    env.insert("TEAM_LINK_WILL_TOPIC", "vistrel/north/pollers/poller");
    env.insert("TEAM_LINK_KEEPALIVE", "10");
    QProcess holder;
    QString why;
    ASSERT_TRUE(teamtest::startLinkHolder(holder, env, why)) << why.toStdString();
    QElapsedTimer sinceKill;
    holder.kill();
    sinceKill.start();
    holder.waitForFinished(10000);
    ASSERT_TRUE(waitUntil([&] { return !watcherLog.messages.isEmpty(); }, 30000));
    EXPECT_LT(sinceKill.elapsed(), 10 * 1000 * 3 / 2); // within the keep-alive, and some
    EXPECT_EQ(watcherLog.messages[0].topic, "vistrel/north/pollers/poller");
    EXPECT_EQ(watcherLog.messages[0].payload, "offline");

    // A clean stop says goodbye: the broker keeps the will. The message published after the
    // stop is the next one the watcher sees.
    mqttLink::options o = brokerLogin(broker, "poller-b", "poller-b-secret");
    o.hasWill = true;
    o.willTopic = "vistrel/north/pollers/poller-b";
    o.willPayload = "offline";
    mqttLink p2;
    linkLog p2Log(p2);
    ASSERT_TRUE(connectLink(p2, p2Log, o));
    p2.stop();
    mqttLink other;
    linkLog otherLog(other);
    ASSERT_TRUE(connectLink(other, otherLog, brokerLogin(broker, "poller", "poller-secret")));
    ackOf(other, otherLog, "vistrel/north/pollers/poller", "online");
    ASSERT_TRUE(waitUntil([&] { return watcherLog.messages.size() >= 2; }, 30000));
    EXPECT_EQ(watcherLog.messages[1].topic, "vistrel/north/pollers/poller");
}

TEST(mqttLink, commandsQueuedForAnAbsentSessionArriveAlsoAcrossABrokerRestart)
{
    mosquittoBroker broker("127.0.29.7");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink::options kept = brokerLogin(broker, "poller", "poller-secret");
    kept.clientId = "vistrel-poller-p1";
    kept.cleanSession = false;
    // The poller comes, takes what waits for it, and goes.
    auto pollerVisit = [&](qsizetype expected) {
        mqttLink poller;
        linkLog log(poller);
        EXPECT_TRUE(connectLink(poller, log, kept, "vistrel/north/commands/poller/operator/r1"));
        EXPECT_TRUE(waitUntil([&] { return log.messages.size() >= expected; }, 30000));
        QList<QByteArray> got;
        for (const linkLog::received& m : log.messages) got << m.payload;
        return got;
    };
    EXPECT_TRUE(pollerVisit(0).isEmpty());

    mqttLink::options o = brokerLogin(broker, "operator", "operator-secret");
    o.reconnectDelayMaxSeconds = 1;
    mqttLink operatorLink;
    linkLog log(operatorLink);
    ASSERT_TRUE(connectLink(operatorLink, log, o));
    EXPECT_EQ(ackOf(operatorLink, log, "vistrel/north/commands/poller/operator/r1", "while away"),
              mqttLink::reasonSuccess);
    EXPECT_EQ(pollerVisit(1), QList<QByteArray>{"while away"});

    // One command waits in the broker's persistence across its restart, another in the
    // operator's link until the broker is back.
    EXPECT_EQ(ackOf(operatorLink, log, "vistrel/north/commands/poller/operator/r1", "before the restart"),
              mqttLink::reasonSuccess);
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(waitUntil([&] { return !operatorLink.isConnected(); }, 30000));
    const qint32 mid =
        queued(operatorLink, "vistrel/north/commands/poller/operator/r1", "while the broker was down", 1, false);
    ASSERT_GT(mid, 0);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return log.acks.contains(mid); }, 30000));
    EXPECT_EQ(log.acks[mid], mqttLink::reasonSuccess);
    EXPECT_EQ(pollerVisit(2), (QList<QByteArray>{"before the restart", "while the broker was down"}));
}

TEST(mqttLink, aLinkComesBackAfterTheBrokerDoesAndStopsAtOnceWhileWaiting)
{
    mosquittoBroker broker("127.0.29.8");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink console;
    linkLog log(console);
    mqttLink::options o = brokerLogin(broker, "viewer", "viewer-secret");
    o.reconnectDelaySeconds = 1;
    o.reconnectDelayMaxSeconds = 2;
    ASSERT_TRUE(connectLink(console, log, o, "vistrel/north/pollers/+/rooms/+/state"));
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(waitUntil([&] { return !log.lost.isEmpty(); }, 30000));
    EXPECT_FALSE(console.isConnected());
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return log.connects == 2; }, 30000)) << log.lost.join('\n').toStdString();
    // Subscribed again: a state published now arrives.
    mqttLink poller;
    linkLog pollerLog(poller);
    ASSERT_TRUE(connectLink(poller, pollerLog, brokerLogin(broker, "poller", "poller-secret")));
    ackOf(poller, pollerLog, "vistrel/north/pollers/poller/rooms/r2/state", "back");
    ASSERT_TRUE(waitUntil([&] { return !log.messages.isEmpty(); }, 30000));
    EXPECT_EQ(log.messages[0].payload, "back");

    // With the broker gone and the link waiting a minute between tries, stop ends it at once.
    broker.kill();
    o.reconnectDelaySeconds = 60;
    o.reconnectDelayMaxSeconds = 60;
    mqttLink waiting;
    linkLog waitingLog(waiting);
    ASSERT_TRUE(waiting.start(o));
    ASSERT_TRUE(waitUntil([&] { return !waitingLog.lost.isEmpty(); }, 30000));
    QElapsedTimer t;
    t.start();
    waiting.stop();
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_FALSE(waiting.isRunning());
}

TEST(mqttLink, aFirmwareSizedCommandArrivesIntact)
{
    mosquittoBroker broker("127.0.29.9");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink poller, operatorLink;
    linkLog pollerLog(poller), operatorLog(operatorLink);
    ASSERT_TRUE(connectLink(poller, pollerLog, brokerLogin(broker, "poller", "poller-secret"),
                            "vistrel/north/commands/poller/+/+"));
    ASSERT_TRUE(connectLink(operatorLink, operatorLog, brokerLogin(broker, "operator", "operator-secret")));
    // 64 MiB in base64 inside JSON is about 90 MB; 70 MB of bytes that differ from place to place.
    QByteArray big(70 * 1000 * 1000, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    EXPECT_EQ(ackOf(operatorLink, operatorLog, "vistrel/north/commands/poller/operator/r1", big),
              mqttLink::reasonSuccess);
    ASSERT_TRUE(waitUntil([&] { return !pollerLog.messages.isEmpty(); }, 120000));
    EXPECT_TRUE(pollerLog.messages[0].payload == big);
    // Past the link's limit nothing is queued.
    QString why;
    EXPECT_EQ(queued(operatorLink, "vistrel/north/commands/poller/operator/r1",
                     QByteArray(mqttLink::maxPayload + 1, 'x'), 1, false, &why),
              -1);
    EXPECT_FALSE(why.isEmpty());
}

} // namespace

TEST(mqttLink, aServerThatHangsUpInTheHandshakeIsTriedAgain)
{
    // As a broker that is going down or restarting does: the connection taken, then closed.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress("127.0.29.10"), 8883));
    qint32 accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++accepted;
            s->abort();
            s->deleteLater();
        }
    });
    mqttLink link;
    linkLog log(link);
    mqttLink::options o;
    o.url = "mqtts://127.0.29.10";
    o.caFile = "/etc/ssl/certs/ca-certificates.crt";
    o.reconnectDelaySeconds = 1;
    ASSERT_TRUE(link.start(o));
    ASSERT_TRUE(waitUntil([&] { return accepted >= 2 || !log.failures.isEmpty(); }, 30000));
    EXPECT_TRUE(log.failures.isEmpty()) << log.failures.join('\n').toStdString();
    EXPECT_TRUE(link.isRunning());
    EXPECT_TRUE(log.lost.value(0).contains("TLS")) << log.lost.value(0).toStdString();
}

TEST(mqttLink, aSocketBeyondWhatTheLibraryWatchesIsSaidPlainly)
{
    mosquittoBroker broker("127.0.29.12");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    // A process that holds more than a thousand files, as one with thousands of rooms may.
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const rlimit before = lim;
    if (lim.rlim_max < 1200) GTEST_SKIP() << "the hard limit on open files is below 1200";
    lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    QList<int> held;
    while (held.size() < 1100) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        held << fd;
    }
    mqttLink link;
    linkLog log(link);
    ASSERT_TRUE(link.start(brokerLogin(broker, "viewer", "viewer-secret")));
    const bool said = waitUntil([&] { return !log.lost.isEmpty() || log.connects > 0; }, 30000);
    link.stop();
    for (int fd : held) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(said);
    EXPECT_EQ(log.connects, 0);
    EXPECT_TRUE(log.lost.value(0).contains("too many open files")) << log.lost.value(0).toStdString();
}

// A taker that reads the messages on threads of its own gets them on the network thread, in
// the order they came and without a signal for each; once stop has returned it gets none.
TEST(mqttLink, aReceiverTakesEveryMessageInOrderOnTheNetworkThreadAndNoneOnceStopped)
{
    mosquittoBroker broker("127.0.29.14");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    mqttLink poller;
    linkLog pollerLog(poller);
    ASSERT_TRUE(connectLink(poller, pollerLog, brokerLogin(broker, "poller", "poller-secret")));

    mqttLink console;
    linkLog consoleLog(console);
    std::mutex lock;
    QList<QByteArray> taken;
    std::atomic<qint32> onTheOwnersThread{0}, afterStop{0}, inside{0};
    std::atomic<bool> stopped{false};
    console.setReceiver([&](QString topic, QByteArray payload, bool) {
        ++inside;
        if (QThread::currentThread() == console.thread()) ++onTheOwnersThread;
        if (stopped) ++afterStop;
        if (topic == "vistrel/north/pollers/poller/events") {
            std::lock_guard<std::mutex> g(lock);
            taken << payload;
        }
        // Slow enough that messages still come while the link stops.
        QThread::usleep(200);
        --inside;
    });
    ASSERT_TRUE(connectLink(console, consoleLog, brokerLogin(broker, "viewer", "viewer-secret"),
                            "vistrel/north/pollers/poller/events"));
    constexpr int messages = 2000;
    for (int i = 0; i < messages; ++i)
        queued(poller, "vistrel/north/pollers/poller/events", QByteArray::number(i), 1, false);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(lock);
            return taken.size() >= messages / 4;
        },
        60000));
    console.stop();
    stopped = true;
    EXPECT_EQ(inside, 0);
    ASSERT_TRUE(waitUntil([&] { return pollerLog.acks.size() == messages; }, 60000));
    EXPECT_EQ(afterStop, 0);
    EXPECT_EQ(onTheOwnersThread, 0);
    EXPECT_TRUE(consoleLog.messages.isEmpty()) << "a signal as well";
    std::lock_guard<std::mutex> g(lock);
    for (qsizetype i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], QByteArray::number(i));
}
