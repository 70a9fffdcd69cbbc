/*
 * Turns an availability answer into report text. headingOf puts the query's range and options into
 * words, and percent and duration format the figures. readTargets parses target lines that
 * targetOf then looks up by group name. csvText writes one row per group and then one per room.
 * scheduledQuery builds a schedule run's query and heading with the dialog's default counting, and
 * scheduledTargets gives its fixed 99.5% goal.
 */
#include "events/availabilityReportText.h"

#include "events/eventCenter.h"
#include "roomlist/csvField.h"

#include <QRegularExpression>

namespace {

const QString crlf = QStringLiteral("\r\n");

} // namespace

namespace availabilityReport {

heading headingOf(const availabilityQuery& q, const QString& range, const QTimeZone& zone)
{
    // toMs is exclusive, so the end shows the first minute after the range, in the zone's wall
    // clock.
    const auto shown = [&zone](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    heading h;
    h.title = "Availability, " + range.toLower();
    h.period = shown(q.fromMs) + " - " + shown(q.toMs) + " " + QString::fromLatin1(zone.id());
    QStringList counted;
    // A host list takes precedence over words, and a single host is named in full.
    if (q.hosts)
        counted << (q.hosts->size() == 1 ? "The room " + q.hosts->front()
                                         : QStringLiteral("%1 rooms by host").arg(q.hosts->size()));
    else counted << (q.words.isEmpty() ? QStringLiteral("Every room") : "Rooms with \"" + q.words + "\"");
    counted << (q.service ? "service period " + eventCenter::describeWhen(*q.service) : QStringLiteral("all hours"));
    // The caption is chosen by the enum's value, and only its text before the colon is kept, for
    // example "excluded".
    counted << "maintenance " + QString::fromLatin1(maintenanceCaptions[int(q.how.maintenance)]).section(u':', 0, 0);
    counted << (q.how.unknownIncluded ? QStringLiteral("unknown time in the base")
                                      : QStringLiteral("unknown time left out"));
    // Whole seconds, truncated: 1500 ms reads "1 s".
    if (q.how.shortMs > 0) counted << QStringLiteral("interruptions under %1 s ignored").arg(q.how.shortMs / 1000);
    h.counted = counted.join(QStringLiteral("; ")) + '.';
    return h;
}

QString percent(double share)
{
    // A negative share is the -1 figures::value gives when there is no base. For example, 0.99512
    // reads "99.5120%".
    return share < 0 ? QStringLiteral("-") : QString::number(share * 100, 'f', 4) + QLatin1Char('%');
}

QString duration(qint64 ms)
{
    // Division truncates: 59999 ms reads "59 s", and 125 minutes reads "2 h 05 min".
    if (ms < 60000) return QStringLiteral("%1 s").arg(ms / 1000);
    const qint64 minutes = ms / 60000;
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QChar(u'0'));
}

bool readTargets(const QString& text, std::vector<target>& into, QString* wrong)
{
    into.clear();
    // The group name is everything before the `=` that precedes a number of up to three digits and
    // four decimals, with an optional `%`. For example, "* = 99.5" gives "*" and 99.5, while a
    // negative value never matches.
    static const QRegularExpression line(QStringLiteral("^(.+?)\\s*=\\s*([0-9]{1,3}(?:\\.[0-9]{1,4})?)\\s*%?$"));
    for (const QString& raw : text.split(u'\n')) {
        const QString l = raw.trimmed();
        if (l.isEmpty()) continue;
        const QRegularExpressionMatch m = line.match(l);
        const double value = m.hasMatch() ? m.captured(2).toDouble() : -1;
        // On failure, `into` keeps the lines read before, and `wrong` gets the offending line cut
        // to 80 characters. More than 1000 targets also fail.
        if (!m.hasMatch() || value > 100 || into.size() >= 1000) {
            if (wrong) *wrong = l.left(80);
            return false;
        }
        // The percentage is stored as a share: 99.5 becomes 0.995.
        into.push_back({m.captured(1).trimmed(), value / 100});
    }
    return true;
}

double targetOf(const std::vector<target>& targets, const QString& group)
{
    // An exact name wins even when a "*" line comes first. Of repeated exact names the first
    // counts, and of repeated "*" lines the last.
    double rest = -1;
    for (const target& t : targets) {
        if (t.group == group) return t.share;
        if (t.group == QLatin1String("*")) rest = t.share;
    }
    return rest;
}

QString csvText(const availabilityAnswer& a, const std::vector<target>& targets)
{
    using usageReport::csvField;
    QString t = QStringLiteral("Kind,Name,Rooms,Availability,Target,Met,Down seconds,Outages,Longest seconds,"
                               "Unknown seconds,Maintenance seconds,Service seconds") +
                crlf;
    const auto rows = [&](const char* kind, const std::vector<availabilityAnswer::row>& list, bool groups) {
        for (const availabilityAnswer::row& r : list) {
            const availability::figures& f = r.figures;
            const double goal = groups ? targetOf(targets, r.name) : -1;
            const double v = f.value();
            // Cells are left empty when there is no figure or no target. Met compares the shares,
            // and a figure equal to its target counts as met.
            t += QString::fromLatin1(kind) + u',' + csvField(r.name, true, true) + u',' + QString::number(f.rooms) +
                 u',' + (v < 0 ? QString() : QString::number(v * 100, 'f', 4)) + u',' +
                 (goal < 0 ? QString() : QString::number(goal * 100, 'f', 4)) + u',' +
                 (goal < 0 || v < 0 ? QString()
                  : v >= goal       ? QStringLiteral("yes")
                                    : QStringLiteral("no")) +
                 u',' + QString::number(f.downMs / 1000) + u',' + QString::number(f.outages) + u',' +
                 QString::number(f.longestMs / 1000) + u',' + QString::number(f.unknownMs / 1000) + u',' +
                 QString::number(f.maintenanceMs / 1000) + u',' + QString::number(f.serviceMs / 1000) + crlf;
        }
    };
    // Group rows come first, then room rows, each in the answer's order.
    rows("group", a.groups, true);
    rows("room", a.rooms, false);
    return t;
}

availabilityQuery scheduledQuery(const schedule& s, qint64 runMs, std::vector<maintenanceWindow> maintenance,
                                 const QString& separator, heading& h)
{
    // An empty zone name means the system's zone.
    const QTimeZone zone = s.timeZone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(s.timeZone);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(runMs, zone);
    const bool week = s.action == schedules::availabilityLastWeek;
    availabilityQuery q;
    std::tie(q.fromMs, q.toMs) = week ? availability::lastWeek(at, zone) : availability::lastMonth(at, zone);
    // The query's options stay at their defaults: maintenance excluded, unknown time left out, no
    // flap threshold, and no service period, so all hours count.
    if (s.rooms == maintenanceWindow::choice::hosts) q.hosts = s.hosts;
    else q.words = s.words.trimmed();
    q.maintenance = std::move(maintenance);
    q.separator = separator;
    h = headingOf(q, week ? QStringLiteral("Last week") : QStringLiteral("Last month"), zone);
    return q;
}

const std::vector<target>& scheduledTargets()
{
    static const std::vector<target> targets{{QStringLiteral("*"), 0.995}};
    return targets;
}

} // namespace availabilityReport
