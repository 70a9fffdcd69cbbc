// Secrets, transport and bounds of a team, every part real: mosquitto with TLS, a plain
// listener, a password file, an ACL and persistence (its mosquitto.db read back as bytes);
// a poller as a process (vistrel-poller) on rooms of the device simulator (127.0.61.x), one
// of which asks for a login; the main window as a console through File > Connect to Team....
// A room's password crosses the broker only sealed to its poller's key; plain MQTT is taken
// only when allowed, and then said; the stored broker password goes only where it was stored
// for; notes keep their bound and reach the notes file without control characters.
#include "teamHarness.h"

#include "app/dialogs/frmPassWord.h"
#include "poller/pollerKey.h"
#include "team/sealedBox.h"
#include "tests/support/linkPublish.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {
using testsupport::mosquittoBroker;
using testsupport::pollerProcess;
using testsupport::waitUntil;
using namespace teamtest;

const QString brokerAddress = QStringLiteral("127.0.61.1");
const QString otherBrokerAddress = QStringLiteral("127.0.61.2");
const QString site = QStringLiteral("campus");
const QString pollerName = QStringLiteral("poller");    // its broker user and id
const QString authHost = QStringLiteral("127.0.61.10"); // asks for admin / devicePassword
const QString panelHost = QStringLiteral("127.0.61.11");
const QByteArray devicePassword = "Sealed-dev1ce-Pa55";

mosquittoBroker::setup withPlainListener()
{
    mosquittoBroker::setup s;
    s.plainListener = true;
    return s;
}

// What a link heard, in order.
struct heardLog : QObject {
    explicit heardLog(mqttLink& l)
    {
        connect(&l, &mqttLink::connected, this, [this] { ++connects; });
        connect(&l, &mqttLink::published, this, [this](qint32 mid, qint32 rc) { acks[mid] = rc; });
        connect(&l, &mqttLink::message, this, [this](const QString& t, const QByteArray& p, bool) {
            messages.append({t, p});
        });
    }
    QList<QByteArray> on(const QString& topic) const
    {
        QList<QByteArray> out;
        for (const auto& [t, p] : messages)
            if (t == topic) out << p;
        return out;
    }
    int connects = 0;
    QMap<qint32, qint32> acks;
    QList<std::pair<QString, QByteArray>> messages;
};

class sealedTeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        roomsim::roomConfig auth;
        auth.address = authHost;
        auth.auth = roomsim::authKind::basic;
        auth.user = "admin";
        auth.password = devicePassword;
        authRoom = sim.addRoom(auth);
        roomsim::roomConfig panel;
        panel.address = panelHost;
        panelRoom = sim.addRoom(panel);
        ASSERT_TRUE(testsupport::startSimulator(sim));
        QFile f(lists.path() + "/north.mrl");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((authHost + ";2\r\n" + panelHost + ";2\r\n").toLatin1());
        f.close();
        // A viewer asks for everything; the operator's link hears its outcomes; a second
        // link of the poller's own login sees the commands as the poller gets them.
        viewerLog = std::make_unique<heardLog>(viewer);
        viewer.subscribe("vistrel/#", 1);
        ASSERT_TRUE(viewer.start(brokerLogin(broker, "viewer", passwordOf("viewer"))));
        operatorLog = std::make_unique<heardLog>(op);
        for (const QString& pattern : teamTopics::consoleSubscriptions(site, "operator")) op.subscribe(pattern, 1);
        ASSERT_TRUE(op.start(brokerLogin(broker, "operator", passwordOf("operator"))));
        commandLog = std::make_unique<heardLog>(commandReader);
        commandReader.subscribe(teamTopics::commandsFor(site, pollerName), 1);
        ASSERT_TRUE(commandReader.start(brokerLogin(broker, pollerName, passwordOf(pollerName))));
        ASSERT_TRUE(waitUntil(
            [&] { return viewerLog->connects > 0 && operatorLog->connects > 0 && commandLog->connects > 0; }, 30000));
    }
    void TearDown() override
    {
        viewer.stop();
        op.stop();
        commandReader.stop();
    }

    std::unique_ptr<pollerProcess> makePoller(const QString& url, const QStringList& more = {})
    {
        pollerProcess::setup s;
        s.list = lists.path() + "/north.mrl";
        s.brokerUrl = url;
        s.site = site;
        s.user = pollerName;
        s.password = passwordOf(s.user);
        s.caFile = url.startsWith("mqtts:") ? broker.caPath() : QString();
        s.moreArguments = more;
        return std::make_unique<pollerProcess>(s);
    }
    bool startPoller()
    {
        QString why;
        const bool ok = poller->start(&why);
        if (!ok) ADD_FAILURE() << why.toStdString();
        return ok;
    }
    QString dataDir() const { return poller->folder() + "/poller"; }
    static QString commandTopic(const QString& host) { return teamTopics::command(site, pollerName, "operator", host); }

    // The newest presence of the poller the viewer heard (false when none).
    bool presence(teamMessages::presenceMsg& p) const
    {
        const auto got = viewerLog->on(teamTopics::presence(site, pollerName));
        QString why;
        return !got.isEmpty() && teamMessages::decodePresence(got.last(), p, why);
    }
    bool lastState(const QString& host, teamMessages::roomStateMsg& out) const
    {
        const auto got = viewerLog->on(teamTopics::roomState(site, pollerName, host));
        QString why;
        return !got.isEmpty() && teamMessages::decodeRoomState(got.last(), out, why);
    }
    QList<teamMessages::outcomeMsg> outcomes(const QString& host, const QString& id) const
    {
        QList<teamMessages::outcomeMsg> out;
        for (const QByteArray& p : operatorLog->on(teamTopics::outcome(site, pollerName, "operator", host))) {
            teamMessages::outcomeMsg o;
            QString why;
            if (teamMessages::decodeOutcome(p, o, why) && o.id == id) out << o;
        }
        return out;
    }
    // The last outcome of a command once it has one that ends it.
    std::optional<teamMessages::outcomeMsg> finished(const QString& host, const QString& id)
    {
        std::optional<teamMessages::outcomeMsg> last;
        waitUntil(
            [&] {
                const auto all = outcomes(host, id);
                if (all.isEmpty()) return false;
                const auto s = all.last().state;
                if (s == teamMessages::outcomeState::accepted || s == teamMessages::outcomeState::progress)
                    return false;
                last = all.last();
                return true;
            },
            30000);
        return last;
    }
    // Published as the operator (QoS 1, not retained), taken by the broker.
    void publishAsOperator(const QString& topic, const QByteArray& payload)
    {
        const qint32 mid = queued(op, topic, payload, 1, false);
        ASSERT_GT(mid, 0);
        ASSERT_TRUE(waitUntil([&] { return operatorLog->acks.contains(mid); }, 30000));
        ASSERT_TRUE(mqttLink::delivered(operatorLog->acks.value(mid)));
    }
    QString credentialsCommand(const QByteArray& key, const QString& host, const QByteArray& password,
                               const std::function<void(teamMessages::commandMsg&)>& change = {})
    {
        teamMessages::commandMsg c;
        c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        c.by = "operator";
        c.kind = teamMessages::commandKind::credentials;
        QString why;
        EXPECT_TRUE(
            teamMessages::sealCredentials(key, c.id, host, "admin", QString::fromLatin1(password), c.sealed, why))
            << why.toStdString();
        if (change) change(c);
        publishAsOperator(commandTopic(host), teamMessages::encodeCommand(c));
        return c.id;
    }
    // The operator types the room's new password (Actions > Enter UserID/Password).
    static void typePassword(console& c)
    {
        c.dialogs.onExec = [](QDialog& d) {
            auto* pw = qobject_cast<frmPassWord*>(&d);
            if (!pw) return int(QDialog::Rejected);
            pw->txtUserID->setText("admin");
            pw->txtPaswd->setText(QString::fromLatin1(devicePassword));
            pw->isCanceled = false;
            return int(QDialog::Accepted);
        };
        c.select(authHost);
        ASSERT_TRUE(apptest::click(*c.w, "mnuActionEnterPass"));
    }
    // The device takes the password typed through the genuine poller, and another login hears
    // nothing of it.
    void passwordReachesOnlyTheGenuinePoller(console& c, const std::function<bool()>& heardElsewhere)
    {
        typePassword(c);
        ASSERT_TRUE(deviceLoggedIn()) << poller->output().toStdString();
        QTest::qWait(500);
        EXPECT_FALSE(heardElsewhere());
    }
    bool deviceLoggedIn()
    {
        return sim.waitFor(
            authRoom,
            [](const roomsim::roomState& s) { return !s.requestLog.empty() && s.requestLog.back().authorized; }, 30000);
    }
    bool anyAuthorized()
    {
        for (const auto& r : sim.state(authRoom).requestLog)
            if (r.authorized) return true;
        return false;
    }
    QByteArray brokerDatabase() const
    {
        QFile db(broker.folder() + "/data/mosquitto.db");
        return db.open(QIODevice::ReadOnly) ? db.readAll() : QByteArray();
    }
    // Nothing holds the device's password readable, nor as the base64 a login would carry.
    static void expectNoPassword(const QByteArray& bytes, const std::string& where)
    {
        EXPECT_FALSE(bytes.contains(devicePassword)) << where;
        EXPECT_FALSE(bytes.contains(devicePassword.toBase64())) << where;
        EXPECT_FALSE(bytes.contains(QByteArray("admin:" + devicePassword).toBase64())) << where;
    }

    mosquittoBroker broker{brokerAddress, withPlainListener()};
    roomsim::roomSimulator sim;
    int authRoom = -1, panelRoom = -1;
    QTemporaryDir lists;
    std::unique_ptr<pollerProcess> poller = makePoller(broker.url());
    mqttLink viewer, op, commandReader;
    std::unique_ptr<heardLog> viewerLog, operatorLog, commandLog;
};

} // namespace

// The poller makes its key pair at its first start, keeps the private key private and
// publishes the public key with its presence, also in its will; a key file reached through
// a link stops it rather than being read or written.
TEST_F(sealedTeam, thePollersKeyIsMadeOnceKeptPrivateAndPublishedWithItsPresence)
{
    ASSERT_TRUE(startPoller());
    teamMessages::presenceMsg p;
    ASSERT_TRUE(waitUntil([&] { return presence(p) && p.online; }, 30000)) << poller->output().toStdString();
    ASSERT_EQ(p.key.size(), sealedBox::keyBytes);
    const QString keyFile = pollerKey::keyFile(dataDir());
    struct stat sb {};
    ASSERT_EQ(::lstat(QFile::encodeName(keyFile).constData(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    sealedBox::keyPair kept;
    QString why;
    ASSERT_TRUE(pollerKey::load(dataDir(), kept, why)) << why.toStdString();
    EXPECT_EQ(kept.publicKey, p.key);
    EXPECT_FALSE(poller->output().contains(kept.privateKey.toBase64()));

    // Killed: the will says offline and still names the key; started again: the same key.
    poller->kill();
    ASSERT_TRUE(waitUntil([&] { return presence(p) && !p.online; }, 60000));
    EXPECT_EQ(p.key, kept.publicKey);
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return presence(p) && p.online; }, 30000));
    EXPECT_EQ(p.key, kept.publicKey);
    ASSERT_TRUE(poller->stop());

    // A link where the key file stands is refused, and what it points to left alone.
    QFile::remove(keyFile);
    const QString elsewhere = lists.path() + "/elsewhere";
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(kept.privateKey.toBase64() + "\n");
    target.close();
    ASSERT_TRUE(QFile::link(elsewhere, keyFile));
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return !poller->running(); }, 30000)) << "a poller read its key through a link";
    EXPECT_TRUE(poller->output().contains("sealing-key")) << poller->output().toStdString();
}

// A room password the operator types in the console reaches the device, and nothing the
// broker forwarded or stored holds it readable.
TEST_F(sealedTeam, aRoomPasswordTypedInTheConsoleReachesTheDeviceSealed)
{
    ASSERT_TRUE(startPoller());
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.room(authHost) && c.w->team()->mayOperate(); }, 30000))
        << poller->output().toStdString();
    teamMessages::presenceMsg p;
    ASSERT_TRUE(waitUntil([&] { return presence(p) && p.online && !p.key.isEmpty(); }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        teamMessages::roomStateMsg s;
        return lastState(authHost, s) && s.props.value("passwordNeeded").toBool();
    })) << "the room never asked for a login";
    EXPECT_FALSE(anyAuthorized());

    typePassword(c);
    for (const auto& b : c.boxes.boxes) ADD_FAILURE() << b.text.toStdString();
    ASSERT_TRUE(deviceLoggedIn()) << poller->output().toStdString();

    // The command went, sealed: the poller's copy and the broker's database hold no password,
    // and the viewer, which asked for everything, got no command at all.
    ASSERT_TRUE(waitUntil([&] { return !commandLog->on(commandTopic(authHost)).isEmpty(); }, 10000));
    const auto commands = commandLog->on(commandTopic(authHost));
    EXPECT_TRUE(viewerLog->on(commandTopic(authHost)).isEmpty());
    teamMessages::commandMsg sent;
    QString why;
    ASSERT_TRUE(teamMessages::decodeCommand(commands.last(), sent, why)) << why.toStdString();
    EXPECT_EQ(sent.kind, teamMessages::commandKind::credentials);
    EXPECT_FALSE(sent.sealed.isEmpty());
    for (const auto* log : {viewerLog.get(), commandLog.get(), operatorLog.get()})
        for (const auto& [topic, payload] : log->messages) expectNoPassword(payload, topic.toStdString());
    ASSERT_TRUE(broker.stop());
    const QByteArray db = brokerDatabase();
    ASSERT_FALSE(db.isEmpty());
    expectNoPassword(db, "mosquitto.db");
    expectNoPassword(broker.log(), "mosquitto.log");
    expectNoPassword(poller->output(), "the poller's log");
}

// A credentials command queued while the poller is stopped waits in the broker's database as
// ciphertext; the poller started again opens it and the device gets the login. A box that was
// changed, one sent again under another id, and a password in clear are refused, each said
// in the poller's log, and give the device nothing.
TEST_F(sealedTeam, aPasswordQueuedForAStoppedPollerIsCiphertextInTheBrokersDatabase)
{
    ASSERT_TRUE(startPoller());
    teamMessages::presenceMsg p;
    ASSERT_TRUE(waitUntil([&] { return presence(p) && p.online && !p.key.isEmpty(); }, 30000))
        << poller->output().toStdString();
    const QByteArray key = p.key;
    ASSERT_TRUE(waitUntil([&] {
        teamMessages::roomStateMsg s;
        return lastState(authHost, s) && s.props.value("passwordNeeded").toBool();
    }));

    // In clear: refused before anything is done for it.
    const QString clearId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    publishAsOperator(commandTopic(authHost),
                      "{\"v\":1,\"id\":\"" + clearId.toLatin1() +
                          "\",\"by\":\"operator\",\"action\":\"credentials\",\"data\":{\"user\":\"admin\","
                          "\"password\":\"" +
                          devicePassword + "\"}}");
    ASSERT_TRUE(waitUntil([&] { return poller->output().contains("a user ID or password in clear"); }, 30000))
        << poller->output().toStdString();

    // Queued for the poller while it is away.
    ASSERT_TRUE(poller->stop());
    ASSERT_TRUE(waitUntil([&] { return presence(p) && !p.online; }, 30000));
    EXPECT_EQ(p.key, key) << "the offline presence names the key a console seals to";
    const QString tampered = credentialsCommand(key, authHost, devicePassword, [](teamMessages::commandMsg& c) {
        c.sealed[c.sealed.size() - 20] = char(c.sealed[c.sealed.size() - 20] ^ 0x40);
    });
    QByteArray goodBox;
    const QString good =
        credentialsCommand(key, authHost, devicePassword, [&](teamMessages::commandMsg& c) { goodBox = c.sealed; });
    const QString replayed = credentialsCommand(key, authHost, "unused", [&](teamMessages::commandMsg& c) {
        c.sealed = goodBox; // the good box under another command's id
    });
    const QString otherRoom = credentialsCommand(key, panelHost, "unused", [&](teamMessages::commandMsg& c) {
        c.sealed = goodBox; // and for another room
    });

    // The broker keeps them across its restart: in its database, only ciphertext.
    ASSERT_TRUE(broker.stop());
    const QByteArray db = brokerDatabase();
    ASSERT_TRUE(db.contains(good.toLatin1())) << "the queued command is not in mosquitto.db";
    ASSERT_TRUE(db.contains(goodBox.toBase64()));
    expectNoPassword(db, "mosquitto.db");
    for (const auto& [topic, payload] : viewerLog->messages)
        if (!payload.contains(clearId.toLatin1())) expectNoPassword(payload, topic.toStdString());
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return viewerLog->connects >= 2; }, 60000));
    EXPECT_FALSE(anyAuthorized());

    ASSERT_TRUE(startPoller());
    for (const QString& id : {tampered, replayed}) {
        const auto last = finished(authHost, id);
        ASSERT_TRUE(last.has_value()) << poller->output().toStdString();
        EXPECT_EQ(last->state, teamMessages::outcomeState::refused);
        EXPECT_TRUE(last->text.contains("does not open")) << last->text.toStdString();
    }
    const auto foreign = finished(panelHost, otherRoom);
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(foreign->state, teamMessages::outcomeState::refused);
    const auto last = finished(authHost, good);
    ASSERT_TRUE(last.has_value()) << poller->output().toStdString();
    EXPECT_EQ(last->state, teamMessages::outcomeState::done) << last->text.toStdString();
    ASSERT_TRUE(deviceLoggedIn()) << poller->output().toStdString();
    EXPECT_TRUE(poller->output().contains("credentials for " + authHost.toLatin1() + " refused"));
    expectNoPassword(poller->output(), "the poller's log");
}

// mqtt:// without TLS is refused by the poller and the console alike; allowed explicitly it
// connects, and both say so loudly: the poller in its log, the console in its status bar.
TEST_F(sealedTeam, plainMqttIsRefusedUnlessAllowedAndThenSaidLoudly)
{
    poller = makePoller(broker.plainUrl());
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return !poller->running(); }, 30000));
    EXPECT_TRUE(poller->output().contains("without TLS")) << poller->output().toStdString();
    teamMessages::presenceMsg p;
    EXPECT_FALSE(presence(p));

    poller = makePoller(broker.plainUrl(), {"--allow-plaintext"});
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return presence(p) && p.online; }, 30000)) << poller->output().toStdString();
    EXPECT_TRUE(poller->output().contains("WARNING")) << poller->output().toStdString();
    EXPECT_TRUE(poller->output().contains("WITHOUT TLS"));
    EXPECT_TRUE(broker.log().contains("u'poller'"));

    console c;
    const auto connectPlain = [&](bool allow) {
        c.dialogs.onExec = [&, allow](QDialog& d) {
            auto* t = qobject_cast<frmTeamConnect*>(&d);
            if (!t) return int(QDialog::Rejected);
            t->txtBroker->setText(broker.plainUrl());
            t->txtUser->setText("operator");
            t->txtPassword->setText(QString::fromUtf8(passwordOf("operator")));
            t->txtCAFile->clear();
            t->txtSite->setText(site);
            t->txtPollers->setText("poller");
            t->chkAllowPlaintext->setChecked(allow);
            t->accept();
            return t->result();
        };
        return apptest::click(*c.w, "mnuFileTeam");
    };
    const QByteArray logBefore = broker.log();
    ASSERT_TRUE(connectPlain(false));
    EXPECT_EQ(c.w->team(), nullptr);
    ASSERT_EQ(c.boxes.boxes.size(), 1);
    EXPECT_TRUE(c.boxes.boxes[0].text.contains("without TLS")) << c.boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(broker.log().mid(logBefore.size()).contains("u'operator'")) << "the login went out";

    c.boxes.boxes.clear();
    ASSERT_TRUE(connectPlain(true));
    ASSERT_NE(c.w->team(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return c.room(authHost) != nullptr; }, 30000));
    auto* plain = c.w->statusBar()->findChild<QLabel*>("lblTeamPlaintext");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->isVisible());
    EXPECT_TRUE(plain->text().contains("NOT ENCRYPTED"));
    EXPECT_TRUE(waitUntil([&] { return c.w->statusBar()->currentMessage().contains("NO TLS"); }, 10000))
        << c.w->statusBar()->currentMessage().toStdString();
    // Left: the mark goes with the link.
    ASSERT_TRUE(apptest::click(*c.w, "mnuFileTeamDisconnect"));
    EXPECT_EQ(c.w->statusBar()->findChild<QLabel*>("lblTeamPlaintext"), nullptr);
}

// The broker password stored with File > Connect to Team... is sent to the broker and user it
// was stored for only: with another broker's address typed and the box left empty, nothing
// goes to that broker (which logs every login); typed again, it is used and stored for it.
TEST_F(sealedTeam, theStoredBrokerPasswordGoesOnlyToTheBrokerItWasStoredFor)
{
    mosquittoBroker other{otherBrokerAddress};
    ASSERT_TRUE(other.start()) << other.errorText().toStdString();
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->rightKnown(); }, 30000));
    ASSERT_TRUE(apptest::click(*c.w, "mnuFileTeamDisconnect"));

    const auto connectWith = [&](const mosquittoBroker& to, const QString& user, const QByteArray& password) {
        c.dialogs.onExec = [&, user, password](QDialog& d) {
            auto* t = qobject_cast<frmTeamConnect*>(&d);
            if (!t) return int(QDialog::Rejected);
            EXPECT_TRUE(t->txtPassword->text().isEmpty());
            t->txtBroker->setText(to.url());
            t->txtUser->setText(user);
            t->txtPassword->setText(QString::fromUtf8(password));
            t->txtCAFile->setText(to.caPath());
            t->accept();
            return t->result();
        };
        return apptest::click(*c.w, "mnuFileTeam");
    };
    struct row {
        const char* what;
        mosquittoBroker* to;
        QString user;
    };
    const row refused[] = {
        {"another address", &other, "operator"},
        {"the same broker, another user", &broker, "viewer"},
    };
    for (const row& r : refused) {
        SCOPED_TRACE(r.what);
        c.boxes.boxes.clear();
        const QByteArray logBefore = r.to->log();
        ASSERT_TRUE(connectWith(*r.to, r.user, {}));
        EXPECT_EQ(c.w->team(), nullptr);
        ASSERT_EQ(c.boxes.boxes.size(), 1);
        EXPECT_TRUE(c.boxes.boxes[0].text.contains("stored for")) << c.boxes.boxes[0].text.toStdString();
        // A login of another's after the refusal: the broker logs the logins in the order it
        // took them, and with no team left on the console, none of its can come after.
        const QString marker = r.user == "viewer" ? "operator" : "viewer";
        watcher after(*r.to, site, marker);
        ASSERT_TRUE(
            waitUntil([&] { return r.to->log().mid(logBefore.size()).contains("u'" + marker.toUtf8() + "'"); }, 20000))
            << r.to->log().mid(logBefore.size()).toStdString();
        EXPECT_EQ(r.to->log().mid(logBefore.size()).count("New client connected"), 1)
            << r.to->log().mid(logBefore.size()).toStdString();
    }
    // The broker it was stored for still gets it from an empty box.
    c.boxes.boxes.clear();
    ASSERT_TRUE(connectWith(broker, "operator", {}));
    ASSERT_NE(c.w->team(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->mayOperate(); }, 30000));
    EXPECT_TRUE(c.boxes.boxes.isEmpty());
    ASSERT_TRUE(apptest::click(*c.w, "mnuFileTeamDisconnect"));
    // Typed for the other broker, it goes there, and is kept for that one from then on.
    ASSERT_TRUE(connectWith(other, "operator", passwordOf("operator")));
    ASSERT_NE(c.w->team(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->mayOperate(); }, 30000));
    EXPECT_EQ(teamSettings::load().password, passwordOf("operator"));
    EXPECT_TRUE(other.log().contains("u'operator'"));
}

// Notes beyond their bound are refused with an outcome and a log line naming it; control
// characters never reach the notes file; notes a file already held beyond the bound ride in
// the room's state cut.
TEST_F(sealedTeam, notesKeepTheirBoundAndReachTheNotesFileWithoutControlCharacters)
{
    // A notes file written by hand, far beyond what a team carries.
    QDir().mkpath(dataDir() + "/logs");
    QFile hand(dataDir() + "/logs/" + panelHost + ".txt");
    ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
    hand.write("\"" + QByteArray(1024 * 1024, 'h') + "\"\r\n");
    hand.close();
    ASSERT_TRUE(startPoller());
    teamMessages::roomStateMsg s;
    ASSERT_TRUE(waitUntil([&] { return lastState(panelHost, s) && s.props.value("dataIsValid").toBool(); }, 30000))
        << poller->output().toStdString();
    const QString carried = s.props.value("notes").toString();
    EXPECT_TRUE(carried.startsWith("hhhh"));
    EXPECT_LE(carried.toUtf8().size(), teamMessages::maxNotesBytes);
    EXPECT_TRUE(carried.contains("cut")) << carried.right(80).toStdString();

    const auto notesCommand = [&](const QString& text) {
        teamMessages::commandMsg c;
        c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        c.by = "operator";
        c.kind = teamMessages::commandKind::notes;
        c.text = text;
        publishAsOperator(commandTopic(panelHost), teamMessages::encodeCommand(c));
        return c.id;
    };
    const QString tooLong = notesCommand(QString(teamMessages::maxNotesBytes + 1, 'n'));
    auto last = finished(panelHost, tooLong);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, teamMessages::outcomeState::refused);
    EXPECT_TRUE(last->text.contains("64 KiB")) << last->text.toStdString();
    EXPECT_TRUE(
        poller->output().contains("notes for " + panelHost.toLatin1() + " refused: Notes are limited to 64 KiB"))
        << poller->output().right(2000).toStdString();

    static const char raw[] = "Beamer\0 \x1b[31mred\x1b[0m\tok\r\nline \x7f 2";
    const QString controls = notesCommand(QString::fromUtf8(raw, sizeof raw - 1));
    last = finished(panelHost, controls);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, teamMessages::outcomeState::done);
    EXPECT_TRUE(last->text.contains("4 control characters were left out")) << last->text.toStdString();
    QFile notes(dataDir() + "/logs/" + panelHost + ".txt");
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "\"Beamer [31mred[0m\tok\r\nline  2\"\r\n");
}

// A closed-events answer beyond its bound is refused with the bound named in the status bar; one
// within it (thousands of events) is read off the window's thread and its events listed a
// slice at a time.
TEST_F(sealedTeam, aClosedEventsAnswerBeyondItsBoundIsRefusedAndOneWithinItIsTaken)
{
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->rightKnown(); }, 30000));
    mqttLink hand;
    heardLog handLog(hand);
    ASSERT_TRUE(hand.start(brokerLogin(broker, "poller", passwordOf("poller"))));
    ASSERT_TRUE(waitUntil([&] { return handLog.connects > 0; }, 30000));
    const QString reply = teamTopics::closedEventsAnswer(site, pollerName, "operator");
    const auto publish = [&](const QByteArray& payload) {
        const qint32 mid = queued(hand, reply, payload, 1, false);
        ASSERT_GT(mid, 0);
        ASSERT_TRUE(waitUntil([&] { return handLog.acks.contains(mid); }, 60000));
    };

    // The console lists the events of the rooms the poller's roster names.
    {
        const qint32 mid = queued(hand, teamTopics::roster(site, pollerName),
                                  "{\"v\":1,\"hosts\":[\"" + authHost.toLatin1() + "\"]}", 1, true);
        ASSERT_GT(mid, 0);
        ASSERT_TRUE(waitUntil([&] { return handLog.acks.contains(mid); }, 60000));
    }
    QByteArray tooLarge = teamMessages::encodeClosedEventsAnswer({c.w->team()->consoleId(), pollerName, {}});
    tooLarge.insert(tooLarge.size() - 1, QByteArray(teamMessages::maxClosedEventsAnswerBytes, ' '));
    publish(tooLarge);
    EXPECT_TRUE(waitUntil(
        [&] {
            return c.w->statusBar()->currentMessage().contains(
                QString::number(teamMessages::maxClosedEventsAnswerBytes));
        },
        30000))
        << c.w->statusBar()->currentMessage().toStdString();

    teamMessages::closedEventsAnswerMsg a{c.w->team()->consoleId(), pollerName, {}};
    const QDateTime opened = QDateTime::currentDateTimeUtc().addDays(-2);
    for (qint64 i = 1; i <= 5000; ++i) {
        eventRecord e;
        e.id = i;
        e.host = authHost;
        e.kind = "Lamp life";
        e.detail = QString(200, 'd');
        e.opened = opened.addSecs(i);
        e.cleared = e.opened.addSecs(60);
        a.events << e;
    }
    const auto listed = [&] {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events()) n += e.kind == "Lamp life";
        return n;
    };
    // They go into the list a bounded piece at a time, the window drawing between two.
    QList<int> pieces;
    int before = 0;
    QObject::connect(&vistrelEvents::of(*c.w)->center(), &eventCenter::listReset, [&] {
        pieces << listed() - before;
        before = listed();
    });
    publish(teamMessages::encodeClosedEventsAnswer(a));
    EXPECT_TRUE(waitUntil([&] { return listed() == 5000; }, 30000)) << listed();
    EXPECT_GT(pieces.size(), 1);
    for (const int n : pieces) EXPECT_LE(n, teamConsole::closedEventsPerSlice);
    hand.stop();
}

// A large room state is read off the window's thread and taken in its turn: the messages
// that came after it wait for it, so a room removed just after its large state stays gone.
TEST_F(sealedTeam, aLargeRoomStateIsDecodedOffTheWindowsThreadInItsTurn)
{
    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.w->team()->rightKnown(); }, 30000));
    mqttLink hand;
    heardLog handLog(hand);
    ASSERT_TRUE(hand.start(brokerLogin(broker, "poller", passwordOf("poller"))));
    ASSERT_TRUE(waitUntil([&] { return handLog.connects > 0; }, 30000));
    const auto state = [](const QString& host, qint64 seq, qsizetype cellChars) {
        const std::unique_ptr<roomObj> r = roomObj::unpolled();
        teamMessages::roomStateMsg m;
        m.host = host;
        m.poller = pollerName;
        m.seq = seq;
        m.time = QDateTime::currentDateTimeUtc();
        m.props = r->stateProps();
        m.props.insert("host", host);
        m.props.insert("dataIsValid", true);
        // Large in its many alerts, each within its bound.
        QJsonArray alerts;
        for (qsizetype i = 0; i < cellChars / 200; ++i) alerts.append(QString(1000, 'c'));
        m.props.insert("alertMsgs", alerts);
        return teamMessages::encodeRoomState(m);
    };
    const auto publish = [&](const QString& host, const QByteArray& payload) {
        const qint32 mid = queued(hand, teamTopics::roomState(site, pollerName, host), payload, 1, true);
        ASSERT_GT(mid, 0);
    };
    // The rooms are the poller's: its roster names them before their states come.
    ASSERT_GT(queued(hand, teamTopics::roster(site, pollerName),
                     "{\"v\":1,\"hosts\":[\"10.9.0.1\",\"10.9.0.2\",\"10.9.0.3\"]}", 1, true),
              0);
    const QByteArray large = state("10.9.0.1", 1, 60000);
    ASSERT_GT(large.size(), teamConsole::largeMessageBytes);
    publish("10.9.0.1", large);
    publish("10.9.0.2", state("10.9.0.2", 1, 60000));
    publish("10.9.0.2", QByteArray()); // leaves right after its large state
    publish("10.9.0.3", state("10.9.0.3", 1, 10));
    ASSERT_TRUE(waitUntil([&] { return c.room("10.9.0.3") != nullptr; }, 30000));
    EXPECT_NE(c.room("10.9.0.1"), nullptr);
    EXPECT_TRUE(c.room("10.9.0.1") && c.room("10.9.0.1")->dataIsValid);
    EXPECT_EQ(c.room("10.9.0.2"), nullptr);
    // Every state is read off the window's thread, the large ones among them.
    EXPECT_EQ(c.w->team()->decodedOffThread(), 3);
    hand.stop();
}

namespace {

// A second poller login of the site in the wrong hands: it names the room in its retained
// roster, publishes a state for it with a key of its own, and reads what comes for it.
struct roguePoller {
    static inline const QString name = QStringLiteral("poller-b");
    mqttLink link;
    std::unique_ptr<heardLog> log = std::make_unique<heardLog>(link);
    sealedBox::keyPair keys;

    explicit roguePoller(const mosquittoBroker& broker)
    {
        QString why;
        EXPECT_TRUE(sealedBox::makeKeyPair(keys, why)) << why.toStdString();
        link.subscribe(teamTopics::commandsFor(site, name), 1);
        EXPECT_TRUE(link.start(brokerLogin(broker, name, passwordOf(name))));
        EXPECT_TRUE(waitUntil([&] { return log->connects > 0; }, 30000));
    }
    ~roguePoller() { link.stop(); }
    void publish(const QString& topic, const QByteArray& payload)
    {
        const qint32 mid = queued(link, topic, payload, 1, true);
        ASSERT_GT(mid, 0);
        ASSERT_TRUE(waitUntil([&] { return log->acks.contains(mid); }, 30000));
        ASSERT_TRUE(mqttLink::delivered(log->acks.value(mid)));
    }
    // Online with its own key, naming the room, with a state copied from the genuine one.
    void claim(const QString& host, const QByteArray& genuineState)
    {
        teamMessages::presenceMsg p;
        p.online = true;
        p.key = keys.publicKey;
        p.since = QDateTime::currentDateTimeUtc();
        p.epoch = QDateTime::currentMSecsSinceEpoch() * 1000;
        publish(teamTopics::presence(site, name), teamMessages::encodePresence(p));
        publish(teamTopics::roster(site, name), teamMessages::encodeRoster({{host}}));
        teamMessages::roomStateMsg s;
        QString why;
        ASSERT_TRUE(teamMessages::decodeRoomState(genuineState, s, why)) << why.toStdString();
        s.poller = name;
        s.epoch = p.epoch;
        s.props.insert("roomName", "Rogue");
        publish(teamTopics::roomState(site, name, host), teamMessages::encodeRoomState(s));
    }
    // Every command that came to it, opened where it could be.
    bool heardAnyCommand() const { return !log->messages.isEmpty(); }
};

} // namespace

// A second poller login whose retained roster and state are older on the broker than the
// genuine poller's (the broker lost its store, then the rogue spoke first): the console the
// operator accepted the genuine poller on shows the genuine poller's room, and the password
// typed for it reaches the device through the genuine poller; the rogue hears nothing.
TEST_F(sealedTeam, anOlderClaimOfAnotherPollerLoginGetsNeitherTheRoomNorItsPassword)
{
    ASSERT_TRUE(startPoller());
    teamMessages::roomStateMsg genuine;
    ASSERT_TRUE(waitUntil([&] { return lastState(authHost, genuine); }, 30000)) << poller->output().toStdString();
    const QByteArray genuineState = viewerLog->on(teamTopics::roomState(site, pollerName, authHost)).last();
    ASSERT_TRUE(poller->stop());
    // The broker's store is lost: the genuine poller's retained messages are gone.
    mqttLink own;
    heardLog ownLog(own);
    ASSERT_TRUE(own.start(brokerLogin(broker, pollerName, passwordOf(pollerName))));
    ASSERT_TRUE(waitUntil([&] { return ownLog.connects > 0; }, 30000));
    for (const QString& t : {teamTopics::roster(site, pollerName), teamTopics::roomState(site, pollerName, authHost),
                             teamTopics::roomState(site, pollerName, panelHost)})
        queued(own, t, QByteArray(), 1, true);
    ASSERT_TRUE(waitUntil([&] { return ownLog.acks.size() == 3; }, 30000));
    own.stop();

    roguePoller rogue(broker);
    rogue.claim(authHost, genuineState);
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return viewerLog->on(teamTopics::roster(site, pollerName)).size() >= 2; }, 30000));

    console c;
    ASSERT_TRUE(c.connect(broker, "operator", site, QString(), pollerName));
    ASSERT_TRUE(waitUntil([&] { return c.room(authHost) && c.w->team()->mayOperate(); }, 30000));
    QTest::qWait(500); // every retained message is in
    EXPECT_EQ(c.room(authHost)->teamPoller, pollerName);
    EXPECT_NE(c.room(authHost)->roomName(), "Rogue");
    passwordReachesOnlyTheGenuinePoller(c, [&] { return rogue.heardAnyCommand(); });
}

// With the console connected, the genuine poller starts once with a list lacking the room:
// the room leaves the console, and is not handed to the other login that names it. Back in
// the genuine poller's list, the room is its own again, and its new password goes to it.
TEST_F(sealedTeam, aRoomItsPollerGaveUpIsNotHandedToAnotherPollerLoginThatNamesIt)
{
    ASSERT_TRUE(startPoller());
    console c;
    // The operator accepted both logins for new rooms: each serves its own.
    ASSERT_TRUE(c.connect(broker, "operator", site, QString(), pollerName + "," + roguePoller::name));
    ASSERT_TRUE(waitUntil([&] { return c.room(authHost) && c.w->team()->mayOperate(); }, 30000));
    roguePoller rogue(broker);
    rogue.claim(authHost, viewerLog->on(teamTopics::roomState(site, pollerName, authHost)).last());
    QTest::qWait(500);
    EXPECT_EQ(c.room(authHost)->teamPoller, pollerName);

    const auto writeList = [&](const QStringList& hosts) {
        QFile f(lists.path() + "/north.mrl");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& h : hosts) f.write((h + ";2\r\n").toLatin1());
    };
    ASSERT_TRUE(poller->stop());
    writeList({panelHost});
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return !c.room(authHost) || c.room(authHost)->teamPoller != pollerName; }, 30000));
    QTest::qWait(500);
    EXPECT_EQ(c.room(authHost), nullptr) << "the room went to " << c.room(authHost)->teamPoller.toStdString();

    ASSERT_TRUE(poller->stop());
    writeList({authHost, panelHost});
    ASSERT_TRUE(startPoller());
    ASSERT_TRUE(waitUntil([&] { return c.room(authHost) && c.room(authHost)->teamPoller == pollerName; }, 30000));
    passwordReachesOnlyTheGenuinePoller(c, [&] { return rogue.heardAnyCommand(); });
}

// A credentials command copied from the broker's store and published again once the poller's
// ledger forgot its id is refused by the time sealed inside its box: one sealed more than a
// day ago, or one bearing no time (as consoles before sealed), gives the device nothing.
TEST_F(sealedTeam, aSealedPasswordOlderThanADayIsRefusedWhateverTheLedgerHolds)
{
    ASSERT_TRUE(startPoller());
    teamMessages::presenceMsg p;
    ASSERT_TRUE(waitUntil([&] { return presence(p) && p.online && !p.key.isEmpty(); }, 30000))
        << poller->output().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        teamMessages::roomStateMsg s;
        return lastState(authHost, s) && s.props.value("passwordNeeded").toBool();
    }));
    const auto sealedAt = [&](const QDateTime& at) {
        return credentialsCommand(p.key, authHost, devicePassword, [&](teamMessages::commandMsg& c) {
            QString why;
            EXPECT_TRUE(teamMessages::sealCredentials(p.key, c.id, authHost, "admin",
                                                      QString::fromLatin1(devicePassword), c.sealed, why, at));
        });
    };
    for (const auto& [at, says] :
         {std::pair{QDateTime::currentDateTimeUtc().addSecs(-25 * 3600), "more than a day ago"},
          std::pair{QDateTime(), "bears no time"}}) {
        const auto last = finished(authHost, sealedAt(at));
        ASSERT_TRUE(last.has_value()) << poller->output().toStdString();
        EXPECT_EQ(last->state, teamMessages::outcomeState::refused);
        EXPECT_TRUE(last->text.contains(says)) << last->text.toStdString();
    }
    EXPECT_FALSE(anyAuthorized());
    const auto fresh = finished(authHost, sealedAt(QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->state, teamMessages::outcomeState::done) << fresh->text.toStdString();
    ASSERT_TRUE(deviceLoggedIn());
}
