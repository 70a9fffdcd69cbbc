// The availability rule on hand-built histories of a day: an outage in maintenance under
// each way of counting maintenance, one in the service period's gap and one across its
// start, a poller offline and no data as unknown (never down), a flap shorter than the
// threshold, an HTTP error as an answer; a group's sums; the groups and the relative ranges.
#include "app/events/vistrelEvents.h"
#include "app/history/frmAvailability.h"
#include "events/availability.h"
#include "events/eventCenter.h"
#include "events/availabilityStore.h"
#include "events/eventStore.h"
#include "events/outageGroups.h"
#include "historystore/historyRecord.h"
#include "print/engine/zcPrinter.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"
#include "tests/events/weeklyWindow.h"
#include "tests/printobj/fakePrinters.h"
#include "tests/printobj/pdfReadBack.h"
#include "tests/support/waitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using availability::maintenanceMode;

// One hour in milliseconds; every instant and span in this file is built from it.
constexpr qint64 hourMs = 3600 * 1000;
// Midnight UTC that begins Monday 2 March 2026, the day that all the hand-built histories
// describe.
const qint64 day = utc("2026-03-02T00:00:00Z");
// Turns hours from that midnight into epoch milliseconds, so at(10.5) is day plus 37,800,000.
// Negative values or values above 24 reach into the days around it, as the store test does with
// at(-30) and at(33).
qint64 at(double hours) { return day + qint64(hours * double(hourMs)); }

// The reach values that the rule reads: an answer, a timeout, an HTTP error, and the rule's own
// value for a poller that saw nothing.
constexpr qint64 up = qint64(historyReach::answering), down = qint64(historyReach::timeout),
                 httpError = qint64(historyReach::httpError), offline = availability::unknownValue;

// A change of a room's answering, hours into the day.
historyChange change(const char* host, double hours, qint64 value)
{
    // Each row belongs to the reach series, so it describes whether the room answered, not some
    // other reading.
    historyChange c;
    c.atMs = at(hours);
    c.host = QString::fromLatin1(host);
    c.series = historySeries::reach;
    c.value = value;
    return c;
}

} // namespace

// Every case runs over the same day. Service lasts from 08:00 to 18:00, which is ten hours, and
// works are scheduled from 10:00 to 12:00.
TEST(availabilityRule, aRoomsDayCountsAsItsOptionsSay)
{
    const availability::spans service{{at(8), at(18)}}, works{{at(10), at(12)}};
    // One expected result, field by field, for a single history under its options.
    struct row {
        const char* what;
        std::vector<availability::point> reach;
        availability::spans maintenance;
        // The options are, in order, the maintenance mode, whether unknown time stays in the
        // divisor, and the threshold in milliseconds under which a change is treated as a flap.
        availability::options how;
        double value;
        qint64 downMs, unknownMs;
        int outages;
        qint64 longestMs;
    } const cases[] = {
        {"an outage in maintenance, excluded",
         {{at(0), up}, {at(10.5), down}, {at(11.5), up}},
         works,
         {maintenanceMode::excluded},
         1.0,
         0,
         0,
         0,
         0},
        {"an outage in maintenance, honoured",
         {{at(0), up}, {at(10.5), down}, {at(11.5), up}},
         works,
         {maintenanceMode::honoured},
         1.0,
         0,
         0,
         0,
         0},
        {"an outage in maintenance, ignored",
         {{at(0), up}, {at(10.5), down}, {at(11.5), up}},
         works,
         {maintenanceMode::ignored},
         0.9,
         hourMs,
         0,
         1,
         hourMs},
        {"an outage in the service period's gap", {{at(0), up}, {at(19), down}, {at(21), up}}, {}, {}, 1.0, 0, 0, 0, 0},
        {"an outage across the service period's start: its part inside",
         {{at(0), up}, {at(7), down}, {at(9), up}},
         {},
         {},
         0.9,
         hourMs,
         0,
         1,
         hourMs},
        {"a poller offline is unknown, left out",
         {{at(0), up}, {at(13), offline}, {at(15), up}},
         {},
         {},
         1.0,
         0,
         2 * hourMs,
         0,
         0},
        {"a poller offline is unknown, kept in the base",
         {{at(0), up}, {at(13), offline}, {at(15), up}},
         {},
         {maintenanceMode::excluded, true},
         0.8,
         0,
         2 * hourMs,
         0,
         0},
        {"no data before the first point", {{at(9), up}}, {}, {}, 1.0, 0, hourMs, 0, 0},
        {"a flap shorter than the threshold takes the state before it",
         {{at(0), up}, {at(14), down}, {at(14) + 30000, up}},
         {},
         {maintenanceMode::excluded, false, 60000},
         1.0,
         0,
         0,
         0,
         0},
        {"the same flap counted without a threshold",
         {{at(0), up}, {at(14), down}, {at(14) + 30000, up}},
         {},
         {},
         1.0 - 30000.0 / double(10 * hourMs),
         30000,
         0,
         1,
         30000},
        {"an HTTP error is an answer", {{at(0), httpError}}, {}, {}, 1.0, 0, 0, 0, 0},
        {"two outages, the longer counts as longest",
         {{at(0), up}, {at(9), down}, {at(9.5), up}, {at(16), down}, {at(17.5), up}},
         {},
         {},
         0.8,
         2 * hourMs,
         0,
         2,
         qint64(1.5 * double(hourMs))},
    };
    // SCOPED_TRACE puts the case's text on any failure, because all cases share the same
    // assertions.
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // The room is reported over the whole day, but only time inside the service period counts.
        // For example, the outage from 07:00 to 09:00 adds only 08:00 to 09:00, so the value is
        // 9/10.
        const availability::figures f = availability::ofRoom(c.reach, at(0), at(24), service, c.maintenance, c.how);
        // The service period always comes to ten hours, whatever the history holds.
        EXPECT_EQ(f.serviceMs, 10 * hourMs);
        EXPECT_NEAR(f.value(), c.value, 1e-9);
        EXPECT_EQ(f.downMs, c.downMs);
        EXPECT_EQ(f.unknownMs, c.unknownMs);
        EXPECT_EQ(f.outages, c.outages);
        EXPECT_EQ(f.longestMs, c.longestMs);
    }
}

// Three rooms are reported over whole days. Their sums show that unknown time leaves both the
// numerator and the divisor.
TEST(availabilityRule, aGroupSumsItsRoomsAndNamesItselfByTheWordsBeforeTheSeparator)
{
    const availability::spans all{{at(0), at(24)}};
    availability::figures group;
    // This room is down from 06:00 to 12:00, so it has 18 hours up and one outage of six hours.
    group.add(availability::ofRoom({{at(0), up}, {at(6), down}, {at(12), up}}, at(0), at(24), all, {}, {}));
    group.add(availability::ofRoom({{at(0), up}}, at(0), at(24), all, {}, {}));
    // The first point is at noon, so the 12 hours before it are unknown rather than down.
    group.add(availability::ofRoom({{at(12), up}}, at(0), at(24), all, {}, {})); // half a day unknown
    EXPECT_EQ(group.rooms, 3);
    EXPECT_EQ(group.outages, 1);
    EXPECT_EQ(group.longestMs, 6 * hourMs);
    // The value is 18 + 24 + 12 = 54 answering hours over 72 − 12 = 60 known hours, which gives
    // 0.9.
    EXPECT_NEAR(group.value(), double(18 + 24 + 12) / double(72 - 12), 1e-9);
    // Nothing to divide by: no figure.
    EXPECT_EQ(availability::ofRoom({{at(0), offline}}, at(0), at(24), all, {}, {}).value(), -1);

    // The group's name is the text before the separator. With no separator, or with nothing before
    // it, the result is empty.
    EXPECT_EQ(outageGroups::groupWords("Building C - 101", " - "), "Building C");
    EXPECT_EQ(outageGroups::groupWords("Hall", " - "), "");
    EXPECT_EQ(outageGroups::groupWords(" - 101", " - "), "");
}

// Last week and last month are reported as UTC bounds of whole local days in Berlin. Where a bound
// falls in summer time, it moves by an hour.
TEST(availabilityRule, lastWeekAndLastMonthAreWholeDaysOfTheZonesWallClock)
{
    const QTimeZone berlin("Europe/Berlin");
    struct row {
        const char* what;
        const char* now;
        bool month;
        const char *from, *to;
    } const cases[] = {
        {"last week from a Wednesday", "2026-03-11T09:00:00Z", false, "2026-03-01T23:00:00Z", "2026-03-08T23:00:00Z"},
        {"last week from its Monday's first hour", "2026-03-09T00:30:00Z", false, "2026-03-01T23:00:00Z",
         "2026-03-08T23:00:00Z"},
        {"last week across the spring change", "2026-04-01T12:00:00Z", false, "2026-03-22T23:00:00Z",
         "2026-03-29T22:00:00Z"},
        {"last month across the spring change", "2026-04-15T12:00:00Z", true, "2026-02-28T23:00:00Z",
         "2026-03-31T22:00:00Z"},
        {"last month over the year's end", "2027-01-02T12:00:00Z", true, "2026-11-30T23:00:00Z",
         "2026-12-31T23:00:00Z"},
    };
    // Each row gives the expected start and end of the range as UTC instants.
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // Qt::ISODate with its trailing Z yields a UTC QDateTime.
        const QDateTime now = QDateTime::fromString(QString::fromLatin1(c.now), Qt::ISODate);
        // For example, from Wednesday 1 April the last week runs from Monday 23 March at 00:00 CET
        // (22:00Z is a day earlier, at 23:00Z) to Monday 30 March at 00:00 CEST (29 March 22:00Z).
        // That week is one hour short of 168.
        const auto [from, to] = c.month ? availability::lastMonth(now, berlin) : availability::lastWeek(now, berlin);
        EXPECT_EQ(from, utc(c.from));
        EXPECT_EQ(to, utc(c.to));
    }
}

TEST(availabilityStore, theDesktopsHistoryGivesEachRoomAndGroupItsFigures)
{
    // The temporary directory gives each run an empty database.
    QTemporaryDir dir;
    eventStore store;
    ASSERT_TRUE(store.open(dir.filePath("events.db"))) << store.lastError().toStdString();
    // C - 101: down 10:30-11:30 in the works' window; C - 102: a flap of 30 s and an hour
    // down in the evening, outside the service period; D - 1: answering since the day before.
    ASSERT_TRUE(store.write({}, std::vector<historyChange>{
                                    change("c - 101", 0, up), change("c - 101", 10.5, down),
                                    change("c - 101", 11.5, up), change("c - 102", 0, up), change("c - 102", 14, down),
                                    change("c - 102", 14 + 30.0 / 3600, up), change("c - 102", 19, down),
                                    change("c - 102", 20, up), change("d - 1", -30, up),
                                    change("d - 1", 33, down), // the next day's: beyond the range
                                }));
    // A row of another series is not the room's answering.
    historyChange power = change("d - 1", 3, 0);
    // This row has the same host and a value of 0, but it belongs to the power series. d − 1 still
    // scores 1.0 below, so rows of other series are not read as answering.
    power.series = historySeries::power;
    ASSERT_TRUE(store.write({}, std::vector<historyChange>{power}));

    availabilityQuery q;
    q.fromMs = at(0);
    q.toMs = at(24);
    // The minutes 8 × 60 and 18 × 60 give 08:00 to 18:00 UTC. This fits the divisor used below:
    // three rooms × 10 hours = 30 hours.
    const maintenanceWindow service = availabilityStore::servicePeriod(0x7f, 8 * 60, 18 * 60, "UTC");
    q.service = service;
    maintenanceWindow works;
    works.name = "Works";
    works.rooms = maintenanceWindow::choice::hosts;
    // The works window applies only to c − 101, so its hour down at 10:30 falls in maintenance.
    works.hosts = {"c - 101"};
    works.from = QDateTime::fromMSecsSinceEpoch(at(10), Qt::UTC);
    works.to = QDateTime::fromMSecsSinceEpoch(at(12), Qt::UTC);
    q.maintenance = {works};
    // A threshold of 60 s hides c − 102's 30 s flap, which is why c − 102 has no outages below.
    q.how.shortMs = 60000;
    const availabilityAnswer a = availabilityStore::report(store, q);
    ASSERT_TRUE(a.available) << a.error.toStdString();
    ASSERT_EQ(a.rooms.size(), 3u);
    EXPECT_EQ(a.rooms[0].name, "c - 101");
    // The whole works window, 10:00 to 12:00, lies inside the service period, so c − 101 is in
    // maintenance for two hours.
    EXPECT_EQ(a.rooms[0].figures.maintenanceMs, 2 * hourMs);
    EXPECT_EQ(a.rooms[0].figures.value(), 1.0);
    EXPECT_EQ(a.rooms[1].figures.outages, 0);
    EXPECT_EQ(a.rooms[1].figures.value(), 1.0);
    EXPECT_EQ(a.rooms[2].figures.value(), 1.0);
    ASSERT_EQ(a.groups.size(), 2u);
    EXPECT_EQ(a.groups[0].name, "c");
    EXPECT_EQ(a.groups[0].figures.rooms, 2);
    EXPECT_EQ(a.groups[1].name, "d");
    // Maintenance ignored, no threshold: the outage in the window and the flap count.
    q.how = {maintenanceMode::ignored};
    const availabilityAnswer b = availabilityStore::report(store, q);
    EXPECT_EQ(b.groups[0].figures.outages, 2);
    EXPECT_EQ(b.groups[0].figures.downMs, hourMs + 30000);
    // The value is 1 − (3,600,000 + 30,000) / 108,000,000, over all three rooms' 30 service hours.
    EXPECT_NEAR(b.all.value(), 1.0 - double(hourMs + 30000) / double(30 * hourMs), 1e-9);
    // Of chosen rooms alone.
    q.hosts = QStringList{"d - 1"};
    EXPECT_EQ(availabilityStore::report(store, q).rooms.size(), 1u);
}

TEST(availabilityReport, madeInTheWindowFromItsHistoryItPrintsToAPdfAndExportsItsFigures)
{
    apptest::windowFixture fx;
    // A PDF printer writing to a file, so that printing produces a document the test can read
    // back.
    printobjtest::installPrinters printers(QList<printobjtest::fakePrinterEntry>{{"PDF", "FILE:"}});
    frmVistrel& w = fx.start();
    eventCenter& center = vistrelEvents::of(w)->center();
    // The fixed clock is Thursday 5 March at 10:00 UTC.
    QDateTime clock = QDateTime::fromMSecsSinceEpoch(at(24 * 3 + 10), Qt::UTC); // Thursday
    center.setClock([&clock] { return clock; });
    // Rows are recorded only once the recorder is working. Flushing them makes them readable
    // before the dialog queries its history.
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().isWorking(); }, 20000));
    // Building C: one room down in its window, one with a flap; Building D: down an hour.
    std::vector<historyChange> rows{
        change("c - 101", 0, up), change("c - 101", 10.5, down), change("c - 101", 11.5, up),
        change("c - 102", 0, up), change("c - 102", 14, down),   change("c - 102", 14 + 20.0 / 3600, up),
        change("d - 1", 0, up),   change("d - 1", 16, down),     change("d - 1", 17, up)};
    center.recorder().recordHistory(rows);
    center.recorder().flush();
    maintenanceWindow works;
    works.name = "Works";
    works.rooms = maintenanceWindow::choice::hosts;
    works.hosts = {"c - 101"};
    works.from = QDateTime::fromMSecsSinceEpoch(at(10), Qt::UTC);
    works.to = QDateTime::fromMSecsSinceEpoch(at(12), Qt::UTC);
    // An empty string means the window was kept.
    ASSERT_EQ(center.keepMaintenanceWindow(works), QString());

    const QString csvPath = fx.folder + "/availability.csv";
    QStringList pdfText;
    QString refused;
    fx.dialogs.onExec = [&](QDialog& dlg) {
        auto* d = qobject_cast<frmAvailability*>(&dlg);
        if (!d) return int(QDialog::Rejected);
        // Previews are turned off so that the report is built without showing a window.
        d->setShowPreview(false);
        d->cboRange->setCurrentText("Between the days");
        d->dtFrom->setDate(QDate(2026, 3, 2));
        d->dtTo->setDate(QDate(2026, 3, 2));
        d->cboZone->setCurrentText("UTC");
        d->chkService->setChecked(true);
        d->spnShort->setValue(60);
        d->txtSeparator->setText(" - ");
        // A target that is none is refused, saying which.
        d->txtTargets->setPlainText("c = 99.5\nd: 90");
        d->btnPreview->click();
        refused = d->lblError->text();
        // "* = 95" gives groups without their own target, here d, a target of 95%.
        d->txtTargets->setPlainText("c = 99.5\n* = 95");
        d->btnPreview->click();
        // If no printer appears within 20 s, the dialog is rejected, and the assertions below then
        // fail.
        if (!testsupport::waitUntil([&] { return d->printer() != nullptr; }, 20000)) return int(QDialog::Rejected);
        d->printer()->PrintDoc();
        pdfText = printobjtest::pdfPages(printers.list->pdfPath(0));
        if (const QString out = qEnvironmentVariable("VISTREL_TEST_OUTPUT"); !out.isEmpty())
            printobjtest::pdfPageImage(printers.list->pdfPath(0), 1, 60, out + "/availability-report");
        // The queued answer gives the export's save dialog this path.
        fx.saveAnswers << csvPath;
        d->btnExport->click();
        testsupport::waitUntil([&] { return QFileInfo::exists(csvPath); }, 20000);
        d->accept();
        return d->result();
    };
    ASSERT_TRUE(apptest::click(w, "mnuRepAvailability"));
    EXPECT_EQ(refused, "This target is not \"GROUP = PERCENT\": d: 90");
    ASSERT_EQ(pdfText.size(), 1);
    const QString page = pdfText[0];
    EXPECT_TRUE(page.contains("Vistrel Availability, between the days")) << page.toStdString();
    EXPECT_TRUE(page.contains("2026-03-02 00:00 - 2026-03-03 00:00 UTC")) << page.toStdString();
    // The default mode removes maintenance from the base. That leaves 30 − 2 = 28 hours with one
    // hour down, so the value is 27/28 = 96.4286%.
    EXPECT_TRUE(page.contains("All rooms: 96.4286%")) << page.toStdString();
    // Building C met its target (its outage in maintenance, its flap under the threshold),
    // Building D missed it by an hour of ten.
    EXPECT_TRUE(QRegularExpression("c\\s+2\\s+100\\.0000%\\s+99\\.5000%").match(page).hasMatch()) << page.toStdString();
    // Group d has one room at 90%, below its 95% target. It lost one hour in one outage, which is
    // also its longest.
    EXPECT_TRUE(QRegularExpression("d\\s+1\\s+90\\.0000%\\s+95\\.0000%\\s+1 h 00 min\\s+1\\s+1 h 00 min")
                    .match(page)
                    .hasMatch())
        << page.toStdString();
    EXPECT_TRUE(page.contains("c - 102")) << page.toStdString();
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The export ends its lines with CRLF, and skipping empty parts drops the final empty piece.
    const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    // One header line, two groups, and three rooms.
    ASSERT_EQ(lines.size(), 6);
    // Group c's 7200 and 72000 fit its two hours of maintenance and its two rooms' twenty service
    // hours, counted in seconds.
    EXPECT_EQ(lines[1], "group,\"c\",2,100.0000,99.5000,yes,0,0,0,0,7200,72000");
    EXPECT_EQ(lines[2], "group,\"d\",1,90.0000,95.0000,no,3600,1,3600,0,0,36000");
    EXPECT_EQ(lines[5], "room,\"d - 1\",1,90.0000,,,3600,1,3600,0,0,36000");
}
