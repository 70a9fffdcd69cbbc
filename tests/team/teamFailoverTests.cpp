// A console of a team with the database follows the site's assignment there, every part
// real: a private PostgreSQL made by tools/team/make-database.sh, mosquitto with TLS and an
// ACL, the console window connected through File > Connect to Team... with its database.
// The pollers are the test's hands: their logins beat through vistrel.poller_beat (the
// database's round decides who serves each room) and their broker users publish the states
// a poller would. A poller account the assignment does not name for a room cannot take it,
// whatever reached the broker first; a room the assignment moves follows on the console
// with its row; a command in flight to a lost poller ends "not carried out: poller lost";
// the lost poller opens one event naming who took its rooms.
#include "app/dialogs/frmPassWord.h"
#include "app/team/frmTeamPollers.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgRoomSecrets.h"
#include "team/roomSecret.h"
#include "team/sealedBox.h"
#include "tests/app/teamTestLinks.h"
#include "tests/support/postgresServer.h"
#include "tests/support/waitUntil.h"
#include "tests/team/teamHarness.h"

#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>

using namespace teamtest;
using apptest::handLink;
using apptest::stateOf;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.62.1"), dbAddress = QStringLiteral("127.0.62.2");
const QByteArray operatorLogin = "fo-operator", operatorPassword = "the operator's secret";
// Each poller's broker user and database login, one name.
const QStringList pollers = {QStringLiteral("poller"), QStringLiteral("poller-b"), QStringLiteral("poller-c")};
QByteArray secretOf(const QString& poller) { return poller.toLatin1() + "-secret"; }

postgresServer* gDb = nullptr;
QTemporaryDir* gFiles = nullptr;

QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = gDb->runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

mosquittoBroker::setup brokerSetup()
{
    mosquittoBroker::setup s;
    s.users << mosquittoBroker::user{"poller-c", secretOf("poller-c"), "poller", ""};
    return s;
}

// A poller as the test plays it: its database login beats, its broker user publishes.
struct handPoller {
    QString id;
    pgConnection db;
    std::unique_ptr<handLink> link;
    sealedBox::keyPair key;

    // The rooms the beat gave it, "" with why.
    QStringList beat()
    {
        QString why;
        const auto r =
            db.query("SELECT array_to_string(rooms, ' ') FROM vistrel.poller_beat($1, decode($2, 'hex'), true)",
                     {site.toUtf8(), key.publicKey.toHex()}, why);
        EXPECT_TRUE(r && r->rows() == 1) << id.toStdString() << ": " << why.toStdString();
        return r && r->rows() == 1 ? QString::fromLatin1(r->value(0, 0)).split(' ', Qt::SkipEmptyParts) : QStringList();
    }
    // Its presence with its sealing key, its roster and a state of each room.
    void publishes(const QStringList& hosts, qint64 seq, const QByteArray& name)
    {
        teamMessages::rosterMsg r;
        r.hosts = hosts;
        ASSERT_TRUE(link->publish(teamTopics::roster(site, id), teamMessages::encodeRoster(r)));
        for (const QString& h : hosts)
            ASSERT_TRUE(
                link->publish(teamTopics::roomState(site, id, h), stateOf(h, id, seq, name + " " + h.toLatin1())));
    }
    // The commands it heard for a room.
    QList<teamMessages::commandMsg> commandsFor(const QString& host) const
    {
        QList<teamMessages::commandMsg> out;
        for (const auto& [topic, payload] : link->heard) {
            teamTopics::parsed t;
            teamMessages::commandMsg c;
            QString why;
            if (teamTopics::parse(topic, t).isEmpty() && t.host == host && teamMessages::decodeCommand(payload, c, why))
                out << c;
        }
        return out;
    }
};

class teamFailoverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDb = new postgresServer(dbAddress);
        gFiles = new QTemporaryDir;
        ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
        QStringList args{"--failover-delay", "10", site};
        QByteArray passwords;
        for (const QString& p : pollers) {
            args << "poller:" + p;
            passwords += secretOf(p) + "\n";
        }
        args << "operator:" + QString::fromLatin1(operatorLogin);
        passwords += operatorPassword + "\n";
        ASSERT_EQ(gDb->makeDatabase(args, passwords).toStdString(), "");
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
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        // Each test starts from an empty list and no poller known to the site.
        ASSERT_EQ(sql("DELETE FROM vistrel.assignment; DELETE FROM vistrel.poller_leases; DELETE FROM "
                      "vistrel.room_list; UPDATE vistrel.site_settings SET last_round = NULL"),
                  "");
        for (const QString& id : pollers) {
            auto p = std::make_unique<handPoller>();
            p->id = id;
            pgConnectionFile f;
            ASSERT_EQ(f.read(gDb->connectionFile(gFiles->path(), id.toLatin1(), secretOf(id))), "");
            QString why;
            ASSERT_TRUE(p->db.open(f.keywords, 20000, {}, why)) << why.toStdString();
            p->link =
                std::make_unique<handLink>(broker, id, secretOf(id), QStringList{teamTopics::commandsFor(site, id)});
            ASSERT_TRUE(sealedBox::makeKeyPair(p->key, why)) << why.toStdString();
            teamMessages::presenceMsg presence{true, 0, QDateTime::currentDateTimeUtc(), p->key.publicKey};
            ASSERT_TRUE(p->link->publish(teamTopics::presence(site, id), teamMessages::encodePresence(presence)));
            hand.push_back(std::move(p));
        }
    }

    // The site's list holds these rooms.
    static void listed(const QStringList& hosts)
    {
        for (const QString& h : hosts)
            ASSERT_EQ(sql("INSERT INTO vistrel.room_list (site, host, name) SELECT id, '" + h.toLatin1() +
                          "', 'Room' FROM vistrel.sites WHERE name = 'campus'"),
                      "");
    }
    // The poller's last beat lies further back than the site's delay.
    static void silence(const QString& poller)
    {
        ASSERT_EQ(sql("UPDATE vistrel.poller_leases SET beat = beat - interval '1 hour' WHERE poller = (SELECT id "
                      "FROM vistrel.pollers WHERE name = '" +
                      poller.toLatin1() + "')"),
                  "");
    }
    handPoller& poller(const QString& id) { return *hand[size_t(pollers.indexOf(id))]; }
    // The console of the site's operator, with the team's database.
    void connect(console& c)
    {
        const QString db = gDb->connectionFile(gFiles->path(), operatorLogin, operatorPassword);
        ASSERT_TRUE(c.connect(broker, "operator", site, db)) << c.said();
    }
    // The room's row shows this poller serving it and the name that poller published.
    static bool servedBy(console& c, const QString& host, const QString& poller, const QString& name)
    {
        roomObj* r = c.room(host);
        return r && r->teamPoller == poller && c.cell(host, "Poller") == poller &&
               QString::fromLatin1(r->roomName()) == name;
    }
    static const eventRecord* openProgramEvent(console& c, const QString& kind)
    {
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (e.host.isEmpty() && e.kind == kind && e.isOpen()) return &e;
        return nullptr;
    }
    static int openProgramEvents(console& c, const QString& prefix)
    {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (e.host.isEmpty() && e.kind.startsWith(prefix) && e.isOpen()) ++n;
        return n;
    }

    mosquittoBroker broker{brokerAddress, brokerSetup()};
    std::vector<std::unique_ptr<handPoller>> hand;
};

} // namespace

// Issue 53's second poller account, with the database: its retained roster and states reach
// the broker before the genuine poller's, yet the console shows the genuine one's, and a
// new password (sealed for the site's pollers in the database) and a command go to the
// genuine poller only; a state it publishes later is
// a double-serve, dropped and counted.
TEST_F(teamFailoverTest, aPollerTheAssignmentDoesNotNameCannotTakeARoomWhateverCameFirst)
{
    const QStringList hosts{"10.62.0.1", "10.62.0.2"};
    listed(hosts);
    // Both accepted for new rooms on the console, as a site's pollers are.
    handPoller& genuine = poller("poller-b");
    handPoller& rogue = poller("poller");
    rogue.publishes(hosts, 1000000, "Rogue");
    EXPECT_EQ(genuine.beat(), hosts);
    genuine.publishes(hosts, 1, "Hall");

    console c;
    connect(c);
    ASSERT_TRUE(waitUntil(
        [&] {
            return servedBy(c, hosts[0], "poller-b", "Hall 10.62.0.1") &&
                   servedBy(c, hosts[1], "poller-b", "Hall 10.62.0.2");
        },
        30000))
        << (c.room(hosts[0]) ? c.room(hosts[0])->teamPoller.toStdString() : "no row");
    teamConsole& team = *c.w->team();
    EXPECT_TRUE(team.followsAssignment());
    // The broker kept the rogue's states from before: nothing served them now.
    EXPECT_EQ(team.doubleServes(), 0);

    // A state it publishes now is dropped and counted.
    ASSERT_TRUE(rogue.link->publish(teamTopics::roomState(site, rogue.id, hosts[0]),
                                    stateOf(hosts[0], rogue.id, 2000000, "Rogue again")));
    ASSERT_TRUE(waitUntil([&] { return team.doubleServes() == 1; }, 10000));
    genuine.publishes({hosts[0]}, 2, "Hall 2");
    ASSERT_TRUE(waitUntil([&] { return servedBy(c, hosts[0], "poller-b", "Hall 2 10.62.0.1"); }, 10000));

    // A new password and a command of the room go to the genuine poller, sealed to its key.
    ASSERT_TRUE(waitUntil([&] { return team.mayOperate(); }, 10000));
    c.dialogs.onExec = [](QDialog& d) {
        auto* pw = qobject_cast<frmPassWord*>(&d);
        if (!pw) return int(QDialog::Rejected);
        pw->txtUserID->setText("admin");
        pw->txtPaswd->setText("room-secret");
        pw->isCanceled = false;
        return int(QDialog::Accepted);
    };
    c.select(hosts[0]);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionEnterPass"));
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return genuine.commandsFor(hosts[0]).size() == 1; }, 10000)) << c.said();
    // The password went to the site's sealed copies (its list is the database's), not over
    // the broker: the genuine poller's copy opens with its key.
    std::vector<pgRoomSecrets::copy> copies;
    QString user, password, why;
    ASSERT_TRUE(pgRoomSecrets::readOwn(genuine.db, site, copies, why)) << why.toStdString();
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(roomSecret::open(genuine.key.privateKey, pgRoomSecrets::context(site, hosts[0], genuine.id),
                                 copies[0].sealed, user, password, why))
        << why.toStdString();
    EXPECT_EQ(password, "room-secret");
    EXPECT_TRUE(rogue.link->heard.isEmpty());
}

// A poller lost (its beat stopped): the database's round gives its rooms to the others, the
// console follows with the rows it had, ends the command in flight to it, opens one event
// naming who took its rooms, and shows the site's pollers in File > Team Pollers...; the
// lost poller's late state is a double-serve; beating again, it is back.
TEST_F(teamFailoverTest, aLostPollersRoomsFollowTheAssignmentWithOneEventAndItsCommandEnds)
{
    const QStringList hosts{"10.62.1.1", "10.62.1.2", "10.62.1.3", "10.62.1.4", "10.62.1.5", "10.62.1.6"};
    listed(hosts);
    // Each beats until the rounds are balanced: two rooms each.
    QHash<QString, QStringList> served;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : pollers) served[id] = poller(id).beat();
            return served["poller"].size() == 2 && served["poller-b"].size() == 2 && served["poller-c"].size() == 2;
        },
        30000))
        << served["poller"].join(' ').toStdString() << " | " << served["poller-c"].join(' ').toStdString();
    for (const QString& id : pollers) poller(id).publishes(served[id], 1, id.toLatin1());

    console c;
    connect(c);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : pollers)
                for (const QString& h : served[id])
                    if (!servedBy(c, h, id, id + " " + h)) return false;
            return true;
        },
        30000));
    teamConsole& team = *c.w->team();
    ASSERT_TRUE(waitUntil([&] { return team.mayOperate(); }, 10000));
    std::map<QString, roomObj*> rows;
    for (const QString& h : hosts) rows[h] = c.room(h);

    // A command to poller-c that it will never answer.
    const QString lostRoom = served["poller-c"][0];
    c.select(lostRoom);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return poller("poller-c").commandsFor(lostRoom).size() == 1; }, 10000));
    QStringList said;
    QObject::connect(&team, &teamConsole::statusText, [&](const QString& t) { said << t; });

    // poller-c silent past the delay: the next beat of another gives its rooms away.
    silence("poller-c");
    const QStringList kept = poller("poller").beat();
    ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
    ASSERT_EQ(poller("poller-b").beat().size(), 3);
    QHash<QString, QString> now;
    for (const QString& h : hosts)
        now[h] = QString::fromLatin1(
            sql("SELECT p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller WHERE a.host = '" +
                h.toLatin1() + "'"));
    // The rows stay the rows they were, each showing its poller now.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& h : hosts)
                if (c.cell(h, "Poller") != now[h]) return false;
            return true;
        },
        15000));
    for (const QString& h : hosts) EXPECT_EQ(c.room(h), rows[h]) << h.toStdString();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const QString& t) {
        return t == lostRoom + ": not carried out: poller lost";
    })) << said.join('\n').toStdString();
    // One event for the poller, naming who took its two rooms; none per room.
    const QString kind = teamConsole::pollerOfflineKind("poller-c");
    const eventRecord* offline = openProgramEvent(c, kind);
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->detail, "its 2 rooms taken over by poller (1), poller-b (1)");
    EXPECT_EQ(openProgramEvents(c, "Poller offline"), 1);
    EXPECT_EQ(vistrelEvents::of(*c.w)->center().openCount(), 1);

    // The new pollers' states are taken; the lost one's late state is a double-serve.
    for (const QString& h : served["poller-c"]) poller(now[h]).publishes({h}, 1, "taken over");
    const qint64 before = team.doubleServes();
    ASSERT_TRUE(poller("poller-c")
                    .link->publish(teamTopics::roomState(site, "poller-c", lostRoom),
                                   stateOf(lostRoom, "poller-c", 5, "Stale")));
    ASSERT_TRUE(waitUntil([&] { return team.doubleServes() == before + 1; }, 10000));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& h : served["poller-c"])
                if (!servedBy(c, h, now[h], "taken over " + h)) return false;
            return true;
        },
        10000));

    // The room's commands go to its poller now, none to the lost one.
    c.select(lostRoom);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionPower(1)"));
    ASSERT_TRUE(waitUntil([&] { return poller(now[lostRoom]).commandsFor(lostRoom).size() == 1; }, 10000));
    EXPECT_EQ(poller("poller-c").commandsFor(lostRoom).size(), 1);

    // File > Team Pollers... lists the site's pollers as the database tells them.
    QStringList listedPollers;
    c.dialogs.onExec = [&](QDialog& d) {
        auto* p = qobject_cast<frmTeamPollers*>(&d);
        if (!p) return int(QDialog::Rejected);
        EXPECT_FALSE(p->cmdAccept->isVisible());
        for (int r = 0; r < p->tblPollers->rowCount(); ++r) {
            QStringList cells;
            for (int k = 0; k < 4; ++k) cells << p->tblPollers->item(r, k)->text();
            listedPollers << cells.join(',');
        }
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(apptest::click(*c.w, "mnuFileTeamPollers"));
    EXPECT_EQ(listedPollers, QStringList({"poller,Alive,Yes,3", "poller-b,Alive,Yes,3", "poller-c,Lost,Yes,0"}));

    // Beating again, it is back: its event closes.
    poller("poller-c").beat();
    ASSERT_TRUE(waitUntil([&] { return openProgramEvent(c, kind) == nullptr; }, 15000));
    EXPECT_EQ(team.outagesTold(), 1);
}

// A poller that leaves the site as it stops (vistrel.poller_leave) is lost to the console at
// once, though its last beat is younger than the site's delay (an hour here): its room follows
// the assignment with one event naming who took it, and Team Pollers shows it lost.
TEST_F(teamFailoverTest, aPollerThatLeftTheSiteIsLostAtOnce)
{
    ASSERT_EQ(sql("UPDATE vistrel.site_settings SET failover_delay = 3600"), "");
    const auto restore = qScopeGuard([] { sql("UPDATE vistrel.site_settings SET failover_delay = 10"); });
    const QStringList hosts{"10.62.1.1", "10.62.1.2", "10.62.1.3"};
    listed(hosts);
    QHash<QString, QStringList> served;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : pollers) served[id] = poller(id).beat();
            return served["poller"].size() == 1 && served["poller-b"].size() == 1 && served["poller-c"].size() == 1;
        },
        30000));
    for (const QString& id : pollers) poller(id).publishes(served[id], 1, id.toLatin1());
    console c;
    connect(c);
    const QString hers = served["poller-c"][0];
    ASSERT_TRUE(waitUntil([&] { return servedBy(c, hers, "poller-c", "poller-c " + hers); }, 30000));

    QString why;
    const auto left =
        poller("poller-c").db.query("SELECT rooms, handed FROM vistrel.poller_leave($1)", {site.toUtf8()}, why);
    ASSERT_TRUE(left && left->rows() == 1) << why.toStdString();
    EXPECT_EQ(left->value(0, 0) + left->value(0, 1), "1t");
    const QString taker = QString::fromLatin1(
        sql("SELECT p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller WHERE a.host = '" +
            hers.toLatin1() + "'"));
    ASSERT_TRUE(taker == "poller" || taker == "poller-b") << taker.toStdString();
    ASSERT_TRUE(waitUntil([&] { return c.cell(hers, "Poller") == taker; }, 15000));
    const eventRecord* offline = openProgramEvent(c, teamConsole::pollerOfflineKind("poller-c"));
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->detail, "its 1 room taken over by " + taker + " (1)");
    const auto pollersNow = c.w->team()->sitePollers();
    const auto gone = std::find_if(pollersNow.begin(), pollersNow.end(),
                                   [](const siteAssignment::poller& p) { return p.id == "poller-c"; });
    ASSERT_NE(gone, pollersNow.end());
    EXPECT_FALSE(gone->alive);
}
