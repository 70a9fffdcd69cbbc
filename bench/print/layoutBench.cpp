// Layout engine figures, each against QTextDocument paginating the same text on the same
// QPrinter in the same run:
//  - pages laid out per second for 10, 100 and 1,000 pages of (a) paragraphs, (b) a
//    usage-report-shaped table and (c) one huge block (the cost should grow linearly:
//    pages per second stays flat as the document grows);
//  - the time to draw page 1 and the last page of the 1,000-page documents into a preview
//    picture (drawing a late page should cost no more than page 1).
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"
#include "print/document/zcQtMeasureDevice.h"
#include "print/engine/zcLayoutEngine.h"
#include "print/engine/zcScreenScale.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPrinter>
#include <QTextDocument>
#include <cstdio>
#include <functional>

namespace {

double seconds(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

const char* const Words[] = {"projector",  "lamp",  "hours",   "room",    "screen",   "input", "HDMI",
                             "the",        "was",   "changed", "after",   "meeting",  "of",    "a",
                             "controller", "power", "on",      "standby", "teaching", "video"};

QString paragraph(int index, int words)
{
    QStringList out;
    for (int w = 0; w < words; ++w) out << QString::fromLatin1(Words[(index * 7 + w * 3) % 20]);
    return out.join(u' ');
}

enum class Shape { Paragraphs, Table, HugeBlock };
const char* nameOf(Shape s)
{
    return s == Shape::Paragraphs ? "paragraphs" : s == Shape::Table ? "usage table" : "one huge block";
}

// `units` paragraphs, rooms or blocks' worth of text; the same content in both engines.
struct Content {
    QStringList paragraphs;        // (a) and (c)
    std::vector<QStringList> rows; // (b) 4 cells a row
};

Content makeContent(Shape shape, int units)
{
    Content c;
    if (shape == Shape::Table) {
        for (int r = 0; r < units; ++r) {
            c.rows.push_back({QStringLiteral("Room %1").arg(r), "Device", "Hours", "Lamp"});
            for (int d = 1; d <= 3; ++d)
                c.rows.push_back({QStringLiteral("R%1 device %2").arg(r).arg(d), paragraph(r + d, 3),
                                  QString::number(100 * r + d), QString::number(2000 - r)});
        }
    } else {
        for (int p = 0; p < units; ++p) c.paragraphs << paragraph(p, 60);
    }
    return c;
}

void fill(zcDocument& doc, Shape shape, const Content& c)
{
    doc.Reset();
    if (shape == Shape::Table) {
        doc.CreateColumns(4, "T", true, "Arial", 10, eLeft, 0, 0, ccrMiddleRow, 60, {3, 3, 2, 2});
        for (const QStringList& row : c.rows) doc.InsertRow("T", {}, false, QVariantList(row.begin(), row.end()));
    } else if (shape == Shape::HugeBlock) {
        doc.AddFormatBlock(c.paragraphs.join(u'\n'), "Arial", 10);
    } else {
        for (const QString& p : c.paragraphs) doc.AddFormatBlock(p, "Arial", 10);
    }
}

int qtPages(QPrinter& printer, Shape shape, const Content& c, double& secs)
{
    QTextDocument td;
    td.setDefaultFont(zcQtMeasureDevice::qFontFor({"Arial", 10}));
    QString html;
    if (shape == Shape::Table) {
        html = "<table border=1 cellspacing=0 width=100%>";
        for (const QStringList& row : c.rows) html += "<tr><td>" + row.join("</td><td>") + "</td></tr>";
        html += "</table>";
    }
    int pages = 0;
    secs = seconds([&] {
        if (shape == Shape::Table) td.setHtml(html);
        else td.setPlainText(c.paragraphs.join(u'\n'));
        td.documentLayout()->setPaintDevice(&printer);
        td.setPageSize(printer.pageRect(QPrinter::DevicePixel).size());
        pages = td.pageCount();
    });
    return pages;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    setMeasureDevice(std::make_shared<zcQtMeasureDevice>());
    zcLayoutEngine::setYield([] {});

    // The same printer for both: A4, the document's 1 cm margins, 600 dots per inch.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QStringLiteral("/dev/null"));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);

    std::printf("%-36s %14s %14s %8s\n", "figure", "measured", "QTextDocument", "ratio");
    zcDocument doc;
    zcLayoutEngine engine(doc);
    for (Shape shape : {Shape::Paragraphs, Shape::Table, Shape::HugeBlock}) {
        // Units per page, from a 20-page calibration of our own layout.
        const int calibrate = shape == Shape::Table ? 60 : 80;
        fill(doc, shape, makeContent(shape, calibrate));
        const double perPage = double(calibrate) / double(doc.Pages());
        for (int target : {10, 100, 1000}) {
            const Content c = makeContent(shape, std::max(1, int(perPage * target)));
            qint16 pages = 0;
            const double building = seconds([&] { fill(doc, shape, c); });
            const double ours = building + seconds([&] { pages = doc.Pages(); });
            if (qEnvironmentVariableIsSet("LAYOUT_BENCH_SPLIT"))
                std::printf("  (building the document %.3f s of %.3f s)\n", building, ours);
            double theirs = 0;
            const int qt = qtPages(printer, shape, c, theirs);
            const double oursRate = pages / ours;
            const double qtRate = qt / theirs;
            std::printf("%-36s %10.0f p/s %10.0f p/s %7.2fx   (%d pages; QTextDocument %d)\n",
                        (QStringLiteral("layout %1, %2 pages").arg(nameOf(shape)).arg(target)).toLatin1().constData(),
                        oursRate, qtRate, oursRate / qtRate, int(pages), qt);
            std::fflush(stdout);
            if (target == 1000) {
                QImage picture;
                qint16 first = 1;
                qint16 last = pages;
                // At the scale the preview window draws on this screen.
                const float scale = zcScreenScale(nullptr).TwipsPerPixel();
                engine.DrawPreviewPage(picture, first, scale); // warms the fonts
                double one = 1e9;
                double late = 1e9;
                for (int k = 0; k < 3; ++k) {
                    one = std::min(one, seconds([&] { engine.DrawPreviewPage(picture, first, scale); }));
                    late = std::min(late, seconds([&] { engine.DrawPreviewPage(picture, last, scale); }));
                }
                std::printf("%-36s %11.2f ms %11.2f ms %7.2fx   (page %d against page 1)\n",
                            (QStringLiteral("draw last page, %1").arg(nameOf(shape))).toLatin1().constData(),
                            late * 1e3, one * 1e3, late / one, int(last));
            }
        }
    }
    return 0;
}
