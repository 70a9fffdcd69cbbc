// Reports > Fleet Charts... over history written through the real store before the
// program starts, the history's clock held by the test: the charts and the lamp plan show
// what was recorded; "Only shown rooms" counts the rooms the grid's filter shows and
// follows the filter as the operator types, and its rows moving with the rooms' state at
// the window's own pace; a click on a room asks for its history; a
// store that cannot be read is said to be so, and the figures come once it can. Device
// texts with markup in them are drawn as they stand.
#include "app/dialogs/frmMaintenance.h"
#include "tests/app/maintenanceDialogs.h"
#include "app/history/frmFleetCharts.h"
#include "app/history/historyPlot.h"
#include "app/history/roomHistoryWindow.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "events/eventRecorder.h"
#include "events/eventStore.h"
#include "history/historySource.h"
#include "room/roomCodes.h"
#include "tests/app/windowFixture.h"
#include "tests/support/waitUntil.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QCursor>
#include <QFile>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QAbstractBarSeries>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QToolButton>

#include <cstdio>
#include <functional>

using testsupport::waitUntil;

namespace {

constexpr qint64 hourMs = 3600 * 1000, dayMs = 24 * hourMs;
const QString r1 = "127.0.11.1", r2 = "127.0.11.2", r3 = "127.0.11.3";
// A room with history but no row, its host and an alert's title such as a device could send.
const QString lab = "<i>lab</i>";
const QString helpKind = "<b>Help</b> pressed";

QString outputDir()
{
    const QString dir = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

struct fleetFixture : apptest::windowFixture {
    // Noon (UTC) today: the history's "now", whatever the hour the test runs at.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / dayMs * dayMs + 12 * hourMs;
    const qint64 today = now - 12 * hourMs;
    QString store() const { return dirs.dataHome() + "/Vistrel/events.sqlite"; }

    // Three rooms of the list and one gone from it, over the last days: outages and the
    // events they raised three days ago, projectors on two and one days ago, two lamps.
    void recordHistory()
    {
        QDir().mkpath(dirs.dataHome() + "/Vistrel");
        std::vector<historyChange> rows;
        std::vector<storeOp> events;
        const qint64 d3 = today - 3 * dayMs;
        auto down = [&](const QString& host, historyReach why, const QString& kind, qint64 from, qint64 to) {
            rows.push_back({from - hourMs, host, historySeries::reach, qint64(historyReach::answering), {}});
            rows.push_back({from, host, historySeries::reach, qint64(why), {}});
            rows.push_back({to, host, historySeries::reach, qint64(historyReach::answering), {}});
            eventRecord e;
            e.id = qint64(events.size()) + 1;
            e.host = host;
            e.kind = kind;
            e.opened = QDateTime::fromMSecsSinceEpoch(from, Qt::UTC);
            e.cleared = QDateTime::fromMSecsSinceEpoch(to, Qt::UTC);
            events.push_back({storeOp::insert, e});
        };
        down(r1, historyReach::timeout, "HTTP Timout", d3 + 10 * hourMs, d3 + 10 * hourMs + 30 * 60000);
        down(r3, historyReach::networkError, "Networking error", d3 + 9 * hourMs, d3 + 10 * hourMs + 30 * 60000);
        down(lab, historyReach::timeout, helpKind, d3 + 14 * hourMs, d3 + 15 * hourMs);
        // r2 answers with HTTP errors (a page missing) for hours: it answered all along.
        rows.push_back({d3 + 8 * hourMs, r2, historySeries::reach, qint64(historyReach::answering), {}});
        rows.push_back({d3 + 9 * hourMs, r2, historySeries::reach, qint64(historyReach::httpError), {}});
        rows.push_back({d3 + 13 * hourMs, r2, historySeries::reach, qint64(historyReach::answering), {}});
        auto on = [&](const QString& host, qint64 from, qint64 to) {
            rows.push_back({from, host, historySeries::power, eLampState::On, {}});
            rows.push_back({to, host, historySeries::power, eLampState::Off, {}});
        };
        on(r1, today - dayMs + 8 * hourMs, today - dayMs + 18 * hourMs);
        on(r2, today - 2 * dayMs + 8 * hourMs, today - 2 * dayMs + 13 * hourMs);
        // r1 10 hours a day with 1,000 left; r2 5 a day with 1,350 left.
        rows.push_back({now - 40 * dayMs, r1, historySeries::lampMax, 3000, {}});
        rows.push_back({now - 40 * dayMs, r2, historySeries::lampMax, 2000, {}});
        for (qint64 k = 0; k <= 30; ++k) {
            rows.push_back({now - (30 - k) * dayMs, r1, historySeries::lampHours, 1700 + 10 * k, {}});
            rows.push_back({now - (30 - k) * dayMs, r2, historySeries::lampHours, 500 + 5 * k, {}});
        }
        eventStore s;
        ASSERT_TRUE(s.open(store())) << s.lastError().toStdString();
        ASSERT_TRUE(s.write(events, rows)) << s.lastError().toStdString();
    }

    // Rows written to the store before the program starts.
    void write(const std::vector<historyChange>& rows)
    {
        QDir().mkpath(dirs.dataHome() + "/Vistrel");
        eventStore s;
        ASSERT_TRUE(s.open(store())) << s.lastError().toStdString();
        ASSERT_TRUE(s.write({}, rows)) << s.lastError().toStdString();
    }

    // The program with the three rooms listed, its history's clock at now.
    void startProgram()
    {
        start();
        addRooms({apptest::roomKind::panelOff, apptest::roomKind::panelOff, apptest::roomKind::panelOff});
        vistrelEvents::of(*w)->center().setHistoryClock([this] { return now; });
    }

    frmFleetCharts* openCharts()
    {
        EXPECT_TRUE(apptest::click(*w, "mnuRepFleetCharts"));
        auto* f = w->findChild<frmFleetCharts*>("frmFleetCharts");
        EXPECT_NE(f, nullptr);
        return f;
    }
};

// The device of the room in grid row `row` stops answering: its row joins Problems.
void goSilent(apptest::windowFixture& fx, int row)
{
    auto* conn = static_cast<roomtest::fakeConn*>(roomObjTestAccess::client(fx.room(row)));
    conn->reply(eHttpRetSocketError, "", "", 10061);
}

// Waits for the store's next answer to be in the charts and drawn.
bool nextFill(frmFleetCharts& f, QSignalSpy& filled)
{
    const int before = filled.count();
    if (!waitUntil([&] { return filled.count() > before && !f.isAsking(); }, 20000)) return false;
    QCoreApplication::processEvents();
    return true;
}

QChart* chartOf(frmFleetCharts& f, const char* name) { return apptest::named<QChartView>(f, name)->chart(); }

// The outage chart's bars, the most first: host (as the axis shows it) and minutes.
std::vector<std::pair<QString, double>> outageBars(frmFleetCharts& f)
{
    QChart* c = chartOf(f, "chartOutages");
    std::vector<std::pair<QString, double>> bars;
    if (c->series().isEmpty()) return bars;
    auto* s = qobject_cast<QHorizontalBarSeries*>(c->series().first());
    auto* axis = qobject_cast<QBarCategoryAxis*>(c->axes(Qt::Vertical).first());
    if (!s || !axis || s->barSets().isEmpty()) return bars;
    const QBarSet* set = s->barSets().first();
    for (int i = set->count() - 1; i >= 0; --i) bars.push_back({axis->at(i), set->at(i)});
    return bars;
}

// The value a step series holds at time t.
double stepValueAt(const QAreaSeries* a, qint64 t)
{
    double v = 0;
    for (const QPointF& p : a->upperSeries()->points())
        if (p.x() <= double(t)) v = p.y();
    return v;
}

// The stacked height of the problems chart at t: the top kind's upper line.
double problemsAt(frmFleetCharts& f, qint64 t)
{
    double top = 0;
    for (QAbstractSeries* s : chartOf(f, "chartProblems")->series())
        top = std::max(top, stepValueAt(qobject_cast<QAreaSeries*>(s), t));
    return top;
}

// The texts the chart's scene draws, as the eye reads them.
QStringList drawnTexts(frmFleetCharts& f, const char* name)
{
    QStringList texts;
    for (QGraphicsItem* i : apptest::named<QChartView>(f, name)->scene()->items())
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(i)) texts << t->toPlainText();
    return texts;
}

QStringList lampRows(frmFleetCharts& f, int column)
{
    QStringList rows;
    QAbstractItemModel* m = apptest::named<QTableView>(f, "tblLampPlan")->model();
    for (int r = 0; r < m->rowCount(); ++r) rows << m->index(r, column).data().toString();
    return rows;
}

// The hosts of the rooms' history windows open, sorted.
QStringList historyWindows(frmVistrel& w)
{
    QStringList hosts;
    for (const roomHistoryWindow* h : w.findChildren<roomHistoryWindow*>())
        if (h->isVisible()) hosts << h->host();
    hosts.sort();
    return hosts;
}

// Waits until the window has its answer and says the history is not available.
bool saysUnavailable(frmFleetCharts& f)
{
    const QLabel* state = apptest::named<QLabel>(f, "lblState");
    return waitUntil([&] { return !f.isAsking() && state->text().startsWith("The history is not available"); }, 20000);
}

QString day(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-dd"); }

} // namespace

TEST(fleetCharts, showWhatWasRecordedFollowTheFilterAndOpenAClickedRoomsHistory)
{
    fleetFixture fx;
    fx.recordHistory();
    fx.startProgram();
    ASSERT_TRUE(waitUntil([&] { return vistrelEvents::of(*fx.w)->center().recorder().isWorking(); }, 20000));
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QSignalSpy filled(f, &frmFleetCharts::chartsFilled);
    ASSERT_TRUE(nextFill(*f, filled));
    // Whole on the screen it opened on (offscreen: 800 by 600, smaller than a laptop's),
    // and resizable; as large as asked where the screen allows.
    {
        const QRect area = f->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(f->frameGeometry()))
            << f->frameGeometry().width() << "x" << f->frameGeometry().height() << " in " << area.width() << "x"
            << area.height();
        EXPECT_LT(f->minimumSize().width(), f->maximumSize().width());
        EXPECT_LT(f->minimumSize().height(), f->maximumSize().height());
        EXPECT_EQ(f->size(), QSize(1440, 860).boundedTo(area.size() - QSize(16, 40)));
    }
    EXPECT_EQ(apptest::named<QComboBox>(*f, "cboRange")->currentText(), "Last 30 days");
    EXPECT_TRUE(f->shown().available);
    // Up to when it counts, said; Refresh counts again up to now.
    QLabel* state = apptest::named<QLabel>(*f, "lblState");
    EXPECT_EQ(state->text(), "As of " + historyPlot::timeText(fx.now));
    {
        eventRecorder& store = vistrelEvents::of(*fx.w)->center().recorder();
        store.setHistoryClock([&] { return fx.now + 3 * 60000; });
        apptest::named<QPushButton>(*f, "cmdRefresh")->click();
        ASSERT_TRUE(nextFill(*f, filled));
        EXPECT_EQ(f->lastQuery().nowMs, fx.now + 3 * 60000);
        EXPECT_EQ(state->text(), "As of " + historyPlot::timeText(fx.now + 3 * 60000));
        store.setHistoryClock([&] { return fx.now; });
        EXPECT_EQ(apptest::named<QPushButton>(*f, "cmdRefresh")->shortcut(), QKeySequence(QKeySequence::Refresh));
        apptest::named<QPushButton>(*f, "cmdRefresh")->click();
        ASSERT_TRUE(nextFill(*f, filled));
        EXPECT_EQ(state->text(), "As of " + historyPlot::timeText(fx.now));
    }

    // Every room the history knows: the outages, the most first.
    using bars = std::vector<std::pair<QString, double>>;
    EXPECT_EQ(outageBars(*f), bars({{r3, 90}, {lab.toHtmlEscaped(), 60}, {r1, 30}}));
    // Drawn as it stands, in the axis and in the legend, not read as markup.
    EXPECT_TRUE(drawnTexts(*f, "chartOutages").contains(lab)) << drawnTexts(*f, "chartOutages").join('|').toStdString();
    // The kinds' legend: each name whole, as it stands, beside its own fill (no two alike).
    {
        auto* legend = apptest::named<QListWidget>(*f, "lstProblemsLegend");
        ASSERT_TRUE(legend->isVisible());
        QStringList names;
        for (int i = 0; i < legend->count(); ++i) {
            names << legend->item(i)->text();
            const QRect at = legend->visualItemRect(legend->item(i));
            EXPECT_GE(at.width(), legend->fontMetrics().horizontalAdvance(legend->item(i)->text()))
                << legend->item(i)->text().toStdString();
            EXPECT_TRUE(legend->viewport()->rect().contains(at)) << legend->item(i)->text().toStdString();
        }
        EXPECT_EQ(names, QStringList({helpKind, "HTTP Timout", "Networking error"}));
        QList<QBrush> fills;
        for (QAbstractSeries* series : chartOf(*f, "chartProblems")->series()) {
            const QBrush b = qobject_cast<QAreaSeries*>(series)->brush();
            EXPECT_FALSE(fills.contains(b)) << series->name().toStdString();
            fills << b;
        }
    }
    // Three rooms had a problem three days ago, of three kinds stacked; none the day after.
    EXPECT_EQ(chartOf(*f, "chartProblems")->series().size(), 3);
    EXPECT_EQ(problemsAt(*f, fx.today - 3 * dayMs + hourMs), 3);
    EXPECT_EQ(problemsAt(*f, fx.today - 2 * dayMs + hourMs), 0);
    // The days' ticks at midnight on the local clock, as the labels give it.
    auto* time = qobject_cast<QCategoryAxis*>(chartOf(*f, "chartProblems")->axes(Qt::Horizontal).first());
    ASSERT_NE(time, nullptr);
    EXPECT_GE(time->count(), 2); // a chart a third of an 800-pixel screen wide
    for (const QString& label : time->categoriesLabels())
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(qint64(time->endValue(label))).time(), QTime(0, 0))
            << label.toStdString();
    // Projector-on hours: 5 two days ago, 10 yesterday.
    ASSERT_EQ(chartOf(*f, "chartUsage")->series().size(), 1);
    auto* usage = qobject_cast<QAreaSeries*>(chartOf(*f, "chartUsage")->series().first());
    EXPECT_EQ(stepValueAt(usage, fx.today - 2 * dayMs + hourMs), 5);
    EXPECT_EQ(stepValueAt(usage, fx.today - dayMs + hourMs), 10);
    EXPECT_EQ(stepValueAt(usage, fx.today + hourMs), 0);
    // The lamp plan: 1,000 hours left at 10 a day is 100 days out; 1,350 at 5, 270.
    EXPECT_EQ(lampRows(*f, 0), QStringList({r1, r2}));
    EXPECT_EQ(lampRows(*f, 3), QStringList({"10.0", "5.0"}));
    EXPECT_EQ(lampRows(*f, 4), QStringList({day(fx.now + 100 * dayMs), day(fx.now + 270 * dayMs)}));
    QChart* due = chartOf(*f, "chartLampsDue");
    ASSERT_EQ(due->series().size(), 1);
    const QBarSet* dueSet = qobject_cast<QBarSeries*>(due->series().first())->barSets().first();
    double lamps = 0;
    for (int i = 0; i < dueSet->count(); ++i) lamps += dueSet->at(i);
    EXPECT_EQ(lamps, 2);
    // Every month from the first lamp's to the second's, the months between with none.
    QStringList months;
    for (QDate m = QDateTime::fromMSecsSinceEpoch(fx.now + 100 * dayMs, Qt::UTC).date(),
               last = QDateTime::fromMSecsSinceEpoch(fx.now + 270 * dayMs, Qt::UTC).date();
         m.year() * 12 + m.month() <= last.year() * 12 + last.month(); m = m.addMonths(1))
        months << m.toString("MMM yy");
    // Labelled every month, or every few where the chart is too narrow for each (offscreen).
    {
        const QStringList labels = qobject_cast<QCategoryAxis*>(due->axes(Qt::Horizontal).first())->categoriesLabels();
        bool everyFew = false;
        for (int step : {1, 2, 3, 6, 12}) {
            QStringList some;
            for (qsizetype i = 0; i < months.size(); i += step) some << months[i];
            // A last span shorter than the others joins the one before it.
            everyFew = everyFew || labels == some || labels == some.mid(0, some.size() - 1);
        }
        EXPECT_TRUE(everyFew) << labels.join(' ').toStdString() << " of " << months.join(' ').toStdString();
    }
    EXPECT_EQ(dueSet->at(0), 1);
    EXPECT_EQ(dueSet->at(dueSet->count() - 1), 1);
    EXPECT_EQ(dueSet->count(), months.size());

    const QString shot = outputDir() + "/vistrel-fleet-charts.png";
    f->grab().save(shot);
    std::printf("screenshot: %s\n", qPrintable(shot));
    if (QGuiApplication::platformName() == "xcb") {
        QTest::qWait(500);
        const QString screen = outputDir() + "/vistrel-fleet-charts-screen.png";
        f->screen()->grabWindow(0).save(screen);
        std::printf("screenshot: %s\n", qPrintable(screen));
    }

    // Only shown rooms: with no filter, the rooms of the list; the room gone from it is not counted.
    QCheckBox* shownOnly = apptest::named<QCheckBox>(*f, "chkShownRooms");
    shownOnly->click();
    ASSERT_TRUE(nextFill(*f, filled));
    EXPECT_EQ(f->lastQuery().hosts, QStringList({r1, r2, r3}));
    EXPECT_EQ(outageBars(*f), bars({{r3, 90}, {r1, 30}}));
    EXPECT_EQ(problemsAt(*f, fx.today - 3 * dayMs + hourMs), 2);
    // The filter typed in the grid's bar: the charts follow it.
    ASSERT_TRUE(apptest::click(*fx.w, "mnuViewFilter"));
    auto* text = fx.w->findChild<QLineEdit*>("txtFilter");
    ASSERT_TRUE(text);
    QTest::keyClicks(text, r3);
    ASSERT_TRUE(nextFill(*f, filled));
    EXPECT_EQ(f->lastQuery().hosts, QStringList({r3}));
    EXPECT_EQ(outageBars(*f), bars({{r3, 90}}));
    EXPECT_EQ(problemsAt(*f, fx.today - 3 * dayMs + hourMs), 1);
    EXPECT_EQ(lampRows(*f, 0), QStringList());
    EXPECT_EQ(
        stepValueAt(qobject_cast<QAreaSeries*>(chartOf(*f, "chartUsage")->series().first()), fx.today - dayMs + hourMs),
        0);

    // A click on a room's outage bar, or on its row of the lamp plan, asks for its history.
    QSignalSpy clicked(f, &frmFleetCharts::roomClicked);
    {
        QChartView* v = apptest::named<QChartView>(*f, "chartOutages");
        QChart* c = v->chart();
        const QPointF bar = c->mapToScene(c->mapToPosition(QPointF(45, 0), c->series().first()));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->mapFromScene(bar));
    }
    ASSERT_TRUE(waitUntil([&] { return clicked.count() == 1; }, 5000));
    EXPECT_EQ(clicked.at(0).at(0).toString(), r3);
    EXPECT_EQ(historyWindows(*fx.w), QStringList({r3}));
    QTest::keyClick(text, Qt::Key_Escape);
    ASSERT_TRUE(nextFill(*f, filled));
    QTableView* plan = apptest::named<QTableView>(*f, "tblLampPlan");
    ASSERT_EQ(plan->model()->rowCount(), 2);
    QTest::mouseClick(plan->viewport(), Qt::LeftButton, {}, plan->visualRect(plan->model()->index(1, 0)).center());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(1).at(0).toString(), r2);
    EXPECT_EQ(historyWindows(*fx.w), QStringList({r2, r3}));
}

// "Leave out maintenance": off at first (the figures as recorded); on, the times the
// windows choosing a room were in force leave its outage minutes and its projector-on
// hours, a room chosen by the words of its row as one chosen by its host (the windows made
// in Tools > Maintenance...); a window changed is counted again; off, the figures as
// recorded again.
TEST(fleetCharts, leaveOutMaintenanceTakesTheWindowsTimesOutOfOutagesAndHoursOn)
{
    fleetFixture fx;
    fx.recordHistory();
    fx.startProgram();
    ASSERT_TRUE(waitUntil([&] { return vistrelEvents::of(*fx.w)->center().recorder().isWorking(); }, 20000));
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QSignalSpy filled(f, &frmFleetCharts::chartsFilled);
    ASSERT_TRUE(nextFill(*f, filled));
    QCheckBox* leaveOut = apptest::named<QCheckBox>(*f, "chkLeaveOutMaintenance");
    EXPECT_TRUE(leaveOut->isEnabled());
    EXPECT_FALSE(leaveOut->isChecked());
    using bars = std::vector<std::pair<QString, double>>;
    const QString labShown = lab.toHtmlEscaped();
    EXPECT_EQ(outageBars(*f), bars({{r3, 90}, {labShown, 60}, {r1, 30}}));
    auto usageAt = [&](qint64 t) {
        return stepValueAt(qobject_cast<QAreaSeries*>(chartOf(*f, "chartUsage")->series().first()), t);
    };
    EXPECT_EQ(usageAt(fx.today - dayMs + hourMs), 10);

    // Tools > Maintenance... > Add, twice: r3 chosen by the words of its row (its host is
    // a shown cell) for the first hour of its 90 minutes; r1 by its host, for four of its
    // projector's ten hours yesterday.
    const qint64 d3 = fx.today - 3 * dayMs;
    auto local = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(); };
    struct made {
        const char* name;
        bool byHost;
        QString rooms;
        qint64 from, to;
    } const adding[] = {{"Works in C", false, r3, d3 + 9 * hourMs, d3 + 10 * hourMs},
                        {"Projector tests", true, r1, fx.today - dayMs + 8 * hourMs, fx.today - dayMs + 12 * hourMs}};
    size_t next = 0;
    fx.dialogs.onExec = apptest::addingMaintenanceWindows(int(std::size(adding)), [&](frmMaintenanceWindow& dlg) {
        if (next >= std::size(adding)) return int(QDialog::Rejected);
        const made& m = adding[next++];
        dlg.txtName->setText(m.name);
        (m.byHost ? dlg.optHosts : dlg.optWords)->setChecked(true);
        if (m.byHost) dlg.txtHosts->setPlainText(m.rooms);
        else dlg.txtWords->setText(m.rooms);
        dlg.optOnce->setChecked(true);
        dlg.dtFrom->setDateTime(local(m.from));
        dlg.dtTo->setDateTime(local(m.to));
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << m.name << ": " << dlg.lblError->text().toStdString();
        return dlg.result();
    });
    ASSERT_TRUE(apptest::click(*fx.w, "mnuToolsMaintenance"));
    eventCenter& center = vistrelEvents::of(*fx.w)->center();
    ASSERT_EQ(center.maintenanceWindows().size(), 2u);
    // Off: the windows made ask nothing and change nothing.
    EXPECT_FALSE(f->isAsking());
    EXPECT_EQ(outageBars(*f), bars({{r3, 90}, {labShown, 60}, {r1, 30}}));

    leaveOut->click();
    ASSERT_TRUE(nextFill(*f, filled));
    ASSERT_TRUE(f->lastQuery().leaveOut);
    EXPECT_EQ(outageBars(*f), bars({{labShown, 60}, {r1, 30}, {r3, 30}}));
    EXPECT_EQ(usageAt(fx.today - dayMs + hourMs), 6);
    EXPECT_TRUE(apptest::named<QLabel>(*f, "lblState")->text().endsWith(", maintenance left out"))
        << apptest::named<QLabel>(*f, "lblState")->text().toStdString();

    // A window changed (as the dialog's Edit changes it): the charts count again.
    maintenanceWindow longer = center.maintenanceWindows()[0].name == "Works in C" ? center.maintenanceWindows()[0]
                                                                                   : center.maintenanceWindows()[1];
    longer.to = QDateTime::fromMSecsSinceEpoch(d3 + 10 * hourMs + 30 * 60000, Qt::UTC);
    ASSERT_EQ(center.keepMaintenanceWindow(longer), QString());
    ASSERT_TRUE(nextFill(*f, filled));
    EXPECT_EQ(outageBars(*f), bars({{labShown, 60}, {r1, 30}}));

    leaveOut->click();
    ASSERT_TRUE(nextFill(*f, filled));
    EXPECT_FALSE(f->lastQuery().leaveOut);
    EXPECT_EQ(outageBars(*f), bars({{r3, 90}, {labShown, 60}, {r1, 30}}));
    EXPECT_EQ(usageAt(fx.today - dayMs + hourMs), 10);
}

// Fleet Charts opened while the store is still opening (a large file takes seconds to
// bring forward): its question waits behind the opening and is answered from the open
// store, and the store's word that it works, which comes after, asks nothing more. Each
// question costs the store's thread about a second at ten thousand rooms.
TEST(fleetCharts, openedWhileTheStoreOpensReadTheFiguresOnce)
{
    fleetFixture fx;
    fx.recordHistory();
    eventRecorder store;
    store.setHistoryClock([&] { return fx.now; });
    recorderHistorySource source(store);
    QSignalSpy inUse(&store, &eventRecorder::inUse);
    store.start(fx.store(), 30, 10);
    frmFleetCharts f(&source, QString(), nullptr);
    ASSERT_TRUE(f.isAsking());
    ASSERT_TRUE(waitUntil([&] { return inUse.count() == 1 && !f.isAsking(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.isAsking());
    EXPECT_TRUE(f.shown().available) << f.shown().error.toStdString();
    EXPECT_EQ(outageBars(f).size(), 3u);
    EXPECT_EQ(store.fleetQueries(), 1);
}

// A store another program holds locked: the window says the history is not available
// (and draws nothing) rather than waiting or showing empty charts as if all were well;
// once the lock is gone the figures come without the operator asking again.
TEST(fleetCharts, sayTheHistoryIsUnavailableWhileTheStoreCannotBeReadAndShowItOnceItCan)
{
    fleetFixture fx;
    fx.recordHistory();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "journal");
        db.setDatabaseName(fx.store());
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("PRAGMA journal_mode=DELETE"); // a rollback journal: the lock keeps readers out
    }
    QSqlDatabase::removeDatabase("journal");
    QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
    locker.setDatabaseName(fx.store());
    ASSERT_TRUE(locker.open());
    QSqlQuery lock(locker);
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));

    fx.startProgram();
    vistrelEvents::of(*fx.w)->center().recorder().setRetryMs(200);
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QLabel* state = apptest::named<QLabel>(*f, "lblState");
    ASSERT_TRUE(saysUnavailable(*f)) << state->text().toStdString();
    EXPECT_TRUE(state->isVisible());
    EXPECT_FALSE(f->shown().available);
    EXPECT_EQ(outageBars(*f), (std::vector<std::pair<QString, double>>{}));
    EXPECT_TRUE(chartOf(*f, "chartProblems")->series().isEmpty());
    EXPECT_EQ(apptest::named<QTableView>(*f, "tblLampPlan")->model()->rowCount(), 0);
    // Another range asked meanwhile is told the same.
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(0);
    ASSERT_TRUE(waitUntil([&] { return !f->isAsking(); }, 20000));
    EXPECT_FALSE(f->shown().available);
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(2);
    ASSERT_TRUE(waitUntil([&] { return !f->isAsking(); }, 20000));

    ASSERT_TRUE(lock.exec("ROLLBACK"));
    lock.finish();
    ASSERT_TRUE(waitUntil([&] { return !f->isAsking() && f->shown().available; }, 20000))
        << state->text().toStdString();
    EXPECT_FALSE(state->text().contains("not available"));
    EXPECT_EQ(outageBars(*f).size(), 3u);
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
}

// The rooms' day totals damaged on disk while the program runs (the figures' own read of
// them fails, not the store's opening): the window says the history is not available, with
// the file's own words, and stays usable; the store is not given up, events go on being
// kept.
TEST(fleetCharts, sayTheHistoryIsUnavailableWhenTheDayTotalsCannotBeReadAndGoOn)
{
    fleetFixture fx;
    fx.recordHistory();
    fx.startProgram();
    eventCenter& center = vistrelEvents::of(*fx.w)->center();
    ASSERT_TRUE(waitUntil([&] { return center.recorder().isWorking(); }, 20000));
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    // The file through a connection of the test's own.
    auto onFile = [&](const std::function<void(QSqlQuery&)>& f) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
            db.setDatabaseName(fx.store());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            f(q);
        }
        QSqlDatabase::removeDatabase("peek");
    };
    onFile([&](QSqlQuery& q) {
        // The totals' page in the file itself, not in the write-ahead log.
        ASSERT_TRUE(q.exec("PRAGMA wal_checkpoint(TRUNCATE)") && q.next());
        ASSERT_EQ(q.value(0).toInt(), 0);
        ASSERT_TRUE(q.exec("SELECT rootpage FROM sqlite_master WHERE name = 'history_days'") && q.next());
        const qint64 page = q.value(0).toLongLong();
        ASSERT_TRUE(q.exec("PRAGMA page_size") && q.next());
        const qint64 size = q.value(0).toLongLong();
        q.finish();
        QFile f(fx.store());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((page - 1) * size));
        ASSERT_EQ(f.write(QByteArray(int(size), '\xff')), size);
        f.close();
        // A change of another table, so that the store reads the file again instead of
        // the pages it holds.
        ASSERT_TRUE(q.exec("INSERT INTO history_rooms (host) VALUES ('10.9.9.9')"));
    });

    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QLabel* state = apptest::named<QLabel>(*f, "lblState");
    ASSERT_TRUE(saysUnavailable(*f)) << state->text().toStdString();
    EXPECT_TRUE(state->text().contains("malformed")) << state->text().toStdString();
    EXPECT_FALSE(f->shown().available);
    EXPECT_EQ(outageBars(*f), (std::vector<std::pair<QString, double>>{}));
    EXPECT_EQ(apptest::named<QTableView>(*f, "tblLampPlan")->model()->rowCount(), 0);
    // Asked again (another range), told again, the window never waiting on it.
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(2);
    ASSERT_TRUE(waitUntil([&] { return !f->isAsking(); }, 20000));
    EXPECT_FALSE(f->shown().available);
    EXPECT_TRUE(state->text().startsWith("The history is not available")) << state->text().toStdString();

    // Monitoring goes on: an event raised now is kept.
    eventRecord e;
    e.id = 4242;
    e.host = r2;
    e.kind = "HTTP Timout";
    e.opened = QDateTime::fromMSecsSinceEpoch(fx.now, Qt::UTC);
    center.recorder().record({storeOp::insert, e});
    center.recorder().flush();
    EXPECT_EQ(failed.count(), 0);
    onFile([](QSqlQuery& q) {
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM events WHERE id = 4242") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
    });
}

// With "Only shown rooms" and the Problems filter, rooms going silent one after another move
// the filter's rows all the time; each question reads the whole fleet. The operator's own
// change of the filter is followed at once; the rows' movement at the window's pace only,
// never put off for ever by a steady stream of it, and never with two questions out.
TEST(fleetCharts, followTheFiltersChangesAtOnceAndItsRowsMovingNowAndThenOneQuestionAtATime)
{
    fleetFixture fx;
    fx.recordHistory();
    fx.start();
    const int rooms = 40;
    fx.addRooms(std::vector<apptest::roomKind>(rooms, apptest::roomKind::panelOff));
    eventRecorder& store = vistrelEvents::of(*fx.w)->center().recorder();
    store.setHistoryClock([&] { return fx.now; });
    ASSERT_TRUE(waitUntil([&] { return store.isWorking(); }, 20000));
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QSignalSpy filled(f, &frmFleetCharts::chartsFilled);
    ASSERT_TRUE(nextFill(*f, filled));
    // The filter followed as soon as it is set; the rows' movement not within the hour.
    f->setFollowMs(0, 3600 * 1000);
    apptest::named<QCheckBox>(*f, "chkShownRooms")->click();
    ASSERT_TRUE(nextFill(*f, filled));
    ASSERT_TRUE(apptest::click(*fx.w, "mnuViewFilter"));
    fx.w->findChild<QToolButton*>("chkProblems")->click();
    ASSERT_TRUE(nextFill(*f, filled));
    vistrelObj& list = *fx.w->roomList();
    ASSERT_EQ(list.shownRoomCount(), 0);
    EXPECT_EQ(f->lastQuery().hosts, QStringList());

    // Twelve rooms go silent one after another, each let settle: no question.
    const int asked = store.fleetQueries();
    int silent = 0;
    for (; silent < 12; ++silent) {
        goSilent(fx, silent + 1);
        ASSERT_EQ(list.shownRoomCount(), silent + 1);
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return !f->isAsking(); }, 20000));
    }
    EXPECT_EQ(store.fleetQueries(), asked);
    // Words typed in the bar: one question, with the rows the words leave.
    auto* text = fx.w->findChild<QLineEdit*>("txtFilter");
    QTest::keyClicks(text, "127.0.11.1");
    ASSERT_TRUE(nextFill(*f, filled));
    EXPECT_EQ(store.fleetQueries(), asked + 1);
    EXPECT_EQ(f->lastQuery().hosts, QStringList({"127.0.11.1", "127.0.11.10", "127.0.11.11", "127.0.11.12"}));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_Backspace);
    ASSERT_TRUE(nextFill(*f, filled));
    ASSERT_EQ(f->lastQuery().hosts->size(), silent);

    // A steady stream, a room every 50 ms, against a settle of 400 ms: the rows' movement is
    // followed 250 ms after it began, while the stream goes on.
    f->setFollowMs(400, 250);
    const int before = store.fleetQueries(), fills = int(filled.count());
    const int streamFrom = silent;
    while (silent < rooms && store.fleetQueries() == before) {
        goSilent(fx, ++silent);
        QTest::qWait(50);
    }
    EXPECT_GT(store.fleetQueries(), before) << "no question in a stream of " << silent - streamFrom << " moves";
    EXPECT_LT(silent, rooms);
    ASSERT_TRUE(waitUntil([&] { return filled.count() > fills && !f->isAsking(); }, 20000));
    EXPECT_GT(f->lastQuery().hosts->size(), streamFrom);

    // A room the operator deletes leaves the count at once, not at the rows' pace.
    f->setFollowMs(0, 3600 * 1000);
    ASSERT_TRUE(waitUntil([&] { return !f->isAsking(); }, 20000));
    fx.selectRows(1, 1);
    ASSERT_TRUE(apptest::click(*fx.w, "mnuRoomDelete"));
    ASSERT_TRUE(nextFill(*f, filled));
    --silent;
    EXPECT_EQ(f->lastQuery().hosts->size(), silent);
    EXPECT_FALSE(f->lastQuery().hosts->contains("127.0.11.1"));

    // A question asked while one is out waits for it, then asks with what is shown then.
    f->setFollowMs(0, 0);
    goSilent(fx, ++silent);
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(1);
    ASSERT_TRUE(f->isAsking());
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(0);
    goSilent(fx, ++silent);
    ASSERT_TRUE(waitUntil([&] { return !f->isAsking() && f->lastQuery().hosts->size() == silent; }, 20000));
    EXPECT_EQ(f->lastQuery().toMs - f->lastQuery().fromMs, dayMs);
    EXPECT_EQ(store.fleetQueriesAtOnce(), 1);
}

// The first hours of the history: no lamp has two readings at 00:00 UTC yet. The plan
// dates the lamps from what is known already (the projector's own average daily use, the
// hours a lamp gained since its first whole hour seen), says which, and says "not enough
// history yet" of a lamp nothing is known of; the lamps due per month are drawn.
TEST(fleetCharts, theLampPlanOfTheFirstHoursUsesWhatIsKnownAndSaysWhereNothingIs)
{
    fleetFixture fx;
    const qint64 minute = 60000;
    std::vector<historyChange> rows;
    auto lamp = [&](const QString& host, qint64 minutesAgo, qint64 hours) {
        rows.push_back({fx.now - minutesAgo * minute, host, historySeries::lampHours, hours, {}});
    };
    for (const QString& host : {r1, r2, r3})
        rows.push_back({fx.now - 200 * minute, host, historySeries::lampMax, 3000, {}});
    // r1: its device says 6 hours a day; r2 gained 2 hours in the 150 minutes since it turned 401; r3 never turned.
    lamp(r1, 50, 1200);
    rows.push_back({fx.now - 50 * minute, r1, historySeries::dailyUse, 6, {}});
    lamp(r2, 190, 400);
    lamp(r2, 150, 401);
    lamp(r2, 90, 402);
    lamp(r2, 30, 403);
    lamp(r3, 45, 2500);
    fx.write(rows);
    fx.startProgram();
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QSignalSpy filled(f, &frmFleetCharts::chartsFilled);
    ASSERT_TRUE(nextFill(*f, filled));
    const double gained = 2 * 24 * 60 / 150.0;
    EXPECT_EQ(lampRows(*f, 0), QStringList({r2, r1, r3}));
    EXPECT_EQ(lampRows(*f, 3), QStringList({QString::number(gained, 'f', 1), "6.0", ""}));
    EXPECT_EQ(lampRows(*f, 4), QStringList({day(fx.now + qint64((3000 - 403) / gained * dayMs)),
                                            day(fx.now + qint64(1800.0 / 6 * dayMs)), "not enough history yet"}));
    QAbstractItemModel* plan = apptest::named<QTableView>(*f, "tblLampPlan")->model();
    EXPECT_TRUE(plan->index(0, 3).data(Qt::ToolTipRole).toString().contains("gained since"))
        << plan->index(0, 3).data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_TRUE(plan->index(1, 3).data(Qt::ToolTipRole).toString().contains("own average"));
    EXPECT_TRUE(plan->index(2, 4).data(Qt::ToolTipRole).toString().startsWith("Not enough history yet"));
    QChart* due = chartOf(*f, "chartLampsDue");
    ASSERT_EQ(due->series().size(), 1);
    const QBarSet* dueSet = qobject_cast<QBarSeries*>(due->series().first())->barSets().first();
    double lamps = 0;
    for (int i = 0; i < dueSet->count(); ++i) lamps += dueSet->at(i);
    EXPECT_EQ(lamps, 2);
    f->grab().save(outputDir() + "/vistrel-fleet-first-hours.png");
}

namespace {

// The tip a chart shows for one of its items hovered, as the chart tells it (the items'
// own hover signals, which the charts connect to), and as the tip shows it: the tip's
// text read as the eye reads it (tips are rich text) must be the lines the chart gave.
QStringList tipOf(frmFleetCharts& f, const std::function<void()>& hover)
{
    hover();
    const QStringList lines = f.lastTip();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(), lines.join('\n'));
    return lines;
}

QAreaSeries* area(frmFleetCharts& f, const char* chart, int index)
{
    return qobject_cast<QAreaSeries*>(chartOf(f, chart)->series().at(index));
}

QBarSet* bars(frmFleetCharts& f, const char* chart)
{
    return qobject_cast<QAbstractBarSeries*>(chartOf(f, chart)->series().first())->barSets().first();
}

} // namespace

// The charts' tips say what is under the pointer: the kinds of problem and their rooms in a
// day, the projector-on hours of a day, a room's outage minutes, the lamps due in a month
// and which; a device's text in them is shown as it stands.
TEST(fleetCharts, tipsSayWhatIsUnderThePointer)
{
    fleetFixture fx;
    fx.recordHistory();
    fx.startProgram();
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QSignalSpy filled(f, &frmFleetCharts::chartsFilled);
    ASSERT_TRUE(nextFill(*f, filled));
    const qint64 d3 = fx.today - 3 * dayMs;
    using L = QStringList;
    // Three days ago, over the bottom kind of the stack: every kind of that day with its rooms.
    EXPECT_EQ(
        tipOf(*f, [&] { emit area(*f, "chartProblems", 0)->hovered(QPointF(double(d3 + 12 * hourMs), 0.5), true); }),
        L({day(d3), helpKind + ": 1 room", "HTTP Timout: 1 room", "Networking error: 1 room"}));
    // By the hour, the hour of r3's outage alone.
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(1); // the last week
    ASSERT_TRUE(nextFill(*f, filled));
    EXPECT_EQ(
        tipOf(*f,
              [&] { emit area(*f, "chartProblems", 0)->hovered(QPointF(double(d3 + 9 * hourMs + 60000), 0.5), true); }),
        L({QDateTime::fromMSecsSinceEpoch(d3 + 9 * hourMs, Qt::UTC).toString("yyyy-MM-dd hh:mm UTC"),
           "Networking error: 1 room"}));
    apptest::named<QComboBox>(*f, "cboRange")->setCurrentIndex(2);
    ASSERT_TRUE(nextFill(*f, filled));
    // Yesterday's projector-on hours.
    EXPECT_EQ(
        tipOf(
            *f,
            [&] { emit area(*f, "chartUsage", 0)->hovered(QPointF(double(fx.today - dayMs + 12 * hourMs), 5), true); }),
        L({day(fx.today - dayMs), "10.0 projector-on hours"}));
    // The rooms with the most outage minutes: the top bar and the next, hosts as they stand.
    EXPECT_EQ(tipOf(*f, [&] { emit bars(*f, "chartOutages")->hovered(true, 2); }),
              L({r3, "90.0 minutes without an answer", "Click for the room's history"}));
    EXPECT_EQ(tipOf(*f, [&] { emit bars(*f, "chartOutages")->hovered(true, 1); }),
              L({lab, "60.0 minutes without an answer", "Click for the room's history"}));
    // The months with a lamp due: r1's first, r2's last; none between.
    const QDate first = QDateTime::fromMSecsSinceEpoch(fx.now + 100 * dayMs, Qt::UTC).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(fx.now + 270 * dayMs, Qt::UTC).date();
    QBarSet* due = bars(*f, "chartLampsDue");
    EXPECT_EQ(tipOf(*f, [&] { emit due->hovered(true, 0); }), L({first.toString("MMMM yyyy") + ": 1 lamp due", r1}));
    EXPECT_EQ(tipOf(*f, [&] { emit due->hovered(true, due->count() - 1); }),
              L({last.toString("MMMM yyyy") + ": 1 lamp due", r2}));
    EXPECT_EQ(tipOf(*f, [&] { emit due->hovered(true, 1); }),
              L({first.addMonths(1).toString("MMMM yyyy") + ": 0 lamps due"}));
    // Off an item: the tip goes.
    emit due->hovered(false, 1);
    EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }, 5000));
}

// Lamps due over some twenty months: the months' labels drawn whole across (every month, or
// every few when they would not fit), none cut to an ellipsis.
TEST(fleetCharts, theLampsDueOfManyMonthsKeepTheirLabelsWhole)
{
    fleetFixture fx;
    std::vector<historyChange> rows;
    // r1: 1 hour a day with 600 left (20 months out); r2: 10 a day with 600 left.
    rows.push_back({fx.now - 40 * dayMs, r1, historySeries::lampMax, 1000, {}});
    rows.push_back({fx.now - 40 * dayMs, r2, historySeries::lampMax, 1000, {}});
    for (qint64 k = 0; k <= 30; ++k) {
        rows.push_back({fx.now - (30 - k) * dayMs, r1, historySeries::lampHours, 370 + k, {}});
        rows.push_back({fx.now - (30 - k) * dayMs, r2, historySeries::lampHours, 100 + 10 * k, {}});
    }
    fx.write(rows);
    fx.startProgram();
    ASSERT_TRUE(waitUntil([&] { return vistrelEvents::of(*fx.w)->center().recorder().isWorking(); }, 20000));
    frmFleetCharts* f = fx.openCharts();
    ASSERT_TRUE(f);
    QSignalSpy filled(f, &frmFleetCharts::chartsFilled);
    ASSERT_TRUE(nextFill(*f, filled));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    QCoreApplication::processEvents();
    QChart* due = chartOf(*f, "chartLampsDue");
    ASSERT_GE(qobject_cast<QBarSeries*>(due->series().first())->barSets().first()->count(), 18);
    const QStringList labels = qobject_cast<QCategoryAxis*>(due->axes(Qt::Horizontal).first())->categoriesLabels();
    ASSERT_GE(labels.size(), 2);
    const QStringList drawn = drawnTexts(*f, "chartLampsDue");
    for (const QString& label : labels) EXPECT_TRUE(drawn.contains(label)) << label.toStdString();
    for (const QString& text : drawn)
        EXPECT_FALSE(text.contains(QChar(0x2026)) || text.contains("...") || text.contains(QChar(0x22EE)))
            << text.toStdString();
    f->grab().save(outputDir() + "/vistrel-fleet-lamps-due.png");
}
