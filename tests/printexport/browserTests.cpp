// A usage-report-shaped document exported to HTML and opened in headless Chromium: the
// page's text as the browser reads it (its DOM) and a screenshot with the pictures.
// Skipped when no Chromium is installed (tools/packages.txt lists it for CI).
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/engine/zcHtmlExport.h"
#include "tests/print/fakeMeasureDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Runs headless Chromium on a page; stdout of the run, empty on failure.
QByteArray chromium(const QStringList& extra, const QString& page, const QString& profile)
{
    QString exe = QStandardPaths::findExecutable("chromium");
    if (exe.isEmpty()) exe = QStandardPaths::findExecutable("chromium-browser");
    QStringList args{"--headless",
                     "--no-sandbox",
                     "--disable-gpu",
                     "--disable-quic",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--user-data-dir=" + profile,
                     "--hide-scrollbars",
                     "--window-size=1280,1000",
                     "--force-color-profile=srgb"};
    args << extra << QUrl::fromLocalFile(page).toString();
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(exe, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return p.readAllStandardOutput();
}

QImage square(QColor colour)
{
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(colour);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
}

// The rows and cells of the usage report, as the room list fills them.
struct Room {
    const char* name;
    const char* hours;
    const char* lamp;
};
const Room Rooms[] = {
    {"Room 101", "1204", "OK"}, {"Salle Été", "87", "Replace <soon> & \"now\""}, {"Aula Ω 3", "0", "OK"}};

class browserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() &&
            QStandardPaths::findExecutable("chromium-browser").isEmpty())
            GTEST_SKIP() << "chromium is not installed";
    }
    fakePrinterScope printer;
    QTemporaryDir dir;
};

} // namespace

TEST_F(browserTest, usageReportShowsItsTextAndPictures)
{
    zcDocument doc;
    doc.setAppName("Vistrel usage report");
    QDir().mkpath(dir.path() + "/src");
    ASSERT_TRUE(square(QColor(255, 0, 0)).save(dir.path() + "/src/logo.png"));
    doc.AddBankImage("Logo", std::nullopt, dir.path() + "/src/logo.png");
    doc.AddImage(false, std::nullopt, {}, "Logo", true, "logo");
    doc.AddFormatBlock("<B>Usage Report</B>", "Arial", 16, false, false, false, 0x804000);
    doc.AddImage(false, square(QColor(0, 255, 0))); // unkeyed, at position 3
    doc.AddFormatBlock("Lines: one\r\ntwo\rthree\nfour", "Arial", 10);
    doc.AddImage(false, square(QColor(0, 0, 255)), {}, {}, false, "3"); // keyed "3"
    doc.CreateColumns(3, "hdr", true, "Arial", 10, eLeft, 0, 0, ccrFirstRow, 100, {});
    doc.CreateColumns(3, "row", true, "Arial", 10, eLeft, 0, 0, ccrMiddleRow, 100, {});
    doc.InsertRow("hdr", "", true, {"Room", "Projector hours", "Lamp"});
    for (const Room& r : Rooms) {
        doc.AddFormatBlock("", "Arial", 6);
        doc.InsertRow("row", "", true, {QString::fromUtf8(r.name), r.hours, QString::fromUtf8(r.lamp)});
    }
    ASSERT_FALSE(doc.InsertRowError());

    const QString page = zcHtmlExport::HTMExport(doc, dir.path(), "usage report.html");
    const QString dom = QString::fromUtf8(chromium({"--dump-dom"}, page, dir.path() + "/profile1"));
    ASSERT_FALSE(dom.isEmpty()) << "chromium gave no DOM";
    EXPECT_TRUE(dom.contains("<title>Vistrel usage report</title>")) << dom.toStdString();
    EXPECT_TRUE(dom.contains("<b>Usage Report</b>"));
    EXPECT_TRUE(dom.contains("Lines: one<br>\ntwo<br>\nthree<br>\nfour")) << dom.toStdString();
    for (const char* cell : {"Room", "Projector hours", "Lamp"})
        EXPECT_TRUE(dom.contains(QString(">%1</td>").arg(cell))) << cell;
    for (const Room& r : Rooms) {
        EXPECT_TRUE(dom.contains(">" + QString::fromUtf8(r.name) + "</td>")) << r.name;
        EXPECT_TRUE(dom.contains(">" + QString(r.hours) + "</td>")) << r.hours;
    }
    EXPECT_TRUE(dom.contains(">Replace &lt;soon&gt; &amp; \"now\"</td>")) << dom.toStdString();
    EXPECT_EQ(dom.count("<img "), 3);
    EXPECT_FALSE(dom.contains(dir.path()));

    const QString shot = dir.path() + "/shot.png";
    chromium({"--screenshot=" + shot}, page, dir.path() + "/profile2");
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "chromium gave no screenshot";
    // Keep the picture where a person can look at it after the run.
    const QString keep = QCoreApplication::applicationDirPath() + "/printexport-shots";
    QDir().mkpath(keep);
    QFile::remove(keep + "/usage-report.png");
    image.save(keep + "/usage-report.png");
    int red = 0, green = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            red += p == qRgb(255, 0, 0);
            green += p == qRgb(0, 255, 0);
            blue += p == qRgb(0, 0, 255);
        }
    // Every picture shows, whole: the logo from the bank and both flow pictures,
    // which would be one and the same file if their names collided.
    EXPECT_GE(red, 64 * 64 * 9 / 10);
    EXPECT_GE(green, 64 * 64 * 9 / 10);
    EXPECT_GE(blue, 64 * 64 * 9 / 10);
}

namespace {

// Pixels of one exact colour: their count and the box around them.
struct ColourBox {
    int count = 0;
    QRect box;
};

ColourBox find(const QImage& image, QRgb colour)
{
    ColourBox out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) {
                ++out.count;
                out.box |= QRect(x, y, 1, 1);
            }
    return out;
}

} // namespace

// What the preview draws and the browser must draw too: the borders of a block and of
// a template's cells, a centred picture, words apart at a tab, coloured and sized text.
TEST_F(browserTest, bordersCentringTabsColoursAndSizesShow)
{
    zcDocument doc;
    doc.AddFormatBlock("Boxed in red", "Arial", 12);
    auto boxed = doc.DocumentItems().RecentFormat();
    boxed->setShowBorder(true);
    boxed->setBorderStyle(fbsAll);
    boxed->setBorderLine(3);
    boxed->setBorderColor(255); // red
    boxed->setBorderShading(-1);
    doc.AddTemplateBlock("Arial", 12, "cell");
    auto cell = doc.TemplateFor("cell");
    cell->setShowBorder(true);
    cell->setBorderStyle(fbsTopBottom);
    cell->setBorderLine(2);
    cell->setBorderColor(0xFF0000); // blue
    cell->setBorderShading(-1);
    doc.AddTextBlock("Between blue lines", "cell");
    doc.AddImage(false, square(QColor(0, 255, 0)));
    doc.DocumentItems().RecentImage()->setAlignment(eCentre);
    doc.AddFormatBlock("Building A12<TAB=2000>rooms<TAB=4000>3,215 h", "Arial", 12);
    doc.AddFormatBlock("small <SIZE=40><COLOR=#FF00FF>MMMM</COLOR></SIZE> small", "Arial", 10);

    const QString page = zcHtmlExport::HTMExport(doc, dir.path(), "looks.htm");
    const QString dom = QString::fromUtf8(chromium({"--dump-dom"}, page, dir.path() + "/profile1"));
    ASSERT_FALSE(dom.isEmpty()) << "chromium gave no DOM";
    EXPECT_TRUE(dom.contains("Building A12 rooms 3,215 h")) << dom.toStdString();

    const QString shot = dir.path() + "/shot.png";
    chromium({"--screenshot=" + shot}, page, dir.path() + "/profile2");
    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull()) << "chromium gave no screenshot";
    const QString keep = QCoreApplication::applicationDirPath() + "/printexport-shots";
    QDir().mkpath(keep);
    QFile::remove(keep + "/looks.png");
    image.save(keep + "/looks.png");

    // A closed red box three pixels wide round the first block.
    const ColourBox red = find(image, qRgb(255, 0, 0));
    EXPECT_GT(red.box.width(), 200);
    EXPECT_GE(red.box.height(), 15);
    EXPECT_GE(red.count, 3 * 2 * (red.box.width() + red.box.height()) - 40) << red.count;
    // Two blue lines, above and below the cell, and none at its sides.
    const ColourBox blue = find(image, qRgb(0, 0, 255));
    EXPECT_GT(blue.box.width(), 200);
    EXPECT_GE(blue.count, 2 * 2 * blue.box.width() - 8) << blue.count;
    EXPECT_LT(blue.count, 2 * 2 * blue.box.width() + 2 * blue.box.height()) << blue.count;
    // The picture sits in the middle of the page's width.
    const ColourBox green = find(image, qRgb(0, 255, 0));
    EXPECT_EQ(green.count, 64 * 64);
    EXPECT_NEAR(green.box.center().x(), image.width() / 2, 12) << green.box.x();
    // Magenta letters at 40 points stand taller than the 10-point text round them.
    const ColourBox magenta = find(image, qRgb(255, 0, 255));
    EXPECT_GT(magenta.count, 200);
    EXPECT_GE(magenta.box.height(), 25) << magenta.box.height();
}
