#pragma once
// What the room history window draws, without a widget: the range and its zoom and pan,
// the bands each series makes of its change points, each series cut down to what the
// pixels can show (a year of a busy room draws as fast as a day), the text of a tip at a
// time, and the comma-separated text of the range. The window holds one and draws what it
// hands back; the tests reach every rule here without a window.
#include "historystore/historyRecord.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QTimeZone>

#include <climits>
#include <vector>

// The ranges offered: the last day, week, month (30 days), year (365 days), or all kept.
enum class historyRange { day, week, month, year, all };

struct historySpan {
    qint64 fromMs = 0, toMs = 0;
    qint64 length() const { return toMs - fromMs; }
    bool operator==(const historySpan&) const = default;
};

// The lanes of the charts, top to bottom, and the lamp's chart.
enum class historyLane { power, reach, input, events, lamp };

// A stretch of one value of a band series.
struct historyBand {
    qint64 fromMs = 0, toMs = 0;
    qint64 value = 0;
    QString text;
};

// A time axis's tick: a round time of the clock and what its label says.
struct historyTick {
    qint64 atMs = 0;
    QString label;
    bool operator==(const historyTick&) const = default;
};

// One value's stretches in the view as drawn. Each pixel column shows the value that held
// most of its time at full height (runs: such columns next to each other, their ends at
// the value's own first and last moment in them), and any other value it held as a trace
// along the lane's foot (traces: whole columns), so that a short outage in a year still
// shows without painting the year red.
struct historyBandDraw {
    qint64 value = 0;
    QString label; // what the legend calls it
    std::vector<historySpan> runs, traces;
};

class historyPlot {
public:
    static constexpr qint64 minuteMs = historyTime::minuteMs, dayMs = historyTime::dayMs;
    // Zoomed in no further than this.
    static constexpr qint64 minViewMs = 5 * minuteMs;

    // The span a range asks the store for, ending now; "all" from the epoch.
    static historySpan querySpan(historyRange r, qint64 nowMs);

    // The store's answer, to be drawn up to nowMs: the limits are the range asked (for
    // "all", from the first change known), the view all of it.
    void setHistory(const roomHistory& h, qint64 nowMs);
    const roomHistory& history() const { return m_h; }
    historySpan limits() const { return m_limits; }
    historySpan view() const { return m_view; }
    // Moves the view within the limits, keeping its length where it can.
    void setView(historySpan v);
    // factor < 1 zooms in, > 1 out, keeping the time at anchorMs where it is on the axis.
    void zoom(qint64 anchorMs, double factor);
    void pan(qint64 byMs);

    // A series' change points as stretches, each up to the next change, the last up to endMs
    // (a stretch of no length, a change overtaken at its own time, is none): those that
    // reach into [fromMs, toMs), whole. The one rule of what a series held when, which the
    // bands drawn and the tips read.
    static std::vector<historyBand> bands(const std::vector<historyPoint>& points, qint64 endMs,
                                          qint64 fromMs = LLONG_MIN, qint64 toMs = LLONG_MAX);
    // The bands of power, reachability or input in the view, columns wide, one entry per
    // value held in the view, in order of value.
    std::vector<historyBandDraw> drawBands(historyLane lane, int columns) const;
    // Lamp hours (max false) or the lamp's maximum (true) in the view: a line through the
    // changes (a step where the maximum changes or the hours drop: a lamp replaced), at
    // most the first, lowest, highest and last value of each column.
    std::vector<QPointF> drawLine(bool max, int columns) const;
    // Times of the marks in the view: the room's events (alerts false) or the alerts
    // raised (true), one per column.
    std::vector<qint64> drawMarks(bool alerts, int columns) const;

    // What a tip at this time of a lane says ("" nothing there); marks within slackMs count.
    QString tipAt(historyLane lane, qint64 atMs, qint64 slackMs) const;

    // The range as comma-separated text, a line per change and per event, oldest first:
    // "Time","Series","Value","Text" (UTC, ISO 8601); device texts made safe as the usage
    // export makes them.
    QByteArray csv() const;

    // Names of the values, as the window's legends and tips give them.
    static QString powerName(qint64 state);
    static QString reachName(qint64 reach);
    static QString timeText(qint64 ms); // local time, to the second

    // The ticks of a time axis over the span, at most maxTicks of them, on round times of
    // the zone's clock (the axes label local time): the shortest step of minutes, hours,
    // days, Mondays, half months (the 1st and the 16th), months or years that fits, each
    // tick on a whole step of its day, month or year (every 3 hours: 00:00, 03:00...; every
    // 3 months: January, April...) so that the clock's change for summer moves no tick off
    // its round time. Labels are unique. Where that leaves a lone tick, a finer step's
    // ticks thinned to at most one more than maxTicks are taken instead when they are two
    // or more.
    static std::vector<historyTick> timeTicks(historySpan span, int maxTicks,
                                              const QTimeZone& zone = QTimeZone::systemTimeZone());

private:
    static std::vector<historyTick> roundTicks(historySpan span, int maxTicks, const QTimeZone& zone);
    const std::vector<historyPoint>& pointsOf(historyLane lane) const;
    qint64 endMs() const { return m_limits.toMs; }

    roomHistory m_h;
    historySpan m_limits, m_view;
};
