/*
 * Turns a maintenance window into the UTC spans in which it is in force, and decides which rooms
 * it covers. A one-off window is clipped to the range asked; a weekly window is walked day by day
 * in its zone, each chosen day turned into instants by instantOf, then sorted, cut to the range
 * and merged. check gates everything: spans and nextChange give nothing for a window it refuses.
 * inForce and nextChange are small questions put to spans. chooser holds the room choice, either
 * as a lower-case host set or as the grid's filter over the row key.
 */
#include "events/maintenanceWindow.h"

#include <QTimeZone>

#include <algorithm>

namespace {

constexpr qint64 minuteMs = 60 * 1000, dayMs = 24 * 60 * minuteMs;
// A weekly window is laid out day by day: a range longer than this (30 years) is cut, so
// that no question about it costs more than a bounded walk.
constexpr qint64 mostDays = 30 * 366;

QTimeZone zoneOf(const maintenanceWindow& w)
{
    // An empty or unknown id falls back to the system zone; check refuses unknown ids before spans
    // ever asks here.
    if (w.timeZone.isEmpty()) return QTimeZone::systemTimeZone();
    const QTimeZone zone(w.timeZone);
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

int offsetAt(const QTimeZone& zone, qint64 ms)
{
    // The offset in seconds east of UTC at that instant, e.g. 3600 for a zone one hour ahead.
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

// Every span of a weekly window that may touch [fromMs, toMs), unmerged and uncut.
void weeklySpans(const maintenanceWindow& w, qint64 fromMs, qint64 toMs, std::vector<std::pair<qint64, qint64>>& out)
{
    const QTimeZone zone = zoneOf(w);
    // A day's window may have begun the day before and lasts at most a day and a few hours.
    const QDate first = QDateTime::fromMSecsSinceEpoch(fromMs, zone).date().addDays(-2);
    const QDate last = QDateTime::fromMSecsSinceEpoch(toMs, zone).date().addDays(1);
    // Example: from and to both on a Wednesday give first Monday, last Thursday, count 3, and the
    // loop visits four days.
    const qint64 count = std::min(first.daysTo(last), mostDays);
    // A start equal to the end makes the window last a whole day, ending at the same minute the
    // next day.
    const bool overnight = w.endMinute <= w.startMinute;
    for (qint64 i = 0; i <= count; ++i) {
        const QDate day = first.addDays(i);
        // dayOfWeek is 1 for Monday to 7 for Sunday, so days 0x41 chooses Monday and Sunday.
        if (!(w.days & (1 << (day.dayOfWeek() - 1)))) continue;
        // The start takes the first showing of a repeated time and the end the last, so an hour
        // shown twice is covered whole.
        const qint64 start = maintenance::instantOf(zone, day, w.startMinute, false);
        const qint64 end = maintenance::instantOf(zone, overnight ? day.addDays(1) : day, w.endMinute, true);
        if (end > start && end > fromMs && start < toMs) out.emplace_back(start, end);
    }
}

} // namespace

namespace maintenance {

qint64 instantOf(const QTimeZone& zone, QDate day, int minute, bool latest)
{
    // The wall-clock time read as if it were UTC, before any offset is taken off.
    const qint64 wall = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + minute * minuteMs;
    // Offsets half a day before and after bracket one transition near the time. Example going from
    // +1 to +2 hours: before is 3600 and after is 7200, so early is wall minus two hours and late
    // is wall minus one.
    const int before = offsetAt(zone, wall - dayMs / 2), after = offsetAt(zone, wall + dayMs / 2);
    const qint64 early = wall - qint64(std::max(before, after)) * 1000;
    const qint64 late = wall - qint64(std::min(before, after)) * 1000;
    // A candidate fits when its own offset maps it back to the same wall time. Both fit in a
    // repeated hour, and neither fits in a skipped one.
    const bool earlyFits = wall - qint64(offsetAt(zone, early)) * 1000 == early;
    const bool lateFits = wall - qint64(offsetAt(zone, late)) * 1000 == late;
    if (earlyFits && lateFits) return latest ? late : early;
    if (earlyFits) return early;
    if (lateFits) return late;
    // In the gap: the clock jumps over this time at the transition between the two.
    const QTimeZone::OffsetData next = zone.nextTransition(QDateTime::fromMSecsSinceEpoch(early - 1, Qt::UTC));
    return next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() : early;
}

QString check(const maintenanceWindow& w)
{
    if (w.name.trimmed().isEmpty()) return QStringLiteral("Give the window a name.");
    if (w.name.size() > maintenanceWindow::maxName)
        return QStringLiteral("The name is longer than %1 characters.").arg(maintenanceWindow::maxName);
    if (w.comment.size() > maintenanceWindow::maxText || w.words.size() > maintenanceWindow::maxText)
        return QStringLiteral("A text is longer than %1 characters.").arg(maintenanceWindow::maxText);
    if (w.rooms == maintenanceWindow::choice::words && w.words.trimmed().isEmpty())
        return QStringLiteral("Give the words of the rooms' names, hosts or other columns.");
    if (w.rooms == maintenanceWindow::choice::hosts) {
        if (w.hosts.isEmpty()) return QStringLiteral("Name at least one room.");
        if (w.hosts.size() > maintenanceWindow::maxHosts)
            return QStringLiteral("A window holds at most %1 rooms.").arg(maintenanceWindow::maxHosts);
    }
    if (w.when == maintenanceWindow::repeat::once) {
        if (!w.from.isValid() || !w.to.isValid()) return QStringLiteral("Give the window's start and end.");
        if (w.to <= w.from) return QStringLiteral("The window ends before it starts.");
        return {};
    }
    // Only the seven low bits name days, so 0 or anything above 0x7f is refused.
    if (w.days <= 0 || w.days > 0x7f) return QStringLiteral("Choose at least one day of the week.");
    if (w.startMinute < 0 || w.startMinute >= 24 * 60 || w.endMinute < 0 || w.endMinute >= 24 * 60)
        return QStringLiteral("The hours are not times of a day.");
    if (!w.timeZone.isEmpty() && !QTimeZone(w.timeZone).isValid())
        return QStringLiteral("The time zone \"%1\" is not known.").arg(QString::fromLatin1(w.timeZone));
    return {};
}

std::vector<std::pair<qint64, qint64>> spans(const maintenanceWindow& w, qint64 fromMs, qint64 toMs)
{
    std::vector<std::pair<qint64, qint64>> out;
    if (toMs <= fromMs || !check(w).isEmpty()) return out;
    if (w.when == maintenanceWindow::repeat::once) {
        const qint64 start = std::max(fromMs, w.from.toMSecsSinceEpoch());
        const qint64 end = std::min(toMs, w.to.toMSecsSinceEpoch());
        if (start < end) out.emplace_back(start, end);
        return out;
    }
    std::vector<std::pair<qint64, qint64>> raw;
    weeklySpans(w, fromMs, toMs, raw);
    // Sorting by start lets each span merge only with the last one kept.
    std::sort(raw.begin(), raw.end());
    for (auto [start, end] : raw) {
        start = std::max(start, fromMs);
        end = std::min(end, toMs);
        if (start >= end) continue;
        // Touching spans merge too: [1, 5) and [5, 8) become [1, 8), so an overnight span that
        // ends at midnight joins a span starting then.
        if (!out.empty() && start <= out.back().second) out.back().second = std::max(out.back().second, end);
        else out.emplace_back(start, end);
    }
    return out;
}

bool inForce(const maintenanceWindow& w, const QDateTime& at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    // A one-millisecond range [ms, ms + 1) holds a span only when the window covers ms.
    return at.isValid() && !spans(w, ms, ms + 1).empty();
}

QDateTime nextChange(const maintenanceWindow& w, const QDateTime& at)
{
    if (!at.isValid() || !check(w).isEmpty()) return {};
    const qint64 ms = at.toMSecsSinceEpoch();
    // Laid out from well before `at`, so that a span in force is seen whole, not cut at it.
    const qint64 from =
        w.when == maintenanceWindow::repeat::once ? std::min(ms, w.from.toMSecsSinceEpoch()) - 1 : ms - 3 * dayMs;
    const qint64 to =
        w.when == maintenanceWindow::repeat::once ? std::max(ms, w.to.toMSecsSinceEpoch()) + 1 : ms + 9 * dayMs;
    for (const auto& [start, end] : spans(w, from, to)) {
        if (start > ms) return QDateTime::fromMSecsSinceEpoch(start, Qt::UTC);
        // Spans are cut at `to`, so an end equal to it may be the cut rather than the window's end
        // and is not given.
        if (end > ms && end < to) return QDateTime::fromMSecsSinceEpoch(end, Qt::UTC);
    }
    return {};
}

chooser::chooser(const maintenanceWindow& w) : chooser(w.rooms, w.words, w.hosts) {}

chooser::chooser(maintenanceWindow::choice rooms, const QString& words, const QStringList& hosts)
    : m_byHosts(rooms == maintenanceWindow::choice::hosts)
{
    if (m_byHosts) {
        m_hosts.reserve(hosts.size());
        // Hosts are stored in lower case and looked up in lower case, so case never matters.
        for (const QString& one : hosts) m_hosts.insert(one.toLower());
        return;
    }
    // No words would be every room: a window never takes the whole list by leaving it empty.
    m_none = words.trimmed().isEmpty();
    m_filter.setText(words);
}

bool chooser::operator()(const QString& host, QStringView rowKey) const
{
    if (m_byHosts) return m_hosts.contains(host.toLower());
    // Empty words choose no room, even where the filter would show every row.
    return !m_none && m_filter.shows(rowKey, 0);
}

// Builds a chooser on each call; for many rooms, build one chooser and ask it each time.
bool chooses(const maintenanceWindow& w, const QString& host, QStringView rowKey) { return chooser(w)(host, rowKey); }

} // namespace maintenance
