/*
 * Turns a schedule's wall-clock rule into UTC run instants and into words. check validates a
 * schedule before it is kept. runOf maps one local day to its run instant through the schedule's
 * zone. runsBetween, nextRun and due walk local days around a window to list the runs, find the
 * next one, or split them into one to make up and the ones missed. Each walker returns nothing for
 * a schedule check refuses, and the two caption tables serve both check and the text shown in
 * lists and the audit trail.
 */
#include "events/schedule.h"

#include "events/alertSettings.h"
#include "room/roomCodes.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

constexpr qint64 minuteMs = 60 * 1000;
// The days walked for one question at most: a program off for longer than a year hears of
// the runs of its last year alone.
constexpr qint64 mostDays = 400;

// An empty or unknown id falls back to the system zone, so runs are still computed if an id stops
// being known; check refuses unknown ids only when a schedule is kept.
QTimeZone zoneOf(const schedule& s)
{
    if (s.timeZone.isEmpty()) return QTimeZone::systemTimeZone();
    const QTimeZone zone(s.timeZone);
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

// The calendar date the instant falls on in that zone; each day walk starts from it.
QDate localDay(const QTimeZone& zone, qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, zone).date(); }

} // namespace

namespace schedules {

// Built once on first call and returned by reference. The input selections use consecutive codes,
// so "Select Input 3" is evActionSelectIn1 + 2.
const std::vector<scheduledAction>& actions()
{
    static const std::vector<scheduledAction> table{
        {evActionPowerOff, "Power Off"},
        {evActionPowerOn, "Power On"},
        {evActionLock, "Lock"},
        {evActionUnlock, "Unlock"},
        {evActionSelectIn1, "Select Input 1"},
        {evActionSelectIn1 + 1, "Select Input 2"},
        {evActionSelectIn1 + 2, "Select Input 3"},
        {evActionSelectIn1 + 3, "Select Input 4"},
        {evActionSelectIn1 + 4, "Select Input 5"},
        {evActionSelectIn1 + 5, "Select Input 6"},
        {evActionSelectIn1 + 6, "Select Input 7"},
        {evActionSelectIn1 + 7, "Select Input 8"},
        {evActionResetStats, "Reset Statistics"},
        {evActionClearFlags, "Clear Warning Messages"},
        {evActionReset, "Reboot Device"},
    };
    return table;
}

// A linear search of the table; "" marks a code no schedule may run, which check turns into a
// refusal.
QString captionOf(qint32 code)
{
    for (const scheduledAction& a : actions())
        if (a.code == code) return QString::fromLatin1(a.caption);
    return {};
}

// Report codes are kept in the schedule's action field, so one number means an action or a report
// depending on the schedule's kind.
const std::vector<scheduledAction>& reports()
{
    static const std::vector<scheduledAction> table{
        {availabilityLastWeek, "Availability report, last week"},
        {availabilityLastMonth, "Availability report, last month"},
        {usageReport, "Usage Report"},
    };
    return table;
}

QString reportCaptionOf(qint32 code)
{
    for (const scheduledAction& a : reports())
        if (a.code == code) return QString::fromLatin1(a.caption);
    return {};
}

QString whatOf(const schedule& s)
{
    if (s.what == schedule::kind::action) return captionOf(s.action);
    return reportCaptionOf(s.action) + " to " + s.recipients.join(QStringLiteral(", "));
}

// Tests run in a fixed order and only the first failure is returned, so the operator sees one
// reason at a time.
QString check(const schedule& s)
{
    if (s.name.trimmed().isEmpty()) return QStringLiteral("Give the schedule a name.");
    if (s.name.size() > schedule::maxName)
        return QStringLiteral("The name is longer than %1 characters.").arg(schedule::maxName);
    if (s.words.size() > schedule::maxText)
        return QStringLiteral("A text is longer than %1 characters.").arg(schedule::maxText);
    const bool report = s.what == schedule::kind::report;
    // A report's empty words choose every room.
    if (s.rooms == maintenanceWindow::choice::words && s.words.trimmed().isEmpty() && !report)
        return QStringLiteral("Give the words of the rooms' names, hosts or other columns.");
    if (s.rooms == maintenanceWindow::choice::hosts) {
        if (s.hosts.isEmpty()) return QStringLiteral("Name at least one room.");
        if (s.hosts.size() > schedule::maxHosts)
            return QStringLiteral("A schedule holds at most %1 rooms.").arg(schedule::maxHosts);
    }
    if (!s.from.isValid()) return QStringLiteral("Give the day the schedule starts.");
    // The caption is looked up in the table of the schedule's own kind, so an action code kept on
    // a report schedule is refused.
    if ((report ? reportCaptionOf(s.action) : captionOf(s.action)).isEmpty())
        return QStringLiteral("Choose what the schedule does.");
    if (report && s.recipients.isEmpty()) return QStringLiteral("Give at least one recipient of the report.");
    if (s.recipients.size() > schedule::maxRecipients)
        return QStringLiteral("A report goes to at most %1 recipients.").arg(schedule::maxRecipients);
    for (const QString& r : s.recipients)
        if (!isPlainMailAddress(r)) return "The recipient \"" + r + "\" is not a plain e-mail address.";
    if (s.when == schedule::repeat::weekly) {
        // 0x7f has all seven day bits set; a larger mask carries bits beyond Sunday. A once
        // schedule's days and until are not checked.
        if (s.days <= 0 || s.days > 0x7f) return QStringLiteral("Choose at least one day of the week.");
        if (s.until.isValid() && s.until < s.from) return QStringLiteral("The schedule ends before it starts.");
    }
    // The minute lies in 0..1439, from midnight to 23:59.
    if (s.minute < 0 || s.minute >= 24 * 60) return QStringLiteral("The time is not a time of a day.");
    if (!s.timeZone.isEmpty() && !QTimeZone(s.timeZone).isValid())
        return QStringLiteral("The time zone \"%1\" is not known.").arg(QString::fromLatin1(s.timeZone));
    if (s.graceMinutes < 0 || s.graceMinutes > schedule::maxGraceMinutes)
        return QStringLiteral("The grace is between 0 and %1 minutes.").arg(schedule::maxGraceMinutes);
    if (s.inUseMinutes < 0 || s.inUseMinutes > schedule::maxInUseMinutes)
        return QStringLiteral("The minutes of use are between 0 and %1.").arg(schedule::maxInUseMinutes);
    return {};
}

// Example: days 0b101 (Monday and Wednesday) on a Wednesday: dayOfWeek is 3, bit 2 is set, so the
// day has a run at its minute.
qint64 runOf(const schedule& s, QDate day)
{
    if (!day.isValid() || !s.from.isValid() || day < s.from) return -1;
    if (s.when == schedule::repeat::once) {
        if (day != s.from) return -1;
    } else {
        if (s.until.isValid() && day > s.until) return -1;
        if (!(s.days & (1 << (day.dayOfWeek() - 1)))) return -1;
    }
    // The first of a time shown twice: the clock passes it again an hour later, and the
    // run is not repeated then.
    return maintenance::instantOf(zoneOf(s), day, s.minute, false);
}

// Walks local days from the day before afterMs's date to the day after toMs's date, asks runOf for
// each, and keeps the instants in the half-open window (afterMs, toMs].
std::vector<qint64> runsBetween(const schedule& s, qint64 afterMs, qint64 toMs, int most)
{
    std::vector<qint64> out;
    if (toMs <= afterMs || !check(s).isEmpty() || most <= 0) return out;
    const QTimeZone zone = zoneOf(s);
    // A day's run lies within a day of its local date's UTC midnight either way.
    QDate first = localDay(zone, afterMs).addDays(-1);
    const QDate last = localDay(zone, toMs).addDays(1);
    if (first.daysTo(last) > mostDays) first = last.addDays(-mostDays);
    // Days before from never have a run, so the walk starts there instead.
    if (s.from.isValid() && first < s.from) first = s.from;
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        const qint64 at = runOf(s, day);
        if (at > afterMs && at <= toMs) out.push_back(at);
        // A once schedule has a single candidate day, so the walk stops once it is past it.
        if (s.when == schedule::repeat::once && day >= s.from) break;
    }
    std::sort(out.begin(), out.end());
    // Sorting first makes the erase drop the oldest runs: with 1200 runs and most 1000, the first
    // 200 go.
    if (out.size() > size_t(most)) out.erase(out.begin(), out.end() - most);
    return out;
}

// Candidates start a local day before afterMs's own date, never before from; the first run
// strictly after afterMs is returned.
qint64 nextRun(const schedule& s, qint64 afterMs)
{
    if (!check(s).isEmpty()) return -1;
    const QTimeZone zone = zoneOf(s);
    QDate day = std::max(localDay(zone, afterMs).addDays(-1), s.from);
    // Within eight days of its first candidate a weekly schedule runs, unless it has ended.
    for (int i = 0; i < 9; ++i, day = day.addDays(1)) {
        if (s.when == schedule::repeat::once && day > s.from) return -1;
        if (s.when == schedule::repeat::weekly && s.until.isValid() && day > s.until) return -1;
        const qint64 at = runOf(s, day);
        if (at > afterMs) return at;
    }
    return -1;
}

// Walks the runs of (afterMs, nowMs] newest first. Example with a 15-minute grace and runs at
// 09:00 and 10:00: at 10:10 runMs is 10:00 and 09:00 is missed; at 10:20 both are missed, missed
// is 2 and lastMissedMs is 10:00.
dueRuns due(const schedule& s, qint64 afterMs, qint64 nowMs)
{
    dueRuns d;
    const std::vector<qint64> runs = runsBetween(s, afterMs, nowMs);
    const qint64 grace = qint64(s.graceMinutes) * minuteMs;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        // The latest within its grace is made up; any earlier one is passed by the later.
        if (d.runMs < 0 && d.missed == 0 && nowMs - *it <= grace) {
            d.runMs = *it;
            continue;
        }
        if (d.lastMissedMs < 0) d.lastMissedMs = *it;
        ++d.missed;
    }
    return d;
}

// The minute 545 gives "09:05". Day names come from the C locale, so the text does not depend on
// the user's language, and the mask 0x7f reads "every day".
QString describeWhen(const schedule& s)
{
    const QString time =
        QStringLiteral("%1:%2").arg(s.minute / 60, 2, 10, QChar(u'0')).arg(s.minute % 60, 2, 10, QChar(u'0'));
    const QString zone =
        s.timeZone.isEmpty() ? QString::fromLatin1(QTimeZone::systemTimeZoneId()) : QString::fromLatin1(s.timeZone);
    if (s.when == schedule::repeat::once) return "once " + s.from.toString(Qt::ISODate) + " " + time + " " + zone;
    QStringList days;
    for (int d = 0; d < 7; ++d)
        if (s.days & (1 << d)) days << QLocale::c().dayName(d + 1, QLocale::ShortFormat);
    const QString on = s.days == 0x7f ? QStringLiteral("every day") : "weekly " + days.join(QStringLiteral(", "));
    QString text = on + " " + time + " " + zone + " from " + s.from.toString(Qt::ISODate);
    if (s.until.isValid()) text += " until " + s.until.toString(Qt::ISODate);
    return text;
}

} // namespace schedules
