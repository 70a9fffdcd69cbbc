// Alert channels against real receivers on loopback: what each kind posts (Alertmanager's
// webhook JSON signed as Standard Webhooks sign, Slack Block Kit, a Teams Adaptive Card,
// Matrix's client-server PUT, ntfy's JSON), an outage as one message per channel, the
// clear and the acknowledgement that follow, retries that keep the order and never post
// twice, a restart that loses nothing, a channel failing for an hour told once, and the
// escalation to further channels.
#include "eventsTestSupport.h"
#include "events/alertChannel.h"
#include "events/alertDispatcher.h"
#include "events/alertMessage.h"
#include "events/alertSender.h"
#include "tests/support/alertReceiver.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/testCertificates.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimeZone>

#include <sys/stat.h>

using namespace eventstest;
using testsupport::alertReceiver;
using testsupport::waitUntil;

namespace {

constexpr quint16 port = 8080;
const QByteArray secret = "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw";

alertChannel channel(qint64 id, channelKind kind, const QString& address, const QString& name = {})
{
    alertChannel c;
    c.id = id;
    c.name = name.isEmpty() ? QString::fromLatin1(kindRow(kind).name) + " desk" : name;
    c.kind = kind;
    c.target = "http://" + address.toLatin1() + ':' + QByteArray::number(port);
    switch (kind) {
    case channelKind::webhook:
        c.target += "/hooks/vistrel";
        c.token = secret;
        break;
    case channelKind::slack: c.target += "/services/T000/B000/XXXX"; break;
    case channelKind::teams: c.target += "/workflows/abc/triggers/manual/paths/invoke"; break;
    case channelKind::matrix:
        c.token = "syt_matrix_token";
        c.matrixRoom = "!ops:example.org";
        break;
    case channelKind::ntfy: c.target += "/rooms-down"; break;
    }
    return c;
}

QJsonObject jsonOf(const alertReceiver::request& r) { return QJsonDocument::fromJson(r.body).object(); }

// A receiver's check of a webhook, written from the Standard Webhooks convention: the
// signed content is "id.timestamp.body", the key the base64 after "whsec_", and the header
// a list of "v1,<base64>" of which one must match.
bool signatureHolds(const alertReceiver::request& r)
{
    const QByteArray id = r.headers.value("webhook-id"), ts = r.headers.value("webhook-timestamp");
    if (id.isEmpty() || ts.isEmpty()) return false;
    const QByteArray key = QByteArray::fromBase64(secret.mid(int(strlen("whsec_"))));
    const QByteArray expected =
        QMessageAuthenticationCode::hash(id + '.' + ts + '.' + r.body, key, QCryptographicHash::Sha256).toBase64();
    for (const QByteArray& sig : r.headers.value("webhook-signature").split(' '))
        if (sig.startsWith("v1,") && sig.mid(3) == expected) return true;
    return false;
}

eventRecord down(const QString& host, const QString& name, const QString& kind = "Networking error")
{
    eventRecord e;
    e.host = host;
    e.roomName = name;
    e.kind = kind;
    e.detail = "(111) connection refused";
    e.opened = QDateTime::currentDateTimeUtc();
    return e;
}

// An event centre with alert channels, its clock and audit trail the test's.
struct channelsFixture {
    channelsFixture()
    {
        center.start(dirs.dataHome() + "/events.sqlite");
        waitUntil([&] { return center.recorder().isWorking(); }, 20000);
        center.setAuditSink([this](const auditEntry& a) { audit << a.action + ": " + a.outcome; });
        alerts.setQueueFolder(dirs.dataHome() + "/alerts");
        alerts.setGatherMs(300);
        alerts.setCheckMs(20);
        alerts.setClock([this] { return QDateTime::currentDateTimeUtc().addMSecs(shiftMs); });
    }
    testsupport::tempUserDirs dirs;
    eventCenter center;
    alertDispatcher alerts{center};
    qint64 shiftMs = 0; // how far the test moved the clock
    QStringList audit;
};

} // namespace

// What a message holds, read by each receiver the way the vendor's service reads it.
TEST(alertChannels, anOutageOfFiveHundredRoomsIsOneMessagePerChannelAndItsClearAnother)
{
    channelsFixture fx;
    alertSettings s = fx.center.settings();
    s.groupBy = outageGrouping::name;
    s.groupRooms = 5;
    fx.center.applySettings(s);
    const channelKind kinds[] = {channelKind::webhook, channelKind::slack, channelKind::teams, channelKind::matrix,
                                 channelKind::ntfy};
    std::vector<std::unique_ptr<alertReceiver>> receivers;
    std::vector<alertChannel> channels;
    for (int i = 0; i < 5; ++i) {
        const QString address = QString("127.0.23.%1").arg(180 + i);
        receivers.push_back(std::make_unique<alertReceiver>(address, port));
        ASSERT_TRUE(receivers.back()->listening());
        channels.push_back(channel(i + 1, kinds[i], address));
    }
    fx.alerts.setChannels(channels);

    for (int i = 0; i < 500; ++i)
        fx.center.takeEvent(
            "east", i + 1,
            down(QString("c%1.rooms.example").arg(i), QString("Building C-%1").arg(i, 3, 10, QChar('0'))));
    fx.center.takeEvent("east", 1000, down("annex.rooms.example", "Annex <!channel> [x](https://evil.example)"));
    for (auto& r : receivers) ASSERT_TRUE(waitUntil([&] { return r->taken().size() == 1; }, 20000));
    waitUntil([] { return false; }, 800);
    for (auto& r : receivers) EXPECT_EQ(r->requests().size(), 1);

    // The webhook: Alertmanager's fields, one alert per room until the bound, the rest counted.
    const alertReceiver::request hook = receivers[0]->taken()[0];
    EXPECT_EQ(hook.method, "POST");
    EXPECT_EQ(hook.path, "/hooks/vistrel");
    EXPECT_TRUE(signatureHolds(hook));
    EXPECT_EQ(hook.headers.value("content-type"), "application/json");
    const QJsonObject am = jsonOf(hook);
    EXPECT_EQ(am["version"].toString(), "4");
    EXPECT_EQ(am["status"].toString(), "firing");
    EXPECT_EQ(am["receiver"].toString(), "Webhook desk");
    EXPECT_FALSE(am["groupKey"].toString().isEmpty());
    for (const char* f : {"groupLabels", "commonLabels", "commonAnnotations"}) EXPECT_TRUE(am[f].isObject()) << f;
    EXPECT_TRUE(am["externalURL"].isString());
    const QJsonArray alerts = am["alerts"].toArray();
    ASSERT_GT(alerts.size(), 100);
    EXPECT_GT(am["truncatedAlerts"].toInt(), 0);
    EXPECT_EQ(alerts.size() + am["truncatedAlerts"].toInt(), 501);
    EXPECT_LE(hook.body.size(), kindRow(channelKind::webhook).maxBytes);
    EXPECT_TRUE(am["commonAnnotations"].toObject()["summary"].toString().endsWith(
        QString(" and %1 more").arg(am["truncatedAlerts"].toInt())));
    const QJsonObject first = alerts[0].toObject();
    EXPECT_EQ(first["status"].toString(), "firing");
    EXPECT_EQ(first["labels"].toObject()["alertname"].toString(), "Networking error");
    EXPECT_EQ(first["labels"].toObject()["host"].toString(), "c0.rooms.example");
    EXPECT_EQ(first["labels"].toObject()["room"].toString(), "Building C-000");
    EXPECT_EQ(first["labels"].toObject()["poller"].toString(), "east");
    EXPECT_EQ(first["annotations"].toObject()["description"].toString(), "(111) connection refused");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(first["startsAt"].toString())
                    .hasMatch());
    EXPECT_EQ(first["endsAt"].toString(), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(first["fingerprint"].toString()).hasMatch());
    EXPECT_TRUE(first["generatorURL"].isString());

    // Slack: Block Kit, the building as one line, the device's text unable to mention anyone.
    const QJsonObject slack = jsonOf(receivers[1]->taken()[0]);
    const QString slackText = slack["blocks"].toArray()[1].toObject()["text"].toObject()["text"].toString();
    EXPECT_EQ(slack["blocks"].toArray()[0].toObject()["type"].toString(), "header");
    EXPECT_TRUE(slackText.contains("Building C: 500 rooms not answering since")) << slackText.toStdString();
    EXPECT_TRUE(slackText.contains("Annex &lt;!channel&gt;")) << slackText.toStdString();
    EXPECT_FALSE(slackText.contains("<!channel>"));
    EXPECT_LE(slackText.size(), 3000);
    // Teams: an Adaptive Card in the attachments, the texts as plain runs.
    const QJsonObject teams = jsonOf(receivers[2]->taken()[0]);
    EXPECT_EQ(teams["type"].toString(), "message");
    const QJsonObject attachment = teams["attachments"].toArray()[0].toObject();
    EXPECT_EQ(attachment["contentType"].toString(), "application/vnd.microsoft.card.adaptive");
    EXPECT_EQ(attachment["content"].toObject()["type"].toString(), "AdaptiveCard");
    const QByteArray card = QJsonDocument(attachment["content"].toObject()).toJson();
    EXPECT_TRUE(card.contains("\"TextRun\"")) << card.constData();
    EXPECT_TRUE(card.contains("Building C: 500 rooms not answering since"));
    // Matrix: PUT to the room with the message's own transaction id and the token.
    const alertReceiver::request mx = receivers[3]->taken()[0];
    EXPECT_EQ(mx.method, "PUT");
    EXPECT_TRUE(mx.path.startsWith("/_matrix/client/v3/rooms/%21ops%3Aexample.org/send/m.room.message/msg_"))
        << mx.path.constData();
    EXPECT_EQ(mx.headers.value("authorization"), "Bearer syt_matrix_token");
    EXPECT_EQ(jsonOf(mx)["msgtype"].toString(), "m.text");
    // ntfy: posted to the server's root, the topic, title, priority and tags inside.
    const alertReceiver::request nt = receivers[4]->taken()[0];
    EXPECT_EQ(nt.path, "/");
    const QJsonObject ntfy = jsonOf(nt);
    EXPECT_EQ(ntfy["topic"].toString(), "rooms-down");
    EXPECT_TRUE(ntfy["title"].toString().startsWith("Vistrel: 501 problems"));
    EXPECT_EQ(ntfy["priority"].toInt(), 4);
    EXPECT_EQ(ntfy["tags"].toArray()[0].toString(), "rotating_light");
    EXPECT_LE(nt.body.size(), kindRow(channelKind::ntfy).maxBytes + 1000);

    // They come back: one message more each, resolved.
    for (int i = 0; i < 500; ++i) {
        eventRecord e = down(QString("c%1.rooms.example").arg(i), QString("Building C-%1").arg(i));
        e.cleared = QDateTime::currentDateTimeUtc();
        fx.center.takeEvent("east", i + 1, e);
    }
    for (auto& r : receivers) ASSERT_TRUE(waitUntil([&] { return r->taken().size() == 2; }, 20000));
    const QJsonObject resolved = jsonOf(receivers[0]->taken()[1]);
    EXPECT_EQ(resolved["status"].toString(), "resolved");
    const QJsonObject cleared = resolved["alerts"].toArray()[0].toObject();
    EXPECT_EQ(cleared["status"].toString(), "resolved");
    EXPECT_NE(cleared["endsAt"].toString(), "0001-01-01T00:00:00Z");
    // The same room and kind: the same fingerprint; another message: another id.
    EXPECT_EQ(cleared["fingerprint"], first["fingerprint"]);
    EXPECT_NE(receivers[0]->taken()[1].headers.value("webhook-id"), hook.headers.value("webhook-id"));
    EXPECT_TRUE(signatureHolds(receivers[0]->taken()[1]));
    const QString slackBack =
        jsonOf(receivers[1]->taken()[1])["blocks"].toArray()[1].toObject()["text"].toObject()["text"].toString();
    EXPECT_TRUE(slackBack.contains("Building C: 500 rooms answering again")) << slackBack.toStdString();
    EXPECT_EQ(jsonOf(receivers[4]->taken()[1])["tags"].toArray()[0].toString(), "white_check_mark");
}

// An acknowledgement is news for the channels that were told of the problem; the next
// message names who took it on.
TEST(alertChannels, anAcknowledgementAppearsInTheNextMessage)
{
    channelsFixture fx;
    alertReceiver hook("127.0.23.185", port);
    fx.alerts.setChannels({channel(1, channelKind::webhook, "127.0.23.185")});
    fx.center.openProgramEvent("Projector lamp failed", "Room 101");
    ASSERT_TRUE(waitUntil([&] { return hook.taken().size() == 1; }));
    ASSERT_EQ(fx.center.acknowledge({fx.center.events().back().id}, "on my way", 0), 1);
    ASSERT_TRUE(waitUntil([&] { return hook.taken().size() == 2; }));
    const QJsonObject a = jsonOf(hook.taken()[1])["alerts"].toArray()[0].toObject();
    EXPECT_EQ(a["status"].toString(), "firing");
    EXPECT_TRUE(a["annotations"].toObject()["acknowledgement"].toString().contains("on my way"));
    EXPECT_FALSE(a["annotations"].toObject()["acknowledged_by"].toString().isEmpty());
    EXPECT_EQ(a["fingerprint"], jsonOf(hook.taken()[0])["alerts"].toArray()[0].toObject()["fingerprint"]);

    // Opened and acknowledged before its message goes: told once, acknowledged.
    fx.center.openProgramEvent("Projector fan failed", "Room 102");
    ASSERT_EQ(fx.center.acknowledge({fx.center.events().back().id}, "seen", 0), 1);
    ASSERT_TRUE(waitUntil([&] { return hook.taken().size() == 3; }));
    const QJsonArray both = jsonOf(hook.taken()[2])["alerts"].toArray();
    ASSERT_EQ(both.size(), 1);
    EXPECT_TRUE(both[0].toObject()["annotations"].toObject()["acknowledgement"].toString().contains("seen"));
}

// A message's id is made from what it tells: two pollers that tell a channel the same news of
// one problem (each its own centre and queue) make one id, which the receiver's idempotency
// key holds; another phase of it, or another channel, makes another.
TEST(alertChannels, theSameNewsMakesTheSameIdWhoeverTellsIt)
{
    channelsFixture east, west;
    alertReceiver toEast("127.0.23.220", port), toWest("127.0.23.221", port);
    east.alerts.setChannels({channel(4, channelKind::webhook, "127.0.23.220")});
    west.alerts.setChannels({channel(4, channelKind::webhook, "127.0.23.221")});
    east.alerts.setPollerName("east");
    west.alerts.setPollerName("west");
    eventRecord e = down("c101.example", "C-101");
    e.opened = QDateTime::fromMSecsSinceEpoch(1780000000000, Qt::UTC);
    east.center.takeEvent("east", 7, e);
    west.center.takeEvent("east", 7, e);
    ASSERT_TRUE(waitUntil([&] { return toEast.taken().size() == 1 && toWest.taken().size() == 1; }));
    const QByteArray opening = toEast.taken()[0].headers.value("webhook-id");
    EXPECT_EQ(toWest.taken()[0].headers.value("webhook-id"), opening);
    EXPECT_TRUE(opening.startsWith("msg_")) << opening.toStdString();
    // The bodies differ (each names itself): the id is the news, not the bytes.
    EXPECT_NE(toEast.taken()[0].body, toWest.taken()[0].body);

    ASSERT_EQ(east.center.acknowledge({east.center.events().back().id}, "on my way", 0), 1);
    ASSERT_TRUE(waitUntil([&] { return toEast.taken().size() == 2; }));
    EXPECT_NE(toEast.taken()[1].headers.value("webhook-id"), opening);
    e.cleared = e.opened.addSecs(600);
    east.center.takeEvent("east", 7, e);
    west.center.takeEvent("east", 7, e);
    ASSERT_TRUE(waitUntil([&] { return toEast.taken().size() == 3 && toWest.taken().size() == 2; }));
    const QByteArray clear = toEast.taken()[2].headers.value("webhook-id");
    EXPECT_EQ(toWest.taken()[1].headers.value("webhook-id"), clear);
    EXPECT_NE(clear, opening);
    EXPECT_NE(alertDispatcher::messageId(5, {"c101.example opened 1"}),
              alertDispatcher::messageId(4, {"c101.example opened 1"}));

    // A room handed to another poller, which goes on with its outage: its clearing here, as
    // it leaves, is told to nobody.
    e = down("c102.example", "C-102");
    west.center.takeEvent("east", 8, e);
    ASSERT_TRUE(waitUntil([&] { return toWest.taken().size() == 3; }));
    west.alerts.handOver({"c102.example"});
    e.cleared = QDateTime::currentDateTimeUtc();
    west.center.takeEvent("east", 8, e);
    waitUntil([] { return false; }, 1000); // past the gathering
    EXPECT_EQ(toWest.taken().size(), 3);
}

// 500, 429 with Retry-After, a dropped connection and a slow answer: each message is tried
// again under its own id until taken, in the order made, never taken twice; Retry-After
// holds the next try back longer than the usual pause.
TEST(alertChannels, retriesKeepTheOrderNeverPostTwiceAndWaitAsRetryAfterAsks)
{
    channelsFixture fx;
    alertReceiver hook("127.0.23.186", port);
    fx.alerts.setChannels({channel(1, channelKind::webhook, "127.0.23.186")});
    alertDelivery& d = *fx.alerts.delivery(1);
    hook.tell(alertReceiver::status(500));
    hook.tell(alertReceiver::status(429, "Retry-After: 120\r\n"));
    hook.tell(alertReceiver::dropped());
    hook.tell({200, {}, "ok", 1500, false}); // slow, but it comes
    for (const char* what : {"first", "second", "third"})
        ASSERT_TRUE(d.enqueue(what, QByteArray("{\"m\":\"") + what + "\"}"));
    // The first try fails at once; the pause is the clock's.
    ASSERT_TRUE(waitUntil([&] { return hook.requests().size() == 1; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(hook.requests().size(), 1);
    fx.shiftMs += alertDelivery::pauseMs(1);
    ASSERT_TRUE(waitUntil([&] { return hook.requests().size() == 2; })); // the 429
    // The pause after two failures would be over; Retry-After asks for two minutes.
    fx.shiftMs += alertDelivery::pauseMs(2) + 1000;
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(hook.requests().size(), 2);
    fx.shiftMs += 120000;
    ASSERT_TRUE(waitUntil([&] { return hook.requests().size() == 3; })); // dropped
    fx.shiftMs += alertDelivery::pauseMs(3);
    ASSERT_TRUE(waitUntil([&] { return hook.taken().size() == 3; }, 20000));

    QStringList order;
    QSet<QByteArray> ids;
    for (const auto& r : hook.taken()) {
        order << jsonOf(r)["m"].toString();
        ids.insert(r.headers.value("webhook-id"));
    }
    EXPECT_EQ(order, QStringList({"first", "second", "third"}));
    EXPECT_EQ(ids.size(), 3);
    // Every try of the first message carried its one id.
    QSet<QByteArray> firstIds;
    for (int i = 0; i < 4; ++i) firstIds.insert(hook.requests()[i].headers.value("webhook-id"));
    EXPECT_EQ(firstIds.size(), 1);
    ASSERT_EQ(d.log().size(), 6u);
    EXPECT_EQ(d.log()[0].code, 500);
    EXPECT_EQ(d.log()[1].code, 429);
    EXPECT_EQ(d.log()[2].code, 0);
    EXPECT_EQ(d.log()[3].code, 200);
    EXPECT_EQ(d.log()[3].tries, 4);
    EXPECT_EQ(d.log()[3].what, "first");
    EXPECT_EQ(d.waiting(), 0u);
}

// The program ends while a channel is failing: the next start sends what waited, in its
// order and under the same ids. The queue's files are the user's alone and a link planted
// among them is not followed.
TEST(alertChannels, aRestartInTheMiddleOfRetriesLosesNothing)
{
    testsupport::tempUserDirs dirs;
    const QString folder = dirs.dataHome() + "/alerts/1";
    alertReceiver hook("127.0.23.187", port);
    hook.always(alertReceiver::status(503));
    QByteArray firstId;
    {
        eventCenter center;
        alertDispatcher alerts(center);
        alerts.setQueueFolder(dirs.dataHome() + "/alerts");
        alerts.setChannels({channel(1, channelKind::webhook, "127.0.23.187")});
        alertDelivery& d = *alerts.delivery(1);
        ASSERT_TRUE(d.enqueue("one", "{\"m\":1}"));
        ASSERT_TRUE(d.enqueue("two", "{\"m\":2}"));
        ASSERT_TRUE(waitUntil([&] { return hook.requests().size() == 1 && !d.busy(); }));
        firstId = hook.requests()[0].headers.value("webhook-id");
    }
    struct stat sb {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    const QStringList files = QDir(folder).entryList({"*.msg"}, QDir::Files);
    ASSERT_EQ(files.size(), 2);
    ASSERT_EQ(::stat(QFile::encodeName(folder + '/' + files[0]).constData(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    QFile outside(dirs.root() + "/outside.msg");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(alertQueue::encode({999, "msg_planted", 0, "planted", "{}", 0}));
    outside.close();
    ASSERT_TRUE(QFile::link(outside.fileName(), folder + "/000000000003.msg"));

    hook.clearAlways();
    eventCenter center;
    alertDispatcher alerts(center);
    alerts.setQueueFolder(dirs.dataHome() + "/alerts");
    alerts.setChannels({channel(1, channelKind::webhook, "127.0.23.187")});
    ASSERT_TRUE(waitUntil([&] { return hook.taken().size() == 2; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(hook.taken().size(), 2);
    EXPECT_EQ(hook.taken()[0].body, "{\"m\":1}");
    EXPECT_EQ(hook.taken()[0].headers.value("webhook-id"), firstId);
    EXPECT_EQ(hook.taken()[1].body, "{\"m\":2}");
    // The log goes on from the last run's, and the try before the restart counts.
    const auto& log = alerts.delivery(1)->log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].code, 503);
    EXPECT_EQ(log[0].what, "one");
    EXPECT_EQ(log[1].code, 200);
    EXPECT_EQ(log[1].tries, 2);
    EXPECT_TRUE(QFileInfo(folder + "/000000000003.msg").isSymLink()); // left where it is
}

// A channel that answers 500 for an hour: each message given up is a line of the audit
// trail, the channel's failure one event, closed when it takes a message again.
TEST(alertChannels, aChannelFailingForAnHourIsOneEventNotOnePerMessage)
{
    channelsFixture fx;
    alertReceiver hook("127.0.23.188", port);
    hook.always(alertReceiver::status(500));
    fx.alerts.setChannels({channel(1, channelKind::webhook, "127.0.23.188", "Help desk")});
    alertDelivery& d = *fx.alerts.delivery(1);
    const auto failing = [&] {
        int n = 0;
        for (const eventRecord& e : fx.center.events()) n += e.kind == "Alert channel Help desk failing";
        return n;
    };
    // A message every ten minutes for two hours, the clock moving a minute at a time.
    for (int minute = 0; minute <= 120; ++minute) {
        if (minute % 10 == 0) {
            ASSERT_TRUE(d.enqueue(QString("message %1").arg(minute), "{}"));
        }
        fx.shiftMs = qint64(minute) * 60000;
        waitUntil([&] { return !d.busy(); });
        waitUntil([] { return false; }, 40);
    }
    ASSERT_TRUE(waitUntil([&] { return !d.busy(); }));
    EXPECT_EQ(failing(), 1);
    const int gaveUp = int(fx.audit.filter("gave up").size());
    EXPECT_GE(gaveUp, 1);
    EXPECT_TRUE(fx.audit.filter("gave up")[0].startsWith("Alert channel Help desk: gave up \"message 0\""))
        << fx.audit.join('\n').toStdString();
    const eventRecord* open = nullptr;
    for (const eventRecord& e : fx.center.events())
        if (e.kind == "Alert channel Help desk failing") open = &e;
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isOpen());
    EXPECT_TRUE(open->detail.startsWith("Alert channel Help desk failing since ")) << open->detail.toStdString();
    EXPECT_LT(d.log().size(), 90u); // the back-off held the tries down

    hook.clearAlways();
    fx.shiftMs += alertDelivery::maxPauseMs;
    ASSERT_TRUE(waitUntil([&] { return d.waiting() == 0; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return fx.center.openCount() == 0; }));
    EXPECT_EQ(failing(), 1);
}

// Escalation: the desk at once, on-call after 15 minutes, the manager after 60, each only
// while the problem is open, unacknowledged and not in maintenance.
TEST(alertChannels, escalationFiresAtItsMinutesAndNotAfterAnAcknowledgement)
{
    channelsFixture fx;
    alertReceiver desk("127.0.23.189", port), oncall("127.0.23.190", port), manager("127.0.23.191", port);
    alertChannel d = channel(1, channelKind::webhook, "127.0.23.189", "Desk");
    alertChannel o = channel(2, channelKind::webhook, "127.0.23.190", "On call");
    o.afterMinutes = 15;
    alertChannel m = channel(3, channelKind::webhook, "127.0.23.191", "Manager");
    m.afterMinutes = 60;
    fx.alerts.setChannels({d, o, m});
    fx.center.openProgramEvent("Projector A failed", "");
    fx.center.openProgramEvent("Projector B failed", "");
    const qint64 a = fx.center.events()[0].id;
    ASSERT_TRUE(waitUntil([&] { return desk.taken().size() == 1; }));
    EXPECT_EQ(fx.alerts.escalationsWaiting(), 4u);

    fx.shiftMs = 14 * 60000;
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(oncall.requests().size(), 0);
    fx.shiftMs = 15 * 60000 + 1000;
    ASSERT_TRUE(waitUntil([&] { return oncall.taken().size() == 1; }));
    const QJsonArray escalated = jsonOf(oncall.taken()[0])["alerts"].toArray();
    ASSERT_EQ(escalated.size(), 2);
    EXPECT_TRUE(escalated[0].toObject()["annotations"].toObject()["escalation"].toString().contains("15 minutes"));

    ASSERT_EQ(fx.center.acknowledge({a}, "taken", 0), 1);
    fx.shiftMs = 61 * 60000;
    ASSERT_TRUE(waitUntil([&] { return manager.taken().size() == 1; }));
    const QJsonArray toManager = jsonOf(manager.taken()[0])["alerts"].toArray();
    ASSERT_EQ(toManager.size(), 1);
    EXPECT_EQ(toManager[0].toObject()["labels"].toObject()["alertname"].toString(), "Projector B failed");
    EXPECT_EQ(fx.alerts.escalationsWaiting(), 0u);

    // The clear reaches every channel that heard of the problem.
    fx.center.closeProgramEvent("Projector B failed");
    ASSERT_TRUE(waitUntil([&] { return manager.taken().size() == 2; }));
    EXPECT_EQ(jsonOf(manager.taken()[1])["status"].toString(), "resolved");
    ASSERT_TRUE(waitUntil([&] { return oncall.taken().size() == 3; })); // the acknowledgement, the clear
}

// Messages past their kind's size are cut with "and N more"; a channel takes only its
// kinds and rooms.
TEST(alertChannels, aLongMessageIsCutAndAChannelTakesOnlyItsRoomsAndKinds)
{
    std::vector<alertChange> changes;
    for (int i = 0; i < 300; ++i) {
        eventRecord e = down(QString("r%1.example").arg(i), QString("Room %1").arg(i));
        e.detail = QString(40, QChar('x'));
        changes.push_back({alertChange::opened, e});
    }
    for (channelKind k : {channelKind::slack, channelKind::matrix, channelKind::ntfy, channelKind::teams}) {
        const alertChannel c = channel(1, k, "127.0.0.1");
        const alertBody b = alertMessage::build(c, changes, nullptr, QDateTime::currentDateTimeUtc());
        EXPECT_LE(b.body.size(), kindRow(k).maxBytes + 2000) << kindRow(k).name;
        EXPECT_TRUE(QRegularExpression("and \\d+ more").match(QString::fromUtf8(b.body)).hasMatch()) << kindRow(k).name;
    }

    channelsFixture fx;
    alertReceiver hook("127.0.23.192", port);
    alertChannel c = channel(1, channelKind::webhook, "127.0.23.192");
    c.rooms = maintenanceWindow::choice::hosts;
    c.hosts = {"b1.example"};
    c.kinds = {"Networking error"};
    c.clears = false;
    fx.alerts.setChannels({c});
    fx.center.takeEvent("east", 1, down("a1.example", "A1"));
    fx.center.takeEvent("east", 2, down("b1.example", "B1", "Lamp near end of life"));
    fx.center.takeEvent("east", 3, down("b1.example", "B1"));
    ASSERT_TRUE(waitUntil([&] { return hook.taken().size() == 1; }));
    const QJsonArray alerts = jsonOf(hook.taken()[0])["alerts"].toArray();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].toObject()["labels"].toObject()["host"].toString(), "b1.example");
    EXPECT_EQ(alerts[0].toObject()["labels"].toObject()["alertname"].toString(), "Networking error");
    eventRecord back = down("b1.example", "B1");
    back.cleared = QDateTime::currentDateTimeUtc();
    fx.center.takeEvent("east", 3, back);
    waitUntil([] { return false; }, 800);
    EXPECT_EQ(hook.requests().size(), 1); // clears not taken
}

// Each kind's rate: Slack one message a second, ntfy a burst of 60 then one each 5 s.
TEST(alertChannels, eachKindKeepsItsRate)
{
    channelsFixture fx;
    alertReceiver slack("127.0.23.194", port), ntfy("127.0.23.195", port);
    fx.alerts.setChannels(
        {channel(1, channelKind::slack, "127.0.23.194"), channel(2, channelKind::ntfy, "127.0.23.195")});
    alertDelivery& s = *fx.alerts.delivery(1);
    alertDelivery& n = *fx.alerts.delivery(2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.enqueue("slack", "{}"));
    for (int i = 0; i < 62; ++i) ASSERT_TRUE(n.enqueue("ntfy", "{}"));
    ASSERT_TRUE(waitUntil([&] { return ntfy.taken().size() == 60; }, 30000));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(slack.taken().size(), 1); // the clock stands still
    EXPECT_EQ(ntfy.taken().size(), 60);
    fx.shiftMs += 1000;
    ASSERT_TRUE(waitUntil([&] { return slack.taken().size() == 2; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(ntfy.taken().size(), 60);
    fx.shiftMs += 4000;
    ASSERT_TRUE(waitUntil([&] { return ntfy.taken().size() == 61; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(ntfy.taken().size(), 61);
    EXPECT_EQ(slack.taken().size(), 3);
}

// A receiver's answer as the delivery reads it.
TEST(alertChannels, anAnswersStatusRetryAfterAndTextAreReadWithinBounds)
{
    const QDateTime now(QDate(2026, 5, 4), QTime(9, 0, 0), Qt::UTC);
    struct row {
        const char* headers;
        const char* body;
        int code;
        qint64 retryAfterMs;
        alertAnswer::verdict verdict;
    };
    const row rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", "ok", 200, -1, alertAnswer::delivered},
        {"HTTP/1.1 204 No Content\r\n\r\n", "", 204, -1, alertAnswer::delivered},
        {"HTTP/1.1 429 Too Many\r\nretry-after: 30\r\n\r\n", "", 429, 30000, alertAnswer::retry},
        {"HTTP/1.1 503 x\r\nRetry-After: Mon, 04 May 2026 09:02:00 GMT\r\n\r\n", "", 503, 120000, alertAnswer::retry},
        {"HTTP/1.1 503 x\r\nRetry-After: 99999999999999\r\n\r\n", "", 503, alertAnswer::maxRetryAfterMs,
         alertAnswer::retry},
        {"HTTP/1.1 503 x\r\nRetry-After: soon\r\n\r\n", "", 503, -1, alertAnswer::retry},
        // Only the last header block counts (after 100 Continue).
        {"HTTP/1.1 100 Continue\r\nRetry-After: 5\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", "no such hook", 404, -1,
         alertAnswer::refused},
        {"HTTP/1.1 408 Timeout\r\n\r\n", "", 408, -1, alertAnswer::retry},
        {"garbage", "", 0, -1, alertAnswer::retry},
    };
    for (const row& r : rows) {
        const alertAnswer a = alertAnswer::read(r.headers, r.body, now);
        EXPECT_EQ(a.code, r.code) << r.headers;
        EXPECT_EQ(a.retryAfterMs, r.retryAfterMs) << r.headers;
        EXPECT_EQ(a.judge(), r.verdict) << r.headers;
    }
    const alertAnswer noisy =
        alertAnswer::read("HTTP/1.1 500 x\r\n\r\n", "line\r\n\x1b[31mred\x1b[0m" + QByteArray(500, 'x'), now);
    EXPECT_LE(noisy.text.size(), 200);
    EXPECT_FALSE(noisy.text.contains(QChar(0x1b)));
    EXPECT_FALSE(noisy.text.contains('\n'));
}

// TLS as the mail client has it: a receiver whose certificate the system does not trust
// takes nothing, until the Alerts' CA file names it.
TEST(alertChannels, anHttpsReceiverIsTrustedOnlyThroughTheCaFile)
{
    channelsFixture fx;
    const QString cert = fx.dirs.root() + "/receiver.pem", key = fx.dirs.root() + "/receiver.key";
    ASSERT_EQ(testsupport::makeSelfSigned("127.0.23.196", cert, key), "");
    alertReceiver hook("127.0.23.196", 8443, cert, key);
    ASSERT_TRUE(hook.listening());
    alertChannel c = channel(1, channelKind::webhook, "127.0.23.196");
    c.target = "https://127.0.23.196:8443/hooks/vistrel";
    fx.alerts.setChannels({c});
    std::optional<alertAnswer> answer;
    fx.alerts.sendTest(c, [&](const alertAnswer& a) { answer = a; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_EQ(answer->code, 0);
    EXPECT_EQ(answer->judge(), alertAnswer::retry);
    EXPECT_FALSE(answer->error.contains("hooks/vistrel")) << answer->error.toStdString();
    EXPECT_TRUE(hook.requests().isEmpty());

    alertSettings s = fx.center.settings();
    s.caFile = cert;
    fx.center.applySettings(s);
    answer.reset();
    fx.alerts.sendTest(c, [&](const alertAnswer& a) { answer = a; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_EQ(answer->code, 200) << answer->shown().toStdString();
    ASSERT_EQ(hook.taken().size(), 1);
    EXPECT_TRUE(hook.taken()[0].body.contains("Test of the alert channel"));
}

// A problem of a room in maintenance is told to nobody, and to the channels when the
// window ends with it still open; its escalation waits for the window's end too.
TEST(alertChannels, aRoomInMaintenanceIsToldWhenItsWindowEnds)
{
    channelsFixture fx;
    alertReceiver desk("127.0.23.197", port), oncall("127.0.23.198", port);
    alertChannel o = channel(2, channelKind::webhook, "127.0.23.198", "On call");
    o.afterMinutes = 10;
    fx.alerts.setChannels({channel(1, channelKind::webhook, "127.0.23.197", "Desk"), o});
    maintenanceWindow w;
    w.id = 1;
    w.name = "Summer works";
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = {"m1.example", "m2.example"};
    w.from = QDateTime::currentDateTimeUtc().addSecs(-60);
    w.to = QDateTime::currentDateTimeUtc().addSecs(3600);
    fx.center.setMaintenanceWindows({w});
    fx.center.takeEvent("east", 1, down("m1.example", "M1"));
    fx.center.takeEvent("east", 2, down("other.example", "Other"));
    ASSERT_TRUE(waitUntil([&] { return desk.taken().size() == 1; }));
    EXPECT_FALSE(desk.taken()[0].body.contains("m1.example"));
    fx.shiftMs = 11 * 60000; // the step of "other" is due, m1's never began
    ASSERT_TRUE(waitUntil([&] { return oncall.taken().size() == 1; }));
    EXPECT_FALSE(oncall.taken()[0].body.contains("m1.example"));

    fx.center.setMaintenanceWindows({});
    ASSERT_TRUE(waitUntil([&] { return desk.taken().size() == 2; }));
    const QJsonObject a = jsonOf(desk.taken()[1])["alerts"].toArray()[0].toObject();
    EXPECT_EQ(a["labels"].toObject()["host"].toString(), "m1.example");
    EXPECT_EQ(a["annotations"].toObject()["maintenance"].toString(), "Summer works");
    // Open more than ten minutes by the clock: its step follows at once.
    ASSERT_TRUE(waitUntil([&] { return oncall.taken().size() == 2; }));
    EXPECT_TRUE(oncall.taken()[1].body.contains("m1.example"));
}
