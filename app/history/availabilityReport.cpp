/*
 * Fills a print document with the availability report. It sets a millimetre scale, a header of the
 * title and period, and a page-number footer, then two eight-column templates that both tables
 * share. After a line saying what was counted and the totals for all rooms, one lambda writes a
 * heading row and one row per entry: first for the groups, then for the rooms. Group rows look up
 * a target and colour their availability against it; room rows have no target and show "-" in that
 * column.
 */
#include "app/history/availabilityReport.h"

#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "roomlist/view/usageReport.h"

#include <array>

namespace {

const QString font = QStringLiteral("Arial");
constexpr int columns = 8;
// One width per column, with the count tied to columns by the array type.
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

// A negative goal or share means no comparison, so the text comes back unchanged. A share equal to
// the goal counts as met.
QString coloured(const QString& text, double share, double goal)
{
    if (goal < 0 || share < 0) return text;
    return QStringLiteral("<COLOR=%1>%2</COLOR>").arg(QLatin1String(share >= goal ? met : missed), text);
}

} // namespace

namespace availabilityReport {

void fillDocument(zcDocument& doc, const availabilityAnswer& a, const heading& h, const std::vector<target>& targets)
{
    using usageReport::markupSafe;
    doc.setScaleMode(eMillimetre);
    doc.setAppName(QStringLiteral("Vistrel ") + h.title);
    // The title and period go through markupSafe because the header string carries markup tags of
    // its own.
    doc.SetHeaderContent(Standard_hf, "Vistrel " + markupSafe(h.title) + "<FORCE><ALIGN=right>" + markupSafe(h.period),
                         font, 9, true, false, false, 0, eLeft, 0, 0, 0);
    doc.setSetHeader(Standard_hf, true);
    doc.SetFooterContent(Standard_hf, QStringLiteral("Page #PageNumber#"), font, 9, true, false, false, 0, eCentre, 0,
                         0, 0);
    doc.setSetFooter(Standard_hf, true);
    QVariantList widths;
    for (int r : ratios) widths.append(r);
    // Both templates share the widths: "avHead" styles the first row and "avItem" the rows after
    // it.
    doc.CreateColumns(columns, "avHead", true, font, 8, eLeft, 0, 0, ccrFirstRow, 3, widths);
    doc.CreateColumns(columns, "avItem", true, font, 8, eLeft, 0, 0, ccrMiddleRow, 3, widths);
    for (int n = 1; n <= columns; ++n) {
        for (const char* key : {"avHead", "avItem"}) {
            // The lookup expects each template's blocks keyed by its name plus the column number
            // from 1, as in "avHead1" to "avHead8".
            auto block = doc.Templates().ItemAs<zcFormatBlock>(QVariant(QString::fromLatin1(key) + QString::number(n)));
            block->setShowBorder(false);
            // Names stay left and every figure column is right-aligned.
            block->setAlignment(n == 1 ? eLeft : eRight);
        }
    }
    doc.AddFormatBlock(markupSafe(h.counted), font, 9);
    doc.AddFormatBlock(QStringLiteral("All rooms: ") + percent(a.all.value()) +
                           QStringLiteral(", %1 rooms, %2 outages").arg(a.all.rooms).arg(a.all.outages),
                       font, 10, true);
    // A blank block spaces the totals from the first table.
    doc.AddFormatBlock(QStringLiteral(" "), font, 8);
    const auto table = [&doc, &targets](const char* first, const std::vector<availabilityAnswer::row>& rows,
                                        bool groups) {
        doc.InsertRow("avHead", "", false, headingRow(QString::fromLatin1(first)));
        for (size_t i = 0; i < rows.size(); ++i) {
            const availabilityAnswer::row& r = rows[i];
            const availability::figures& f = r.figures;
            // The rooms table passes -1, so coloured leaves the value plain and the target column
            // shows "-".
            const double goal = groups ? targetOf(targets, r.name) : -1;
            const QString name = r.name.isEmpty() ? QStringLiteral("(no group)") : markupSafe(r.name);
            // The third argument is true only for the table's last row.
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

} // namespace availabilityReport
