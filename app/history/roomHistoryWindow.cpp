/*
 * Shows one room's history in a window: a bar to choose the range and save a picture or CSV, and
 * two charts, each with a list beside it as its legend. The upper chart holds the power,
 * reachability and input bands with event and alert marks; the lower one holds lamp hours and the
 * lamp maximum. Each question goes to the historySource for the range's span, and the answer goes
 * to a historyPlot. The window then draws what the plot gives back: the bands through a graphics
 * item painted over the upper chart's plot, the marks and lines through chart series. Both chart
 * views report the wheel, a drag and the pointer through callbacks that zoom or pan the one plot
 * and redraw both charts, so they always show the same view. Answers to questions that a later one
 * has replaced are dropped, and refreshes made while a question is out become one more question.
 */
#include "app/history/roomHistoryWindow.h"

#include "app/window/exportFile.h"
#include "app/history/historyTimeAxis.h"
#include "app/window/screenFit.h"
#include "history/historySource.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <array>

namespace {

// Marks no closer than this many pixels: each is an item of its own to the chart.
constexpr int markPixels = 8;
// The charts' plot areas keep the same left and right edges, so that one time is at one x
// in both.
constexpr int plotLeft = 96, plotRight = 40, plotTop = 8, plotBottom = 8, timeLabels = 28, legendWidth = 180;

// The band lanes of the upper chart, bottom to top: y from lane to lane + 1.
constexpr std::array<std::pair<historyLane, const char*>, 4> lanes{{
    {historyLane::events, "Events"},
    {historyLane::input, "Input"},
    {historyLane::reach, "Reachability"},
    {historyLane::power, "Power"},
}};

// A lane's y base is its index in lanes, from events at 0 up to power at 3; the lamp is not in the
// array and gets 0.
double laneBase(historyLane lane)
{
    for (size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i].first == lane) return double(i);
    return 0;
}

QColor bandColour(historyLane lane, qint64 value)
{
    // Reachability is green for value 0 and red for any other value.
    if (lane == historyLane::reach) return value == 0 ? QColor(0x9c, 0xd6, 0x9c) : QColor(0xd7, 0x26, 0x26);
    if (lane == historyLane::power) {
        static const QColor power[] = {QColor(0xa0, 0xa0, 0xa0), QColor(0xf2, 0xb1, 0x34), QColor(0xf0, 0x8c, 0x1e),
                                       QColor(0x2e, 0x9e, 0x44), QColor(0x5b, 0x7f, 0xc4), QColor(0xa3, 0x4f, 0xbf),
                                       QColor(0x70, 0x50, 0x30), QColor(0x40, 0x40, 0x40)};
        // Power values 0 to 7 index the table, and any other value is black.
        return value >= 0 && value < 8 ? power[value] : QColor(Qt::black);
    }
    static const QColor inputs[] = {QColor(0x4e, 0x79, 0xa7), QColor(0xf2, 0x8e, 0x2b), QColor(0x76, 0xb7, 0xb2),
                                    QColor(0xed, 0xc9, 0x48), QColor(0xb0, 0x7a, 0xa1), QColor(0xff, 0x9d, 0xa7),
                                    QColor(0x9c, 0x75, 0x5f), QColor(0xba, 0xb0, 0xac)};
    // Any input value gets a colour from its magnitude modulo 8: -3 and 3 both take entry 3, and 9
    // takes entry 1.
    return inputs[size_t(value < 0 ? -value : value) % 8];
}

// A legend: the series' names as plain text (an input's name is the device's), each beside
// its colour.
QListWidget* legendList(const QString& name, QWidget* parent)
{
    auto* l = new QListWidget(parent);
    l->setObjectName(name);
    l->setFixedWidth(legendWidth);
    l->setFrameShape(QFrame::NoFrame);
    // Items can be neither selected nor focused: the list only shows swatches beside names.
    l->setSelectionMode(QAbstractItemView::NoSelection);
    l->setFocusPolicy(Qt::NoFocus);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    return l;
}

// What a legend's swatch shows: a band's colour, a line (dashed) or a mark's shape, so that
// a mark is not taken for a band of the same colour.
enum class swatchKind { band, line, dashed, circle, triangle };

void addLegend(QListWidget* l, const QString& text, const QColor& colour, swatchKind kind = swatchKind::band)
{
    // A 14-pixel transparent square, so that the swatch of a line or a mark shows only its stroke
    // or shape.
    QPixmap swatch(14, 14);
    swatch.fill(Qt::transparent);
    QPainter p(&swatch);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case swatchKind::line:
    case swatchKind::dashed:
        p.setPen(QPen(colour, 2, kind == swatchKind::dashed ? Qt::DashLine : Qt::SolidLine));
        p.drawLine(0, 7, 14, 7);
        break;
    case swatchKind::circle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(2.5, 2.5, 9, 9));
        break;
    case swatchKind::triangle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(QPolygonF({QPointF(7, 1.5), QPointF(13, 12.5), QPointF(1, 12.5)}));
        break;
    // A band's swatch is a filled square with a one-pixel margin.
    default: p.fillRect(1, 1, 12, 12, colour);
    }
    // Painting on the pixmap ends before it is turned into the item's icon.
    p.end();
    l->addItem(new QListWidgetItem(QIcon(swatch), text));
}

} // namespace

// The band lanes, drawn as rectangles over the chart's plot: as area series the same
// stretches cost the raster engine a filled polygon each, several times the whole draw.
class historyBandsItem : public QGraphicsItem {
public:
    // A child of the chart, so it lives in the chart's scene; its z value keeps it above the grid
    // and below the scatter marks.
    explicit historyBandsItem(QChart* chart) : QGraphicsItem(chart), m_chart(chart)
    {
        setZValue(2.5); // over the grid, under the marks
        // boundingRect is the plot area, so a change of the plot area has to be announced with
        // prepareGeometryChange before the item is repainted there.
        QObject::connect(chart, &QChart::plotAreaChanged, chart, [this] {
            prepareGeometryChange();
            update();
        });
    }
    // Takes the view and the drawn bands in one call, so a repaint never pairs one view with bands
    // computed for another.
    void show(historySpan view, std::map<historyLane, std::vector<historyBandDraw>> bands)
    {
        m_view = view;
        m_drawn = std::move(bands);
        update();
    }
    // A lane with nothing drawn gets the static empty vector, so the reference returned is always
    // valid after the call.
    const std::vector<historyBandDraw>& drawn(historyLane lane) const
    {
        static const std::vector<historyBandDraw> none;
        auto it = m_drawn.find(lane);
        return it == m_drawn.end() ? none : it->second;
    }
    QRectF boundingRect() const override { return m_chart->plotArea(); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        const QRectF area = m_chart->plotArea();
        // A view of no length would make the scale below divide by zero, so nothing is drawn.
        if (m_view.length() <= 0) return;
        p->save();
        p->setClipRect(area);
        // Pixels per millisecond: a day on a 1000-pixel plot is about 1.16e-5, so an hour is about
        // 42 pixels wide.
        const double scale = area.width() / double(m_view.length());
        const double laneHeight = area.height() / double(lanes.size());
        auto xOf = [&](qint64 t) { return area.left() + double(t - m_view.fromMs) * scale; };
        for (const auto& [lane, bands] : m_drawn) {
            // A lane's band covers 0.12 to 0.88 of its height. With a 50-pixel lane, power (base
            // 3) has its top 194 pixels above the bottom and is 38 pixels high.
            const double top = area.bottom() - (laneBase(lane) + 0.88) * laneHeight, height = 0.76 * laneHeight;
            // The traces over the runs, along the lane's foot: what else a column held.
            for (bool traces : {false, true})
                for (const historyBandDraw& d : bands) {
                    const QColor colour = bandColour(lane, d.value);
                    for (const historySpan& r : traces ? d.traces : d.runs) {
                        // A stretch narrower than a pixel is still drawn one pixel wide, so that a
                        // brief value stays visible.
                        const double x0 = xOf(r.fromMs), w = std::max(1.0, xOf(r.toMs) - x0);
                        const QRectF band =
                            traces ? QRectF(x0, top + 0.7 * height, w, 0.3 * height) : QRectF(x0, top, w, height);
                        p->fillRect(band, colour);
                        // The input's name on its band where it fits.
                        if (!traces && lane == historyLane::input &&
                            band.width() > p->fontMetrics().horizontalAdvance(d.label) + 8) {
                            p->setPen(Qt::black);
                            p->drawText(band.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, d.label);
                        }
                    }
                }
        }
        p->restore();
    }

private:
    QChart* m_chart;
    historySpan m_view;
    std::map<historyLane, std::vector<historyBandDraw>> m_drawn;
};

// A chart of the window: its plot area placed at the shared edges; the wheel, a drag and
// the pointer over it reported in the chart's time.
class historyChartView : public QChartView {
public:
    historyChartView(const QString& name, bool timeLabelsBelow, QWidget* parent)
        : QChartView(new QChart, parent), m_below(timeLabelsBelow)
    {
        setObjectName(name);
        setRenderHint(QPainter::Antialiasing, false);
        setMouseTracking(true);
        chart()->setBackgroundRoundness(0);
        // The legend is a list beside the chart: a plot area placed by hand leaves the
        // chart's own legend nowhere sensible.
        chart()->legend()->hide();
    }

    // Set by the window before any event arrives: the wheel and drag paths call view through
    // msPerPixel without checking it.
    std::function<historySpan()> view;
    std::function<void(qint64 anchorMs, double factor)> zoom;
    std::function<void(qint64 byMs)> pan;
    // y: the value axis's value under the pointer (lanes in the band chart).
    std::function<void(qint64 atMs, double y, qint64 msPerPixel, const QPoint& globalPos)> pointer;
    std::function<void()> left; // the pointer left the chart
    // The value range that the plot's height maps to: 0 to the lane count for the bands, and 0 to
    // the lamp axis's maximum, set in each redraw.
    double yLow = 0, yHigh = 1;

    // Whole pixels of plot width, at least 1, so callers never ask for zero columns.
    int columns() const { return std::max(1, int(chart()->plotArea().width())); }
    // Both charts use the same left and right edges, so one time sits at one x in both; only the
    // chart with time labels below keeps room for them, and each side stays at least 10 pixels.
    void placePlot()
    {
        chart()->setPlotArea(QRectF(plotLeft, plotTop, std::max(10, width() - plotLeft - plotRight),
                                    std::max(10, height() - plotTop - plotBottom - (m_below ? timeLabels : 0))));
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QChartView::resizeEvent(e);
        // Placed after the base class has resized, so the plot area follows the new size.
        placePlot();
    }
    void wheelEvent(QWheelEvent* e) override
    {
        // A horizontal wheel or a view with no zoom callback is ignored and left unaccepted. The
        // factors 0.8 and 1.25 are inverses, so one notch in and one out give back the same
        // length.
        if (!zoom || e->angleDelta().y() == 0) return;
        // A notch zooms in by a fifth, or out as much.
        zoom(timeAt(e->position().x()), e->angleDelta().y() > 0 ? 0.8 : 1.25);
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Remembers where the drag starts; any button press is accepted so the chart does not act
        // on it.
        if (e->button() == Qt::LeftButton) m_dragX = e->position().x(), m_dragging = true;
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (m_dragging && (e->buttons() & Qt::LeftButton)) {
            const double dx = e->position().x() - m_dragX;
            // The drag pans by each step since the last move, not since the press. Moving 50
            // pixels right at 60,000 ms per pixel pans by -3,000,000 ms, which shows 50 minutes
            // earlier.
            m_dragX = e->position().x();
            if (pan && dx != 0) pan(-qint64(dx * msPerPixel()));
        } else if (pointer) {
            const QRectF area = chart()->plotArea();
            // The plot's bottom maps to yLow and its top to yHigh, so in the band chart a pointer
            // at y 2.5 is in the reachability lane.
            const double y = yLow + (area.bottom() - e->position().y()) / area.height() * (yHigh - yLow);
            pointer(timeAt(e->position().x()), y, qint64(msPerPixel()), e->globalPosition().toPoint());
        }
        e->accept();
    }
    void leaveEvent(QEvent* e) override
    {
        // Hides the tip as the pointer leaves, before the base class handles the event.
        if (left) left();
        QChartView::leaveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        m_dragging = false;
        e->accept();
    }

private:
    // View length over plot width: a week on 800 pixels is 756,000 ms per pixel.
    double msPerPixel() const { return double(view().length()) / chart()->plotArea().width(); }
    // Not clamped: an x left of the plot gives a time before the view's start.
    qint64 timeAt(double x) const { return view().fromMs + qint64((x - chart()->plotArea().left()) * msPerPixel()); }

    // Whether the time labels sit under this chart's plot, which placePlot leaves room for.
    bool m_below;
    bool m_dragging = false;
    double m_dragX = 0;
};

roomHistoryWindow::roomHistoryWindow(const QString& host, historySource* source, const QString& whyNone,
                                     QWidget* parent, historyRange range)
    : QWidget(parent, Qt::Window), m_host(host), m_source(source), m_range(range)
{
    setObjectName(QStringLiteral("roomHistoryWindow"));
    setProperty("host", host);
    // The window deletes itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History of %1").arg(host));

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* rangeLabel = new QLabel(QStringLiteral("&Range:"), this);
    cboHistoryRange = new QComboBox(this);
    cboHistoryRange->setObjectName(QStringLiteral("cboHistoryRange"));
    cboHistoryRange->addItems({"Day", "Week", "Month", "Year", "All"});
    // The items follow historyRange's order, so the enum's value is the combo index, and
    // activated's index converts back to a range.
    cboHistoryRange->setCurrentIndex(int(m_range));
    rangeLabel->setBuddy(cboHistoryRange);
    cmdHistoryPicture = new QPushButton(QStringLiteral("Save &Picture..."), this);
    cmdHistoryPicture->setObjectName(QStringLiteral("cmdHistoryPicture"));
    cmdHistoryText = new QPushButton(QStringLiteral("Save &CSV..."), this);
    cmdHistoryText->setObjectName(QStringLiteral("cmdHistoryText"));
    lblHistoryAsOf = new QLabel(this);
    lblHistoryAsOf->setObjectName(QStringLiteral("lblHistoryAsOf"));
    lblHistoryAsOf->setTextFormat(Qt::PlainText);
    lblHistoryAsOf->setToolTip(QStringLiteral("The room's changes are drawn as they are recorded; Refresh (F5) draws "
                                              "the time since the last one up to now"));
    cmdHistoryRefresh = new QPushButton(QStringLiteral("Re&fresh"), this);
    cmdHistoryRefresh->setObjectName(QStringLiteral("cmdHistoryRefresh"));
    // F5 refreshes, as the as-of label's tooltip says.
    cmdHistoryRefresh->setShortcut(QKeySequence::Refresh);
    bar->addWidget(rangeLabel);
    bar->addWidget(cboHistoryRange);
    bar->addSpacing(12);
    bar->addWidget(lblHistoryAsOf);
    bar->addWidget(cmdHistoryRefresh);
    bar->addStretch(1);
    bar->addWidget(cmdHistoryPicture);
    bar->addWidget(cmdHistoryText);
    layout->addLayout(bar);
    lblHistoryNote = new QLabel(this);
    lblHistoryNote->setObjectName(QStringLiteral("lblHistoryNote"));
    lblHistoryNote->setTextFormat(Qt::PlainText);
    lblHistoryNote->setWordWrap(true);
    layout->addWidget(lblHistoryNote);

    m_charts = new QWidget(this);
    m_charts->setObjectName(QStringLiteral("historyCharts"));
    auto* charts = new QGridLayout(m_charts);
    charts->setContentsMargins(0, 0, 0, 0);
    charts->setSpacing(0);
    chartBands = new historyChartView(QStringLiteral("chartBands"), false, m_charts);
    chartLamp = new historyChartView(QStringLiteral("chartLamp"), true, m_charts);
    lstBandsLegend = legendList(QStringLiteral("lstBandsLegend"), m_charts);
    lstLampLegend = legendList(QStringLiteral("lstLampLegend"), m_charts);
    charts->addWidget(chartBands, 0, 0);
    charts->addWidget(lstBandsLegend, 0, 1);
    charts->addWidget(chartLamp, 1, 0);
    charts->addWidget(lstLampLegend, 1, 1);
    charts->setRowStretch(0, 3);
    charts->setRowStretch(1, 2);
    charts->setColumnStretch(0, 1);
    layout->addWidget(m_charts, 1);

    // The tip is text, never markup: device texts are shown as they are.
    m_tip = new QLabel(this, Qt::ToolTip);
    m_tip->setObjectName(QStringLiteral("historyTip"));
    m_tip->setTextFormat(Qt::PlainText);
    m_tip->setMargin(4);
    m_tip->setStyleSheet(QStringLiteral("QLabel { background: #ffffe1; color: black; border: 1px solid #808080; }"));

    // Both views share one view, one zoom and one pan, so dragging or zooming either chart moves
    // both.
    for (historyChartView* v : {chartBands, chartLamp}) {
        v->view = [this] { return m_plot.view(); };
        v->zoom = [this](qint64 at, double f) { zoomAt(at, f); };
        v->pan = [this](qint64 by) { panBy(by); };
        v->left = [this] { m_tip->hide(); };
    }
    // One y unit per lane: the band chart runs from 0 to 4.
    chartBands->yHigh = double(lanes.size());
    m_bandsItem = new historyBandsItem(chartBands->chart());
    chartBands->pointer = [this](qint64 at, double y, qint64 perPixel, const QPoint& global) {
        // The lane is y truncated and clamped, so 3.6 is power. Marks within four pixels' time
        // count for a band-chart tip, and within one pixel for the lamp chart.
        const int lane = std::clamp(int(y), 0, int(lanes.size()) - 1);
        showTip(lanes[size_t(lane)].first, at, 4 * perPixel, global);
    };
    chartLamp->pointer = [this](qint64 at, double, qint64 perPixel, const QPoint& global) {
        showTip(historyLane::lamp, at, perPixel, global);
    };
    // Built before any answer arrives, so the axes and legends exist even with no source or while
    // the first question is out.
    buildSeries();

    connect(cboHistoryRange, &QComboBox::activated, this, [this](int i) { setRange(historyRange(i)); });
    connect(cmdHistoryPicture, &QPushButton::clicked, this, &roomHistoryWindow::savePicture);
    connect(cmdHistoryText, &QPushButton::clicked, this, &roomHistoryWindow::saveText);
    connect(cmdHistoryRefresh, &QPushButton::clicked, this, &roomHistoryWindow::refresh);
    // Opened over the window it comes from, never larger than the screen's work area.
    fitToScreen(this, QSize(960, 640), parent ? parent->window() : nullptr);

    // With no source the window only shows why: no range choice, no refresh, no connections and no
    // question.
    if (!m_source) {
        cboHistoryRange->setEnabled(false);
        cmdHistoryRefresh->setEnabled(false);
        showNote(whyNone);
        return;
    }
    // News of the room's changes in the store, and of the store back after a failure.
    connect(m_source, &historySource::historyWritten, this, [this](const QSet<QString>& hosts) {
        // Only writes for this room refresh it.
        if (hosts.contains(m_host)) refresh();
    });
    connect(m_source, &historySource::inUse, this, &roomHistoryWindow::refresh);
    showNote(QStringLiteral("Reading the history..."));
    // The first answer is not told to keep a view, so it shows the whole range.
    ask(false);
}

roomHistoryWindow::~roomHistoryWindow() = default;

// What the bands item shows for a lane, as last handed to it by redraw.
const std::vector<historyBandDraw>& roomHistoryWindow::drawnBands(historyLane lane) const
{
    return m_bandsItem->drawn(lane);
}

// A new range drops any queued refresh. Asking raises m_asked, which discards an answer still out
// for the old range; the new answer shows the whole range.
void roomHistoryWindow::setRange(historyRange r)
{
    m_range = r;
    cboHistoryRange->setCurrentIndex(int(r));
    m_again = false;
    if (m_source) ask(false);
}

void roomHistoryWindow::refresh()
{
    if (!m_source) return;
    // A room changing every second asks once per answer, never a queue of questions.
    if (m_out) m_again = true;
    else ask(true);
}

// Each question takes a new number, and an answer is used only when its number is still the
// latest, so a slow answer to an older question never overwrites a newer one.
void roomHistoryWindow::ask(bool keepView)
{
    if (!m_source) return;
    const quint64 asked = ++m_asked;
    m_out = true;
    const historySpan span = historyPlot::querySpan(m_range, m_source->historyNow());
    m_source->queryRoom(m_host, span.fromMs, span.toMs, this, [this, asked, keepView](const roomHistory& h) {
        if (asked != m_asked) return;
        m_out = false;
        take(h, keepView);
        // exchange clears the flag and reports whether refreshes came while the question was out;
        // any number of them leads to one question that keeps the view.
        if (std::exchange(m_again, false)) ask(true);
    });
}

// An empty text shows the charts and allows saving; any text hides the charts and disables both
// saves.
void roomHistoryWindow::showNote(const QString& text)
{
    lblHistoryNote->setText(text);
    lblHistoryNote->setVisible(!text.isEmpty());
    const bool charts = text.isEmpty();
    m_charts->setVisible(charts);
    cmdHistoryPicture->setEnabled(charts);
    cmdHistoryText->setEnabled(charts);
}

void roomHistoryWindow::take(const roomHistory& h, bool keepView)
{
    // m_shown is cleared so the next answer shows its whole range even if it was asked to keep the
    // view.
    if (!h.available) {
        // Said in the window, which stays open: another range asks again.
        m_shown = false;
        lblHistoryAsOf->clear();
        showNote(QStringLiteral("History unavailable: %1")
                     .arg(h.error.isEmpty() ? QStringLiteral("the store cannot be used.") : h.error));
        emit drawn();
        return;
    }
    // The old view and limits are taken before setHistory replaces them; they are needed to decide
    // the kept view.
    const historySpan view = m_plot.view(), limits = m_plot.limits();
    m_plot.setHistory(h, m_source ? m_source->historyNow() : h.toMs);
    if (keepView && m_shown) {
        // The operator's zoom and pan stay; a view showing the newest time moves on with it.
        const historySpan now = m_plot.limits();
        // A view that reached the old end slides with the data: a two-hour view ending at 10:00
        // becomes 08:05 to 10:05 when the end moves to 10:05. Any other view stays, and setView
        // keeps it inside the new limits.
        m_plot.setView(view.toMs >= limits.toMs ? historySpan{now.toMs - view.length(), now.toMs} : view);
    }
    m_shown = true;
    lblHistoryAsOf->setText(QStringLiteral("As of ") + historyPlot::timeText(m_plot.limits().toMs));
    showNote(QString());
    // Rebuilt on each answer because the legend lists the values the new history holds.
    buildSeries();
    redraw();
    emit drawn();
}

void roomHistoryWindow::buildSeries()
{
    QChart* bands = chartBands->chart();
    QChart* lamp = chartLamp->chart();
    bands->removeAllSeries();
    lamp->removeAllSeries();
    lstBandsLegend->clear();
    lstLampLegend->clear();
    // removeAllSeries deletes the series, but removeAxis gives each axis back to the caller, so
    // the axes are deleted here.
    for (QAbstractAxis* a : bands->axes()) bands->removeAxis(a), delete a;
    for (QAbstractAxis* a : lamp->axes()) lamp->removeAxis(a), delete a;

    m_bandsTime = newHistoryTimeAxis();
    // The band chart's time axis only places the grid; its labels show once, under the lamp chart.
    m_bandsTime->setLabelsVisible(false);
    bands->addAxis(m_bandsTime, Qt::AlignBottom);
    auto* laneAxis = new QCategoryAxis;
    laneAxis->setRange(0, double(lanes.size()));
    laneAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    // Each category ends at i + 1, so its label is centred in lane i.
    for (size_t i = 0; i < lanes.size(); ++i) laneAxis->append(QString::fromLatin1(lanes[i].second), double(i + 1));
    bands->addAxis(laneAxis, Qt::AlignLeft);

    m_lampTime = newHistoryTimeAxis();
    lamp->addAxis(m_lampTime, Qt::AlignBottom);
    m_lampAxis = new QValueAxis;
    m_lampAxis->setTitleText(QStringLiteral("Lamp hours"));
    lamp->addAxis(m_lampAxis, Qt::AlignLeft);

    // Attaches the series to every axis the chart has, so both axes must be added before any
    // series.
    auto attach = [](QChart* c, QAbstractSeries* s) {
        c->addSeries(s);
        for (QAbstractAxis* a : c->axes()) s->attachAxis(a);
    };
    // With one column, drawBands gives one entry per value held in the view, in order of value,
    // which is what the legend lists.
    for (historyLane lane : {historyLane::power, historyLane::reach, historyLane::input})
        for (const historyBandDraw& d : m_plot.drawBands(lane, 1))
            addLegend(lstBandsLegend, d.label, bandColour(lane, d.value));
    auto marks = [&](const QString& name, QScatterSeries::MarkerShape shape, qreal size, const QColor& colour) {
        auto* s = new QScatterSeries;
        s->setName(name);
        s->setMarkerShape(shape);
        s->setMarkerSize(size);
        s->setColor(colour);
        attach(bands, s);
        return s;
    };
    m_events = marks(QStringLiteral("Events"), QScatterSeries::MarkerShapeCircle, 9, QColor(0x8e, 0x1b, 0x6b));
    m_alerts = marks(QStringLiteral("Alerts"), QScatterSeries::MarkerShapeTriangle, 11, QColor(0xf0, 0x8c, 0x1e));
    addLegend(lstBandsLegend, m_events->name(), m_events->color(), swatchKind::circle);
    addLegend(lstBandsLegend, m_alerts->name(), m_alerts->color(), swatchKind::triangle);

    m_lampHours = new QLineSeries;
    m_lampHours->setName(QStringLiteral("Lamp hours"));
    m_lampHours->setPen(QPen(QColor(0x4e, 0x79, 0xa7), 2));
    attach(lamp, m_lampHours);
    m_lampMax = new QLineSeries;
    m_lampMax->setName(QStringLiteral("Lamp maximum"));
    m_lampMax->setPen(QPen(QColor(0xd7, 0x26, 0x26), 1.5, Qt::DashLine));
    attach(lamp, m_lampMax);
    addLegend(lstLampLegend, m_lampHours->name(), m_lampHours->pen().color(), swatchKind::line);
    addLegend(lstLampLegend, m_lampMax->name(), m_lampMax->pen().color(), swatchKind::dashed);
    // The plot area is set again by hand after the axes change, keeping the shared edges.
    chartBands->placePlot();
    chartLamp->placePlot();
}

void roomHistoryWindow::redraw()
{
    const historySpan v = m_plot.view();
    // Both time axes are ticked for the lamp chart's width; the charts share their left and right
    // edges, so the widths match.
    for (QCategoryAxis* a : {m_bandsTime, m_lampTime}) setHistoryTimeSpan(a, v, chartLamp->chart()->plotArea().width());

    const int columns = chartBands->columns();
    std::map<historyLane, std::vector<historyBandDraw>> bands;
    for (historyLane lane : {historyLane::power, historyLane::reach, historyLane::input})
        bands[lane] = m_plot.drawBands(lane, columns);
    m_bandsItem->show(v, std::move(bands));
    auto marks = [&](QScatterSeries* s, bool alerts, double y) {
        QList<QPointF> pts;
        // One mark at most every markPixels: 800 columns allow 100 marks per series.
        for (qint64 t : m_plot.drawMarks(alerts, columns / markPixels)) pts << QPointF(double(t), y);
        s->replace(pts);
    };
    // Events sit lower and alerts higher in the events lane, so the two kinds do not cover each
    // other.
    marks(m_events, false, laneBase(historyLane::events) + 0.35);
    marks(m_alerts, true, laneBase(historyLane::events) + 0.7);

    const int lampColumns = chartLamp->columns();
    const std::vector<QPointF> hours = m_plot.drawLine(false, lampColumns);
    const std::vector<QPointF> max = m_plot.drawLine(true, lampColumns);
    // The axis must cover the higher of the two lines; with no lamp read in the view, top stays 0.
    double top = 0;
    for (const QPointF& p : hours) top = std::max(top, p.y());
    for (const QPointF& p : max) top = std::max(top, p.y());
    m_lampHours->replace(QList<QPointF>(hours.begin(), hours.end()));
    m_lampMax->replace(QList<QPointF>(max.begin(), max.end()));
    // Round steps (0, 500, 1000...) read better than a fraction of the maximum; no lamp
    // read in the view is said, over an axis of 0 and 1.
    setWholeSteps(m_lampAxis, top * 1.08);
    // Half a step over the top one: the chart leaves out a label near the plot's top edge,
    // and with no lamp read the axis would show its 0 alone.
    m_lampAxis->setMax(m_lampAxis->max() + m_lampAxis->tickInterval() / 2);
    // Pointer heights over the lamp chart map to the axis just set.
    chartLamp->yHigh = m_lampAxis->max();
    const bool none = hours.empty() && max.empty();
    // The third legend item is the note. It is added only when there are no points and it is
    // missing, and removed only when points exist and it is present; buildSeries clears the list,
    // so the count starts at two again.
    if (none != (lstLampLegend->count() > 2)) {
        if (none) lstLampLegend->addItem(QStringLiteral("No lamp hours read in this view"));
        else delete lstLampLegend->takeItem(2);
    }
}

void roomHistoryWindow::zoomAt(qint64 anchorMs, double factor)
{
    m_plot.zoom(anchorMs, factor);
    redraw();
}

void roomHistoryWindow::panBy(qint64 ms)
{
    m_plot.pan(ms);
    redraw();
}

void roomHistoryWindow::showTip(historyLane lane, qint64 atMs, qint64 slackMs, const QPoint& globalPos)
{
    const QString text = m_plot.tipAt(lane, atMs, slackMs);
    // An empty tip text means nothing is under the pointer, so the tip is hidden.
    if (text.isEmpty()) return m_tip->hide();
    m_tip->setText(text);
    // Sized as shown (a tip window takes the tips' font when it is shown), then placed
    // whole on the screen: the newest times are at the charts' right end.
    m_tip->show();
    m_tip->adjustSize();
    m_tip->move(tipPlace(m_tip->frameGeometry().size(), globalPos));
}

// Names the room and the view's first and last time, in local time.
QString roomHistoryWindow::pictureTitle() const
{
    const historySpan v = m_plot.view();
    return QStringLiteral("History of %1, %2 to %3")
        .arg(m_host, historyPlot::timeText(v.fromMs), historyPlot::timeText(v.toMs));
}

void roomHistoryWindow::savePicture()
{
    // The charts under a title naming the room and the time they show (also kept as the
    // picture's own title), so that a picture passed on says what it is.
    const QPixmap charts = m_charts->grab();
    const QString title = pictureTitle();
    QFont font = this->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    // The title band is the bold font's height plus 12 pixels, above the grabbed charts.
    const int band = QFontMetrics(font).height() + 12;
    QImage picture(charts.width(), charts.height() + band, QImage::Format_RGB32);
    picture.fill(palette().color(QPalette::Window));
    {
        QPainter p(&picture);
        p.setFont(font);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(8, 0, charts.width() - 16, band), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   title);
        p.drawPixmap(0, band, charts);
    }
    // Stored as the PNG's own Title text, so the picture names itself outside this window too.
    picture.setText(QStringLiteral("Title"), title);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Any slash in the host becomes an underscore in the suggested file name: a/b gives
    // a_b-history.png.
    saveExport(this, "Save Room History as ", QString(), "PNG pictures (*.png)|*.png", ".png",
               QString(m_host).replace(u'/', u'_') + "-history.png", png);
}

void roomHistoryWindow::saveText()
{
    // The CSV covers the plot's range as historyPlot::csv builds it.
    saveExport(this, "Save Room History as ", QString(), "Comma seperated values (*.csv)|*.csv", ".csv",
               QString(m_host).replace(u'/', u'_') + "-history.csv", m_plot.csv());
}
