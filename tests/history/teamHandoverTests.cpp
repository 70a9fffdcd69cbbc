// A room's open events handed over with the room: the poller the assignment names takes up
// the events another poller opened there (vistrel.take_events), under their opener's name
// and number, their acknowledgements kept; it alone closes them (vistrel.close_taken), and
// the poller that opened them, back, neither closes nor changes them through its history.
// Then every part real (two pollers in database mode on a simulated room, the broker, the
// database and a webhook receiver on loopback): the serving poller killed while an
// acknowledged outage is open, the receiver has its opening once and, from the successor,
// its clear once.
#include "historyDb.h"

#include "events/alertChannel.h"
#include "history/pgAlertChannels.h"
#include "history/pgConnectionFile.h"
#include "history/pgEventHandover.h"
#include "history/pgHistoryStore.h"
#include "team/sealedBox.h"
#include "tests/support/alertReceiver.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

using namespace historytest;
using testsupport::waitUntil;

namespace {

constexpr login handA{"hand-a", "hand a's secret"};
constexpr login handB{"hand-b", "hand b's secret"};
constexpr login handOperator{"hand-operator", "hand operator"};

QByteArray sql(const QByteArray& statements)
{
    QByteArray out;
    const QString e = server().runSql(statements, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// The site's list, leases and settings go with the test: the other tests of the list read
// every site's.
void leaveSite(const QByteArray& name)
{
    const QByteArray site = "(SELECT id FROM vistrel.sites WHERE name = '" + name + "')";
    sql("DELETE FROM vistrel.room_list WHERE site = " + site + "; DELETE FROM vistrel.poller_leases WHERE site = " +
        site + "; DELETE FROM vistrel.site_settings WHERE site = " + site);
}

QByteArray beat(pgConnection& c, QString& why)
{
    const auto r = c.query("SELECT array_to_string(rooms, ' ') FROM vistrel.poller_beat('hand', NULL, true)", {}, why);
    return r && r->rows() == 1 ? r->value(0, 0) : QByteArray();
}

// A's history store, as its shipper writes it.
struct store {
    explicit store(const login& who)
    {
        pgConnectionFile f;
        error = f.read(connectionFile(dir, who));
        if (error.isEmpty()) error = s.open(f, QStringLiteral("hand"), QString::fromLatin1(who.name));
    }
    QTemporaryDir dir;
    pgHistoryStore s;
    QString error;
};

eventRecord event(qint64 id, const char* host, const QDateTime& opened)
{
    eventRecord e;
    e.id = id;
    e.host = QString::fromLatin1(host);
    e.roomName = QStringLiteral("Room ") + e.host;
    e.kind = QStringLiteral("Networking error");
    e.detail = QStringLiteral("(111) connection refused");
    e.opened = opened;
    return e;
}

QStringList taken(pgConnection& c, const char* host, QString& why, QList<pgEventHandover::handed>* out = nullptr)
{
    QList<pgEventHandover::handed> got;
    QStringList said;
    if (!pgEventHandover::take(c, QStringLiteral("hand"), QString::fromLatin1(host), got, why)) return {"failed"};
    for (const auto& h : got) said << h.opener + '/' + QString::number(h.event.id) + ' ' + h.event.kind;
    if (out) *out = got;
    return said;
}

} // namespace

TEST(eventHandover, theRoomsPollerNowTakesItsOpenEventsKeepsTheirAcknowledgementAndAloneClosesThem)
{
    ASSERT_EQ(
        makeDatabase({"--failover-delay", "30", "hand", "poller:hand-a", "poller:hand-b", "operator:hand-operator"},
                     QByteArray(handA.password) + "\n" + handB.password + "\n" + handOperator.password + "\n"),
        "");
    const auto leave = qScopeGuard([] { leaveSite("hand"); });
    pgConnection op, a, b;
    QString why;
    for (auto [conn, who] : {std::pair{&op, handOperator}, {&a, handA}, {&b, handB}})
        ASSERT_TRUE(connectAs(*conn, who, why)) << who.name << ": " << why.toStdString();
    ASSERT_TRUE(op.query("INSERT INTO vistrel.room_list (site, host) SELECT s.id, h FROM vistrel.sites s, "
                         "unnest(ARRAY['r1', 'r2']) h WHERE s.name = 'hand'",
                         {}, why))
        << why.toStdString();
    ASSERT_EQ(beat(a, why), "r1 r2") << why.toStdString();
    ASSERT_EQ(beat(b, why), "r2") << why.toStdString();

    // A's outage on r1 and its earlier one on r2 (r2 is B's now), written as its shipper
    // writes them; an operator acknowledges the one on r1.
    store shipA(handA);
    ASSERT_EQ(shipA.error, "");
    const QDateTime opened = QDateTime::currentDateTimeUtc().addSecs(-60);
    pgHistoryBatch round;
    round.events = {event(1, "r1", opened), event(2, "r2", opened)};
    round.eventsDone = 2;
    ASSERT_EQ(shipA.s.write(round), "");
    ASSERT_TRUE(op.query("INSERT INTO vistrel.acks (site, poller, event, comment) SELECT p.site, p.id, 1, 'on my "
                         "way' FROM vistrel.pollers p WHERE p.name = 'hand-a'",
                         {}, why))
        << why.toStdString();

    // Only the poller the assignment names takes a room's events: B takes A's on r2, nothing
    // of r1 (A's) yet; A takes nothing of its own room.
    EXPECT_EQ(taken(b, "r1", why), QStringList()) << why.toStdString();
    EXPECT_EQ(taken(a, "r1", why), QStringList()) << why.toStdString();
    EXPECT_EQ(taken(b, "r2", why), QStringList{"hand-a/2 Networking error"}) << why.toStdString();

    // A silent past the delay: B is given r1 and takes its event, under A's name and
    // number, the acknowledgement as it was; asked again (a restart) it has it still.
    ASSERT_EQ(sql("UPDATE vistrel.poller_leases SET beat = beat - interval '31 seconds' WHERE poller = (SELECT id "
                  "FROM vistrel.pollers WHERE name = 'hand-a')"),
              "");
    ASSERT_EQ(beat(b, why), "r1 r2") << why.toStdString();
    QList<pgEventHandover::handed> onR1;
    EXPECT_EQ(taken(b, "r1", why, &onR1), QStringList{"hand-a/1 Networking error"}) << why.toStdString();
    ASSERT_EQ(onR1.size(), 1);
    EXPECT_EQ(onR1[0].event.opened.toMSecsSinceEpoch(), opened.toMSecsSinceEpoch());
    EXPECT_EQ(onR1[0].event.roomName, "Room r1");
    EXPECT_EQ(taken(b, "r1", why), QStringList{"hand-a/1 Networking error"}) << why.toStdString();
    const QByteArray acks = "SELECT count(*), coalesce(min(comment), '') FROM vistrel.acks WHERE site = (SELECT id "
                            "FROM vistrel.sites WHERE name = 'hand')";
    EXPECT_EQ(sql(acks), "1|on my way");

    // A back: its store's clearing of the events it no longer holds changes nothing (the
    // round goes through, its mark moves), nor does a statement of its own; A cannot close
    // through the function what it does not hold.
    pgHistoryBatch late;
    late.events = {event(1, "r1", opened), event(2, "r2", opened)};
    for (eventRecord& e : late.events) {
        e.cleared = QDateTime::currentDateTimeUtc();
        e.detail = QStringLiteral("changed");
    }
    late.eventsDone = 2;
    EXPECT_EQ(shipA.s.write(late), "");
    const auto mine = a.query("UPDATE vistrel.events SET cleared = now(), holder = NULL", {}, why);
    ASSERT_TRUE(mine) << why.toStdString();
    EXPECT_EQ(mine->affected(), 0);
    EXPECT_FALSE(pgEventHandover::close(a, QStringLiteral("hand"), onR1[0], why));
    EXPECT_EQ(why, "");
    // Nor does it write an event as another's.
    EXPECT_FALSE(a.query("INSERT INTO vistrel.events (site, poller, id, opened, host, room_name, kind, detail, holder) "
                         "SELECT p.site, p.id, 9, now(), 'r1', '', 'k', '', (SELECT id FROM vistrel.pollers WHERE "
                         "name = 'hand-b') FROM vistrel.pollers p WHERE p.name = 'hand-a'",
                         {}, why));
    a.exec("ROLLBACK", why);
    const QByteArray events = "SELECT count(*) FILTER (WHERE cleared IS NULL AND detail = '(111) connection "
                              "refused'), count(*) FROM vistrel.events WHERE site = (SELECT id FROM vistrel.sites "
                              "WHERE name = 'hand') AND host = 'r1'";
    EXPECT_EQ(sql(events), "1|1");
    EXPECT_EQ(sql(acks), "1|on my way");

    // B closes the one it holds when the condition clears: one event, its acknowledgement
    // gone with its clearing, as ever.
    onR1[0].event.cleared = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(pgEventHandover::close(b, QStringLiteral("hand"), onR1[0], why)) << why.toStdString();
    EXPECT_FALSE(pgEventHandover::close(b, QStringLiteral("hand"), onR1[0], why));
    EXPECT_EQ(sql(events), "0|1");
    EXPECT_EQ(sql(acks), "0|");
    EXPECT_EQ(taken(b, "r1", why), QStringList()) << why.toStdString();
}

// The rows a poller reads back are outside input: what a poller would not have written is
// refused with why, never taken.
TEST(eventHandover, aRowNoPollerWouldHaveWrittenIsRefused)
{
    const struct {
        QList<QByteArray> fields;
        bool taken;
    } cases[] = {
        {{"east", "7", "1700000000000", "Room", "Lamp failure", "detail"}, true},
        {{"east", "7", "1700000000000", "Room", "Lamp failure"}, false},
        {{"east/../x", "7", "1700000000000", "Room", "Lamp failure", ""}, false},
        {{"", "7", "1700000000000", "Room", "Lamp failure", ""}, false},
        {{"east", "0", "1700000000000", "Room", "Lamp failure", ""}, false},
        {{"east", "x", "1700000000000", "Room", "Lamp failure", ""}, false},
        {{"east", "7", "-5", "Room", "Lamp failure", ""}, false},
        {{"east", "7", "1700000000000", "Room", "", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.join(',').toStdString());
        pgEventHandover::handed h;
        QString why;
        EXPECT_EQ(pgEventHandover::readRow(c.fields, QStringLiteral("r1"), h, why), c.taken) << why.toStdString();
        EXPECT_EQ(why.isEmpty(), c.taken);
        if (c.taken) EXPECT_EQ(h.event.host, "r1");
    }
}

namespace {

constexpr login hoA{"ho-a", "ho a's secret"};
constexpr login hoB{"ho-b", "ho b's secret"};
constexpr login hoOperator{"ho-operator", "ho operator's secret"};
const QString hoRoom = QStringLiteral("127.0.44.90");

// What the receiver took of the room: each message's id, status and the poller it names.
struct received {
    QByteArray id, status, poller;
};
QList<received> receivedOf(const testsupport::alertReceiver& hook, const QString& host)
{
    QList<received> out;
    for (const auto& r : hook.taken()) {
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        for (const QJsonValue& a : o.value("alerts").toArray()) {
            const QJsonObject labels = a.toObject().value("labels").toObject();
            if (labels.value("host").toString() != host) continue;
            out.append({r.headers.value("webhook-id"), a.toObject().value("status").toString().toUtf8(),
                        labels.value("poller").toString().toUtf8()});
        }
    }
    return out;
}

} // namespace

TEST(eventHandover, aKilledPollersAcknowledgedOutageGoesOnWithItsSuccessorAndTheReceiverHearsEachPhaseOnce)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    roomsim::roomSimulator sim;
    roomsim::roomConfig rc;
    rc.address = hoRoom;
    const int room = sim.addRoom(rc);
    ASSERT_TRUE(testsupport::startSimulator(sim));
    testsupport::mosquittoBroker broker{"127.0.44.5",
                                        {{{hoA.name, hoA.password, "poller", "ho"},
                                          {hoB.name, hoB.password, "poller", "ho"},
                                          {hoOperator.name, hoOperator.password, "operator", "ho"}}}};
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    const auto leave = qScopeGuard([] { leaveSite("ho"); });
    testsupport::alertReceiver hook(QStringLiteral("127.0.44.6"), 8080);
    ASSERT_TRUE(hook.listening());
    ASSERT_EQ(makeDatabase({"--failover-delay", "10", "ho", "poller:ho-a", "poller:ho-b", "operator:ho-operator"},
                           QByteArray(hoA.password) + "\n" + hoB.password + "\n" + hoOperator.password + "\n"),
              "");
    QTemporaryDir dir;
    pgConnection op;
    QString why;
    ASSERT_TRUE(connectAs(op, hoOperator, why)) << why.toStdString();
    ASSERT_TRUE(op.query("INSERT INTO vistrel.room_list (site, host, name) SELECT id, $1, 'Room 90' FROM "
                         "vistrel.sites WHERE name = 'ho'",
                         {hoRoom.toUtf8()}, why))
        << why.toStdString();
    auto start = [&](const login& who) {
        auto p = std::make_unique<testsupport::pollerProcess>(testsupport::pollerProcess::inDatabaseMode(
            broker.url(), broker.caPath(), QStringLiteral("ho"), QString::fromLatin1(who.name), who.password,
            connectionFile(dir, who)));
        QString said;
        EXPECT_TRUE(p->start(&said)) << said.toStdString();
        return p;
    };
    const QByteArray servedBy = "SELECT p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller "
                                "WHERE a.host = '127.0.44.90'";
    // A first, so that the room is its; then B, which the one room is not moved to.
    auto a = start(hoA);
    ASSERT_TRUE(waitUntil([&] { return sql(servedBy) == "ho-a"; }, 30000)) << a->output().toStdString();
    auto b = start(hoB);
    const QByteArray keys = "SELECT count(*) FROM vistrel.pollers WHERE name IN ('ho-a', 'ho-b') AND public_key IS "
                            "NOT NULL";
    ASSERT_TRUE(waitUntil([&] { return sql(keys) == "2"; }, 30000)) << b->output().toStdString();

    // The operator's channel, sealed to both pollers.
    pgAlertChannels::settings cs;
    cs.connectionFile = connectionFile(dir, hoOperator);
    cs.site = QStringLiteral("ho");
    cs.seal = [](const QByteArray& key, const QByteArray& context, const QByteArray& plain, QString& w) {
        QByteArray box;
        return sealedBox::seal(key, context, plain, box, w) ? box : QByteArray();
    };
    pgAlertChannels channels(cs);
    channels.start();
    ASSERT_TRUE(waitUntil([&] { return channels.mayChange(); }, 10000));
    alertChannel c;
    c.name = QStringLiteral("Help desk");
    c.target = "http://127.0.44.6:8080/hooks/desk";
    c.token = alertChannels::newSigningSecret();
    bool kept = false;
    QObject::connect(&channels, &pgAlertChannels::kept, [&] { kept = true; });
    channels.keep(c, true, QStringLiteral("Alert channel added"), QStringLiteral("Help desk (Webhook)"));
    ASSERT_TRUE(waitUntil([&] { return kept; }, 10000));
    for (auto* p : {a.get(), b.get()})
        ASSERT_TRUE(waitUntil([&] { return p->output().contains("(1 sending from this poller)"); }, 20000))
            << p->output().toStdString();

    // The room goes silent: A opens the outage, tells the receiver and writes it to the
    // database; an operator acknowledges it there.
    sim.setOnline(room, false);
    const QByteArray openRow = "SELECT p.name || '/' || e.id FROM vistrel.events e JOIN vistrel.pollers p ON p.id = "
                               "e.poller WHERE e.host = '127.0.44.90' AND e.cleared IS NULL";
    ASSERT_TRUE(
        waitUntil([&] { return sql(openRow).startsWith("ho-a/") && !receivedOf(hook, hoRoom).isEmpty(); }, 60000))
        << a->output().toStdString();
    const QByteArray opened = sql(openRow);
    ASSERT_TRUE(op.query("INSERT INTO vistrel.acks (site, poller, event, comment) SELECT p.site, p.id, $1, 'on my "
                         "way' FROM vistrel.pollers p WHERE p.name = 'ho-a'",
                         {opened.mid(5)}, why))
        << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return receivedOf(hook, hoRoom).size() >= 2; }, 30000)) << a->output().toStdString();

    // A killed: B is given the room and goes on with A's event, its acknowledgement kept; the
    // receiver hears nothing of it meanwhile.
    a->kill();
    ASSERT_TRUE(
        waitUntil([&] { return b->output().contains("127.0.44.90: 1 open events taken over with the room"); }, 60000))
        << b->output().toStdString();
    EXPECT_EQ(sql(servedBy), "ho-b");
    EXPECT_EQ(sql(openRow), opened);
    EXPECT_EQ(sql("SELECT p.name FROM vistrel.events e JOIN vistrel.pollers p ON p.id = e.holder WHERE e.host = "
                  "'127.0.44.90'"),
              "ho-b");
    const QByteArray acks = "SELECT count(*), coalesce(min(comment), '') FROM vistrel.acks WHERE site = (SELECT id "
                            "FROM vistrel.sites WHERE name = 'ho')";
    EXPECT_EQ(sql(acks), "1|on my way");
    waitUntil([] { return false; }, 7000); // past B's gathering and polls
    EXPECT_EQ(receivedOf(hook, hoRoom).size(), 2);

    // The room answers again: B closes the event (one in the database), and the receiver
    // hears the clear once, from B.
    sim.setOnline(room, true);
    ASSERT_TRUE(waitUntil([&] { return receivedOf(hook, hoRoom).size() >= 3; }, 60000)) << b->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return sql(openRow).isEmpty(); }, 30000)) << b->output().toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.events WHERE host = '127.0.44.90'"), "1");
    EXPECT_EQ(sql(acks), "0|");
    waitUntil([] { return false; }, 7000);
    const QList<received> got = receivedOf(hook, hoRoom);
    ASSERT_EQ(got.size(), 3);
    QSet<QByteArray> ids;
    for (const received& r : got) ids.insert(r.id);
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(got[0].status, "firing");
    EXPECT_EQ(got[0].poller, "ho-a");
    EXPECT_EQ(got[1].status, "firing"); // its acknowledgement
    EXPECT_EQ(got[2].status, "resolved");
    EXPECT_EQ(got[2].poller, "ho-b");
    EXPECT_FALSE(b->output().contains("opened its own")) << b->output().toStdString();
}
