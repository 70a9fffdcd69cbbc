// A room's year of history opened in the room history window, against the plain way: one
// SELECT of the room's rows, every change point a QLineSeries point. The room is a busy
// one: its projector on and off through both warm-up steps twice a day, its input changed
// ten times a day, its lamp counting each hour on, twenty changes of reachability and two
// alerts a day, and the events that go with them: several thousand change points per
// series. Each way is timed from the question to the window painted, the median of
// three runs.
#include "bench/events/historyRoomDraw.h"

#include "app/history/roomHistoryWindow.h"
#include "events/eventRecorder.h"
#include "events/eventStore.h"
#include "history/historySource.h"
#include "room/roomCodes.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

namespace {

// Hour and day lengths in milliseconds, the unit of every timestamp below; a day is 86,400,000 ms.
constexpr qint64 hourMs = 3600 * 1000, dayMs = 24 * hourMs;
constexpr qint64 yearEndMs = 1797292800000; // 2026-12-15 00:00 UTC
// The one room every row and event belongs to; the window is opened on it and the plain query
// selects it by it.
const QString benchHost = QStringLiteral("10.1.2.3");
// Both ways draw at this size, so each has the same area to paint.
constexpr QSize windowSize(1280, 800);

struct yearRows {
    std::vector<historyChange> history;
    std::vector<storeOp> events;
    // Change points per series, counted as rows are added, for the printed summary.
    std::map<historySeries, int> perSeries;
};

// The fixed seed makes every run build the same year, so the figures of different runs draw the
// same rows.
yearRows planYear()
{
    yearRows y;
    std::mt19937 rng(20261215);
    // The year runs back 365 days from yearEndMs; the history clock is pinned to yearEndMs below,
    // so the window's year range and the rows cover the same span.
    const qint64 start = yearEndMs - 365 * dayMs;
    auto add = [&](qint64 at, historySeries s, qint64 v, const QString& text = {}) {
        y.history.push_back({at, benchHost, s, v, text});
        ++y.perSeries[s];
    };
    qint64 lamp = 500, total = 200, eventId = 0;
    auto event = [&](qint64 opened, qint64 cleared, const QString& kind) {
        eventRecord e;
        e.id = ++eventId;
        e.host = benchHost;
        e.kind = kind;
        e.opened = QDateTime::fromMSecsSinceEpoch(opened, Qt::UTC);
        e.cleared = QDateTime::fromMSecsSinceEpoch(cleared, Qt::UTC);
        y.events.push_back({storeOp::insert, e});
    };
    // One row per series at the year's start, so each series has a value from its first moment;
    // this also puts every series printed in the summary into perSeries, which at() needs.
    add(start, historySeries::lampMax, 3000);
    add(start, historySeries::reach, 0);
    add(start, historySeries::power, eLampState::Off);
    add(start, historySeries::input, 1, "PC");
    add(start, historySeries::lampHours, lamp);
    add(start, historySeries::totalHours, total);
    // A random whole minute in [from, to) as milliseconds into the day, e.g. minute(7 * 60, 9 *
    // 60) gives 25,200,000 to 32,340,000 ms.
    auto minute = [&](int from, int to) { return qint64(from + int(rng() % unsigned(to - from))) * 60000; };
    for (int d = 0; d < 365; ++d) {
        const qint64 day = start + d * dayMs;
        for (const auto& [from, to] : {std::pair{minute(7 * 60, 9 * 60), minute(11 * 60, 12 * 60)},
                                       std::pair{minute(13 * 60, 14 * 60), minute(17 * 60, 19 * 60)}}) {
            add(day + from, historySeries::power, eLampState::Warm1NoControl);
            add(day + from + 30000, historySeries::power, eLampState::Warm2);
            add(day + from + 60000, historySeries::power, eLampState::On);
            add(day + to, historySeries::power, eLampState::Off);
            // One lamp and total hour per full hour on: on at 8:00 and off at 11:30 counts at
            // 9:00, 10:00 and 11:00, three hours.
            for (qint64 t = from + hourMs; t < to; t += hourMs) {
                add(day + t, historySeries::lampHours, ++lamp);
                add(day + t + 1000, historySeries::totalHours, ++total);
            }
            // Five input changes per stretch, ten a day, each at least two minutes after power-on.
            for (int k = 0; k < 5; ++k)
                add(day + from + 120000 + qint64(rng() % unsigned(to - from - 120000)), historySeries::input,
                    1 + rng() % 4, QStringLiteral("Input %1").arg(k));
        }
        // Ten timeouts a day, each answering again 90 s later, give twenty reachability changes,
        // each with its event opened and cleared 3 s after its change.
        for (int k = 0; k < 10; ++k) {
            const qint64 t = day + qint64(rng() % unsigned(dayMs - 10 * 60000));
            add(t, historySeries::reach, qint64(historyReach::timeout));
            add(t + 90000, historySeries::reach, 0);
            event(t + 3000, t + 93000, QStringLiteral("HTTP Timout"));
        }
        for (int k = 0; k < 2; ++k) {
            const qint64 t = day + minute(8 * 60, 17 * 60);
            add(t, historySeries::alert, 1, QStringLiteral("Help Button Pressed!"));
            add(t + 300000, historySeries::alert, 0, QStringLiteral("Help Button Pressed!"));
            event(t + 3000, t + 303000, QStringLiteral("Help Button Pressed!"));
        }
    }
    // Rows were added series by series, so they are put in time order; the stable sort keeps rows
    // sharing a timestamp, such as the six starting rows, in the order they were added.
    std::stable_sort(y.history.begin(), y.history.end(),
                     [](const historyChange& a, const historyChange& b) { return a.atMs < b.atMs; });
    return y;
}

// Runs the event loop in 10 ms slices until done or the deadline passes; done() is asked once more
// at the end, so a finish in the last slice still counts.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer dl(ms);
    while (!done() && !dl.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The room history window from its question to its charts painted.
double windowMs(eventRecorder& rec)
{
    // Timing starts before the source and window exist, so their construction counts toward the
    // window's time.
    QElapsedTimer t;
    t.start();
    recorderHistorySource source(rec);
    roomHistoryWindow w(benchHost, &source, QString(), nullptr, historyRange::year);
    w.resize(windowSize);
    bool drawn = false;
    QObject::connect(&w, &roomHistoryWindow::drawn, [&] { drawn = true; });
    w.show();
    // On a timeout the elapsed time, about a minute, is still returned and joins the median.
    if (!waitFor([&] { return drawn; }, 60000)) std::fprintf(stderr, "history_bench: the window never drew\n");
    // A synchronous repaint puts the painting itself inside the timed span.
    w.repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

// The plain way: one SELECT, every row a point of its series' line, drawn as it is.
double plainMs(const QString& path)
{
    QElapsedTimer t;
    t.start();
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "plain");
        db.setDatabaseName(path);
        db.open();
        QChartView view(new QChart);
        view.resize(windowSize);
        std::map<int, QList<QPointF>> points;
        QSqlQuery q(db);
        q.prepare("SELECT series, at, value FROM history WHERE room = (SELECT id FROM history_rooms WHERE host = ?) "
                  "AND at >= ? ORDER BY at");
        q.addBindValue(benchHost);
        q.addBindValue(yearEndMs - 365 * dayMs);
        q.exec();
        while (q.next()) points[q.value(0).toInt()].append(QPointF(q.value(1).toDouble(), q.value(2).toDouble()));
        auto* time = new QDateTimeAxis;
        auto* values = new QValueAxis;
        view.chart()->addAxis(time, Qt::AlignBottom);
        view.chart()->addAxis(values, Qt::AlignLeft);
        double top = 0;
        for (auto& [series, pts] : points) {
            auto* s = new QLineSeries;
            s->replace(pts);
            view.chart()->addSeries(s);
            s->attachAxis(time);
            s->attachAxis(values);
            for (const QPointF& p : pts) top = std::max(top, p.y());
        }
        time->setRange(QDateTime::fromMSecsSinceEpoch(yearEndMs - 365 * dayMs),
                       QDateTime::fromMSecsSinceEpoch(yearEndMs));
        // The value axis runs from 0 to the largest value of any series, so the lamp and total
        // hours set its scale.
        values->setRange(0, top);
        view.show();
        view.repaint();
        // Taken before the connection closes, so closing is not timed.
        ms = double(t.nsecsElapsed()) / 1e6;
        db.close();
    }
    QSqlDatabase::removeDatabase("plain");
    return ms;
}

// Takes a copy so the caller's runs stay in run order; for three runs it returns the middle one
// after sorting, index 1, and needs a non-empty vector.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

void printRoomDrawFigures(const QString& folder)
{
    const QString path = folder + "/room-year.sqlite";
    const yearRows y = planYear();
    {
        eventStore s;
        if (!s.open(path) || !s.write(y.events, y.history)) {
            std::fprintf(stderr, "history_bench: %s\n", qPrintable(s.lastError()));
            return;
        }
    }
    eventRecorder rec;
    // The recorder's clock is held at the year's end, so the window's year ends where the rows
    // end.
    rec.setHistoryClock([] { return yearEndMs; });
    bool open = false;
    QObject::connect(&rec, &eventRecorder::opened, [&] { open = true; });
    rec.start(path, 3650, 10);
    if (!waitFor([&] { return open; }, 60000)) {
        std::fprintf(stderr, "history_bench: the store did not open\n");
        return;
    }
    std::vector<double> window, plain;
    // Each run times the window and then the plain way, so both see the same state of the file and
    // its cache.
    for (int run = 0; run < 3; ++run) {
        window.push_back(windowMs(rec));
        plain.push_back(plainMs(path));
    }
    std::printf("room history: one room's year, %zu change points (power %d, input %d, lamp hours %d, reachability "
                "%d), %zu events\n",
                y.history.size(), y.perSeries.at(historySeries::power), y.perSeries.at(historySeries::input),
                y.perSeries.at(historySeries::lampHours), y.perSeries.at(historySeries::reach), y.events.size());
    // The ratio is the window's median over the plain median, 0 when the plain median is 0.
    const double w = median(window), b = median(plain);
    std::printf("%-44s %12.4f %s   baseline %12.4f %s   ratio %.2f\n", "room's year opened until drawn", w, "ms", b,
                "ms", b > 0 ? w / b : 0.0);
}
