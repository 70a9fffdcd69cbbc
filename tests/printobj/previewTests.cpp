// The preview window offscreen: navigation, zoom, what it shows against the printed
// page, its remembered bounds, and input held back while the document is laid out.
#include "fakePrinters.h"
#include "pdfReadBack.h"
#include "programReport.h"
#include "sampleReport.h"

#include "print/document/zcPageState.h"
#include "print/engine/frmPreview.h"
#include "print/engine/frmPrint.h"
#include "print/engine/zcPrinterPlatform.h"
#include "print/engine/zcPrinter.h"
#include "tests/support/replacement.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace printobjtest;

namespace {

void fillPages(zcDocument& doc, int pages)
{
    for (int p = 1; p <= pages; ++p) {
        doc.AddFormatBlock(QStringLiteral("Preview sheet %1").arg(p), QStringLiteral("Arial"), 24);
        // The last block gets no page break, so `pages` blocks make `pages` sheets; the tests that
        // fill 3 and expect PageTotal 3 rely on this.
        if (p < pages) doc.DocumentItems().RecentFormat()->setNewPage(After_np);
    }
}

// Hands `act` to frmPreview::setShowHook through testsupport::replacement; the tests use the
// object's scope to limit which Preview calls run it.
struct previewRun : testsupport::replacement<frmPreview::ShowHook> {
    explicit previewRun(frmPreview::ShowHook act) : replacement(&frmPreview::setShowHook, std::move(act)) {}
};

// setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so the
// signal is emitted here by hand to reach the window's handler.
void chooseZoom(frmPreview& w, int index)
{
    w.cboZoom->setCurrentIndex(index);
    emit w.cboZoom->activated(index);
}

// Stands for typing into the box and pressing Enter.
void typeZoom(frmPreview& w, const QString& text)
{
    w.cboZoom->setEditText(text);
    emit w.cboZoom->lineEdit()->returnPressed();
}

} // namespace

TEST(frmPreviewWindow, NavigationAndZoom)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillPages(printer.Document(), 3);
    bool ran = false;
    // The checks run inside the shown window; `ran` proves afterwards that the hook was reached.
    previewRun run([&](frmPreview& w) {
        ran = true;
        w.resize(900, 700);
        EXPECT_EQ(w.PageTotal(), 3);
        EXPECT_EQ(w.lblTotal->text(), QStringLiteral(" / 3"));
        EXPECT_FALSE(w.cmdStart->isEnabled());
        EXPECT_FALSE(w.cmdPrevious->isEnabled());
        EXPECT_TRUE(w.cmdNext->isEnabled());
        w.cmdNext->click();
        EXPECT_EQ(w.CurrentPage(), 2);
        EXPECT_TRUE(w.cmdStart->isEnabled());
        w.cmdEnd->click();
        EXPECT_EQ(w.CurrentPage(), 3);
        EXPECT_FALSE(w.cmdNext->isEnabled());
        w.txtPage->setText(QStringLiteral("2"));
        w.cmdGo->click();
        EXPECT_EQ(w.CurrentPage(), 2);
        w.txtPage->setText(QStringLiteral("9"));
        emit w.txtPage->returnPressed(); // outside the document: ignored
        EXPECT_EQ(w.CurrentPage(), 2);

        // At the starting zoom the page is shown at the size of its picture.
        const QSize full = w.PageImage().size();
        EXPECT_EQ(w.ShownPageSize(), full);
        chooseZoom(w, 2); // 50 %
        EXPECT_NEAR(w.ShownPageSize().width(), full.width() / 2, 1);
        typeZoom(w, QStringLiteral("150"));
        // The typed number comes back written in the box's own form, with the percent sign.
        EXPECT_EQ(w.cboZoom->currentText(), QStringLiteral("150 %"));
        EXPECT_NEAR(w.ShownPageSize().width(), full.width() * 3 / 2, 1);
        // After a typed 250, the test expects the zoom to stay at 150 and the box to read "50 %".
        typeZoom(w, QStringLiteral("250"));
        EXPECT_FLOAT_EQ(w.ZoomSetting(), 150);
        EXPECT_EQ(w.cboZoom->currentText(), QStringLiteral("50 %"));
        chooseZoom(w, 3); // whole page: fits the body's height
        // The page plus 32 pixels must fit the scroll area's height, allowing 1 pixel; a
        // 600-pixel-high area, for example, allows a page up to 569 pixels high.
        EXPECT_LE(w.ShownPageSize().height() + 32, w.picScroll->height() + 1);
        chooseZoom(w, 4); // page width
        EXPECT_LE(w.ShownPageSize().width() + 32, w.picScroll->width() + 1);
        // The page must also nearly fill the width: in a 860-pixel-wide area its width must lie
        // above 788 and at most 829.
        EXPECT_GT(w.ShownPageSize().width() + 32, w.picScroll->width() - 40);
        chooseZoom(w, 3);
        // The grab is saved for a person to look at, not compared.
        w.grab().save(artefactDir() + QStringLiteral("/preview-window.png"));
        w.cmdClose->click();
    });
    printer.Preview(1, false);
    EXPECT_TRUE(ran);
}

TEST(frmPreviewWindow, OnePageDisablesNavigation)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillPages(printer.Document(), 1);
    previewRun run([&](frmPreview& w) {
        EXPECT_EQ(w.lblTotal->text(), QStringLiteral(" / 1"));
        // With one page, every navigation control and the page entry are disabled.
        for (QWidget* b :
             std::initializer_list<QWidget*>{w.cmdStart, w.cmdPrevious, w.cmdNext, w.cmdEnd, w.txtPage, w.cmdGo})
            EXPECT_FALSE(b->isEnabled());
        EXPECT_EQ(w.CurrentPage(), 1);
    });
    printer.Preview(0, false);
}

TEST(frmPreviewWindow, PreviewPictureMatchesThePrintedPage)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillSampleReport(printer.Document(), 3, 3);
    // Prints to the fake list's default entry, index 0, so the output is printer0.pdf.
    printer.PrintDoc();
    QImage preview;
    qint16 page = 1;
    printer.DrawPreviewPage(preview, page, 15.0f); // 96 dots per inch
    // Rendered at 96 dpi so that it matches the 15 twips per pixel of the preview.
    const QImage printed = pdfPageImage(p.list->pdfPath(0), 1, 96, artefactDir() + QStringLiteral("/printed-page1"));
    preview.save(artefactDir() + QStringLiteral("/preview-page1.png"));
    ASSERT_FALSE(printed.isNull());
    // Rounding may differ by a pixel between the two renderers.
    ASSERT_LE(std::abs(printed.width() - preview.width()), 1);
    ASSERT_LE(std::abs(printed.height() - preview.height()), 1);
    // Compared in 8-pixel cells so that antialiasing does not count, only what is where.
    const QSize cells(preview.width() / 8, preview.height() / 8);
    // A 794 by 1123 picture, for example, becomes 99 by 140 cells.
    const QImage a = preview.convertToFormat(QImage::Format_Grayscale8)
                         .scaled(cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b = printed.convertToFormat(QImage::Format_Grayscale8)
                         .scaled(cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differing = 0, inked = 0;
    for (int y = 0; y < cells.height(); ++y)
        for (int x = 0; x < cells.width(); ++x) {
            const int va = qGray(a.pixel(x, y)), vb = qGray(b.pixel(x, y));
            // A cell counts as inked when either picture is darker than 240 there.
            inked += (va < 240 || vb < 240) ? 1 : 0;
            // A cell differs when the two grey levels differ by more than 60.
            differing += std::abs(va - vb) > 60 ? 1 : 0;
        }
    // At least 50 inked cells, so that two blank pages cannot pass; with 400 inked cells, at most
    // 39 may differ.
    EXPECT_GT(inked, 50);
    EXPECT_LT(differing, inked / 10);
}

// The window, its print dialog and the page picture are drawn at the screen's scale: a
// pixel is 1440 / its dots per inch twips, 15 on the usual screen of 96. The run below
// at 120 (a screen fixed when the program starts) checks the same at 12.
TEST(frmPreviewWindow, DrawnAtTheScreensTwipsPerPixel)
{
    // The variable is set only by the child run started in the next test; otherwise the usual 96
    // dpi is expected.
    const int dpi = qEnvironmentVariableIsSet("VISTREL_TEST_SCREEN_DPI")
                        ? qEnvironmentVariableIntValue("VISTREL_TEST_SCREEN_DPI")
                        : 96;
    // Without this guard, the sizes below would be checked against a resolution the screen does
    // not have.
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), dpi);
    // Twips times dpi over 1440, rounded: at 96, 315 twips give 21 pixels and 5805 give 387; at
    // 120 they give 26 and 484.
    const auto pixels = [dpi](double twips) { return int(std::lround(twips * dpi / 1440.0)); };
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillPages(printer.Document(), 2);
    QSize picture, tools;
    int dialogWidth = 0;
    previewRun run([&](frmPreview& w) {
        picture = w.PageImage().size();
        tools = w.cmdPrint->size();
        // Installed inside the preview's hook, so it covers only the print dialog opened by
        // cmdPrint; the dialog records its width and is cancelled.
        testsupport::replacement dialog(&frmPrint::setShowHook, [&](frmPrint& d) {
            dialogWidth = d.width();
            d.cmdCancel->click();
        });
        w.cmdPrint->click();
        w.cmdClose->click();
    });
    printer.Preview(1, false);
    // The page picture is the page's size in twips, taken from pageState, converted at this
    // screen's scale.
    EXPECT_EQ(picture.width(), pixels(pageState().gPageWidth));
    EXPECT_EQ(picture.height(), pixels(pageState().gPageHeight));
    EXPECT_EQ(tools.height(), pixels(315));
    EXPECT_EQ(dialogWidth, pixels(5805));
}

TEST(frmPreviewWindow, AnotherScreenResolutionGivesAnotherScale)
{
    // With the variable set, this process is already the run at 120 dpi, so it does not start
    // another.
    if (qEnvironmentVariableIsSet("VISTREL_TEST_SCREEN_DPI")) GTEST_SKIP() << "this is the run at another resolution";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen, so the child needs no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without the scaling Qt does of its own, the font resolution is the screen's logical one.
    env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("120"));
    env.insert(QStringLiteral("VISTREL_TEST_SCREEN_DPI"), QStringLiteral("120"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test binary again, limited to the single resolution test.
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=frmPreviewWindow.DrawnAtTheScreensTwipsPerPixel")});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QByteArray out = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << out.constData();
    // Checking gtest's summary line as well means a child that skipped or filtered out the test
    // does not pass.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST(frmPreviewWindow, BoundsAndStateAreRememberedBetweenPreviews)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    fillPages(printer.Document(), 2);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The bounds are the whole window's, frame and title bar included.
    QRect first, moved;
    {
        previewRun run([&](frmPreview& w) {
            first = w.frameGeometry();
            w.setGeometry(area.left() + 10, area.top() + 20, 640, 480);
            moved = w.frameGeometry();
        });
        printer.Preview();
    }
    // The first preview, with nothing remembered, fills the screen's work area.
    EXPECT_EQ(first, area);
    // The remembered state is 0 after a preview that was neither maximised nor called with true.
    EXPECT_EQ(printer.PreviewWindowState, 0);
    {
        QRect second;
        previewRun run([&](frmPreview& w) {
            second = w.frameGeometry();
            // Closed half off the screen's right and bottom edges: back whole at the corner.
            w.move(area.right() - 100, area.bottom() - 50);
        });
        printer.Preview();
        // The bounds the window closed with last time are used again.
        EXPECT_EQ(second, moved);
    }
    {
        QRect back;
        previewRun run([&](frmPreview& w) {
            back = w.frameGeometry();
            // Closed larger than the screen: back as large as the work area.
            w.resize(area.size() + QSize(300, 200));
        });
        printer.Preview();
        // The window that closed half off the screen comes back whole at the bottom right, keeping
        // its size: in a work area starting at 0 and 1280 wide, a 640-wide window starts at x 640.
        EXPECT_EQ(back, QRect(area.right() + 1 - moved.width(), area.bottom() + 1 - moved.height(), moved.width(),
                              moved.height()));
    }
    {
        QRect back;
        previewRun run([&](frmPreview& w) { back = w.frameGeometry(); });
        printer.Preview();
        // The window that closed larger than the screen comes back filling the work area.
        EXPECT_EQ(back, area);
    }
    {
        bool maximised = false;
        previewRun run([&](frmPreview& w) { maximised = w.windowState() & Qt::WindowMaximized; });
        // The second argument true opens the window maximised, and the remembered state then
        // becomes 2.
        printer.Preview(1, true);
        EXPECT_TRUE(maximised);
        EXPECT_EQ(printer.PreviewWindowState, 2);
    }
}

TEST(frmPreviewWindow, HebrewToolStripRunsFromCloseToTheZoomLabel)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    frmPreview w;
    w.SetCaptions(1800, true, 177);
    // With these captions the strip is mirrored: Close is leftmost and the zoom label rightmost.
    EXPECT_LT(w.cmdClose->x(), w.cmdPrint->x());
    EXPECT_LT(w.cboZoom->x(), w.lblView->x());
    EXPECT_LT(w.cmdPrint->x(), w.cboZoom->x());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("הצג לפני הדפסה"));
}

// Clicks that arrive while the document is laid out do not reach the window: nothing
// navigates, prints or closes over a half-laid-out document.
TEST(frmPreviewWindow, InputWaitsWhileTheDocumentIsLaidOut)
{
    installPrinters p(QList<fakePrinterEntry>{{"PDF", "FILE:"}});
    zcPrinter printer;
    // With 150 rooms the layout runs to more than 20 pages, as checked below.
    fillSampleReport(printer.Document(), 150, 4);
    frmPreview w;
    w.setDocument(&printer);
    w.SetCaptions(1200, false, 0);
    w.Preview_Display(1);
    w.show();
    pageState().gDocumentChanged = true;
    // The events are posted, not sent, so they wait in the queue and can only be delivered while
    // the window is processing events.
    const auto click = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, target->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at, target->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    };
    // Enabled by hand, so that a disabled button cannot be what keeps the page from changing.
    w.cmdNext->setEnabled(true);
    click(w.cmdNext);
    click(w.cmdClose);
    w.Form_Activate();
    // After the layout the two queued clicks have had no effect: the page is still 1 and the
    // window is still open, even once the queue has been drained.
    EXPECT_EQ(w.InputDuringLayout(), 0);
    EXPECT_EQ(w.CurrentPage(), 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_GT(w.PageTotal(), 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.CurrentPage(), 1);
    EXPECT_TRUE(w.isVisible());
    w.cmdNext->click(); // input after the layout works
    EXPECT_EQ(w.CurrentPage(), 2);
}

// The program's print path: the operator previews the report, goes to page 2, clicks
// Print, picks the PDF printer in the print dialog and prints the current page, then
// all pages. The file is read back as the operator would see it.
TEST(frmPreviewWindow, PrintButtonPrintsThroughThePrintDialog)
{
    // The system list is used instead of the fake one, with its PDF output redirected into the
    // temporary directory.
    auto system = std::make_shared<zcSystemPrinterList>();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    system->pdfFileName = [&] { return pdf; };
    setPrinterList(system);
    // Clears the installation on every way out, including a failed ASSERT.
    const auto restore = qScopeGuard([] { setPrinterList(nullptr); });

    programReport report;
    report.addRooms(14);
    zcPrinter printer;
    report.print(printer, QStringLiteral("Sample"));
    // An ASSERT in this lambda returns only from the lambda, leaving the dialog open without a
    // printer chosen.
    const auto choosePdf = [](frmPrint& d) {
        const int pdfEntry = d.cboPrinter->findText(QStringLiteral("PDF on FILE"));
        ASSERT_GE(pdfEntry, 0);
        d.cboPrinter->setCurrentIndex(pdfEntry);
        emit d.cboPrinter->activated(pdfEntry);
    };
    QString pagesLabel;
    qint16 total = 0;
    QStringList current, all;
    int allSheets = 0;
    previewRun run([&](frmPreview& w) {
        total = w.PageTotal();
        w.cmdNext->click();
        // If this fails, the hook returns early and Close is never clicked.
        ASSERT_EQ(w.CurrentPage(), 2);
        {
            testsupport::replacement dialog(&frmPrint::setShowHook, [&](frmPrint& d) {
                pagesLabel = d.lblPages->text();
                choosePdf(d);
                d.optPrint[0]->click(); // Current Page
                d.cmdPrint->click();
            });
            w.cmdPrint->click();
        }
        current = pdfPages(pdf);
        pdfPageImage(pdf, 1, 50, artefactDir() + QStringLiteral("/preview-print-current"));
        EXPECT_EQ(w.lblTotal->text(), QStringLiteral(" / %1").arg(total));

        // Removed, so that what is read back next is only the all-pages output.
        QFile::remove(pdf);
        {
            testsupport::replacement dialog(&frmPrint::setShowHook, [&](frmPrint& d) {
                choosePdf(d);
                d.cmdPrint->click(); // All Pages, the default
            });
            w.cmdPrint->click();
        }
        all = pdfPages(pdf);
        allSheets = pdfPageCount(pdf);
        w.cmdClose->click();
    });
    printer.Preview(1, false);
    ASSERT_GE(total, 3);
    // The dialog shows the preview's current page against the total.
    EXPECT_EQ(pagesLabel, QStringLiteral("2 / %1").arg(total));
    ASSERT_EQ(current.size(), 1);
    EXPECT_TRUE(current[0].contains(QLatin1String("Page 2")));
    EXPECT_TRUE(current[0].contains(QLatin1String("Vistrel Usage report [Sample]")));
    EXPECT_TRUE(current[0].contains(QLatin1String("Room 7"))); // five rooms a page
    // The trailing space keeps Room 10 to Room 14 from matching; with five rooms a page, page 2
    // holds rooms 6 to 10.
    EXPECT_FALSE(current[0].contains(QLatin1String("Room 1 ")));
    // pdfinfo counts blank sheets too, so equality means no extra sheet was printed.
    EXPECT_EQ(allSheets, total);
    ASSERT_EQ(all.size(), total);
    for (int p = 1; p <= total; ++p) EXPECT_TRUE(all[p - 1].contains(QStringLiteral("Page %1").arg(p))) << p;
}
