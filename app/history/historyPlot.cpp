#include "app/history/historyPlot.h"

#include "roomlist/view/usageReport.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <map>

namespace {

// The grid's own words for the power states, by state.
constexpr std::array<const char*, 8> powerNames{"Off",     "Warm1",   "Warm2",     "On",
                                                "Restart", "Attempt", "No Config", "Unknown"};
constexpr std::array<const char*, 4> reachNames{"Answering", "HTTP error", "Networking error", "Timeout"};

constexpr std::array<std::pair<historyRange, qint64>, 4> rangeDays{{
    {historyRange::day, 1},
    {historyRange::week, 7},
    {historyRange::month, 30},
    {historyRange::year, 365},
}};

// The first point of a sorted series whose stretch reaches past `fromMs`: the last one at
// or before it, or the first one after it.
std::vector<historyPoint>::const_iterator firstShown(const std::vector<historyPoint>& pts, qint64 fromMs)
{
    auto it =
        std::upper_bound(pts.begin(), pts.end(), fromMs, [](qint64 t, const historyPoint& p) { return t < p.atMs; });
    return it == pts.begin() ? it : it - 1;
}

QString laneLabel(historyLane lane, const historyBand& b)
{
    switch (lane) {
    case historyLane::power: return historyPlot::powerName(b.value);
    case historyLane::reach: return historyPlot::reachName(b.value);
    default: return b.text.isEmpty() ? QString::number(b.value) : QStringLiteral("%1: %2").arg(b.value).arg(b.text);
    }
}

// The first event opened at or after the time, the first alert change at or after it: the
// tips and marks look at what the view or the pointer covers, not at the whole range.
std::vector<eventRecord>::const_iterator eventsFrom(const std::vector<eventRecord>& events, qint64 ms)
{
    return std::lower_bound(events.begin(), events.end(), ms,
                            [](const eventRecord& e, qint64 t) { return e.opened.toMSecsSinceEpoch() < t; });
}

std::vector<historyPoint>::const_iterator pointsFrom(const std::vector<historyPoint>& pts, qint64 ms)
{
    return std::lower_bound(pts.begin(), pts.end(), ms, [](const historyPoint& p, qint64 t) { return p.atMs < t; });
}

QString isoUtc(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs); }

// The steps a time axis may take, shortest first: so many of a unit, with the unit's
// length as a guess of how many ticks a span holds (the ticks are then counted exactly).
enum class tickUnit { minute, hour, day, monday, halfMonth, month, year };
struct tickStep {
    tickUnit unit;
    int count;
    qint64 approxMs;
};
using historyTime::dayMs;
using historyTime::hourMs;
using historyTime::minuteMs;
constexpr std::array<tickStep, 27> tickSteps{{
    {tickUnit::minute, 1, minuteMs},
    {tickUnit::minute, 2, 2 * minuteMs},
    {tickUnit::minute, 5, 5 * minuteMs},
    {tickUnit::minute, 10, 10 * minuteMs},
    {tickUnit::minute, 15, 15 * minuteMs},
    {tickUnit::minute, 30, 30 * minuteMs},
    {tickUnit::hour, 1, hourMs},
    {tickUnit::hour, 2, 2 * hourMs},
    {tickUnit::hour, 3, 3 * hourMs},
    {tickUnit::hour, 6, 6 * hourMs},
    {tickUnit::hour, 12, 12 * hourMs},
    {tickUnit::day, 1, dayMs},
    {tickUnit::day, 2, 2 * dayMs},
    {tickUnit::monday, 1, 7 * dayMs},
    {tickUnit::halfMonth, 1, 15 * dayMs},
    {tickUnit::month, 1, 28 * dayMs},
    {tickUnit::month, 2, 59 * dayMs},
    {tickUnit::month, 3, 90 * dayMs},
    {tickUnit::month, 6, 181 * dayMs},
    {tickUnit::year, 1, 365 * dayMs},
    {tickUnit::year, 2, 730 * dayMs},
    {tickUnit::year, 5, 1826 * dayMs},
    {tickUnit::year, 10, 3652 * dayMs},
    {tickUnit::year, 20, 7305 * dayMs},
    {tickUnit::year, 50, 18262 * dayMs},
    {tickUnit::year, 100, 36524 * dayMs},
    {tickUnit::year, 1000, 365242 * dayMs},
}};

// The step's round times from `from` on, before `to`, in the zone; false when there are
// more than `most` (the caller tries a longer step). None at the span's end: its label
// would stand half outside the chart.
bool roundTimes(const tickStep& step, qint64 from, qint64 to, const QTimeZone& zone, int most,
                std::vector<QDateTime>& out)
{
    out.clear();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from, zone);
    auto take = [&](const QDateTime& t) {
        const qint64 ms = t.toMSecsSinceEpoch();
        if (ms < from || ms >= to) return true;
        // A time the clock skips (the change for summer) is not a tick of its own.
        if (!out.empty() && out.back().toMSecsSinceEpoch() >= ms) return true;
        out.push_back(t);
        return int(out.size()) <= most;
    };
    if (step.unit == tickUnit::minute || step.unit == tickUnit::hour) {
        // Whole steps of each day's clock, from midnight.
        const int stepMin = step.unit == tickUnit::hour ? 60 * step.count : step.count;
        for (QDate d = start.date(); QDateTime(d, QTime(0, 0), zone).toMSecsSinceEpoch() <= to; d = d.addDays(1)) {
            int first = 0;
            if (d == start.date()) {
                const QTime at = start.time();
                first = (at.hour() * 60 + at.minute()) / stepMin * stepMin;
            }
            for (int m = first; m < 24 * 60; m += stepMin) {
                const QDateTime t(d, QTime(m / 60, m % 60), zone);
                if (!t.isValid() || t.time() != QTime(m / 60, m % 60)) continue; // not on this day's clock
                if (t.toMSecsSinceEpoch() >= to) break;
                if (!take(t)) return false;
            }
        }
        return true;
    }
    QDate d;
    switch (step.unit) {
    case tickUnit::day:
        d = start.date();
        // Every other day on even day numbers, whatever the month.
        while (d.toJulianDay() % step.count) d = d.addDays(-1);
        break;
    case tickUnit::monday: d = start.date().addDays(1 - start.date().dayOfWeek()); break;
    case tickUnit::halfMonth:
    case tickUnit::month:
        d = QDate(start.date().year(), (start.date().month() - 1) / step.count * step.count + 1, 1);
        break;
    default: d = QDate(start.date().year() / step.count * step.count, 1, 1);
    }
    auto next = [&step](QDate at) {
        switch (step.unit) {
        case tickUnit::day: return at.addDays(step.count);
        case tickUnit::monday: return at.addDays(7);
        // The 1st and the 16th.
        case tickUnit::halfMonth: return at.day() == 1 ? at.addDays(15) : at.addDays(1 - at.day()).addMonths(1);
        case tickUnit::month: return at.addMonths(step.count);
        default: return at.addYears(step.count);
        }
    };
    for (; d.isValid(); d = next(d)) {
        const QDateTime t = d.startOfDay(zone);
        if (t.toMSecsSinceEpoch() >= to) break;
        if (!take(t)) return false;
    }
    return true;
}

} // namespace

historySpan historyPlot::querySpan(historyRange r, qint64 nowMs)
{
    for (const auto& [range, days] : rangeDays)
        if (range == r) return {nowMs - days * dayMs, nowMs + 1};
    return {0, nowMs + 1};
}

void historyPlot::setHistory(const roomHistory& h, qint64 nowMs)
{
    m_h = h;
    qint64 to = std::max(h.fromMs, std::min(h.toMs, nowMs));
    qint64 from = h.fromMs;
    if (from <= 0) {
        // All that is kept: from the first thing known of the room.
        from = to;
        for (const auto* s : {&h.power, &h.input, &h.lampHours, &h.lampMax, &h.totalHours, &h.reach, &h.alerts})
            if (!s->empty()) from = std::min(from, s->front().atMs);
        for (const eventRecord& e : h.events) from = std::min(from, e.opened.toMSecsSinceEpoch());
    }
    if (to - from < minViewMs) from = to - minViewMs;
    m_limits = {from, to};
    m_view = m_limits;
}

void historyPlot::setView(historySpan v)
{
    const qint64 len = std::clamp(v.length(), std::min(minViewMs, m_limits.length()), m_limits.length());
    const qint64 from = std::clamp(v.fromMs, m_limits.fromMs, m_limits.toMs - len);
    m_view = {from, from + len};
}

void historyPlot::zoom(qint64 anchorMs, double factor)
{
    if (!(factor > 0)) return;
    const qint64 len = m_view.length();
    const qint64 newLen = std::clamp(qint64(double(len) * factor), minViewMs, std::max(minViewMs, m_limits.length()));
    anchorMs = std::clamp(anchorMs, m_view.fromMs, m_view.toMs);
    const qint64 from = anchorMs - qint64(double(anchorMs - m_view.fromMs) * double(newLen) / double(len));
    setView({from, from + newLen});
}

void historyPlot::pan(qint64 byMs) { setView({m_view.fromMs + byMs, m_view.toMs + byMs}); }

std::vector<historyBand> historyPlot::bands(const std::vector<historyPoint>& points, qint64 endMs, qint64 fromMs,
                                            qint64 toMs)
{
    std::vector<historyBand> out;
    for (auto it = firstShown(points, fromMs); it != points.end() && it->atMs < toMs; ++it) {
        const qint64 to = it + 1 != points.end() ? std::min(it[1].atMs, endMs) : endMs;
        if (to > it->atMs && to > fromMs) out.push_back({it->atMs, to, it->value, it->text});
    }
    return out;
}

const std::vector<historyPoint>& historyPlot::pointsOf(historyLane lane) const
{
    switch (lane) {
    case historyLane::power: return m_h.power;
    case historyLane::reach: return m_h.reach;
    case historyLane::input: return m_h.input;
    default: return m_h.lampHours;
    }
}

std::vector<historyBandDraw> historyPlot::drawBands(historyLane lane, int columns) const
{
    columns = std::max(1, columns);
    const qint64 len = m_view.length();
    auto columnStart = [&](qint64 c) { return m_view.fromMs + c * len / columns; };
    auto columnOf = [&](qint64 t) { return std::min<qint64>(columns - 1, (t - m_view.fromMs) * columns / len); };
    // What each column held: per value its time, first and last moment.
    struct held {
        qint64 value, ms, first, last;
    };
    std::vector<std::vector<held>> cols(static_cast<size_t>(columns));
    std::map<qint64, historyBandDraw> byValue;
    for (const historyBand& band : bands(pointsOf(lane), endMs(), m_view.fromMs, m_view.toMs)) {
        const qint64 from = std::max(band.fromMs, m_view.fromMs), to = std::min(band.toMs, m_view.toMs);
        historyBandDraw& d = byValue[band.value];
        if (d.label.isEmpty()) {
            d.value = band.value;
            d.label = laneLabel(lane, band);
        }
        for (qint64 c = columnOf(from); c <= columnOf(to - 1); ++c) {
            const qint64 a = std::max(from, columnStart(c)), b = std::min(to, columnStart(c + 1));
            std::vector<held>& h = cols[size_t(c)];
            auto v = std::find_if(h.begin(), h.end(), [&](const held& x) { return x.value == band.value; });
            if (v == h.end()) h.push_back({band.value, b - a, a, b});
            else v->ms += b - a, v->last = b;
        }
    }
    for (qint64 c = 0; c < columns; ++c) {
        const std::vector<held>& h = cols[size_t(c)];
        if (h.empty()) continue;
        const held& top =
            *std::max_element(h.begin(), h.end(), [](const held& x, const held& y) { return x.ms < y.ms; });
        for (const held& v : h) {
            historyBandDraw& d = byValue[v.value];
            if (&v == &top) {
                if (!d.runs.empty() && d.runs.back().toMs == columnStart(c)) d.runs.back().toMs = v.last;
                else d.runs.push_back({v.first, v.last});
            } else {
                if (!d.traces.empty() && d.traces.back().toMs == columnStart(c))
                    d.traces.back().toMs = columnStart(c + 1);
                else d.traces.push_back({columnStart(c), columnStart(c + 1)});
            }
        }
    }
    std::vector<historyBandDraw> out;
    out.reserve(byValue.size());
    for (auto& [value, d] : byValue) out.push_back(std::move(d));
    return out;
}

std::vector<QPointF> historyPlot::drawLine(bool max, int columns) const
{
    const std::vector<historyPoint>& pts = max ? m_h.lampMax : m_h.lampHours;
    std::vector<QPointF> out;
    const qint64 end = std::min(endMs(), m_view.toMs);
    auto it = firstShown(pts, m_view.fromMs);
    if (it == pts.end() || it->atMs >= end) return out;
    // The line as it would be drawn point by point: through the changes, the maximum as a
    // step (it holds until it changes), the hours dropping as a step too (a new lamp comes
    // at once, it is not used down over the hour before), the last value on to the end.
    std::vector<QPointF> raw;
    for (; it != pts.end() && it->atMs < end; ++it) {
        const double t = double(std::max(it->atMs, m_view.fromMs));
        if (!raw.empty() && (max || double(it->value) < raw.back().y())) raw.emplace_back(t, raw.back().y());
        raw.emplace_back(t, double(it->value));
    }
    raw.emplace_back(double(end), raw.back().y());
    // Per column the first, lowest, highest and last point, in the order they came: the
    // same pixels as every point drawn.
    const double perColumn = double(m_view.length()) / double(std::max(1, columns));
    size_t first = 0;
    while (first < raw.size()) {
        const qint64 col = qint64((raw[first].x() - double(m_view.fromMs)) / perColumn);
        size_t last = first, lo = first, hi = first;
        while (last + 1 < raw.size() && qint64((raw[last + 1].x() - double(m_view.fromMs)) / perColumn) == col) {
            ++last;
            if (raw[last].y() < raw[lo].y()) lo = last;
            if (raw[last].y() > raw[hi].y()) hi = last;
        }
        const std::array<size_t, 4> keep{first, std::min(lo, hi), std::max(lo, hi), last};
        for (size_t k = 0; k < keep.size(); ++k)
            if (k == 0 || keep[k] != keep[k - 1]) out.push_back(raw[keep[k]]);
        first = last + 1;
    }
    return out;
}

std::vector<qint64> historyPlot::drawMarks(bool alerts, int columns) const
{
    std::vector<qint64> out;
    const double width = double(std::max(1, columns));
    qint64 lastCol = -1;
    auto add = [&](qint64 t) {
        if (t < m_view.fromMs || t >= m_view.toMs) return;
        const qint64 c = qint64(double(t - m_view.fromMs) * width / double(m_view.length()));
        if (c == lastCol) return;
        lastCol = c;
        out.push_back(t);
    };
    if (alerts) {
        for (auto it = pointsFrom(m_h.alerts, m_view.fromMs); it != m_h.alerts.end() && it->atMs < m_view.toMs; ++it)
            if (it->value) add(it->atMs);
    } else {
        for (auto it = eventsFrom(m_h.events, m_view.fromMs);
             it != m_h.events.end() && it->opened.toMSecsSinceEpoch() < m_view.toMs; ++it)
            add(it->opened.toMSecsSinceEpoch());
    }
    return out;
}

QString historyPlot::tipAt(historyLane lane, qint64 atMs, qint64 slackMs) const
{
    if (lane == historyLane::events) {
        QStringList lines;
        int more = 0;
        auto line = [&](const QString& text) {
            if (lines.size() < 6) lines << text;
            else ++more;
        };
        for (auto e = eventsFrom(m_h.events, atMs - slackMs);
             e != m_h.events.end() && e->opened.toMSecsSinceEpoch() <= atMs + slackMs; ++e) {
            const qint64 opened = e->opened.toMSecsSinceEpoch();
            QString t = e->kind + QStringLiteral(" at ") + timeText(opened);
            if (e->cleared.isValid()) t += QStringLiteral(", cleared ") + timeText(e->cleared.toMSecsSinceEpoch());
            if (!e->detail.isEmpty()) t += QStringLiteral(": ") + e->detail;
            line(t);
        }
        for (auto a = pointsFrom(m_h.alerts, atMs - slackMs); a != m_h.alerts.end() && a->atMs <= atMs + slackMs; ++a)
            line((a->value ? QStringLiteral("Alert raised: ") : QStringLiteral("Alert cleared: ")) + a->text +
                 QStringLiteral(" at ") + timeText(a->atMs));
        if (more) lines << QStringLiteral("and %1 more").arg(more);
        return lines.join(u'\n');
    }
    // The stretch the time is in, whole.
    const std::vector<historyBand> at = bands(pointsOf(lane), endMs(), atMs, atMs + 1);
    if (at.empty()) return QString();
    const historyBand& it = at.front();
    const QString when = timeText(it.fromMs) + QStringLiteral(" to ") + timeText(it.toMs);
    switch (lane) {
    case historyLane::power: return QStringLiteral("Power: %1\n%2").arg(powerName(it.value), when);
    case historyLane::reach: return QStringLiteral("Reachability: %1\n%2").arg(reachName(it.value), when);
    case historyLane::input: return QStringLiteral("Input: %1\n%2").arg(laneLabel(lane, it), when);
    default: {
        QString t = QStringLiteral("Lamp hours: %1").arg(it.value);
        const std::vector<historyBand> max = bands(m_h.lampMax, endMs(), atMs, atMs + 1);
        if (!max.empty()) t += QStringLiteral(" of %1").arg(max.front().value);
        return t + QStringLiteral("\nsince ") + timeText(it.fromMs);
    }
    }
}

QByteArray historyPlot::csv() const
{
    struct row {
        qint64 at;
        const char* series;
        QString value, text;
    };
    std::vector<row> rows;
    auto series = [&](const std::vector<historyPoint>& pts, const char* name, auto valueText) {
        for (const historyPoint& p : pts) rows.push_back({p.atMs, name, valueText(p), p.text});
    };
    auto number = [](const historyPoint& p) { return QString::number(p.value); };
    series(m_h.power, "Power", [](const historyPoint& p) { return powerName(p.value); });
    series(m_h.input, "Input", number);
    series(m_h.lampHours, "Lamp Hours", number);
    series(m_h.lampMax, "Lamp Maximum", number);
    series(m_h.totalHours, "Total Hours", number);
    series(m_h.reach, "Reachability", [](const historyPoint& p) { return reachName(p.value); });
    series(m_h.alerts, "Alert", [](const historyPoint& p) { return p.value ? QString("Raised") : QString("Cleared"); });
    for (const eventRecord& e : m_h.events) {
        rows.push_back({e.opened.toMSecsSinceEpoch(), "Event", e.kind, e.detail});
        if (e.cleared.isValid()) rows.push_back({e.cleared.toMSecsSinceEpoch(), "Event Cleared", e.kind, e.detail});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const row& a, const row& b) { return a.at < b.at; });
    QString t = QStringLiteral("Time,Series,Value,Text\r\n");
    t.reserve(qsizetype(rows.size()) * 60 + t.size());
    for (const row& r : rows) {
        t += isoUtc(r.at);
        t += u',';
        t += QLatin1String(r.series);
        t += u',';
        t += usageReport::csvField(r.value, false, true);
        t += u',';
        t += usageReport::csvField(r.text, true, true);
        t += QStringLiteral("\r\n");
    }
    return t.toUtf8();
}

QString historyPlot::powerName(qint64 state)
{
    return state >= 0 && state < qint64(powerNames.size()) ? QString::fromLatin1(powerNames[size_t(state)])
                                                           : QString::number(state);
}

QString historyPlot::reachName(qint64 reach)
{
    return reach >= 0 && reach < qint64(reachNames.size()) ? QString::fromLatin1(reachNames[size_t(reach)])
                                                           : QString::number(reach);
}

QString historyPlot::timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::vector<historyTick> historyPlot::timeTicks(historySpan span, int maxTicks, const QTimeZone& zone)
{
    std::vector<historyTick> ticks = roundTicks(span, maxTicks, zone);
    // A narrow chart whose finer step gives a tick or two too many would get the next
    // coarser step's, which may be a lone tick (one Monday in a week): the finer step's
    // ticks, every other one left out until at most one more than asked, read better than
    // a single date.
    if (maxTicks < 2 || ticks.size() >= 2) return ticks;
    for (int more = maxTicks + 1; more <= 2 * maxTicks + 1; ++more) {
        std::vector<historyTick> closer = roundTicks(span, more, zone);
        if (closer.size() < 2) continue;
        while (closer.size() > size_t(maxTicks) + 1) {
            size_t kept = 0;
            for (size_t i = 0; i < closer.size(); i += 2) closer[kept++] = closer[i];
            closer.resize(kept);
        }
        if (closer.size() >= 2) return closer;
    }
    return ticks;
}

std::vector<historyTick> historyPlot::roundTicks(historySpan span, int maxTicks, const QTimeZone& zone)
{
    std::vector<historyTick> ticks;
    maxTicks = std::max(1, maxTicks);
    if (span.length() <= 0) return ticks;
    std::vector<QDateTime> times;
    // A day's clock alone when the span is no longer than a day; a day's date at its
    // midnight. A clock time with its date takes the room of two ticks.
    const bool withDay = span.length() > dayMs;
    for (const tickStep& step : tickSteps) {
        const bool subDay = step.unit == tickUnit::minute || step.unit == tickUnit::hour;
        const int most = subDay && withDay ? std::max(1, maxTicks / 2) : maxTicks;
        if (span.length() / step.approxMs > qint64(most) + 1) continue;
        if (!roundTimes(step, span.fromMs, span.toMs, zone, most, times)) continue;
        for (const QDateTime& t : times) {
            QString label;
            if (step.unit == tickUnit::year) label = t.toString(QStringLiteral("yyyy"));
            else if (step.unit == tickUnit::month) label = t.toString(QStringLiteral("MMM yyyy"));
            else if (!subDay || t.time() == QTime(0, 0)) label = t.toString(QStringLiteral("dd MMM"));
            else label = t.toString(withDay ? QStringLiteral("dd MMM HH:mm") : QStringLiteral("HH:mm"));
            // A clock time twice in the span (the change back from summer): its first.
            if (std::none_of(ticks.begin(), ticks.end(), [&](const historyTick& k) { return k.label == label; }))
                ticks.push_back({t.toMSecsSinceEpoch(), label});
        }
        return ticks;
    }
    return ticks;
}
