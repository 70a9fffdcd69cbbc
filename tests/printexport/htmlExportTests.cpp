// The HTML export: page and picture file names, the row patterns of the flow, the
// style sheet, text conversion, and everything a hostile document could put into the
// page or the file system.
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/engine/zcHtmlExport.h"
#include "tests/print/fakeMeasureDevice.h"
#include "tests/printexport/printQt.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// A solid colour lets a test tell which picture ended up in which file by reading a single pixel.
QImage solid(int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    img.setDotsPerMeterX(3780); // 96 dpi: a pixel is 15 twips
    img.setDotsPerMeterY(3780);
    return img;
}

// Returns an empty string when the file cannot be opened, so a failed export shows up as a failed
// text comparison.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Cuts the page down to the rows of the main table. It starts after the 22-character opening table
// line and ends before the last closing table tag that precedes the end of the body.
QString body(const QString& page)
{
    const qsizetype from = page.indexOf("<TABLE width='100%'>\r\n") + 22;
    return page.mid(from, page.lastIndexOf("\r\n</TABLE>\r\n</BODY>") - from);
}

// Collects the src attribute of every IMG tag, in page order.
QStringList imageSources(const QString& page)
{
    QStringList out;
    static const QRegularExpression src("<IMG src='([^']*)'");
    for (auto it = src.globalMatch(page); it.hasNext();) out << it.next().captured(1);
    return out;
}

class htmlExportTest : public ::testing::Test {
protected:
    fakePrinterScope printer;
    // The document is held by pointer so that a test can replace it with a fresh one halfway
    // through.
    std::unique_ptr<zcDocument> doc = std::make_unique<zcDocument>();
    // Every export writes into this temporary folder, which is removed when the test ends.
    QTemporaryDir dir;

    // HTMExport returns the path of the page it wrote; this helper reads that page back as text.
    QString exportPage(const QString& name = "report")
    {
        return readText(zcHtmlExport::HTMExport(*doc, dir.path(), name));
    }
};

} // namespace

TEST_F(htmlExportTest, pageAndPicturesFolderNames)
{
    struct Case {
        const char* name;
        const char* page;
        const char* images;
    };
    // A trailing .htm or .html in any case is cut once, and the page gets a lower-case .htm. The
    // pictures folder is the cut name plus _Images, so x.htm.htm keeps x.htm in both names.
    const Case cases[] = {
        {"report.HTML", "report.htm", "report_Images"},
        {"report", "report.htm", "report_Images"},
        {"Report.Htm", "Report.htm", "Report_Images"},
        {"x.htm.htm", "x.htm", "x.htm_Images"}, // still ends with .htm after the cut
        {"my report", "my report.htm", "my report_Images"},
    };
    for (const Case& c : cases) {
        const QString page = zcHtmlExport::HTMExport(*doc, dir.path(), c.name);
        EXPECT_EQ(page, dir.path() + "/" + c.page) << c.name;
        EXPECT_TRUE(QFileInfo(page).isFile()) << c.name;
        EXPECT_TRUE(QFileInfo(dir.path() + "/" + c.images).isDir()) << c.name;
    }
    // A folder given with its trailing separator gives the same page.
    EXPECT_EQ(zcHtmlExport::HTMExport(*doc, dir.path() + "/", "report"), dir.path() + "/report.htm");
}

TEST_F(htmlExportTest, emptyDocumentIsAPageWithCharsetAndEmptyTable)
{
    // The title is the application name with <, >, & and " escaped.
    doc->setAppName("Usage <Report> & \"more\"");
    const QString page = exportPage();
    EXPECT_TRUE(
        page.startsWith("<HTML>\r\n<HEAD>\r\n<META http-equiv='Content-Type' content='text/html; charset=utf-8'>\r\n"
                        "<TITLE>Usage &lt;Report&gt; &amp; &quot;more&quot;</TITLE>\r\n</HEAD>\r\n<BODY>"))
        << page.toStdString();
    // A document without templates gets no style block.
    EXPECT_FALSE(page.contains("<STYLE>"));
    // With no items, the main table holds only an empty line.
    EXPECT_TRUE(page.endsWith("<TABLE width='100%'>\r\n\r\n</TABLE>\r\n</BODY>\r\n</HTML>\r\n"));
}

TEST_F(htmlExportTest, styleSheetLineOfATemplate)
{
    // The template arguments are font, size, key, three flags shown as bold, italic and underline,
    // then a colour and an alignment. The colour 255 appears as #FF0000 because its low byte is
    // read as red; likewise 0xFF0000 becomes #0000FF and 12895428 (0xC4C4C4) becomes #C4C4C4.
    doc->AddTemplateBlock("Arial", 10, "T1", true, false, false, 0, eCentre);
    doc->AddTemplateBlock("Times New Roman", 8.25f, "T2", false, true, true, 255, eJustify);
    auto t2 = doc->TemplateFor("T2");
    t2->setShowBorder(true);
    t2->setBorderLine(2);
    t2->setBorderStyle(fbsTopBottom);
    t2->setBorderColor(0xFF0000);
    t2->setBorderShading(12895428);
    // Twips become pixels at 15 twips per pixel. A border margin of 45 gives padding: 3px, and a
    // top of 150 gives margin-top: 10px.
    t2->setBorderMargin(45);
    t2->setTop(150);
    const QString page = exportPage();
    EXPECT_TRUE(page.contains("<STYLE>\r\n<!--\r\n"
                              ".T1 { font-family: Arial; font-size: 10pt; font-weight: bold; text-align: center;}\r\n"))
        << page.toStdString();
    EXPECT_TRUE(page.contains(".T2 { font-family: Times New Roman; font-size: 8.25pt; font-style: italic; "
                              "text-decoration: underline; text-align: justify; color: #FF0000; "
                              "background-color: #C4C4C4; border-top-style: solid; border-top-width: 2px; "
                              "border-top-color: #0000FF; border-bottom-style: solid; border-bottom-width: 2px; "
                              "border-bottom-color: #0000FF; padding: 3px; margin-top: 10px;}\r\n-->\r\n</STYLE>"))
        << page.toStdString();
}

TEST_F(htmlExportTest, rowPatternsOfTheFlow)
{
    // Three standalone format blocks: three rows of the main table, inline styles.
    doc->AddFormatBlock("one", "Arial", 10);
    // The trailing 300 and 150 twips become margin-left: 20px and margin-right: 10px. A block
    // without a template gets inline styles and a row of its own.
    doc->AddFormatBlock("two", "Arial", 10, false, false, false, 0, eRight, 300, 150);
    doc->AddFormatBlock("three", "Arial", 10);
    EXPECT_EQ(body(exportPage()), "<TR>\r\n<TD style='font-family: Arial; font-size: 10pt;'>one</TD>\r\n</TR>\r\n"
                                  "<TR>\r\n<TD style='font-family: Arial; font-size: 10pt; text-align: right;"
                                  "margin-left: 20px; margin-right: 10px; '>two</TD>\r\n</TR>\r\n"
                                  "<TR>\r\n<TD style='font-family: Arial; font-size: 10pt;'>three</TD>\r\n</TR>\r\n");

    // Side by side: R1, R4, close, then R0; two 2-column rows share the nested table
    // (R2), a 3-column row opens a new one, and a document ending in a row closes it.
    doc = std::make_unique<zcDocument>();
    // The flag set on A keeps the next block on the same row, while B, without it, ends the row.
    // The mid format block, which has the flag, likewise keeps b5 beside it.
    doc->AddTemplateBlock("Arial", 10, "A", false, false, false, 0, eLeft, 0, 0, 0, true);
    doc->AddTemplateBlock("Arial", 10, "B", false, false, false, 0, eLeft, 0, 0, 0, false);
    doc->AddTextBlock("a1", "A");
    doc->AddTextBlock("b1", "B");
    doc->AddTextBlock("a2", "A");
    doc->AddTextBlock("b2", "B");
    doc->AddTextBlock("a3", "A");
    doc->AddTextBlock("a4", "A");
    doc->AddTextBlock("b3", "B");
    doc->AddFormatBlock("alone", "Arial", 10);
    doc->AddTextBlock("a5", "A");
    doc->AddFormatBlock("mid", "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, true);
    // The column span is set after b1 to b3 were added, yet every B cell carries COLSPAN = 2. This
    // shows that templates are read at export time.
    doc->TemplateFor("B")->setColumnSpan(2);
    doc->AddTextBlock("b5", "B");
    const QString A = "<TD class='A' >", B = "<TD class='B'  COLSPAN = 2>";
    // a1,b1 and a2,b2 are two-column rows that share one nested table. a3,a4,b3 has three columns,
    // so the nested table closes and a new one opens. alone is a plain row, and a5, mid, b5 form
    // the last row, whose table closes at the document's end.
    EXPECT_EQ(body(exportPage()), "<TR>\r\n<TD>\r\n<TABLE width='100%'>\r\n<TR>\r\n" + A + "a1</TD>\r\n" + B +
                                      "b1</TD>\r\n</TR>\r\n"
                                      "<TR>\r\n" +
                                      A + "a2</TD>\r\n" + B +
                                      "b2</TD>\r\n</TR>\r\n"
                                      "</TABLE>\r\n</TD>\r\n</TR>\r\n"
                                      "<TR>\r\n<TD>\r\n<TABLE width='100%'>\r\n<TR>\r\n" +
                                      A + "a3</TD>\r\n" + A + "a4</TD>\r\n" + B +
                                      "b3</TD>\r\n</TR>\r\n</TABLE>\r\n</TD>\r\n</TR>\r\n"
                                      "<TR>\r\n<TD style='font-family: Arial; font-size: 10pt;'>alone</TD>\r\n</TR>\r\n"
                                      "<TR>\r\n<TD>\r\n<TABLE width='100%'>\r\n<TR>\r\n" +
                                      A + "a5</TD>\r\n<TD style='font-family: Arial; font-size: 10pt;'>mid</TD>\r\n" +
                                      B + "b5</TD>\r\n</TR>\r\n</TABLE>\r\n</TD>\r\n</TR>\r\n");
}

TEST_F(htmlExportTest, textConversion)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a<B>b</B> & c\r\n\r\nd", "a<B>b</B> &amp; c</P>\r\n<P>d"},
        {"<FONT=Arial>x<I>y</I><u>z</u>", "x<I>y</I><U>z</U>"},
        {"<script>alert(\"1\")</script>", "&lt;script&gt;alert(&quot;1&quot;)&lt;/script&gt;"},
        {"1 < 2 > 0", "1 &lt; 2 &gt; 0"},
        {"a<<B>b", "a&lt;<B>b"},
        // Every kind of line end the printed block honours survives the page.
        {"CRLF\r\nCR\rLF\nend", "CRLF<BR>\r\nCR<BR>\r\nLF<BR>\r\nend"},
        {"p1\n\np2\r\rp3\r\n\r\np4", "p1</P>\r\n<P>p2</P>\r\n<P>p3</P>\r\n<P>p4"},
        {"x\r\n\r\n\r\ny", "x</P>\r\n<P><BR>\r\ny"},
        // A tab keeps the words apart; colours and sizes become styled spans.
        {"Building A12<TAB=2000>rooms<TAB=5000 ALIGN=RIGHT>3,215 h</TAB>.", "Building A12 rooms 3,215 h ."},
        {"a<COLOR=#FF8000>b<SIZE=14>c</COLOR>d</SIZE>e",
         "a<SPAN style='color: #FF8000;'>b</SPAN><SPAN style='color: #FF8000; font-size: 14pt;'>c</SPAN>"
         "<SPAN style='font-size: 14pt;'>d</SPAN>e"},
        {"<COLOR=255>red\r\nstill", "<SPAN style='color: #FF0000;'>red<BR>\r\nstill</SPAN>"},
    };
    // Inputs and outputs are written in UTF-8 and decoded before the comparison.
    for (const Case& c : cases)
        EXPECT_EQ(zcHtmlExport::TextToHtml(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(htmlExportTest, picturesAreRelativeFilesInTheImagesFolder)
{
    const QString logo = dir.path() + "/src/logo.png";
    QDir().mkpath(dir.path() + "/src");
    ASSERT_TRUE(solid(8, 8, Qt::red).save(logo));
    // A bank image given only a file path keeps that file's .png extension, while the in-memory
    // bank image is written as .bmp. Both are written even though Pic is never placed in the
    // document.
    doc->AddBankImage("Logo", std::nullopt, logo);
    doc->AddBankImage("Pic", solid(4, 4, Qt::blue));
    doc->AddImage(false, std::nullopt, {}, "Logo");
    doc->AddImage(false, solid(10, 10, Qt::green), {}, {}, false, "shot");
    auto stretched = doc->DocumentItems().RecentImage();
    stretched->setAspectRatio(true);
    stretched->setWidth(300); // shown 20 x 20 pixels, 22 with its border margin
    // The top of 150 twips becomes margin-top:10px and the right alignment becomes align='right'.
    stretched->setTop(150);
    stretched->setAlignment(eRight);
    // Bank pictures are named zPBank plus their key. Document pictures are named zPImg plus their
    // key, or plus their position when they have no key.
    doc->AddImage(false, std::nullopt, logo); // unkeyed, position 3: named by it
    const QString page = exportPage("my report");
    const QString images = dir.path() + "/my report_Images/";
    EXPECT_TRUE(QFileInfo(images + "zPBankLogo.png").isFile());
    EXPECT_TRUE(QFileInfo(images + "zPBankPic.bmp").isFile());
    EXPECT_TRUE(QFileInfo(images + "zPImgshot.bmp").isFile());
    EXPECT_TRUE(QFileInfo(images + "zPImg3.png").isFile());
    // Sources are relative to the page and percent-encoded, so the space in my report becomes %20.
    EXPECT_EQ(imageSources(page), QStringList({"my%20report_Images/zPBankLogo.png", "my%20report_Images/zPImgshot.bmp",
                                               "my%20report_Images/zPImg3.png"}));
    EXPECT_TRUE(page.contains("<IMG src='my%20report_Images/zPBankLogo.png' align='left'>")) << page.toStdString();
    EXPECT_TRUE(page.contains("<IMG src='my%20report_Images/zPImgshot.bmp'width='22'height='22' align='right' "
                              "style='margin-top:10px;'>"))
        << page.toStdString();
    EXPECT_FALSE(page.contains(dir.path())) << "no absolute paths in the page";
    // The green pixel confirms that the .bmp holds the in-memory picture and not a rescaled copy
    // of another one.
    EXPECT_EQ(QImage(images + "zPImgshot.bmp").pixelColor(0, 0), QColor(Qt::green));
}

TEST_F(htmlExportTest, aKeyedAndAnUnkeyedImageNeverShareAFile)
{
    // The image keyed "3" and the unkeyed image at position 3 would both be zPImg3.
    doc->AddImage(false, solid(4, 4, Qt::red), {}, {}, false, "3");
    doc->AddImage(false, solid(4, 4, Qt::green));
    doc->AddImage(false, solid(4, 4, Qt::blue));
    // Keys are not unique and differ only in case or in characters a file name cannot hold.
    doc->AddImage(false, solid(4, 4, Qt::yellow), {}, {}, false, "Logo");
    doc->AddImage(false, solid(4, 4, Qt::cyan), {}, {}, false, "logo");
    doc->AddImage(false, solid(4, 4, Qt::magenta), {}, {}, false, "a/b");
    doc->AddImage(false, solid(4, 4, Qt::gray), {}, {}, false, "a_b");
    const QString page = exportPage();
    const QStringList sources = imageSources(page);
    ASSERT_EQ(sources.size(), 7);
    // Seven different file names are needed for seven images, although their keys collide with
    // positions, differ only in case, or turn into the same file-name characters.
    EXPECT_EQ(QSet<QString>(sources.begin(), sources.end()).size(), 7) << page.toStdString();
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray};
    for (int i = 0; i < 7; ++i) {
        // Each source is percent-decoded back into a file name, and the file's pixel colour must
        // match its image, in the order the images were added.
        const QString file = dir.path() + "/" + QUrl::fromPercentEncoding(sources[i].toLatin1());
        EXPECT_EQ(QImage(file).pixelColor(1, 1), expected[i]) << sources[i].toStdString();
    }
}

TEST_F(htmlExportTest, hostileKeysFontsAndTextsStayInsideTheirPlace)
{
    // This key and this font name hold quotes, braces and closing tags aimed at the attribute, the
    // style sheet and the title. The checks below require that no script or img tag survives
    // anywhere in the page.
    const QString evilKey = "x' onclick='alert(1)' y{color:red}</style><script>alert(2)</script>";
    const QString evilFont = "Evil'; background:url(http://e.invalid/)}</STYLE><script>alert(3)</script><x a='";
    doc->setAppName("</TITLE><script>alert(4)</script>");
    doc->AddTemplateBlock(evilFont, 10, evilKey);
    doc->AddTemplateBlock("Arial", 10, "3col");
    doc->AddTextBlock("<script>alert(5)</script>", evilKey);
    doc->AddTextBlock("plain", "3col");
    doc->AddFormatBlock("<img src=x onerror=alert(6)>", evilFont, 10);
    const QString page = exportPage();
    EXPECT_FALSE(page.contains("<script", Qt::CaseInsensitive)) << page.toStdString();
    EXPECT_FALSE(page.contains("<img", Qt::CaseInsensitive)) << page.toStdString();
    EXPECT_FALSE(page.contains("onclick='")) << page.toStdString();
    // Exactly one closing STYLE tag and one closing TITLE tag remain, the export's own.
    EXPECT_EQ(page.count("</STYLE>", Qt::CaseInsensitive), 1);
    EXPECT_EQ(page.count("</TITLE>", Qt::CaseInsensitive), 1);
    // Every class name in the sheet is the one its cells use, and a plain identifier.
    const QString cls = zcHtmlExport::ClassName(evilKey);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z_][A-Za-z0-9_-]*$").match(cls).hasMatch()) << cls.toStdString();
    EXPECT_TRUE(page.contains("\r\n." + cls + " { font-family: \""));
    EXPECT_TRUE(page.contains("<TD class='" + cls + "' >"));
    EXPECT_TRUE(page.contains("\r\n._33_col { "));
    // A space and the text _20_ must still map to different names, or two templates would share
    // one class.
    EXPECT_NE(zcHtmlExport::ClassName("a b"), zcHtmlExport::ClassName("a_20_b"));
    // The single quotes of the font name cannot end the style attribute.
    static const QRegularExpression style("<TD style='([^']*)'>");
    const auto m = style.match(page);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_TRUE(m.captured(1).startsWith("font-family: &quot;Evil\\27 \\3b  background\\3a url\\28 "))
        << m.captured(1).toStdString();
}

TEST_F(htmlExportTest, neverWritesOutsideTheChosenFolder)
{
    QDir().mkpath(dir.path() + "/chosen");
    QDir().mkpath(dir.path() + "/outside");
    const QString chosen = dir.path() + "/chosen";
    // Names with separators, names made only of dots, and an empty name all throw InvalidArgument
    // instead of writing a page.
    for (const char* name : {"../escape", "sub/page", "..", ".", "", "a\\b"}) {
        try {
            zcHtmlExport::HTMExport(*doc, chosen, name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const zcError& e) {
            EXPECT_EQ(e.Code(), zcError::InvalidArgument) << name;
        }
    }
    // Nothing named escape was created beside the chosen folder.
    EXPECT_TRUE(QDir(dir.path()).entryList({"escape*"}).isEmpty());

    // Image keys that read like paths.
    const QString keys[] = {"../../outside/evil", "/etc/passwd", "..", ".hidden", "a\\..\\b", "é 😀"};
    // Keys that read like paths or hold non-ASCII characters must still become file names inside
    // the pictures folder.
    for (const QString& k : keys) doc->AddImage(false, solid(2, 2, Qt::red), {}, {}, false, k);
    // A picture file in a dotted folder without an extension of its own.
    QDir().mkpath(dir.path() + "/pics.d");
    ASSERT_TRUE(solid(2, 2, Qt::red).save(dir.path() + "/pics.d/noext", "PNG"));
    doc->AddBankImage("bank", std::nullopt, dir.path() + "/pics.d/noext");
    const QString page = readText(zcHtmlExport::HTMExport(*doc, chosen, "r"));
    const QStringList written = QDir(chosen + "/r_Images").entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Six keyed images plus the bank image make seven files. Listing hidden and system entries
    // makes sure that a dot-file would be counted too.
    EXPECT_EQ(written.size(), 7) << written.join(" ").toStdString();
    // The bank file has no extension because its source file has none; the dot in its folder name
    // is not taken as one.
    for (const QString& f : written) EXPECT_TRUE(f.startsWith("zPImg") || f == "zPBankbank") << f.toStdString();
    EXPECT_TRUE(QDir(dir.path() + "/outside").isEmpty());
    for (const QString& src : imageSources(page))
        EXPECT_TRUE(QRegularExpression("^r_Images/[A-Za-z0-9_.%-]+$").match(src).hasMatch()) << src.toStdString();

    // A link in the place of the pictures folder or of the page is not followed.
    QFile::link(dir.path() + "/outside", chosen + "/linked_Images");
    EXPECT_THROW(zcHtmlExport::HTMExport(*doc, chosen, "linked"), zcError);
    EXPECT_TRUE(QDir(dir.path() + "/outside").isEmpty());
    {
        QFile victim(dir.path() + "/outside/victim.txt");
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
    }
    QFile::remove(chosen + "/r.htm");
    // When the page path is a link to a file outside, the export replaces the link with a real
    // file and leaves the link's target untouched.
    ASSERT_TRUE(QFile::link(dir.path() + "/outside/victim.txt", chosen + "/r.htm"));
    zcHtmlExport::HTMExport(*doc, chosen, "r");
    EXPECT_EQ(readText(dir.path() + "/outside/victim.txt"), "keep");
    EXPECT_FALSE(QFileInfo(chosen + "/r.htm").isSymLink());
}

TEST_F(htmlExportTest, pageIsUtf8)
{
    // Non-ASCII text must be stored as UTF-8 bytes, which matches the charset that the page
    // declares.
    doc->AddFormatBlock(QString::fromUtf8("Zürich – 20 °C, 東京"), "Arial", 10);
    QFile f(zcHtmlExport::HTMExport(*doc, dir.path(), "r"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Z\xC3\xBCrich \xE2\x80\x93 20 \xC2\xB0"
                                     "C, \xE6\x9D\xB1\xE4\xBA\xAC"));
}
