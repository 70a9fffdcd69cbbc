// Three real pollers (build/bin/vistrel-poller) of one site taking their rooms from the
// team's database, on simulated rooms and a real broker: the list's rooms are polled and
// shared evenly, a room an operator adds, changes or removes in SQL reaches the polling,
// the rooms of a poller killed are taken over by the others and come back gradually, a
// poller held past its lease publishes nothing for rooms no longer its own, and polling goes
// on while the database is away for everybody ("assignment frozen").
#include "historyDb.h"

#include "history/pgRoomListRows.h"
#include "history/pgRoomSecrets.h"
#include "team/mqttLink.h"
#include "team/roomSecret.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QElapsedTimer>

#include <csignal>
#include <map>
#include <memory>

using namespace historytest;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("fo");
constexpr login foA{"fo-a", "fo a's secret"};
constexpr login foB{"fo-b", "fo b's secret"};
constexpr login foC{"fo-c", "fo c's secret"};
constexpr login foOperator{"fo-operator", "fo operator's secret"};
constexpr int roomsListed = 9; // the simulator holds two more, added in tests
// The room one more than that asks for a user ID and password.
constexpr char deviceUser[] = "admin";
constexpr char devicePassword[] = "room 10's password";

QString roomHost(int i) { return QStringLiteral("127.0.44.%1").arg(70 + i); }

QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// What the site's consoles would hear: every poller's room states and presence, as an
// operator of the site reads them.
struct watcher {
    struct heard {
        QString poller, host;
        bool empty = false;
        qint64 atMs = 0;
    };
    explicit watcher(const testsupport::mosquittoBroker& broker)
    {
        clock.start();
        QObject::connect(&link, &mqttLink::message, &link, [this](const QString& topic, const QByteArray& payload) {
            teamTopics::parsed t;
            if (!teamTopics::parse(topic, t).isEmpty()) return;
            if (t.what == teamTopics::kind::roomState) states.push_back({t.poller, t.host, payload.isEmpty(), now()});
            if (t.what != teamTopics::kind::presence) return;
            teamMessages::presenceMsg p;
            QString why;
            if (teamMessages::decodePresence(payload, p, why)) presences[t.poller] = p;
        });
        link.subscribe(teamTopics::allRoomStates(site), mqttLink::atLeastOnce);
        link.subscribe(teamTopics::allPresences(site), mqttLink::atLeastOnce);
        mqttLink::options o;
        o.url = broker.url();
        o.caFile = broker.caPath();
        o.user = QString::fromLatin1(foOperator.name);
        o.password = foOperator.password;
        link.start(o);
    }
    qint64 now() const { return clock.elapsed(); }
    // The first state with something in it from the poller for the host at or after fromMs.
    bool served(const QString& poller, const QString& host, qint64 fromMs = 0) const
    {
        for (const heard& h : states)
            if (h.poller == poller && h.host == host && !h.empty && h.atMs >= fromMs) return true;
        return false;
    }
    bool servedByAnyone(const QString& host, qint64 fromMs, const QString& except = {}) const
    {
        for (const heard& h : states)
            if (h.host == host && h.poller != except && !h.empty && h.atMs >= fromMs) return true;
        return false;
    }
    // Every one of the hosts served by another poller than from, at or after fromMs.
    bool takenOver(const QStringList& hosts, qint64 fromMs, const QString& from) const
    {
        for (const QString& host : hosts)
            if (!servedByAnyone(host, fromMs, from)) return false;
        return true;
    }
    QElapsedTimer clock;
    mqttLink link;
    std::vector<heard> states;
    std::map<QString, teamMessages::presenceMsg> presences;
};

struct failoverRig {
    // The site's list, leases and settings go with the test: the other tests of the list
    // read every site's.
    ~failoverRig()
    {
        sql("DELETE FROM vistrel.room_list WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'fo'); DELETE FROM "
            "vistrel.poller_leases WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'fo'); DELETE FROM "
            "vistrel.site_settings WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'fo')");
    }
    failoverRig()
    {
        for (int i = 0; i <= roomsListed + 1; ++i) {
            roomsim::roomConfig c;
            c.address = roomHost(i);
            if (i == roomsListed + 1) {
                c.auth = roomsim::authKind::basic;
                c.user = deviceUser;
                c.password = devicePassword;
            }
            rooms.push_back(sim.addRoom(c));
        }
    }
    // The site as an administrator makes it, its list emptied and its delay the least (10 s).
    bool prepare()
    {
        if (!testsupport::startSimulator(sim)) return false;
        if (!broker.start()) {
            ADD_FAILURE() << broker.errorText().toStdString();
            return false;
        }
        const QString made = makeDatabase(
            {"--failover-delay", "10", site, "poller:fo-a", "poller:fo-b", "poller:fo-c", "operator:fo-operator"},
            QByteArray(foA.password) + "\n" + foB.password + "\n" + foC.password + "\n" + foOperator.password + "\n");
        if (!made.isEmpty()) {
            ADD_FAILURE() << made.toStdString();
            return false;
        }
        const QByteArray cleared = sql(
            "DELETE FROM vistrel.room_list WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'fo'); DELETE FROM "
            "vistrel.poller_leases WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'fo'); UPDATE "
            "vistrel.site_settings SET return_moves = 1, round_gap = 1, last_round = NULL WHERE site = (SELECT id "
            "FROM vistrel.sites WHERE name = 'fo')");
        EXPECT_EQ(cleared, "");
        QString why;
        if (!connectAs(op, foOperator, why)) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        for (int i = 0; i < roomsListed; ++i)
            if (!operatorSql("INSERT INTO vistrel.room_list (site, host, name, place) SELECT id, $1, $1, 0 FROM "
                             "vistrel.sites WHERE name = 'fo'",
                             roomHost(i).toUtf8()))
                return false;
        return true;
    }
    bool operatorSql(const QByteArray& statement, const QByteArray& host)
    {
        QString why;
        if (op.query(statement, {host}, why)) return true;
        ADD_FAILURE() << why.toStdString();
        return false;
    }
    std::unique_ptr<testsupport::pollerProcess> poller(const login& who)
    {
        testsupport::pollerProcess::setup s;
        s.brokerUrl = broker.url();
        s.site = site;
        s.id = s.user = QString::fromLatin1(who.name);
        s.password = who.password;
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", connectionFile(dir, who)};
        auto p = std::make_unique<testsupport::pollerProcess>(s);
        QString why;
        EXPECT_TRUE(p->start(&why)) << why.toStdString();
        return p;
    }
    // Who the database has serve each room now.
    std::map<QString, QString> assignment()
    {
        std::map<QString, QString> out;
        for (const QByteArray& line : sql("SELECT a.host, p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON "
                                          "p.id = a.poller JOIN vistrel.sites s ON s.id = a.site WHERE s.name = 'fo'")
                                          .split('\n')) {
            const QList<QByteArray> f = line.split('|');
            if (f.size() == 2) out[QString::fromUtf8(f[0])] = QString::fromUtf8(f[1]);
        }
        return out;
    }
    std::map<QString, int> loads()
    {
        std::map<QString, int> n;
        for (const auto& [host, poller] : assignment()) ++n[poller];
        return n;
    }
    // Every room of the list assigned and its state published by the poller it is assigned to.
    bool settled(const watcher& w, int rooms = roomsListed, qint64 fromMs = 0)
    {
        const auto a = assignment();
        if (int(a.size()) != rooms) return false;
        for (const auto& [host, poller] : a)
            if (!w.served(poller, host, fromMs)) return false;
        return true;
    }
    bool balanced()
    {
        const auto n = loads();
        int most = 0, least = roomsListed;
        for (const auto& [poller, count] : n) {
            most = std::max(most, count);
            least = std::min(least, count);
        }
        return n.size() == 3 && most - least <= 1;
    }
    // Every room of the list assigned, 3 to each, and published by its poller.
    bool sharedByThree(const watcher& w, std::initializer_list<testsupport::pollerProcess*> ps)
    {
        if (waitUntil([&] { return settled(w) && balanced(); }, 90000)) return true;
        ADD_FAILURE() << outputs(ps).toStdString();
        return false;
    }
    QStringList roomsOf(const QString& poller)
    {
        QStringList hosts;
        for (const auto& [host, p] : assignment())
            if (p == poller) hosts << host;
        return hosts;
    }
    // fo-a, fo-b, fo-c's process of the three.
    static testsupport::pollerProcess* named(const QString& poller, std::vector<testsupport::pollerProcess*> abc)
    {
        return abc[size_t(poller == "fo-b" ? 1 : poller == "fo-c" ? 2 : 0)];
    }
    QString outputs(std::initializer_list<testsupport::pollerProcess*> ps)
    {
        QString all;
        for (auto* p : ps) all += QString::fromUtf8(p->output()) + "\n----\n";
        return all;
    }

    QTemporaryDir dir;
    roomsim::roomSimulator sim;
    std::vector<int> rooms;
    testsupport::mosquittoBroker broker{"127.0.44.3",
                                        {{{foA.name, foA.password, "poller", site},
                                          {foB.name, foB.password, "poller", site},
                                          {foC.name, foC.password, "poller", site},
                                          {foOperator.name, foOperator.password, "operator", site}}}};
    pgConnection op;
};

} // namespace

// The list's rooms are shared by the three and polled; a room an operator adds is polled, one
// changed is made anew with its new settings, one removed leaves the broker.
TEST(pollerFailover, theDatabasesListIsSharedAndFollowed)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    watcher w(rig.broker);
    auto a = rig.poller(foA), b = rig.poller(foB), c = rig.poller(foC);
    ASSERT_TRUE(rig.sharedByThree(w, {a.get(), b.get(), c.get()}));
    // Every poller says it reaches the database; a room that moved after the start (one that
    // started later gets its share one room a round) left no state behind on the broker.
    for (const char* name : {foA.name, foB.name, foC.name}) {
        const auto& p = w.presences[QString::fromLatin1(name)];
        EXPECT_TRUE(p.online && p.db.value_or(false) && !p.frozen) << name;
    }
    const auto given = rig.assignment();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::map<std::pair<QString, QString>, bool> last; // (poller, host) -> its last state was one
            for (const auto& h : w.states) last[{h.poller, h.host}] = !h.empty;
            for (const auto& [key, full] : last)
                if (full && given.at(key.second) != key.first) return false;
            return true;
        },
        30000));

    // Added: polled and published by the poller it is given to.
    const QString added = roomHost(roomsListed);
    const qint64 addedAt = w.now();
    ASSERT_TRUE(rig.operatorSql("INSERT INTO vistrel.room_list (site, host, name) SELECT id, $1, 'new' FROM "
                                "vistrel.sites WHERE name = 'fo'",
                                added.toUtf8()));
    ASSERT_TRUE(waitUntil([&] { return w.servedByAnyone(added, addedAt); }, 30000))
        << rig.outputs({a.get(), b.get(), c.get()}).toStdString();
    RecordProperty("addedRoomFirstStateMs", int(w.now() - addedAt));
    std::printf("a room added in SQL: its first state %lld ms after the insert\n",
                static_cast<long long>(w.now() - addedAt));
    const QString owner = rig.assignment().at(added);
    testsupport::pollerProcess* ownerProcess = failoverRig::named(owner, {a.get(), b.get(), c.get()});

    // Renamed, it is polled as it was (a console's caption); its logging level changed, it is
    // made anew with it (its state goes out again as a first one).
    ASSERT_TRUE(rig.operatorSql("UPDATE vistrel.room_list SET name = 'renamed' WHERE host = $1", added.toUtf8()));
    sharedRoom logged;
    logged.host = added;
    logged.level = 3;
    QString why;
    const qint64 changedAt = w.now();
    ASSERT_TRUE(rig.op.query("UPDATE vistrel.room_list SET fields = $2 WHERE host = $1",
                             {added.toUtf8(), pgRoomListRows::fields(logged)}, why))
        << why.toStdString();
    EXPECT_TRUE(waitUntil([&] { return ownerProcess->output().contains("1 with new settings"); }, 30000))
        << ownerProcess->output().toStdString();
    EXPECT_EQ(ownerProcess->output().count("with new settings"), 1);
    EXPECT_TRUE(waitUntil([&] { return w.served(owner, added, changedAt); }, 30000));

    // Removed: its retained state is cleared and it is polled no more.
    const qint64 removedAt = w.now();
    ASSERT_TRUE(rig.operatorSql("DELETE FROM vistrel.room_list WHERE host = $1", added.toUtf8()));
    const auto cleared = [&] {
        for (const auto& h : w.states)
            if (h.host == added && h.poller == owner && h.empty && h.atMs >= removedAt) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(cleared, 30000)) << ownerProcess->output().toStdString();
    const quint64 polls = rig.sim.state(rig.rooms[roomsListed]).pollCount;
    const quint64 otherPolls = rig.sim.state(rig.rooms[0]).pollCount;
    ASSERT_TRUE(waitUntil([&] { return rig.sim.state(rig.rooms[0]).pollCount >= otherPolls + 3; }, 30000));
    EXPECT_LE(rig.sim.state(rig.rooms[roomsListed]).pollCount, polls + 1);
}

// kill -9 of one of three: its rooms are served by the other two, evenly, one failover delay
// (10 s) and a beat after the kill at the latest, plus their first polls; started again, it
// gets its share back one room a round.
TEST(pollerFailover, aKilledPollersRoomsAreTakenOverEvenlyAndComeBackGradually)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    watcher w(rig.broker);
    auto a = rig.poller(foA), b = rig.poller(foB), c = rig.poller(foC);
    ASSERT_TRUE(rig.sharedByThree(w, {a.get(), b.get(), c.get()}));
    const QStringList hers = rig.roomsOf("fo-c");
    ASSERT_EQ(hers.size(), 3);

    const qint64 killedAt = w.now();
    c->kill();
    const auto takenOver = [&] { return w.takenOver(hers, killedAt, "fo-c"); };
    // The bound is generous (a loaded machine); the time it took is the figure.
    ASSERT_TRUE(waitUntil(takenOver, 60000)) << rig.outputs({a.get(), b.get()}).toStdString();
    const qint64 tookMs = w.now() - killedAt;
    RecordProperty("failoverMs", int(tookMs));
    std::printf("kill -9 of one of three pollers: its rooms current again on the others after %lld ms (failover "
                "delay 10 s)\n",
                static_cast<long long>(tookMs));
    // Not before its lease could have ended: its last beat was at most a beat interval (3.3 s)
    // before the kill.
    EXPECT_GE(tookMs, 6000);
    auto n = rig.loads();
    EXPECT_EQ(n.count("fo-c"), 0u);
    EXPECT_TRUE((n["fo-a"] == 4 && n["fo-b"] == 5) || (n["fo-a"] == 5 && n["fo-b"] == 4))
        << n["fo-a"] << " " << n["fo-b"];

    // Back: one room a round (return_moves 1, a second at least between rounds) until 3/3/3.
    c = rig.poller(foC);
    ASSERT_TRUE(waitUntil([&] { return rig.balanced() && rig.loads()["fo-c"] == 3; }, 60000))
        << rig.outputs({a.get(), b.get(), c.get()}).toStdString();
    const QList<QByteArray> since =
        sql("SELECT extract(epoch FROM a.since) FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller "
            "WHERE p.name = 'fo-c' ORDER BY a.since")
            .split('\n');
    ASSERT_EQ(since.size(), 3);
    EXPECT_GE(since[1].toDouble() - since[0].toDouble(), 0.9);
    EXPECT_GE(since[2].toDouble() - since[1].toDouble(), 0.9);
    const qint64 backAt = w.now();
    ASSERT_TRUE(waitUntil([&] { return rig.settled(w, roomsListed, 0); }, 30000));
    (void)backAt;
}

// A poller held (SIGSTOP) for longer than the delay finds its lease passed when it wakes and
// publishes nothing for the rooms the others took meanwhile, though its worker polled them
// while it was held; it says so in its log.
TEST(pollerFailover, aPollerHeldPastItsLeasePublishesNothingForRoomsNoLongerItsOwn)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    watcher w(rig.broker);
    auto a = rig.poller(foA), b = rig.poller(foB), c = rig.poller(foC);
    ASSERT_TRUE(rig.sharedByThree(w, {a.get(), b.get(), c.get()}));
    // No room goes back to it while the test looks.
    EXPECT_EQ(sql("UPDATE vistrel.site_settings SET round_gap = 3600, last_round = now() WHERE site = (SELECT id "
                  "FROM vistrel.sites WHERE name = 'fo')"),
              "");
    const QStringList hers = rig.roomsOf("fo-c");
    ASSERT_EQ(hers.size(), 3);

    const qint64 heldAt = w.now();
    ASSERT_EQ(::kill(pid_t(c->pid()), SIGSTOP), 0);
    const auto takenOver = [&] { return w.takenOver(hers, heldAt, "fo-c"); };
    ASSERT_TRUE(waitUntil(takenOver, 60000)) << rig.outputs({a.get(), b.get()}).toStdString();
    // Its rooms change while it is held: its worker's polls wait for it with news.
    for (int i = 0; i < roomsListed; ++i)
        rig.sim.update(rig.rooms[i], [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    const auto othersSawIt = [&](qint64 from) { return w.takenOver(hers, from, "fo-c"); };
    const qint64 changedAt = w.now();
    ASSERT_TRUE(waitUntil([&] { return othersSawIt(changedAt); }, 30000));
    const qint64 wokenAt = w.now();
    ASSERT_EQ(::kill(pid_t(c->pid()), SIGCONT), 0);
    // It beats again and is given nothing back (no balancing round): it serves nothing, and
    // published nothing meanwhile but the clearing of its rooms' states.
    ASSERT_TRUE(waitUntil([&] { return c->output().contains("serving 0 rooms"); }, 30000)) << c->output().toStdString();
    for (const auto& h : w.states)
        if (h.poller == "fo-c" && h.atMs >= wokenAt)
            EXPECT_TRUE(h.empty) << "a state of " << h.host.toStdString() << " from the poller held past its lease";
    // Woken, it finds its lease passed and says so, or hears its next beat first, which takes
    // the rooms from it: either way nothing of theirs went out (above).
    if (c->output().contains("the lease on"))
        EXPECT_TRUE(c->output().contains("nothing is published for them")) << c->output().toStdString();
    EXPECT_EQ(rig.loads().count("fo-c"), 0u);
}

// The database away for everybody: nobody can move a room, so every poller keeps its rooms
// and polls them, saying "assignment frozen"; back, the assignment is current again.
TEST(pollerFailover, theDatabaseAwayForEverybodyFreezesTheAssignmentAndPollingGoesOn)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    watcher w(rig.broker);
    auto a = rig.poller(foA), b = rig.poller(foB), c = rig.poller(foC);
    ASSERT_TRUE(rig.sharedByThree(w, {a.get(), b.get(), c.get()}));
    const auto before = rig.assignment();

    ASSERT_TRUE(server().stop());
    const auto frozen = [&](bool f) {
        for (const char* name : {foA.name, foB.name, foC.name}) {
            const auto it = w.presences.find(QString::fromLatin1(name));
            if (it == w.presences.end() || it->second.frozen != f || it->second.db.value_or(f) == f) return false;
        }
        return true;
    };
    const bool wasFrozen = waitUntil([&] { return frozen(true); }, 60000);
    // Polling goes on past every lease: each room changes and its poller tells it.
    const qint64 changedAt = w.now();
    for (int i = 0; i < roomsListed; ++i)
        rig.sim.update(rig.rooms[i], [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    const auto allServed = [&] {
        for (const auto& [host, poller] : before)
            if (!w.served(poller, host, changedAt)) return false;
        return true;
    };
    const bool polled = waitUntil(allServed, 30000);
    ASSERT_TRUE(server().start()) << server().errorText().toStdString();
    EXPECT_TRUE(wasFrozen) << rig.outputs({a.get(), b.get(), c.get()}).toStdString();
    EXPECT_TRUE(polled);
    EXPECT_TRUE(a->output().contains("assignment frozen")) << a->output().toStdString();
    // Back: current again, and every room where it was.
    EXPECT_TRUE(waitUntil([&] { return frozen(false); }, 60000))
        << rig.outputs({a.get(), b.get(), c.get()}).toStdString();
    EXPECT_TRUE(waitUntil([&] { return rig.balanced(); }, 30000));
    EXPECT_EQ(rig.assignment(), before);
}

// A room's credentials, sealed by an operator for the pollers of the site that have given
// their keys, reach a poller that joined later (sealed for it by one that holds a copy) and
// follow the room: whichever poller serves it after a kill logs in to the device with them.
TEST(pollerFailover, aRoomsCredentialsFollowItToWhicheverPollerServesIt)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    watcher w(rig.broker);
    auto a = rig.poller(foA), b = rig.poller(foB);
    const QString host = roomHost(roomsListed + 1);
    const int room = rig.rooms[size_t(roomsListed + 1)];
    ASSERT_TRUE(rig.operatorSql("INSERT INTO vistrel.room_list (site, host, name) SELECT id, $1, 'locked' FROM "
                                "vistrel.sites WHERE name = 'fo'",
                                host.toUtf8()));
    // Both have beaten (each holds rooms): the operator seals them to the two keys the beats gave.
    ASSERT_TRUE(waitUntil([&] { return rig.settled(w, roomsListed + 1) && rig.loads().size() == 2; }, 90000))
        << rig.outputs({a.get(), b.get()}).toStdString();
    int copies = 0;
    const QString sealed = pgRoomSecrets::write(
        rig.op, site, host,
        [](const QByteArray& key, const QByteArray& context, QString& why) {
            return roomSecret::seal(key, context, QString::fromLatin1(deviceUser), QString::fromUtf8(devicePassword),
                                    why);
        },
        &copies);
    ASSERT_EQ(sealed, "");
    EXPECT_EQ(copies, 2);
    const auto authorizedSince = [&](size_t from) {
        const auto log = rig.sim.state(room).requestLog;
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].authorized) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return authorizedSince(0); }, 30000)) << rig.outputs({a.get(), b.get()}).toStdString();

    // A poller that joins gets its copy from one that holds one, sealed for its key.
    auto c = rig.poller(foC);
    const QByteArray copiesOf = "SELECT count(*) FROM vistrel.room_secrets r JOIN vistrel.pollers p ON p.id = r.poller "
                                "WHERE r.host = '" +
                                host.toUtf8() + "' AND p.name = 'fo-c'";
    ASSERT_TRUE(waitUntil([&] { return sql(copiesOf) == "1"; }, 60000))
        << rig.outputs({a.get(), b.get(), c.get()}).toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.balanced() && rig.settled(w, roomsListed + 1); }, 60000));

    // Its poller killed: the one that takes it over logs in with its own copy.
    const QString owner = rig.assignment().at(host);
    testsupport::pollerProcess* ownerProcess = failoverRig::named(owner, {a.get(), b.get(), c.get()});
    const qint64 killedAt = w.now();
    ownerProcess->kill();
    ASSERT_TRUE(waitUntil([&] { return w.servedByAnyone(host, killedAt, owner); }, 60000));
    const size_t from = rig.sim.state(room).requestLog.size();
    EXPECT_TRUE(waitUntil([&] { return authorizedSince(from); }, 30000))
        << rig.outputs({a.get(), b.get(), c.get()}).toStdString();
    const QString taker = rig.assignment().at(host);
    testsupport::pollerProcess* takerProcess = failoverRig::named(taker, {a.get(), b.get(), c.get()});
    EXPECT_TRUE(takerProcess->output().contains("the credentials of " + host.toUtf8() + " taken from the team's"))
        << takerProcess->output().toStdString();
    // Never in the clear where anyone could read it.
    for (auto* p : {a.get(), b.get(), c.get()}) EXPECT_FALSE(p->output().contains(devicePassword));
}

// A poller stopped as the service manager stops it (SIGTERM) hands its rooms over as it goes:
// the other serves them at once, though the site's failover delay (an hour here) would keep
// them its own after a kill.
TEST(pollerFailover, aPollerStoppedCleanlyHandsItsRoomsOverAtOnce)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    watcher w(rig.broker);
    auto a = rig.poller(foA), b = rig.poller(foB);
    ASSERT_TRUE(waitUntil([&] { return rig.settled(w) && rig.loads().size() == 2; }, 90000))
        << rig.outputs({a.get(), b.get()}).toStdString();
    EXPECT_EQ(sql("UPDATE vistrel.site_settings SET failover_delay = 3600 WHERE site = (SELECT id FROM vistrel.sites "
                  "WHERE name = 'fo')"),
              "");
    const QStringList hers = rig.roomsOf("fo-b");
    ASSERT_FALSE(hers.isEmpty());

    const qint64 stoppedAt = w.now();
    EXPECT_TRUE(b->stop()) << b->output().toStdString();
    const auto takenOver = [&] { return w.takenOver(hers, stoppedAt, "fo-b"); };
    ASSERT_TRUE(waitUntil(takenOver, 60000)) << rig.outputs({a.get(), b.get()}).toStdString();
    std::printf("a poller stopped with SIGTERM: its rooms current again on the other after %lld ms\n",
                static_cast<long long>(w.now() - stoppedAt));
    EXPECT_EQ(rig.loads(), (std::map<QString, int>{{"fo-a", roomsListed}}));
    // The last one to go gives its rooms up: the site's next start spreads them afresh.
    EXPECT_TRUE(a->stop());
    EXPECT_TRUE(waitUntil([&] { return rig.loads().empty(); }, 30000)) << a->output().toStdString();
}

// Pollers started together (their first beats held behind the site's lock until all three
// wait there, as if they started at one moment) share the rooms evenly in one round: nobody
// takes them all to give them away one round at a time.
TEST(pollerFailover, pollersStartedTogetherShareTheRoomsFromTheStart)
{
    ASSERT_TRUE(testsupport::pollerProcess::available());
    failoverRig rig;
    ASSERT_TRUE(rig.prepare());
    // A beat interval of 10 s: the first claiming beat comes well after every first beat.
    EXPECT_EQ(sql("UPDATE vistrel.site_settings SET failover_delay = 30 WHERE site = (SELECT id FROM vistrel.sites "
                  "WHERE name = 'fo')"),
              "");
    watcher w(rig.broker);
    const QByteArray siteLock = "hashtext('vistrel.assign'), (SELECT id FROM vistrel.sites WHERE name = 'fo')";
    QString why;
    ASSERT_TRUE(rig.op.query("SELECT pg_advisory_lock(" + siteLock + ")", {}, why)) << why.toStdString();
    auto a = rig.poller(foA), b = rig.poller(foB), c = rig.poller(foC);
    const auto allWaitAndReachTheBroker = [&] {
        for (const char* name : {foA.name, foB.name, foC.name}) {
            const auto it = w.presences.find(QString::fromLatin1(name));
            if (it == w.presences.end() || !it->second.online) return false;
        }
        return sql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND NOT granted") == "3";
    };
    const bool together = waitUntil(allWaitAndReachTheBroker, 60000);
    ASSERT_TRUE(rig.op.query("SELECT pg_advisory_unlock(" + siteLock + ")", {}, why)) << why.toStdString();
    ASSERT_TRUE(together) << rig.outputs({a.get(), b.get(), c.get()}).toStdString();

    ASSERT_TRUE(rig.sharedByThree(w, {a.get(), b.get(), c.get()}));
    // Every room was given in one round, and none has moved since.
    EXPECT_EQ(sql("SELECT count(DISTINCT a.since) FROM vistrel.assignment a JOIN vistrel.sites s ON s.id = a.site "
                  "WHERE s.name = 'fo'"),
              "1");
    const auto given = rig.assignment();
    for (const auto& h : w.states)
        EXPECT_EQ(given.at(h.host), h.poller) << h.host.toStdString() << " published by " << h.poller.toStdString();
}
