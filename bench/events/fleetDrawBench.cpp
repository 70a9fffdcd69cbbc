// The fleet charts over a large history: N rooms with D days of the demo's mix in the
// store (each room's projector on through both warm-up steps in the morning and off in the
// evening, some also at noon, inputs changed while on, lamp and total hours counting each
// hour on, one room in twelve timing out now and then, one in twelve raising and clearing
// an alert twice a day, each with its events), the fleet window opened over the last D days
// in the afternoon of the last (the range starts and ends in the middle of a day) and
// drawn. The first day is written row by row, the days after copied from it a day later
// each, the lamps counting on; the file is left one of the last schema version, without
// the rooms' day totals, which the store makes when it opens it (timed).
//
// Figures, each beside the baseline of the same run (the same rows, those of the series the
// fleet's figures come from, read with one plain SELECT into QLineSeries points without
// reduction and drawn, all on the window's thread):
//   - the time from opening the window until every chart and the lamp plan are drawn;
//   - the window's lateness meanwhile, the worst delay of a timer of 5 ms on its thread.
#include "bench/events/fleetDrawBench.h"

#include "app/history/frmFleetCharts.h"
#include "events/eventRecorder.h"
#include "events/eventStore.h"
#include "history/historySource.h"
#include "room/roomCodes.h"
#include "tests/support/tempUserDirs.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <random>
#include <set>

namespace {

constexpr qint64 minuteMs = 60 * 1000, hourMs = 60 * minuteMs, dayMs = 24 * hourMs;

bool fail(const char* what, const QSqlError& e)
{
    std::fprintf(stderr, "history_bench: %s: %s\n", what, qPrintable(e.text()));
    return false;
}

// The first day of every room, from start on, written as the recorder would find it.
bool writeFirstDay(QSqlDatabase& db, int rooms, qint64 start)
{
    QSqlQuery room(db), row(db), event(db);
    room.prepare("INSERT INTO history_rooms (id, host) VALUES (?, ?)");
    row.prepare("INSERT INTO history (at, room, series, value, text) VALUES (?, ?, ?, ?, ?)");
    event.prepare("INSERT INTO events (opened, cleared, host, room, kind) VALUES (?, ?, ?, ?, ?)");
    std::mt19937 rng(20261215);
    auto minuteOf = [&](int fromMinute, int toMinute) {
        return start + (fromMinute + qint64(rng() % unsigned(toMinute - fromMinute))) * minuteMs;
    };
    bool ok = true;
    for (int r = 0; r < rooms && ok; ++r) {
        const qint64 id = r + 1;
        const QString host = QString("10.%1.%2.%3").arg(r >> 16).arg((r >> 8) & 255).arg(r & 255);
        room.bindValue(0, id);
        room.bindValue(1, host);
        ok = room.exec();
        auto add = [&](qint64 at, historySeries s, qint64 value, const QString& text = {}) {
            row.bindValue(0, at);
            row.bindValue(1, id);
            row.bindValue(2, int(s));
            row.bindValue(3, value);
            row.bindValue(4, text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text));
            ok = ok && row.exec();
        };
        auto raise = [&](qint64 opened, qint64 cleared, const QString& kind) {
            event.bindValue(0, opened);
            event.bindValue(1, cleared);
            event.bindValue(2, host);
            event.bindValue(3, "Room " + host);
            event.bindValue(4, kind);
            ok = ok && event.exec();
        };
        qint64 lamp = 300 + rng() % 2600, total = 1000 + rng() % 4000;
        // The first poll: every series once.
        add(start, historySeries::reach, qint64(historyReach::answering));
        add(start, historySeries::power, eLampState::Off);
        add(start, historySeries::input, 1, "PC");
        add(start, historySeries::lampHours, lamp);
        add(start, historySeries::lampMax, 3000);
        add(start, historySeries::totalHours, total);
        std::vector<std::pair<qint64, qint64>> onStretches{{minuteOf(7 * 60, 9 * 60), minuteOf(16 * 60, 18 * 60)}};
        if (rng() % 10 < 3) { // off over lunch
            const qint64 off = minuteOf(12 * 60, 12 * 60 + 30);
            onStretches = {{onStretches[0].first, off}, {off + hourMs, onStretches[0].second}};
        }
        for (const auto& [on, off] : onStretches) {
            add(on, historySeries::power, eLampState::Warm1NoControl);
            add(on + 30000, historySeries::power, eLampState::Warm2);
            add(on + 60000, historySeries::power, eLampState::On);
            add(off, historySeries::power, eLampState::Off);
            for (qint64 t = on + hourMs; t < off; t += hourMs) {
                add(t, historySeries::lampHours, ++lamp);
                add(t + 1000, historySeries::totalHours, ++total);
            }
            for (int k = 0; k < 3; ++k)
                add(on + 60000 + qint64(rng() % quint64(off - on - 60000)), historySeries::input, 1 + rng() % 4,
                    "Laptop");
        }
        if (r % 12 == 1) // the slow room: a timeout now and then, a minute or so each
            for (int k = 0; k < 10; ++k) {
                const qint64 t = minuteOf(1, 24 * 60 - 2);
                add(t, historySeries::reach, qint64(historyReach::timeout));
                add(t + minuteMs, historySeries::reach, qint64(historyReach::answering));
                raise(t + 3000, t + 63000, "HTTP Timout");
            }
        if (r % 12 == 2) // the alerting room: its button pressed twice a day
            for (int k = 0; k < 2; ++k) {
                const qint64 t = minuteOf(8 * 60, 17 * 60);
                add(t, historySeries::alert, 1, "Help Button Pressed!");
                add(t + 5 * minuteMs, historySeries::alert, 0, "Help Button Pressed!");
                raise(t + 3000, t + 303000, "Help Button Pressed!");
            }
    }
    return ok || fail("the first day", row.lastError().isValid() ? row.lastError() : room.lastError());
}

// The history of the rooms over `days` days from start: the first day written, the others
// copied from it, lamp and total hours going on from where the day before left them; what
// would come after now is left out.
bool makeHistory(const QString& path, int rooms, int days, qint64 start, qint64 now)
{
    {
        eventStore schema;
        if (!schema.open(path)) {
            std::fprintf(stderr, "history_bench: %s\n", qPrintable(schema.lastError()));
            return false;
        }
    }
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fleetHistory");
        db.setDatabaseName(path);
        if (!db.open()) return fail("open", db.lastError());
        QSqlQuery q(db);
        q.exec("PRAGMA synchronous=OFF");
        ok = db.transaction() && writeFirstDay(db, rooms, start) && db.commit();
        // How much each room's lamp and total hours rise in a day.
        ok = ok && q.exec(QString("CREATE TEMP TABLE perDay AS SELECT room, SUM(series = %1) AS lamp, SUM(series = %2) "
                                  "AS total FROM history WHERE at > %3 GROUP BY room")
                              .arg(int(historySeries::lampHours))
                              .arg(int(historySeries::totalHours))
                              .arg(start));
        for (int k = 1; k < days && ok; ++k) {
            const qint64 shift = k * dayMs;
            ok = db.transaction() &&
                 q.exec(QString("INSERT INTO history (at, room, series, value, text) SELECT h.at + %1, h.room, "
                                "h.series, h.value + CASE h.series WHEN %2 THEN %3 * d.lamp WHEN %4 THEN %3 * d.total "
                                "ELSE 0 END, h.text FROM history AS h JOIN perDay AS d ON d.room = h.room WHERE h.at > "
                                "%5 AND h.at < %6")
                            .arg(shift)
                            .arg(int(historySeries::lampHours))
                            .arg(k)
                            .arg(int(historySeries::totalHours))
                            .arg(start)
                            .arg(start + dayMs)) &&
                 q.exec(QString("INSERT INTO events (opened, cleared, host, room, kind) SELECT opened + %1, cleared + "
                                "%1, host, room, kind FROM events WHERE opened < %2")
                            .arg(shift)
                            .arg(start + dayMs)) &&
                 db.commit();
        }
        // Nothing is known of later than now.
        ok = ok && q.exec(QString("DELETE FROM history WHERE at > %1").arg(now)) &&
             q.exec(QString("DELETE FROM events WHERE opened > %1").arg(now)) &&
             q.exec(QString("UPDATE events SET cleared = NULL WHERE cleared > %1").arg(now));
        // Rows written past the store: the file is made one of the history's last version
        // without day totals, which the store's schema step makes from the rows at opening.
        ok = ok && q.exec("DROP TABLE IF EXISTS history_days") && q.exec("PRAGMA user_version=5");
        if (!ok) fail("the days after", q.lastError());
        q.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QSqlDatabase::removeDatabase("fleetHistory");
    return ok;
}

// The worst delay of a short timer on this thread: how late the window answers.
class latenessMeter : public QObject {
public:
    static constexpr int tickMs = 5;
    latenessMeter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstMs = std::max(m_worstMs, double(now - m_last) / 1e6 - tickMs);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start()
    {
        m_worstMs = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start(tickMs);
    }
    double stop()
    {
        m_timer.stop();
        return m_worstMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worstMs = 0;
};

// Waits until each widget has painted since it was added.
class paintWatch : public QObject {
public:
    void add(QWidget* w)
    {
        m_waiting.insert(w);
        w->installEventFilter(this);
        w->update();
    }
    bool wait(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!m_waiting.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return m_waiting.empty();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // After the paint has been handled: the event filter sees it before.
        if (e->type() == QEvent::Paint) QTimer::singleShot(0, this, [this, o] { m_waiting.erase(o); });
        return false;
    }

private:
    std::set<QObject*> m_waiting;
};

struct drawing {
    double ms = 0, worstLateMs = 0;
    qint64 points = 0;
};

// The time from its making until done(), and the window's worst lateness meanwhile.
struct drawingClock {
    latenessMeter late;
    paintWatch painted;
    QElapsedTimer clock;
    drawingClock()
    {
        late.start();
        clock.start();
    }
    drawing done(qint64 points)
    {
        drawing d;
        d.ms = double(clock.nsecsElapsed()) / 1e6;
        d.points = points;
        // A few ticks more: a delay that ended with the drawing is counted too.
        QDeadlineTimer ticks(3 * latenessMeter::tickMs);
        while (!ticks.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, latenessMeter::tickMs);
        d.worstLateMs = late.stop();
        return d;
    }
};

drawing drawFleet(eventRecorder& store)
{
    drawingClock c;
    recorderHistorySource source(store);
    auto* w = new frmFleetCharts(&source, QString(), nullptr);
    QObject::connect(w, &frmFleetCharts::chartsFilled, w, [&] {
        for (QChartView* v : w->findChildren<QChartView*>()) c.painted.add(v->viewport());
        for (QTableView* v : w->findChildren<QTableView*>()) c.painted.add(v->viewport());
    });
    w->show();
    QDeadlineTimer deadline(120000);
    while (w->isAsking() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!c.painted.wait(60000) || !w->shown().available)
        std::fprintf(stderr, "history_bench: the fleet charts were not drawn: %s\n", qPrintable(w->shown().error));
    const drawing d = c.done(qint64(w->shown().lamps.size()));
    delete w;
    return d;
}

drawing drawPlain(const QString& path, qint64 from, qint64 to)
{
    drawing d;
    {
        drawingClock c;
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "plain");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.exec(QString("SELECT at, value FROM history WHERE series IN (%1, %2, %3, %4) AND at >= %5 AND at < %6")
                   .arg(int(historySeries::power))
                   .arg(int(historySeries::lampHours))
                   .arg(int(historySeries::lampMax))
                   .arg(int(historySeries::reach))
                   .arg(from)
                   .arg(to));
        QList<QPointF> points;
        while (q.next()) points.append(QPointF(q.value(0).toDouble(), q.value(1).toDouble()));
        auto* series = new QLineSeries;
        series->append(points);
        auto* chart = new QChart;
        chart->addSeries(series);
        chart->createDefaultAxes();
        QChartView view(chart);
        view.resize(1440, 860);
        view.show();
        c.painted.add(view.viewport());
        c.painted.wait(600000);
        d = c.done(points.size());
    }
    QSqlDatabase::removeDatabase("plain");
    return d;
}

void line(const char* what, double v, double b, const char* unit)
{
    std::printf("%-44s %12.4f %s   baseline %12.4f %s   ratio %.2f\n", what, v, unit, b, unit, b > 0 ? v / b : 0.0);
}

QByteArray load()
{
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

} // namespace

int fleetDrawBench(int rooms, int days)
{
    testsupport::tempUserDirs dirs;
    const QString path = dirs.dataHome() + "/fleet.sqlite";
    // "Now" in today's afternoon (UTC), as the window asks while rooms are in use: the range
    // starts and ends in the middle of a day, and today's changes so far are recorded. The
    // store prunes what is older than it keeps.
    const qint64 end = QDateTime::currentMSecsSinceEpoch() / dayMs * dayMs + 13 * hourMs;
    const qint64 start = end / dayMs * dayMs - days * dayMs;
    QElapsedTimer made;
    made.start();
    if (!makeHistory(path, rooms, days + 1, start, end)) return 1;
    const double makeSeconds = double(made.elapsed()) / 1000;

    eventRecorder store;
    store.setHistoryClock([end] { return end; });
    QElapsedTimer opened;
    opened.start();
    store.start(path, alertSettingsKeys::pruneDays.highest, 10);
    QDeadlineTimer opening(600000);
    while (!store.isWorking() && !opening.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!store.isWorking()) {
        std::fprintf(stderr, "history_bench: the store did not open\n");
        return 1;
    }
    const double openSeconds = double(opened.elapsed()) / 1000;
    const double cpuBefore = store.cpuSeconds();
    const drawing fleet = drawFleet(store);
    const double queryCpuMs = (store.cpuSeconds() - cpuBefore) * 1000;
    const drawing plain = drawPlain(path, end - days * dayMs, end);

    std::printf("history_bench fleet: %d rooms, %d days, %lld points in the plain read, %lld lamps planned "
                "(history made in %.1f s, the store opened from the last schema in %.1f s; load %s)\n",
                rooms, days, static_cast<long long>(plain.points), static_cast<long long>(fleet.points), makeSeconds,
                openSeconds, load().constData());
    line("fleet charts drawn", fleet.ms, plain.ms, "ms");
    line("window's lateness while drawing, max", fleet.worstLateMs, plain.worstLateMs, "ms");
    std::printf("%-44s %12.4f ms\n", "store's thread CPU for the figures", queryCpuMs);
    return 0;
}
