/*
 * Fills a zcDocument with a sample usage table in a fixed order: page units, header and footer
 * first, then three column template sets, then the rows, which name their template set by the
 * prefix given to CreateColumns. Each set is fourteen blocks named by prefix and column number,
 * and the alignment loop reads them back through Templates() by those names. Rooms go five to a
 * page: a counter of rooms under the current heading sets a page break on the last block before
 * the sixth room and repeats the heading.
 */
#pragma once
// A document shaped like the usage report, made by the print library alone (its tests of
// files and the preview, and the benchmark, which need no room list): landscape
// millimetres, a header with the right-aligned date, a page-number footer, three sets of
// fourteen column templates and, per room, a blank line and its input rows. What the
// program itself prints is programReport.h's.

#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"

#include <QString>
#include <QVariantList>

namespace printobjtest {

// With rooms at 0 the document holds its settings and templates but no heading and no rows; with
// inputsPerRoom at 0 each room still adds its blank line, and the division in the cells is never
// reached.
inline void fillSampleReport(zcDocument& doc, int rooms, int inputsPerRoom = 4)
{
    doc.setScaleMode(eMillimetre);
    doc.SetHeaderContent(Standard_hf, QStringLiteral("Vistrel Usage report [Sample]<FORCE><ALIGN=right>12/14/2026"),
                         QStringLiteral("Arial"), 9, true);
    doc.setSetHeader(Standard_hf, true);
    doc.SetFooterContent(Standard_hf, QStringLiteral("Page #PageNumber#"), QStringLiteral("Arial"), 9, true, false,
                         false, 0, eCentre);
    doc.setSetFooter(Standard_hf, true);
    // One width ratio per column, fourteen in all, in the order of the headings below; all three
    // template sets take the same ratios, so a heading cell and the row cells under it get the
    // same widths.
    const QVariantList ratios{20, 25, 40, 25, 7, 7, 10, 7, 7, 7, 7, 25, 7, 7};
    doc.CreateColumns(14, QStringLiteral("tbHead"), true, QStringLiteral("Arial"), 8, eLeft, 0, 0, ccrFirstRow, 3,
                      ratios);
    doc.CreateColumns(14, QStringLiteral("tbItemA"), true, QStringLiteral("Arial"), 8, eLeft, 0, 0, ccrMiddleRow, 3,
                      ratios);
    doc.CreateColumns(14, QStringLiteral("tbItemB"), true, QStringLiteral("Arial"), 8, eLeft, 0, 0, ccrMiddleRow, 3,
                      ratios);
    // CreateColumns names each block by its prefix and a column number counted from 1, so tbHead3
    // is the third heading cell.
    for (int n = 1; n <= 14; ++n) {
        auto head = doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("tbHead%1").arg(n));
        auto a = doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("tbItemA%1").arg(n));
        auto b = doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("tbItemB%1").arg(n));
        head->setShowBorder(false);
        a->setShowBorder(false);
        b->setShowBorder(true);
        b->setBorderShading(128 + 128 * 256 + 128 * 65536);
        b->setBorderLine(0);
        // Columns 1 to 4 and 12 hold text (Room, Name, Address, Driver, Legend) and align left;
        // the rest hold numbers and align right, and the heading follows them so each label sits
        // over its figures.
        const bool left = n <= 4 || n == 12;
        head->setAlignment(left ? eLeft : eRight);
        a->setAlignment(left ? eLeft : eRight);
        b->setAlignment(eLeft);
    }
    const QVariantList heading{"Room", "Name", "Address", "Driver", "Lamp",   "Hours", "Reset",
                               "Day",  "Week", "In 1",    "In 2",   "Legend", "Pct",   "Hrs"};
    const QVariantList dashes{"----", "----", "-------", "------", "----",   "-----", "-----",
                              "---",  "----", "----",    "----",   "------", "---",   "---"};
    // A one-space block is the blank line; because it is also the last block added after each
    // room, RecentFormat below finds it when a page break is needed.
    const auto blank = [&doc] { doc.AddFormatBlock(QStringLiteral(" "), QStringLiteral("Arial"), 8); };
    // Starts at 0 for no heading yet, becomes 1 under a fresh heading and goes up by one per room
    // printed.
    int underHeading = 0;
    for (int room = 1; room <= rooms; ++room) {
        // After room 5 the counter reads 6, so room 6 puts a page break after the preceding blank
        // line and starts a new heading; room 11 does the same.
        if (underHeading == 0 || underHeading > 5) {
            if (underHeading != 0) doc.DocumentItems().RecentFormat()->setNewPage(After_np);
            underHeading = 1;
            blank();
            doc.InsertRow(QStringLiteral("tbHead"), QString(), false, heading);
            doc.InsertRow(QStringLiteral("tbHead"), QString(), false, dashes);
            blank();
        }
        for (int i = 1; i <= inputsPerRoom; ++i) {
            // Room 7 with four inputs gives R0007, a Pct of 25 on every row and Hrs 21 on input 3;
            // room 150 on input 3 gives 450 % 300 = 150.
            const QVariantList cells{QStringLiteral("R%1").arg(room, 4, 10, QLatin1Char('0')),
                                     QStringLiteral("Room %1").arg(room),
                                     QStringLiteral("room%1.campus.example").arg(room),
                                     QStringLiteral("Projector XJ-%1").arg(room % 7),
                                     QStringLiteral("   %1%").arg(room % 100),
                                     QString::number(1000 + room),
                                     QStringLiteral("12/01/26"),
                                     QString::number(room % 9),
                                     QString::number(room % 40),
                                     QString::number(i),
                                     QString::number(i * 3),
                                     QStringLiteral("Input %1").arg(i),
                                     QString::number(100 / inputsPerRoom),
                                     QString::number(room * i % 300)};
            // The third argument is true only on a room's last input row.
            doc.InsertRow(QStringLiteral("tbItemA"), QString(), i == inputsPerRoom, cells);
        }
        ++underHeading;
        blank();
    }
}

} // namespace printobjtest
