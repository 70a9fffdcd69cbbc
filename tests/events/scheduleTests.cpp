// Schedules on the desktop. The store keeps them and their runs (a forward step of its
// schema): a run claimed for a room is never claimed for it again, rows that are no
// schedule are passed over, a run the program left before its rooms' end is said at the
// next start. In the window, against simulated rooms: a schedule made in Tools >
// Schedules... switches its rooms off at its time, leaves alone a room in use and one in
// maintenance, says so in the audit trail and in its list's last and next run; a program
// ended in the middle of a run does not run it again once started. A report schedule mails
// its report (a PDF read back, its figures beside) once, to the addresses the editor takes.
// Addresses 127.0.58.x.
#include "eventsTestSupport.h"
#include "app/dialogs/frmSchedules.h"
#include "app/events/vistrelEvents.h"
#include "app/events/vistrelSchedules.h"
#include "events/alertSettings.h"
#include "events/eventStore.h"
#include "events/scheduleRunner.h"
#include "events/scheduleStore.h"
#include "platform/settingsStore.h"
#include "room/roomCodes.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"
#include "tests/support/smtpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimeZone>
#include <QTreeWidget>

using namespace eventstest;

namespace {

schedule nightly(qint64 id, const QString& name)
{
    schedule s;
    s.id = id;
    s.name = name;
    s.words = QStringLiteral("hall");
    s.days = 0x7f;
    s.minute = 22 * 60;
    s.from = QDate(2026, 1, 1);
    s.action = evActionPowerOff;
    s.author = QStringLiteral("ops");
    s.changed = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    return s;
}

std::vector<auditEntry> auditOf(eventCenter& center)
{
    std::vector<auditEntry> trail;
    bool answered = false;
    auditQuery q;
    q.most = 200;
    center.recorder().queryAudit(q, &center, [&](const std::vector<auditEntry>& got, const QString&) {
        trail = got;
        answered = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return answered; }, 10000));
    return trail;
}

// The lines of a schedule's runs, oldest first.
std::vector<auditEntry> runsOf(eventCenter& center, const QString& name)
{
    std::vector<auditEntry> out;
    for (const auditEntry& e : auditOf(center))
        if (e.action.startsWith("Schedule " + name + ":")) out.insert(out.begin(), e);
    return out;
}

int requestsTo(roomsim::roomSimulator& sim, int room, const QByteArray& part)
{
    int n = 0;
    for (const roomsim::requestRecord& r : sim.state(room).requestLog) n += r.target.contains(part) ? 1 : 0;
    return n;
}

} // namespace

TEST(scheduleStore, keepsSchedulesAndClaimsEachRoomOfARunOnceAndSaysWhatTheProgramLeft)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("events.db");
    {
        eventStore store;
        ASSERT_TRUE(store.open(path)) << store.lastError().toStdString();
        EXPECT_EQ(store.fileVersion(), eventStore::schemaVersion);
        schedule hosts = nightly(7, "Lab");
        hosts.rooms = maintenanceWindow::choice::hosts;
        hosts.hosts = {"10.0.0.1", "10.0.0.2"};
        hosts.when = schedule::repeat::once;
        hosts.timeZone = "America/New_York";
        hosts.skipInUse = false;
        hosts.graceMinutes = 0;
        QString error;
        ASSERT_TRUE(scheduleStore::write(store, {nightly(3, "Halls"), hosts}, &error)) << error.toStdString();

        const qint64 run = 1767304800000;
        const std::vector<std::pair<QString, QString>> rooms{{"a", ""}, {"b", "skipped: in use"}};
        EXPECT_EQ(scheduleStore::claim(store, 3, run, "under way", rooms, &error), (QStringList{"a", "b"}));
        // The same run again, with a room more: only the new room is claimed.
        EXPECT_EQ(scheduleStore::claim(store, 3, run, "under way", {{"a", ""}, {"c", ""}}, &error), QStringList{"c"});
        EXPECT_EQ(scheduleStore::claim(store, 3, run + 1, "under way", {{"a", ""}}, &error), QStringList{"a"});
        ASSERT_TRUE(scheduleStore::finish(store, 3, run + 1, "done", {{"a", "ended"}}, &error));
        EXPECT_EQ(error, QString());
    }
    // A row that is no schedule is passed over (another program's, a damaged one).
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "schedraw");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("INSERT INTO schedules (" + scheduleStore::columns() +
                           ") VALUES (9, 'Bad', 0, 'x', '', 1, '2026-13-40', '', 1, 0, '', 15, 0, 8, 3, 30, 'me', 1)"));
        EXPECT_TRUE(
            q.exec("INSERT INTO schedules (" + scheduleStore::columns() +
                   ") VALUES (10, 'Bad', 0, 'x', '', 1, '2026-01-01', '', 1, 0, '', 15, 0, 33, 3, 30, 'me', 1)"));
        // A report to an address that would add a header line.
        EXPECT_TRUE(q.exec("INSERT INTO schedules (" + scheduleStore::columns() +
                           ") VALUES (11, 'Bad', 0, '', '', 1, '2026-01-01', '', 1, 0, '', 15, 1, 3, 0, 30, 'me', 1)"));
        EXPECT_TRUE(q.exec("INSERT INTO schedule_recipients VALUES (11, 'fm@example.org' || char(13) || char(10) || "
                           "'Bcc: x@example.org')"));
        db.close();
    }
    QSqlDatabase::removeDatabase("schedraw");
    eventStore store;
    ASSERT_TRUE(store.open(path));
    scheduleStore::kept got;
    QString error;
    ASSERT_TRUE(scheduleStore::load(store, got, &error)) << error.toStdString();
    ASSERT_EQ(got.schedules.size(), 2u);
    EXPECT_EQ(got.schedules[0].name, "Halls");
    EXPECT_EQ(got.schedules[1].hosts, (QStringList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(got.schedules[1].timeZone, "America/New_York");
    EXPECT_FALSE(got.schedules[1].skipInUse);
    EXPECT_TRUE(got.schedules[1].skipMaintenance);
    EXPECT_EQ(got.schedules[1].when, schedule::repeat::once);
    EXPECT_EQ(got.lastRun.value(3), 1767304800001);
    EXPECT_EQ(got.lastOutcome.value(3), "done");
    // Rooms "a" and "c" of the first run never ended: said once, then failed for good.
    EXPECT_EQ(got.unfinished.value(3), (QStringList{"a", "c"}));
    ASSERT_TRUE(scheduleStore::load(store, got, &error));
    EXPECT_TRUE(got.unfinished.isEmpty());
    // A schedule removed takes its runs along.
    ASSERT_TRUE(scheduleStore::write(store, {nightly(3, "Halls")}, &error));
    EXPECT_EQ(scheduleStore::claim(store, 7, 5, "under way", {{"a", ""}}, &error), QStringList{"a"});
}

TEST(schedules, aScheduleMadeInTheDialogSwitchesItsRoomsOffOnceLeavingRoomsInUseAndInMaintenance)
{
    apptest::windowFixture fx;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");

    roomsim::roomSimulator sim;
    // The words "127.0.58.1" choose the first three, not the fourth.
    const QString off = "127.0.58.11", inUse = "127.0.58.12", inMaintenance = "127.0.58.13", other = "127.0.58.2";
    const int a = sim.addRoom({off, 80, roomsim::deviceKind::panel});
    const int b = sim.addRoom({inUse, 80, roomsim::deviceKind::panel});
    const int c = sim.addRoom({inMaintenance, 80, roomsim::deviceKind::panel});
    const int d = sim.addRoom({other, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    for (int room : {a, b, c, d}) sim.update(room, [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    const QString listPath = fx.list(
        "rooms.mrl", (off + ";0\r\n" + inUse + ";0\r\n" + inMaintenance + ";0\r\n" + other + ";0\r\n").toLatin1());

    // The program's clock: a minute's start and a half, its schedules' times two minutes on.
    const QDateTime real = QDateTime::currentDateTime();
    QDateTime clock = QDateTime(real.date(), QTime(real.time().hour(), real.time().minute())).addSecs(30).toUTC();
    const QDateTime runAt = clock.addSecs(90);
    const QDateTime secondAt = clock.addSecs(5 * 60 - 30);
    const auto localTimeOf = [](const QDateTime& t) { return t.toLocalTime().time(); };
    const auto shown = [](const QDateTime& t) { return t.toLocalTime().toString("yyyy-MM-dd HH:mm"); };

    {
        frmVistrel& w = fx.start();
        eventCenter& center = vistrelEvents::of(w)->center();
        scheduleRunner& runner = vistrelEvents::of(w)->schedules()->runner();
        center.setClock([&clock] { return clock; });
        runner.setCheckMs(50);
        ASSERT_TRUE(w.openRoomList(listPath));
        ASSERT_TRUE(testsupport::waitUntil([&] { return runner.isLoaded(); }, 20000));
        maintenanceWindow works;
        works.name = "Works";
        works.rooms = maintenanceWindow::choice::hosts;
        works.hosts = {inMaintenance};
        works.from = clock.addSecs(-3600);
        works.to = clock.addSecs(3 * 3600);
        ASSERT_EQ(center.keepMaintenanceWindow(works), QString());

        // Tools > Schedules... > Add: every day at the run's minute, the rooms with the words.
        int asked = 0;
        fx.dialogs.onExec = [&](QDialog& dlg) {
            if (auto* list = qobject_cast<frmSchedules*>(&dlg)) {
                list->btnAdd->click();
                EXPECT_EQ(list->lstSchedules->topLevelItemCount(), 1);
                list->accept();
                return list->result();
            }
            auto* ed = qobject_cast<frmSchedule*>(&dlg);
            if (!ed) return int(QDialog::Rejected);
            ++asked;
            ed->optWords->setChecked(true);
            ed->txtWords->setText("127.0.58.1");
            ed->cboAction->setCurrentText("Power Off");
            ed->optWeekly->setChecked(true);
            for (QCheckBox* day : ed->chkDay) day->setChecked(true);
            ed->dtFrom->setDate(clock.toLocalTime().date().addDays(-1));
            ed->tmAt->setTime(localTimeOf(runAt));
            // Refused first: no name; the editor stays and says why.
            ed->accept();
            EXPECT_NE(ed->result(), QDialog::Accepted);
            EXPECT_EQ(ed->lblError->text(), "Give the schedule a name.");
            ed->txtName->setText("Lights out");
            EXPECT_TRUE(ed->chkSkipInUse->isChecked());
            EXPECT_TRUE(ed->chkSkipMaintenance->isChecked());
            EXPECT_EQ(ed->spnGrace->value(), 15);
            ed->accept();
            return ed->result();
        };
        ASSERT_TRUE(apptest::click(w, "mnuToolsSchedules"));
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(runner.all().size(), 1u);

        // Each room's state is known; then someone switches the second room's input.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                for (const QString& host : {off, inUse, inMaintenance}) {
                    const roomObj* r = w.roomList()->room(host);
                    if (!r || !r->dataIsValid || r->projectorPower() != 3) return false;
                }
                return true;
            },
            20000));
        sim.update(b, [](roomsim::roomState& s) { s.input = 2; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return runner.lastOperatedMs(inUse) >= 0; }, 20000));
        EXPECT_EQ(runner.lastOperatedMs(off), -1);

        // Its minute comes: the first room goes off, the others stay on, and the run says why.
        QSignalSpy ran(&runner, &scheduleRunner::ran);
        clock = runAt.addSecs(20);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ran.count() == 1; }, 20000));
        EXPECT_TRUE(sim.waitFor(
            a, [](const roomsim::roomState& s) { return s.power == roomsim::powerState::off; }, 10000));
        for (int room : {b, c, d}) EXPECT_EQ(sim.state(room).power, roomsim::powerState::on);
        const std::vector<auditEntry> lines = runsOf(center, "Lights out");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].action, "Schedule Lights out: Power Off");
        EXPECT_EQ(lines[0].rooms, off + ", " + inUse + ", " + inMaintenance);
        EXPECT_EQ(lines[0].outcome.toStdString(),
                  ("done: " + off + "; skipped: " + inUse + " (in use: operated 1 min ago), " + inMaintenance +
                   " (in maintenance: Works)")
                      .toStdString());

        // The list shows its last run and its next, a day on.
        fx.dialogs.onExec = [&](QDialog& dlg) {
            auto* list = qobject_cast<frmSchedules*>(&dlg);
            if (!list) return int(QDialog::Rejected);
            const QTreeWidgetItem* item = list->lstSchedules->topLevelItem(0);
            EXPECT_EQ(item->text(frmSchedules::colName), "Lights out");
            EXPECT_EQ(item->text(frmSchedules::colLast).toStdString(), shown(runAt).toStdString());
            EXPECT_EQ(item->text(frmSchedules::colNext).toStdString(), shown(runAt.addDays(1)).toStdString());
            EXPECT_EQ(item->toolTip(frmSchedules::colLast), lines[0].outcome);
            // Kept for the guide's pictures when a folder for them is given.
            if (const QString out = qEnvironmentVariable("VISTREL_TEST_OUTPUT"); !out.isEmpty())
                list->grab().save(out + "/schedules-list.png");
            // A second schedule, of one room by its host: Power On, a few minutes on.
            list->btnAdd->click();
            list->accept();
            return list->result();
        };
        QDialog* editorSeen = nullptr;
        const auto listAnswer = fx.dialogs.onExec;
        fx.dialogs.onExec = [&](QDialog& dlg) {
            auto* ed = qobject_cast<frmSchedule*>(&dlg);
            if (!ed) return listAnswer(dlg);
            editorSeen = ed;
            ed->txtName->setText("Mornings");
            ed->cboAction->setCurrentText("Power On");
            ed->optHosts->setChecked(true);
            ed->txtHosts->setPlainText(off);
            ed->optOnce->setChecked(true);
            ed->dtFrom->setDate(secondAt.toLocalTime().date());
            ed->tmAt->setTime(localTimeOf(secondAt));
            if (const QString out = qEnvironmentVariable("VISTREL_TEST_OUTPUT"); !out.isEmpty())
                ed->grab().save(out + "/schedule-editor.png");
            ed->accept();
            return ed->result();
        };
        ASSERT_TRUE(apptest::click(w, "mnuToolsSchedules"));
        ASSERT_NE(editorSeen, nullptr);
        ASSERT_EQ(runner.all().size(), 2u);

        // The first room answers its command slowly: the program ends while the run waits for it.
        sim.setFault(a, roomsim::faultSpec::slow(8000, -1, "/var.txt?x=5"));
        clock = secondAt.addSecs(20);
        ASSERT_TRUE(testsupport::waitUntil([&] { return runner.runsUnderWay() == 1; }, 20000));
        // Its own Power Off a few minutes ago did not make the room "in use".
        EXPECT_EQ(runner.lastOperatedMs(off), -1);
        // The command has reached the room, which holds its answer back.
        ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(sim, a, "x=5") == 1; }, 20000));
    }
    fx.w.reset();
    EXPECT_EQ(requestsTo(sim, a, "x=5"), 1);
    sim.clearFault(a);

    // Started again within both runs' grace: neither runs again; the one left is said.
    frmVistrel& w = fx.start();
    eventCenter& center = vistrelEvents::of(w)->center();
    scheduleRunner& runner = vistrelEvents::of(w)->schedules()->runner();
    center.setClock([&clock] { return clock; });
    runner.setCheckMs(50);
    ASSERT_TRUE(w.openRoomList(listPath));
    ASSERT_TRUE(testsupport::waitUntil([&] { return runner.isLoaded(); }, 20000));
    ASSERT_EQ(runner.all().size(), 2u);
    // Its line was written as the program ended.
    ASSERT_TRUE(testsupport::waitUntil([&] { return runsOf(center, "Mornings").size() == 1; }, 10000));
    EXPECT_EQ(runsOf(center, "Mornings")[0].outcome.toStdString(),
              ("left the list before its end: " + off).toStdString());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const roomObj* r = w.roomList()->room(off);
            return r && r->dataIsValid;
        },
        20000));
    QTest::qWait(1500);
    EXPECT_EQ(requestsTo(sim, a, "x=5"), 1);
    EXPECT_EQ(requestsTo(sim, a, "x=6"), 1);
    EXPECT_EQ(runsOf(center, "Lights out").size(), 1u);
    EXPECT_EQ(runsOf(center, "Mornings").size(), 1u);
    // Each change a line of the audit trail, in the operator's name.
    QStringList changes;
    for (const auditEntry& e : auditOf(center))
        if (e.action.startsWith("Schedule added")) changes << e.outcome.section(':', 0, 0);
    EXPECT_EQ(changes, (QStringList{"Mornings", "Lights out"}));
}

namespace {

QString pdfText(const QByteArray& pdf)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("report.pdf"));
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size()) return {};
    f.close();
    QProcess p;
    p.start("pdftotext", {"-layout", f.fileName(), "-"});
    if (!p.waitForFinished(60000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(schedules, aReportScheduleMailsItsReportOnceAsAPdfWithItsFiguresBeside)
{
    apptest::windowFixture fx;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    const QByteArray password = "report-Mail-pw";
    testsupport::smtpServer server{"127.0.58.250", 2525, "reports", password};
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    // The mail server is set; the digests stay off: a report needs only the server.
    alertSettings mail = alertSettings::load();
    mail.server = "127.0.58.250";
    mail.port = 2525;
    mail.security = mailSecurity::startTls;
    mail.caFile = server.certificatePath();
    mail.user = "reports";
    mail.password = password;
    mail.from = "vistrel@rooms.example";
    ASSERT_TRUE(mail.save());

    roomsim::roomSimulator sim;
    const QString first = "127.0.58.21", second = "127.0.58.22";
    sim.addRoom({first, 80, roomsim::deviceKind::panel});
    sim.addRoom({second, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    const QString listPath = fx.list("rooms.mrl", (first + ";0\r\n" + second + ";0\r\n").toLatin1());

    const QTimeZone berlin("Europe/Berlin");
    const QDateTime real = QDateTime::currentDateTimeUtc().toTimeZone(berlin);
    QDateTime clock = QDateTime(real.date(), QTime(real.time().hour(), real.time().minute()), berlin).addSecs(30);
    const QDateTime runAt = clock.addSecs(90), usageAt = clock.addSecs(5 * 60 - 30);
    const QString name = QString::fromUtf8("Wöchentliche Verfügbarkeit");
    {
        frmVistrel& w = fx.start();
        eventCenter& center = vistrelEvents::of(w)->center();
        scheduleRunner& runner = vistrelEvents::of(w)->schedules()->runner();
        center.setClock([&clock] { return clock; });
        runner.setCheckMs(50);
        ASSERT_TRUE(w.openRoomList(listPath));
        ASSERT_TRUE(testsupport::waitUntil([&] { return runner.isLoaded(); }, 20000));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const roomObj* r = w.roomList()->room(second);
                return r && r->dataIsValid;
            },
            20000));

        // Tools > Schedules... > Add, twice: last week's availability of every room each day
        // at the run's minute, to two people; the usage report once, a few minutes on.
        struct made {
            QString name, does, to;
            QDateTime at;
            bool weekly;
        };
        const made both[] = {
            {name, "E-mail the Availability report, last week", "fm@example.org, ops@example.org", runAt, true},
            {"Usage", "E-mail the Usage Report", "fm@example.org", usageAt, false}};
        for (const made& m : both) {
            bool refused = false;
            fx.dialogs.onExec = [&](QDialog& dlg) {
                if (auto* list = qobject_cast<frmSchedules*>(&dlg)) {
                    list->btnAdd->click();
                    list->accept();
                    return list->result();
                }
                auto* ed = qobject_cast<frmSchedule*>(&dlg);
                if (!ed) return int(QDialog::Rejected);
                ed->txtName->setText(m.name);
                ed->cboAction->setCurrentText(m.does);
                EXPECT_TRUE(ed->txtRecipients->isEnabled());
                EXPECT_FALSE(ed->chkSkipInUse->isEnabled());
                ed->optWords->setChecked(true);
                ed->txtWords->clear();
                (m.weekly ? ed->optWeekly : ed->optOnce)->setChecked(true);
                for (QCheckBox* day : ed->chkDay) day->setChecked(true);
                ed->dtFrom->setDate(m.weekly ? m.at.date().addDays(-1) : m.at.date());
                ed->tmAt->setTime(m.at.time());
                ed->cboZone->setCurrentText("Europe/Berlin");
                // An address that could add a header or a recipient is refused, and said.
                ed->txtRecipients->setText("fm@example.org, <ops@example.org>");
                ed->accept();
                refused = ed->result() != QDialog::Accepted &&
                          ed->lblError->text() == "The recipient \"<ops@example.org>\" is not a plain e-mail address.";
                ed->txtRecipients->setText(m.to);
                ed->accept();
                return ed->result();
            };
            ASSERT_TRUE(apptest::click(w, "mnuToolsSchedules"));
            EXPECT_TRUE(refused);
        }
        ASSERT_EQ(runner.all().size(), 2u);

        QSignalSpy ran(&runner, &scheduleRunner::ran);
        clock = runAt.addSecs(20);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ran.count() == 1; }, 60000));
        EXPECT_EQ(ran.at(0).at(1).toString(), "sent to fm@example.org, ops@example.org");
        clock = usageAt.addSecs(20);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ran.count() == 2; }, 60000));
        EXPECT_EQ(ran.at(1).at(1).toString(), "sent to fm@example.org");
        const std::vector<auditEntry> lines = runsOf(center, name);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].action, "Schedule " + name + ": Availability report, last week");
        EXPECT_EQ(lines[0].outcome, "sent to fm@example.org, ops@example.org");
    }
    fx.w.reset();

    const auto mails = server.messages();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails[0].rcptTos, (QStringList{"fm@example.org", "ops@example.org"}));
    // The operator's name reaches the subject only encoded.
    EXPECT_TRUE(mails[0].content.contains("Subject: =?UTF-8?B?" + ("Vistrel: " + name).toUtf8().left(45).toBase64()))
        << mails[0].content.left(600).toStdString();
    const QMap<QByteArray, QByteArray> files = testsupport::smtpServer::attachmentsOf(mails[0].content);
    ASSERT_EQ(files.keys(), (QList<QByteArray>{"availability.csv", "availability.pdf"}));
    // Last week: the Monday before this week's, to this week's, in the schedule's zone.
    const QDate monday = runAt.date().addDays(1 - runAt.date().dayOfWeek());
    const QString period = monday.addDays(-7).toString("yyyy-MM-dd") + " 00:00 - " + monday.toString("yyyy-MM-dd") +
                           " 00:00 Europe/Berlin";
    if (const QString out = qEnvironmentVariable("VISTREL_TEST_OUTPUT"); !out.isEmpty()) {
        QFile f(out + "/scheduled-availability.pdf");
        if (f.open(QIODevice::WriteOnly)) f.write(files["availability.pdf"]);
    }
    const QString pdf = pdfText(files["availability.pdf"]);
    EXPECT_TRUE(pdf.contains("Availability, last week")) << pdf.toStdString();
    EXPECT_TRUE(pdf.contains(period)) << pdf.toStdString();
    for (const QString& host : {first, second})
        EXPECT_TRUE(files["availability.csv"].contains("room,\"" + host.toLatin1() + "\","))
            << files["availability.csv"].toStdString();
    EXPECT_TRUE(mails[0].content.contains(period.toLatin1())) << mails[0].content.left(2000).toStdString();

    EXPECT_EQ(mails[1].rcptTos, QStringList{"fm@example.org"});
    const QMap<QByteArray, QByteArray> usage = testsupport::smtpServer::attachmentsOf(mails[1].content);
    ASSERT_EQ(usage.keys(), QList<QByteArray>{"usage-report.pdf"});
    const QString usageText = pdfText(usage["usage-report.pdf"]);
    for (const QString& host : {first, second}) EXPECT_TRUE(usageText.contains(host)) << usageText.toStdString();

    // Started again within the grace: no report goes out twice.
    frmVistrel& w = fx.start();
    eventCenter& center = vistrelEvents::of(w)->center();
    scheduleRunner& runner = vistrelEvents::of(w)->schedules()->runner();
    center.setClock([&clock] { return clock; });
    ASSERT_TRUE(w.openRoomList(listPath));
    ASSERT_TRUE(testsupport::waitUntil([&] { return runner.isLoaded(); }, 20000));
    runner.check();
    // The store answers in order: once a later question is answered, any claim the look made is too.
    EXPECT_EQ(runsOf(center, name).size(), 1u);
    EXPECT_EQ(runner.statusOf(runner.all()[0]).lastOutcome, "sent to fm@example.org, ops@example.org");
    EXPECT_EQ(server.messages().size(), 2);
}
