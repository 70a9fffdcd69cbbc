#pragma once
// What the console's tests publish by hand as a poller would: a room's state, and a broker
// link of the test's own that records what it hears and the broker's answers.
#include "room/roomCodes.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "tests/app/windowFixture.h"
#include "tests/support/linkPublish.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/waitUntil.h"

#include <QDateTime>

namespace apptest {

// A room's state as its poller publishes it: the properties read from a room with this
// status (a panel, powered off, polled by its interface).
inline QByteArray stateOf(const QString& host, const QString& poller, qint64 seq, const QByteArray& name,
                          qint32 power = eLampState::Off, const QList<eventRecord>& events = {})
{
    roomObj r(std::make_unique<roomtest::fakeConn>());
    r.startMonitoring(host, 1, 5, QString(), 0);
    r.dataIsValid = true;
    r.setPanlResponding(true);
    r.setWevloIsPolling(true);
    r.setProductType(ptOstrikPanel);
    r.setProjectorPower(power);
    r.setRoomName(name);
    teamMessages::roomStateMsg m;
    m.host = host;
    m.poller = poller;
    m.seq = seq;
    m.time = QDateTime::currentDateTimeUtc();
    m.props = r.stateProps();
    m.events = events;
    return teamMessages::encodeRoomState(m);
}

// A link of the test's own as a poller (or any user): publishes by hand, records what it hears.
struct handLink {
    mqttLink link;
    QList<std::pair<QString, QByteArray>> heard;
    QHash<qint32, qint32> answers; // message id -> PUBACK reason
    bool up = false;

    handLink(const testsupport::mosquittoBroker& broker, const QString& user, const QByteArray& password,
             const QStringList& patterns = {})
    {
        QObject::connect(&link, &mqttLink::connected, [this] { up = true; });
        QObject::connect(&link, &mqttLink::message, [this](const QString& t, const QByteArray& p, bool) {
            heard.append({t, p});
        });
        QObject::connect(&link, &mqttLink::published, [this](qint32 mid, qint32 rc) { answers.insert(mid, rc); });
        for (const QString& p : patterns) link.subscribe(p, 1);
        mqttLink::options o;
        o.url = broker.url();
        o.user = user;
        o.password = password;
        o.caFile = broker.caPath();
        EXPECT_TRUE(link.start(o));
        EXPECT_TRUE(testsupport::waitUntil([this] { return up; }, 20000));
    }
    // Publishes QoS 1 and waits for the broker's answer; whether it took the message.
    bool publish(const QString& topic, const QByteArray& payload, bool retain = true)
    {
        const qint32 mid = queued(link, topic, payload, 1, retain);
        EXPECT_GT(mid, 0);
        EXPECT_TRUE(testsupport::waitUntil([&] { return answers.contains(mid); }, 20000));
        return mqttLink::delivered(answers.value(mid, 255));
    }
};

} // namespace apptest
