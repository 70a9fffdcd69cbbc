// A team's acknowledgements, every part real: a poller process writing its events to a
// private PostgreSQL (made by tools/team/make-database.sh) and to the broker, two consoles
// whose team database is that one. An acknowledgement made through the window of one, and
// its removal, show on the other in the name of the database's login; a login the database
// lets only read is refused and the console says so; a row naming another author is named
// for its login. A maintenance window made in Tools > Maintenance... on one is in force on
// the other, and removed there, on neither; the dialog follows the team's windows while it is
// open, and a viewer's login is offered no change. A console without a team database says
// where its acknowledgements stay.
#include "app/dialogs/frmMaintenance.h"
#include "tests/app/maintenanceDialogs.h"
#include "app/events/eventListDock.h"
#include "app/events/frmAcknowledge.h"
#include "events/eventTableModel.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "tests/support/postgresServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/teamHarness.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace teamtest;
using testsupport::pollerProcess;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.38.1"), dbAddress = QStringLiteral("127.0.38.2");
const QStringList rooms = {QStringLiteral("127.0.38.10"), QStringLiteral("127.0.38.11")};

struct login {
    const char* name;
    const char* password;
};
constexpr login dbPoller{"ack-poller", "the poller's secret"};
constexpr login dbOperator{"ack-operator", "the operator's secret"};
constexpr login dbViewer{"ack-viewer", "the viewer's secret"};

postgresServer* gDb = nullptr;
QTemporaryDir* gFiles = nullptr;

QString makeDatabase(const QStringList& args, const QByteArray& passwords)
{
    return gDb->makeDatabase(args, passwords);
}

// A login's connection file and its passfile, private to the user.
QString connectionFile(const login& who) { return gDb->connectionFile(gFiles->path(), who.name, who.password); }

QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = gDb->runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

int listRow(QTableView* list, const QString& host)
{
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data(eventTableModel::hostRole).toString() == host) return r;
    return -1;
}

QString cell(console& c, const QString& host, int col)
{
    QTableView* list = vistrelEvents::of(*c.w)->dock()->list();
    const int r = listRow(list, host);
    if (r < 0) {
        QString rows;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            rows += list->model()->index(i, 0).data(eventTableModel::hostRole).toString() + "," +
                    list->model()->index(i, 1).data().toString() + ";";
        return "(no row) " + rows;
    }
    return list->model()->index(r, col).data().toString();
}

void selectEvent(console& c, const QString& host)
{
    QTableView* list = vistrelEvents::of(*c.w)->dock()->list();
    const int r = listRow(list, host);
    ASSERT_GE(r, 0) << host.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(r, eventTableModel::colEvent)).center());
}

// The Acknowledge dialog answered with a comment; what it said of its author and of where
// acknowledgements are kept.
// The fakes of the console made last answer for every window of the test.
struct ackDialog {
    QString author, note;
    int asked = 0;
    void answer(console& last, const QString& comment)
    {
        last.dialogs.onExec = [this, comment](QDialog& d) {
            auto* dlg = qobject_cast<frmAcknowledge*>(&d);
            if (!dlg) return int(QDialog::Rejected);
            ++asked;
            author = dlg->findChild<QLabel*>("lblAckAuthor")->text();
            if (auto* n = dlg->findChild<QLabel*>("lblAckNote")) note = n->text();
            dlg->txtComment->setText(comment);
            dlg->accept();
            return dlg->result();
        };
    }
};

class teamAckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDb = new postgresServer(dbAddress);
        gFiles = new QTemporaryDir;
        ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
        ASSERT_EQ(
            makeDatabase({site, QStringLiteral("poller:") + dbPoller.name,
                          QStringLiteral("operator:") + dbOperator.name, QStringLiteral("viewer:") + dbViewer.name},
                         QByteArray(dbPoller.password) + "\n" + dbOperator.password + "\n" + dbViewer.password + "\n")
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
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (const QString& a : rooms) room.push_back(sim.addRoom({a, 80, roomsim::deviceKind::panel}));
        ASSERT_TRUE(testsupport::startSimulator(sim));
        poller = pollerOn(broker, site, lists.path(), "poller", passwordOf("poller"), rooms);
        ASSERT_TRUE(poller);
    }
    // The poller, writing its events to the database too.
    void startPoller()
    {
        // pollerOn made the setup; the database's connection file is added to it.
        poller = pollerOnWithDb();
        QString why;
        ASSERT_TRUE(poller->start(&why)) << why.toStdString();
    }
    std::unique_ptr<pollerProcess> pollerOnWithDb()
    {
        const QString list = lists.path() + "/poller.mrl";
        testsupport::pollerProcess::setup s;
        s.list = list;
        s.brokerUrl = broker.url();
        s.site = site;
        s.user = "poller";
        s.password = passwordOf("poller");
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", connectionFile(dbPoller)};
        return std::make_unique<pollerProcess>(s);
    }
    // The room's open event in a console's list.
    const eventRecord* openEvent(console& c, const QString& host)
    {
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (e.host == host && e.isOpen() && !e.isProgramEvent()) return &e;
        return nullptr;
    }
    // A room goes silent: each console shows its open event.
    bool silent(const QString& host, std::initializer_list<console*> consoles)
    {
        sim.setOnline(room[size_t(rooms.indexOf(host))], false);
        for (console* c : consoles)
            if (!waitUntil([&] { return openEvent(*c, host) != nullptr; }, 30000)) return false;
        // The poller's row is in the database (its first round): acknowledgements name it.
        return waitUntil([] { return sql("SELECT count(*) FROM vistrel.pollers WHERE name = 'poller'") == "1"; },
                         30000);
    }
    QString ackBy(console& c, const QString& host)
    {
        const eventRecord* e = openEvent(c, host);
        return e ? e->ackBy : QStringLiteral("(no event)");
    }

    mosquittoBroker broker{brokerAddress};
    roomsim::roomSimulator sim;
    std::vector<int> room;
    QTemporaryDir lists;
    std::unique_ptr<pollerProcess> poller;
};

} // namespace

TEST_F(teamAckTest, anAcknowledgementAndItsRemovalShowOnTheOtherConsoleInTheDatabaseLoginsName)
{
    startPoller();
    // Each connects while its fakes are the ones in use; those of the one made last answer
    // from then on, for both windows.
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    console theirs;
    ASSERT_TRUE(theirs.connect(broker, "viewer", site, connectionFile(dbViewer))) << theirs.said();
    ASSERT_TRUE(waitUntil([&] { return mine.shows(rooms) && theirs.shows(rooms); }, 30000));
    // View > Events on both.
    apptest::item(*mine.w, "mnuViewEvents")->trigger();
    apptest::item(*theirs.w, "mnuViewEvents")->trigger();
    const QString host = rooms[0];
    ASSERT_TRUE(silent(host, {&mine, &theirs}));

    // Actions > Acknowledge... on the room, as the operator does it.
    ackDialog dlg;
    dlg.answer(theirs, "projector lamp ordered");
    mine.select(host);
    ASSERT_TRUE(apptest::click(*mine.w, "mnuAcknowledgeRooms"));
    ASSERT_EQ(dlg.asked, 1);
    EXPECT_TRUE(dlg.author.endsWith("acknowledged by ack-operator")) << dlg.author.toStdString();
    EXPECT_TRUE(dlg.note.isEmpty()) << dlg.note.toStdString();
    // Both consoles show it, the database's login named: in the list's columns and its tip.
    ASSERT_TRUE(waitUntil([&] { return ackBy(theirs, host) == "ack-operator"; }, 10000))
        << ackBy(theirs, host).toStdString();
    ASSERT_TRUE(waitUntil([&] { return ackBy(mine, host) == "ack-operator"; }, 10000));
    // The list takes changes in batches.
    EXPECT_TRUE(waitUntil([&] { return cell(theirs, host, eventTableModel::colAckBy) == "ack-operator"; }, 5000))
        << cell(theirs, host, eventTableModel::colAckBy).toStdString();
    EXPECT_EQ(cell(theirs, host, eventTableModel::colComment), "projector lamp ordered");
    const QString tip =
        vistrelEvents::of(*theirs.w)
            ->dock()
            ->list()
            ->model()
            ->index(listRow(vistrelEvents::of(*theirs.w)->dock()->list(), host), eventTableModel::colEvent)
            .data(Qt::ToolTipRole)
            .toString();
    EXPECT_TRUE(tip.contains("acknowledged by ack-operator")) << tip.toStdString();
    EXPECT_TRUE(vistrelEvents::of(*theirs.w)->center().isHandled(host));
    EXPECT_EQ(sql("SELECT author, comment FROM vistrel.acks"), "ack-operator|projector lamp ordered");

    // A row that names another author, written with the operator's login: the database names its login.
    {
        pgConnectionFile f;
        ASSERT_EQ(f.read(connectionFile(dbOperator)), "");
        pgConnection c;
        QString why;
        ASSERT_TRUE(c.open(f.keywords, 20000, {}, why)) << why.toStdString();
        ASSERT_TRUE(c.query("WITH gone AS (DELETE FROM vistrel.acks RETURNING site, poller, event) INSERT INTO "
                            "vistrel.acks (site, poller, event, author, comment) SELECT site, poller, event, "
                            "'someone-else', 'forged' FROM gone",
                            {}, why))
            << why.toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return cell(theirs, host, eventTableModel::colComment) == "forged"; }, 10000));
    EXPECT_EQ(ackBy(theirs, host), "ack-operator");

    // Removed on the operator's console: unhandled again on both.
    selectEvent(mine, host);
    apptest::named<QToolButton>(*mine.w, "btnRemoveAcknowledgement")->click();
    ASSERT_TRUE(waitUntil([&] { return ackBy(theirs, host).isEmpty() && ackBy(mine, host).isEmpty(); }, 10000));
    EXPECT_FALSE(vistrelEvents::of(*theirs.w)->center().isHandled(host));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.acks"), "0");

    // The viewer's login asks: the database refuses it and the console says so.
    ackDialog viewer;
    viewer.answer(theirs, "mine now");
    selectEvent(theirs, host);
    apptest::named<QToolButton>(*theirs.w, "btnAcknowledge")->click();
    ASSERT_EQ(viewer.asked, 1);
    EXPECT_TRUE(viewer.author.endsWith("acknowledged by ack-viewer")) << viewer.author.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !theirs.boxes.boxes.isEmpty(); }, 10000));
    EXPECT_TRUE(theirs.boxes.boxes.first().text.contains("did not take the change"))
        << theirs.boxes.boxes.first().text.toStdString();
    EXPECT_TRUE(theirs.boxes.boxes.first().text.contains("permission denied"))
        << theirs.boxes.boxes.first().text.toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.acks"), "0");
    EXPECT_TRUE(ackBy(theirs, host).isEmpty());
    EXPECT_EQ(theirs.boxes.boxes.size(), 1);
    // The team's audit trail says it was asked for and refused, not that it was done.
    const QByteArray viewerLines = "SELECT string_agg(action || '|' || outcome, E'\\n' ORDER BY id) FROM vistrel.audit "
                                   "WHERE author = 'ack-viewer'";
    ASSERT_TRUE(waitUntil([&] { return sql(viewerLines).contains("Refused by the team's database|"); }, 10000))
        << sql(viewerLines).toStdString();
    EXPECT_TRUE(sql(viewerLines).contains("Acknowledge until it clears|asked of the team's database: mine now"))
        << sql(viewerLines).toStdString();

    // A maintenance window kept on the operator's console (what Tools > Maintenance... asks of
    // its center) is in force on the other, in the login's name; removed, on neither.
    eventCenter& myCenter = vistrelEvents::of(*mine.w)->center();
    eventCenter& theirCenter = vistrelEvents::of(*theirs.w)->center();
    maintenanceWindow w;
    w.name = QStringLiteral("Hall works");
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = {host};
    w.from = QDateTime::currentDateTimeUtc().addSecs(-3600);
    w.to = w.from.addSecs(4 * 3600);
    ASSERT_EQ(myCenter.keepMaintenanceWindow(w), "");
    ASSERT_TRUE(waitUntil([&] { return theirCenter.maintenanceOf(host) && myCenter.maintenanceOf(host); }, 10000));
    EXPECT_EQ(theirCenter.maintenanceWindows().front().author, "ack-operator");
    EXPECT_EQ(sql("SELECT author, name FROM vistrel.maintenance"), "ack-operator|Hall works");
    ASSERT_TRUE(myCenter.removeMaintenanceWindow(myCenter.maintenanceWindows().front().id));
    ASSERT_TRUE(waitUntil([&] { return !theirCenter.maintenanceOf(host) && !myCenter.maintenanceOf(host); }, 10000));
    EXPECT_TRUE(theirCenter.maintenanceWindows().empty());
}

TEST_F(teamAckTest, aWindowMadeInTheMaintenanceDialogIsInForceOnTheOtherConsoleAndRemovedThereLeavesBoth)
{
    startPoller();
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    console theirs;
    ASSERT_TRUE(theirs.connect(broker, "operator", site, connectionFile(dbOperator))) << theirs.said();
    ASSERT_TRUE(waitUntil([&] { return mine.shows(rooms) && theirs.shows(rooms); }, 30000));
    eventCenter& myCenter = vistrelEvents::of(*mine.w)->center();
    eventCenter& theirCenter = vistrelEvents::of(*theirs.w)->center();
    const QString host = rooms[0];
    const QString infoTip = QStringLiteral("In maintenance: Hall works until ");
    const auto tipOn = [&](console& c) { return c.w->roomList()->renderer().tipText(7, *c.room(host)); };

    // Tools > Maintenance... > Add on the first: a window once, now, of one room.
    // The fakes of the console made last answer for both windows.
    int edited = 0;
    theirs.dialogs.onExec = apptest::addingMaintenanceWindows(1, [&](frmMaintenanceWindow& dlg) {
        ++edited;
        dlg.txtName->setText("Hall works");
        dlg.optHosts->setChecked(true);
        dlg.txtHosts->setPlainText(host);
        dlg.optOnce->setChecked(true);
        const QDateTime now = QDateTime::currentDateTime();
        dlg.dtFrom->setDateTime(now.addSecs(-3600));
        dlg.dtTo->setDateTime(now.addSecs(3 * 3600));
        dlg.txtComment->setText("new cabling");
        dlg.accept();
        return dlg.result();
    });
    // Once the team's database said the login may change them.
    ASSERT_TRUE(waitUntil([&] { return myCenter.mayChangeWindows(); }, 10000));
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsMaintenance"));
    ASSERT_EQ(edited, 1);
    EXPECT_TRUE(mine.boxes.boxes.isEmpty()) << mine.said();
    // In force on the other: its room's Info tip says so, the database's login its author.
    ASSERT_TRUE(waitUntil([&] { return tipOn(theirs).contains(infoTip); }, 10000)) << tipOn(theirs).toStdString();
    ASSERT_EQ(theirCenter.maintenanceWindows().size(), 1u);
    EXPECT_EQ(theirCenter.maintenanceWindows().front().author, "ack-operator");
    EXPECT_EQ(theirCenter.maintenanceWindows().front().comment, "new cabling");
    EXPECT_NE(theirCenter.maintenanceOf(host), nullptr);
    EXPECT_EQ(theirCenter.maintenanceOf(rooms[1]), nullptr);
    ASSERT_TRUE(waitUntil([&] { return tipOn(mine).contains(infoTip); }, 10000));
    EXPECT_EQ(sql("SELECT author, name, comment FROM vistrel.maintenance"), "ack-operator|Hall works|new cabling");

    // Removed in the other's Tools > Maintenance...: gone from the first too.
    int listed = -1;
    theirs.dialogs.onExec = [&](QDialog& d) {
        auto* list = qobject_cast<frmMaintenance*>(&d);
        if (!list) return int(QDialog::Rejected);
        listed = list->lstWindows->count();
        list->lstWindows->setCurrentRow(0);
        list->btnRemove->click();
        list->accept();
        return list->result();
    };
    ASSERT_TRUE(apptest::click(*theirs.w, "mnuToolsMaintenance"));
    ASSERT_EQ(listed, 1);
    ASSERT_TRUE(
        waitUntil([&] { return myCenter.maintenanceWindows().empty() && !tipOn(mine).contains(infoTip); }, 10000))
        << tipOn(mine).toStdString();
    EXPECT_EQ(myCenter.maintenanceOf(host), nullptr);
    ASSERT_TRUE(waitUntil([&] { return theirCenter.maintenanceWindows().empty(); }, 10000));
    EXPECT_FALSE(tipOn(theirs).contains(infoTip));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.maintenance"), "0");
}

// Tools > Maintenance... on a console shows the team's windows as the team takes each
// change: a window just added is in the list, one just removed leaves it, while the dialog
// stays open. A viewer's login, which the database lets only read them, is offered no
// change and told why; a change it asks for all the same is refused in words.
TEST_F(teamAckTest, theMaintenanceDialogFollowsTheTeamAndOffersAViewerNoChange)
{
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    console theirs;
    ASSERT_TRUE(theirs.connect(broker, "viewer", site, connectionFile(dbViewer))) << theirs.said();
    eventCenter& theirCenter = vistrelEvents::of(*theirs.w)->center();
    const QString host = rooms[0];

    // The fakes of the console made last answer for both windows.
    int listedAfterAdd = -1, listedAfterRemove = -1;
    bool offeredChange = true, toldWhy = false;
    theirs.dialogs.onExec = [&](QDialog& d) {
        if (auto* dlg = qobject_cast<frmMaintenanceWindow*>(&d)) {
            dlg->txtName->setText("Hall works");
            dlg->optHosts->setChecked(true);
            dlg->txtHosts->setPlainText(host);
            dlg->optOnce->setChecked(true);
            const QDateTime now = QDateTime::currentDateTime();
            dlg->dtFrom->setDateTime(now.addSecs(-3600));
            dlg->dtTo->setDateTime(now.addSecs(3 * 3600));
            dlg->accept();
            return dlg->result();
        }
        auto* list = qobject_cast<frmMaintenance*>(&d);
        if (!list) return int(QDialog::Rejected);
        if (list->parent() == theirs.w.get()) {
            // The viewer's: the window is listed, nothing offered that changes it.
            waitUntil([&] { return list->lstWindows->count() == 1; }, 10000);
            list->lstWindows->setCurrentRow(0);
            offeredChange = list->btnAdd->isEnabled() || list->btnEdit->isEnabled() || list->btnRemove->isEnabled();
            toldWhy = list->lblReadOnly->isVisibleTo(list);
            return int(QDialog::Rejected);
        }
        EXPECT_FALSE(list->lblReadOnly->isVisibleTo(list));
        EXPECT_TRUE(list->btnAdd->isEnabled());
        list->btnAdd->click();
        waitUntil([&] { return list->lstWindows->count() == 1; }, 10000);
        listedAfterAdd = list->lstWindows->count();
        if (listedAfterAdd == 1) {
            list->lstWindows->setCurrentRow(0);
            list->btnRemove->click();
            // Another console's window comes in meanwhile, the removed one goes.
            waitUntil([&] { return list->lstWindows->count() == 0; }, 10000);
            listedAfterRemove = list->lstWindows->count();
        }
        list->accept();
        return list->result();
    };
    // The database said what the login may do once it answered.
    ASSERT_TRUE(waitUntil([&] { return vistrelEvents::of(*mine.w)->center().mayChangeWindows(); }, 10000));
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsMaintenance"));
    EXPECT_TRUE(mine.boxes.boxes.isEmpty()) << mine.said();
    EXPECT_EQ(listedAfterAdd, 1);
    EXPECT_EQ(listedAfterRemove, 0);
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.maintenance"), "0");

    // A window for the viewer to see.
    ASSERT_EQ(sql("INSERT INTO vistrel.maintenance (site, name, rooms, hosts, repeat, from_at, to_at) SELECT id, "
                  "'Hall works', 'hosts', '" +
                  host.toUtf8() +
                  "', 'once', now() - interval '1 hour', now() + interval '3 hours' FROM "
                  "vistrel.sites WHERE name = 'campus'"),
              "");
    ASSERT_TRUE(waitUntil([&] { return theirCenter.maintenanceWindows().size() == 1; }, 10000));
    ASSERT_TRUE(apptest::click(*theirs.w, "mnuToolsMaintenance"));
    EXPECT_FALSE(offeredChange);
    EXPECT_TRUE(toldWhy);

    // Asked all the same (its rights taken away after the list was shown, say): the refusal
    // is in words, not the server's.
    ASSERT_TRUE(theirCenter.removeMaintenanceWindow(theirCenter.maintenanceWindows().front().id));
    ASSERT_TRUE(waitUntil([&] { return !theirs.boxes.boxes.isEmpty(); }, 10000));
    const QString told = theirs.boxes.boxes.first().text;
    EXPECT_TRUE(told.contains("may only read the maintenance windows")) << told.toStdString();
    EXPECT_FALSE(told.contains("permission denied")) << told.toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.maintenance"), "1");
}

TEST_F(teamAckTest, aConsoleWithoutTheTeamsDatabaseSaysItsAcknowledgementsStayOnIt)
{
    QString why;
    ASSERT_TRUE(poller->start(&why)) << why.toStdString();
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return mine.shows(rooms); }, 30000));
    const QString host = rooms[1];
    sim.setOnline(room[1], false);
    ASSERT_TRUE(waitUntil([&] { return openEvent(mine, host) != nullptr; }, 30000));
    ackDialog dlg;
    dlg.answer(mine, "on it");
    mine.select(host);
    ASSERT_TRUE(apptest::click(*mine.w, "mnuAcknowledgeRooms"));
    ASSERT_EQ(dlg.asked, 1);
    EXPECT_TRUE(dlg.note.contains("stay on this console")) << dlg.note.toStdString();
    EXPECT_EQ(ackBy(mine, host), eventStore::author());
}
