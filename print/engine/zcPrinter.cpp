/*
 * Implements the report's entry object. At construction it finds the shared current printer's
 * entry, matches the document's orientation to the printer and loads caption language settings.
 * PrintDoc settles the page range, can take its choices from the print dialog, switches printer
 * when needed and renders each range from PrintSequence onto a painter target; SavePdf renders
 * every page to a QPdfWriter. Changes to orientation or printer set the pageState flags so the
 * layout is worked out again. Preview keeps the window's placement in twips between showings.
 */
#include "print/engine/zcPrinter.h"

#include "print/document/zcPageState.h"
#include "print/engine/frmPreview.h"
#include "print/engine/frmPrint.h"
#include "print/engine/zcLanguageTable.h"
#include "print/engine/zcLayoutEngine.h"
#include "print/engine/zcPainterTarget.h"
#include "print/engine/zcPrinterPlatform.h"
#include "print/engine/zcScreenScale.h"

#include <QDir>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrinter>
#include <QScreen>
#include <QScopeGuard>
#include <QLocale>
#include <array>
#include <cmath>

namespace {

// Maps a Qt language to the platform's primary language id, which LoadLanguage compares with the
// language table's hex idText.
struct LocaleRow {
    QLocale::Language language;
    int primaryId; // the platform's primary language id
};

// Languages with a caption block of their own; every other language reads as 0 and
// gets the default row.
constexpr std::array<LocaleRow, 12> LocaleTable{{
    {QLocale::Czech, 0x05},
    {QLocale::Danish, 0x06},
    {QLocale::German, 0x07},
    {QLocale::English, 0x09},
    {QLocale::Spanish, 0x0A},
    {QLocale::French, 0x0C},
    {QLocale::Hebrew, 0x0D},
    {QLocale::Italian, 0x10},
    {QLocale::Dutch, 0x13},
    {QLocale::Polish, 0x15},
    {QLocale::Portuguese, 0x16},
    {QLocale::Basque, 0x2D},
}};

int primaryLanguageId(QLocale::Language language)
{
    for (const LocaleRow& row : LocaleTable)
        if (row.language == language) return row.primaryId;
    // Any language not among the twelve gives 0.
    return 0;
}

} // namespace

zcPrinter::zcPrinter()
{
    // The last entry with the current printer's name and port wins.
    const zcInstalledPrinter current = currentPrinterId();
    // If no entry matches, m_printerNumber keeps its 0.
    const QList<zcInstalledPrinter> all = printerList().Printers();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].DeviceName == current.DeviceName && all[i].Port == current.Port) m_printerNumber = qint16(i);

    m_document = std::make_shared<zcDocument>();
    PreviewWindowState = -1;
    m_printOptions = ShowPrinter_po + ShowCopies_po;
    // Read before TestOrientationSwap, so that m_orientation already equals the printer's and the
    // test leaves the changed flag alone.
    m_orientation = currentPrinter().Orientation();
    m_canRotate = TestOrientationSwap();
    m_document->ApplyOrientation(m_orientation == zLandscape);
    m_document->CalcPageMetrics();
    // Layout done by the constructor does not count as a change to the document.
    pageState().gDocumentChanged = false;
    tempPath() = QDir::tempPath();
    DetectSystemLanguage();
}

zcPrinter::~zcPrinter() = default;

void zcPrinter::ResetItems() { m_document = std::make_shared<zcDocument>(); }

void zcPrinter::setOrientation(int eOrientation)
{
    // A request for the current orientation, or any request while the printer cannot rotate,
    // changes nothing.
    if (eOrientation == m_orientation || !m_canRotate) return;
    m_orientation = eOrientation;
    currentPrinter().SetOrientation(eOrientation);
    m_document->ApplyOrientation(eOrientation == zLandscape);
    pageState().gDocumentChanged = true;
    m_document->CalcPageMetrics();
}

bool zcPrinter::TestOrientationSwap()
{
    zcPrinterDevice& dev = currentPrinter();
    const int o = dev.Orientation();
    // An orientation of 0 counts as not rotatable, and the device is left untouched.
    if (o == 0) return false;
    const int w0 = dev.PageWidth();
    const int h0 = dev.PageHeight();
    // (o % 2) + 1 turns 1 into 2 and 2 into 1.
    dev.SetOrientation((o % 2) + 1);
    const int w1 = dev.PageWidth();
    const int h1 = dev.PageHeight();
    // The printer rotates only if the sizes swap exactly; for example 12240 x 15840 twips must
    // become 15840 x 12240.
    const bool turns = w1 == h0 && h1 == w0;
    // When the printer cannot rotate, the object takes the printer's orientation and marks the
    // document changed.
    if (!turns && m_orientation != o) {
        m_orientation = o;
        pageState().gDocumentChanged = true;
    }
    dev.SetOrientation(o);
    // If switching back did not restore the sheet, the first size is set again.
    if (dev.PageWidth() != w0 || dev.PageHeight() != h0) dev.SetPageSize(w0, h0);
    return turns;
}

void zcPrinter::DetectSystemLanguage() { LoadLanguage(primaryLanguageId(QLocale::system().language())); }

void zcPrinter::LoadLanguage(int languageId)
{
    const std::span<const zcLanguageRow> rows = LanguageTable();
    const zcLanguageRow* taken = nullptr;
    for (const zcLanguageRow& row : rows) {
        // The first row that matches the id or is named Default is taken, so rows after a Default
        // row are never reached; the table has to hold such a row, because taken is read unchecked
        // below.
        if (QByteArray(row.idText).toInt(nullptr, 16) == languageId || QByteArray(row.name) == "Default") {
            taken = &row;
            break;
        }
    }
    m_captionBase = qint16(taken->captionBase);
    m_rightToLeft = QByteArray(taken->direction) == "R";
    // The language comes from the row taken, so falling back to Default yields that row's own id
    // and not the one asked for.
    m_language = zeLocaleLanguageEnum(QByteArray(taken->idText).toInt(nullptr, 16));
    m_charset = (m_language == llCzech || m_language == llPolish) ? 238 : m_language == llHebrew ? 177 : 0;
}

// The offset counts from the language's base: with base 1200, Caption(5) reads text 1205.
QString zcPrinter::Caption(int offset) const { return CaptionText(m_captionBase + offset); }

void zcPrinter::switchPrinter(qint16 number)
{
    selectPrinter(number);
    m_canRotate = TestOrientationSwap();
    // If the new printer cannot rotate, TestOrientationSwap has already made m_orientation the
    // printer's own.
    if (m_canRotate) currentPrinter().SetOrientation(m_orientation);
    m_document->ApplyOrientation(m_orientation == zLandscape);
    m_document->CalcPageMetrics();
    m_printerNumber = number;
    pageState().gDocumentChanged = true;
    // Both flags are set because a new printer can change the sheet size as well as the layout.
    pageState().gPageSizeChanged = true;
}

void zcPrinter::ChoosePrinter()
{
    frmPrint dlg;
    dlg.setPrintOptionFlags(ChoosePrinterOnly_po);
    dlg.SetCaptions(m_captionBase, m_rightToLeft, m_charset);
    dlg.Run();
    const qint16 n = dlg.PrinterNumber();
    // The printer changes only when the dialog was confirmed and a different entry was picked.
    if (dlg.PrintDoc() && n != m_printerNumber) switchPrinter(n);
}

void zcPrinter::PrintDoc()
{
    zcPrintJob job;
    PrintDoc(job);
}

void zcPrinter::PrintDoc(zcPrintJob& job)
{
    // 0 means the first or the last page: 0 to 0 on a 5-page document gives 1 to 5, and a reversed
    // 4 to 2 becomes 4 to 4.
    qint16 s = job.StartPage != 0 ? job.StartPage : 1;
    qint16 e = job.EndPage != 0 ? job.EndPage : m_document->Pages();
    if (s > e) e = s;
    // Without a printer number the job goes to the current printer, not to entry 0.
    qint16 printer = job.PrinterNumber.value_or(m_printerNumber);
    if (job.ShowPrintOptions) {
        frmPrint dlg;
        dlg.setPrintOptionFlags(m_printOptions);
        dlg.setPageCurrent(0);
        dlg.setPageMax(m_document->Pages());
        dlg.SetCaptions(m_captionBase, m_rightToLeft, m_charset);
        dlg.Run();
        // The dialog's choices replace the job's range and settings.
        s = dlg.PageStart();
        e = dlg.PageEnd();
        job.Copies = dlg.Copies();
        job.Collate = dlg.Collate();
        printer = dlg.PrinterNumber();
        job.PrinterNumber = printer;
        // Copies, Collate and PrinterNumber are written back into the job even when the dialog is
        // cancelled.
        if (!dlg.PrintDoc()) return;
    }
    if (printer != m_printerNumber) switchPrinter(printer);
    // "Current Page" in a dialog that has no current page gives the range 0 to 0: no
    // page to print, and nothing is wrong.
    if (job.ShowPrintOptions && s == 0 && e == 0) return;
    // Pages past the end would come out as sheets with only their header and footer.
    const qint16 count = m_document->Pages();
    // A bad start page throws, while an end past the last page is clipped: 3 to 9 on 5 pages
    // prints 3 to 5.
    if (s < 1 || s > count)
        throw zcError(zcError::InvalidArgument, QStringLiteral("zcPrinter"),
                      QStringLiteral("Page %1 is not in the document, which has %2 pages.").arg(s).arg(count));
    if (e > count) e = count;
    if (job.Copies < 1) job.Copies = 1;

    zcPrinterDevice& device = currentPrinter();
    // A job the device declines to start, such as the PDF entry with no file name given, ends here
    // silently.
    if (!device.BeginJob()) return;
    QPrinter& qp = device.Printer();
    setPaper(qp);
    qp.setDocName(m_document->AppName().isEmpty() ? QStringLiteral("Folvio") : m_document->AppName());

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard puts the cursor back on every way out, including the throw below.
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    zcPainterTarget target(qp);
    if (!target.painter().isActive())
        throw zcError(zcError::FileError, QStringLiteral("zcPrinter"),
                      QStringLiteral("The printer \"%1\" cannot start the job.").arg(currentPrinterId().DeviceName));
    for (const auto& [from, to] : PrintSequence(s, e, job.Copies, job.Collate)) {
        qint16 a = from;
        qint16 b = to;
        bool draw = false;
        // Copies go into locals because RenderPages takes its range and Draw by reference and may
        // change them.
        RenderPages(target, a, b, draw, TextFlow_pt);
    }
    target.end();
}

void zcPrinter::setPaper(QPagedPaintDevice& device) const
{
    const zcPageState& st = pageState();
    // Page sizes are in twips, and twips divided by 20 give points. QPageSize needs the upright
    // size, so a wide 15840 x 12240 page becomes 792 x 612 points, is turned to 612 x 792 and laid
    // out as Landscape.
    const bool wide = st.gPageWidth > st.gPageHeight;
    QSizeF upright(st.gPageWidth / 20.0, st.gPageHeight / 20.0);
    if (wide) upright.transpose();
    device.setPageLayout(QPageLayout(QPageSize(upright, QPageSize::Point, QString(), QPageSize::FuzzyMatch),
                                     wide ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
}

bool zcPrinter::SavePdf(QIODevice& out, QString& why)
{
    const qint16 count = m_document->Pages();
    if (count < 1) {
        why = QStringLiteral("the report has no page");
        return false;
    }
    QPdfWriter writer(&out);
    // At 1200 dpi the painter target works at 1.2 twips per pixel.
    writer.setResolution(1200);
    setPaper(writer);
    writer.setTitle(m_document->AppName().isEmpty() ? QStringLiteral("Folvio") : m_document->AppName());
    writer.setCreator(writer.title());
    zcPainterTarget target(writer);
    if (!target.painter().isActive()) {
        why = QStringLiteral("the PDF cannot be written");
        return false;
    }
    qint16 first = 1, last = count;
    bool draw = false;
    RenderPages(target, first, last, draw, TextFlow_pt);
    target.end();
    return true;
}

QList<std::pair<qint16, qint16>> zcPrinter::PrintSequence(qint16 s, qint16 e, qint16 copies, bool collate)
{
    QList<std::pair<qint16, qint16>> out;
    // Collated, or with a single copy, each copy is one full range. Uncollated pages 1 to 3 with 2
    // copies give (1,1),(1,1),(2,2),(2,2),(3,3),(3,3). A count below 1 gives an empty list, which
    // PrintDoc avoids by raising Copies to 1.
    if (copies == 1 || collate) {
        for (int c = 0; c < copies; ++c) out.append({s, e});
    } else {
        for (int p = s; p <= e; ++p)
            for (int c = 0; c < copies; ++c) out.append({qint16(p), qint16(p)});
    }
    return out;
}

void zcPrinter::RenderPages(zcDrawTarget& target, qint16& StartPage, qint16& EndPage, bool& Draw,
                            zePrinterPrintType Pass)
{
    // A fresh engine is built over the shared document on every call, so nothing carries over from
    // one pass to the next.
    zcLayoutEngine(*m_document).RenderPages(target, StartPage, EndPage, Draw, Pass);
}

void zcPrinter::DrawPreviewPage(QImage& picture, qint16& Page, float twipsPerPixel)
{
    zcLayoutEngine(*m_document).DrawPreviewPage(picture, Page, twipsPerPixel);
}

qint16 zcPrinter::Table_BestFit(qint32 lItem) { return zcLayoutEngine(*m_document).Table_BestFit(lItem); }

qint16 zcPrinter::Table_BestFit(qint32 lItem, float& sColumnGap)
{
    return zcLayoutEngine(*m_document).Table_BestFit(lItem, sColumnGap);
}

void zcPrinter::Preview(qint16 StartPage, bool bMaximizePreview)
{
    frmPreview window;
    window.setDocument(this);
    window.setCurrentPage(StartPage);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const float tppX = zcScreenScale::TwipsPerPixelX(&window);
    const float tppY = zcScreenScale::TwipsPerPixelY(&window);
    // -1 means this object has not shown a preview yet.
    if (PreviewWindowState == -1) {
        if (screen && !screen->availableGeometry().isEmpty()) {
            // The first preview fills the work area.
            const QRect area = screen->availableGeometry();
            PreviewLeft = float(area.left()) * tppX;
            PreviewTop = float(area.top()) * tppY;
            PreviewWidth = float(area.width()) * tppX;
            PreviewHeight = float(area.height()) * tppY;
            window.placeFrame(area);
        } else if (screen) {
            const QRect all = screen->geometry();
            window.move((all.width() - window.width()) / 2, (all.height() - window.height()) / 2);
        }
    } else {
        // Where it last closed, brought back within a work area that may have changed since.
        window.placeFrame(QRect(int(std::lround(PreviewLeft / tppX)), int(std::lround(PreviewTop / tppY)),
                                int(std::lround(PreviewWidth / tppX)), int(std::lround(PreviewHeight / tppY))));
    }
    if (bMaximizePreview || PreviewWindowState == 2) window.setWindowState(Qt::WindowMaximized);
    window.SetCaptions(m_captionBase, m_rightToLeft, m_charset);
    window.Run();
    const Qt::WindowStates state = window.windowState();
    // Maximized takes precedence over minimized, giving the codes 2, 1 and 0.
    PreviewWindowState = state & Qt::WindowMaximized ? 2 : state & Qt::WindowMinimized ? 1 : 0;
    // A normal window stores its frame converted to twips, while a maximized or minimized one
    // stores the window's own WindowLeft, WindowTop, WindowWidth and WindowHeight values as they
    // are.
    if (PreviewWindowState == 0) {
        const QRect bounds = window.frameGeometry();
        PreviewWidth = float(bounds.width()) * tppX;
        PreviewLeft = float(bounds.x()) * tppX;
        PreviewTop = float(bounds.y()) * tppY;
        PreviewHeight = float(bounds.height()) * tppY;
    } else {
        PreviewWidth = window.WindowWidth();
        PreviewLeft = window.WindowLeft();
        PreviewTop = window.WindowTop();
        PreviewHeight = window.WindowHeight();
    }
}
