// A site's shared room list and its rooms' sealed secrets through the program's own
// functions (history/pgRoomList, history/pgRoomSecrets) on a real server, as
// tools/team/make-database.sh sets the rights up: an operator adds, changes, removes and
// imports; a viewer reads and is refused every change; each poller opens only its own copy
// of a room's secrets, and seals one for a poller that joined without anyone typing them
// again; no secret is in clear in the database.
#include "historyDb.h"

#include "history/pgRoomList.h"
#include "history/pgRoomSecrets.h"
#include "team/roomSecret.h"
#include "team/sealedBox.h"

using namespace historytest;

namespace {

constexpr login sharedOperator{"shared-operator", "shared operator"};
constexpr login sharedViewer{"shared-viewer", "shared viewer"};
constexpr login sharedA{"shared-a", "shared a"};
constexpr login sharedB{"shared-b", "shared b"};
constexpr login sharedC{"shared-c", "shared c"};

// Made once for the file's tests.
void makeSite()
{
    static bool made = false;
    if (made) return;
    ASSERT_EQ(makeDatabase({"shared", "operator:shared-operator", "viewer:shared-viewer", "poller:shared-a",
                            "poller:shared-b", "poller:shared-c"},
                           QByteArray(sharedOperator.password) + "\n" + sharedViewer.password + "\n" +
                               sharedA.password + "\n" + sharedB.password + "\n" + sharedC.password + "\n"),
              "");
    made = true;
}

// Leaves nothing of the site's list behind for the tests that read every site's rows.
struct siteCleared {
    ~siteCleared()
    {
        server().runSql("DELETE FROM vistrel.room_list WHERE site = (SELECT id FROM vistrel.sites WHERE name = "
                        "'shared'); DELETE FROM vistrel.site_settings WHERE site = (SELECT id FROM vistrel.sites "
                        "WHERE name = 'shared')",
                        nullptr, "vistrel");
    }
};

std::vector<sharedRoom> listOf(pgConnection& c)
{
    std::vector<sharedRoom> out;
    QString why;
    EXPECT_TRUE(pgRoomList::read(c, "shared", out, why)) << why.toStdString();
    return out;
}

QStringList hostsOf(const std::vector<sharedRoom>& rooms)
{
    QStringList out;
    for (const sharedRoom& r : rooms) out << r.host;
    return out;
}

QByteArray sql(const QByteArray& statements)
{
    QByteArray out;
    const QString e = server().runSql(statements, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

TEST(sharedRoomRows, aRoomAndItsRowAreOneAnother)
{
    // The fields are what a list file keeps after the host.
    const sharedRoom room{"10.0.0.5", QStringLiteral("Hall \u00e9\t1"), -3, QStringLiteral("East\\wing"), 3};
    EXPECT_EQ(pgRoomListRows::fields(room), "3");
    sharedRoom back;
    QString why;
    ASSERT_TRUE(pgRoomListRows::decode(pgRoomListRows::encode(room), back, why)) << why.toStdString();
    EXPECT_EQ(back, room);

    struct rowCase {
        QByteArray row;
        bool ok;
        int level;
    };
    const rowCase cases[] = {
        {"r1\t\t1\t\t2", true, 2},
        {"r1\t\t1\t\t", true, 0},         // no level: 0, as a line with the host alone
        {"r1\t\t1\t\t 3;extra", true, 3}, // read as the file reads its line
        {"r1\t\t1\t\t7", false, 0},       // a level no room has
        {"r1\t\t1\t\t2\\n9", false, 0},   // a line end inside the fields
        {"bad host\t\t1\t\t2", false, 0},
        {"\\N\t\t1\t\t2", false, 0},
        {"r1\t\\N\t1\t\t2", false, 0},
        {"r1\t\tone\t\t2", false, 0},
        {"r1\t\t1\t\t2\textra", false, 0},
        {"r1\t" + QByteArray(301, 'n') + "\t1\t\t2", false, 0},
        // A NUL, which no text of the database holds.
        {QByteArray("r1\t\t1\tE\0s\t2", 11), false, 0},
    };
    for (const rowCase& c : cases) {
        sharedRoom r;
        QString bad;
        EXPECT_EQ(pgRoomListRows::decode(c.row, r, bad), c.ok) << c.row.toStdString();
        EXPECT_EQ(bad.isEmpty(), c.ok) << c.row.toStdString();
        if (c.ok) {
            EXPECT_EQ(r.level, c.level) << c.row.toStdString();
        }
    }
}

TEST(sharedRoomList, anOperatorChangesItAViewerReadsItAndIsRefused)
{
    makeSite();
    const siteCleared cleared;
    pgConnection op, viewer;
    QString why;
    ASSERT_TRUE(connectAs(op, sharedOperator, why)) << why.toStdString();
    ASSERT_TRUE(connectAs(viewer, sharedViewer, why)) << why.toStdString();
    ASSERT_TRUE(viewer.exec("LISTEN vistrel_team", why));
    notices(viewer);

    // Added at the list's end, in order; a host listed already passed by; a bad one refuses all.
    QStringList added;
    EXPECT_TRUE(pgRoomList::add(op, "shared", {{"r1", "", 0, "", 0}, {"bad host", "", 0, "", 0}}, &added)
                    .contains("not a host name"));
    EXPECT_TRUE(listOf(viewer).empty());
    ASSERT_EQ(pgRoomList::add(op, "shared", {{"r2", "", 0, "", 1}, {"r1", "Hall", 0, "East", 0}}, &added), "");
    EXPECT_EQ(added, QStringList({"r2", "r1"}));
    ASSERT_EQ(pgRoomList::add(op, "shared", {{"r1", "", 0, "", 4}, {"r3", "", 0, "", 0}}, &added), "");
    EXPECT_EQ(added, QStringList({"r3"}));
    EXPECT_EQ(notices(viewer), std::set<QByteArray>{"shared rooms"});
    std::vector<sharedRoom> rooms = listOf(viewer);
    ASSERT_EQ(hostsOf(rooms), QStringList({"r2", "r1", "r3"}));
    EXPECT_EQ(rooms[1], (sharedRoom{"r1", "Hall", 2, "East", 0}));
    EXPECT_EQ(sql("SELECT DISTINCT author FROM vistrel.room_list l JOIN vistrel.sites s ON s.id = l.site WHERE "
                  "s.name = 'shared'"),
              "shared-operator");

    // Its properties changed; its place kept.
    sharedRoom r1 = rooms[1];
    r1.level = 3;
    QStringList changed;
    ASSERT_EQ(pgRoomList::change(op, "shared", {r1}, &changed), "");
    EXPECT_EQ(changed, QStringList({"r1"}));
    EXPECT_EQ(listOf(viewer)[1], r1);
    EXPECT_TRUE(pgRoomList::change(op, "shared", {{"gone", "", 0, "", 0}}).contains("not in the team's list"));

    EXPECT_TRUE(pgRoomList::mayChange(op, "shared", why)) << why.toStdString();
    EXPECT_FALSE(pgRoomList::mayChange(viewer, "shared", why)) << why.toStdString();
    // The viewer reads and changes nothing, in words.
    for (const QString& e : {pgRoomList::add(viewer, "shared", {{"r9", "", 0, "", 0}}),
                             pgRoomList::change(viewer, "shared", {r1}), pgRoomList::remove(viewer, "shared", {"r1"})})
        EXPECT_TRUE(e.contains("permission denied")) << e.toStdString();
    EXPECT_EQ(listOf(viewer).size(), 3u);

    // A list file taken in: added, changed, left; a room of the list the file lacks stays.
    const roomListReadResult file = parseRoomList("r1;3\r\nr3;2\r\nr4;1\r\nbad host;1\r\nr4;0\r\n");
    const pgRoomList::importPlan plan = pgRoomList::planImport(listOf(op), file);
    EXPECT_EQ(hostsOf(plan.added), QStringList({"r4"}));
    EXPECT_EQ(hostsOf(plan.changed), QStringList({"r3"}));
    EXPECT_EQ(plan.left, QStringList({"r1"}));
    EXPECT_EQ(plan.badLines.size(), 1);
    EXPECT_TRUE(pgRoomList::import(viewer, "shared", plan).contains("permission denied"));
    ASSERT_EQ(pgRoomList::import(op, "shared", plan), "");
    rooms = listOf(viewer);
    ASSERT_EQ(hostsOf(rooms), QStringList({"r2", "r1", "r3", "r4"}));
    EXPECT_EQ(rooms[2].level, 2);
    EXPECT_EQ(rooms[3].level, 1);
    EXPECT_TRUE(pgRoomList::planImport(rooms, file).empty());

    QStringList removed;
    ASSERT_EQ(pgRoomList::remove(op, "shared", {"r2", "r9"}, &removed), "");
    EXPECT_EQ(removed, QStringList({"r2"}));
    EXPECT_EQ(hostsOf(listOf(viewer)), QStringList({"r1", "r3", "r4"}));
    notices(viewer);
}

TEST(sharedRoomSecrets, eachPollerOpensItsOwnCopyAndSealsOneForAPollerThatJoined)
{
    makeSite();
    const siteCleared cleared;
    pgConnection op, viewer, a, b, c;
    QString why;
    for (auto [conn, who] :
         {std::pair{&op, sharedOperator}, {&viewer, sharedViewer}, {&a, sharedA}, {&b, sharedB}, {&c, sharedC}})
        ASSERT_TRUE(connectAs(*conn, who, why)) << who.name << ": " << why.toStdString();
    ASSERT_EQ(pgRoomList::add(op, "shared", {{"s1", "", 0, "", 0}, {"s2", "", 0, "", 0}}), "");
    const auto seal = [](const QByteArray& key, const QByteArray& context, QString& why) {
        return roomSecret::seal(key, context, "admin", "pa55-word", why);
    };
    // No poller has given a key: nothing is sealed.
    EXPECT_TRUE(pgRoomSecrets::write(op, "shared", "s1", seal).contains("no poller"));

    sealedBox::keyPair ka, kb, kc;
    for (sealedBox::keyPair* k : {&ka, &kb, &kc}) ASSERT_TRUE(sealedBox::makeKeyPair(*k, why));
    const auto beat = [&](pgConnection& p, const sealedBox::keyPair& k) {
        ASSERT_TRUE(
            p.query("SELECT vistrel.poller_beat('shared', $1::bytea, true)", {"\\x" + k.publicKey.toHex()}, why))
            << why.toStdString();
    };
    beat(a, ka);
    beat(b, kb);
    int copies = 0;
    ASSERT_EQ(pgRoomSecrets::write(op, "shared", "s1", seal, &copies), "");
    EXPECT_EQ(copies, 2);
    // The viewer writes none and reads none; the operator sees which copies exist, never one.
    EXPECT_TRUE(pgRoomSecrets::write(viewer, "shared", "s2", seal).contains("permission denied"));
    for (pgConnection* p : {&viewer, &op}) {
        EXPECT_FALSE(p->query("SELECT sealed FROM vistrel.room_secrets", {}, why));
        EXPECT_TRUE(why.contains("permission denied")) << why.toStdString();
    }
    const auto seen = op.query("SELECT count(*) FROM vistrel.room_secrets WHERE host = 's1'", {}, why);
    ASSERT_TRUE(seen) << why.toStdString();
    EXPECT_EQ(seen->value(0, 0), "2");
    // Nothing in clear.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.room_secrets WHERE position('pa55-word'::bytea IN sealed) > 0 OR "
                  "position('admin'::bytea IN sealed) > 0"),
              "0");

    // Each poller reads its own copy alone, and opens it; another's key opens none.
    const auto opened = [&](pgConnection& p, const sealedBox::keyPair& k, const char* login) {
        std::vector<pgRoomSecrets::copy> own;
        EXPECT_TRUE(pgRoomSecrets::readOwn(p, "shared", own, why)) << why.toStdString();
        if (own.size() != 1) return QString::number(own.size()) + " copies";
        QString user, password, bad;
        if (!roomSecret::open(k.privateKey, pgRoomSecrets::context("shared", own[0].host, login), own[0].sealed, user,
                              password, bad))
            return bad;
        return own[0].host + ' ' + user + ' ' + password;
    };
    EXPECT_EQ(opened(a, ka, "shared-a"), "s1 admin pa55-word");
    EXPECT_EQ(opened(b, kb, "shared-b"), "s1 admin pa55-word");
    EXPECT_FALSE(opened(b, ka, "shared-b").contains("admin"));
    const auto all = a.query("SELECT count(*) FROM vistrel.room_secrets", {}, why);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->value(0, 0), "1");

    // c joins: it has nothing until a poller that holds a copy seals one for it.
    beat(c, kc);
    EXPECT_EQ(opened(c, kc, "shared-c"), "0 copies");
    const auto reseal = [](const sealedBox::keyPair& k) {
        return [k](const QByteArray& box, const QByteArray& ctx, const QByteArray& to, const QByteArray& toCtx,
                   QString& why) { return roomSecret::reseal(k.privateKey, ctx, box, to, toCtx, why); };
    };
    EXPECT_EQ(pgRoomSecrets::resealMissing(c, "shared", reseal(kc), why), 0) << why.toStdString();
    EXPECT_EQ(pgRoomSecrets::resealMissing(a, "shared", reseal(ka), why), 1) << why.toStdString();
    EXPECT_EQ(pgRoomSecrets::resealMissing(b, "shared", reseal(kb), why), 0) << why.toStdString();
    EXPECT_EQ(opened(c, kc, "shared-c"), "s1 admin pa55-word");
    // A poller seals nothing for a room it holds no copy of, and a key not the lease's is refused.
    EXPECT_FALSE(c.query("SELECT vistrel.reseal('shared', 's2', 1, $1::bytea, $2::bytea)",
                         {"\\x" + kc.publicKey.toHex(), "\\x" + QByteArray(80, 'x').toHex()}, why));
    EXPECT_TRUE(why.contains("no copy")) << why.toStdString();
    // A poller whose key changed (a new host) gets a copy sealed to its new key.
    sealedBox::keyPair kb2;
    ASSERT_TRUE(sealedBox::makeKeyPair(kb2, why));
    beat(b, kb2);
    EXPECT_EQ(pgRoomSecrets::resealMissing(a, "shared", reseal(ka), why), 1) << why.toStdString();
    EXPECT_EQ(opened(b, kb2, "shared-b"), "s1 admin pa55-word");
    // A room removed takes its copies with it.
    ASSERT_EQ(pgRoomList::remove(op, "shared", {"s1", "s2"}), "");
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.room_secrets"), "0");
}

} // namespace
