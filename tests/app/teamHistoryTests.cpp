// A console's history windows on the team's database: a real PostgreSQL made as an
// administrator makes it (tools/team/make-database.sh) holding what two pollers wrote, a
// real mosquitto carrying the rooms' states. History... and View > History of Selected Room
// draw a room of either poller; Fleet Charts counts the rooms of both and "Only shown rooms"
// narrows them to the grid's filter, "Leave out maintenance" takes a window made in Tools >
// Maintenance... out of a room's outage; a database that is down is said once in the windows
// while the grid goes on taking the rooms' states, and its figures come once it is back.
#include "app/dialogs/frmMaintenance.h"
#include "tests/app/maintenanceDialogs.h"
#include "app/events/vistrelEvents.h"
#include "app/history/frmAvailability.h"
#include "app/history/frmFleetCharts.h"
#include "app/history/roomHistoryWindow.h"
#include "app/team/frmTeamConnect.h"
#include "console/teamConsole.h"
#include "events/eventCenter.h"
#include "history/pgAvailability.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"
#include "history/pgHistoryStore.h"
#include "history/teamHistorySource.h"
#include "platform/settingsStore.h"
#include "room/roomCodes.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/app/teamTestLinks.h"
#include "tests/app/windowFixture.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/postgresServer.h"
#include "tests/support/waitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

using namespace apptest;
using testsupport::mosquittoBroker;
using testsupport::postgresServer;
using testsupport::waitUntil;

namespace {

const QString site = QStringLiteral("campus");
// The suite also runs on a real X server at the same time as offscreen: each run has
// addresses of its own.
const bool onX = qgetenv("QT_QPA_PLATFORM") == "xcb";
const QString dbAddress = onX ? QStringLiteral("127.0.49.11") : QStringLiteral("127.0.49.1");
const QString brokerAddress = onX ? QStringLiteral("127.0.49.12") : QStringLiteral("127.0.49.2");
constexpr qint64 hourMs = 3600 * 1000, dayMs = 24 * hourMs;

// Each poller's broker user is its id; its rows in the database carry the same name.
struct pollerRooms {
    const char* poller;
    const char* brokerPassword;
    QStringList hosts;
};
const pollerRooms pollers[] = {
    {"poller", "poller-secret", {"10.1.0.1", "10.1.0.2"}},
    {"poller-b", "poller-b-secret", {"10.2.0.1", "10.2.0.2"}},
};

struct login {
    const char* name;
    const char* password;
};
constexpr login dbPollerA{"hist-poller-a", "poller a's secret"};
constexpr login dbPollerB{"hist-poller-b", "poller:b\\secret"};
constexpr login dbViewer{"hist-viewer", "viewer's secret"};
constexpr login dbOperator{"hist-operator", "operator's secret"};              // keeps the site's maintenance windows
constexpr login dbViewerElsewhere{"hist-viewer-other", "other site's viewer"}; // of the site "other" only

QString outputDir()
{
    const QString dir = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

// One server for the suite: made, filled and started once (initdb takes seconds).
postgresServer* gDb = nullptr;
QTemporaryDir* gLogins = nullptr;
qint64 gNow = 0;

// make-database.sh as an administrator runs it, the passwords on its standard input.
QString makeDatabase(const QStringList& args, const QByteArray& passwords)
{
    return gDb->makeDatabase(args, passwords);
}

// A connection file and its passfile (mode 0600) for a login.
QString connectionFile(const login& who) { return gDb->connectionFile(gLogins->path(), who.name, who.password); }

// What a poller's shipper writes: four days of its rooms. Room i of a poller: on i + 1
// hours a day, (poller's rank * 2 + i + 1) * 10 minutes without an answer three days ago
// (an event raised with it), its lamp at 1,000 + 10 i hours of 2,000.
QString writeHistory(const login& who, const pollerRooms& p, int rank)
{
    pgConnectionFile where;
    QString why = where.read(connectionFile(who));
    pgHistoryStore store;
    if (why.isEmpty()) why = store.open(where, site, QString::fromLatin1(p.poller));
    if (!why.isEmpty()) return why;
    const qint64 today = gNow / dayMs * dayMs;
    pgHistoryBatch b;
    qint64 eventId = 0;
    for (int i = 0; i < p.hosts.size(); ++i) {
        const QString& host = p.hosts[i];
        const qint64 outMs = (rank * 2 + i + 1) * 10 * 60000;
        const qint64 lamp = 1000 + 10 * i;
        auto add = [&](qint64 at, historySeries s, qint64 v, const QString& text = {}) {
            b.changes.push_back(historyChange{at, host, s, v, text});
        };
        const qint64 start = today - 4 * dayMs;
        add(start, historySeries::reach, qint64(historyReach::answering));
        add(start, historySeries::power, eLampState::Off);
        add(start, historySeries::input, 1, QStringLiteral("HDMI 1"));
        add(start, historySeries::lampMax, 2000);
        add(start, historySeries::lampHours, lamp - 4 * (i + 1));
        add(start, historySeries::dailyUse, i + 1);
        const qint64 outage = today - 3 * dayMs + 10 * hourMs;
        add(outage, historySeries::reach, qint64(historyReach::timeout));
        add(outage + outMs, historySeries::reach, qint64(historyReach::answering));
        for (int d = 3; d >= 1; --d) {
            const qint64 on = today - d * dayMs + 8 * hourMs;
            add(on, historySeries::power, eLampState::On);
            add(on + (i + 1) * hourMs, historySeries::power, eLampState::Off);
            add(on + (i + 1) * hourMs, historySeries::lampHours, lamp - (d - 1) * (i + 1));
            b.days.push_back({host, today - d * dayMs, (i + 1) * hourMs, d == 3 ? outMs : 0, lamp - (d - 1) * (i + 1)});
        }
        eventRecord e;
        e.id = ++eventId;
        e.host = host;
        e.kind = QStringLiteral("HTTP Timout");
        e.roomName = "Room " + host;
        e.opened = QDateTime::fromMSecsSinceEpoch(outage, Qt::UTC);
        e.cleared = QDateTime::fromMSecsSinceEpoch(outage + outMs, Qt::UTC);
        b.events.push_back(e);
    }
    b.changesDone = qint64(b.changes.size());
    b.eventsDone = eventId;
    return store.write(b);
}

// A poller's broker link of the test's own, publishing by hand.
struct handPoller {
    handLink link;
    QString id;

    handPoller(const mosquittoBroker& broker, const pollerRooms& p)
        : link(broker, QString::fromLatin1(p.poller), p.brokerPassword), id(QString::fromLatin1(p.poller))
    {}
    bool publish(const QString& topic, const QByteArray& payload) { return link.publish(topic, payload); }
    bool publishRooms(const QStringList& hosts, qint64 seq, const QByteArray& namePrefix)
    {
        teamMessages::rosterMsg r;
        r.hosts = hosts;
        bool ok = publish(teamTopics::roster(site, id), teamMessages::encodeRoster(r));
        for (const QString& h : hosts)
            ok = publish(teamTopics::roomState(site, id, h), stateOf(h, id, seq, namePrefix + h.toLatin1())) && ok;
        return ok;
    }
};

struct teamHistoryTest : ::testing::Test {
    windowFixture fx;
    mosquittoBroker broker{brokerAddress};
    std::vector<std::unique_ptr<handPoller>> links;

    static void SetUpTestSuite()
    {
        gNow = QDateTime::currentMSecsSinceEpoch();
        gDb = new postgresServer(dbAddress);
        gLogins = new QTemporaryDir;
        ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
        const QString made =
            makeDatabase({site, QStringLiteral("poller:") + dbPollerA.name, QStringLiteral("poller:") + dbPollerB.name,
                          QStringLiteral("viewer:") + dbViewer.name, QStringLiteral("operator:") + dbOperator.name},
                         QByteArray(dbPollerA.password) + "\n" + dbPollerB.password + "\n" + dbViewer.password + "\n" +
                             dbOperator.password + "\n");
        ASSERT_EQ(made.toStdString(), "");
        ASSERT_EQ(makeDatabase({"other", QStringLiteral("viewer:") + dbViewerElsewhere.name},
                               QByteArray(dbViewerElsewhere.password) + "\n")
                      .toStdString(),
                  "");
        ASSERT_EQ(writeHistory(dbPollerA, pollers[0], 0).toStdString(), "");
        ASSERT_EQ(writeHistory(dbPollerB, pollers[1], 1).toStdString(), "");
    }
    static void TearDownTestSuite()
    {
        delete gDb;
        delete gLogins;
        gDb = nullptr;
        gLogins = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(gDb->running() || gDb->start()) << gDb->errorText().toStdString();
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        for (const pollerRooms& p : pollers) {
            links.push_back(std::make_unique<handPoller>(broker, p));
            ASSERT_TRUE(links.back()->publishRooms(p.hosts, 1, "Hall "));
        }
    }

    // File > Connect to Team..., the history database named in the dialog as the operator
    // names it. An operator by default: a viewer's Actions menu, History... in it, is off.
    void connectConsole(const QString& historyDb, bool viewer = false)
    {
        fx.dialogs.onExec = [&, historyDb, viewer](QDialog& d) {
            auto* t = qobject_cast<frmTeamConnect*>(&d);
            if (!t) return int(QDialog::Rejected);
            t->txtBroker->setText(broker.url());
            t->txtUser->setText(viewer ? "viewer" : "operator");
            t->txtPassword->setText(viewer ? "viewer-secret" : "operator-secret");
            t->txtCAFile->setText(broker.caPath());
            t->txtSite->setText(site);
            t->txtPollers->setText("poller, poller-b");
            t->txtHistoryDb->setText(historyDb);
            t->accept();
            return t->result();
        };
        ASSERT_TRUE(click(*fx.w, "mnuFileTeam"));
        for (const auto& b : fx.boxes.boxes) ADD_FAILURE() << b.text.toStdString();
        ASSERT_NE(fx.w->team(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return fx.w->roomList()->roomCount() == 4; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return fx.w->team()->rightKnown(); }, 20000));
        ASSERT_EQ(fx.w->team()->mayOperate(), !viewer);
    }
    int rowOf(const QString& host)
    {
        for (int row = 1; row <= fx.w->roomList()->roomCount(); ++row)
            if (fx.w->roomList()->room(row)->roomFQDN() == host) return row;
        return 0;
    }
    roomHistoryWindow* historyOf(const QString& host)
    {
        for (roomHistoryWindow* h : fx.w->findChildren<roomHistoryWindow*>())
            if (h->host() == host && h->isVisible()) return h;
        return nullptr;
    }
    // Right-click the room's row > History..., as the operator opens it.
    roomHistoryWindow* openByPopup(const QString& host)
    {
        QTableView* g = grid(*fx.w);
        const QPoint at = g->visualRect(g->model()->index(rowOf(host) - 1, 0)).center();
        QTest::mousePress(g->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(g->viewport(), Qt::RightButton, {}, at);
        QMenu* popup = menu(*fx.w, "mnuAction");
        if (!waitUntil([&] { return popup->isVisible(); }, 5000)) return nullptr;
        QAction* history = item(*fx.w, "mnuActionHistory");
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(history).center());
        waitUntil([&] { return historyOf(host) != nullptr; }, 5000);
        return historyOf(host);
    }
    // View > History of Selected Room.
    roomHistoryWindow* openByViewMenu(const QString& host)
    {
        fx.selectRows(rowOf(host), rowOf(host));
        if (!click(*fx.w, "mnuViewHistory")) return nullptr;
        return historyOf(host);
    }
    frmFleetCharts* openFleet()
    {
        if (!click(*fx.w, "mnuRepFleetCharts")) return nullptr;
        return fx.w->findChild<frmFleetCharts*>();
    }
};

bool drawnWithCharts(roomHistoryWindow& h)
{
    return waitUntil([&] { return named<QWidget>(h, "historyCharts")->isVisible(); }, 30000);
}

bool filled(frmFleetCharts& f)
{
    return waitUntil([&] { return !f.isAsking(); }, 30000);
}

QStringList outageHosts(const frmFleetCharts& f)
{
    QStringList hosts;
    for (const fleetOutage& o : f.shown().outages) hosts << o.host;
    return hosts;
}

} // namespace

TEST_F(teamHistoryTest, historyOfARoomOfEachPollerIsDrawnFromTheTeamsDatabase)
{
    fx.start();
    connectConsole(connectionFile(dbViewer));
    // The connection file is kept with the team's settings.
    EXPECT_EQ(platform::getSetting("Vistrel", "Team", "HistoryDb"), connectionFile(dbViewer));

    struct way {
        const char* host;
        bool popup; // History... on the row; otherwise View > History of Selected Room
    };
    for (const way& w : {way{"10.1.0.2", true}, way{"10.2.0.1", false}}) {
        SCOPED_TRACE(w.host);
        roomHistoryWindow* h = w.popup ? openByPopup(w.host) : openByViewMenu(w.host);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(drawnWithCharts(*h)) << named<QLabel>(*h, "lblHistoryNote")->text().toStdString();
        // A week: the projector on three days, the outage three days ago, the input named.
        int onBands = 0;
        for (const historyBandDraw& d : h->drawnBands(historyLane::power))
            if (d.value == eLampState::On) onBands += int(d.runs.size());
        EXPECT_GE(onBands, 3);
        bool outage = false;
        for (const historyBandDraw& d : h->drawnBands(historyLane::reach)) outage = outage || d.value != 0;
        EXPECT_TRUE(outage);
        bool hdmi = false;
        for (const historyBandDraw& d : h->drawnBands(historyLane::input)) hdmi = hdmi || d.label.endsWith("HDMI 1");
        EXPECT_TRUE(hdmi);
        EXPECT_TRUE(named<QPushButton>(*h, "cmdHistoryText")->isEnabled());
        const QString shot = outputDir() + "/vistrel-console-history-" + w.host + ".png";
        h->grab().save(shot);
        std::printf("screenshot: %s\n", qPrintable(shot));
    }
    EXPECT_TRUE(fx.boxes.boxes.isEmpty());
}

TEST_F(teamHistoryTest, fleetChartsCountEveryPollersRoomsAndOnlyShownRoomsNarrowsThem)
{
    // Named on the command line this time, the dialog's box left empty; a viewer's console.
    fx.start({"--history-db", connectionFile(dbViewer)});
    connectConsole(QString(), true);
    frmFleetCharts* f = openFleet();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(filled(*f));
    ASSERT_TRUE(f->shown().available) << f->shown().error.toStdString();
    // The outages of the four rooms, the most first: poller-b's second room the longest.
    EXPECT_EQ(outageHosts(*f), QStringList({"10.2.0.2", "10.2.0.1", "10.1.0.2", "10.1.0.1"}));
    // On-hours: 1 + 2 for each poller's rooms on each of the last three days.
    double onHours = 0;
    for (const fleetUsageDay& d : f->shown().usage) onHours += d.onHours;
    EXPECT_NEAR(onHours, 3 * 6, 0.01);
    // Every projector in the lamp plan; the problems of three days ago of all four rooms.
    EXPECT_EQ(f->shown().lamps.size(), 4u);
    int most = 0;
    for (const std::vector<int>& counts : f->shown().problems.counts)
        for (int n : counts) most = std::max(most, n);
    EXPECT_EQ(most, 4);
    // Maintenance counts until the operator leaves it out.
    {
        auto* leaveOut = named<QCheckBox>(*f, "chkLeaveOutMaintenance");
        EXPECT_TRUE(leaveOut->isEnabled());
        EXPECT_FALSE(leaveOut->isChecked());
        EXPECT_FALSE(f->lastQuery().leaveOut);
    }
    const QString shot = outputDir() + "/vistrel-console-fleet-charts.png";
    f->grab().save(shot);
    std::printf("screenshot: %s\n", qPrintable(shot));

    // Only the rooms the filter shows: poller-b's.
    ASSERT_TRUE(click(*fx.w, "mnuViewFilter"));
    auto* text = fx.w->findChild<QLineEdit*>("txtFilter");
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(text, "10.2.");
    named<QCheckBox>(*f, "chkShownRooms")->click();
    ASSERT_TRUE(
        waitUntil([&] { return f->lastQuery().hosts && f->lastQuery().hosts->size() == 2 && !f->isAsking(); }, 30000));
    ASSERT_TRUE(f->shown().available) << f->shown().error.toStdString();
    EXPECT_EQ(outageHosts(*f), QStringList({"10.2.0.2", "10.2.0.1"}));
    EXPECT_EQ(f->shown().lamps.size(), 2u);
    onHours = 0;
    for (const fleetUsageDay& d : f->shown().usage) onHours += d.onHours;
    EXPECT_NEAR(onHours, 3 * 3, 0.01);
    // A room clicked in the charts opens its history from the database too.
    QTableView* plan = named<QTableView>(*f, "tblLampPlan");
    ASSERT_EQ(plan->model()->rowCount(), 2);
    QTest::mouseClick(plan->viewport(), Qt::LeftButton, {}, plan->visualRect(plan->model()->index(0, 0)).center());
    roomHistoryWindow* h = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (h = fx.w->findChild<roomHistoryWindow*>()) != nullptr; }, 5000));
    EXPECT_TRUE(h->host().startsWith("10.2.0."));
    EXPECT_TRUE(drawnWithCharts(*h));
}

// "Leave out maintenance" on an operator's console: a window made in Tools > Maintenance...
// (kept in the team's database) over the first half hour of a room's 40 minutes without an
// answer; ticked, the room counts the 10 minutes outside it and drops to the last place;
// unticked, the figures as recorded again.
TEST_F(teamHistoryTest, leavingMaintenanceOutTakesAWindowsTimeOutOfARoomsOutage)
{
    fx.start();
    connectConsole(connectionFile(dbOperator));
    frmFleetCharts* f = openFleet();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(filled(*f));
    ASSERT_TRUE(f->shown().available) << f->shown().error.toStdString();
    auto* leaveOut = named<QCheckBox>(*f, "chkLeaveOutMaintenance");
    EXPECT_TRUE(leaveOut->isEnabled()) << leaveOut->toolTip().toStdString();
    EXPECT_FALSE(leaveOut->isChecked());
    using bars = std::vector<std::pair<QString, double>>;
    auto outages = [&] {
        bars b;
        for (const fleetOutage& o : f->shown().outages) b.emplace_back(o.host, o.minutes);
        return b;
    };
    const bars asRecorded = {{"10.2.0.2", 40}, {"10.2.0.1", 30}, {"10.1.0.2", 20}, {"10.1.0.1", 10}};
    EXPECT_EQ(outages(), asRecorded);

    // Tools > Maintenance... > Add: 10.2.0.2 by its host, once.
    const qint64 outage = gNow / dayMs * dayMs - 3 * dayMs + 10 * hourMs;
    fx.dialogs.onExec = apptest::addingMaintenanceWindows(1, [&](frmMaintenanceWindow& dlg) {
        dlg.txtName->setText("Cabling");
        dlg.optHosts->setChecked(true);
        dlg.txtHosts->setPlainText("10.2.0.2");
        dlg.optOnce->setChecked(true);
        dlg.dtFrom->setDateTime(QDateTime::fromMSecsSinceEpoch(outage, Qt::UTC).toLocalTime());
        dlg.dtTo->setDateTime(QDateTime::fromMSecsSinceEpoch(outage + 30 * 60000, Qt::UTC).toLocalTime());
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << dlg.lblError->text().toStdString();
        return dlg.result();
    });
    eventCenter& center = vistrelEvents::of(*fx.w)->center();
    // Once the team's database said the login may change them.
    ASSERT_TRUE(waitUntil([&] { return center.mayChangeWindows(); }, 20000));
    ASSERT_TRUE(click(*fx.w, "mnuToolsMaintenance"));
    EXPECT_TRUE(fx.boxes.boxes.isEmpty()) << fx.boxes.boxes.first().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return center.maintenanceWindows().size() == 1; }, 20000));
    // Off: the window changes nothing shown.
    ASSERT_TRUE(filled(*f));
    EXPECT_EQ(outages(), asRecorded);

    leaveOut->click();
    ASSERT_TRUE(waitUntil([&] { return f->lastQuery().leaveOut && !f->isAsking(); }, 30000));
    ASSERT_TRUE(f->shown().available) << f->shown().error.toStdString();
    EXPECT_EQ(outages(), bars({{"10.2.0.1", 30}, {"10.1.0.2", 20}, {"10.1.0.1", 10}, {"10.2.0.2", 10}}));
    EXPECT_TRUE(named<QLabel>(*f, "lblState")->text().endsWith(", maintenance left out"))
        << named<QLabel>(*f, "lblState")->text().toStdString();
    // The projectors' hours are the same: none was on during the window.
    double onHours = 0;
    for (const fleetUsageDay& d : f->shown().usage) onHours += d.onHours;
    EXPECT_NEAR(onHours, 3 * 6, 0.01);

    leaveOut->click();
    ASSERT_TRUE(waitUntil([&] { return !f->lastQuery().leaveOut && !f->isAsking(); }, 30000));
    EXPECT_EQ(outages(), asRecorded);
    // The window goes: the suite's other consoles meet none.
    ASSERT_TRUE(center.removeMaintenanceWindow(center.maintenanceWindows().front().id));
    ASSERT_TRUE(waitUntil([&] { return center.maintenanceWindows().empty(); }, 20000));
}

// Reports > Availability... on a console counts the team's database, every poller's rooms,
// off the window's thread, with the figures the database's own report gives (a poller's
// scheduled report counts the same way); the console's own events file holds none of them.
TEST_F(teamHistoryTest, availabilityReportCountsEveryPollersRoomsFromTheTeamsDatabase)
{
    fx.start();
    connectConsole(connectionFile(dbViewer), true);
    const QDate today = QDateTime::fromMSecsSinceEpoch(gNow, Qt::UTC).date();
    availabilityQuery asked;
    std::unique_ptr<availabilityAnswer> got;
    QString csv;
    bool answeredInTheClick = true;
    fx.dialogs.onExec = [&](QDialog& dlg) {
        auto* d = qobject_cast<frmAvailability*>(&dlg);
        if (!d) return int(QDialog::Rejected);
        d->setShowPreview(false);
        d->cboRange->setCurrentText("Between the days");
        d->dtFrom->setDate(today.addDays(-4));
        d->dtTo->setDate(today.addDays(-1));
        d->cboZone->setCurrentText("UTC");
        d->btnPreview->click();
        answeredInTheClick = d->answer() != nullptr;
        if (waitUntil([&] { return d->answer() != nullptr || !d->lblError->text().isEmpty(); }, 30000) && d->answer()) {
            got = std::make_unique<availabilityAnswer>(*d->answer());
            availabilityReport::heading h;
            std::vector<availabilityReport::target> t;
            EXPECT_EQ(d->query(asked, h, t), QString());
            csv = availabilityReport::csvText(*got, t);
        }
        EXPECT_EQ(d->lblError->text(), QString());
        d->accept();
        return d->result();
    };
    ASSERT_TRUE(click(*fx.w, "mnuRepAvailability"));
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(answeredInTheClick);
    ASSERT_TRUE(got->available) << got->error.toStdString();
    // Four days of the four rooms; poller-b's second room 40 minutes without an answer.
    QStringList hosts;
    for (const availabilityAnswer::row& r : got->rooms) hosts << r.name;
    EXPECT_EQ(hosts.join(' ').toStdString(), "10.1.0.1 10.1.0.2 10.2.0.1 10.2.0.2");
    ASSERT_EQ(got->rooms.size(), 4u);
    EXPECT_EQ(got->rooms[3].figures.downMs, 40 * 60000);
    EXPECT_EQ(got->rooms[3].figures.outages, 1);
    EXPECT_EQ(got->all.downMs, (10 + 20 + 30 + 40) * 60000);
    // The same figures as the database's report of the same question, read here directly.
    pgConnectionFile where;
    ASSERT_EQ(where.read(connectionFile(dbViewer)), QString());
    pgHistoryReader reader;
    ASSERT_EQ(reader.open(where, site), QString());
    std::vector<availabilityReport::target> targets;
    QString wrong;
    ASSERT_TRUE(availabilityReport::readTargets("* = 99.5", targets, &wrong));
    EXPECT_EQ(csv, availabilityReport::csvText(pgAvailability::report(reader, site, asked), targets));
}

TEST_F(teamHistoryTest, aDatabaseThatIsDownIsSaidOnceInTheWindowsWhileTheGridGoesOn)
{
    fx.start();
    connectConsole(connectionFile(dbViewer));
    auto* source = qobject_cast<teamHistorySource*>(fx.w->historyStore());
    ASSERT_NE(source, nullptr);
    source->setRetryMs(500);
    ASSERT_TRUE(gDb->stop());

    roomHistoryWindow* h = openByViewMenu("10.1.0.1");
    ASSERT_NE(h, nullptr);
    auto* note = named<QLabel>(*h, "lblHistoryNote");
    ASSERT_TRUE(waitUntil([&] { return note->text().contains("cannot be used"); }, 30000))
        << note->text().toStdString();
    EXPECT_FALSE(named<QWidget>(*h, "historyCharts")->isVisible());
    frmFleetCharts* f = openFleet();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(filled(*f));
    EXPECT_FALSE(f->shown().available);
    EXPECT_TRUE(named<QLabel>(*f, "lblState")->text().contains("cannot be used"));
    // In the windows only: no message box, one per question or otherwise.
    EXPECT_TRUE(fx.boxes.boxes.isEmpty());

    // The grid takes the rooms' states meanwhile.
    ASSERT_TRUE(links[1]->publishRooms(pollers[1].hosts, 2, "Lab "));
    ASSERT_TRUE(
        waitUntil([&] { return fx.w->roomList()->room(rowOf("10.2.0.2"))->roomName() == "Lab 10.2.0.2"; }, 20000));

    // Back: the windows read it without the operator asking again.
    ASSERT_TRUE(gDb->start()) << gDb->errorText().toStdString();
    EXPECT_TRUE(drawnWithCharts(*h)) << note->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return f->shown().available && !f->isAsking(); }, 30000));
    EXPECT_EQ(outageHosts(*f).size(), 4);
    EXPECT_TRUE(fx.boxes.boxes.isEmpty());
}

// The database refuses this site's rows to the login: said in the windows, as a database that
// is down, and the fleet's figures are none of another site's.
TEST_F(teamHistoryTest, aLoginTheDatabaseRefusesTheSiteIsSaidInTheWindows)
{
    fx.start();
    connectConsole(connectionFile(dbViewerElsewhere), true);
    roomHistoryWindow* h = openByViewMenu("10.1.0.1");
    ASSERT_NE(h, nullptr);
    auto* note = named<QLabel>(*h, "lblHistoryNote");
    ASSERT_TRUE(waitUntil([&] { return note->text().contains("may not use it"); }, 30000))
        << note->text().toStdString();
    EXPECT_FALSE(named<QWidget>(*h, "historyCharts")->isVisible());
    frmFleetCharts* f = openFleet();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(filled(*f));
    EXPECT_FALSE(f->shown().available);
    EXPECT_TRUE(f->shown().outages.empty());
    EXPECT_TRUE(fx.boxes.boxes.isEmpty());
}

TEST_F(teamHistoryTest, aConnectionFileThatCannotConnectIsRefusedInTheDialog)
{
    fx.start();
    // A file naming no passfile (the password stands nowhere safe): said, nothing stored.
    const QString bad = gLogins->path() + "/bad.conf";
    QFile c(bad);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    c.write("host = " + dbAddress.toLatin1() + "\ndbname = vistrel\nuser = hist-viewer\n");
    c.close();
    bool stillOpen = false;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* t = qobject_cast<frmTeamConnect*>(&d);
        if (!t) return int(QDialog::Rejected);
        t->txtBroker->setText(broker.url());
        t->txtUser->setText("viewer");
        t->txtPassword->setText("viewer-secret");
        t->txtCAFile->setText(broker.caPath());
        t->txtSite->setText(site);
        t->txtHistoryDb->setText(bad);
        t->accept();
        stillOpen = t->result() != QDialog::Accepted;
        return t->result();
    };
    ASSERT_TRUE(click(*fx.w, "mnuFileTeam"));
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(fx.boxes.boxes.size(), 1);
    EXPECT_TRUE(fx.boxes.boxes.first().text.contains(bad)) << fx.boxes.boxes.first().text.toStdString();
    EXPECT_EQ(fx.w->team(), nullptr);
    EXPECT_TRUE(platform::getSetting("Vistrel", "Team", "HistoryDb").isEmpty());
}
