// A usage-report-shaped document printed to PDF through the Qt printer metrics, read back
// with poppler's pdftotext: the text, its order and the page breaks of the layout.
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"
#include "print/document/zcQtMeasureDevice.h"
#include "print/engine/zcLayoutEngine.h"
#include "print/engine/zcPainterTarget.h"

#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The report as the room list builds it: landscape, millimetres, a header with the title
// left and the date right, "Page #PageNumber#" below, and per room a blank line, a title
// row and usage rows in three column sets.
void buildUsageReport(zcDocument& doc, int rooms)
{
    doc.ApplyOrientation(true);
    doc.setScaleMode(eMillimetre);
    doc.SetHeaderContent(Standard_hf, "<B>Usage Report</B><FORCE><ALIGN=RIGHT>14 December 2026", "Arial", 14);
    doc.setSetHeader(Standard_hf, true);
    doc.SetFooterContent(Standard_hf, "Page #PageNumber#", "Arial", 9, false, false, false, 0, eCentre);
    doc.setSetFooter(Standard_hf, true);
    const QVariantList ratios{3, 2, 2, 2};
    doc.CreateColumns(4, "H", true, "Arial", 10, eLeft, 0, 0, ccrFirstRow, 2, ratios);
    doc.CreateColumns(4, "M", true, "Arial", 10, eLeft, 0, 0, ccrMiddleRow, 2, ratios);
    doc.CreateColumns(4, "L", true, "Arial", 10, eLeft, 0, 0, ccrLastRow, 2, ratios);
    for (int r = 1; r <= rooms; ++r) {
        doc.AddFormatBlock(" ", "Arial", 10);
        doc.InsertRow("H", {}, false,
                      {QStringLiteral("Room %1").arg(r, 3, 10, QLatin1Char('0')), "Device", "Hours", "Lamp"});
        for (int d = 1; d <= 3; ++d)
            doc.InsertRow(d == 3 ? "L" : "M", {}, d == 3,
                          {QStringLiteral("R%1 device %2").arg(r).arg(d), "Projector", QString::number(100 * r + d),
                           QString::number(2000 - r)});
    }
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(pdfReport, twoPageUsageReportReadsBackInOrder)
{
    pageState() = zcPageState{};
    setMeasureDevice(std::make_shared<zcQtMeasureDevice>());
    zcDocument doc;
    buildUsageReport(doc, 12);
    zcLayoutEngine engine(doc);
    const qint16 pages = doc.Pages();
    ASSERT_EQ(pages, 2);

    QTemporaryDir dir;
    const QString pdf = dir.filePath("report.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setResolution(600);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Landscape);
        zcPainterTarget target(writer);
        qint16 first = 1;
        qint16 last = pages;
        bool draw = false;
        engine.RenderPages(target, first, last, draw);
        EXPECT_TRUE(draw);
    }
    const QString text = run("pdftotext", {"-layout", pdf, "-"});
    ASSERT_FALSE(text.isEmpty()) << "pdftotext failed";
    QStringList sheets = text.split(u'\f');
    if (sheets.last().trimmed().isEmpty()) sheets.removeLast();
    ASSERT_EQ(sheets.size(), pages); // no empty sheet after the last page's advance

    // Where the layout put each room's title row, the PDF has it.
    QString order;
    for (int p = 0; p < pages; ++p) {
        const QString& sheet = sheets[p];
        EXPECT_TRUE(sheet.contains("Usage Report")) << p;
        EXPECT_TRUE(sheet.contains("14 December 2026")) << p;
        EXPECT_TRUE(sheet.contains(QStringLiteral("Page %1").arg(p + 1))) << p;
        // The date sits right of the title on the same line.
        for (const QString& line : sheet.split(u'\n'))
            if (line.contains("Usage Report")) EXPECT_TRUE(line.contains("14 December 2026"));
    }
    int lastRoom = 0;
    int lastPos = -1;
    int lastPage = 0;
    for (int r = 1; r <= 12; ++r) {
        const QString room = QStringLiteral("Room %1").arg(r, 3, 10, QLatin1Char('0'));
        int page = -1;
        for (int p = 0; p < pages && page < 0; ++p)
            if (sheets[p].contains(room)) page = p;
        ASSERT_GE(page, 0) << room.toStdString();
        const int pos = int(sheets[page].indexOf(room));
        EXPECT_TRUE(page > lastPage || pos > lastPos) << room.toStdString();
        // A room's rows follow its title on the same page (the rows keep together).
        EXPECT_TRUE(sheets[page].contains(QStringLiteral("R%1 device 3").arg(r))) << room.toStdString();
        lastPage = page;
        lastPos = pos;
        lastRoom = r;
    }
    EXPECT_EQ(lastRoom, 12);

    // A picture of page 1 for a person to look at (kept when VISTREL_KEEP_PDF names a folder).
    const QByteArray keep = qgetenv("VISTREL_KEEP_PDF");
    if (!keep.isEmpty()) {
        QFile::remove(QString::fromLocal8Bit(keep) + "/report.pdf");
        QFile::copy(pdf, QString::fromLocal8Bit(keep) + "/report.pdf");
        run("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", pdf, QString::fromLocal8Bit(keep) + "/report-page"});
    }
    pageState() = zcPageState{};
}
