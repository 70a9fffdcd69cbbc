// The document file: the published format byte for byte, the trailer that keeps what
// the format cannot hold, one set of limits for Save and Load, and damaged or hostile
// files refused without touching the open document.
#include "sampleReport.h"

#include "print/document/CompressedFile.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"
#include "tests/support/fakeMessageBox.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <functional>
#include <limits>
#include <gtest/gtest.h>

using namespace printobjtest;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares unequal to any
// expected contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns only from this helper; the calling test goes on and fails on its
// later checks.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The black top-left quarter makes orientation visible: for a 40 by 20 picture it covers x 0 to 19
// and y 0 to 9, so pixel (30, 15) must stay in the fill colour if the picture comes back
// unflipped.
QImage picture(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, Qt::black);
    return img;
}

// A container around an uncompressed text part and pictures, as any writer may leave it.
QByteArray container(const QByteArray& text, const QList<QByteArray>& pictures = {})
{
    // Layout: seven magic bytes, the picture count at offset 7, the text length at 11, one length
    // per picture from 15, a carriage return, the text, then the pictures; with two pictures the
    // lengths sit at 15 and 19, the carriage return at 23 and the text at 24.
    QByteArray out = "zPrint2" + LongToBytes(qint32(pictures.size())) + LongToBytes(qint32(text.size()));
    for (const QByteArray& p : pictures) out += LongToBytes(qint32(p.size()));
    out += '\r';
    out += text;
    for (const QByteArray& p : pictures) out += p;
    return out;
}

// Every line, the last too, ends in a carriage return and line feed, as the text part of a saved
// file does.
QByteArray lines(std::initializer_list<const char*> l)
{
    QByteArray out;
    for (const char* s : l) out.append(s).append("\r\n");
    return out;
}

// The text part of a document file (its first blob), expanded.
QByteArray textPartOf(const QByteArray& file)
{
    // The text part starts at 16 plus four bytes per picture length and runs for the length stored
    // at offset 11.
    const qint32 pictures = BytesToLong(file.mid(7, 4));
    return DecompressBytes(file.mid(16 + 4 * pictures, BytesToLong(file.mid(11, 4))));
}

// The picture blobs of a document file, as stored.
QList<QByteArray> blobsOf(const QByteArray& file)
{
    const qint32 pictures = BytesToLong(file.mid(7, 4));
    // The first picture starts right after the text part, and each later one right after the one
    // before.
    qsizetype at = 16 + 4 * pictures + BytesToLong(file.mid(11, 4));
    QList<QByteArray> out;
    for (qint32 k = 0; k < pictures; ++k) {
        // Picture k's length is the k-th four-byte value after the 15-byte header.
        const qint32 len = BytesToLong(file.mid(15 + 4 * k, 4));
        out << file.mid(at, len);
        at += len;
    }
    return out;
}

// The same file as a reader that follows the published format sees it: everything
// after the last bank key is cut off.
QByteArray withoutTrailer(const QByteArray& file)
{
    QByteArray text = textPartOf(file);
    // The trailer begins with its marker on a line of its own, so searching with the line breaks
    // around it cannot match inside an ordinary text line.
    const qsizetype at = text.indexOf("\r\n<VistrelExtra>\r\n");
    // Cutting at the marker plus two keeps the line break that ends the last bank key line.
    if (at >= 0) text.truncate(at + 2);
    const QList<QByteArray> blobs = blobsOf(file);
    // The text part is written back uncompressed, while the picture blobs keep the form in which
    // they were stored.
    QByteArray out = "zPrint2" + LongToBytes(qint32(blobs.size())) + LongToBytes(qint32(text.size()));
    for (const QByteArray& p : blobs) out += LongToBytes(qint32(p.size()));
    out += '\r' + text;
    for (const QByteArray& p : blobs) out += p;
    return out;
}

struct fileFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // Sizes in these tests are given and read in twips, so the shared unit is set before each
    // test.
    void SetUp() override { pageState().gScaleMode = eTwip; }
};

} // namespace

TEST_F(fileFixture, SaveLoadSaveIsByteIdenticalWithTablesPicturesAndTheBank)
{
    zcDocument doc;
    fillSampleReport(doc, 8, 3);
    // Three pictures in all: this absolute image, the flow image below and the bank entry, which
    // the flow image at 543 uses by its key instead of holding its own picture.
    doc.AddImage(true, picture(40, 20, Qt::red));
    doc.AbsoluteItems().RecentImage()->setWidth(30);
    doc.AddImage(false, picture(20, 40, Qt::green));
    doc.AddBankImage(QStringLiteral("logo"), picture(16, 16, Qt::blue));
    doc.AddImage(false, std::nullopt, QString(), QStringLiteral("logo"));
    doc.DocumentItems().RecentImage()->setShowBorder(true);
    doc.DocumentItems().RecentImage()->setBorderColor(255);
    doc.DocumentItems().RecentImage()->setBorderLine(2);
    doc.setMarginLeft(15.5f);
    // Blanks at both ends, a comma and quotes test that a one-line field comes back exactly as
    // set.
    doc.setAppName(QStringLiteral(" Vistrel, \"quoted\" "));
    ASSERT_TRUE(doc.Save(path("a.zpd")));
    const QByteArray first = readAll(path("a.zpd"));
    // Three pictures in the order absolute image, flow image, bank entry.
    EXPECT_EQ(BytesToLong(first.mid(7, 4)), 3);

    zcDocument back;
    ASSERT_TRUE(back.Load(path("a.zpd")));
    ASSERT_TRUE(back.Save(path("b.zpd")));
    // A second Save of the loaded document must give the very bytes of the first, so nothing is
    // lost or reordered by Load.
    EXPECT_EQ(readAll(path("b.zpd")), first);

    EXPECT_EQ(back.AppName(), doc.AppName());
    EXPECT_EQ(back.DocumentItems().Count(), doc.DocumentItems().Count());
    EXPECT_EQ(back.Templates().Count(), doc.Templates().Count());
    auto bankImage = back.DocumentItems().RecentImage();
    // The flow image loaded with only a bank key gets its picture back from the bank.
    EXPECT_EQ(bankImage->Picture().size(), QSize(16, 16));
    EXPECT_EQ(bankImage->BorderColor(), 255);
    EXPECT_EQ(bankImage->BorderLine(), 2);
    EXPECT_FLOAT_EQ(back.AbsoluteItems().RecentImage()->Width(), 30);
    // The width was set to 30 but the picture keeps its 40 by 20 pixels; (30, 15) lies outside the
    // black quarter, so it is red only if the picture came back unchanged and unflipped.
    EXPECT_EQ(back.AbsoluteItems().RecentImage()->Picture().pixelColor(30, 15), QColor(Qt::red));
}

// A document whose every value the published format holds: the file is that format
// byte for byte, with nothing added, and a file written that way loads and saves back
// to the same bytes.
TEST_F(fileFixture, TheFileIsThePublishedFormatByteForByte)
{
    zcDocument doc;
    // Margins are written with a blank on each side, as the expected " 850.5 " line shows.
    doc.setMarginLeft(850.5f);
    doc.setAppName(QStringLiteral("Part App"));
    doc.SetHeaderContent(Standard_hf, QStringLiteral("Page #PageNumber#"), QStringLiteral("Arial"), 9);
    doc.setSetHeader(Standard_hf, true);
    auto header = doc.Header(Standard_hf);
    header->setBorderMargin(0);
    header->setLineSpacing(0);

    doc.AddFormatBlock(QStringLiteral("abs"), QStringLiteral("Arial"), 10, false, false, false, 0, eLeft, 0, 0, 0,
                       false, true, false, QStringLiteral("abs1"));
    auto absolute = doc.AbsoluteItems().RecentFormat();
    absolute->setAbsPage(2);
    absolute->setMaxHeight(300);
    absolute->setTop(400);
    absolute->setLineSpacing(0);
    absolute->setShowBorder(false);
    absolute->setBorderMargin(15);

    doc.AddFormatBlock(QStringLiteral("line one\r\n\r\nline 3"), QStringLiteral("Courier New"), 8.25f, true, false,
                       true, 255, eRight, 100, 200, 0, false, false, true, QStringLiteral(" k, \"q\" "));
    auto flow = doc.DocumentItems().RecentFormat();
    flow->setTop(50.5f);
    flow->setUnderline(2);
    flow->setUnderlineAll(1);
    flow->setNewPage(Before_np);
    flow->setLineSpacing(20);
    flow->setShowBorder(true);
    flow->setBorderColor(16711680);
    flow->setBorderLine(3);
    flow->setBorderShading(-1);
    flow->setBorderMargin(30);

    doc.AddTemplateBlock(QStringLiteral("Arial"), 9, QStringLiteral("tpl"));
    auto tpl = doc.TemplateFor(QStringLiteral("tpl"));
    tpl->setLineSpacing(0);
    tpl->setShowBorder(false);
    tpl->setBorderMargin(0);
    doc.AddTextBlock(QStringLiteral("cell"), QStringLiteral("tpl"));
    doc.DocumentItems().RecentText()->setBorderStyle(fbsNone); // as a loaded text block has it

    doc.AddBankImage(QStringLiteral("logo"), picture(16, 16, Qt::blue));
    doc.AddImage(false, std::nullopt, QString(), QStringLiteral("logo"));
    auto image = doc.DocumentItems().RecentImage();
    image->setAspectRatio(false);
    image->setHeight(300);
    image->setWidth(600);
    image->setLeft(0);
    image->setTop(0);
    image->setBorderMargin(0);

    // Every value here fits the published format, so the expected text part ends with the bank key
    // and carries no trailer.
    const QByteArray expected = lines(
        {"Folvio Document", QByteArray(" " + QByteArray::number(doc.PageSize()) + " ").constData(), " 1 ", " 850.5 ",
         " 567 ", " 567 ", " 567 ", "Part App",
         // headers 0 to 4, the first one shown
         "True", "1", "Head0", "False", "False", "False", "0", "0", "0", "0", "0", "0", "0", "Arial", "9", "0", "False",
         "False", "False", "0", "False", "0", "<TextContent>", "Page #PageNumber#", "</TextContent>", "False", "False",
         "False", "False",
         // footers 0 to 4
         "False", "False", "False", "False", "False",
         // absolute items
         " 1 ", "1", "abs1", "False", "False", "True", "2", "300", "400", "0", "0", "0", "0", "0", "0", "Arial", "10",
         "0", "False", "False", "False", "0", "False", "15", "<TextContent>", "abs", "</TextContent>",
         // document items
         " 3 ", "1", " k, \"q\" ", "True", "False", "False", "50.5", "100", "200", "2", "1", "1", "2", "Courier New",
         "8.25", "255", "False", "True", "True", "20", "True", "16711680", "3", "-1", "30", "<TextContent>", "line one",
         "", "line 3", "</TextContent>", "0", "", "False", "True", "tpl", "<TextContent>", "cell", "</TextContent>",
         "3", "", "False", "False", "False", "0", "False", "300", "0", "0", "0", "600", "False", "0", "True", "logo",
         // templates: one made by AddTemplateBlock
         " 1 ", "2", "tpl", "False", "False", "False", "0", "0", "0", "0", "0", "0", "0", "Arial", "9", "0", "False",
         "False", "False", "0", "False", "0", "<TextContent>", "", "</TextContent>",
         // the image bank
         " 1 ", "logo"});
    ASSERT_TRUE(doc.Save(path("part.zpd")));
    const QByteArray saved = readAll(path("part.zpd"));
    // Comparing as Latin-1 strings gives a readable difference when a line does not match.
    EXPECT_EQ(QString::fromLatin1(textPartOf(saved)), QString::fromLatin1(expected));
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        // The published form stores the bank picture as a BMP, so the expected blob is the bank
        // picture encoded the same way.
        doc.ImageBank().ItemAt(1)->Picture().save(&buffer, "BMP");
    }
    // Builds a whole published file from a text part: one picture, the compressed text and the
    // compressed BMP, with their lengths in the header.
    const auto published = [&bmp](const QByteArray& textPart) {
        const QByteArray text = CompressBytes(textPart);
        return "zPrint2" + LongToBytes(1) + LongToBytes(qint32(text.size())) +
               LongToBytes(qint32(CompressBytes(bmp).size())) + '\r' + text + CompressBytes(bmp);
    };
    // Equality with the published bytes shows Save adds nothing beyond the published format for
    // such a document.
    EXPECT_EQ(saved, published(expected));

    // Loaded, the template is a format block like any other and is saved as one.
    writeAll(path("published.zpd"), published(expected));
    zcDocument back;
    ASSERT_TRUE(back.Load(path("published.zpd")));
    ASSERT_TRUE(back.Save(path("again.zpd")));
    QByteArray reloaded = expected;
    // A template made by AddTemplateBlock is written with item type 2; after loading it is a
    // format block and is written with type 1, so that one line is the only expected difference.
    reloaded.replace("\r\n 1 \r\n2\r\ntpl\r\n", "\r\n 1 \r\n1\r\ntpl\r\n");
    EXPECT_EQ(readAll(path("again.zpd")), published(reloaded));
}

// What the format does not hold travels in the trailer after the bank keys: a reader
// of the published format reads every record of a table, and ours also gets the
// flags, border styles and spans back.
TEST_F(fileFixture, TablesKeepTheirFlagsInTheTrailerOnly)
{
    zcDocument doc;
    doc.CreateColumns(3, QStringLiteral("row"), true, QStringLiteral("Arial"), 10, eLeft, 0, 0, ccrMiddleRow, 0, {});
    doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row2"))->setBorderStyle(fbsTopBottom);
    doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row3"))->setColumnSpan(2);
    // Each of the three rows adds a format block and three cells, 3 times 4 giving the 12 items
    // checked below.
    for (int r = 0; r < 3; ++r) {
        doc.AddFormatBlock(QStringLiteral("gap"), QStringLiteral("Arial"), 6);
        doc.InsertRow(QStringLiteral("row"), QString(), true, {"a", "b", "c"});
    }
    // Item 3 is the second cell of the first row, after the gap block and the first cell.
    doc.DocumentItems().ItemAs<zcTextBlock>(3)->setNewPage(After_np);
    ASSERT_TRUE(doc.Save(path("t.zpd")));
    const QByteArray file = readAll(path("t.zpd"));
    const QByteArray text = textPartOf(file);
    // Nothing stands between a record's last field and its text.
    EXPECT_FALSE(text.contains("="));
    const qsizetype trailer = text.indexOf("\r\n<VistrelExtra>\r\n");
    ASSERT_GT(trailer, 0);
    EXPECT_TRUE(text.endsWith("\r\n</VistrelExtra>\r\n"));
    // One line for all the cells' border style, one per row for the side-by-side flags.
    EXPECT_TRUE(text.contains("\r\nD t 2-12 BorderStyle 99\r\n")) << text.mid(trailer).constData();
    EXPECT_EQ(text.mid(trailer).count("VAlignNextItem"), 3);

    // With full set, the loaded cells and templates must equal the saved ones; without the trailer
    // every flag, border style and span is back at its default while texts and item types still
    // match.
    const auto check = [&](const zcDocument& back, bool full) {
        ASSERT_EQ(back.DocumentItems().Count(), 12);
        for (int i = 1; i <= 12; ++i) {
            SCOPED_TRACE(i);
            const auto orig = doc.DocumentItems().Item(i);
            const auto item = back.DocumentItems().Item(i);
            EXPECT_EQ(item->Text(), orig->Text());
            EXPECT_EQ(item->ItemType(), orig->ItemType());
            if (auto cell = std::dynamic_pointer_cast<zcTextBlock>(item)) {
                const auto was = std::dynamic_pointer_cast<zcTextBlock>(orig);
                EXPECT_EQ(cell->VAlignNextItem(), full && was->VAlignNextItem());
                EXPECT_EQ(cell->BorderStyle(), full ? was->BorderStyle() : fbsNone);
                EXPECT_EQ(cell->NewPage(), full ? was->NewPage() : None_np);
            }
        }
        EXPECT_EQ(back.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row2"))->BorderStyle(),
                  full ? fbsTopBottom : fbsAll);
        EXPECT_EQ(back.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row3"))->ColumnSpan(), full ? 2 : 1);
    };
    zcDocument back;
    ASSERT_TRUE(back.Load(path("t.zpd")));
    check(back, true);
    // Saving the loaded document again gives the same bytes, so the trailer round-trips as well.
    ASSERT_TRUE(back.Save(path("t2.zpd")));
    EXPECT_EQ(readAll(path("t2.zpd")), file);

    // The file without its trailer is what a reader of the published format would see.
    writeAll(path("plain.zpd"), withoutTrailer(file));
    zcDocument plain;
    ASSERT_TRUE(plain.Load(path("plain.zpd")));
    check(plain, false);
}

TEST_F(fileFixture, AFileWrittenThePublishedWayLoads)
{
    // The text part stored as it stands, one flow format block, one text block and a
    // template; margins with blanks around them, flags in any case, an exponent.
    // clang-format off
    const QList<QByteArray> text{"Folvio Document", " 9 ", " 1 ", " 850.5 ", " 567 ", " 567 ", " 567 ", "Old App",
                                 "True", "1", "Head0", "False", "False", "False", "0", "0", "0", "0", "0", "0",
                                 "0", "Arial", "10", "0", "False", "False", "False", "0", "False", "15",
                                 "<TextContent>", "Header", "</TextContent>", "False", "False", "False", "False",
                                 "False", "False", "False", "False", "False", " 0 ", " 2 ", "1", "k1",
                                 "TRUE", "false", "False", "1e2", "0", "0", "0", "0", "1", "2", "Courier", "8.25",
                                 "255", "True", "False", "False", "0", "True", "16711680", "3", "-1", "30",
                                 "<TextContent>", "line one", "", "line three", "</TextContent>", "0", "cell",
                                 "False", "True", "tpl", "<TextContent>", "cell text", "</TextContent>", " 1 ", "2",
                                 "tpl", "False", "False", "False", "0", "0", "0", "0", "0", "0", "0", "Arial", "9",
                                 "0", "False", "False", "False", "0", "False", "15", "<TextContent>", "",
                                 "</TextContent>", " 0 "};
    // The template's item type line is read and ignored, whatever it holds, and so is
    // every marker line that opens a text.
    QList<QByteArray> odd = text;
    // The line before the last "tpl" is the template's item type line; it gets a value that is no
    // number.
    odd[odd.lastIndexOf("tpl") - 1] = "two";
    // The first text marker gets another word and the last one is emptied, to show both are
    // skipped unread.
    odd[odd.indexOf("<TextContent>")] = "<Text>";
    odd[odd.lastIndexOf("<TextContent>")] = "";
    // Both versions must load into the same document.
    for (const auto &[name, parts] : {std::pair{"published", text}, std::pair{"odd lines", odd}}) {
        SCOPED_TRACE(name);
        // The text part is stored uncompressed, joined by line breaks with one after the last
        // line.
        writeAll(path("old.zpd"), container(parts.join("\r\n") + "\r\n"));
        EXPECT_EQ(readAll(path("old.zpd")).at(16), 'F'); // no pictures: the text part starts at offset 16
        zcDocument doc;
        ASSERT_TRUE(doc.Load(path("old.zpd")));
        // The blanks around " 850.5 " are trimmed when the number is read.
        EXPECT_FLOAT_EQ(doc.MarginLeftTwip(), 850.5f);
        EXPECT_EQ(doc.AppName(), QStringLiteral("Old App"));
        EXPECT_TRUE(doc.SetHeader(Standard_hf));
        EXPECT_EQ(doc.Header(Standard_hf)->Text(), QStringLiteral("Header"));
        // Five headers and five footers are kept, even though only the first header is shown.
        EXPECT_EQ(doc.HeadFootItems().Count(), 10);
        ASSERT_EQ(doc.DocumentItems().Count(), 2);
        auto block = doc.DocumentItems().ItemAs<zcFormatBlock>(1);
        EXPECT_TRUE(block->KeepWithNext());
        // The exponent "1e2" is read as 100.
        EXPECT_FLOAT_EQ(block->Top(), 100);
        EXPECT_FLOAT_EQ(block->FontSize(), 8.25f);
        EXPECT_EQ(block->BorderShading(), -1);
        // The lines between the text markers are joined with line breaks, the empty middle line
        // included.
        EXPECT_EQ(block->Text(), QStringLiteral("line one\r\n\r\nline three"));
        auto cell = doc.DocumentItems().ItemAs<zcTextBlock>(2);
        EXPECT_EQ(cell->Template(), QStringLiteral("tpl"));
        EXPECT_TRUE(cell->UseTemplateKeepNext());
        EXPECT_EQ(cell->Text(), QStringLiteral("cell text"));
        // A template read from a file is a format block, whatever made it.
        EXPECT_EQ(doc.Templates().Item(QStringLiteral("tpl"))->ItemType(), FormatBlock_dot);
        EXPECT_TRUE(doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("tpl"))->IsTemplate());
    }
}

// Characters outside Latin-1 and line breaks in one-line fields: the text part holds
// what it can, as any reader takes it, and the exact texts come back from the trailer.
TEST_F(fileFixture, EveryCharacterComesBack)
{
    const QString euro = QString::fromUtf8("Preis 5 €, Łódź");
    zcDocument doc;
    // The line break in a field written on one line would end that line early unless Save changes
    // it.
    doc.setAppName(euro + QStringLiteral("\r\n5"));
    doc.AddTemplateBlock(euro, 10, QStringLiteral("tpl ") + euro);
    doc.AddTextBlock(euro, QStringLiteral("tpl ") + euro);
    // Lines that look like the text end marker, one of them with a backslash before it, must not
    // end the text early.
    doc.AddFormatBlock(QStringLiteral("before\r\n</TextContent>\r\n3\r\n\\</TextContent>\r\n") + euro,
                       QStringLiteral("Arial"), 10, false, false, false, 0, eLeft, 0, 0, 0, false, false, false,
                       QStringLiteral("key ") + euro);
    doc.AddFormatBlock(QStringLiteral("second"), QStringLiteral("Arial"), 10, false, false, false, 0, eLeft, 0, 0, 0,
                       false, false, false, QStringLiteral("k2"));
    doc.AddBankImage(euro, picture(8, 8, Qt::blue));
    doc.AddImage(false, std::nullopt, QString(), euro);
    ASSERT_TRUE(doc.Save(path("u.zpd")));
    const QByteArray file = readAll(path("u.zpd"));

    zcDocument back;
    ASSERT_TRUE(back.Load(path("u.zpd")));
    // The exact app name, texts and keys come back from the trailer, not from the Latin-1 lines.
    EXPECT_EQ(back.AppName(), doc.AppName());
    ASSERT_EQ(back.DocumentItems().Count(), 4);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.DocumentItems().Item(i)->Text(), doc.DocumentItems().Item(i)->Text());
        EXPECT_EQ(back.DocumentItems().Item(i)->Key(), doc.DocumentItems().Item(i)->Key());
    }
    EXPECT_EQ(back.DocumentItems().ItemAs<zcTextBlock>(1)->Template(), QStringLiteral("tpl ") + euro);
    EXPECT_EQ(back.Templates().ItemAs<zcFormatBlock>(1)->FontName(), euro);
    EXPECT_TRUE(back.Templates().KeyExists(QStringLiteral("tpl ") + euro));
    EXPECT_EQ(back.DocumentItems().Item(QStringLiteral("key ") + euro)->ItemType(), FormatBlock_dot);
    EXPECT_EQ(back.DocumentItems().RecentImage()->ImageBankKey(), euro);
    EXPECT_EQ(back.DocumentItems().RecentImage()->Picture().size(), QSize(8, 8));

    // A reader of the published format gets every record, with "?" for what Latin-1
    // cannot hold and the line that looked like the end marker moved aside.
    writeAll(path("plain.zpd"), withoutTrailer(file));
    zcDocument plain;
    ASSERT_TRUE(plain.Load(path("plain.zpd")));
    // Characters outside Latin-1 become "?" while ó, which Latin-1 holds, stays; the line break in
    // the app name comes back as two blanks.
    EXPECT_EQ(plain.AppName(), QStringLiteral("Preis 5 ?, ?\xF3" "d?  5"));
    ASSERT_EQ(plain.DocumentItems().Count(), 4);
    // The bare end marker line comes back with a leading blank, so it was not taken as the end of
    // the text; the line with the backslash is unchanged.
    EXPECT_EQ(plain.DocumentItems().Item(2)->Text(),
              QStringLiteral("before\r\n </TextContent>\r\n3\r\n\\</TextContent>\r\nPreis 5 ?, ?\xF3" "d?"));
    // The third item still has its own key, so the text with marker-like lines did not swallow the
    // record after it.
    EXPECT_EQ(plain.DocumentItems().Item(3)->Key(), QStringLiteral("k2"));
}

// Template kinds and the printer's paper after Load, as the file format has them.
TEST_F(fileFixture, LoadKeepsThePrinterPaperAndTemplatesAreFormatBlocks)
{
    zcDocument doc;
    doc.setPageSize(eA3size);
    doc.AddTemplateBlock(QStringLiteral("Arial"), 9, QStringLiteral("made"));
    // A template made by AddTemplateBlock is written with item type 2, as the check below on the
    // text part shows.
    ASSERT_EQ(doc.TemplateFor(QStringLiteral("made"))->ItemType(), TemplateBlock_dot);
    ASSERT_TRUE(doc.Save(path("a3.zpd")));
    EXPECT_TRUE(textPartOf(readAll(path("a3.zpd"))).contains("\r\n 1 \r\n2\r\nmade\r\n"));
    // The page size is switched to A4 before Load, so the checks can tell the file's paper from
    // the printer's.
    doc.setPageSize(eA4size);
    const float a4Width = pageState().gPageWidth;
    zcDocument back;
    ASSERT_TRUE(back.Load(path("a3.zpd")));
    EXPECT_EQ(back.PageSize(), eA3size);
    // The document takes the file's A3 size, but the printer's paper and the shared page width
    // stay A4, and the document counts as changed.
    EXPECT_EQ(measureDevice().paperSize(), eA4size);
    EXPECT_FLOAT_EQ(pageState().gPageWidth, a4Width);
    EXPECT_TRUE(pageState().gDocumentChanged);
    EXPECT_EQ(back.Templates().Item(QStringLiteral("made"))->ItemType(), FormatBlock_dot);
}

// References to the collections stay valid across Load and show the loaded content.
TEST_F(fileFixture, LoadKeepsTheCollectionObjects)
{
    zcDocument saved;
    fillSampleReport(saved, 2, 2);
    saved.AddImage(true, picture(4, 4, Qt::red));
    saved.AddBankImage(QStringLiteral("logo"), picture(4, 4, Qt::blue));
    ASSERT_TRUE(saved.Save(path("r.zpd")));

    zcDocument doc;
    // This content must be replaced by the file's, not added to, as the counts below show.
    doc.AddFormatBlock(QStringLiteral("old"), QStringLiteral("Arial"), 10);
    zcolDocItems &items = doc.DocumentItems();
    zcolDocItems &absolute = doc.AbsoluteItems();
    zcolDocItems &templates = doc.Templates();
    zcolDocItems &headFoot = doc.HeadFootItems();
    zcImageBankItems &bank = doc.ImageBank();
    ASSERT_TRUE(doc.Load(path("r.zpd")));
    // Each collection is the same object after Load, so references taken before it stay valid and
    // see the loaded items.
    EXPECT_EQ(&doc.DocumentItems(), &items);
    EXPECT_EQ(&doc.AbsoluteItems(), &absolute);
    EXPECT_EQ(&doc.Templates(), &templates);
    EXPECT_EQ(&doc.HeadFootItems(), &headFoot);
    EXPECT_EQ(&doc.ImageBank(), &bank);
    EXPECT_EQ(items.Count(), saved.DocumentItems().Count());
    EXPECT_EQ(absolute.Count(), 1);
    EXPECT_EQ(templates.Count(), saved.Templates().Count());
    EXPECT_EQ(headFoot.Count(), 10);
    EXPECT_EQ(bank.Count(), 1);
    EXPECT_EQ(items.Item(2)->Text(), saved.DocumentItems().Item(2)->Text());
}

// One set of limits: what Save writes, Load reads back. The setters store what their
// interface stores as given, lengths aside: Save refuses what the reader would not take,
// names the item and the value, and leaves the file that was there.
TEST_F(fileFixture, WhatSaveWritesLoadReads)
{
    // Each case sets one value the reader would refuse, reads it back unchanged from the setter,
    // and expects Save to throw naming that value and its item.
    const struct
    {
        const char *item;
        const char *what;
        std::function<void(zcDocument &)> set;
        std::function<int(zcDocument &)> get;
        int value;
    } stored[] = {
        {"document item 2", "the NewPage 4",
         [](zcDocument &d) { d.DocumentItems().RecentFormat()->setNewPage(zeTextNewPageEnum(4)); },
         [](zcDocument &d) { return int(d.DocumentItems().RecentFormat()->NewPage()); }, 4},
        {"document item 2", "the Alignment 4",
         [](zcDocument &d) { d.DocumentItems().RecentFormat()->setAlignment(zePrinterAlign(4)); },
         [](zcDocument &d) { return int(d.DocumentItems().RecentFormat()->Alignment()); }, 4},
        {"document item 2", "the FontSize 2000", [](zcDocument &d) { d.DocumentItems().RecentFormat()->setFontSize(2000); },
         [](zcDocument &d) { return int(d.DocumentItems().RecentFormat()->FontSize()); }, 2000},
        {"document item 2", "the BorderStyle 16",
         [](zcDocument &d) { d.DocumentItems().RecentFormat()->setBorderStyle(zeFormatBorderStyleEnum(16)); },
         [](zcDocument &d) { return int(d.DocumentItems().RecentFormat()->BorderStyle()); }, 16},
        {"document item 1", "the BorderStyle 16",
         [](zcDocument &d) { d.DocumentItems().RecentText()->setBorderStyle(zeFormatBorderStyleEnum(16)); },
         [](zcDocument &d) { return int(d.DocumentItems().RecentText()->BorderStyle()); }, 16},
        {"document item 1", "the NewPage 4",
         [](zcDocument &d) { d.DocumentItems().RecentText()->setNewPage(zeTextNewPageEnum(4)); },
         [](zcDocument &d) { return int(d.DocumentItems().RecentText()->NewPage()); }, 4},
        {"template 1", "the FontSize -2000", [](zcDocument &d) { d.TemplateFor(QStringLiteral("tpl"))->setFontSize(-2000); },
         [](zcDocument &d) { return int(d.TemplateFor(QStringLiteral("tpl"))->FontSize()); }, -2000},
        {"header 0", "the Alignment 7",
         [](zcDocument &d) {
             // The header is shown first, so it is written and its alignment checked.
             d.setSetHeader(Standard_hf, true);
             d.Header(Standard_hf)->setAlignment(zePrinterAlign(7));
         },
         [](zcDocument &d) { return int(d.Header(Standard_hf)->Alignment()); }, 7},
        {"the page settings", "the ScaleMode 3", [](zcDocument &d) { d.setScaleMode(3); },
         [](zcDocument &d) { return d.ScaleMode(); }, 3},
    };
    // clang-format on
    writeAll(path("old.zpd"), "old");
    for (const auto& c : stored) {
        SCOPED_TRACE(std::string(c.item) + ", " + c.what);
        zcDocument doc;
        doc.AddTemplateBlock(QStringLiteral("Arial"), 9, QStringLiteral("tpl"));
        doc.AddTextBlock(QStringLiteral("cell"), QStringLiteral("tpl"));
        // Document item 1 is the text block and item 2 this format block, as the item names in the
        // table say.
        doc.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 10);
        c.set(doc);
        EXPECT_EQ(c.get(doc), c.value);
        try {
            doc.Save(path("old.zpd"));
            ADD_FAILURE() << "saved";
        } catch (const zcError& e) {
            EXPECT_EQ(e.Code(), zcError::InvalidPropertyValue);
            EXPECT_TRUE(
                e.Description().contains(QLatin1String(c.what) + QStringLiteral(" of ") + QLatin1String(c.item)))
                << e.Description().toStdString();
        }
        // The file still holds "old", so Save checks every value before it touches the file.
        EXPECT_EQ(readAll(path("old.zpd")), "old");
    }

    // Lengths no page arithmetic could take are refused by their setters.
    const std::function<void(zcDocument&)> refused[] = {
        [](zcDocument& d) { d.DocumentItems().RecentFormat()->setTop(2e9f); },
        [](zcDocument& d) { d.DocumentItems().RecentFormat()->setIndentLeft(-2e9f); },
        [](zcDocument& d) {
            d.DocumentItems().RecentFormat()->setBorderMargin(std::numeric_limits<float>::infinity());
        },
        [](zcDocument& d) { d.setMarginLeft(2e9f); },
    };
    int k = 0;
    for (const auto& set : refused) {
        SCOPED_TRACE(k++);
        zcDocument doc;
        doc.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 10);
        try {
            set(doc);
            ADD_FAILURE() << "the setter took it";
        } catch (const zcError& e) {
            EXPECT_EQ(e.Code(), zcError::InvalidPropertyValue);
        }
        ASSERT_TRUE(doc.Save(path("ok.zpd")));
        zcDocument back;
        EXPECT_TRUE(back.Load(path("ok.zpd")));
    }

    // The same for images, and for a reflow shift that moves a block beyond any page.
    const std::function<void(zcDocument&)> images[] = {
        [](zcDocument& d) { d.DocumentItems().RecentImage()->setAlignment(zePrinterAlign(4)); },
        [](zcDocument& d) { d.DocumentItems().RecentImage()->setNewPage(zeTextNewPageEnum(5)); },
        [](zcDocument& d) { d.DocumentItems().RecentImage()->setWidth(2e9f); },
        // A block that form-capture reflow moved down is stored with the shift added.
        [](zcDocument& d) {
            d.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 10);
            // 9e8 twips alone is under the limit near 1e9, but the stored value 9e8 plus the 2e8
            // shift is 1.1e9, past it.
            d.DocumentItems().RecentFormat()->setTop(9e8f);
            d.DocumentItems().RecentFormat()->setReflowOffset(2e8f);
        },
    };
    for (const auto& set : images) {
        zcDocument doc;
        doc.AddImage(false, picture(4, 4, Qt::red));
        doc.AddImage(false, picture(4, 4, Qt::red));
        set(doc);
        try {
            doc.Save(path("old.zpd"));
            ADD_FAILURE() << "saved";
        } catch (const zcError& e) {
            EXPECT_TRUE(e.Description().contains(QStringLiteral("document item 2")) ||
                        e.Description().contains(QStringLiteral("document item 3")))
                << e.Description().toStdString();
        }
        EXPECT_EQ(readAll(path("old.zpd")), "old");
    }

    // The values at the limits come back, in another unit too.
    zcDocument doc;
    // In millimetres at 56.7 twips each, 17636684 gives about 999999983 twips.
    doc.setScaleMode(eMillimetre);
    doc.setMarginLeft(17636684); // a hair under 1e9 twips
    doc.AddTemplateBlock(QStringLiteral("Arial"), 9, QStringLiteral("tpl"));
    doc.AddTextBlock(QStringLiteral("cell"), QStringLiteral("tpl"));
    doc.DocumentItems().RecentText()->setNewPage(Both_np);
    // A font size of 1638 must be taken, while 2000 above is refused.
    doc.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 1638);
    auto b = doc.DocumentItems().RecentFormat();
    b->setNewPage(Both_np);
    b->setAlignment(eJustify);
    b->setBorderStyle(fbsUseTemplate);
    b->setTop(17636684);
    b->setIndentLeft(-17636684);
    ASSERT_TRUE(doc.Save(path("limits.zpd")));
    zcDocument back;
    ASSERT_TRUE(back.Load(path("limits.zpd")));
    auto l = back.DocumentItems().RecentFormat();
    EXPECT_EQ(l->NewPage(), Both_np);
    EXPECT_EQ(l->Alignment(), eJustify);
    EXPECT_EQ(l->BorderStyle(), fbsUseTemplate);
    EXPECT_FLOAT_EQ(l->FontSize(), 1638);
    // A float near 1e9 has a step of 64, so the comparison allows a margin of 1000 twips.
    EXPECT_NEAR(l->TopTwip(), 1e9f, 1e3f);
    EXPECT_NEAR(l->IndentLeftTwip(), -1e9f, 1e3f);
    EXPECT_FLOAT_EQ(back.MarginLeftTwip(), doc.MarginLeftTwip());
    EXPECT_EQ(back.DocumentItems().RecentText()->NewPage(), Both_np);
}

// A template keeps no text of its own: its record carries the text it last lent, as the
// format has it, and a loaded template has none, whatever the file says.
TEST_F(fileFixture, ALoadedTemplateHasNoText)
{
    zcDocument doc;
    doc.AddTemplateBlock(QStringLiteral("Arial"), 9, QStringLiteral("tpl"));
    doc.AddTextBlock(QStringLiteral("cell \u20ac"), QStringLiteral("tpl"));
    const QString lent = QStringLiteral("lent \u20ac\r\n</TextContent>");
    // The template's text was lent to it after the cell took the template.
    doc.TemplateFor(QStringLiteral("tpl"))->setText(lent);
    ASSERT_EQ(doc.TemplateFor(QStringLiteral("tpl"))->Text(), lent);
    ASSERT_TRUE(doc.Save(path("t.zpd")));
    const QByteArray text = textPartOf(readAll(path("t.zpd")));
    // The template record carries the lent text with "?" for the euro sign and the marker line
    // shifted by a blank, then its own end marker.
    EXPECT_TRUE(text.contains("\r\n<TextContent>\r\nlent ?\r\n </TextContent>\r\n</TextContent>\r\n"));
    // No trailer line gives the template its text back.
    EXPECT_FALSE(text.contains("T f 1-1 Text"));
    zcDocument back;
    ASSERT_TRUE(back.Load(path("t.zpd")));
    EXPECT_TRUE(back.Templates().Item(1)->Text().isEmpty());
    EXPECT_EQ(back.DocumentItems().Item(1)->Text(), QStringLiteral("cell \u20ac"));

    // Another writer's trailer that gives a template a text is not followed.
    QByteArray forged = text;
    // The extra line goes just before the trailer's closing marker, where the document's own
    // trailer lines stand.
    forged.replace("</VistrelExtra>", "T f 1-1 Text forged\r\n</VistrelExtra>");
    ASSERT_NE(forged, text);
    writeAll(path("forged.zpd"), container(forged));
    zcDocument other;
    ASSERT_TRUE(other.Load(path("forged.zpd")));
    // Even with that line the loaded template has no text.
    EXPECT_TRUE(other.Templates().Item(1)->Text().isEmpty());
}

// Whole numbers stay digits however large; decimals never take an exponent.
TEST_F(fileFixture, NumbersAreWrittenAsDigits)
{
    zcDocument doc;
    doc.setMarginTop(1e8f);
    doc.setMarginBottom(12345678);
    doc.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 10);
    auto b = doc.DocumentItems().RecentFormat();
    b->setTop(-25000000);
    // A tiny decimal must be written as 0.00001 and not with an exponent.
    b->setIndentLeft(0.00001f);
    b->setIndentRight(10000000);
    ASSERT_TRUE(doc.Save(path("d.zpd")));
    const QByteArray text = textPartOf(readAll(path("d.zpd")));
    EXPECT_FALSE(text.contains("e+")) << text.constData();
    EXPECT_FALSE(text.contains("e-")) << text.constData();
    EXPECT_TRUE(text.contains("\r\n 100000000 \r\n 12345680 \r\n"));
    // Top, left indent and right indent follow each other, each written in plain digits.
    EXPECT_TRUE(text.contains("\r\n-25000000\r\n0.00001\r\n10000000\r\n"));
    zcDocument back;
    ASSERT_TRUE(back.Load(path("d.zpd")));
    EXPECT_FLOAT_EQ(back.MarginTopTwip(), 1e8f);
    EXPECT_FLOAT_EQ(back.DocumentItems().RecentFormat()->IndentRight(), 1e7f);
}

// Every damaged or hostile file is refused with a clear error or a false result, and
// the document that was open keeps its content and the thread its unit.
TEST_F(fileFixture, HostileFilesAreRefusedAndTheOpenDocumentStays)
{
    zcDocument good;
    fillSampleReport(good, 1, 1);
    ASSERT_TRUE(good.Save(path("good.zpd")));
    const QByteArray valid = readAll(path("good.zpd"));
    // Offset 16 is where the text part starts when no picture length comes before it.
    const QByteArray validText = DecompressBytes(valid.mid(16, BytesToLong(valid.mid(11, 4))));

    const QByteArray bmp = [] {
        QByteArray b;
        QBuffer buf(&b);
        buf.open(QIODevice::WriteOnly);
        picture(4, 4, Qt::red).save(&buf, "BMP");
        return b;
    }();
    QByteArray badCount = validText;
    // The first count line of zero is made to claim far more items than the text has lines.
    badCount.replace("\r\n 0 \r\n", "\r\n 99999999 \r\n");
    QByteArray badFlag = validText;
    badFlag.replace("\r\nTrue\r\n", "\r\nMaybe\r\n");
    QByteArray badFont = validText;
    badFont.replace("\r\nArial\r\n9\r\n", "\r\nArial\r\n1e30\r\n");
    QByteArray badNewPage = validText;
    // The two lines before the first "Arial" and "9" get the value 4, once in each, for the
    // new-page and alignment cases.
    badNewPage.replace("\r\n0\r\n0\r\nArial\r\n9\r\n", "\r\n4\r\n0\r\nArial\r\n9\r\n");
    QByteArray badAlignment = validText;
    badAlignment.replace("\r\n0\r\n0\r\nArial\r\n9\r\n", "\r\n0\r\n4\r\nArial\r\n9\r\n");
    // The third line starts two bytes after the second line break; in "A\r\nB\r\nC" the search
    // from 3 finds the break at 4, giving 6.
    const qsizetype unitLine = validText.indexOf("\r\n", validText.indexOf("\r\n") + 2) + 2; // the third line
    const QByteArray badUnit = validText.left(unitLine) + " 3 " + validText.mid(validText.indexOf("\r\n", unitLine));
    // QByteArray::replace changes nothing when its pattern is absent, so each changed text is
    // checked to differ; otherwise a case would test a valid file.
    const QByteArray* changed[] = {&badFont, &badNewPage, &badAlignment, &badUnit};
    for (const QByteArray* bad : changed) ASSERT_NE(*bad, validText);

    struct Case {
        const char* name;
        QByteArray bytes;
        // message tells whether a message box must appear.
        bool throws; // else Load returns false
        bool message;
    };
    const QList<Case> cases{
        {"empty", QByteArray(), false, true},
        {"short magic", QByteArray("zPri"), false, true},
        {"other file", QByteArray("%PDF-1.4 something"), false, true},
        {"header cut short", QByteArray("zPrint2\0\0\0", 10), true, false},
        {"picture count beyond the file", "zPrint2" + LongToBytes(0x7fffffff) + LongToBytes(4) + "\rabcd", true, false},
        {"negative length", "zPrint2" + QByteArray("\xff\xff\xff\xff", 4) + LongToBytes(4) + "\rabcd", true, false},
        {"text longer than the file", "zPrint2" + LongToBytes(0) + LongToBytes(1000000) + "\rabcd", true, false},
        {"truncated", valid.left(valid.size() - 7), true, false},
        {"not a document", container(lines({"Something Else", " 9 "})), false, false},
        {"text part ends early", validText.left(validText.size() / 2), true, false},
        {"count beyond the lines", badCount, true, false},
        {"flag not a flag", badFlag, true, false},
        {"font size out of range", badFont, true, false},
        {"new-page value out of range", badNewPage, true, false},
        {"alignment out of range", badAlignment, true, false},
        {"unknown unit", badUnit, true, false},
        {"damaged compressed part", valid.left(16) + QByteArray("zCx\x01garbage", 11) + valid.mid(27), true, false},
        {"more pictures named than stored",
         container(lines({"Folvio Document", " 9 ",   " 1 ",   " 567 ", " 567 ", " 567 ", " 567 ", "",
                          "False",           "False", "False", "False", "False", "False", "False", "False",
                          "False",           "False", " 0 ",   " 0 ",   " 0 ",   " 2 ",   "a",     "b"}),
                   {bmp}),
         true, false},
        {"picture that is none",
         container(lines({"Folvio Document", " 9 ",   " 1 ",   " 567 ", " 567 ", " 567 ", " 567 ", "",
                          "False",           "False", "False", "False", "False", "False", "False", "False",
                          "False",           "False", " 0 ",   " 0 ",   " 0 ",   " 1 ",   "a"}),
                   {QByteArray("not a bitmap")}),
         true, false},
        {"bank image without its entry",
         container(lines({"Folvio Document", " 9 ",   " 1 ",   " 567 ",   " 567 ", " 567 ", " 567 ", "",
                          "False",           "False", "False", "False",   "False", "False", "False", "False",
                          "False",           "False", " 0 ",   " 1 ",     "3",     "",      "False", "False",
                          "False",           "0",     "False", "10",      "0",     "0",     "0",     "10",
                          "False",           "15",    "True",  "nowhere", " 0 ",   " 0 "})),
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that hold only a text part are wrapped in a container; the others are written as
        // they are.
        const QByteArray bytes = c.bytes.startsWith("Folvio") ? container(c.bytes) : c.bytes;
        writeAll(path("bad.zpd"), bytes);
        zcDocument open;
        // The open document has content and the inch unit, both of which a refused Load must leave
        // unchanged.
        open.AddFormatBlock(QStringLiteral("keep me"), QStringLiteral("Arial"), 10);
        open.setScaleMode(eInch);
        // The fake records every message box the load would show, so their number and text can be
        // checked.
        testsupport::fakeMessageBox box;
        bool result = true;
        // Some files throw an error with a description; the others make Load return false without
        // throwing.
        if (c.throws) {
            try {
                result = open.Load(path("bad.zpd"));
                ADD_FAILURE() << "no error";
            } catch (const zcError& e) {
                EXPECT_FALSE(e.Description().isEmpty());
            }
        } else {
            EXPECT_NO_THROW(result = open.Load(path("bad.zpd")));
            EXPECT_FALSE(result);
        }
        // Only files that are not document files at all show the "Unrecognised File Format" box.
        EXPECT_EQ(box.boxes.size(), c.message ? 1 : 0);
        if (c.message && !box.boxes.isEmpty()) {
            EXPECT_EQ(box.boxes[0].text, QStringLiteral("Unrecognised File Format"));
        }
        ASSERT_EQ(open.DocumentItems().Count(), 1);
        EXPECT_EQ(open.DocumentItems().Item(1)->Text(), QStringLiteral("keep me"));
        EXPECT_EQ(open.ScaleMode(), eInch);
    }
}

TEST_F(fileFixture, NumbersUseThePeriodInEveryLocale)
{
    // The German locale writes a comma as the decimal sign, so this shows Save does not follow the
    // default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    zcDocument doc;
    doc.setMarginLeft(850.5f);
    doc.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 8.25f);
    ASSERT_TRUE(doc.Save(path("n.zpd")));
    // The default locale is set back at once so later tests run in the C locale.
    QLocale::setDefault(QLocale::c());
    const QByteArray bytes = readAll(path("n.zpd"));
    // The document has no pictures, so the text part starts at offset 16.
    const QByteArray text = DecompressBytes(bytes.mid(16, BytesToLong(bytes.mid(11, 4))));
    EXPECT_TRUE(text.contains("\r\n 850.5 \r\n"));
    EXPECT_TRUE(text.contains("\r\nArial\r\n8.25\r\n"));
}
