// A site's schedules in the team's database, every part real: a poller process on simulated
// rooms writing to a private PostgreSQL (made by tools/team/make-database.sh) and to the
// broker, and console windows whose team database is that one. A schedule made in the
// operator's Tools > Schedules... is the site's row, run by the poller at its minute: its
// rooms switched off, a room in use left alone, each room's run a row, the change and the run
// lines of the team's audit trail. A viewer's console shows it and offers no change, with the
// reason; the database refuses a viewer's and a poller's change whatever a console offers.
#include "app/dialogs/frmSchedules.h"
#include "events/schedule.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "room/roomCodes.h"
#include "tests/support/postgresServer.h"
#include "tests/support/smtpServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/teamHarness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>

using namespace teamtest;
using testsupport::pollerProcess;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
const QString brokerAddress = QStringLiteral("127.0.158.1"), dbAddress = QStringLiteral("127.0.158.2");
// The words "127.0.158.1" choose the first three, not the fourth.
const QString off = QStringLiteral("127.0.158.10"), inUse = QStringLiteral("127.0.158.11"),
              alsoOff = QStringLiteral("127.0.158.12"), other = QStringLiteral("127.0.158.20");

struct login {
    const char* name;
    const char* password;
};
constexpr login dbPoller{"sched-poller", "the poller's secret"};
constexpr login dbOperator{"sched-operator", "the operator's secret"};
constexpr login dbViewer{"sched-viewer", "the viewer's secret"};
// Pollers that take their rooms from the site's list there: their logins are their broker users.
constexpr login dbLeaseA{"poller", "the first lease poller's secret"}, dbLeaseB{"poller-b", "the other's secret"};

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

class teamScheduleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDb = new postgresServer(dbAddress);
        gFiles = new QTemporaryDir;
        ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
        ASSERT_EQ(
            gDb->makeDatabase({site, QStringLiteral("poller:") + dbPoller.name,
                               QStringLiteral("operator:") + dbOperator.name, QStringLiteral("viewer:") + dbViewer.name,
                               QStringLiteral("poller:") + dbLeaseA.name, QStringLiteral("poller:") + dbLeaseB.name},
                              QByteArray(dbPoller.password) + "\n" + dbOperator.password + "\n" + dbViewer.password +
                                  "\n" + dbLeaseA.password + "\n" + dbLeaseB.password + "\n")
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
        for (const QString& a : {off, inUse, alsoOff, other})
            room.push_back(sim.addRoom({a, 80, roomsim::deviceKind::panel}));
        ASSERT_TRUE(testsupport::startSimulator(sim));
        for (int r : room) sim.update(r, [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
        ASSERT_EQ(sql("DELETE FROM vistrel.schedules"), "");
    }

    std::unique_ptr<pollerProcess> startPoller()
    {
        const QString user = QStringLiteral("poller");
        auto p = pollerOn(broker, site, lists.path(), user, passwordOf(user), {off, inUse, alsoOff, other});
        testsupport::pollerProcess::setup s;
        s.list = lists.path() + "/" + user + ".mrl";
        s.brokerUrl = broker.url();
        s.site = site;
        s.user = user;
        s.password = passwordOf(user);
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", connectionFile(dbPoller)};
        p = std::make_unique<pollerProcess>(s);
        QString why;
        EXPECT_TRUE(p->start(&why)) << why.toStdString();
        return p;
    }

    mosquittoBroker broker{brokerAddress};
    roomsim::roomSimulator sim;
    std::vector<int> room;
    QTemporaryDir lists;
};

} // namespace

TEST_F(teamScheduleTest, aScheduleMadeInAConsolesDialogIsRunOnceByThePollerLeavingARoomInUse)
{
    auto poller = startPoller();
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    ASSERT_TRUE(waitUntil([&] { return mine.shows({off, inUse, alsoOff, other}); }, 30000));
    // Someone switches the second room's input, as the poller sees (and the console with it).
    sim.update(room[1], [](roomsim::roomState& s) { s.input = 2; });
    ASSERT_TRUE(waitUntil([&] { return mine.room(inUse)->currentSelection() == 2; }, 30000));

    // The run's minute: the next one at least 20 s away, on the poller's (and this) clock.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime runAt = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(60);
    if (now.secsTo(runAt) < 20) runAt = runAt.addSecs(60);

    // Tools > Schedules... > Add, as the operator does it.
    int round = 0;
    mine.dialogs.onExec = [&](QDialog& d) {
        if (auto* ed = qobject_cast<frmSchedule*>(&d)) {
            ed->txtName->setText("Lights out");
            ed->cboAction->setCurrentText("Power Off");
            ed->optWords->setChecked(true);
            ed->txtWords->setText("127.0.158.1");
            ed->optOnce->setChecked(true);
            ed->dtFrom->setDate(runAt.date());
            ed->tmAt->setTime(runAt.time());
            ed->accept();
            return ed->result();
        }
        auto* list = qobject_cast<frmSchedules*>(&d);
        if (!list) return int(QDialog::Rejected);
        EXPECT_TRUE(waitUntil([&] { return list->btnAdd->isEnabled(); }, 10000));
        EXPECT_FALSE(list->lblReadOnly->isVisibleTo(list));
        if (round == 0) {
            list->btnAdd->click();
            // The list follows the database: the row is the site's, numbered there.
            EXPECT_TRUE(waitUntil([&] { return list->lstSchedules->topLevelItemCount() == 1; }, 10000));
        } else {
            // Its last run shown, as the poller said it.
            EXPECT_TRUE(waitUntil(
                [&] {
                    return list->lstSchedules->topLevelItemCount() == 1 &&
                           list->lstSchedules->topLevelItem(0)->text(frmSchedules::colLast) ==
                               runAt.toString("yyyy-MM-dd HH:mm");
                },
                10000));
        }
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsSchedules"));
    ASSERT_EQ(sql("SELECT name, action, author, kind FROM vistrel.schedules"),
              "Lights out|" + QByteArray::number(evActionPowerOff) + "|sched-operator|0");

    // Its minute comes: the poller runs it, each chosen room once; the one in use stays on.
    // How long ago the room was operated depends on when the run came: "N" here.
    const QByteArray rows = "SELECT string_agg(host || '|' || poller || '|' || regexp_replace(outcome, 'operated "
                            "[0-9]+ min', 'operated N min'), E'\\n' ORDER BY host) FROM vistrel.schedule_runs";
    const QByteArray ranRows =
        "|sched-poller|done: " + off.toUtf8() + ", " + alsoOff.toUtf8() + "; skipped: " + inUse.toUtf8() +
        " (in use: operated N min ago)\n" + off.toUtf8() + "|sched-poller|ended\n" + inUse.toUtf8() +
        "|sched-poller|skipped: in use: operated N min ago\n" + alsoOff.toUtf8() + "|sched-poller|ended";
    ASSERT_TRUE(waitUntil([&] { return sql(rows).startsWith("|sched-poller|done"); }, int(now.msecsTo(runAt)) + 60000))
        << sql(rows).toStdString() << poller->output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return sql(rows) == ranRows; }, 10000)) << sql(rows).toStdString();
    for (int r : {room[0], room[2]})
        EXPECT_TRUE(sim.waitFor(
            r, [](const roomsim::roomState& s) { return s.power == roomsim::powerState::off; }, 20000));
    for (int r : {room[1], room[3]}) EXPECT_EQ(sim.state(r).power, roomsim::powerState::on);

    // The change and the run, lines of the team's audit trail: the operator's in its login's
    // name, the run's from the poller with each room's outcome.
    const QByteArray lines = "SELECT string_agg(action || '|' || rooms || '|' || regexp_replace(outcome, 'operated "
                             "[0-9]+ min', 'operated N min'), E'\\n' ORDER BY id) FROM vistrel.audit WHERE action "
                             "LIKE 'Schedule%'";
    const QByteArray added = "Schedule added|127.0.158.1|Lights out: Power Off, ";
    const QByteArray ran = "\nSchedule Lights out: Power Off|" + off.toUtf8() + ", " + inUse.toUtf8() + ", " +
                           alsoOff.toUtf8() + "|done: " + off.toUtf8() + ", " + alsoOff.toUtf8() +
                           "; skipped: " + inUse.toUtf8() + " (in use: operated N min ago)";
    EXPECT_TRUE(waitUntil([&] { return sql(lines).endsWith(ran); }, 30000)) << sql(lines).toStdString();
    EXPECT_TRUE(sql(lines).startsWith(added)) << sql(lines).toStdString();
    EXPECT_EQ(sql(lines).count('\n'), 1) << sql(lines).toStdString();
    EXPECT_EQ(sql("SELECT author FROM vistrel.audit WHERE action = 'Schedule added'"), "sched-operator");

    // Restarted, the poller runs nothing again.
    poller.reset();
    poller = startPoller();
    ASSERT_TRUE(waitUntil([&] { return poller->output().contains("schedules from the team's database: 1"); }, 30000))
        << poller->output().toStdString();
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(sql(rows), ranRows);
    for (int r : {room[0], room[2]}) EXPECT_EQ(requestsFor(sim.state(r), "x=6"), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.audit WHERE action LIKE 'Schedule Lights out%'"), "1");

    round = 1;
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsSchedules"));
}

TEST_F(teamScheduleTest, aViewersConsoleShowsTheSchedulesAndTheDatabaseRefusesAnyChangeButAnOperators)
{
    auto poller = startPoller();
    ASSERT_EQ(asLogin(dbOperator,
                      "INSERT INTO vistrel.schedules (site, name, rooms, words, repeat, from_day, days, "
                      "minute, grace, kind, action, guards, in_use_minutes) SELECT id, 'Nights', 0, 'a', 1, "
                      "'2026-01-01', 127, 1320, 15, 0, 8, 3, 30 FROM vistrel.sites"),
              "");
    console theirs;
    ASSERT_TRUE(theirs.connect(broker, "viewer", site, connectionFile(dbViewer))) << theirs.said();
    bool asked = false;
    theirs.dialogs.onExec = [&](QDialog& d) {
        auto* list = qobject_cast<frmSchedules*>(&d);
        if (!list) return int(QDialog::Rejected);
        asked = true;
        EXPECT_TRUE(waitUntil([&] { return list->lstSchedules->topLevelItemCount() == 1; }, 10000));
        EXPECT_TRUE(waitUntil([&] { return list->lblReadOnly->text().contains("only read"); }, 10000))
            << list->lblReadOnly->text().toStdString();
        EXPECT_TRUE(list->lblReadOnly->isVisibleTo(list));
        EXPECT_EQ(list->lstSchedules->topLevelItem(0)->text(frmSchedules::colName), "Nights");
        EXPECT_FALSE(list->btnAdd->isEnabled());
        EXPECT_FALSE(list->btnEdit->isEnabled());
        EXPECT_FALSE(list->btnRemove->isEnabled());
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(*theirs.w, "mnuToolsSchedules"));
    EXPECT_TRUE(asked);
    // The database's rules hold whatever a console offers: a viewer's login and a poller's
    // change no schedule; a viewer claims no run, nor a poller in another's name.
    for (const login* who : {&dbViewer, &dbPoller}) {
        SCOPED_TRACE(who->name);
        EXPECT_TRUE(asLogin(*who, "INSERT INTO vistrel.schedules (site, name, rooms, repeat, from_day, days, minute, "
                                  "grace, kind, action, guards, in_use_minutes) SELECT id, 'Mine', 0, 1, "
                                  "'2026-01-01', 127, 1320, 15, 0, 8, 3, 30 FROM vistrel.sites")
                        .contains("permission denied"));
        EXPECT_TRUE(asLogin(*who, "UPDATE vistrel.schedules SET minute = 0").contains("permission denied"));
        EXPECT_TRUE(asLogin(*who, "DELETE FROM vistrel.schedules").contains("permission denied"));
    }
    const QByteArray claim = "INSERT INTO vistrel.schedule_runs (site, schedule, run_at, host) SELECT site, id, 1, "
                             "'127.0.158.10' FROM vistrel.schedules";
    EXPECT_TRUE(asLogin(dbViewer, claim).contains("permission denied"));
    EXPECT_TRUE(asLogin(dbPoller, "INSERT INTO vistrel.schedule_runs (site, schedule, run_at, host, poller) SELECT "
                                  "site, id, 1, 'x', 'sched-operator' FROM vistrel.schedules")
                    .contains("permission denied"));
    EXPECT_EQ(sql("SELECT name, minute FROM vistrel.schedules"), "Nights|1320");
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.schedule_runs"), "0");
}

// Two pollers serve the site, taking its rooms from the team's database: a report schedule
// made in the operator's dialog is mailed once for the site, by the poller that holds its
// duty (the lowest-numbered alive by their beats), as comma-separated figures from the team's
// database. A second one, whose duty poller is killed before its minute, is mailed once by
// the other within its grace.
TEST_F(teamScheduleTest, aReportScheduleIsMailedOnceForTheSiteByThePollerThatHoldsItsDutyAndByTheNextWhenItIsLost)
{
    const QString mailAddress = QStringLiteral("127.0.158.30");
    testsupport::smtpServer smtp(mailAddress, 2525, "reports", "report-secret");
    ASSERT_TRUE(smtp.start()) << smtp.errorText().toStdString();
    const auto cleanUp = qScopeGuard(
        [] { sql("DELETE FROM vistrel.room_list; DELETE FROM vistrel.poller_leases; DELETE FROM vistrel.schedules"); });
    for (const QString& h : {off, inUse, alsoOff, other})
        ASSERT_EQ(asLogin(dbOperator, "INSERT INTO vistrel.room_list (site, host, name, place) SELECT id, '" +
                                          h.toUtf8() + "', '" + h.toUtf8() + "', 0 FROM vistrel.sites WHERE name = '" +
                                          site.toUtf8() + "'"),
                  "");
    const auto startPoller = [&](const QString& user, const login& db) {
        testsupport::pollerProcess::setup s;
        s.brokerUrl = broker.url();
        s.site = site;
        s.id = s.user = user;
        s.password = passwordOf(user);
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db", connectionFile(db)};
        // The poller's mail server: its digests stay off, a report needs only the server.
        s.moreSettings = QStringLiteral("[Alerts]\nServer=%1\nPort=2525\nSecurity=STARTTLS\nCAFile=%2\nUser=reports\n"
                                        "From=poller@example.org\n")
                             .arg(mailAddress, smtp.certificatePath())
                             .toUtf8();
        s.mailPassword = "report-secret";
        auto p = std::make_unique<pollerProcess>(s);
        QString why;
        EXPECT_TRUE(p->start(&why)) << why.toStdString();
        return p;
    };
    std::map<QByteArray, std::unique_ptr<pollerProcess>> pollers;
    for (const login& l : {dbLeaseA, dbLeaseB}) pollers[l.name] = startPoller(l.name, l);
    ASSERT_TRUE(waitUntil(
        [&] {
            return sql("SELECT count(DISTINCT poller) FROM vistrel.assignment") == "2" &&
                   pollers[dbLeaseA.name]->output().contains("schedules from the team's database: 0") &&
                   pollers[dbLeaseB.name]->output().contains("schedules from the team's database: 0");
        },
        90000))
        << pollers[dbLeaseA.name]->output().toStdString() << pollers[dbLeaseB.name]->output().toStdString();
    const QByteArray duty = sql("SELECT p.name FROM vistrel.pollers p JOIN vistrel.poller_leases l ON l.poller = p.id "
                                "ORDER BY p.id LIMIT 1");
    const QByteArray next = duty == dbLeaseA.name ? QByteArray(dbLeaseB.name) : QByteArray(dbLeaseA.name);

    // Tools > Schedules... > Add, twice: last week's availability of the rooms with
    // "127.0.158.1", once at the next minute at least 20 s away, and once a minute on.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime runAt = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(60);
    if (now.secsTo(runAt) < 20) runAt = runAt.addSecs(60);
    const QDateTime laterAt = runAt.addSecs(60);
    console mine;
    ASSERT_TRUE(mine.connect(broker, "operator", site, connectionFile(dbOperator))) << mine.said();
    int made = 0;
    mine.dialogs.onExec = [&](QDialog& d) {
        if (auto* ed = qobject_cast<frmSchedule*>(&d)) {
            ed->txtName->setText(made == 0 ? "Weekly" : "Weekly again");
            ed->cboAction->setCurrentText("E-mail the Availability report, last week");
            ed->txtRecipients->setText("fm@example.org");
            ed->optWords->setChecked(true);
            ed->txtWords->setText("127.0.158.1");
            ed->optOnce->setChecked(true);
            ed->dtFrom->setDate((made == 0 ? runAt : laterAt).date());
            ed->tmAt->setTime((made == 0 ? runAt : laterAt).time());
            ed->accept();
            return ed->result();
        }
        auto* list = qobject_cast<frmSchedules*>(&d);
        if (!list) return int(QDialog::Rejected);
        for (made = 0; made < 2; ++made) {
            EXPECT_TRUE(waitUntil([&] { return list->btnAdd->isEnabled(); }, 10000));
            list->btnAdd->click();
            // Opened before the console read the schedules, the list says so: added again.
            EXPECT_TRUE(waitUntil(
                [&] {
                    if (list->lblError->isVisibleTo(list)) list->btnAdd->click();
                    return list->lstSchedules->topLevelItemCount() == made + 1;
                },
                10000))
                << list->lblError->text().toStdString();
        }
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(*mine.w, "mnuToolsSchedules"));
    ASSERT_EQ(sql("SELECT string_agg(name || '|' || kind, ',' ORDER BY id) FROM vistrel.schedules"),
              "Weekly|1,Weekly again|1");

    // The first minute: one mail, sent by the poller that holds the duty.
    const QByteArray sent = "SELECT string_agg(c.name || '|' || r.host || '|' || r.poller || '|' || r.outcome, E'\\n' "
                            "ORDER BY c.id, r.host) FROM vistrel.schedule_runs r JOIN vistrel.schedules c ON c.id = "
                            "r.schedule";
    const QByteArray firstSent = "Weekly||" + duty + "|sent to fm@example.org\nWeekly|(report)|" + duty + "|ended";
    ASSERT_TRUE(waitUntil([&] { return sql(sent) == firstSent; }, int(now.msecsTo(runAt)) + 60000))
        << sql(sent).toStdString() << pollers[duty]->output().toStdString() << smtp.log().toStdString();
    auto mails = smtp.messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].rcptTos, QStringList{"fm@example.org"});
    EXPECT_TRUE(mails[0].content.contains("Subject: =?UTF-8?B?" + QByteArray("Vistrel: Weekly").toBase64() + "?="))
        << mails[0].content.left(600).toStdString();
    // Last week: the Monday before this week's, to this week's.
    const QDate monday = runAt.date().addDays(1 - runAt.date().dayOfWeek());
    const QString period =
        monday.addDays(-7).toString("yyyy-MM-dd") + " 00:00 - " + monday.toString("yyyy-MM-dd") + " 00:00";
    for (const QString& said :
         {QStringLiteral("Availability, last week"), period, QStringLiteral("Rooms with \"127.0.158.1\"")})
        EXPECT_TRUE(mails[0].content.contains(said.toUtf8())) << said.toStdString() << "\n"
                                                              << mails[0].content.toStdString();
    const QMap<QByteArray, QByteArray> files = testsupport::smtpServer::attachmentsOf(mails[0].content);
    ASSERT_EQ(files.keys(), QList<QByteArray>{"availability.csv"});
    const QByteArray& csv = files["availability.csv"];
    EXPECT_TRUE(csv.startsWith("Kind,Name,Rooms,Availability,Target,Met,")) << csv.toStdString();
    for (const QString& host : {off, inUse, alsoOff})
        EXPECT_TRUE(csv.contains("room,\"" + host.toLatin1() + "\",")) << csv.toStdString();
    EXPECT_FALSE(csv.contains(other.toLatin1())) << csv.toStdString();

    // The run, a line of the team's audit trail by the poller that sent it.
    const QByteArray lines = "SELECT string_agg(p.name || '|' || a.action || '|' || a.outcome, E'\\n' ORDER BY a.id) "
                             "FROM vistrel.audit a JOIN vistrel.pollers p ON p.id = a.poller WHERE a.action LIKE "
                             "'Schedule Weekly%'";
    const QByteArray firstLine = duty + "|Schedule Weekly: Availability report, last week|sent to fm@example.org";
    EXPECT_TRUE(waitUntil([&] { return sql(lines) == firstLine; }, 30000)) << sql(lines).toStdString();

    // The duty's poller is lost just before the second minute, its beat still alive at the
    // minute: the other sends it, once, when the beat has run out, within the grace.
    waitUntil([] { return false; }, int(std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(laterAt) - 3000)));
    pollers[duty]->kill();
    const QByteArray bothSent =
        firstSent + "\nWeekly again||" + next + "|sent to fm@example.org\nWeekly again|(report)|" + next + "|ended";
    ASSERT_TRUE(waitUntil([&] { return sql(sent) == bothSent; }, int(now.msecsTo(laterAt)) + 120000))
        << sql(sent).toStdString() << pollers[next]->output().toStdString() << smtp.log().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            return sql(lines) == firstLine + "\n" + next +
                                     "|Schedule Weekly again: Availability report, last week|sent to fm@example.org";
        },
        30000))
        << sql(lines).toStdString();
    waitUntil([] { return false; }, 3000);
    mails = smtp.messages();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_TRUE(mails[1].content.contains("Subject: =?UTF-8?B?" + QByteArray("Vistrel: Weekly again").toBase64()));
}
