// Printing to a PDF printer and reading the result back: the pages, their text, the
// copies and their order, the printer a job goes to, and what the sheet looks like.
#include "fakePrinters.h"
#include "pdfReadBack.h"
#include "programReport.h"

#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"
#include "print/engine/frmPreview.h"
#include "print/engine/frmPrint.h"
#include "print/engine/zcPrinter.h"
#include "tests/support/replacement.h"
#include "roomlist/view/usageReport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace printobjtest;

namespace {

// A document of `pages` pages, each saying which page it is.
void fillNumberedPages(zcDocument& doc, int pages)
{
    for (int p = 1; p <= pages; ++p) {
        doc.AddFormatBlock(QStringLiteral("Sheet %1 of the test").arg(p), QStringLiteral("Arial"), 14);
        if (p < pages) doc.DocumentItems().RecentFormat()->setNewPage(After_np);
    }
}

QList<int> sheetOrder(const QString& pdf)
{
    QList<int> out;
    for (const QString& page : pdfPages(pdf)) {
        const qsizetype at = page.indexOf(QLatin1String("Sheet "));
        out.append(at < 0 ? 0 : page.mid(at + 6).section(QLatin1Char(' '), 0, 0).toInt());
    }
    return out;
}

} // namespace

// The program's usage report of a list longer than a page, printed to PDF and read back:
// every page has the header with the date on its line, the columns' heading and its page
// number; the rooms come in order, five under each heading, each room's rows on the page
// of its first, every one of the fourteen columns there; no sheet is left empty.
TEST(zcPrinterPrinting, UsageReportPrintsToPdfAndReadsBack)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    programReport report;
    constexpr int rooms = 21, inputs = 4; // the last page holds one room
    report.addRooms(rooms, inputs);
    zcPrinter printer;
    report.print(printer, QStringLiteral("North.mrl"));
    const qint16 pages = printer.Document().Pages();
    ASSERT_EQ(pages, 5); // five rooms under each heading
    printer.PrintDoc();
    const QString pdf = p.list->pdfPath(0);
    EXPECT_EQ(pdfPageCount(pdf), pages);
    const QStringList text = pdfPages(pdf);
    ASSERT_EQ(text.size(), pages);
    const QString today = QDate::currentDate().toString(QStringLiteral("MM/dd/yyyy"));
    for (int page = 0; page < pages; ++page) {
        SCOPED_TRACE(page + 1);
        bool titled = false;
        for (const QString& line : text[page].split(u'\n'))
            if (line.contains(QLatin1String("Vistrel Usage report [North.mrl]"))) titled = line.contains(today);
        EXPECT_TRUE(titled) << text[page].toStdString();
        EXPECT_TRUE(text[page].contains(QLatin1String("Room Name")));
        EXPECT_TRUE(text[page].contains(QLatin1String("Hours")));
        EXPECT_TRUE(text[page].contains(QStringLiteral("Page %1").arg(page + 1)));
    }
    int lastPage = 0;
    qsizetype lastAt = -1;
    for (int n = 1; n <= rooms; ++n) {
        SCOPED_TRACE(n);
        const QString host = QStringLiteral("10.0.0.%1").arg(n);
        int page = -1;
        qsizetype at = -1;
        for (int k = 0; k < pages && page < 0; ++k) {
            const QRegularExpression first(QRegularExpression::escape(host) + QStringLiteral("\\s+Room %1\\s").arg(n));
            if (const QRegularExpressionMatch m = first.match(text[k]); m.hasMatch()) {
                page = k;
                at = m.capturedStart();
            }
        }
        ASSERT_EQ(page, (n - 1) / 5);
        EXPECT_TRUE(page > lastPage || at > lastAt);
        lastPage = page;
        lastAt = at;
        // Each of its inputs' rows on the same page, ending in the last column's hours.
        for (int i = 1; i <= inputs; ++i) {
            const QRegularExpression row(
                QStringLiteral("R%1 input %2\\s+%3%\\s+%4\\s*$").arg(n).arg(i).arg(100 / inputs).arg(120 / inputs),
                QRegularExpression::MultilineOption);
            EXPECT_TRUE(row.match(text[page]).hasMatch()) << i;
        }
    }
    // A landscape sheet; the first and last pages for a person to look at.
    const QImage first = pdfPageImage(pdf, 1, 50, artefactDir() + QStringLiteral("/usage-report-page1"));
    const QImage last = pdfPageImage(pdf, pages, 50, artefactDir() + QStringLiteral("/usage-report-last-page"));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(last.isNull());
    EXPECT_GT(first.width(), first.height());
}

TEST(zcPrinterPrinting, CopiesAndCollationOrder)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillNumberedPages(printer.Document(), 3);
    ASSERT_EQ(printer.Document().Pages(), 3);
    const struct {
        int start, end, copies;
        bool collate;
        QList<int> order;
    } cases[] = {
        {1, 2, 3, false, {1, 1, 1, 2, 2, 2}},
        {1, 2, 3, true, {1, 2, 1, 2, 1, 2}},
        {1, 3, 0, true, {1, 2, 3}},
        {5, 2, 1, true, {}}, // start past the end: refused (below)
        {2, 9, 1, true, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copies);
        QFile::remove(p.list->pdfPath(0));
        zcPrintJob job;
        job.StartPage = qint16(c.start);
        job.EndPage = qint16(c.end);
        job.Copies = qint16(c.copies);
        job.Collate = c.collate;
        if (c.order.isEmpty()) {
            EXPECT_THROW(printer.PrintDoc(job), zcError);
            EXPECT_FALSE(QFile::exists(p.list->pdfPath(0)));
            continue;
        }
        printer.PrintDoc(job);
        EXPECT_EQ(sheetOrder(p.list->pdfPath(0)), c.order);
    }
    EXPECT_EQ(zcPrinter::PrintSequence(1, 2, 3, false).size(), 6);
}

TEST(zcPrinterPrinting, PrintDocWithoutArgumentsUsesTheCurrentPrinter)
{
    installPrinters p(QList<fakePrinterEntry>{{"First", "A:"}, {"Chosen", "B:"}}, 1);
    zcPrinter printer;
    ASSERT_EQ(printer.PrinterNumber(), 1);
    fillNumberedPages(printer.Document(), 2);
    printer.PrintDoc();
    EXPECT_TRUE(QFile::exists(p.list->pdfPath(1)));
    EXPECT_FALSE(QFile::exists(p.list->pdfPath(0)));
    EXPECT_EQ(currentPrinterIndex(), 1);
    // Naming a printer switches to it.
    zcPrintJob job;
    job.PrinterNumber = 0;
    printer.PrintDoc(job);
    EXPECT_EQ(sheetOrder(p.list->pdfPath(0)), (QList<int>{1, 2}));
    EXPECT_EQ(printer.PrinterNumber(), 0);
}

TEST(zcPrinterPrinting, PrintDialogChoosesRangeCopiesAndPrinter)
{
    installPrinters p(QList<fakePrinterEntry>{{"First", "A:"}, {"Second", "B:"}}, 0);
    zcPrinter printer;
    fillNumberedPages(printer.Document(), 4);
    zcPrintJob job;
    job.ShowPrintOptions = true;
    {
        testsupport::replacement dialog(&frmPrint::setShowHook, [](frmPrint& d) {
            d.optPrint[2]->click();
            d.txtStart->setText(QStringLiteral("2"));
            d.txtEnd->setText(QStringLiteral("3"));
            d.txtCopies->setText(QStringLiteral("2"));
            d.chkCollate->click(); // not collated
            d.cboPrinter->setCurrentIndex(1);
            emit d.cboPrinter->activated(1);
            d.cmdPrint->click();
        });
        printer.PrintDoc(job);
    }
    EXPECT_EQ(sheetOrder(p.list->pdfPath(1)), (QList<int>{2, 2, 3, 3}));
    EXPECT_EQ(job.Copies, 2);
    EXPECT_FALSE(job.Collate);
    EXPECT_EQ(job.PrinterNumber.value_or(-1), 1);

    // Cancel prints nothing and switches nothing; ChoosePrinter switches without printing.
    QFile::remove(p.list->pdfPath(0));
    {
        testsupport::replacement dialog(&frmPrint::setShowHook, [](frmPrint& d) { d.cmdCancel->click(); });
        printer.PrintDoc(job);
    }
    EXPECT_EQ(printer.PrinterNumber(), 1);
    pageState().gDocumentChanged = false;
    {
        testsupport::replacement dialog(&frmPrint::setShowHook, [](frmPrint& d) {
            d.cboPrinter->setCurrentIndex(0);
            emit d.cboPrinter->activated(0);
            d.cmdPrint->click();
        });
        printer.ChoosePrinter();
    }
    EXPECT_EQ(printer.PrinterNumber(), 0);
    EXPECT_TRUE(pageState().gDocumentChanged);
    EXPECT_FALSE(QFile::exists(p.list->pdfPath(0)));
}

// The room list's own usage report, on a list without valid rooms, through the printer
// object: header with the list name and the date, footer, one landscape page.
TEST(zcPrinterPrinting, RoomListUsageReportPrintsThroughThePrinterObject)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    printer.setOrientation(zLandscape);
    usageReport::fillDocument(printer.Document(), {}, QStringLiteral("Main Campus"), QDate(2026, 12, 14));
    printer.PrintDoc();
    const QStringList text = pdfPages(p.list->pdfPath(0));
    ASSERT_EQ(text.size(), 1);
    EXPECT_TRUE(text[0].contains(QLatin1String("Vistrel Usage report [Main Campus]")));
    EXPECT_TRUE(text[0].contains(QLatin1String("Page 1")));
}

// A picture taller than the page's body, at the end of the report, is cut at the body's
// end whatever footer the page has: it prints on one sheet, with the last-page footer
// under it, not followed by a sheet that holds the footer alone.
TEST(zcPrinterPrinting, ALastPictureTallerThanThePagePrintsOnOneSheetWithTheLastPageFooter)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    zcDocument& doc = printer.Document();
    doc.SetFooterContent(LastPage_hf, QStringLiteral("Last page footer"), QStringLiteral("Arial"), 12);
    doc.setSetFooter(LastPage_hf, true);
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    doc.AddImage(false, picture);
    doc.DocumentItems().RecentImage()->setHeight(doc.AvailableHeight() + 300);
    EXPECT_EQ(doc.Pages(), 1);
    printer.PrintDoc();
    EXPECT_EQ(pdfPageCount(p.list->pdfPath(0)), 1);
    const QStringList text = pdfPages(p.list->pdfPath(0));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text[0].contains(QLatin1String("Last page footer")));
    EXPECT_FALSE(
        pdfPageImage(p.list->pdfPath(0), 1, 50, artefactDir() + QStringLiteral("/tall-last-picture")).isNull());
}

// Every page laid out is a sheet, a page with nothing on it included; the preview counts
// the same pages.
TEST(zcPrinterPrinting, BlankPagesAreSheetsToo)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    const struct {
        const char* name;
        QStringList blocks; // each followed by a new page but the last
        bool newPageAfterLast;
        int pages;
    } cases[] = {
        {"empty middle page", {"Sheet 1", "", "Sheet 3"}, false, 3},
        {"new page after the last item", {"Sheet 1"}, true, 2},
        {"two empty pages at the start", {"", "", "Sheet 3"}, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zcPrinter printer;
        zcDocument& doc = printer.Document();
        for (int i = 0; i < c.blocks.size(); ++i) {
            doc.AddFormatBlock(c.blocks[i], QStringLiteral("Arial"), 14);
            if (i + 1 < c.blocks.size() || c.newPageAfterLast) doc.DocumentItems().RecentFormat()->setNewPage(After_np);
        }
        ASSERT_EQ(doc.Pages(), c.pages);
        QFile::remove(p.list->pdfPath(0));
        printer.PrintDoc();
        EXPECT_EQ(pdfPageCount(p.list->pdfPath(0)), c.pages);
        if (c.blocks.size() == 3) {
            EXPECT_EQ(sheetOrder(p.list->pdfPath(0)).value(2), 3); // the last sheet holds the last page
        }
        int total = 0;
        {
            testsupport::replacement preview(&frmPreview::setShowHook, [&](frmPreview& w) { total = w.PageTotal(); });
            printer.Preview(1, false);
        }
        EXPECT_EQ(total, c.pages);
    }
}

// "Current Page" in PrintDoc's own dialog, where no page is current: nothing printed,
// no error.
TEST(zcPrinterPrinting, CurrentPageWithoutACurrentPagePrintsNothing)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillNumberedPages(printer.Document(), 2);
    bool shown = false;
    testsupport::replacement dialog(&frmPrint::setShowHook, [&](frmPrint& d) {
        shown = true;
        d.optPrint[0]->click();
        d.cmdPrint->click();
    });
    zcPrintJob job;
    job.ShowPrintOptions = true;
    EXPECT_NO_THROW(printer.PrintDoc(job));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(QFile::exists(p.list->pdfPath(0)));
}

// A block's Underline rule comes out on paper in its border colour, under the block.
TEST(zcPrinterPrinting, UnderlineRuleIsPrinted)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    zcDocument& doc = printer.Document();
    doc.AddFormatBlock(QStringLiteral("Totals of the week"), QStringLiteral("Arial"), 14);
    const auto block = doc.DocumentItems().RecentFormat();
    block->setUnderline(4);
    block->setBorderColor(255); // red
    doc.AddFormatBlock(QStringLiteral("Next line"), QStringLiteral("Arial"), 14);
    printer.PrintDoc();
    const QImage sheet = pdfPageImage(p.list->pdfPath(0), 1, 96, artefactDir() + QStringLiteral("/underline-rule"));
    ASSERT_FALSE(sheet.isNull());
    int red = 0, top = sheet.height(), bottom = 0;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x) {
            const QColor c = sheet.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                ++red;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    EXPECT_GT(red, 200);
    EXPECT_LE(bottom - top, 6); // one rule four pixels thick
}
