#include "app/history/frmFleetCharts.h"

#include "app/history/historyTimeAxis.h"
#include "app/window/screenFit.h"
#include "history/historySource.h"
#include "history/maintenanceCut.h"
#include "room/roomObj.h"
#include "roomlist/vistrelObj.h"

#include <QAbstractTableModel>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using historyTime::dayMs;
using historyTime::hourMs;
// The lamps-due chart shows the months of the next two years one by one, the rest as one bar.
constexpr int dueMonthsShown = 24;
// Names a month's tooltip lists before it says how many more there are.
constexpr int tipHosts = 12;
// A filter being typed moves many times a second: the charts follow once it rests.
constexpr int filterSettleMs = 400;
// A filter whose rows move with the rooms' state (Problems) may move every second with
// thousands of rooms, and each question reads the whole fleet (about a second of the
// store's thread at ten thousand rooms): such moves are followed once a minute at most.
constexpr int rowsFollowMs = 60 * 1000;

QString utc(qint64 ms, const char* format)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QLatin1String(format));
}

// A tooltip of plain lines: always rich text, so that a device's text in it is shown as
// it stands, never read as markup.
QString tipOf(const QStringList& lines)
{
    QStringList escaped;
    escaped.reserve(lines.size());
    for (const QString& l : lines) escaped << l.toHtmlEscaped();
    return QStringLiteral("<p style='white-space:pre'>") + escaped.join(QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

// Empties a chart of its series and axes, to be filled anew.
void clearChart(QChart* c)
{
    c->removeAllSeries();
    for (QAbstractAxis* a : c->axes()) {
        c->removeAxis(a);
        delete a;
    }
}

QChartView* chartView(const char* name, const QString& title, QWidget* parent)
{
    auto* c = new QChart;
    c->setTitle(title);
    c->legend()->hide();
    c->setMargins(QMargins(4, 4, 4, 4));
    auto* v = new QChartView(c, parent);
    v->setObjectName(QLatin1String(name));
    v->setRenderHint(QPainter::Antialiasing);
    // Three charts side by side within 800 pixels.
    v->setMinimumSize(200, 150);
    return v;
}

// The time axis of a chart the width of `view`.
QCategoryAxis* timeAxis(qint64 from, qint64 to, const QChartView* view)
{
    QCategoryAxis* x = newHistoryTimeAxis();
    // The plot is the view less the value axis beside it.
    setHistoryTimeSpan(x, {from, to}, view->width() - 80);
    return x;
}

// An axis of counts from 0: whole steps of 1, 2 or 5 times a power of ten, six at most.
QValueAxis* countAxis(double top, const QString& title)
{
    auto* y = new QValueAxis;
    setWholeSteps(y, top);
    y->setTitleText(title);
    return y;
}

// An area drawn as steps: each bucket's value held from its start to the next's, between
// lower (the kinds stacked below; nullptr: the axis) and upper.
QAreaSeries* stepArea(const QList<QPointF>& upper, const QList<QPointF>& lower)
{
    auto* up = new QLineSeries;
    up->append(upper);
    QLineSeries* low = nullptr;
    if (!lower.isEmpty()) {
        low = new QLineSeries;
        low->append(lower);
    }
    return new QAreaSeries(up, low);
}

// Adds an area to the chart, which then owns it; the area owns its lines.
void addArea(QChart* c, QAreaSeries* a)
{
    c->addSeries(a);
    a->upperSeries()->setParent(a);
    if (a->lowerSeries()) a->lowerSeries()->setParent(a);
}

// A font for the labels of 20 rooms or 24 months on one axis.
QFont smallFont(QFont f)
{
    f.setPointSizeF(f.pointSizeF() * 0.8);
    return f;
}

// The kinds' fills: ten colours told apart at a glance, then the same ten hatched, so that
// no two kinds of a chart look alike.
QBrush kindBrush(int k)
{
    static const QColor colours[] = {QColor(0x4e, 0x79, 0xa7), QColor(0xf2, 0x8e, 0x2b), QColor(0xe1, 0x57, 0x59),
                                     QColor(0x76, 0xb7, 0xb2), QColor(0x59, 0xa1, 0x4f), QColor(0xed, 0xc9, 0x48),
                                     QColor(0xb0, 0x7a, 0xa1), QColor(0xff, 0x9d, 0xa7), QColor(0x9c, 0x75, 0x5f),
                                     QColor(0xba, 0xb0, 0xac)};
    static const Qt::BrushStyle styles[] = {Qt::SolidPattern, Qt::BDiagPattern, Qt::FDiagPattern, Qt::CrossPattern,
                                            Qt::DiagCrossPattern};
    const int n = int(std::size(colours));
    return QBrush(colours[k % n], styles[(k / n) % int(std::size(styles))]);
}

QIcon swatch(const QBrush& brush)
{
    QPixmap p(14, 14);
    p.fill(Qt::white);
    QPainter paint(&p);
    paint.fillRect(1, 1, 12, 12, brush);
    paint.setPen(brush.color().darker(130));
    paint.drawRect(1, 1, 11, 11);
    return QIcon(p);
}

void addStep(QList<QPointF>& pts, qint64 from, qint64 to, double value)
{
    pts.append(QPointF(double(from), value));
    pts.append(QPointF(double(to), value));
}

} // namespace

// Where a lamp's hours a day come from, as its row's tip says.
QString rateText(const lampPlanEntry& e)
{
    switch (e.rate) {
    case lampRateSource::readings: return QStringLiteral("Hours a day: its use at 00:00 UTC of the last 30 days");
    case lampRateSource::device:
        return QStringLiteral("Hours a day: the projector's own average daily use (too few days of history yet)");
    case lampRateSource::gained:
        return QStringLiteral("Hours a day: the hours it gained since %1 (too few days of history yet)")
            .arg(utc(e.gainedSinceMs, "yyyy-MM-dd hh:mm UTC"));
    default: return QStringLiteral("Not enough history yet: the lamp has not gained an hour since it was first seen");
    }
}

// The lamp plan as a table: one row per projector, soonest due first.
class lampPlanModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setLamps(const std::vector<lampPlanEntry>& lamps)
    {
        beginResetModel();
        m_lamps = lamps;
        endResetModel();
    }
    const lampPlanEntry* at(int row) const
    {
        return row >= 0 && size_t(row) < m_lamps.size() ? &m_lamps[size_t(row)] : nullptr;
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_lamps.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char* const captions[] = {"Room", "Lamp hours", "Maximum", "Hours a day", "Due"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
            return QString::fromLatin1(captions[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }
    QVariant data(const QModelIndex& i, int role) const override
    {
        const lampPlanEntry* e = at(i.row());
        if (!e) return {};
        if (role == Qt::TextAlignmentRole && i.column() > 0 && i.column() < 4)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ToolTipRole && i.column() >= 3) return rateText(*e);
        if (role != Qt::DisplayRole) return {};
        switch (i.column()) {
        case 0: return e->host;
        case 1: return QString::number(e->lampHours);
        case 2: return QString::number(e->lampMax);
        case 3: return e->rate == lampRateSource::none ? QString() : QString::number(e->hoursPerDay, 'f', 1);
        default:
            if (e->dueMs) return utc(e->dueMs, "yyyy-MM-dd");
            return e->rate == lampRateSource::none ? QStringLiteral("not enough history yet")
                                                   : QStringLiteral("not in use lately");
        }
    }

private:
    std::vector<lampPlanEntry> m_lamps;
};

const std::vector<frmFleetCharts::rangeChoice>& frmFleetCharts::ranges()
{
    static const std::vector<rangeChoice> table{
        {"Last day", dayMs, true},
        {"Last week", 7 * dayMs, true},
        {"Last 30 days", 30 * dayMs, false},
        {"Last year", 365 * dayMs, false},
    };
    return table;
}

frmFleetCharts::frmFleetCharts(historySource* store, const QString& whyNone, vistrelObj* rooms, QWidget* parent)
    : QWidget(parent, Qt::Window), m_store(store), m_whyNone(whyNone), m_rooms(rooms)
{
    setObjectName(QStringLiteral("frmFleetCharts"));
    setWindowTitle(QStringLiteral("Fleet Charts"));
    setAttribute(Qt::WA_DeleteOnClose);

    cboRange = new QComboBox(this);
    cboRange->setObjectName(QStringLiteral("cboRange"));
    for (const rangeChoice& r : ranges()) cboRange->addItem(QString::fromLatin1(r.caption));
    cboRange->setCurrentIndex(2);
    chkShownRooms = new QCheckBox(QStringLiteral("Only shown rooms"), this);
    chkShownRooms->setObjectName(QStringLiteral("chkShownRooms"));
    chkShownRooms->setEnabled(m_rooms != nullptr);
    chkLeaveOutMaintenance = new QCheckBox(QStringLiteral("Leave out maintenance"), this);
    chkLeaveOutMaintenance->setObjectName(QStringLiteral("chkLeaveOutMaintenance"));
    {
        const QString why = m_store ? m_store->whyMaintenanceStays() : m_whyNone;
        chkLeaveOutMaintenance->setEnabled(why.isEmpty());
        chkLeaveOutMaintenance->setToolTip(
            why.isEmpty() ? QStringLiteral("Count no outage minutes and no projector-on hours while a room's "
                                           "maintenance window is in force")
                          : why);
    }
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setTextFormat(Qt::PlainText);
    // A long reason (no history database, and why) wraps in the room the row leaves it,
    // rather than making the window wider than the screen.
    lblState->setWordWrap(true);
    lblState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblState->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20);
    cmdRefresh = new QPushButton(QStringLiteral("Re&fresh"), this);
    cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
    cmdRefresh->setShortcut(QKeySequence::Refresh);
    cmdRefresh->setToolTip(QStringLiteral("Count again up to now"));

    chartProblems = chartView("chartProblems", QStringLiteral("Rooms with a problem"), this);
    // The kinds' legend is a list under the chart, its names whole and wrapped onto more
    // lines as the window narrows (the chart's own legend cut them to a few letters), as
    // plain text: a device's kind is shown as it stands.
    lstProblemsLegend = new QListWidget(this);
    lstProblemsLegend->setObjectName(QStringLiteral("lstProblemsLegend"));
    lstProblemsLegend->setFlow(QListView::LeftToRight);
    lstProblemsLegend->setWrapping(true);
    lstProblemsLegend->setResizeMode(QListView::Adjust);
    lstProblemsLegend->setSelectionMode(QAbstractItemView::NoSelection);
    lstProblemsLegend->setFocusPolicy(Qt::NoFocus);
    lstProblemsLegend->setFrameShape(QFrame::NoFrame);
    lstProblemsLegend->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    lstProblemsLegend->setMaximumHeight(3 * (fontMetrics().height() + 6));
    chartUsage = chartView("chartUsage", QStringLiteral("Projector-on hours per day"), this);
    chartOutages = chartView("chartOutages", QStringLiteral("Most outage minutes"), this);
    chartLampsDue = chartView("chartLampsDue", QStringLiteral("Lamps due per month"), this);

    m_lampModel = new lampPlanModel(this);
    tblLampPlan = new QTableView(this);
    tblLampPlan->setObjectName(QStringLiteral("tblLampPlan"));
    tblLampPlan->setModel(m_lampModel);
    tblLampPlan->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblLampPlan->setSelectionMode(QAbstractItemView::SingleSelection);
    tblLampPlan->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblLampPlan->verticalHeader()->hide();
    // Thousands of projectors: rows of one height, laid out without measuring each.
    tblLampPlan->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblLampPlan->horizontalHeader()->setStretchLastSection(true);
    // Widths from the font, not from measuring every row.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (const auto& [column, digits] : {std::pair{0, 13}, {1, 10}, {2, 9}, {3, 11}})
        tblLampPlan->setColumnWidth(column, digit * digits);
    tblLampPlan->setMinimumWidth(digit * 30);
    auto* lblLampPlan = new QLabel(QStringLiteral("Lamp plan: the day each lamp reaches its maximum at its use of the "
                                                  "last 30 days (in its first days: the projector's own average, or "
                                                  "the hours it gained since first seen)"),
                                   this);
    lblLampPlan->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Range:"), this));
    top->addWidget(cboRange);
    top->addSpacing(12);
    top->addWidget(chkShownRooms);
    top->addSpacing(12);
    top->addWidget(chkLeaveOutMaintenance);
    top->addSpacing(12);
    top->addWidget(lblState, 1);
    top->addWidget(cmdRefresh);
    auto* plan = new QVBoxLayout;
    plan->addWidget(lblLampPlan);
    plan->addWidget(tblLampPlan, 1);
    auto* charts = new QGridLayout;
    // The outages stand the window's height: 20 rooms' names one under the other.
    auto* problems = new QVBoxLayout;
    problems->setSpacing(0);
    problems->addWidget(chartProblems, 1);
    problems->addWidget(lstProblemsLegend);
    charts->addLayout(problems, 0, 0);
    charts->addWidget(chartUsage, 1, 0);
    charts->addWidget(chartOutages, 0, 1, 2, 1);
    charts->addWidget(chartLampsDue, 0, 2);
    charts->addLayout(plan, 1, 2);
    for (int c = 0; c < 3; ++c) charts->setColumnStretch(c, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(charts, 1);
    // Large enough for 20 rooms' names where the screen allows, never larger than its work
    // area (a 1366 by 768 laptop's), opened over the window it comes from.
    fitToScreen(this, QSize(1440, 860), parent ? parent->window() : nullptr);

    m_filterSettle = new QTimer(this);
    m_filterSettle->setSingleShot(true);
    m_filterSettle->setInterval(filterSettleMs);
    connect(m_filterSettle, &QTimer::timeout, this, &frmFleetCharts::ask);
    m_rowsFollow = new QTimer(this);
    m_rowsFollow->setSingleShot(true);
    m_rowsFollow->setInterval(rowsFollowMs);
    connect(m_rowsFollow, &QTimer::timeout, this, &frmFleetCharts::ask);
    connect(cboRange, &QComboBox::currentIndexChanged, this, &frmFleetCharts::ask);
    connect(chkShownRooms, &QCheckBox::toggled, this, &frmFleetCharts::ask);
    connect(chkLeaveOutMaintenance, &QCheckBox::toggled, this, &frmFleetCharts::ask);
    connect(cmdRefresh, &QPushButton::clicked, this, &frmFleetCharts::ask);
    if (m_rooms) {
        connect(m_rooms, &vistrelObj::filterChanged, this, &frmFleetCharts::askSoon);
        // Rooms joining or leaving (a team's console hears of them one at a time) ride on a
        // settle already under way rather than putting it off.
        connect(m_rooms, &vistrelObj::roomsChanged, this, [this] {
            if (!m_filterSettle->isActive()) askSoon();
        });
        connect(m_rooms, &vistrelObj::shownRoomsChanged, this, &frmFleetCharts::rowsMoved);
    }
    // A store that comes back after a failure has something to show again.
    if (m_store) connect(m_store, &historySource::inUse, this, &frmFleetCharts::ask);
    connect(tblLampPlan, &QTableView::clicked, this, [this](const QModelIndex& i) {
        if (const lampPlanEntry* e = m_lampModel->at(i.row())) emit roomClicked(e->host);
    });
    ask();
}

frmFleetCharts::~frmFleetCharts() = default;

void frmFleetCharts::showTipOver(QWidget* over, const QStringList& lines)
{
    m_lastTip = lines;
    QToolTip::showText(QCursor::pos(), tipOf(lines), over);
}

QStringList frmFleetCharts::shownHosts() const
{
    // One pass over the rows, as many steps as there are rooms.
    QStringList hosts;
    const int n = m_rooms->roomCount();
    hosts.reserve(n);
    for (int row = 1; row <= n; ++row)
        if (m_rooms->isRowShown(row))
            if (const roomObj* r = m_rooms->room(row)) hosts << r->roomFQDN();
    return hosts;
}

maintenanceCut frmFleetCharts::maintenanceOf(qint64 fromMs, qint64 toMs) const
{
    const std::vector<maintenanceWindow> windows = m_maintenance ? m_maintenance() : std::vector<maintenanceWindow>();
    // The rows' keys are asked for only when a window chooses its rooms by words.
    const bool byWords = std::any_of(windows.begin(), windows.end(), [](const maintenanceWindow& w) {
        return w.rooms == maintenanceWindow::choice::words;
    });
    std::vector<historyMaintenance::room> rooms;
    if (m_rooms && !windows.empty()) {
        const int n = m_rooms->roomCount();
        rooms.reserve(size_t(n));
        for (int row = 1; row <= n; ++row)
            if (const roomObj* r = m_rooms->room(row))
                rooms.push_back({r->roomFQDN(), byWords ? m_rooms->filterKeyOfHost(r->roomFQDN()) : QString()});
    }
    return historyMaintenance::cutOf(windows, rooms, fromMs, toMs);
}

void frmFleetCharts::setMaintenanceWindows(std::function<std::vector<maintenanceWindow>()> windows)
{
    m_maintenance = std::move(windows);
    maintenanceChanged();
}

void frmFleetCharts::maintenanceChanged()
{
    if (chkLeaveOutMaintenance->isChecked()) ask();
}

void frmFleetCharts::setFollowMs(int settleMs, int rowsMs)
{
    m_filterSettle->setInterval(std::max(0, settleMs));
    m_rowsFollow->setInterval(std::max(0, rowsMs));
}

void frmFleetCharts::askSoon()
{
    if (chkShownRooms->isChecked()) m_filterSettle->start();
}

void frmFleetCharts::rowsMoved()
{
    // Started by the first move since the last question and never put off by the moves
    // after it: a steady stream of moves is followed at the timer's pace, not starved.
    if (chkShownRooms->isChecked() && !m_rowsFollow->isActive()) m_rowsFollow->start();
}

void frmFleetCharts::ask()
{
    // The question reads the rows as they are now: whatever waited to be followed is in it.
    m_filterSettle->stop();
    m_rowsFollow->stop();
    // One question out at a time: the latest wish is asked once the answer is in.
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    const rangeChoice& r = ranges()[size_t(std::clamp(cboRange->currentIndex(), 0, int(ranges().size()) - 1))];
    fleetQuery q;
    q.nowMs = m_store ? m_store->historyNow() : QDateTime::currentMSecsSinceEpoch();
    q.toMs = q.nowMs;
    q.fromMs = q.nowMs - r.spanMs;
    q.hourly = r.hourly;
    if (chkShownRooms->isChecked() && m_rooms) q.hosts = shownHosts();
    if (chkLeaveOutMaintenance->isChecked() && chkLeaveOutMaintenance->isEnabled())
        q.leaveOut = maintenanceOf(q.fromMs, q.toMs);
    m_lastQuery = q;
    if (!m_store) {
        fleetCharts none;
        none.available = false;
        none.error = m_whyNone;
        answered(none);
        return;
    }
    m_asking = true;
    lblState->setStyleSheet(QString());
    lblState->setText(QStringLiteral("Reading the history..."));
    m_store->queryFleet(q, this, [this](const fleetCharts& f) { answered(f); });
}

void frmFleetCharts::answered(const fleetCharts& f)
{
    m_asking = false;
    m_shown = f;
    if (!f.available) {
        m_shown = fleetCharts{};
        m_shown.available = false;
        m_shown.error = f.error;
        lblState->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold"));
        lblState->setText(QStringLiteral("The history is not available: ") + f.error);
    } else {
        lblState->setStyleSheet(QString());
        QString state = QStringLiteral("As of ") + historyPlot::timeText(m_lastQuery.nowMs);
        if (m_lastQuery.hosts)
            state += QStringLiteral(", counting the %1 rooms the filter shows").arg(m_lastQuery.hosts->size());
        if (m_lastQuery.leaveOut) state += QStringLiteral(", maintenance left out");
        lblState->setText(state);
    }
    fillProblems(m_shown, m_lastQuery.hourly);
    fillUsage(m_shown);
    fillOutages(m_shown);
    fillLamps(m_shown);
    emit chartsFilled();
    if (std::exchange(m_askAgain, false)) ask();
}

void frmFleetCharts::fillProblems(const fleetCharts& f, bool hourly)
{
    QChart* c = chartProblems->chart();
    clearChart(c);
    lstProblemsLegend->clear();
    const fleetProblems& p = f.problems;
    const qint64 step = hourly ? hourMs : dayMs;
    const qint64 from = p.bucketMs.empty() ? m_lastQuery.fromMs : p.bucketMs.front();
    const qint64 to = p.bucketMs.empty() ? m_lastQuery.toMs : p.bucketMs.back() + step;
    auto* x = timeAxis(from, to, chartProblems);
    std::vector<int> below(p.bucketMs.size(), 0);
    int top = 0;
    QList<QAreaSeries*> areas;
    for (qsizetype k = 0; k < p.kinds.size() && size_t(k) < p.counts.size(); ++k) {
        const std::vector<int>& counts = p.counts[size_t(k)];
        QList<QPointF> upper, lower;
        upper.reserve(qsizetype(2 * below.size()));
        lower.reserve(qsizetype(2 * below.size()));
        for (size_t b = 0; b < below.size() && b < counts.size(); ++b) {
            const qint64 at = p.bucketMs[b];
            addStep(lower, at, at + step, below[b]);
            below[b] += counts[b];
            addStep(upper, at, at + step, below[b]);
            top = std::max(top, below[b]);
        }
        QAreaSeries* a = stepArea(upper, k == 0 ? QList<QPointF>() : lower);
        a->setName(p.kinds[k].toHtmlEscaped()); // a series' name is read as rich text
        const QBrush brush = kindBrush(int(k));
        a->setBrush(brush);
        a->setPen(QPen(brush.color().darker(130), 1));
        lstProblemsLegend->addItem(new QListWidgetItem(swatch(brush), p.kinds[k]));
        areas << a;
    }
    c->addAxis(x, Qt::AlignBottom);
    QValueAxis* y = countAxis(top, QStringLiteral("rooms"));
    c->addAxis(y, Qt::AlignLeft);
    for (QAreaSeries* a : areas) {
        addArea(c, a);
        a->attachAxis(x);
        a->attachAxis(y);
        connect(a, &QAreaSeries::hovered, this, [this, step](const QPointF& at, bool on) {
            if (!on) return QToolTip::hideText();
            const fleetProblems& p = m_shown.problems;
            if (p.bucketMs.empty()) return;
            const qint64 b = (qint64(at.x()) - p.bucketMs.front()) / step;
            if (b < 0 || size_t(b) >= p.bucketMs.size()) return;
            QStringList lines{utc(p.bucketMs[size_t(b)], step == hourMs ? "yyyy-MM-dd hh:mm UTC" : "yyyy-MM-dd")};
            for (qsizetype k = 0; k < p.kinds.size() && size_t(k) < p.counts.size(); ++k)
                if (const int n = p.counts[size_t(k)][size_t(b)])
                    lines << QStringLiteral("%1: %2 %3").arg(p.kinds[k]).arg(n).arg(n == 1 ? "room" : "rooms");
            showTipOver(chartProblems, lines);
        });
    }
    lstProblemsLegend->setVisible(!areas.isEmpty());
}

void frmFleetCharts::fillUsage(const fleetCharts& f)
{
    QChart* c = chartUsage->chart();
    clearChart(c);
    const qint64 from = f.usage.empty() ? m_lastQuery.fromMs : f.usage.front().dayMs;
    const qint64 to = f.usage.empty() ? m_lastQuery.toMs : f.usage.back().dayMs + dayMs;
    auto* x = timeAxis(from, to, chartUsage);
    QList<QPointF> pts;
    pts.reserve(qsizetype(2 * f.usage.size()));
    double top = 0;
    for (const fleetUsageDay& d : f.usage) {
        addStep(pts, d.dayMs, d.dayMs + dayMs, d.onHours);
        top = std::max(top, d.onHours);
    }
    c->addAxis(x, Qt::AlignBottom);
    QValueAxis* y = countAxis(top, QStringLiteral("hours"));
    c->addAxis(y, Qt::AlignLeft);
    if (pts.isEmpty()) return;
    QAreaSeries* a = stepArea(pts, {});
    a->setName(QStringLiteral("Projector-on hours"));
    addArea(c, a);
    a->attachAxis(x);
    a->attachAxis(y);
    connect(a, &QAreaSeries::hovered, this, [this](const QPointF& at, bool on) {
        if (!on) return QToolTip::hideText();
        const qint64 day = qint64(at.x()) - ((qint64(at.x()) % dayMs) + dayMs) % dayMs;
        for (const fleetUsageDay& d : m_shown.usage)
            if (d.dayMs == day)
                return showTipOver(chartUsage, {utc(d.dayMs, "yyyy-MM-dd"),
                                                QStringLiteral("%1 projector-on hours").arg(d.onHours, 0, 'f', 1)});
    });
}

void frmFleetCharts::fillOutages(const fleetCharts& f)
{
    QChart* c = chartOutages->chart();
    clearChart(c);
    // The most at the top: the bars are laid from the bottom up.
    const int n = int(f.outages.size());
    QStringList hosts;
    auto* set = new QBarSet(QStringLiteral("Outage minutes"));
    double top = 0;
    for (int i = n - 1; i >= 0; --i) {
        // The axis's labels read rich text.
        hosts << f.outages[size_t(i)].host.toHtmlEscaped();
        *set << f.outages[size_t(i)].minutes;
        top = std::max(top, f.outages[size_t(i)].minutes);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    auto* rooms = new QBarCategoryAxis;
    rooms->append(hosts);
    rooms->setLabelsFont(smallFont(chartOutages->font()));
    c->addSeries(series);
    c->addAxis(rooms, Qt::AlignLeft);
    QValueAxis* minutes = countAxis(top, QStringLiteral("minutes without an answer"));
    c->addAxis(minutes, Qt::AlignBottom);
    series->attachAxis(rooms);
    series->attachAxis(minutes);
    auto hostAt = [this](int index) {
        const int n = int(m_shown.outages.size());
        return index >= 0 && index < n ? &m_shown.outages[size_t(n - 1 - index)] : nullptr;
    };
    connect(set, &QBarSet::clicked, this, [this, hostAt](int index) {
        if (const fleetOutage* o = hostAt(index)) emit roomClicked(o->host);
    });
    connect(set, &QBarSet::hovered, this, [this, hostAt](bool on, int index) {
        if (!on) return QToolTip::hideText();
        if (const fleetOutage* o = hostAt(index))
            showTipOver(chartOutages,
                        {o->host, QStringLiteral("%1 minutes without an answer").arg(o->minutes, 0, 'f', 1),
                         QStringLiteral("Click for the room's history")});
    });
}

void frmFleetCharts::fillLamps(const fleetCharts& f)
{
    m_lampModel->setLamps(f.lamps);
    QChart* c = chartLampsDue->chart();
    clearChart(c);
    const qint64 now = m_lastQuery.nowMs;
    const QDate today = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).date();
    const qint64 lastShown =
        QDateTime(QDate(today.year(), today.month(), 1).addMonths(dueMonthsShown), QTime(0, 0), Qt::UTC)
            .toMSecsSinceEpoch();
    auto nextMonth = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).addMonths(1).toMSecsSinceEpoch();
    };
    // A bar for every month from the first lamp due on, none left out for having no lamp:
    // bars side by side are months one after the other. barMonths: the start of each
    // bar's month, lastShown for the bar of the months after.
    QStringList months;
    std::vector<qint64> barMonths;
    auto* set = new QBarSet(QStringLiteral("Lamps due"));
    int later = 0;
    double top = 0;
    for (const lampsDueMonth& m : f.dueByMonth) {
        if (m.monthMs >= lastShown) {
            later += m.lamps;
            continue;
        }
        for (qint64 gap = barMonths.empty() ? m.monthMs : nextMonth(barMonths.back()); gap < m.monthMs;
             gap = nextMonth(gap)) {
            months << utc(gap, "MMM yy");
            barMonths.push_back(gap);
            *set << 0;
        }
        months << utc(m.monthMs, "MMM yy");
        barMonths.push_back(m.monthMs);
        *set << m.lamps;
        top = std::max(top, double(m.lamps));
    }
    if (later > 0) {
        months << QStringLiteral("Later");
        barMonths.push_back(lastShown);
        *set << later;
        top = std::max(top, double(later));
    }
    auto* series = new QBarSeries;
    series->append(set);
    // The bars' months labelled across, each label over a span of bars as wide as it
    // needs: every month while they fit, every second, third, sixth or twelfth beyond (two
    // years of months would otherwise be cut to nothing). The tip names each bar's month.
    auto* axis = new QCategoryAxis;
    axis->setLabelsFont(smallFont(chartLampsDue->font()));
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    axis->setGridLineVisible(false);
    const qsizetype bars = months.size();
    const QFontMetricsF labelMetrics(axis->labelsFont());
    qreal widest = 0;
    for (const QString& m : months) widest = std::max(widest, labelMetrics.horizontalAdvance(m));
    // The plot's width once laid out, else the view's less the value axis's room.
    const qreal plotWidth = c->plotArea().width() > 0 ? c->plotArea().width() : qreal(chartLampsDue->width() - 90);
    const qreal slot = std::max(1.0, plotWidth / qreal(std::max<qsizetype>(bars, 1)));
    int step = 1;
    for (int s : {1, 2, 3, 6, 12}) {
        step = s;
        if (slot * s >= widest + 12) break;
    }
    axis->setRange(-0.5, qreal(bars) - 0.5);
    axis->setStartValue(-0.5);
    // "Later" stands alone, after the months; a last span shorter than the others joins the
    // one before it, so that no label has less room than it needs.
    const qsizetype monthBars = later > 0 ? bars - 1 : bars;
    for (qsizetype i = 0; i < monthBars; i += step) {
        const qsizetype end = monthBars - (i + step) < step ? monthBars : i + step;
        axis->append(months[i], qreal(end) - 0.5);
        if (end == monthBars) break;
    }
    if (later > 0) axis->append(months.last(), qreal(bars) - 0.5);
    c->addSeries(series);
    c->addAxis(axis, Qt::AlignBottom);
    QValueAxis* y = countAxis(top, QStringLiteral("lamps"));
    c->addAxis(y, Qt::AlignLeft);
    series->attachAxis(axis);
    series->attachAxis(y);
    connect(set, &QBarSet::hovered, this, [this, lastShown, barMonths, nextMonth](bool on, int index) {
        if (!on) return QToolTip::hideText();
        if (index < 0 || size_t(index) >= barMonths.size()) return;
        // The month's lamps, from the plan (soonest first).
        const qint64 from = barMonths[size_t(index)];
        const qint64 to = from == lastShown ? LLONG_MAX : nextMonth(from);
        const QString caption = from == lastShown ? QStringLiteral("Later") : utc(from, "MMMM yyyy");
        QStringList names;
        int count = 0;
        for (const lampPlanEntry& e : m_shown.lamps) {
            if (e.dueMs == 0 || e.dueMs >= to) break;
            if (e.dueMs < from) continue;
            if (++count <= tipHosts) names << e.host;
        }
        QStringList lines{QStringLiteral("%1: %2 %3 due").arg(caption).arg(count).arg(count == 1 ? "lamp" : "lamps")};
        lines << names;
        if (count > tipHosts) lines << QStringLiteral("and %1 more").arg(count - tipHosts);
        showTipOver(chartLampsDue, lines);
    });
}
