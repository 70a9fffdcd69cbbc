// Print component figures, each against a baseline measured in the same run:
//  - the document codec against zlib levels 1 and 6 on a report's text part, a 24-bit
//    bitmap and random bytes (compress and expand MB/s, size ratio);
//  - measuring a report-shaped document of about 20,000 text blocks on the printer
//    against QTextLayout breaking the same texts at the same widths.
#include "print/document/CompressedFile.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"
#include "print/document/zcQtMeasureDevice.h"
#include "print/document/zcTextBlock.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTextLayout>
#include <cstdio>
#include <functional>
#include <zlib.h>

namespace {

// Best of a few runs, in seconds.
double timeIt(const std::function<void()>& work, int minRuns = 3, double minSeconds = 0.3)
{
    // Starting far above any real time lets the first run's time replace it.
    double best = 1e9;
    QElapsedTimer total;
    total.start();
    // The loop runs until there have been at least minRuns runs and minSeconds of total time. For
    // example, a 0.05 s job with the defaults stops after 6 runs (0.3 s), not 3.
    for (int run = 0; run < minRuns || total.elapsed() < minSeconds * 1000; ++run) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
        // This caps the loop at 52 runs, however short each run is.
        if (run > 50) break;
    }
    return best;
}

QByteArray zlibCompress(const QByteArray& in, int level)
{
    // compressBound gives zlib's worst-case output size, so the buffer is always large enough.
    // compress2 then overwrites size with the real length, which the resize below trims to.
    uLongf size = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.constData()),
              uLong(in.size()), level);
    out.resize(qsizetype(size));
    return out;
}

QByteArray zlibExpand(const QByteArray& in, qsizetype original)
{
    // zlib's format does not store the original length, so the caller passes it in to size the
    // output buffer.
    QByteArray out(original, Qt::Uninitialized);
    uLongf size = uLongf(original);
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.constData()),
               uLong(in.size()));
    return out;
}

const char* const Inputs[] = {"HDMI 1", "HDMI 2", "VGA", "DVI", "Video", "S-Video", "Network", "Doc Cam"};

// The text part of a 500-room usage report as the document file writes its items: one
// line per item property group, numbers with "." as decimal point.
QByteArray reportTextPart()
{
    QByteArray out;
    // The fixed seed makes every run build the same bytes, so figures from different runs compare.
    QRandomGenerator rng(500);
    for (int room = 1; room <= 500; ++room) {
        // Each room gets one FB line and 4 rows of 14 TB lines. For 500 rooms that is 500 + 28,000
        // lines.
        out += "FB|Arial|10|0|0|0|0|0|0|0|0|0|2|Room " + QByteArray::number(100 + room) + " - Building " +
               QByteArray::number(room % 7 + 1) + "\r\n";
        for (int row = 0; row < 4; ++row) {
            for (int col = 1; col <= 14; ++col) {
                // Rows alternate templates: rows 0 and 2 use tbItemA, rows 1 and 3 use tbItemB.
                out += "TB|tbItem" + QByteArray(row % 2 ? "B" : "A") + QByteArray::number(col) + "|99|0|";
                // Column 1 holds an input name; the other columns hold a value such as "1234.5 h".
                if (col == 1) out += Inputs[rng.bounded(8)];
                else out += QByteArray::number(rng.bounded(5000)) + "." + QByteArray::number(rng.bounded(10)) + " h";
                out += "\r\n";
            }
        }
    }
    return out;
}

QByteArray bitmap24()
{
    // The picture is mostly flat fills (a gradient band, 14 bars, one caption), saved as an
    // uncompressed BMP.
    QImage img(800, 600, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    QLinearGradient g(0, 0, 800, 0);
    g.setColorAt(0, QColor(20, 60, 160));
    g.setColorAt(1, QColor(200, 220, 255));
    p.fillRect(0, 0, 800, 80, g);
    for (int bar = 0; bar < 14; ++bar)
        p.fillRect(40 + bar * 52, 580 - (bar * 37 % 400) - 60, 36, (bar * 37 % 400) + 60,
                   QColor(40 + bar * 12, 120, 60));
    p.setPen(Qt::black);
    p.drawText(QRect(0, 90, 800, 40), Qt::AlignCenter, "Lamp hours per room");
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "BMP");
    return out;
}

QByteArray randomBytes(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    // bounded(256) spreads values over all 256 byte values, which leaves little for any codec to
    // remove.
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i < n; ++i) out[i] = char(rng.bounded(256));
    return out;
}

void codecFigures(const char* name, const QByteArray& data)
{
    const double mb = double(data.size()) / 1e6;
    QByteArray packed, z1, z6;
    // Each compressor's output is kept so the expand timings and size ratios below use it.
    const double tc = timeIt([&] { packed = CompressBytes(data); });
    const double t1 = timeIt([&] { z1 = zlibCompress(data, 1); });
    const double t6 = timeIt([&] { z6 = zlibCompress(data, 6); });
    QByteArray back;
    const double ec = timeIt([&] { back = DecompressBytes(packed); });
    const double e1 = timeIt([&] { back = zlibExpand(z1, data.size()); });
    const double e6 = timeIt([&] { back = zlibExpand(z6, data.size()); });
    // The round-trip check runs outside the timed work.
    if (DecompressBytes(packed) != data) std::printf("ERROR: %s does not round-trip\n", name);
    // The output equals the input only when the codec stored the data unchanged.
    if (packed == data)
        std::printf("codec note     %-12s holds every byte value: stored as is, so expanding copies nothing\n", name);
    // The ratio is output size over input size: 0.25 means a quarter of the input.
    const auto ratio = [&](const QByteArray& c) { return double(c.size()) / double(data.size()); };
    // Speeds are MB over best seconds. Each x figure is the codec's speed over zlib's, so above 1
    // means the codec is faster.
    std::printf("codec compress %-12s %8.1f MB/s | zlib-1 %8.1f MB/s (x%.2f) | zlib-6 %8.1f MB/s (x%.2f)\n", name,
                mb / tc, mb / t1, (mb / tc) / (mb / t1), mb / t6, (mb / tc) / (mb / t6));
    std::printf("codec expand   %-12s %8.1f MB/s | zlib-1 %8.1f MB/s (x%.2f) | zlib-6 %8.1f MB/s (x%.2f)\n", name,
                mb / ec, mb / e1, (mb / ec) / (mb / e1), mb / e6, (mb / ec) / (mb / e6));
    // Here the x figure divides the size ratios, so below 1 means the codec's output is smaller
    // than zlib's.
    std::printf("codec size     %-12s %8.3f of input | zlib-1 %8.3f (x%.2f) | zlib-6 %8.3f (x%.2f)\n", name,
                ratio(packed), ratio(z1), ratio(packed) / ratio(z1), ratio(z6), ratio(packed) / ratio(z6));
}

// The usage report's shape: per room a title block, then a head row and middle rows of
// fourteen cells made from column templates.
void buildReport(zcDocument& doc, int rooms)
{
    doc.setScaleMode(eMillimetre);
    // All three templates share these ratios, so head and item columns line up.
    QVariantList ratios{3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3};
    doc.CreateColumns(14, "tbHead", true, "Arial", 8, eCentre, 0, 0, ccrFirstRow, 0, ratios);
    doc.CreateColumns(14, "tbItemA", true, "Arial", 8, eLeft, 0, 0, ccrMiddleRow, 0, ratios);
    doc.CreateColumns(14, "tbItemB", true, "Arial", 8, eLeft, 0, 0, ccrMiddleRow, 0, ratios);
    QRandomGenerator rng(42);
    const QVariantList head{"Input", "Lamp hours", "Today", "Yesterday", "This week", "Last week", "Mon",
                            "Tue",   "Wed",        "Thu",   "Fri",       "Sat",       "Sun",       "Share of use"};
    for (int room = 1; room <= rooms; ++room) {
        // The <B> markup is stripped again before the QTextLayout baseline sees this text.
        doc.AddFormatBlock(
            QStringLiteral("<B>Room %1</B> - projector usage since the last statistics reset").arg(100 + room), "Arial",
            10);
        doc.InsertRow("tbHead", "", false, head);
        for (int row = 0; row < 2; ++row) {
            QVariantList cells{QString::fromLatin1(Inputs[rng.bounded(8)])};
            for (int c = 2; c <= 14; ++c)
                cells << QStringLiteral("%1.%2 h").arg(rng.bounded(9000)).arg(rng.bounded(10));
            doc.InsertRow(row ? "tbItemB" : "tbItemA", "", row == 1, cells);
        }
    }
}

void measureFigures()
{
    // Resetting the global page state keeps settings from earlier work out of gAvailableWidth,
    // which is read below.
    pageState() = zcPageState{};
    // The device is kept so its twips-per-pixel figure can convert widths for QTextLayout.
    auto device = std::make_shared<zcQtMeasureDevice>();
    setMeasureDevice(device);
    zcDocument doc;
    doc.setMarginLeft(10);
    doc.setMarginRight(10);
    buildReport(doc, 500);
    zcolDocItems& items = doc.DocumentItems();

    qsizetype chars = 0;
    // Items are indexed from 1 to Count inclusive.
    for (qint32 i = 1; i <= items.Count(); ++i) chars += items.Item(i)->Text().size();
    const int blocks = items.Count();

    auto measureAll = [&] {
        for (qint32 i = 1; i <= items.Count(); ++i) {
            const auto item = items.Item(i);
            // Text blocks are measured through the document; format blocks get their text set
            // again and then GetSize.
            if (auto tb = std::dynamic_pointer_cast<zcTextBlock>(item)) {
                doc.MeasureTextBlock(*tb);
            } else if (auto fb = std::dynamic_pointer_cast<zcFormatBlock>(item)) {
                fb->setText(fb->Text());
                fb->GetSize();
            }
        }
    };
    measureAll(); // fills the character-width caches as a printer's font cache would be
    const double ours = timeIt(measureAll, 3, 1.0);

    // The same texts, fonts and widths through QTextLayout on the same printer device.
    QBuffer sink;
    // The writer is used only as a paint device at the measure device's resolution, so QTextLayout
    // breaks lines in the same units.
    QPdfWriter writer(&sink);
    writer.setResolution(zcQtMeasureDevice::Resolution);
    struct Job {
        QString text;
        QFont font;
        qreal width;
    };
    std::vector<Job> jobs;
    const float tppx = device->twipsPerPixelX();
    for (qint32 i = 1; i <= items.Count(); ++i) {
        const auto item = items.Item(i);
        std::shared_ptr<zcFormatBlock> shape = std::dynamic_pointer_cast<zcFormatBlock>(item);
        QString text = item->Text();
        // A text block's font, indents and border come from its template; a format block supplies
        // its own.
        if (auto tb = std::dynamic_pointer_cast<zcTextBlock>(item)) shape = doc.TemplateFor(tb->Template());
        const float w = pageState().gAvailableWidth - shape->IndentLeftTwip() - shape->IndentRightTwip() -
                        (shape->ShowBorder() ? 2 * shape->BorderMarginTwip() + 2 * tppx * shape->BorderLine() : 0);
        // Bold comes from the font taken from the shape, so the tags would only add characters to
        // lay out.
        text.remove(QStringLiteral("<B>")).remove(QStringLiteral("</B>"));
        jobs.push_back(
            {text, zcQtMeasureDevice::qFontFor({shape->FontName(), shape->FontSize(), shape->FontBold(), false, false}),
             w / tppx});
    }
    int qtLines = 0;
    auto layoutAll = [&] {
        qtLines = 0;
        for (const Job& job : jobs) {
            QTextLayout layout(job.text, job.font, &writer);
            layout.beginLayout();
            // Each createLine takes the next stretch of text, and setLineWidth breaks it. The loop
            // ends when createLine returns an invalid line because the text is used up.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(job.width);
                ++qtLines;
            }
            layout.endLayout();
        }
    };
    // This untimed pass warms QTextLayout's font caches, as measureAll did for our side.
    layoutAll();
    const double qt = timeIt(layoutAll, 3, 1.0);

    std::printf("measure %d blocks, %lld characters\n", blocks, (long long)chars);
    // A ratio below 1 means our measuring took less time than QTextLayout.
    std::printf("measure per character %8.4f us | QTextLayout %8.4f us (x%.2f)\n", ours * 1e6 / double(chars),
                qt * 1e6 / double(chars), ours / qt);
    std::printf("measure per block     %8.3f us | QTextLayout %8.3f us (x%.2f)\n", ours * 1e6 / blocks,
                qt * 1e6 / blocks, ours / qt);
}

} // namespace

int main(int argc, char** argv)
{
    // A platform already chosen in the environment is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    codecFigures("report-text", reportTextPart());
    codecFigures("bitmap-24", bitmap24());
    // 1 << 20 is 1,048,576 bytes.
    codecFigures("random", randomBytes(1 << 20));
    measureFigures();
    return 0;
}
