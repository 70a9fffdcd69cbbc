// The team's audit trail through the console's window: a real PostgreSQL made as an
// administrator makes it (tools/team/make-database.sh), a real mosquitto, a real poller
// process with --history-db on a simulated room. A command sent from the console as one
// broker user is in View > Audit... with that user and how the room took it, and so is the
// console's own change of the Alerts settings in its database login's name, after the
// broker, the poller, the database and the console were all stopped and started again; a
// console's login cannot write a line in another's name.
#include "app/dialogs/frmAlerts.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/events/frmAudit.h"
#include "app/events/vistrelEvents.h"
#include "app/team/frmTeamConnect.h"
#include "console/teamConsole.h"
#include "history/pgAudit.h"
#include "history/pgConnectionFile.h"
#include "history/teamAudit.h"
#include "tests/app/auditPages.h"
#include "tests/app/windowFixture.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/postgresServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <set>

using namespace apptest;
using testsupport::mosquittoBroker;
using testsupport::pollerProcess;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString dbAddress = QStringLiteral("127.0.56.1"), brokerAddress = QStringLiteral("127.0.56.2");
const QString roomHost = QStringLiteral("127.0.56.10");

struct login {
    const char* name;
    const char* password;
};
constexpr login dbPoller{"audit-poller", "the poller's database secret"};
constexpr login dbDesk{"audit-desk", "the desk's: secret"};

// The team's database on a server of the test's own, made by the administrator's script.
struct teamDatabase {
    postgresServer server{dbAddress};
    QTemporaryDir files;

    QString make(const QStringList& args, const QByteArray& passwords) { return server.makeDatabase(args, passwords); }
    // A connection file and its passfile (mode 0600) for a login.
    QString connectionFile(const login& who) { return server.connectionFile(files.path(), who.name, who.password); }
    QString sql(const QByteArray& statement)
    {
        QByteArray out;
        const QString e = server.runSql(statement, &out, "vistrel");
        return e.isEmpty() ? QString::fromUtf8(out.trimmed()) : e;
    }
};

struct teamAuditTest : ::testing::Test {
    teamDatabase db;
    mosquittoBroker broker{brokerAddress};
    roomsim::roomSimulator sim;
    QTemporaryDir folder;
    std::unique_ptr<pollerProcess> poller;
    windowFixture fx;

    void SetUp() override
    {
        ASSERT_TRUE(pollerProcess::available());
        ASSERT_TRUE(db.server.start()) << db.server.errorText().toStdString();
        ASSERT_EQ(db.make({site, QStringLiteral("poller:") + dbPoller.name, QStringLiteral("operator:") + dbDesk.name},
                          QByteArray(dbPoller.password) + "\n" + dbDesk.password + "\n")
                      .toStdString(),
                  "");
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        sim.addRoom({roomHost, 80, roomsim::deviceKind::panel});
        ASSERT_TRUE(testsupport::startSimulator(sim));
        const QString list = folder.path() + "/campus.mrl";
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(roomHost.toLatin1() + ";0\r\n");
        f.close();
        pollerProcess::setup s;
        s.list = list;
        s.brokerUrl = broker.url();
        s.site = site;
        s.id = s.user = "poller";
        s.password = "poller-secret";
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", db.connectionFile(dbPoller)};
        poller = std::make_unique<pollerProcess>(s);
        QString why;
        ASSERT_TRUE(poller->start(&why)) << why.toStdString();
    }

    // File > Connect to Team... as the broker user operator, with the desk's database login;
    // the room's state in and the right to operate known. Confirmations are accepted.
    void connectConsole(const QString& historyDb)
    {
        fx.dialogs.onExec = [&, historyDb](QDialog& d) {
            if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
                c->cmdOK->click();
                return int(QDialog::Accepted);
            }
            auto* t = qobject_cast<frmTeamConnect*>(&d);
            if (!t) return int(QDialog::Rejected);
            t->txtBroker->setText(broker.url());
            t->txtUser->setText("operator");
            t->txtPassword->setText("operator-secret");
            t->txtCAFile->setText(broker.caPath());
            t->txtSite->setText(site);
            t->txtPollers->setText("poller");
            t->txtHistoryDb->setText(historyDb);
            t->accept();
            return t->result();
        };
        ASSERT_TRUE(click(*fx.w, "mnuFileTeam"));
        for (const auto& b : fx.boxes.boxes) ADD_FAILURE() << b.text.toStdString();
        ASSERT_NE(fx.w->team(), nullptr);
        ASSERT_TRUE(waitUntil(
            [&] { return fx.w->roomList()->roomCount() == 1 && fx.w->roomList()->room(1)->dataIsValid; }, 60000))
            << poller->output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return fx.w->team()->mayOperate(); }, 20000));
    }
};

} // namespace

TEST_F(teamAuditTest, aCommandIsInTheAuditWindowWithItsSendersNameAndOutcomeAfterEverythingRestarted)
{
    fx.start();
    connectConsole(db.connectionFile(dbDesk));
    ASSERT_NE(vistrelEvents::of(*fx.w)->teamTrail(), nullptr);

    // Power on from the Actions menu as the broker user operator.
    fx.selectRows(1, 1);
    ASSERT_TRUE(click(*fx.w, "mnuActionPower(1)"));
    const QByteArray command = "SELECT author, rooms, outcome, writer FROM vistrel.audit WHERE action = 'PowerON'";
    ASSERT_TRUE(waitUntil([&] { return !db.sql(command).isEmpty(); }, 60000)) << poller->output().toStdString();
    EXPECT_EQ(db.sql(command), "operator|" + roomHost + "|done|audit-poller");
    // The console's own change of the Alerts settings, in its login's name.
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        dlg->txtPolls->setValue(dlg->txtPolls->value() + 1);
        dlg->accept();
        return dlg->result();
    };
    ASSERT_TRUE(click(*fx.w, "mnuViewAlerts"));
    const QByteArray alerts = "SELECT author, outcome FROM vistrel.audit WHERE action = 'Alerts settings'";
    ASSERT_TRUE(waitUntil([&] { return !db.sql(alerts).isEmpty(); }, 30000));
    EXPECT_EQ(db.sql(alerts), "audit-desk|changed: Polls");

    // Everything stops and starts again.
    fx.w.reset();
    ASSERT_TRUE(poller->stop());
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(db.server.stop());
    ASSERT_TRUE(db.server.start()) << db.server.errorText().toStdString();
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    QString why;
    ASSERT_TRUE(poller->start(&why)) << why.toStdString();
    fx.start();
    connectConsole(db.connectionFile(dbDesk));

    const QString csvPath = fx.dirs.root() + "/team-audit.csv";
    fx.saveAnswers << csvPath;
    std::vector<auditEntry> all, ofOperator;
    QString title;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAudit*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        title = dlg->windowTitle();
        int answers = 0;
        QObject::connect(dlg, &frmAudit::shownChanged, dlg, [&answers] { ++answers; });
        EXPECT_TRUE(waitUntil([&] { return answers >= 1; }, 30000));
        EXPECT_EQ(dlg->lblStatus->text(), QString("%1 lines").arg(dlg->shown().size()));
        all = dlg->shown();
        dlg->btnSave->click();
        dlg->txtUser->setText("operator");
        dlg->btnShow->click();
        EXPECT_TRUE(waitUntil([&] { return answers >= 2; }, 30000));
        ofOperator = dlg->shown();
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(click(*fx.w, "mnuViewAudit"));
    EXPECT_EQ(title, "Audit: the team's database");
    // Newest first: the console's Alerts change, then the command.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].author, "audit-desk");
    EXPECT_EQ(all[0].action, "Alerts settings");
    EXPECT_EQ(all[1].author, "operator");
    EXPECT_EQ(all[1].action, "PowerON");
    EXPECT_EQ(all[1].rooms, roomHost);
    EXPECT_EQ(all[1].outcome, "done");
    ASSERT_EQ(ofOperator.size(), 1u);
    EXPECT_EQ(ofOperator[0].action, "PowerON");
    const QStringList csv = QString::fromUtf8(readAll(csvPath)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 3);
    EXPECT_TRUE(csv[2].endsWith(",operator,PowerON," + roomHost + ",done")) << csv[2].toStdString();
}

TEST_F(teamAuditTest, aConsolesLoginCannotWriteALineInAnothersName)
{
    fx.start();
    connectConsole(db.connectionFile(dbDesk));
    teamAudit* trail = vistrelEvents::of(*fx.w)->teamTrail();
    ASSERT_NE(trail, nullptr);
    // A line saying it is another's is written in the login's name.
    auditEntry forged;
    forged.at = QDateTime::currentDateTimeUtc();
    forged.author = "operator";
    forged.action = "Forged";
    forged.outcome = "done";
    QSignalSpy written(trail, &teamAudit::written);
    trail->add(forged);
    ASSERT_TRUE(waitUntil([&] { return !written.isEmpty(); }, 30000));
    EXPECT_EQ(written.first().first().toString(), "");
    EXPECT_EQ(trail->login(), "audit-desk");
    EXPECT_EQ(db.sql("SELECT author, writer FROM vistrel.audit WHERE action = 'Forged'"), "audit-desk|audit-desk");
    // Written by hand through the same login, the database refuses it.
    pgConnectionFile where;
    ASSERT_EQ(where.read(db.connectionFile(dbDesk)), "");
    pgConnection c;
    QString why;
    ASSERT_TRUE(c.open(where.keywords, 20000, {}, why)) << why.toStdString();
    EXPECT_FALSE(c.query("INSERT INTO vistrel.audit (site, author, action, rooms, outcome) SELECT id, 'operator', "
                         "'Forged by hand', '', '' FROM vistrel.sites",
                         {}, why));
    EXPECT_TRUE(why.contains("row-level security")) << why.toStdString();
    EXPECT_EQ(db.sql("SELECT count(*) FROM vistrel.audit WHERE author = 'operator'"), "0");
}

// The console's own lines made while the database is down wait, and are written once it is
// back, in the login's name.
TEST_F(teamAuditTest, aConsolesLinesMadeWhileTheDatabaseIsDownAreWrittenOnceItIsBack)
{
    fx.start();
    connectConsole(db.connectionFile(dbDesk));
    teamAudit* trail = vistrelEvents::of(*fx.w)->teamTrail();
    ASSERT_NE(trail, nullptr);
    trail->setRetryMs(200);
    ASSERT_TRUE(db.server.stop());
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        dlg->txtPolls->setValue(dlg->txtPolls->value() + 1);
        dlg->accept();
        return dlg->result();
    };
    QSignalSpy written(trail, &teamAudit::written);
    ASSERT_TRUE(click(*fx.w, "mnuViewAlerts"));
    ASSERT_TRUE(waitUntil([&] { return !written.isEmpty(); }, 30000));
    EXPECT_NE(written.first().first().toString(), "");
    EXPECT_EQ(trail->waiting(), 1);
    ASSERT_TRUE(db.server.start()) << db.server.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return trail->waiting() == 0; }, 60000));
    EXPECT_EQ(db.sql("SELECT author, outcome FROM vistrel.audit WHERE action = 'Alerts settings'"),
              "audit-desk|changed: Polls");
    // Nothing went into a message box: the window goes on.
    EXPECT_TRUE(fx.boxes.boxes.isEmpty());
}

// A viewer's login left the trail as an attacker did before lines had bounds of their own:
// 700 lines with room lists of 100 KB, then 10,000 short ones, all at one time. View >
// Audit... pages through them to the poller's line of the command, every line once, and
// back to the newest; a page keeps the filter of the lines shown; a cell shows a long room
// list cut short.
TEST_F(teamAuditTest, aFloodOfLinesIsPagedThroughToThePollersLine)
{
    fx.start();
    connectConsole(db.connectionFile(dbDesk));
    fx.selectRows(1, 1);
    ASSERT_TRUE(click(*fx.w, "mnuActionPower(1)"));
    ASSERT_TRUE(
        waitUntil([&] { return db.sql("SELECT count(*) FROM vistrel.audit WHERE action = 'PowerON'") == "1"; }, 60000))
        << poller->output().toStdString();
    // Its triggers off, as the flood went in before the rate bound was there.
    const QByteArray flood =
        "SET session_replication_role = replica;"
        "INSERT INTO vistrel.audit (site, author, writer, action, rooms, outcome) SELECT s.id, 'mallory', 'mallory', "
        "'Long ' || n, repeat('r', 100000), 'done' FROM vistrel.sites s, generate_series(1, 700) n;"
        "INSERT INTO vistrel.audit (site, author, writer, action, rooms, outcome) SELECT s.id, 'mallory', 'mallory', "
        "'Short ' || n, 'x', 'done' FROM vistrel.sites s, generate_series(1, 10000) n;"
        "SELECT count(*) FROM vistrel.audit";
    const QString total = db.sql(flood);
    ASSERT_EQ(total, "10701");

    std::vector<auditPage> pages, ofMallory;
    auditPage back;
    qsizetype longestCell = 0;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAudit*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        auditPager pager(*dlg);
        const auto taken = [&](QPushButton* b) {
            // The long room lists are kept as their lengths.
            auditPage p = pager.take(b);
            for (auditEntry& e : p.lines) e.rooms = QString::number(e.rooms.size());
            for (int r = 0; r < dlg->tblAudit->rowCount(); ++r)
                if (const QTableWidgetItem* rooms = dlg->tblAudit->item(r, 3))
                    longestCell = std::max({longestCell, rooms->text().size(), rooms->toolTip().size()});
            return p;
        };
        pages.push_back(taken(nullptr));
        while (pages.back().older && pages.size() < 10) pages.push_back(taken(dlg->btnOlder));
        while (dlg->btnNewer->isEnabled()) back = taken(dlg->btnNewer);
        // The user asked for, then another typed but not asked: the pages are the first's.
        dlg->txtUser->setText("mallory");
        ofMallory.push_back(taken(dlg->btnShow));
        dlg->txtUser->setText("operator");
        while (ofMallory.back().older && ofMallory.size() < 10) ofMallory.push_back(taken(dlg->btnOlder));
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(click(*fx.w, "mnuViewAudit"));
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0].lines.size(), 10000u);
    EXPECT_EQ(pages[0].status, "10000 lines; more with Older");
    EXPECT_FALSE(pages[0].newer);
    EXPECT_TRUE(pages[1].newer);
    EXPECT_FALSE(pages.back().older);
    // Every line once, newest first across the pages, the poller's among them.
    std::set<qint64> ids;
    std::vector<auditEntry> all;
    for (const auditPage& p : pages)
        for (const auditEntry& e : p.lines) {
            EXPECT_TRUE(ids.insert(e.id).second) << e.id;
            all.push_back(e);
        }
    EXPECT_EQ(all.size(), total.toULongLong());
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_TRUE(all[i - 1].at > all[i].at || (all[i - 1].at == all[i].at && all[i - 1].id > all[i].id)) << i;
    const auto command =
        std::find_if(all.begin(), all.end(), [](const auditEntry& e) { return e.action == "PowerON"; });
    ASSERT_NE(command, all.end());
    EXPECT_EQ(command->author, "operator");
    EXPECT_EQ(command->outcome, "done");
    // Whole in the lines, cut short in the cells, which lay them out at each paint.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auditEntry& e) { return e.rooms == "100000"; }), 700);
    EXPECT_LE(longestCell, frmAudit::maxCellChars);
    // Back at the newest page.
    ASSERT_EQ(back.lines.size(), pages[0].lines.size());
    EXPECT_EQ(back.lines.front().id, pages[0].lines.front().id);
    EXPECT_EQ(back.lines.back().id, pages[0].lines.back().id);
    EXPECT_FALSE(back.newer);
    // The flood alone, through its pages.
    size_t mallory = 0;
    for (const auditPage& p : ofMallory)
        for (const auditEntry& e : p.lines) {
            EXPECT_EQ(e.author, "mallory");
            ++mallory;
        }
    EXPECT_EQ(mallory, 10700u);
}
