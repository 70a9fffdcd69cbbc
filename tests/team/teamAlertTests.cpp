// A site's alert channels in the team's database, every part real: poller processes on
// simulated rooms writing to a private PostgreSQL (made by tools/team/make-database.sh) and
// to the broker, a console window whose team database is that one, and a webhook receiver
// on loopback. A channel added in the console's Tools > Alert channels... reaches the poller,
// and a room's outage arrives there once, from the poller serving it; a viewer's login is
// offered no change and the database refuses one; the address and secret are nowhere in
// clear (rows, audit trail, the poller's log); two pollers each send their own rooms' alerts,
// one message per channel each, the second opening a copy the first sealed for it (again
// when it comes back with a new key); and after a failover, the outage the lost poller
// opened and an operator acknowledged goes on with its successor: one event on the console,
// the opening and the clear each once at the receiver.
#include "app/dialogs/frmAlertChannels.h"
#include "app/events/frmAcknowledge.h"
#include "events/alertChannel.h"
#include "events/alertSender.h"
#include "history/pgAlertChannels.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "team/sealedBox.h"
#include "tests/support/alertReceiver.h"
#include "tests/support/postgresServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/teamHarness.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace teamtest;
using testsupport::alertReceiver;
using testsupport::pollerProcess;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.57.1"), dbAddress = QStringLiteral("127.0.57.2");
const QString hookAddress = QStringLiteral("127.0.57.3");
const QStringList rooms = {QStringLiteral("127.0.57.10"), QStringLiteral("127.0.57.11")};
const QByteArray hookPath = "/hooks/desk-4c1d";

struct login {
    const char* name;
    const char* password;
};
constexpr login dbPoller{"alert-poller", "the poller's secret"};
constexpr login dbPollerB{"alert-poller-b", "the other poller's secret"};
constexpr login dbOperator{"alert-operator", "the operator's secret"};
constexpr login dbViewer{"alert-viewer", "the viewer's secret"};

postgresServer* gDb = nullptr;
QTemporaryDir* gFiles = nullptr;

QString connectionFile(const login& who) { return gDb->connectionFile(gFiles->path(), who.name, who.password); }

QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = gDb->runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// What a login may do, as its own connection: "" when the statement ran, else the server's words.
QString asLogin(const login& who, const QByteArray& statement)
{
    pgConnectionFile f;
    if (const QString why = f.read(connectionFile(who)); !why.isEmpty()) return why;
    pgConnection c;
    QString why;
    if (!c.open(f.keywords, 20000, {}, why)) return why;
    return c.query(statement, {}, why) ? QString() : why;
}

// The editor of a new channel "Help desk", filled in as the operator does it with a new
// signing secret (given back); its outcome.
int typeNewChannel(frmAlertChannel& one, const QString& url, QString& secret)
{
    one.txtName->setText("Help desk");
    one.txtTarget->setText(url);
    one.cmdNewSecret->click();
    secret = one.txtToken->text();
    one.accept();
    return one.result();
}

class teamAlertTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDb = new postgresServer(dbAddress);
        gFiles = new QTemporaryDir;
        ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
        ASSERT_EQ(gDb->makeDatabase(
                         {site, QStringLiteral("poller:") + dbPoller.name, QStringLiteral("poller:") + dbPollerB.name,
                          QStringLiteral("operator:") + dbOperator.name, QStringLiteral("viewer:") + dbViewer.name},
                         QByteArray(dbPoller.password) + "\n" + dbPollerB.password + "\n" + dbOperator.password + "\n" +
                             dbViewer.password + "\n")
                      .toStdString(),
                  "");
    }
    static void TearDownTestSuite()
    {
        delete gDb;
        delete gFiles;
        gDb = nullptr;
        gFiles = nullptr;
    }

    void SetUp() override
    {
        if (!pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
        ASSERT_TRUE(hook.listening());
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (const QString& a : rooms) room.push_back(sim.addRoom({a, 80, roomsim::deviceKind::panel}));
        ASSERT_TRUE(testsupport::startSimulator(sim));
        // Each test's pollers are new, with keys of their own.
        ASSERT_EQ(sql("DELETE FROM vistrel.alert_channels; UPDATE vistrel.pollers SET public_key = NULL"), "");
    }

    // A poller of the site on some of the rooms, writing to the database as dbLogin.
    std::unique_ptr<pollerProcess> startPoller(const QString& user, const login& dbLogin, const QStringList& hosts)
    {
        auto p = pollerOn(broker, site, lists.path(), user, passwordOf(user), hosts);
        testsupport::pollerProcess::setup s;
        s.list = lists.path() + "/" + user + ".mrl";
        s.brokerUrl = broker.url();
        s.site = site;
        s.user = user;
        s.password = passwordOf(user);
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", connectionFile(dbLogin)};
        p = std::make_unique<pollerProcess>(s);
        QString why;
        EXPECT_TRUE(p->start(&why)) << why.toStdString();
        // Its key is in its row: channels can be sealed to it.
        EXPECT_TRUE(waitUntil(
            [&] {
                return sql("SELECT count(*) FROM vistrel.pollers WHERE name = '" + user.toUtf8() +
                           "' AND public_key IS NOT NULL") == "1";
            },
            30000))
            << p->output().toStdString();
        return p;
    }

    // The operator's webhook channel to the receiver, kept as a console keeps it: sealed to
    // every poller of the site that told its key. "" or why not.
    QString keepChannel()
    {
        pgAlertChannels::settings s;
        s.connectionFile = connectionFile(dbOperator);
        s.site = site;
        s.seal = [](const QByteArray& key, const QByteArray& context, const QByteArray& plain, QString& why) {
            QByteArray box;
            return sealedBox::seal(key, context, plain, box, why) ? box : QByteArray();
        };
        pgAlertChannels console(s);
        console.start();
        if (!waitUntil([&] { return console.mayChange(); }, 10000)) return QStringLiteral("no change allowed");
        alertChannel c;
        c.name = "Help desk";
        c.target = ("http://" + hookAddress + ":8080").toUtf8() + hookPath;
        c.token = alertChannels::newSigningSecret();
        if (const QString bad = alertChannels::check(c); !bad.isEmpty()) return bad;
        QString refusal;
        bool kept = false;
        QObject::connect(&console, &pgAlertChannels::kept, [&] { kept = true; });
        QObject::connect(&console, &pgAlertChannels::refused,
                         [&](const QString&, const QString& why) { refusal = why; });
        console.keep(c, true, "Alert channel added", "Help desk (Webhook)");
        if (!waitUntil([&] { return kept || !refusal.isEmpty(); }, 10000)) return QStringLiteral("not kept in time");
        return refusal;
    }

    // The requests the receiver took that name the host.
    int messagesOf(const QString& host) const
    {
        int n = 0;
        for (const auto& r : hook.taken())
            if (r.body.contains(host.toUtf8())) ++n;
        return n;
    }

    alertReceiver hook{hookAddress, 8080};
    mosquittoBroker broker{brokerAddress};
    roomsim::roomSimulator sim;
    std::vector<int> room;
    QTemporaryDir lists;
};

} // namespace

TEST_F(teamAlertTest, aChannelAddedOnAConsoleReachesThePollerAndARoomsOutageArrivesOnce)
{
    auto poller = startPoller("poller", dbPoller, rooms);
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    ASSERT_TRUE(waitUntil([&] { return mine.shows(rooms); }, 30000));
    const QString url = "http://" + hookAddress + ":8080" + QString::fromLatin1(hookPath);
    QString secret;

    // Tools > Alert channels... > Add..., as the operator does it; then Edit... of its name,
    // the address and secret left as kept.
    int round = 0;
    mine.dialogs.onExec = [&](QDialog& d) {
        if (auto* one = qobject_cast<frmAlertChannel*>(&d)) {
            if (round == 1) {
                EXPECT_TRUE(one->txtTarget->text().isEmpty());
                EXPECT_TRUE(one->txtToken->text().isEmpty());
                one->txtName->setText("Help desk 2");
                one->accept();
                return one->result();
            }
            return typeNewChannel(*one, url, secret);
        }
        auto* dlg = qobject_cast<frmAlertChannels*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        EXPECT_TRUE(waitUntil([&] { return dlg->cmdAdd->isEnabled(); }, 10000));
        EXPECT_FALSE(dlg->lblReadOnly->isVisibleTo(dlg));
        if (round == 1) {
            dlg->cmdEdit->click();
            EXPECT_TRUE(waitUntil([&] { return dlg->lstChannels->topLevelItem(0)->text(0) == "Help desk 2"; }, 10000));
            return int(QDialog::Rejected);
        }
        dlg->cmdAdd->click();
        // The list follows the database: the channel, sealed for the site's one poller.
        EXPECT_TRUE(waitUntil([&] { return dlg->lstChannels->topLevelItemCount() == 1; }, 10000));
        if (dlg->lstChannels->topLevelItemCount() == 1)
            EXPECT_EQ(dlg->lstChannels->topLevelItem(0)->text(4), "1 poller");
        // An operator's console offers the test, which a poller of the site sends for it.
        EXPECT_TRUE(dlg->cmdTest->isEnabled());
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsAlertChannels"));
    ASSERT_FALSE(secret.isEmpty());
    ASSERT_EQ(sql("SELECT name, kind, author, has_token FROM vistrel.alert_channels"),
              "Help desk|Webhook|alert-operator|t");
    // Nowhere in clear: the rows, their sealed copies, the audit trail.
    const QByteArray everything =
        sql("SELECT c::text FROM vistrel.alert_channels c") + sql("SELECT s::text FROM vistrel.alert_secrets s") +
        sql("SELECT encode(sealed, 'escape') FROM vistrel.alert_secrets") + sql("SELECT a::text FROM vistrel.audit a");
    for (const QByteArray& s : {hookPath, secret.toUtf8(), secret.toUtf8().mid(6)})
        EXPECT_FALSE(everything.contains(s)) << s.toStdString();
    round = 1;
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsAlertChannels"));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.alert_secrets"), "1");
    const QByteArray lines = "SELECT string_agg(action || '|' || outcome, E'\\n' ORDER BY id) FROM vistrel.audit "
                             "WHERE author = 'alert-operator'";
    ASSERT_TRUE(waitUntil(
        [&] {
            return sql(lines) == "Alert channel added|Help desk (Webhook)\n"
                                 "Alert channel changed|Help desk 2 (Webhook): Name";
        },
        10000))
        << sql(lines).toStdString();

    // The poller heard of it; a room goes silent: its outage arrives once, signed, from it.
    ASSERT_TRUE(waitUntil([&] { return poller->output().contains("(1 sending from this poller)"); }, 15000))
        << poller->output().toStdString();
    sim.setOnline(room[0], false);
    ASSERT_TRUE(waitUntil([&] { return messagesOf(rooms[0]) >= 1; }, 40000)) << poller->output().toStdString();
    const alertReceiver::request got = hook.taken().first();
    EXPECT_EQ(got.path, hookPath);
    EXPECT_TRUE(got.body.contains("\"poller\":\"poller\"")) << got.body.toStdString();
    EXPECT_TRUE(got.body.contains("\"status\":\"firing\""));
    EXPECT_TRUE(got.body.contains("\"receiver\":\"Help desk 2\"")) << got.body.toStdString();
    EXPECT_FALSE(got.headers.value("webhook-signature").isEmpty());
    // Past another gathering, still one.
    waitUntil([] { return false; }, 7000);
    EXPECT_EQ(messagesOf(rooms[0]), 1);
    EXPECT_EQ(hook.taken().size(), 1);
    // The poller's log and its queue: no secret; the folder its own.
    const QByteArray log = poller->output();
    EXPECT_FALSE(log.contains(hookPath));
    EXPECT_FALSE(log.contains(secret.toUtf8().mid(6)));
    struct stat sb {};
    ASSERT_EQ(::lstat(QFile::encodeName(poller->folder() + "/poller/alerts"), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 077, 0u);
}

TEST_F(teamAlertTest, aViewersLoginReadsTheChannelsAndChangesNone)
{
    auto poller = startPoller("poller", dbPoller, rooms);
    console theirs;
    ASSERT_TRUE(theirs.connect(broker, "viewer", site, connectionFile(dbViewer))) << theirs.said();
    ASSERT_EQ(asLogin(dbOperator, "INSERT INTO vistrel.alert_channels (site, name, kind, rooms) SELECT id, 'Desk', "
                                  "'Slack', 'words' FROM vistrel.sites"),
              "");
    bool asked = false;
    theirs.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlertChannels*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        asked = true;
        EXPECT_TRUE(waitUntil([&] { return dlg->lstChannels->topLevelItemCount() == 1; }, 10000));
        // Read, and the reason in words.
        EXPECT_TRUE(dlg->lblReadOnly->isVisibleTo(dlg));
        EXPECT_TRUE(dlg->lblReadOnly->text().contains("only read")) << dlg->lblReadOnly->text().toStdString();
        EXPECT_FALSE(dlg->cmdAdd->isEnabled());
        EXPECT_FALSE(dlg->cmdEdit->isEnabled());
        EXPECT_FALSE(dlg->cmdRemove->isEnabled());
        EXPECT_FALSE(dlg->cmdTest->isEnabled());
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(*theirs.w, "mnuToolsAlertChannels"));
    EXPECT_TRUE(asked);
    // The database's rules hold whatever a console offers: a viewer's login and a poller's
    // change nothing, and read only their site's.
    for (const login* who : {&dbViewer, &dbPoller}) {
        SCOPED_TRACE(who->name);
        EXPECT_TRUE(asLogin(*who, "INSERT INTO vistrel.alert_channels (site, name, kind, rooms) SELECT id, 'Mine', "
                                  "'Slack', 'words' FROM vistrel.sites")
                        .contains("permission denied"));
        EXPECT_TRUE(asLogin(*who, "UPDATE vistrel.alert_channels SET enabled = false").contains("permission denied"));
        EXPECT_TRUE(asLogin(*who, "DELETE FROM vistrel.alert_channels").contains("permission denied"));
    }
    EXPECT_EQ(sql("SELECT count(*), bool_and(enabled) FROM vistrel.alert_channels"), "1|t");
    // Nor does a viewer seal a copy, nor a poller one for itself (a console or another
    // poller does): a poller's own copy is never its own choice.
    const QByteArray copy = "INSERT INTO vistrel.alert_secrets (site, channel, poller, sealed) SELECT c.site, c.id, "
                            "p.id, '\\x00' FROM vistrel.alert_channels c JOIN vistrel.pollers p ON p.site = c.site "
                            "AND p.name = 'poller'";
    EXPECT_TRUE(asLogin(dbViewer, copy).contains("permission denied"));
    EXPECT_TRUE(asLogin(dbPoller, copy).contains("row-level security")) << asLogin(dbPoller, copy).toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.alert_secrets"), "0");

    // "Send a test": only an operator of the site asks; only a poller with a copy of the
    // channel takes an ask, and only the one that took it answers; nobody else writes one.
    const QByteArray ask =
        "INSERT INTO vistrel.alert_tests (site, channel) SELECT site, id FROM vistrel.alert_channels";
    for (const login* who : {&dbViewer, &dbPoller}) {
        SCOPED_TRACE(who->name);
        EXPECT_TRUE(asLogin(*who, ask).contains("permission denied")) << asLogin(*who, ask).toStdString();
    }
    ASSERT_EQ(asLogin(dbOperator, ask), "");
    const struct {
        const login* who;
        QByteArray statement;
        const char* refusal;
    } answers[] = {
        {&dbPoller, "UPDATE vistrel.alert_tests SET poller = (SELECT id FROM vistrel.pollers WHERE name = 'poller')",
         "row-level security"},
        {&dbOperator, "UPDATE vistrel.alert_tests SET code = 200, answer = '200 ok', tries = 1", "permission denied"},
        {&dbViewer, "UPDATE vistrel.alert_tests SET code = 200, answer = '200 ok', tries = 1", "permission denied"},
        {&dbViewer, "DELETE FROM vistrel.alert_tests", "permission denied"},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.statement.toStdString());
        EXPECT_TRUE(asLogin(*a.who, a.statement).contains(a.refusal)) << asLogin(*a.who, a.statement).toStdString();
    }
    EXPECT_EQ(sql("SELECT asked_by, poller IS NULL, answer IS NULL FROM vistrel.alert_tests"), "alert-operator|t|t");
    // Nor does an operator flood the receiver: ten asks a minute a channel.
    EXPECT_TRUE(asLogin(dbOperator, ask + ", generate_series(1, 10)").contains("10 tests in the last minute"));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.alert_tests"), "1");
}

TEST_F(teamAlertTest, twoPollersEachSendOnlyTheirOwnRoomsTheSecondWithACopyTheFirstSealedForIt)
{
    auto first = startPoller("poller", dbPoller, {rooms[0]});
    // The operator's console keeps a channel while only the first poller told its key.
    ASSERT_EQ(keepChannel(), "");
    ASSERT_EQ(sql("SELECT count(*) FROM vistrel.alert_secrets"), "1");

    // The second poller comes: the first seals it a copy, and it opens it.
    auto second = startPoller("poller-b", dbPollerB, {rooms[1]});
    ASSERT_TRUE(waitUntil([&] { return second->output().contains("(1 sending from this poller)"); }, 20000))
        << second->output().toStdString() << first->output().toStdString();
    EXPECT_EQ(sql("SELECT string_agg(p.name || ':' || x.sealed_by, ',' ORDER BY p.name) FROM vistrel.alert_secrets x "
                  "JOIN vistrel.pollers p ON p.id = x.poller"),
              "poller:alert-operator,poller-b:alert-poller");
    // It comes back with a new key (its data folder made anew): the copy sealed to the old
    // one goes, and the first seals it another.
    const QByteArray keyOfB = "SELECT encode(public_key, 'hex') FROM vistrel.pollers WHERE name = 'poller-b'";
    const QByteArray oldKey = sql(keyOfB);
    ASSERT_TRUE(second->stop());
    second = startPoller("poller-b", dbPollerB, {rooms[1]});
    ASSERT_TRUE(waitUntil([&] { return sql(keyOfB) != oldKey; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return second->output().contains("(1 sending from this poller)"); }, 20000))
        << second->output().toStdString() << first->output().toStdString();

    // Both rooms go silent: each poller sends its own room, once, in a message of its own.
    ASSERT_TRUE(waitUntil([&] { return first->output().contains("(1 sending from this poller)"); }, 10000));
    sim.setOnline(room[0], false);
    sim.setOnline(room[1], false);
    ASSERT_TRUE(waitUntil([&] { return messagesOf(rooms[0]) >= 1 && messagesOf(rooms[1]) >= 1; }, 40000))
        << first->output().toStdString() << second->output().toStdString();
    waitUntil([] { return false; }, 7000);
    ASSERT_EQ(hook.taken().size(), 2);
    for (const auto& r : hook.taken()) {
        const bool a = r.body.contains(rooms[0].toUtf8());
        EXPECT_NE(a, r.body.contains(rooms[1].toUtf8())) << r.body.toStdString();
        EXPECT_TRUE(r.body.contains(a ? "\"poller\":\"poller\"" : "\"poller\":\"poller-b\"")) << r.body.toStdString();
    }
}

// "Send a test" on a team's console, which cannot open the channel's address: a poller of the
// site that holds a copy sends it, once per ask whichever of the two pollers takes it, and
// the dialog shows what the receiver answered (a 200, then a 500 with its text, markup
// shown as it came), the poller that sent it and its tries; a line of that poller's delivery
// log and of the team's audit trail, neither naming the address or the secret. With no
// poller running, the dialog says so once the ask's time is up, and nothing is sent.
TEST_F(teamAlertTest, aConsolesTestIsSentOnceByAPollerWithACopyAndTheAnswerShownInItsDialog)
{
    std::vector<std::unique_ptr<pollerProcess>> pollers;
    pollers.push_back(startPoller("poller", dbPoller, {rooms[0]}));
    pollers.push_back(startPoller("poller-b", dbPollerB, {rooms[1]}));
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    const QString url = "http://" + hookAddress + ":8080" + QString::fromLatin1(hookPath);
    QString secret;
    QStringList shown, spoken; // what the dialog said of each test, and read out

    mine.dialogs.onExec = [&](QDialog& d) {
        if (auto* one = qobject_cast<frmAlertChannel*>(&d)) {
            return typeNewChannel(*one, url, secret);
        }
        auto* dlg = qobject_cast<frmAlertChannels*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        EXPECT_TRUE(waitUntil([&] { return dlg->cmdAdd->isEnabled(); }, 10000));
        dlg->cmdAdd->click();
        // Sealed for both pollers, each of which opens its copy.
        EXPECT_TRUE(waitUntil(
            [&] {
                return dlg->lstChannels->topLevelItemCount() == 1 &&
                       dlg->lstChannels->topLevelItem(0)->text(4) == "2 pollers";
            },
            20000));
        for (const auto& p : pollers)
            EXPECT_TRUE(waitUntil([&] { return p->output().contains("(1 sending from this poller)"); }, 20000))
                << p->output().toStdString();
        const auto test = [&](const char* until, int withinMs) {
            EXPECT_TRUE(dlg->cmdTest->isEnabled());
            dlg->cmdTest->click();
            EXPECT_TRUE(waitUntil([&] { return dlg->lblAnswer->text().startsWith(until); }, withinMs))
                << dlg->lblAnswer->text().toStdString();
            shown << dlg->lblAnswer->text();
            spoken << QAccessible::queryAccessibleInterface(dlg->lblAnswer)->text(QAccessible::Name);
        };
        hook.tell({200, {}, "ok", 0, false});
        hook.tell({500, {}, "<b>broken</b>", 0, false});
        test("Test of Help desk taken: 200 ok (sent by the poller ", 20000);
        test("Test of Help desk not taken: 500 <b>broken</b> (sent by the poller ", 20000);
        // No poller: the ask waits its time, and the dialog says why nothing came.
        for (const auto& p : pollers) EXPECT_TRUE(p->stop());
        test("Test of Help desk not sent: no poller of the site took the test within 30 s", 45000);
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsAlertChannels"));
    ASSERT_EQ(shown.size(), 3) << shown.join('\n').toStdString();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(shown[i].endsWith(", 1 try)")) << shown[i].toStdString();
    // The receiver's markup is its text, shown and read out as it came.
    EXPECT_EQ(spoken[1].toStdString(), shown[1].toStdString());
    // Each ask sent once, by one poller, signed with the channel's secret.
    waitUntil([] { return false; }, 3000);
    ASSERT_EQ(hook.requests().size(), 2);
    for (const auto& r : hook.requests()) {
        EXPECT_EQ(r.path, hookPath);
        EXPECT_TRUE(r.body.contains("Test of the alert channel")) << r.body.toStdString();
        EXPECT_EQ(r.headers.value("webhook-signature"),
                  alertSender::signature(secret.toUtf8(), r.headers.value("webhook-id"),
                                         r.headers.value("webhook-timestamp").toLongLong(), r.body));
    }
    EXPECT_EQ(sql("SELECT string_agg(asked_by || '|' || (poller IS NOT NULL) || '|' || coalesce(code, -1) || '|' || "
                  "coalesce(tries, -1), ',' ORDER BY id) FROM vistrel.alert_tests"),
              "alert-operator|true|200|1,alert-operator|true|500|1,alert-operator|false|-1|-1");
    // A line of the sending poller's delivery log each.
    QByteArray logs;
    const QByteArray id = sql("SELECT id FROM vistrel.alert_channels");
    for (const auto& p : pollers) {
        QFile f(p->folder() + "/poller/alerts/" + QString::fromLatin1(id) + "/delivery.log");
        if (f.open(QIODevice::ReadOnly)) logs += f.readAll();
    }
    EXPECT_EQ(logs.count("\"what\":\"test asked by alert-operator\""), 2) << logs.toStdString();
    EXPECT_TRUE(logs.contains("\"code\":200") && logs.contains("\"code\":500")) << logs.toStdString();
    // A line of the team's audit trail each, in the operator's name.
    const QByteArray audit = sql("SELECT string_agg(outcome, E'\\n' ORDER BY id) FROM vistrel.audit WHERE author = "
                                 "'alert-operator' AND action = 'Alert channel test'");
    EXPECT_EQ(audit.count("Help desk: "), 3) << audit.toStdString();
    // No secret anywhere: the asks' rows, the audit trail, the pollers' logs and delivery logs.
    QByteArray everything =
        sql("SELECT t::text FROM vistrel.alert_tests t") + sql("SELECT a::text FROM vistrel.audit a") + logs;
    for (const auto& p : pollers) everything += p->output();
    for (const QByteArray& s : {hookPath, secret.toUtf8().mid(6)})
        EXPECT_FALSE(everything.contains(s)) << s.toStdString();
}

// Two pollers in database mode; the one serving the room is killed while its outage is open
// and acknowledged on the console. The console shows one event throughout, acknowledged, now
// served by the successor; once the room answers it closes, and the receiver has had the
// opening once (from the first) and the clear once (from the successor).
TEST_F(teamAlertTest, afterAFailoverTheOutageIsOneAcknowledgedEventAndEachPhaseReachesTheReceiverOnce)
{
    mosquittoBroker shared{QStringLiteral("127.0.57.4"),
                           {{{dbPoller.name, dbPoller.password, "poller", site},
                             {dbPollerB.name, dbPollerB.password, "poller", site},
                             {"operator", passwordOf("operator"), "operator", site}}}};
    ASSERT_TRUE(shared.start()) << shared.errorText().toStdString();
    const QString host = rooms[0];
    const auto leave = qScopeGuard([] {
        sql("DELETE FROM vistrel.room_list; DELETE FROM vistrel.poller_leases; DELETE FROM vistrel.site_settings");
    });
    // The outages the other tests left open in the database are over: the room's poller would
    // go on with them.
    ASSERT_EQ(sql("UPDATE vistrel.events SET cleared = now() WHERE cleared IS NULL"), "");
    ASSERT_EQ(sql("INSERT INTO vistrel.site_settings (site, failover_delay) SELECT id, 10 FROM vistrel.sites"), "");
    ASSERT_EQ(asLogin(dbOperator, "INSERT INTO vistrel.room_list (site, host, name) SELECT id, '" + host.toUtf8() +
                                      "', 'Room 10' FROM vistrel.sites"),
              "");
    auto inDatabaseMode = [&](const login& who) {
        auto p = std::make_unique<pollerProcess>(pollerProcess::inDatabaseMode(
            shared.url(), shared.caPath(), site, QString::fromLatin1(who.name), who.password, connectionFile(who)));
        QString why;
        EXPECT_TRUE(p->start(&why)) << why.toStdString();
        return p;
    };
    const QByteArray servedBy = "SELECT p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller";
    auto a = inDatabaseMode(dbPoller);
    ASSERT_TRUE(waitUntil([&] { return sql(servedBy) == dbPoller.name; }, 30000)) << a->output().toStdString();
    auto b = inDatabaseMode(dbPollerB);
    ASSERT_TRUE(waitUntil(
        [&] { return sql("SELECT count(*) FROM vistrel.pollers WHERE public_key IS NOT NULL") == "2"; }, 30000))
        << b->output().toStdString();
    ASSERT_EQ(keepChannel(), "");
    for (auto* p : {a.get(), b.get()})
        ASSERT_TRUE(waitUntil([&] { return p->output().contains("(1 sending from this poller)"); }, 20000))
            << p->output().toStdString();
    console mine;
    ASSERT_TRUE(mine.connect(shared, "operator", site, connectionFile(dbOperator))) << mine.said();
    ASSERT_TRUE(waitUntil([&] { return mine.shows({host}); }, 30000));
    eventCenter& center = vistrelEvents::of(*mine.w)->center();
    auto eventsOf = [&](bool openOnly) {
        int n = 0;
        for (const eventRecord& e : center.events())
            if (e.host == host && (!openOnly || e.isOpen())) ++n;
        return n;
    };

    // The room goes silent; the operator acknowledges its outage on the console.
    sim.setOnline(room[0], false);
    ASSERT_TRUE(waitUntil([&] { return eventsOf(true) == 1 && messagesOf(host) == 1; }, 60000))
        << a->output().toStdString();
    mine.dialogs.onExec = [](QDialog& d) {
        auto* dlg = qobject_cast<frmAcknowledge*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        dlg->txtComment->setText("on my way");
        dlg->accept();
        return dlg->result();
    };
    mine.select(host);
    ASSERT_TRUE(apptest::click(*mine.w, "mnuAcknowledgeRooms"));
    ASSERT_TRUE(waitUntil([&] { return center.isHandled(host) && messagesOf(host) == 2; }, 30000))
        << a->output().toStdString();

    // The serving poller killed: the successor serves the room with the same event, still
    // acknowledged; nothing reaches the receiver.
    a->kill();
    ASSERT_TRUE(waitUntil([&] { return mine.cell(host, "Poller") == dbPollerB.name; }, 60000))
        << b->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return b->output().contains(" open events taken over with the room"); }, 30000))
        << b->output().toStdString();
    waitUntil([] { return false; }, 8000); // its polls and gathering
    EXPECT_EQ(eventsOf(false), 1);
    EXPECT_EQ(eventsOf(true), 1);
    EXPECT_TRUE(center.isHandled(host));
    EXPECT_EQ(messagesOf(host), 2);

    // The room answers again: the one event closes, and the clear comes once, from the successor.
    sim.setOnline(room[0], true);
    ASSERT_TRUE(waitUntil([&] { return eventsOf(true) == 0 && messagesOf(host) == 3; }, 60000))
        << b->output().toStdString();
    waitUntil([] { return false; }, 7000);
    EXPECT_EQ(eventsOf(false), 1);
    ASSERT_EQ(messagesOf(host), 3);
    const alertReceiver::request clear = hook.taken().last();
    EXPECT_TRUE(clear.body.contains("\"status\":\"resolved\"")) << clear.body.toStdString();
    EXPECT_TRUE(clear.body.contains("\"poller\":\"alert-poller-b\"")) << clear.body.toStdString();
    QSet<QByteArray> ids;
    for (const auto& r : hook.taken()) ids.insert(r.headers.value("webhook-id"));
    EXPECT_EQ(ids.size(), 3);
}
