#include "app/history/availabilityReport.h"

#include "events/eventCenter.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "roomlist/view/usageReport.h"

#include <QRegularExpression>

#include <array>

namespace {

const QString font = QStringLiteral("Arial");
const QString crlf = QStringLiteral("\r\n");
constexpr int columns = 8;
constexpr std::array<int, columns> ratios{40, 8, 16, 12, 14, 10, 14, 14};
constexpr const char* met = "#008000";
constexpr const char* missed = "#C00000";

QVariantList headingRow(const QString& first)
{
    return {first,
            QStringLiteral("Rooms"),
            QStringLiteral("Availability"),
            QStringLiteral("Target"),
            QStringLiteral("Down"),
            QStringLiteral("Outages"),
            QStringLiteral("Longest"),
            QStringLiteral("Unknown")};
}

QString coloured(const QString& text, double share, double goal)
{
    if (goal < 0 || share < 0) return text;
    return QStringLiteral("<COLOR=%1>%2</COLOR>").arg(QLatin1String(share >= goal ? met : missed), text);
}

} // namespace

namespace availabilityReport {

heading headingOf(const availabilityQuery& q, const QString& range, const QTimeZone& zone)
{
    const auto shown = [&zone](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    heading h;
    h.title = "Availability, " + range.toLower();
    h.period = shown(q.fromMs) + " - " + shown(q.toMs) + " " + QString::fromLatin1(zone.id());
    QStringList counted;
    if (q.hosts)
        counted << (q.hosts->size() == 1 ? "The room " + q.hosts->front()
                                         : QStringLiteral("%1 rooms by host").arg(q.hosts->size()));
    else counted << (q.words.isEmpty() ? QStringLiteral("Every room") : "Rooms with \"" + q.words + "\"");
    counted << (q.service ? "service period " + eventCenter::describeWhen(*q.service) : QStringLiteral("all hours"));
    counted << "maintenance " + QString::fromLatin1(maintenanceCaptions[int(q.how.maintenance)]).section(u':', 0, 0);
    counted << (q.how.unknownIncluded ? QStringLiteral("unknown time in the base")
                                      : QStringLiteral("unknown time left out"));
    if (q.how.shortMs > 0) counted << QStringLiteral("interruptions under %1 s ignored").arg(q.how.shortMs / 1000);
    h.counted = counted.join(QStringLiteral("; ")) + '.';
    return h;
}

QString percent(double share)
{
    return share < 0 ? QStringLiteral("-") : QString::number(share * 100, 'f', 4) + QLatin1Char('%');
}

QString duration(qint64 ms)
{
    if (ms < 60000) return QStringLiteral("%1 s").arg(ms / 1000);
    const qint64 minutes = ms / 60000;
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QChar(u'0'));
}

bool readTargets(const QString& text, std::vector<target>& into, QString* wrong)
{
    into.clear();
    static const QRegularExpression line(QStringLiteral("^(.+?)\\s*=\\s*([0-9]{1,3}(?:\\.[0-9]{1,4})?)\\s*%?$"));
    for (const QString& raw : text.split(u'\n')) {
        const QString l = raw.trimmed();
        if (l.isEmpty()) continue;
        const QRegularExpressionMatch m = line.match(l);
        const double value = m.hasMatch() ? m.captured(2).toDouble() : -1;
        if (!m.hasMatch() || value > 100 || into.size() >= 1000) {
            if (wrong) *wrong = l.left(80);
            return false;
        }
        into.push_back({m.captured(1).trimmed(), value / 100});
    }
    return true;
}

double targetOf(const std::vector<target>& targets, const QString& group)
{
    double rest = -1;
    for (const target& t : targets) {
        if (t.group == group) return t.share;
        if (t.group == QLatin1String("*")) rest = t.share;
    }
    return rest;
}

void fillDocument(zcDocument& doc, const availabilityAnswer& a, const heading& h, const std::vector<target>& targets)
{
    using usageReport::markupSafe;
    doc.setScaleMode(eMillimetre);
    doc.setAppName(QStringLiteral("Vistrel ") + h.title);
    doc.SetHeaderContent(Standard_hf, "Vistrel " + markupSafe(h.title) + "<FORCE><ALIGN=right>" + markupSafe(h.period),
                         font, 9, true, false, false, 0, eLeft, 0, 0, 0);
    doc.setSetHeader(Standard_hf, true);
    doc.SetFooterContent(Standard_hf, QStringLiteral("Page #PageNumber#"), font, 9, true, false, false, 0, eCentre, 0,
                         0, 0);
    doc.setSetFooter(Standard_hf, true);
    QVariantList widths;
    for (int r : ratios) widths.append(r);
    doc.CreateColumns(columns, "avHead", true, font, 8, eLeft, 0, 0, ccrFirstRow, 3, widths);
    doc.CreateColumns(columns, "avItem", true, font, 8, eLeft, 0, 0, ccrMiddleRow, 3, widths);
    for (int n = 1; n <= columns; ++n) {
        for (const char* key : {"avHead", "avItem"}) {
            auto block = doc.Templates().ItemAs<zcFormatBlock>(QVariant(QString::fromLatin1(key) + QString::number(n)));
            block->setShowBorder(false);
            block->setAlignment(n == 1 ? eLeft : eRight);
        }
    }
    doc.AddFormatBlock(markupSafe(h.counted), font, 9);
    doc.AddFormatBlock(QStringLiteral("All rooms: ") + percent(a.all.value()) +
                           QStringLiteral(", %1 rooms, %2 outages").arg(a.all.rooms).arg(a.all.outages),
                       font, 10, true);
    doc.AddFormatBlock(QStringLiteral(" "), font, 8);
    const auto table = [&doc, &targets](const char* first, const std::vector<availabilityAnswer::row>& rows,
                                        bool groups) {
        doc.InsertRow("avHead", "", false, headingRow(QString::fromLatin1(first)));
        for (size_t i = 0; i < rows.size(); ++i) {
            const availabilityAnswer::row& r = rows[i];
            const availability::figures& f = r.figures;
            const double goal = groups ? targetOf(targets, r.name) : -1;
            const QString name = r.name.isEmpty() ? QStringLiteral("(no group)") : markupSafe(r.name);
            doc.InsertRow("avItem", "", i + 1 == rows.size(),
                          {name, QString::number(f.rooms), coloured(percent(f.value()), f.value(), goal),
                           goal < 0 ? QStringLiteral("-") : percent(goal), duration(f.downMs),
                           QString::number(f.outages), duration(f.longestMs), duration(f.unknownMs)});
        }
    };
    table("Group", a.groups, true);
    doc.AddFormatBlock(QStringLiteral(" "), font, 8);
    table("Room", a.rooms, false);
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
    rows("group", a.groups, true);
    rows("room", a.rooms, false);
    return t;
}

} // namespace availabilityReport
