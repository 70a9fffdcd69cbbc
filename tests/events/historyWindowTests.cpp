// A room's history window: its drawing rules without a window (bands from change points,
// the range's zoom and pan, a year cut down to the pixels, tips, the CSV text), and the real
// window reached as the operator reaches it (right-click a row > History..., View > History
// of Selected Room) over a day a simulated room (127.0.23.170; .171 on a real X server) was
// scripted through with the history's clock driven by the test: the bands drawn are what
// the room did, the wheel and a drag move both charts' shared time axis, the tip tells what
// and when, the CSV reads back, the picture is saved; a damaged store is said in the
// window, once.
#include "eventsTestSupport.h"
#include "tests/support/waitUntil.h"
#include "app/window/frmVistrel.h"
#include "app/history/historyPlot.h"
#include "app/history/roomHistoryWindow.h"
#include "app/events/vistrelEvents.h"
#include "platform/settingsStore.h"
#include "roomlist/gridAdapter.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QListWidget>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

#include <sys/stat.h>

using namespace eventstest;

namespace {

constexpr qint64 minuteMs = 60 * 1000, hourMs = 60 * minuteMs, dayMs = 24 * hourMs;
constexpr qint64 t0 = 1797292800000; // 2026-12-15 00:00 UTC

historyPoint pt(qint64 at, qint64 v, const QString& text = {}) { return {at, v, text}; }

// A comma-separated file read back: fields unquoted, doubled quotes made single.
QList<QStringList> readCsv(const QByteArray& bytes)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') field += c, ++i;
            else if (c == u'"') quoted = false;
            else field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field, field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << field, field.clear();
            rows << row, row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "the last line is not ended";
    return rows;
}

roomHistory dayOfRoom()
{
    roomHistory h;
    h.host = "10.0.0.1";
    h.fromMs = t0;
    h.toMs = t0 + dayMs;
    h.power = {pt(t0, 0), pt(t0 + 8 * hourMs, 1), pt(t0 + 8 * hourMs + 30000, 3), pt(t0 + 16 * hourMs, 0)};
    h.reach = {pt(t0, 0), pt(t0 + 12 * hourMs, 3), pt(t0 + 12 * hourMs + 20 * minuteMs, 0)};
    h.input = {pt(t0, 1, "PC"), pt(t0 + 9 * hourMs, 3, "=Doc, \"Cam\"")};
    h.lampHours = {pt(t0, 1200), pt(t0 + 9 * hourMs, 1201), pt(t0 + 10 * hourMs, 1202)};
    h.lampMax = {pt(t0, 3000)};
    h.alerts = {pt(t0 + 14 * hourMs, 1, "Help Button Pressed!"),
                pt(t0 + 14 * hourMs + 5 * minuteMs, 0, "Help Button Pressed!")};
    eventRecord e;
    e.host = h.host;
    e.kind = "HTTP Timout";
    e.detail = "no answer <b>";
    e.opened = QDateTime::fromMSecsSinceEpoch(t0 + 12 * hourMs + minuteMs, Qt::UTC);
    e.cleared = QDateTime::fromMSecsSinceEpoch(t0 + 12 * hourMs + 20 * minuteMs, Qt::UTC);
    h.events = {e};
    return h;
}

} // namespace

void PrintTo(const historyTick& t, std::ostream* os)
{
    *os << QDateTime::fromMSecsSinceEpoch(t.atMs, Qt::UTC).toString(Qt::ISODate).toStdString() << " \""
        << t.label.toStdString() << '"';
}

// The bands of a series and what the pixels keep of them: each column shows the value
// that held most of it at full height, ending where that value did; what else it held is
// a trace of whole columns; the last stretch runs to the end of what is known (now).
TEST(historyPlot, bandsFollowTheChangePointsAndKeepToThePixels)
{
    historyPlot p;
    p.setHistory(dayOfRoom(), t0 + 20 * hourMs);
    EXPECT_EQ(p.limits(), (historySpan{t0, t0 + 20 * hourMs})); // nothing drawn past now
    using spans = std::vector<historySpan>;
    const auto power = p.drawBands(historyLane::power, 1200); // a minute a column
    ASSERT_EQ(power.size(), 3u);
    EXPECT_EQ(power[0].label, "Off");
    EXPECT_EQ(power[0].runs, (spans{{t0, t0 + 8 * hourMs}, {t0 + 16 * hourMs, t0 + 20 * hourMs}}));
    EXPECT_TRUE(power[0].traces.empty());
    // Warm1's 30 s and On's first 30 s share a column: the first of equals shows.
    EXPECT_EQ(power[1].label, "Warm1");
    EXPECT_EQ(power[1].runs, (spans{{t0 + 8 * hourMs, t0 + 8 * hourMs + 30000}}));
    EXPECT_EQ(power[2].runs, (spans{{t0 + 8 * hourMs + minuteMs, t0 + 16 * hourMs}}));
    EXPECT_EQ(power[2].traces, (spans{{t0 + 8 * hourMs, t0 + 8 * hourMs + minuteMs}}));
    const auto reach = p.drawBands(historyLane::reach, 1200);
    ASSERT_EQ(reach.size(), 2u);
    EXPECT_EQ(reach[1].label, "Timeout");
    EXPECT_EQ(reach[1].runs, (spans{{t0 + 12 * hourMs, t0 + 12 * hourMs + 20 * minuteMs}}));
    // At an hour a column, two short outages of the noon hour are traces under an answering
    // band that goes on unbroken.
    roomHistory h = dayOfRoom();
    h.reach.insert(h.reach.end() - 1,
                   {pt(t0 + 12 * hourMs + 10 * minuteMs, 0), pt(t0 + 12 * hourMs + 15 * minuteMs, 2)});
    p.setHistory(h, t0 + 20 * hourMs);
    const auto coarse = p.drawBands(historyLane::reach, 20);
    ASSERT_EQ(coarse.size(), 3u);
    EXPECT_EQ(coarse[0].runs, (spans{{t0, t0 + 20 * hourMs}}));
    EXPECT_TRUE(coarse[1].runs.empty());
    EXPECT_EQ(coarse[1].traces, (spans{{t0 + 12 * hourMs, t0 + 13 * hourMs}}));
    EXPECT_EQ(coarse[2].traces, (spans{{t0 + 12 * hourMs, t0 + 13 * hourMs}}));
    const auto input = p.drawBands(historyLane::input, 100);
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(input[1].label, "3: =Doc, \"Cam\"");
}

// One rule of what a series held when, for the bands drawn and the tips alike: a change
// overtaken at its own time holds no stretch, the last runs to now, a view or a time gets
// the stretches that reach into it, whole.
TEST(historyPlot, theBandsAndTheTipsReadTheStretchesOneWay)
{
    roomHistory h;
    h.fromMs = t0;
    h.toMs = t0 + dayMs;
    h.power = {pt(t0, 0), pt(t0 + hourMs, 1), pt(t0 + hourMs, 3), pt(t0 + 2 * hourMs, 0)};
    historyPlot p;
    p.setHistory(h, t0 + 3 * hourMs);
    auto spans = [](const std::vector<historyBand>& b) {
        std::vector<std::tuple<qint64, qint64, qint64>> out;
        for (const historyBand& x : b) out.emplace_back(x.fromMs - t0, x.toMs - t0, x.value);
        return out;
    };
    using S = std::vector<std::tuple<qint64, qint64, qint64>>;
    const qint64 end = t0 + 3 * hourMs;
    EXPECT_EQ(spans(historyPlot::bands(h.power, end)),
              (S{{0, hourMs, 0}, {hourMs, 2 * hourMs, 3}, {2 * hourMs, 3 * hourMs, 0}}));
    EXPECT_EQ(spans(historyPlot::bands(h.power, end, t0 + 90 * minuteMs, t0 + 150 * minuteMs)),
              (S{{hourMs, 2 * hourMs, 3}, {2 * hourMs, 3 * hourMs, 0}}));
    EXPECT_EQ(spans(historyPlot::bands(h.power, end, t0 + 3 * hourMs, t0 + 4 * hourMs)), S{});
    // The tips say the same stretches; the bands drawn hold them.
    EXPECT_EQ(p.tipAt(historyLane::power, t0 + hourMs, 0),
              "Power: On\n" + historyPlot::timeText(t0 + hourMs) + " to " + historyPlot::timeText(t0 + 2 * hourMs));
    EXPECT_EQ(p.tipAt(historyLane::power, t0 + 3 * hourMs, 0), "");
    const auto drawn = p.drawBands(historyLane::power, 180); // a minute a column
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].label, "On");
    EXPECT_EQ(drawn[1].runs, (std::vector<historySpan>{{t0 + hourMs, t0 + 2 * hourMs}}));
}

// A year of a busy room: the line keeps at most four points a column, the highest and
// lowest among them, and starts and ends where the whole line does.
TEST(historyPlot, aYearOfLampHoursIsCutToWhatThePixelsShow)
{
    roomHistory h;
    h.fromMs = t0 - 365 * dayMs;
    h.toMs = t0;
    for (qint64 i = 0; i < 6000; ++i)
        h.lampHours.push_back(pt(h.fromMs + i * 5000 * 1000, 1000 + i + (i % 7 == 0 ? 50 : 0)));
    h.lampMax = {pt(h.fromMs, 3000), pt(h.fromMs + 100 * dayMs, 3500)};
    historyPlot p;
    p.setHistory(h, t0);
    const std::vector<QPointF> line = p.drawLine(false, 800);
    EXPECT_LE(line.size(), 4u * 801);
    EXPECT_GT(line.size(), 800u);
    double lo = 1e9, hi = 0, rawLo = 1e9, rawHi = 0;
    for (const QPointF& q : line) lo = std::min(lo, q.y()), hi = std::max(hi, q.y());
    for (const historyPoint& q : h.lampHours)
        rawLo = std::min(rawLo, double(q.value)), rawHi = std::max(rawHi, double(q.value));
    EXPECT_EQ(lo, rawLo);
    EXPECT_EQ(hi, rawHi);
    EXPECT_EQ(line.front(), QPointF(double(h.fromMs), 1050)); // i = 0 is a multiple of 7
    EXPECT_EQ(line.back().x(), double(t0));
    // The maximum is a step: it holds until it changes.
    const std::vector<QPointF> max = p.drawLine(true, 800);
    ASSERT_EQ(max.size(), 4u);
    EXPECT_EQ(max[1], QPointF(double(h.fromMs + 100 * dayMs), 3000));
    EXPECT_EQ(max[2], QPointF(double(h.fromMs + 100 * dayMs), 3500));
    EXPECT_EQ(max[3], QPointF(double(t0), 3500));
}

// A lamp replaced drops at once, as a step: the old lamp's last hour is not drawn as a
// slope down to the new one; the hours gained are a line through the changes.
TEST(historyPlot, aLampReplacedIsDrawnAsADrop)
{
    roomHistory h;
    h.fromMs = t0;
    h.toMs = t0 + dayMs;
    h.lampHours = {pt(t0 + hourMs, 2990), pt(t0 + 2 * hourMs, 2991), pt(t0 + 5 * hourMs, 0), pt(t0 + 6 * hourMs, 1)};
    historyPlot p;
    p.setHistory(h, t0 + 8 * hourMs);
    EXPECT_EQ(p.drawLine(false, 2000), (std::vector<QPointF>{{double(t0 + hourMs), 2990},
                                                             {double(t0 + 2 * hourMs), 2991},
                                                             {double(t0 + 5 * hourMs), 2991},
                                                             {double(t0 + 5 * hourMs), 0},
                                                             {double(t0 + 6 * hourMs), 1},
                                                             {double(t0 + 8 * hourMs), 1}}));
}

// The wheel's zoom keeps the time under the pointer in place; zoom and pan stay within the
// range and no closer than five minutes.
TEST(historyPlot, zoomAndPanStayInsideTheRange)
{
    historyPlot p;
    p.setHistory(dayOfRoom(), t0 + dayMs);
    const qint64 anchor = t0 + 6 * hourMs;
    p.zoom(anchor, 0.5);
    EXPECT_EQ(p.view(), (historySpan{t0 + 3 * hourMs, t0 + 15 * hourMs}));
    p.pan(-5 * hourMs);
    EXPECT_EQ(p.view(), (historySpan{t0, t0 + 12 * hourMs}));
    p.pan(100 * hourMs);
    EXPECT_EQ(p.view(), (historySpan{t0 + 12 * hourMs, t0 + dayMs}));
    for (int i = 0; i < 40; ++i) p.zoom(t0 + 20 * hourMs, 0.5);
    EXPECT_EQ(p.view().length(), historyPlot::minViewMs);
    p.zoom(t0, 1e6);
    EXPECT_EQ(p.view(), p.limits());
    // "All": from the first change known.
    roomHistory all = dayOfRoom();
    all.fromMs = 0;
    p.setHistory(all, t0 + dayMs);
    EXPECT_EQ(p.limits(), (historySpan{t0, t0 + dayMs}));
    EXPECT_EQ(historyPlot::querySpan(historyRange::week, t0), (historySpan{t0 - 7 * dayMs, t0 + 1}));
}

// The time axis's ticks on round times of the clock whose time the labels give: in UTC (no
// change for summer) over a zoomed view, a day, a week, 30 days, a year and all kept; in
// Berlin over the days the clock moves forward and back, where an evenly spaced step would
// leave its round hours.
TEST(historyPlot, timeTicksFallOnRoundTimesOfTheLabelsClock)
{
    auto at = [](int y, int mo, int d, int h, int mi = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toMSecsSinceEpoch();
    };
    using ticks = std::vector<historyTick>;
    const QTimeZone utc("UTC"), berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const struct {
        const char* what;
        QTimeZone zone;
        historySpan span;
        int maxTicks;
        ticks want;
    } cases[] = {
        {"20 minutes",
         utc,
         {at(2026, 12, 15, 12, 3), at(2026, 12, 15, 12, 23)},
         6,
         ticks{{at(2026, 12, 15, 12, 5), "12:05"},
               {at(2026, 12, 15, 12, 10), "12:10"},
               {at(2026, 12, 15, 12, 15), "12:15"},
               {at(2026, 12, 15, 12, 20), "12:20"}}},
        {"a day",
         utc,
         {at(2026, 12, 15, 4), at(2026, 12, 16, 4)},
         6,
         ticks{{at(2026, 12, 15, 6), "06:00"},
               {at(2026, 12, 15, 12), "12:00"},
               {at(2026, 12, 15, 18), "18:00"},
               {at(2026, 12, 16, 0), "16 Dec"}}},
        {"two days: a time with its date takes two ticks' room",
         utc,
         {at(2026, 12, 14, 0, 30), at(2026, 12, 16, 0, 30)},
         8,
         ticks{{at(2026, 12, 14, 12), "14 Dec 12:00"},
               {at(2026, 12, 15, 0), "15 Dec"},
               {at(2026, 12, 15, 12), "15 Dec 12:00"},
               {at(2026, 12, 16, 0), "16 Dec"}}},
        {"a week",
         utc,
         {at(2026, 12, 8, 10), at(2026, 12, 15, 10)},
         8,
         ticks{{at(2026, 12, 9, 0), "09 Dec"},
               {at(2026, 12, 10, 0), "10 Dec"},
               {at(2026, 12, 11, 0), "11 Dec"},
               {at(2026, 12, 12, 0), "12 Dec"},
               {at(2026, 12, 13, 0), "13 Dec"},
               {at(2026, 12, 14, 0), "14 Dec"},
               {at(2026, 12, 15, 0), "15 Dec"}}},
        {"30 days: Mondays",
         utc,
         {at(2026, 11, 15, 12), at(2026, 12, 15, 12)},
         6,
         ticks{{at(2026, 11, 16, 0), "16 Nov"},
               {at(2026, 11, 23, 0), "23 Nov"},
               {at(2026, 11, 30, 0), "30 Nov"},
               {at(2026, 12, 7, 0), "07 Dec"},
               {at(2026, 12, 14, 0), "14 Dec"}}},
        {"100 days: the 1st and the 16th",
         utc,
         {at(2026, 3, 10, 12), at(2026, 6, 18, 12)},
         13,
         ticks{{at(2026, 3, 16, 0), "16 Mar"},
               {at(2026, 4, 1, 0), "01 Apr"},
               {at(2026, 4, 16, 0), "16 Apr"},
               {at(2026, 5, 1, 0), "01 May"},
               {at(2026, 5, 16, 0), "16 May"},
               {at(2026, 6, 1, 0), "01 Jun"},
               {at(2026, 6, 16, 0), "16 Jun"}}},
        {"a year: every other month",
         utc,
         {at(2025, 12, 15, 12), at(2026, 12, 15, 12)},
         6,
         ticks{{at(2026, 1, 1, 0), "Jan 2026"},
               {at(2026, 3, 1, 0), "Mar 2026"},
               {at(2026, 5, 1, 0), "May 2026"},
               {at(2026, 7, 1, 0), "Jul 2026"},
               {at(2026, 9, 1, 0), "Sep 2026"},
               {at(2026, 11, 1, 0), "Nov 2026"}}},
        {"all since 1970",
         utc,
         {0, at(2026, 12, 15, 12)},
         8,
         ticks{{at(1970, 1, 1, 0), "1970"},
               {at(1980, 1, 1, 0), "1980"},
               {at(1990, 1, 1, 0), "1990"},
               {at(2000, 1, 1, 0), "2000"},
               {at(2010, 1, 1, 0), "2010"},
               {at(2020, 1, 1, 0), "2020"}}},
        // 29 March: 02:00 is 03:00; the local day has 23 hours, the ticks stay on 3-hour
        // marks of its clock (the first two hours apart).
        {"Berlin, forward",
         berlin,
         {at(2026, 3, 28, 23), at(2026, 3, 29, 22)},
         8,
         ticks{{at(2026, 3, 28, 23), "29 Mar"},
               {at(2026, 3, 29, 1), "03:00"},
               {at(2026, 3, 29, 4), "06:00"},
               {at(2026, 3, 29, 7), "09:00"},
               {at(2026, 3, 29, 10), "12:00"},
               {at(2026, 3, 29, 13), "15:00"},
               {at(2026, 3, 29, 16), "18:00"},
               {at(2026, 3, 29, 19), "21:00"}}},
        // By the hour: no 02:00 that day.
        {"Berlin, forward by the hour",
         berlin,
         {at(2026, 3, 28, 23, 30), at(2026, 3, 29, 2, 30)},
         3,
         ticks{{at(2026, 3, 29, 0), "01:00"}, {at(2026, 3, 29, 1), "03:00"}, {at(2026, 3, 29, 2), "04:00"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(historyPlot::timeTicks(c.span, c.maxTicks, c.zone), c.want) << c.what;
    // A narrow chart of a week never gets a lone tick, whatever the day it ends on (every
    // other day falls on even day numbers, a Monday once a week).
    for (int end = 1; end <= 14; ++end) {
        const historySpan week{at(2026, 12, end, 12) - 7 * dayMs, at(2026, 12, end, 12)};
        EXPECT_GE(historyPlot::timeTicks(week, 2, utc).size(), 2u) << "a week to 2026-12-" << end;
    }
    // 25 October: 03:00 is 02:00 again. The hour from 02:00 comes twice and is ticked once
    // (which of the two is the clock library's choice); each tick is the time its label says.
    const ticks back = historyPlot::timeTicks({at(2026, 10, 24, 22, 30), at(2026, 10, 25, 3, 30)}, 6, berlin);
    QStringList labels;
    for (const historyTick& t : back) {
        labels << t.label;
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(t.atMs, berlin).toString("HH:mm"), t.label);
    }
    EXPECT_EQ(labels, QStringList({"01:00", "02:00", "03:00", "04:00"}));
    // A span the same length one minute on: the same steps, on the same marks.
    EXPECT_EQ(historyPlot::timeTicks({at(2026, 12, 15, 4, 1), at(2026, 12, 16, 4, 1)}, 6, utc).front().atMs,
              at(2026, 12, 15, 6));
}

TEST(historyPlot, aTipSaysWhatAndWhen)
{
    historyPlot p;
    p.setHistory(dayOfRoom(), t0 + 20 * hourMs);
    auto at = [](qint64 ms) { return historyPlot::timeText(ms); };
    EXPECT_EQ(p.tipAt(historyLane::power, t0 + 12 * hourMs, 0),
              "Power: On\n" + at(t0 + 8 * hourMs + 30000) + " to " + at(t0 + 16 * hourMs));
    EXPECT_EQ(p.tipAt(historyLane::reach, t0 + 12 * hourMs + minuteMs, 0),
              "Reachability: Timeout\n" + at(t0 + 12 * hourMs) + " to " + at(t0 + 12 * hourMs + 20 * minuteMs));
    EXPECT_EQ(p.tipAt(historyLane::input, t0 + 19 * hourMs, 0),
              "Input: 3: =Doc, \"Cam\"\n" + at(t0 + 9 * hourMs) + " to " + at(t0 + 20 * hourMs));
    EXPECT_EQ(p.tipAt(historyLane::lamp, t0 + 9 * hourMs + 1, 0),
              "Lamp hours: 1201 of 3000\nsince " + at(t0 + 9 * hourMs));
    EXPECT_EQ(p.tipAt(historyLane::events, t0 + 12 * hourMs, 2 * minuteMs),
              "HTTP Timout at " + at(t0 + 12 * hourMs + minuteMs) + ", cleared " +
                  at(t0 + 12 * hourMs + 20 * minuteMs) + ": no answer <b>");
    EXPECT_EQ(p.tipAt(historyLane::events, t0 + 14 * hourMs, minuteMs),
              "Alert raised: Help Button Pressed! at " + at(t0 + 14 * hourMs));
    EXPECT_EQ(p.tipAt(historyLane::events, t0 + 3 * hourMs, minuteMs), "");
    EXPECT_EQ(p.tipAt(historyLane::power, t0 + 21 * hourMs, 0), ""); // after now
}

// The CSV: one line per change and event in time order, device texts quoted and a
// would-be formula defused exactly as the usage export does; it reads back.
TEST(historyPlot, theCsvHoldsEveryChangeAndReadsBack)
{
    historyPlot p;
    p.setHistory(dayOfRoom(), t0 + 20 * hourMs);
    const QList<QStringList> rows = readCsv(p.csv());
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0], QStringList({"Time", "Series", "Value", "Text"}));
    const QList<QStringList> expectedSome{
        {"2026-12-15T00:00:00.000Z", "Power", "Off", ""},
        {"2026-12-15T09:00:00.000Z", "Input", "3", "'=Doc, \"Cam\""},
        {"2026-12-15T12:00:00.000Z", "Reachability", "Timeout", ""},
        {"2026-12-15T12:01:00.000Z", "Event", "HTTP Timout", "no answer <b>"},
        {"2026-12-15T12:20:00.000Z", "Event Cleared", "HTTP Timout", "no answer <b>"},
        {"2026-12-15T14:00:00.000Z", "Alert", "Raised", "Help Button Pressed!"},
    };
    for (const QStringList& e : expectedSome) EXPECT_TRUE(rows.contains(e)) << e.join('|').toStdString();
    EXPECT_EQ(rows.size(), 1 + 4 + 3 + 2 + 3 + 1 + 2 + 2);
    for (qsizetype i = 2; i < rows.size(); ++i) EXPECT_LE(rows[i - 1][0], rows[i][0]);
}

namespace {

struct historyWindow : ::testing::Test {
    apptest::windowFixture f;
    qint64 clock = t0;

    void SetUp() override
    {
        platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
        platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    }
    frmVistrel& start()
    {
        frmVistrel& w = f.start();
        vistrelEvents::of(w)->center().setHistoryClock([this] { return clock; });
        return w;
    }
    roomHistoryWindow* shown(frmVistrel& w, const QString& host)
    {
        for (auto* h : w.findChildren<roomHistoryWindow*>())
            if (h->host() == host && h->isVisible()) return h;
        return nullptr;
    }
    // Waits for the window's charts to show the store's answer.
    static bool drawnAgain(roomHistoryWindow& h, const std::function<void()>& ask)
    {
        QSignalSpy drawn(&h, &roomHistoryWindow::drawn);
        ask();
        return testsupport::waitUntil([&] { return drawn.count() > 0; }, 20000);
    }
    static QChartView* chart(roomHistoryWindow& h, const char* name) { return apptest::named<QChartView>(h, name); }
    // The stretches drawn of a band's value, by its legend's name.
    static std::vector<historySpan> runsOf(roomHistoryWindow& h, historyLane lane, const QString& name)
    {
        for (const historyBandDraw& d : h.drawnBands(lane))
            if (d.label == name) return d.runs;
        ADD_FAILURE() << "no band " << name.toStdString();
        return {};
    }
    static int pixelsOf(const QImage& image, const QColor& colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
        return n;
    }
    static historySpan axisOf(roomHistoryWindow& h, const char* name)
    {
        for (QAbstractAxis* a : chart(h, name)->chart()->axes(Qt::Horizontal))
            if (auto* t = qobject_cast<QValueAxis*>(a)) return {qint64(t->min()), qint64(t->max())};
        return {};
    }
    // Where a time is on a chart's view, at a height (0 the plot's bottom, 1 its top).
    static QPoint placeOf(roomHistoryWindow& h, const char* name, qint64 atMs, double height)
    {
        QChartView* v = chart(h, name);
        const QRectF area = v->chart()->plotArea();
        const historySpan s = h.plot().view();
        return QPoint(int(area.left() + double(atMs - s.fromMs) / double(s.length()) * area.width()),
                      int(area.bottom() - height * area.height()));
    }
    static void send(QWidget* to, QEvent::Type t, const QPoint& at, Qt::MouseButton b, Qt::MouseButtons held)
    {
        QMouseEvent e(t, QPointF(at), to->mapToGlobal(QPointF(at)), b, held, {});
        QApplication::sendEvent(to, &e);
    }
};

} // namespace

TEST_F(historyWindow, aScriptedDayOfASimulatedRoomIsDrawnAsItHappenedAndSavedAsCsvAndPicture)
{
    const QString host = QGuiApplication::platformName() == "xcb" ? "127.0.23.171" : "127.0.23.170";
    roomsim::roomSimulator sim;
    const int r = sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.update(r, [](roomsim::roomState& s) { s.legends[2] = "=Doc, \"Cam\""; });
    frmVistrel& w = start();
    eventCenter& center = vistrelEvents::of(w)->center();
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().isWorking(); }, 10000));
    ASSERT_TRUE(w.openRoomList(f.list("day.mrl", (host + ";0\r\n").toLatin1())));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    roomObj& room = f.room(1);
    int polls = 0;
    QObject::connect(w.roomList(), &vistrelObj::polled, &room, [&](roomObj&, roomNews) { ++polls; });
    // Waits until the room shows what was set, then for one more poll.
    auto settle = [&](const std::function<bool()>& shownNow) {
        ASSERT_TRUE(testsupport::waitUntil(shownNow, 20000));
        const int n = polls;
        ASSERT_TRUE(testsupport::waitUntil([&] { return polls > n; }, 20000));
    };
    settle([&] { return room.dataIsValid; });
    clock = t0 + 8 * hourMs;
    sim.update(r, [](roomsim::roomState& s) { s.power = roomsim::powerState::on; });
    settle([&] { return room.projectorPower() == eLampState::On; });
    clock = t0 + 9 * hourMs;
    sim.update(r, [](roomsim::roomState& s) { s.input = 3; });
    settle([&] { return room.currentSelection() == 3; });
    clock = t0 + 10 * hourMs;
    sim.update(r, [](roomsim::roomState& s) { s.lampHours = 1201; });
    settle([&] { return room.projectorHours() == 1201; });
    clock = t0 + 12 * hourMs;
    ASSERT_TRUE(sim.setOnline(r, false));
    settle([&] { return room.roomHttpStatus() != eRoomHttpStatus::OK; });
    clock = t0 + 12 * hourMs + 30 * minuteMs;
    ASSERT_TRUE(sim.setOnline(r, true));
    settle([&] { return room.roomHttpStatus() == eRoomHttpStatus::OK && room.dataIsValid; });
    clock = t0 + 16 * hourMs;
    sim.update(r, [](roomsim::roomState& s) { s.power = roomsim::powerState::off; });
    settle([&] { return room.projectorPower() == eLampState::Off; });
    clock = t0 + 20 * hourMs;
    center.recorder().flush();

    // Right-click the row > History...
    QTableView* grid = apptest::grid(w);
    const QPoint rowAt = grid->visualRect(grid->model()->index(0, 0)).center();
    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, rowAt);
    QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, rowAt);
    QMenu* popup = apptest::menu(w, "mnuAction");
    ASSERT_TRUE(testsupport::waitUntil([&] { return popup->isVisible(); }, 5000));
    QAction* historyItem = apptest::item(w, "mnuActionHistory");
    ASSERT_NE(historyItem, nullptr);
    ASSERT_TRUE(historyItem->isEnabled());
    EXPECT_EQ(historyItem->text(), "&History...");
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(historyItem).center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown(w, host) != nullptr; }, 5000));
    roomHistoryWindow& h = *shown(w, host);
    EXPECT_EQ(h.windowTitle(), "History of " + host);
    ASSERT_TRUE(drawnAgain(h, [&] { QTest::keyClick(apptest::named<QComboBox>(h, "cboHistoryRange"), Qt::Key_Up); }));
    EXPECT_EQ(apptest::named<QComboBox>(h, "cboHistoryRange")->currentText(), "Day");
    EXPECT_FALSE(apptest::named<QLabel>(h, "lblHistoryNote")->isVisible());

    // What the room did, as drawn: the day began four hours before t0.
    const qint64 now = t0 + 20 * hourMs;
    EXPECT_EQ(h.plot().view(), (historySpan{now - dayMs, now}));
    // The time axis ticks whole hours of the local clock, a few of them, labelled.
    {
        auto* time = qobject_cast<QCategoryAxis*>(chart(h, "chartLamp")->chart()->axes(Qt::Horizontal).first());
        ASSERT_NE(time, nullptr);
        EXPECT_GE(time->count(), 4);
        for (const QString& label : time->categoriesLabels()) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(time->endValue(label)));
            EXPECT_EQ(at.time().minute(), 0) << label.toStdString();
            EXPECT_TRUE(label == at.toString("HH:mm") || label == at.toString("dd MMM")) << label.toStdString();
        }
    }
    // A band's end is exact where its value holds most of the column, else a column off.
    const qint64 column = dayMs / qint64(chart(h, "chartBands")->chart()->plotArea().width()) + 1;
    auto near = [&](const std::vector<historySpan>& got, const std::vector<historySpan>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(double(got[i].fromMs), double(want[i].fromMs), double(column)) << i;
            EXPECT_NEAR(double(got[i].toMs), double(want[i].toMs), double(column)) << i;
        }
    };
    near(runsOf(h, historyLane::power, "On"), {{t0 + 8 * hourMs, t0 + 16 * hourMs}});
    near(runsOf(h, historyLane::power, "Off"), {{t0, t0 + 8 * hourMs}, {t0 + 16 * hourMs, now}});
    near(runsOf(h, historyLane::input, "3: =Doc, \"Cam\""), {{t0 + 9 * hourMs, now}});
    const std::vector<historyBandDraw>& reach = h.drawnBands(historyLane::reach);
    ASSERT_EQ(reach.size(), 2u);
    EXPECT_EQ(reach[0].label, "Answering");
    near(reach[1].runs, {{t0 + 12 * hourMs, t0 + 12 * hourMs + 30 * minuteMs}});
    // As painted: the outage red, the projector's hours on green.
    const QImage painted = chart(h, "chartBands")->grab().toImage();
    const double perPixel = double(dayMs) / chart(h, "chartBands")->chart()->plotArea().width();
    EXPECT_NEAR(pixelsOf(painted, QColor(0xd7, 0x26, 0x26)),
                30 * minuteMs / perPixel * 0.76 * 0.25 * chart(h, "chartBands")->chart()->plotArea().height(), 300);
    EXPECT_GT(pixelsOf(painted, QColor(0x2e, 0x9e, 0x44)), 1000);
    QLineSeries* lamp = nullptr;
    QLineSeries* lampMax = nullptr;
    for (QAbstractSeries* s : chart(h, "chartLamp")->chart()->series()) {
        if (s->name() == "Lamp hours") lamp = qobject_cast<QLineSeries*>(s);
        if (s->name() == "Lamp maximum") lampMax = qobject_cast<QLineSeries*>(s);
    }
    ASSERT_TRUE(lamp && lampMax);
    EXPECT_EQ(lamp->points(),
              (QList<QPointF>{{double(t0), 1200}, {double(t0 + 10 * hourMs), 1201}, {double(now), 1201}}));
    EXPECT_EQ(lampMax->pen().style(), Qt::DashLine);
    EXPECT_EQ(lampMax->points().last(), QPointF(double(now), 3000));

    // The tip over the power band and over the outage.
    QWidget* bands = chart(h, "chartBands")->viewport();
    send(bands, QEvent::MouseMove, placeOf(h, "chartBands", t0 + 11 * hourMs, 3.5 / 4), Qt::NoButton, Qt::NoButton);
    auto* tip = apptest::named<QLabel>(h, "historyTip");
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), "Power: On\n" + historyPlot::timeText(t0 + 8 * hourMs) + " to " +
                               historyPlot::timeText(t0 + 16 * hourMs));
    send(bands, QEvent::MouseMove, placeOf(h, "chartBands", t0 + 12 * hourMs + 15 * minuteMs, 2.5 / 4), Qt::NoButton,
         Qt::NoButton);
    EXPECT_TRUE(tip->text().startsWith("Reachability: ")) << tip->text().toStdString();
    EXPECT_TRUE(tip->text().endsWith(historyPlot::timeText(t0 + 12 * hourMs) + " to " +
                                     historyPlot::timeText(t0 + 12 * hourMs + 30 * minuteMs)));

    // The wheel zooms both charts about the pointer; a drag pans both.
    const QPoint noon = placeOf(h, "chartBands", t0 + 12 * hourMs, 3.5 / 4);
    QWheelEvent wheel(QPointF(noon), QPointF(bands->mapToGlobal(noon)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(bands, &wheel);
    const historySpan zoomed = h.plot().view();
    EXPECT_NEAR(double(zoomed.length()), 0.8 * double(dayMs), double(minuteMs));
    EXPECT_LT(zoomed.fromMs, t0 + 12 * hourMs);
    EXPECT_GT(zoomed.toMs, t0 + 12 * hourMs);
    EXPECT_EQ(axisOf(h, "chartBands"), zoomed);
    EXPECT_EQ(axisOf(h, "chartLamp"), zoomed);
    QWidget* lampView = chart(h, "chartLamp")->viewport();
    const QPoint from = placeOf(h, "chartLamp", t0 + 12 * hourMs, 0.5);
    send(lampView, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(lampView, QEvent::MouseMove, from + QPoint(100, 0), Qt::NoButton, Qt::LeftButton);
    send(lampView, QEvent::MouseButtonRelease, from + QPoint(100, 0), Qt::LeftButton, Qt::NoButton);
    const historySpan panned = h.plot().view();
    EXPECT_LT(panned.fromMs, zoomed.fromMs); // dragged right: earlier times come in
    EXPECT_EQ(panned.length(), zoomed.length());
    EXPECT_EQ(axisOf(h, "chartBands"), panned);
    EXPECT_EQ(axisOf(h, "chartLamp"), panned);

    // The CSV, through the program's save dialog, private to the user; it reads back.
    const QString csvPath = f.folder + "/room.csv";
    f.saveAnswers << csvPath;
    QTest::mouseClick(apptest::named<QPushButton>(h, "cmdHistoryText"), Qt::LeftButton);
    ASSERT_EQ(f.files.saves.size(), 1);
    EXPECT_EQ(f.files.saves[0].filter, "Comma seperated values (*.csv)|*.csv");
    const QList<QStringList> rows = readCsv(apptest::readAll(csvPath));
    EXPECT_TRUE(rows.contains(QStringList({"2026-12-15T09:00:00.000Z", "Input", "3", "'=Doc, \"Cam\""})));
    EXPECT_TRUE(rows.contains(QStringList({"2026-12-15T08:00:00.000Z", "Power", "On", ""})));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(csvPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The picture, over a link planted where it is saved: the link is replaced, its target
    // left alone.
    const QString pngPath = f.folder + "/room.png", victim = f.folder + "/victim.txt";
    apptest::writeFile(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, pngPath));
    f.saveAnswers << pngPath;
    f.boxes.answers << platform::mbrYes; // replace it
    QTest::mouseClick(apptest::named<QPushButton>(h, "cmdHistoryPicture"), Qt::LeftButton);
    EXPECT_EQ(apptest::readAll(victim), "keep");
    EXPECT_FALSE(QFileInfo(pngPath).isSymLink());
    const QImage saved(pngPath);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GT(saved.width(), 300);
    // Titled with the room and the time shown: drawn over the charts, and the picture's own title.
    const QString title = "History of " + host + ", " + historyPlot::timeText(panned.fromMs) + " to " +
                          historyPlot::timeText(panned.toMs);
    EXPECT_EQ(saved.text("Title"), title);
    EXPECT_EQ(saved.height(), apptest::named<QWidget>(h, "historyCharts")->height() +
                                  QFontMetrics([&] {
                                      QFont b = h.font();
                                      b.setBold(true);
                                      b.setPointSizeF(b.pointSizeF() * 1.2);
                                      return b;
                                  }())
                                      .height() +
                                  12);
    {
        int ink = 0; // the title's letters, dark on the window's colour above the charts
        for (int y = 0; y < saved.height() - apptest::named<QWidget>(h, "historyCharts")->height(); ++y)
            for (int x = 0; x < saved.width(); ++x) ink += qGray(saved.pixel(x, y)) < 100;
        EXPECT_GT(ink, 200);
    }
    EXPECT_GT(pixelsOf(saved, QColor(0x2e, 0x9e, 0x44)), 1000); // the power band's green
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart(h, "chartBands"), &leave);
    EXPECT_FALSE(tip->isVisible());
    // The pictures once the window has laid out its charts again after the drag (taken at
    // once, the axes' labels of the moved range lie in a heap) and drawn them on the display.
    QTest::qWait(300);
    const QString shots = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    h.grab().save(shots + "/room-history.png");
    if (QGuiApplication::platformName() == "xcb")
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/room-history-screen.png");

    // View > History of Selected Room raises the same window: one per room.
    ASSERT_TRUE(apptest::click(w, "mnuViewHistory"));
    EXPECT_EQ(w.findChildren<roomHistoryWindow*>().size(), 1);
}

// A damaged store: the window says the history is unavailable, once, in itself; it stays
// usable and asks again when another range is chosen.
TEST_F(historyWindow, aDamagedStoreIsSaidInTheWindowAndTheWindowStaysUsable)
{
    const QString store = f.dirs.dataHome() + "/Vistrel/events.sqlite";
    QDir().mkpath(f.dirs.dataHome() + "/Vistrel");
    apptest::writeFile(store, QByteArray("not a database\n").repeated(300));
    frmVistrel& w = start();
    w.roomList()->roomAdd("127.0.11.1", 0);
    QTest::qWait(50);
    QTableView* grid = apptest::grid(w);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    const qsizetype boxes = f.boxes.boxes.size();
    ASSERT_TRUE(apptest::click(w, "mnuViewHistory"));
    roomHistoryWindow* h = shown(w, "127.0.11.1");
    ASSERT_NE(h, nullptr);
    auto* note = apptest::named<QLabel>(*h, "lblHistoryNote");
    ASSERT_TRUE(testsupport::waitUntil([&] { return note->text().startsWith("History unavailable: "); }, 20000))
        << note->text().toStdString();
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(apptest::named<QWidget>(*h, "historyCharts")->isVisible());
    EXPECT_FALSE(apptest::named<QPushButton>(*h, "cmdHistoryText")->isEnabled());
    EXPECT_EQ(f.boxes.boxes.size(), boxes); // said in the window, not by a box per question
    ASSERT_TRUE(drawnAgain(*h, [&] { h->setRange(historyRange::year); }));
    EXPECT_TRUE(note->text().startsWith("History unavailable: "));
    EXPECT_EQ(f.boxes.boxes.size(), boxes);
    EXPECT_TRUE(w.isVisible());
}

// The window stays current while open: a change of its room recorded after it opened is
// drawn without the operator asking (the store tells of it), the view showing the newest
// time moving on with it; "As of" says up to when it is drawn; Refresh (F5) draws up to
// now and keeps the operator's zoom.
TEST_F(historyWindow, staysCurrentWhileOpenAndSaysAsOfWhen)
{
    frmVistrel& w = start();
    eventCenter& center = vistrelEvents::of(w)->center();
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().isWorking(); }, 10000));
    f.addRooms({apptest::roomKind::panelOff});
    const QString host = "127.0.11.1";
    clock = t0 + hourMs;
    f.selectRows(1, 1);
    ASSERT_TRUE(apptest::click(w, "mnuViewHistory"));
    roomHistoryWindow* h = shown(w, host);
    ASSERT_NE(h, nullptr);
    QSignalSpy drawn(h, &roomHistoryWindow::drawn);
    ASSERT_TRUE(testsupport::waitUntil([&] { return drawn.count() > 0; }, 20000));
    auto* asOf = apptest::named<QLabel>(*h, "lblHistoryAsOf");
    EXPECT_EQ(asOf->text(), "As of " + historyPlot::timeText(t0 + hourMs));
    EXPECT_TRUE(asOf->isVisible());
    EXPECT_EQ(h->plot().view().toMs, t0 + hourMs);
    auto hasBand = [&](const QString& name) {
        const std::vector<historyBandDraw>& reach = h->drawnBands(historyLane::reach);
        return std::any_of(reach.begin(), reach.end(), [&](const historyBandDraw& d) { return d.label == name; });
    };
    EXPECT_FALSE(hasBand("Networking error"));
    // No lamp read: said beside the chart, over an axis whose labels are numbers of their own.
    auto lampLabels = [&] {
        QStringList numbers;
        for (QGraphicsItem* i : chart(*h, "chartLamp")->scene()->items())
            if (auto* t = dynamic_cast<QGraphicsTextItem*>(i); t && t->isVisible()) {
                bool number = false;
                t->toPlainText().toDouble(&number);
                if (number) numbers << t->toPlainText();
            }
        numbers.sort();
        return numbers;
    };
    // (The chart lays its axes out once the events queued by the drawing are handled.)
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return lampLabels() == QStringList({"0", "1"});
        },
        5000))
        << lampLabels().join(", ").toStdString();
    h->grab().save(qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath()) + "/room-history-nolamp.png");
    auto* lampLegend = apptest::named<QListWidget>(*h, "lstLampLegend");
    ASSERT_EQ(lampLegend->count(), 3);
    EXPECT_EQ(lampLegend->item(2)->text(), "No lamp hours read in this view");

    // The room stops answering an hour later: drawn as soon as it is recorded.
    clock = t0 + 2 * hourMs;
    const int before = int(drawn.count());
    static_cast<roomtest::fakeConn*>(roomObjTestAccess::client(f.room(1)))->reply(eHttpRetSocketError, "", "", 10061);
    clock = t0 + 2 * hourMs + 10 * minuteMs; // recorded at 2:00, drawn a moment later
    ASSERT_TRUE(testsupport::waitUntil([&] { return drawn.count() > before && hasBand("Networking error"); }, 20000));
    EXPECT_EQ(asOf->text(), "As of " + historyPlot::timeText(t0 + 2 * hourMs + 10 * minuteMs));
    EXPECT_EQ(h->plot().view().toMs, t0 + 2 * hourMs + 10 * minuteMs); // the newest time, as it moved on
    EXPECT_EQ(h->plot().view().length(), 7 * dayMs);

    // The window is whole on its screen; placed at the screen's right edge, the tip over
    // the newest time stays whole on it too.
    const QRect area = h->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(h->frameGeometry()));
    EXPECT_LT(h->minimumSize().width(), h->maximumSize().width()); // and it can be resized
    EXPECT_LT(h->minimumSize().height(), h->maximumSize().height());
    h->move(area.right() + 1 - h->frameGeometry().width(), area.top());
    ASSERT_TRUE(drawnAgain(*h, [&] { h->setRange(historyRange::day); })); // the outage some pixels wide
    QWidget* reachView = chart(*h, "chartBands")->viewport();
    send(reachView, QEvent::MouseMove, placeOf(*h, "chartBands", t0 + 2 * hourMs + 7 * minuteMs, 2.5 / 4), Qt::NoButton,
         Qt::NoButton);
    auto* tip = apptest::named<QLabel>(*h, "historyTip");
    ASSERT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->text().startsWith("Reachability: Networking error")) << tip->text().toStdString();
    EXPECT_TRUE(area.contains(tip->frameGeometry()))
        << tip->frameGeometry().x() << "+" << tip->frameGeometry().width() << " in " << area.right();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart(*h, "chartBands"), &leave);
    ASSERT_TRUE(drawnAgain(*h, [&] { h->setRange(historyRange::week); }));

    // Zoomed in on the past, then Refresh later on: the view stays where the operator put it.
    QWidget* bands = chart(*h, "chartBands")->viewport();
    const QPoint middle = placeOf(*h, "chartBands", t0 - 3 * dayMs, 0.5);
    QWheelEvent wheel(QPointF(middle), QPointF(bands->mapToGlobal(middle)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(bands, &wheel);
    const historySpan zoomed = h->plot().view();
    ASSERT_LT(zoomed.toMs, t0 + 2 * hourMs);
    clock = t0 + 3 * hourMs;
    auto* refresh = apptest::named<QPushButton>(*h, "cmdHistoryRefresh");
    EXPECT_EQ(refresh->shortcut(), QKeySequence(QKeySequence::Refresh));
    ASSERT_TRUE(drawnAgain(*h, [&] { QTest::mouseClick(refresh, Qt::LeftButton); }));
    EXPECT_EQ(asOf->text(), "As of " + historyPlot::timeText(t0 + 3 * hourMs));
    EXPECT_EQ(h->plot().limits().toMs, t0 + 3 * hourMs);
    EXPECT_EQ(h->plot().view(), zoomed);
    const QString shots = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    h->grab().save(shots + "/room-history-live.png");
}
