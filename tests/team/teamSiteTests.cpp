// One site run as its team lead runs it, every part real: a private PostgreSQL made by
// tools/team/make-database.sh holding the site's one room list and its assignment,
// mosquitto with TLS and an ACL, three vistrel-poller processes taking their rooms from the
// database, simulated rooms, and two console windows connected through File > Connect to
// Team... (an operator's and a viewer's), driven by their menus and dialogs. What the
// operator does to the list on one console is polled and shown on the other, in the list's
// order; a poller killed, held or cut off from the database leaves no room unwatched on
// either console; a room's credentials typed on a console follow it to whichever poller
// serves it.
#include "app/dialogs/frmPassWord.h"
#include "tests/support/postgresServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/teamHarness.h"

#include <QElapsedTimer>

#include <csignal>

using namespace teamtest;
using testsupport::pollerProcess;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.78.1"), dbAddress = QStringLiteral("127.0.78.2");
// Each poller's broker user, database login and id: one name.
const QStringList pollerIds = {QStringLiteral("poller"), QStringLiteral("poller-b"), QStringLiteral("poller-c")};
const QByteArray operatorLogin = "site-operator", viewerLogin = "site-viewer";
constexpr int failoverDelayMs = 10000; // the site's, the least a site may set
constexpr int roomsListed = 9;         // three a poller
// A room that asks for a user ID and password, beside the listed ones.
constexpr int lockedRoom = roomsListed + 2;
constexpr char deviceUser[] = "admin";
constexpr char devicePassword[] = "Lamp-0rder";

QByteArray secretOf(const QByteArray& login) { return login + "'s secret"; }
QString roomHost(int i) { return QStringLiteral("127.0.78.%1").arg(10 + i); }
// The list's rooms as Add Room's address range names them.
QString listedRange() { return roomHost(0) + "-" + roomHost(roomsListed - 1); }

// The suite's database, made once: each test empties what it uses.
std::unique_ptr<postgresServer> gDb;
std::unique_ptr<QTemporaryDir> gFiles;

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

QByteArray brokerPassword(const QString& poller)
{
    return poller == "poller-c" ? secretOf("poller-c") : passwordOf(poller);
}

class teamSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDb = std::make_unique<postgresServer>(dbAddress);
        gFiles = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
        QStringList args{"--failover-delay", QString::number(failoverDelayMs / 1000), site};
        QByteArray passwords;
        for (const QString& p : pollerIds) {
            args << "poller:" + p;
            passwords += secretOf(p.toLatin1()) + "\n";
        }
        args << "operator:" + QString::fromLatin1(operatorLogin) << "viewer:" + QString::fromLatin1(viewerLogin);
        passwords += secretOf(operatorLogin) + "\n" + secretOf(viewerLogin) + "\n";
        ASSERT_EQ(gDb->makeDatabase(args, passwords).toStdString(), "");
    }
    static void TearDownTestSuite()
    {
        gDb.reset();
        gFiles.reset();
    }

    void SetUp() override
    {
        if (!pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
        // Each test starts from an empty list and no poller known to the site; a poller that
        // comes back takes one room a round, a second apart at least.
        ASSERT_EQ(sql("DELETE FROM vistrel.room_secrets; DELETE FROM vistrel.assignment; DELETE FROM "
                      "vistrel.poller_leases; DELETE FROM vistrel.room_list; UPDATE vistrel.site_settings SET "
                      "return_moves = 1, round_gap = 1, last_round = NULL"),
                  "");
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (int i = 0; i <= lockedRoom; ++i) {
            roomsim::roomConfig c;
            c.address = roomHost(i);
            if (i == lockedRoom) {
                c.auth = roomsim::authKind::basic;
                c.user = deviceUser;
                c.password = devicePassword;
            }
            rooms.push_back(sim.addRoom(c));
        }
        ASSERT_TRUE(testsupport::startSimulator(sim));
        for (const QString& id : pollerIds) {
            pollerProcess::setup s;
            s.brokerUrl = broker.url();
            s.site = site;
            s.id = s.user = id;
            s.password = brokerPassword(id);
            s.caFile = broker.caPath();
            s.moreArguments = {"--history-db",
                               gDb->connectionFile(gFiles->path(), id.toLatin1(), secretOf(id.toLatin1()))};
            pollers.push_back(std::make_unique<pollerProcess>(s));
            QString why;
            ASSERT_TRUE(pollers.back()->start(&why)) << why.toStdString();
        }
        // The viewer's console is made last: its fakes answer for both windows from then on.
        mine = std::make_unique<console>();
        ASSERT_TRUE(mine->connect(broker, "operator", site, connectionFile(operatorLogin), pollerIds.join(", ")))
            << mine->said();
        theirs = std::make_unique<console>();
        ASSERT_TRUE(theirs->connect(broker, "viewer", site, connectionFile(viewerLogin), pollerIds.join(", ")))
            << theirs->said();
        ASSERT_TRUE(waitUntil([&] { return apptest::item(*mine->w, "mnuFileTeamImport")->isEnabled(); }, 30000));
    }
    void TearDown() override
    {
        // The consoles leave before the broker and the pollers go.
        theirs.reset();
        mine.reset();
    }

    static QString connectionFile(const QByteArray& login)
    {
        return gDb->connectionFile(gFiles->path(), login, secretOf(login));
    }
    pollerProcess& poller(const QString& id) { return *pollers[size_t(pollerIds.indexOf(id))]; }
    QString outputs()
    {
        QString all;
        for (const auto& p : pollers) all += QString::fromUtf8(p->output()) + "\n----\n";
        return all;
    }
    // Who the database has serve each room now.
    static std::map<QString, QString> assignment()
    {
        std::map<QString, QString> out;
        for (const QByteArray& line : sql("SELECT a.host, p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON "
                                          "p.id = a.poller")
                                          .split('\n')) {
            const QList<QByteArray> f = line.split('|');
            if (f.size() == 2) out[QString::fromUtf8(f[0])] = QString::fromUtf8(f[1]);
        }
        return out;
    }
    static QStringList roomsOf(const QString& poller)
    {
        QStringList hosts;
        for (const auto& [host, p] : assignment())
            if (p == poller) hosts << host;
        return hosts;
    }
    // The room's row shows this poller serving it now, with a state it published.
    static bool current(console& c, const QString& host, const QString& poller)
    {
        const roomObj* r = c.room(host);
        return r && r->dataIsValid && !r->teamStale && !r->pollerOffline && r->teamPoller == poller &&
               c.cell(host, "Poller") == poller;
    }
    // Both consoles show every room of the database's assignment served by its poller, each
    // poller holding its share, and these rooms among them.
    bool settled(const QStringList& hosts, int perPoller = 0)
    {
        const auto a = assignment();
        if (qsizetype(a.size()) != hosts.size()) return false;
        std::map<QString, int> loads;
        for (const QString& h : hosts) {
            const auto it = a.find(h);
            if (it == a.end() || !current(*mine, h, it->second) || !current(*theirs, h, it->second)) return false;
            ++loads[it->second];
        }
        if (perPoller == 0) return true;
        for (const QString& id : pollerIds)
            if (loads[id] != perPoller) return false;
        return true;
    }
    // The list's rooms added through Edit > Add Room on the operator's console, shared by the
    // three and shown on both consoles.
    void listRooms()
    {
        theirs->dialogs.inputAnswers = {listedRange()};
        ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomAdd"));
        QStringList hosts;
        for (int i = 0; i < roomsListed; ++i) hosts << roomHost(i);
        ASSERT_TRUE(waitUntil([&] { return settled(hosts, roomsListed / 3); }, 90000)) << outputs().toStdString();
    }
    // The hosts of the console's grid, top to bottom.
    static std::string rows(console& c)
    {
        QAbstractItemModel* m = apptest::grid(*c.w)->model();
        const int hostColumn = c.column("Host");
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, hostColumn).data().toString().trimmed();
        return out.join(' ').toStdString();
    }
    static std::string rows(const QStringList& hosts) { return hosts.join(' ').toStdString(); }
    static int openRoomEvents(console& c)
    {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (!e.host.isEmpty() && e.isOpen()) ++n;
        return n;
    }
    // Every room of the simulator's listed ones has its projector on.
    void powerOn()
    {
        for (int i = 0; i < roomsListed; ++i)
            sim.update(rooms[size_t(i)], [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    }
    // Both consoles show the rooms with the projector on, each served by the poller named.
    bool seenOn(const std::map<QString, QString>& servedBy)
    {
        for (const auto& [host, poller] : servedBy)
            for (console* c : {mine.get(), theirs.get()})
                if (!current(*c, host, poller) || c->room(host)->projectorPower() != eLampState::On) return false;
        return true;
    }

    mosquittoBroker broker{brokerAddress, brokerSetup()};
    roomsim::roomSimulator sim;
    std::vector<int> rooms;
    QTemporaryDir files;
    std::vector<std::unique_ptr<pollerProcess>> pollers;
    std::unique_ptr<console> mine, theirs;
};

} // namespace

// Rooms imported, added, changed and removed on the operator's console are polled by the
// site's pollers and shown on the viewer's, in the list's order whichever poller serves
// them; a room added shows its first state there within 5 s. The viewer's console offers
// none of it.
TEST_F(teamSiteTest, theListEditedOnOneConsoleIsPolledAndShownOnTheOtherInItsOrder)
{
    testsupport::fakeMessageBox& boxes = theirs->boxes;
    // File > Import into Team...: the list in the file's order, not the hosts'.
    const QStringList imported{roomHost(4), roomHost(1), roomHost(6), roomHost(0), roomHost(3), roomHost(2)};
    const QString file = files.path() + "/site.mrl";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QString& h : imported) f.write((h + ";0\r\n").toLatin1());
    }
    theirs->files.openAnswers = {file};
    boxes.answers = {platform::mbrYes};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuFileTeamImport"));
    ASSERT_FALSE(boxes.boxes.isEmpty());
    EXPECT_TRUE(boxes.boxes.last().text.contains("6 rooms added")) << boxes.boxes.last().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return settled(imported, 2); }, 90000)) << outputs().toStdString();
    // Rows as the list holds them on both consoles, though each poller serves some of them.
    EXPECT_EQ(rows(*theirs), rows(imported));
    EXPECT_EQ(rows(*mine), rows(imported));

    // Edit > Add Room: its first state on the other console within 5 s, waited for.
    const QString added = roomHost(7);
    QElapsedTimer sinceAdd;
    theirs->dialogs.inputAnswers = {added};
    sinceAdd.start();
    ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomAdd"));
    const auto firstState = [&] {
        const roomObj* r = theirs->room(added);
        return r && r->dataIsValid && !r->teamPoller.isEmpty();
    };
    EXPECT_TRUE(waitUntil(firstState, 5000)) << outputs().toStdString();
    std::printf("a room added on one console: its first state on the other after %lld ms\n",
                static_cast<long long>(sinceAdd.elapsed()));
    ASSERT_TRUE(waitUntil(firstState, 30000));
    EXPECT_EQ(rows(*theirs), rows(imported + QStringList{added}));

    // Its logging level changed: its poller makes it anew with it, the other console shows it.
    const QString owner = assignment().at(added);
    mine->select(added);
    ASSERT_TRUE(apptest::click(*mine->w, "mnuLoggingLevel(3)"));
    EXPECT_TRUE(waitUntil([&] { return theirs->room(added)->LoggingLvl() == 3; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return poller(owner).output().contains("1 with new settings"); }, 30000))
        << poller(owner).output().toStdString();

    // Removed: gone from both consoles within 5 s, and polled no more.
    const QString removed = roomHost(1);
    mine->select(removed);
    ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomDelete"));
    QStringList left = imported + QStringList{added};
    left.removeAll(removed);
    EXPECT_TRUE(waitUntil([&] { return rows(*theirs) == rows(left) && rows(*mine) == rows(left); }, 5000))
        << rows(*theirs);
    ASSERT_TRUE(waitUntil([&] { return !assignment().count(removed); }, 10000));
    const quint64 polls = sim.state(rooms[1]).pollCount, otherPolls = sim.state(rooms[0]).pollCount;
    ASSERT_TRUE(waitUntil([&] { return sim.state(rooms[0]).pollCount >= otherPolls + 3; }, 30000));
    EXPECT_LE(sim.state(rooms[1]).pollCount, polls + 1);

    // A second import: a room changed, one added at the end, the rest left.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((roomHost(0) + ";2\r\n" + roomHost(8) + ";0\r\n" + roomHost(4) + ";0\r\n").toLatin1());
    }
    theirs->files.openAnswers = {file};
    boxes.answers = {platform::mbrYes};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuFileTeamImport"));
    for (const char* part : {"1 rooms added", "1 rooms changed", "1 rooms left as they are"})
        EXPECT_TRUE(boxes.boxes.last().text.contains(part)) << part << " in " << boxes.boxes.last().text.toStdString();
    left << roomHost(8);
    ASSERT_TRUE(waitUntil([&] { return settled(left); }, 30000)) << outputs().toStdString();
    EXPECT_EQ(theirs->room(roomHost(0))->LoggingLvl(), 2);
    EXPECT_EQ(rows(*theirs), rows(left));

    // The viewer's login edits nothing: none of it is offered on its console.
    for (const char* name : {"mnuFileTeamImport", "mnuRoomAdd", "mnuRoomDelete"})
        EXPECT_FALSE(apptest::item(*theirs->w, name)->isEnabled()) << name;
    theirs->select(roomHost(0));
    EXPECT_FALSE(apptest::click(*theirs->w, "mnuRoomDelete"));
    EXPECT_FALSE(apptest::click(*theirs->w, "mnuLoggingLevel(1)"));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.room_list"), QByteArray::number(left.size()));
}

// kill -9 of one of three: on both consoles every room of it is current again from the
// others within the failover delay, a beat and two polls; no event for any room, one
// "Poller offline: ID" event; started again, it takes its rooms back one a round.
TEST_F(teamSiteTest, aKilledPollersRoomsAreCurrentAgainOnBothConsolesWithOneEvent)
{
    listRooms();
    const QStringList hers = roomsOf("poller-c");
    ASSERT_EQ(hers.size(), 3);
    const int mineBefore = openRoomEvents(*mine), theirsBefore = openRoomEvents(*theirs);

    QElapsedTimer sinceKill;
    sinceKill.start();
    poller("poller-c").kill();
    const auto takenOver = [&] {
        const auto a = assignment();
        for (const QString& h : hers) {
            const auto it = a.find(h);
            if (it == a.end() || it->second == "poller-c" || !current(*mine, h, it->second) ||
                !current(*theirs, h, it->second))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(takenOver, 60000)) << outputs().toStdString();
    const qint64 tookMs = sinceKill.elapsed();
    std::printf("kill -9 of one of three pollers: its rooms current again on both consoles after %lld ms (failover "
                "delay %d s)\n",
                static_cast<long long>(tookMs), failoverDelayMs / 1000);
    // Its lease ends at most a delay after the kill, and the others beat three times a delay;
    // a poll is its refresh and, at worst, its timeout (1 s and 2 s).
    EXPECT_LE(tookMs, failoverDelayMs + failoverDelayMs / 3 + 2 * 3000);

    // One event for the poller on each console, naming who took its rooms; none for a room.
    const QString kind = teamConsole::pollerOfflineKind("poller-c");
    for (console* c : {mine.get(), theirs.get()}) {
        ASSERT_TRUE(waitUntil([&] { return c->openProgramEvent(kind) != nullptr; }, 15000));
        EXPECT_TRUE(c->openProgramEvent(kind)->detail.startsWith("its 3 rooms taken over by"))
            << c->openProgramEvent(kind)->detail.toStdString();
        EXPECT_EQ(c->openProgramEvents("Poller offline"), 1);
    }
    EXPECT_EQ(openRoomEvents(*mine), mineBefore);
    EXPECT_EQ(openRoomEvents(*theirs), theirsBefore);

    // Back: one room a round until it holds its share; the consoles follow, and its event ends.
    QString why;
    ASSERT_TRUE(poller("poller-c").start(&why)) << why.toStdString();
    QStringList all;
    for (int i = 0; i < roomsListed; ++i) all << roomHost(i);
    ASSERT_TRUE(waitUntil([&] { return settled(all, 3); }, 60000)) << outputs().toStdString();
    const QList<QByteArray> since =
        sql("SELECT extract(epoch FROM a.since) FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller "
            "WHERE p.name = 'poller-c' ORDER BY a.since")
            .split('\n');
    ASSERT_EQ(since.size(), 3);
    EXPECT_GE(since[1].toDouble() - since[0].toDouble(), 0.9);
    EXPECT_GE(since[2].toDouble() - since[1].toDouble(), 0.9);
    for (console* c : {mine.get(), theirs.get()})
        EXPECT_TRUE(waitUntil([&] { return c->openProgramEvent(kind) == nullptr; }, 15000));
    EXPECT_EQ(openRoomEvents(*mine), mineBefore);
    EXPECT_EQ(openRoomEvents(*theirs), theirsBefore);
}

// A poller held (SIGSTOP, a frozen host) for longer than the delay: the others serve its
// rooms on both consoles meanwhile; woken, it drops them within one delay, and every state it
// published for them meanwhile is a double-serve that both consoles count and drop, the rows
// never going back to it.
TEST_F(teamSiteTest, aPollerHeldPastTheDelayDoubleServesBoundedAndLogged)
{
    listRooms();
    // No room goes back to it while the test looks.
    ASSERT_EQ(sql("UPDATE vistrel.site_settings SET round_gap = 3600, last_round = now()"), "");
    const QStringList hers = roomsOf("poller-c");
    ASSERT_EQ(hers.size(), 3);
    watcher heard(broker, site);

    pollerProcess& held = poller("poller-c");
    ASSERT_EQ(::kill(pid_t(held.pid()), SIGSTOP), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto a = assignment();
            for (const QString& h : hers)
                if (a.count(h) == 0 || a.at(h) == "poller-c" || !current(*mine, h, a.at(h)) ||
                    !current(*theirs, h, a.at(h)))
                    return false;
            return true;
        },
        60000))
        << outputs().toStdString();
    // Its rooms change while it is held: its worker's polls wait for it with news.
    powerOn();
    std::map<QString, QString> now;
    for (const QString& h : hers) now[h] = assignment().at(h);
    ASSERT_TRUE(waitUntil([&] { return seenOn(now); }, 30000));
    const qint64 mineBefore = mine->w->team()->doubleServes(), theirsBefore = theirs->w->team()->doubleServes();

    const qsizetype heardBefore = heard.seen.size();
    QElapsedTimer sinceWoken;
    sinceWoken.start();
    ASSERT_EQ(::kill(pid_t(held.pid()), SIGCONT), 0);
    // Its rows never go back to it while it finds out.
    bool rowsKept = true;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& h : hers)
                for (console* c : {mine.get(), theirs.get()})
                    if (c->room(h)->teamPoller != now[h]) rowsKept = false;
            return held.output().contains("serving 0 rooms");
        },
        30000))
        << held.output().toStdString();
    const qint64 droppedMs = sinceWoken.elapsed();
    std::printf("a poller held past its lease gave its rooms up %lld ms after it was woken\n",
                static_cast<long long>(droppedMs));
    EXPECT_TRUE(rowsKept);
    EXPECT_LE(droppedMs, failoverDelayMs);
    // What it published for them after it woke, each a double-serve on both consoles.
    int doubleServed = 0;
    for (qsizetype i = heardBefore; i < heard.seen.size(); ++i) {
        teamTopics::parsed t;
        if (teamTopics::parse(heard.seen[i].first, t).isEmpty() && t.what == teamTopics::kind::roomState &&
            t.poller == "poller-c" && hers.contains(t.host) && !heard.seen[i].second.isEmpty())
            ++doubleServed;
    }
    std::printf("states it published for rooms no longer its own: %d\n", doubleServed);
    EXPECT_TRUE(waitUntil(
        [&] {
            return mine->w->team()->doubleServes() == mineBefore + doubleServed &&
                   theirs->w->team()->doubleServes() == theirsBefore + doubleServed;
        },
        10000));
    // Woken, it finds its lease passed and says so, or hears its next beat first, which takes
    // the rooms from it: either way it published nothing of theirs as held.
    if (held.output().contains("the lease on")) {
        EXPECT_TRUE(held.output().contains("nothing is published for them")) << held.output().toStdString();
    }
    for (const QString& h : hers) EXPECT_TRUE(current(*theirs, h, now[h])) << h.toStdString();
    EXPECT_EQ(roomsOf("poller-c"), QStringList());
}

// The database stopped for longer than every lease: the pollers keep their rooms and poll
// them ("assignment frozen"), and both consoles keep current; back, nothing moved.
TEST_F(teamSiteTest, theDatabaseAwayPollingGoesOnAndBothConsolesKeepCurrent)
{
    listRooms();
    const auto before = assignment();

    ASSERT_TRUE(gDb->stop());
    const bool frozen = waitUntil(
        [&] {
            for (const auto& p : pollers)
                if (!p->output().contains("assignment frozen")) return false;
            return true;
        },
        60000);
    // Past every lease: every room changes, and both consoles show it from its poller.
    powerOn();
    const bool kept = waitUntil([&] { return seenOn(before); }, 30000);
    ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
    EXPECT_TRUE(frozen) << outputs().toStdString();
    EXPECT_TRUE(kept);
    // Back: every poller beats again, and every room is where it was, current on both consoles.
    QSet<QString> lapsed; // rooms seen without a current state on the way
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& [host, poller] : before)
                if (!current(*theirs, host, poller)) lapsed.insert(host);
            for (const auto& p : pollers)
                if (p->output().count("team's database: beating for the site") < 2) return false;
            return assignment() == before && seenOn(before);
        },
        60000))
        << outputs().toStdString();
    EXPECT_EQ(QStringList(lapsed.cbegin(), lapsed.cend()).join(' ').toStdString(), "");
}

// A room's user ID and password typed on a console (Actions > Enter UserID/Password) are
// sealed for every poller of the site: the one serving it logs in with them, and so does
// whichever takes it over when that one is killed.
TEST_F(teamSiteTest, aRoomsCredentialsTypedOnAConsoleReachWhicheverPollerServesItAfterAFailover)
{
    listRooms();
    const QString host = roomHost(lockedRoom);
    const int room = rooms[size_t(lockedRoom)];
    theirs->dialogs.inputAnswers = {host};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomAdd"));
    ASSERT_TRUE(waitUntil([&] { return assignment().count(host) == 1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return mine->w->team()->mayOperate() && mine->rowOf(host) >= 0; }, 30000));

    theirs->dialogs.onExec = [](QDialog& d) {
        auto* p = qobject_cast<frmPassWord*>(&d);
        if (!p) return int(QDialog::Rejected);
        p->txtUserID->setText(deviceUser);
        p->txtPaswd->setText(devicePassword);
        p->cmdOK->click();
        return int(QDialog::Accepted);
    };
    mine->select(host);
    ASSERT_TRUE(apptest::click(*mine->w, "mnuActionEnterPass"));
    ASSERT_TRUE(waitUntil([&] { return sql("SELECT count(*) FROM vistrel.room_secrets") == "3"; }, 10000))
        << mine->said();
    const auto authorizedSince = [&](size_t from) {
        const auto log = sim.state(room).requestLog;
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].authorized) return true;
        return false;
    };
    const QString owner = assignment().at(host);
    ASSERT_TRUE(waitUntil([&] { return authorizedSince(0) && current(*theirs, host, owner); }, 30000))
        << outputs().toStdString();

    poller(owner).kill();
    ASSERT_TRUE(waitUntil([&] { return assignment().at(host) != owner; }, 60000)) << outputs().toStdString();
    const QString taker = assignment().at(host);
    const size_t from = sim.state(room).requestLog.size();
    EXPECT_TRUE(waitUntil([&] { return authorizedSince(from) && current(*theirs, host, taker); }, 30000))
        << outputs().toStdString();
    EXPECT_TRUE(poller(taker).output().contains("the credentials of " + host.toUtf8() + " taken from the team's"))
        << poller(taker).output().toStdString();
    for (const auto& p : pollers) EXPECT_FALSE(p->output().contains(devicePassword));
}
