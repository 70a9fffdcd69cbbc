// Document file and preview figures, each against a baseline measured in the same run:
//  - Save and Load of a 1,000-page usage report against writing and reading, as a plain
//    file, its text part: the bytes Save builds and Load reads, of the same size;
//  - opening the preview: time to the first page shown and to the last page counted,
//    for 10 and 1,000 pages, against Qt's own rich text laying out the same table
//    (QTextDocument: every page counted, the first page drawn).
#include "sampleReport.h"

#include "print/document/CompressedFile.h"
#include "print/document/zcPageState.h"
#include "print/engine/frmPreview.h"
#include "print/engine/zcPrinter.h"
#include "print/engine/zcPrinterPlatform.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace printobjtest;

namespace {

double seconds(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

double best(const std::function<void()>& work)
{
    double out = seconds(work);
    for (int i = 0; i < 2; ++i) out = std::min(out, seconds(work));
    return out;
}

void line(const char* what, double value, const char* unit, double baseline)
{
    std::printf("%-46s %10.3f %-5s baseline %10.3f %-5s ratio %6.2f\n", what, value, unit, baseline, unit,
                baseline > 0 ? value / baseline : 0.0);
}

// Qt's rich text laying out the same rows on the same page: pages counted, page 1 drawn.
std::pair<double, double> richTextBaseline(int rooms)
{
    QTextDocument text;
    QElapsedTimer t;
    t.start();
    QTextCursor c(&text);
    QTextTableFormat format;
    format.setBorder(0);
    QTextTable* table = c.insertTable(rooms * 4, 14, format);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8);
    text.setDefaultFont(font);
    for (int room = 0; room < rooms; ++room)
        for (int i = 0; i < 4; ++i)
            for (int col = 0; col < 14; ++col)
                table->cellAt(room * 4 + i, col)
                    .firstCursorPosition()
                    .insertText(QStringLiteral("R%1 c%2").arg(room).arg(col));
    text.setPageSize(QSizeF(11.69 * 96, 8.27 * 96));
    QImage page(int(11.69 * 96), int(8.27 * 96), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        text.drawContents(&p, QRectF(0, 0, page.width(), page.height()));
    }
    const double first = double(t.nsecsElapsed()) / 1e9;
    const int pages = text.pageCount();
    const double all = double(t.nsecsElapsed()) / 1e9;
    (void)pages;
    return {first, all};
}

struct silentPrinters : zcPrinterList {
    QList<zcInstalledPrinter> Printers() override { return {{QStringLiteral("PDF"), QStringLiteral("FILE:")}}; }
    int DefaultPrinter() override { return 0; }
    std::unique_ptr<zcPrinterDevice> Open(int) override
    {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        return std::make_unique<zcQPrinterDevice>(std::move(p));
    }
    bool ShowProperties(int, QWidget*) override { return true; }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setPrinterList(std::make_shared<silentPrinters>());
    QTemporaryDir dir;

    // A thousand landscape pages: five rooms of four inputs to a page.
    const int bigRooms = 5000;
    zcPrinter big;
    big.setOrientation(zLandscape);
    fillSampleReport(big.Document(), bigRooms, 4);
    const QString file = dir.filePath(QStringLiteral("report.zpd"));
    const QString plain = dir.filePath(QStringLiteral("report.txt"));

    // Each figure is the best of three runs, the baseline's too.
    zcDocument loaded;
    const double save = best([&] { big.Document().Save(file); });
    const double load = best([&] { loaded.Load(file); });

    // The text part of that very file, written and read as a plain file.
    QFile saved(file);
    saved.open(QIODevice::ReadOnly);
    const QByteArray bytes = saved.readAll();
    const qint32 pictures = BytesToLong(bytes.mid(7, 4));
    const QByteArray stored = bytes.mid(16 + 4 * pictures, BytesToLong(bytes.mid(11, 4)));
    const QByteArray text = DecompressBytes(stored);
    const double plainWrite = best([&] {
        QFile f(plain);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    });
    QByteArray back;
    const double plainRead = best([&] {
        QFile f(plain);
        f.open(QIODevice::ReadOnly);
        back = f.readAll();
    });
    // The codec alone, to show what of the time it takes.
    const double compress = best([&] { CompressBytes(text); });
    const double expand = best([&] { DecompressBytes(stored); });
    std::printf("report: %d rooms, %d items, text part %.2f MB, document file %.2f MB\n", bigRooms,
                int(big.Document().DocumentItems().Count()), double(text.size()) / 1e6, double(bytes.size()) / 1e6);
    line("save 1,000-page report / plain write (s)", save, "s", plainWrite);
    line("load 1,000-page report / plain read (s)", load, "s", plainRead);
    line("  of save: compressing the text part (s)", compress, "s", plainWrite);
    line("  of load: expanding the text part (s)", expand, "s", plainRead);

    if (qEnvironmentVariableIsSet("PRINTFILE_BENCH_FILE_ONLY")) return 0;
    for (const int rooms : {50, bigRooms}) {
        zcPrinter printer;
        printer.setOrientation(zLandscape);
        fillSampleReport(printer.Document(), rooms, 4);
        frmPreview window;
        window.setDocument(&printer);
        window.SetCaptions(1200, false, 0);
        window.resize(1200, 800);
        double firstShown = 0, lastCounted = 0;
        QElapsedTimer t;
        t.start();
        window.Preview_Display(1);
        firstShown = double(t.nsecsElapsed()) / 1e9;
        window.show();
        window.Form_Activate();
        lastCounted = double(t.nsecsElapsed()) / 1e9;
        const auto [richFirst, richAll] = richTextBaseline(rooms);
        char label[80];
        std::snprintf(label, sizeof label, "preview %d pages: first page shown (s)", int(window.PageTotal()));
        line(label, firstShown, "s", richFirst);
        std::snprintf(label, sizeof label, "preview %d pages: last page counted (s)", int(window.PageTotal()));
        line(label, lastCounted, "s", richAll);
        window.hide();
    }
    return 0;
}
