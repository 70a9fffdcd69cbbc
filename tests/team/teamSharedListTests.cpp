// A site's shared room list through two console windows, every part real: a private
// PostgreSQL made by tools/team/make-database.sh, a mosquitto, a poller process on
// simulated rooms. File > Import into Team..., Add Room (an address range), the logging
// level and Delete Room on an operator's console are rows of the database, seen on a
// viewer's console within 5 s, each a line of the audit trail in the operator's database
// login; the viewer's console offers none of them. While the list is empty the consoles
// show the rooms the poller names, as a team of list files does. A room's new user ID and
// password, typed on the console, are sealed for the site's poller in the database and open
// only with its key; nothing of them is in clear there.
#include "app/dialogs/frmPassWord.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgRoomSecrets.h"
#include "team/roomSecret.h"
#include "team/sealedBox.h"
#include "tests/support/postgresServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/teamHarness.h"

#include <QLineEdit>

using namespace teamtest;
using testsupport::pollerProcess;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.77.1"), dbAddress = QStringLiteral("127.0.77.2");
const QStringList polled = {QStringLiteral("127.0.77.10"), QStringLiteral("127.0.77.11")};

struct login {
    const char* name;
    const char* password;
};
constexpr login dbPoller{"list-poller", "the list poller's secret"};
constexpr login dbOperator{"list-operator", "the list operator's secret"};
constexpr login dbViewer{"list-viewer", "the list viewer's secret"};

class teamSharedListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
        ASSERT_TRUE(db.start()) << db.errorText().toStdString();
        ASSERT_EQ(db.makeDatabase(
                      {site, QStringLiteral("poller:") + dbPoller.name, QStringLiteral("operator:") + dbOperator.name,
                       QStringLiteral("viewer:") + dbViewer.name},
                      QByteArray(dbPoller.password) + "\n" + dbOperator.password + "\n" + dbViewer.password + "\n"),
                  "");
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (const QString& a : polled) sim.addRoom({a, 80, roomsim::deviceKind::panel});
        ASSERT_TRUE(testsupport::startSimulator(sim));
        poller = pollerOn(broker, site, files.path(), "poller", passwordOf("poller"), polled);
        QString why;
        ASSERT_TRUE(poller->start(&why)) << why.toStdString();
    }
    QString connectionFile(const login& who) { return db.connectionFile(files.path(), who.name, who.password); }
    QString sql(const QByteArray& statement)
    {
        QByteArray out;
        const QString e = db.runSql(statement, &out, "vistrel");
        return e.isEmpty() ? QString::fromUtf8(out.trimmed()) : e;
    }
    // The hosts a console shows, in its list's order.
    static QStringList hosts(console& c)
    {
        QStringList out;
        for (int i = 1; i <= c.w->roomList()->roomCount(); ++i) out << c.w->roomList()->room(i)->roomFQDN();
        out.sort();
        return out;
    }
    // Both consoles show exactly these hosts within 5 s.
    ::testing::AssertionResult bothShow(QStringList want)
    {
        want.sort();
        if (waitUntil([&] { return hosts(*mine) == want && hosts(*theirs) == want; }, 5000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "operator's: " << hosts(*mine).join(' ').toStdString()
                                             << "; viewer's: " << hosts(*theirs).join(' ').toStdString();
    }

    postgresServer db{dbAddress};
    mosquittoBroker broker{brokerAddress};
    roomsim::roomSimulator sim;
    QTemporaryDir files;
    std::unique_ptr<pollerProcess> poller;
    std::unique_ptr<console> mine, theirs;
};

} // namespace

TEST_F(teamSharedListTest, anOperatorsEditsReachTheViewersConsoleAndTheAuditTrailAndTheViewerHasNone)
{
    // The fakes of the console made last answer for both windows.
    mine = std::make_unique<console>();
    ASSERT_TRUE(mine->connect(broker, "operator", site, connectionFile(dbOperator))) << mine->said();
    theirs = std::make_unique<console>();
    ASSERT_TRUE(theirs->connect(broker, "viewer", site, connectionFile(dbViewer))) << theirs->said();
    testsupport::fakeMessageBox& boxes = theirs->boxes;

    // An empty list: the rooms the poller names, as before.
    ASSERT_TRUE(waitUntil([&] { return mine->shows(polled) && theirs->shows(polled); }, 30000));
    // The operator's login edits the list; the viewer's is offered nothing of it.
    ASSERT_TRUE(waitUntil([&] { return apptest::item(*mine->w, "mnuFileTeamImport")->isEnabled(); }, 10000));
    EXPECT_TRUE(apptest::item(*mine->w, "mnuRoomAdd")->isEnabled());
    for (const char* name : {"mnuFileTeamImport", "mnuRoomAdd", "mnuRoomDelete"})
        EXPECT_FALSE(apptest::item(*theirs->w, name)->isEnabled()) << name;

    // File > Import into Team...: what is added, changed and left is shown before anything is written.
    const QString file = files.path() + "/north.mrl";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.77.10;0\r\n127.0.77.11;2\r\n127.0.77.12;0\r\nnot a host;1\r\n");
    }
    theirs->files.openAnswers = {file};
    boxes.answers = {platform::mbrNo};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuFileTeamImport"));
    ASSERT_EQ(boxes.boxes.size(), 1);
    const QString summary = boxes.boxes[0].text;
    for (const char* part :
         {"3 rooms added", "0 rooms changed", "0 rooms left as they are", "1 lines that are no room", "line 4"})
        EXPECT_TRUE(summary.contains(part)) << part << " in " << summary.toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.room_list"), "0");
    theirs->files.openAnswers = {file};
    boxes.answers = {platform::mbrYes};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuFileTeamImport"));
    // The list is in force: its rooms, one that no poller serves yet among them.
    ASSERT_TRUE(bothShow({"127.0.77.10", "127.0.77.11", "127.0.77.12"}));
    EXPECT_TRUE(waitUntil([&] { return theirs->shows(polled); }, 10000));
    // The same file again: nothing to import.
    theirs->files.openAnswers = {file};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuFileTeamImport"));
    EXPECT_TRUE(boxes.boxes.last().text.contains("3 rooms left as they are")) << boxes.boxes.last().text.toStdString();
    EXPECT_TRUE(boxes.boxes.last().text.contains("nothing to import"));

    // Edit > Add Room with an address range; a host listed already is passed by.
    theirs->dialogs.inputAnswers = {"127.0.77.12-127.0.77.14"};
    ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomAdd"));
    ASSERT_TRUE(bothShow({"127.0.77.10", "127.0.77.11", "127.0.77.12", "127.0.77.13", "127.0.77.14"}));
    theirs->dialogs.inputAnswers = {"127.0.77.13"};
    const qsizetype before = boxes.boxes.size();
    ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomAdd"));
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.boxes.last().caption, "Duplicate Room");

    // The room's logging level, and Delete Room.
    mine->select("127.0.77.13");
    ASSERT_TRUE(apptest::click(*mine->w, "mnuLoggingLevel(3)"));
    EXPECT_TRUE(waitUntil([&] { return theirs->room("127.0.77.13")->LoggingLvl() == 3; }, 5000));
    EXPECT_EQ(sql("SELECT fields FROM vistrel.room_list WHERE host = '127.0.77.13'"), "3");
    mine->select("127.0.77.14");
    ASSERT_TRUE(apptest::click(*mine->w, "mnuRoomDelete"));
    ASSERT_TRUE(bothShow({"127.0.77.10", "127.0.77.11", "127.0.77.12", "127.0.77.13"}));
    // The viewer's console has none of it; the database would refuse its login anyway.
    theirs->select("127.0.77.12");
    EXPECT_FALSE(apptest::click(*theirs->w, "mnuRoomDelete"));
    EXPECT_FALSE(apptest::click(*theirs->w, "mnuLoggingLevel(1)"));

    // Every change is a line of the trail in the operator's database login.
    EXPECT_TRUE(waitUntil(
        [&] { return sql("SELECT count(*) FROM vistrel.audit WHERE action LIKE '%team''s list%'") == "3"; }, 10000));
    const QString trail = sql("SELECT author || ': ' || action || ': ' || rooms || ': ' || outcome FROM vistrel.audit "
                              "WHERE action LIKE 'Room%' ORDER BY id");
    const QString expected =
        "list-operator: Room list imported into the team: 127.0.77.10, 127.0.77.11, 127.0.77.12: " + file +
        ": 3 added, 0 changed, 0 left as they were\n"
        "list-operator: Rooms added to the team's list: 127.0.77.13, 127.0.77.14: 2 added\n"
        "list-operator: Rooms changed in the team's list: 127.0.77.13: logging level 3\n"
        "list-operator: Rooms removed from the team's list: 127.0.77.14: 1 removed";
    EXPECT_EQ(trail.toStdString(), expected.toStdString());
    EXPECT_EQ(sql("SELECT DISTINCT author FROM vistrel.room_list"), "list-operator");
}

TEST_F(teamSharedListTest, aRoomsNewPasswordIsSealedForTheSitesPollersAndIsNowhereInClear)
{
    mine = std::make_unique<console>();
    ASSERT_TRUE(mine->connect(broker, "operator", site, connectionFile(dbOperator))) << mine->said();
    ASSERT_EQ(sql("INSERT INTO vistrel.room_list (site, host) SELECT id, '127.0.77.10' FROM vistrel.sites"), "");
    ASSERT_TRUE(waitUntil([&] { return mine->shows({polled[0]}) && mine->w->team()->mayOperate(); }, 30000));
    ASSERT_TRUE(waitUntil(
        [&] { return mine->w->team()->sharedListInForce() && hosts(*mine) == QStringList{polled[0]}; }, 10000));
    // The site's poller as its login beats, with its key.
    sealedBox::keyPair key;
    QString why;
    ASSERT_TRUE(sealedBox::makeKeyPair(key, why));
    pgConnectionFile where;
    ASSERT_EQ(where.read(connectionFile(dbPoller)), "");
    pgConnection pollerLogin;
    ASSERT_TRUE(pollerLogin.open(where.keywords, 20000, {}, why)) << why.toStdString();
    ASSERT_TRUE(pollerLogin.query("SELECT vistrel.poller_beat($1, $2::bytea, true)",
                                  {site.toUtf8(), "\\x" + key.publicKey.toHex()}, why))
        << why.toStdString();

    // Actions > Enter UserID/Password, typed as the operator does.
    mine->dialogs.onExec = [](QDialog& d) {
        auto* p = qobject_cast<frmPassWord*>(&d);
        if (!p) return int(QDialog::Rejected);
        p->txtUserID->setText("admin");
        p->txtPaswd->setText("Lamp-0rder");
        p->cmdOK->click();
        return int(QDialog::Accepted);
    };
    mine->select(polled[0]);
    ASSERT_TRUE(apptest::click(*mine->w, "mnuActionEnterPass"));
    ASSERT_TRUE(waitUntil([&] { return sql("SELECT count(*) FROM vistrel.room_secrets") == "1"; }, 10000))
        << mine->said();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.room_secrets WHERE position('Lamp-0rder'::bytea IN sealed) > 0"), "0");
    std::vector<pgRoomSecrets::copy> own;
    ASSERT_TRUE(pgRoomSecrets::readOwn(pollerLogin, site, own, why)) << why.toStdString();
    ASSERT_EQ(own.size(), 1u);
    QString user, password;
    ASSERT_TRUE(roomSecret::open(key.privateKey, pgRoomSecrets::context(site, polled[0], dbPoller.name), own[0].sealed,
                                 user, password, why))
        << why.toStdString();
    EXPECT_EQ(user + " " + password, "admin Lamp-0rder");
    EXPECT_TRUE(waitUntil(
        [&] {
            return sql("SELECT author || ': ' || rooms || ': ' || outcome FROM vistrel.audit WHERE action LIKE "
                       "'%sealed%'") == "list-operator: 127.0.77.10: a copy for each of 1 pollers";
        },
        10000));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.audit WHERE outcome LIKE '%Lamp-0rder%'"), "0");
}
