// The document file: faithful round trips, files in the older form, text that looks
// like record structure, and damaged or hostile files refused without touching the
// open document.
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
#include <gtest/gtest.h>

using namespace printobjtest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QImage picture(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, Qt::black);
    return img;
}

// A container around an uncompressed text part and pictures, as any writer may leave it.
QByteArray container(const QByteArray &text, const QList<QByteArray> &pictures = {})
{
    QByteArray out = "zPrint2" + LongToBytes(int32_t(pictures.size())) + LongToBytes(int32_t(text.size()));
    for (const QByteArray &p : pictures)
        out += LongToBytes(int32_t(p.size()));
    out += '\r';
    out += text;
    for (const QByteArray &p : pictures)
        out += p;
    return out;
}

QByteArray lines(std::initializer_list<const char *> l)
{
    QByteArray out;
    for (const char *s : l)
        out.append(s).append("\r\n");
    return out;
}

struct fileFixture : ::testing::Test
{
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    void SetUp() override { pageState().gScaleMode = eTwip; }
};

} // namespace

TEST_F(fileFixture, SaveLoadSaveIsByteIdenticalWithTablesPicturesAndTheBank)
{
    zcDocument doc;
    fillSampleReport(doc, 8, 3);
    doc.AddTemplateBlock(QStringLiteral("Times New Roman"), 11, QStringLiteral("tmplKey"), true);
    doc.AddImage(true, picture(40, 20, Qt::red));
    doc.AbsoluteItems().RecentImage()->setWidth(30);
    doc.AddImage(false, picture(20, 40, Qt::green));
    doc.AddBankImage(QStringLiteral("logo"), picture(16, 16, Qt::blue));
    doc.AddImage(false, std::nullopt, QString(), QStringLiteral("logo"));
    doc.DocumentItems().RecentImage()->setShowBorder(true);
    doc.DocumentItems().RecentImage()->setBorderColor(255);
    doc.DocumentItems().RecentImage()->setBorderLine(2);
    doc.setMarginLeft(15.5f);
    doc.setAppName(QStringLiteral(" Vistrel, \"quoted\" "));
    ASSERT_TRUE(doc.Save(path("a.zpd")));
    const QByteArray first = readAll(path("a.zpd"));
    // Three pictures in the order absolute image, flow image, bank entry.
    EXPECT_EQ(BytesToLong(first.mid(7, 4)), 3);

    zcDocument back;
    ASSERT_TRUE(back.Load(path("a.zpd")));
    ASSERT_TRUE(back.Save(path("b.zpd")));
    EXPECT_EQ(readAll(path("b.zpd")), first);

    EXPECT_EQ(back.AppName(), doc.AppName());
    EXPECT_EQ(back.DocumentItems().Count(), doc.DocumentItems().Count());
    EXPECT_EQ(back.Templates().Count(), doc.Templates().Count());
    auto bankImage = back.DocumentItems().RecentImage();
    EXPECT_EQ(bankImage->Picture().size(), QSize(16, 16));
    EXPECT_EQ(bankImage->BorderColor(), 255);
    EXPECT_EQ(bankImage->BorderLine(), 2);
    EXPECT_FLOAT_EQ(back.AbsoluteItems().RecentImage()->Width(), 30);
    EXPECT_EQ(back.AbsoluteItems().RecentImage()->Picture().pixelColor(30, 15), QColor(Qt::red));
}

TEST_F(fileFixture, TablesKeepSideBySideFlagsBorderStylesSpansAndTemplateKinds)
{
    zcDocument doc;
    doc.CreateColumns(3, QStringLiteral("row"), true, QStringLiteral("Arial"), 10, eLeft, 0, 0, ccrMiddleRow, 0, {});
    doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row2"))->setBorderStyle(fbsTopBottom);
    doc.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row3"))->setColumnSpan(2);
    doc.AddTemplateBlock(QStringLiteral("Arial"), 9, QStringLiteral("plain"));
    doc.InsertRow(QStringLiteral("row"), QString(), true, {"a", "b", "c"});
    ASSERT_TRUE(doc.Save(path("t.zpd")));

    zcDocument back;
    ASSERT_TRUE(back.Load(path("t.zpd")));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        auto cell = back.DocumentItems().ItemAs<zcTextBlock>(i);
        auto orig = doc.DocumentItems().ItemAs<zcTextBlock>(i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->VAlignNextItem(), orig->VAlignNextItem());
        EXPECT_EQ(cell->BorderStyle(), orig->BorderStyle());
        EXPECT_EQ(cell->Text(), orig->Text());
    }
    EXPECT_TRUE(back.DocumentItems().ItemAs<zcTextBlock>(1)->VAlignNextItem());
    EXPECT_EQ(back.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row2"))->BorderStyle(), fbsTopBottom);
    EXPECT_EQ(back.Templates().ItemAs<zcFormatBlock>(QStringLiteral("row3"))->ColumnSpan(), 2);
    EXPECT_EQ(back.Templates().Item(QStringLiteral("plain"))->ItemType(), TemplateBlock_dot);
    EXPECT_EQ(back.Templates().Item(QStringLiteral("row1"))->ItemType(), FormatBlock_dot);
}

TEST_F(fileFixture, AFileInTheOlderFormLoads)
{
    // No extension fields, the text part stored as it stands, one flow format block, one
    // text block and a template; margins with blanks around them.
    const QByteArray text = lines({"Folvio Document", " 9 ", " 1 ", " 850.5 ", " 567 ", " 567 ", " 567 ", "Old App",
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
                                   "</TextContent>", " 0 "});
    writeAll(path("old.zpd"), container(text));
    EXPECT_EQ(readAll(path("old.zpd")).at(16), 'F'); // no pictures: the text part starts at offset 16
    zcDocument doc;
    ASSERT_TRUE(doc.Load(path("old.zpd")));
    EXPECT_FLOAT_EQ(doc.MarginLeftTwip(), 850.5f);
    EXPECT_EQ(doc.AppName(), QStringLiteral("Old App"));
    EXPECT_TRUE(doc.SetHeader(Standard_hf));
    EXPECT_EQ(doc.Header(Standard_hf)->Text(), QStringLiteral("Header"));
    EXPECT_EQ(doc.HeadFootItems().Count(), 10);
    ASSERT_EQ(doc.DocumentItems().Count(), 2);
    auto block = doc.DocumentItems().ItemAs<zcFormatBlock>(1);
    EXPECT_TRUE(block->KeepWithNext());
    EXPECT_FLOAT_EQ(block->Top(), 100);
    EXPECT_FLOAT_EQ(block->FontSize(), 8.25f);
    EXPECT_EQ(block->BorderShading(), -1);
    EXPECT_EQ(block->Text(), QStringLiteral("line one\r\n\r\nline three"));
    auto cell = doc.DocumentItems().ItemAs<zcTextBlock>(2);
    EXPECT_EQ(cell->Template(), QStringLiteral("tpl"));
    EXPECT_TRUE(cell->UseTemplateKeepNext());
    EXPECT_EQ(doc.Templates().Item(QStringLiteral("tpl"))->ItemType(), TemplateBlock_dot);
}

TEST_F(fileFixture, TextThatLooksLikeRecordsDoesNotForgeThem)
{
    zcDocument doc;
    doc.AddFormatBlock(QStringLiteral("before\r\n</TextContent>\r\n3\r\n\\</TextContent>\r\nafter"),
                       QStringLiteral("Arial"), 10);
    doc.AddFormatBlock(QStringLiteral("second"), QStringLiteral("Arial"), 10, false, false, false, 0, eLeft, 0, 0, 0,
                       false, false, false, QStringLiteral("k2"));
    ASSERT_TRUE(doc.Save(path("f.zpd")));
    zcDocument back;
    ASSERT_TRUE(back.Load(path("f.zpd")));
    ASSERT_EQ(back.DocumentItems().Count(), 2);
    EXPECT_EQ(back.DocumentItems().Item(1)->Text(), doc.DocumentItems().Item(1)->Text());
    EXPECT_EQ(back.DocumentItems().Item(2)->Key(), QStringLiteral("k2"));

    // A one-line field cannot hold a line break: the save is refused and the old file stays.
    zcDocument forged;
    forged.setAppName(QStringLiteral("name\r\n5"));
    EXPECT_THROW(forged.Save(path("f.zpd")), zcError);
    EXPECT_TRUE(back.Load(path("f.zpd")));
    EXPECT_EQ(back.DocumentItems().Count(), 2);
}

TEST_F(fileFixture, LoadedPaperSizeReachesThePrinter)
{
    zcDocument doc;
    doc.setPageSize(eA3size);
    ASSERT_TRUE(doc.Save(path("a3.zpd")));
    doc.setPageSize(eA4size);
    const float a4Width = pageState().gPageWidth;
    zcDocument back;
    ASSERT_TRUE(back.Load(path("a3.zpd")));
    EXPECT_EQ(back.PageSize(), eA3size);
    EXPECT_EQ(measureDevice().paperSize(), eA3size);
    EXPECT_GT(pageState().gPageWidth, a4Width * 1.3f);
    back.setPageSize(eA4size);
}

// Every damaged or hostile file is refused with a clear error or a false result, and
// the document that was open keeps its content and the thread its unit.
TEST_F(fileFixture, HostileFilesAreRefusedAndTheOpenDocumentStays)
{
    zcDocument good;
    fillSampleReport(good, 1, 1);
    ASSERT_TRUE(good.Save(path("good.zpd")));
    const QByteArray valid = readAll(path("good.zpd"));
    const QByteArray validText = DecompressBytes(valid.mid(16, BytesToLong(valid.mid(11, 4))));

    const QByteArray bmp = [] {
        QByteArray b;
        QBuffer buf(&b);
        buf.open(QIODevice::WriteOnly);
        picture(4, 4, Qt::red).save(&buf, "BMP");
        return b;
    }();
    QByteArray badCount = validText;
    badCount.replace("\r\n 0 \r\n", "\r\n 99999999 \r\n");
    QByteArray badFlag = validText;
    badFlag.replace("\r\nTrue\r\n", "\r\nMaybe\r\n");
    QByteArray badFont = validText;
    badFont.replace("\r\nArial\r\n9\r\n", "\r\nArial\r\n1e30\r\n");

    struct Case
    {
        const char *name;
        QByteArray bytes;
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
        {"damaged compressed part", valid.left(16) + QByteArray("zCx\x01garbage", 11) + valid.mid(27), true, false},
        {"more pictures named than stored",
         container(lines({"Folvio Document", " 9 ", " 1 ", " 567 ", " 567 ", " 567 ", " 567 ", "", "False", "False",
                          "False", "False", "False", "False", "False", "False", "False", "False", " 0 ", " 0 ",
                          " 0 ", " 2 ", "a", "b"}),
                   {bmp}),
         true, false},
        {"picture that is none",
         container(lines({"Folvio Document", " 9 ", " 1 ", " 567 ", " 567 ", " 567 ", " 567 ", "", "False", "False",
                          "False", "False", "False", "False", "False", "False", "False", "False", " 0 ", " 0 ",
                          " 0 ", " 1 ", "a"}),
                   {QByteArray("not a bitmap")}),
         true, false},
        {"bank image without its entry",
         container(lines({"Folvio Document", " 9 ", " 1 ", " 567 ", " 567 ", " 567 ", " 567 ", "", "False", "False",
                          "False", "False", "False", "False", "False", "False", "False", "False", " 0 ", " 1 ", "3",
                          "", "False", "False", "False", "0", "False", "10", "0", "0", "0", "10", "False", "15",
                          "True", "nowhere", " 0 ", " 0 "})),
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.bytes.startsWith("Folvio") ? container(c.bytes) : c.bytes;
        writeAll(path("bad.zpd"), bytes);
        zcDocument open;
        open.AddFormatBlock(QStringLiteral("keep me"), QStringLiteral("Arial"), 10);
        open.setScaleMode(eInch);
        testsupport::fakeMessageBox box;
        bool result = true;
        if (c.throws) {
            try {
                result = open.Load(path("bad.zpd"));
                ADD_FAILURE() << "no error";
            } catch (const zcError &e) {
                EXPECT_FALSE(e.Description().isEmpty());
            }
        } else {
            EXPECT_NO_THROW(result = open.Load(path("bad.zpd")));
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(box.boxes.size(), c.message ? 1 : 0);
        if (c.message && !box.boxes.isEmpty())
            EXPECT_EQ(box.boxes[0].text, QStringLiteral("Unrecognised File Format"));
        ASSERT_EQ(open.DocumentItems().Count(), 1);
        EXPECT_EQ(open.DocumentItems().Item(1)->Text(), QStringLiteral("keep me"));
        EXPECT_EQ(open.ScaleMode(), eInch);
    }
}

TEST_F(fileFixture, NumbersUseThePeriodInEveryLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    zcDocument doc;
    doc.setMarginLeft(850.5f);
    doc.AddFormatBlock(QStringLiteral("x"), QStringLiteral("Arial"), 8.25f);
    ASSERT_TRUE(doc.Save(path("n.zpd")));
    QLocale::setDefault(QLocale::c());
    const QByteArray bytes = readAll(path("n.zpd"));
    const QByteArray text = DecompressBytes(bytes.mid(16, BytesToLong(bytes.mid(11, 4))));
    EXPECT_TRUE(text.contains("\r\n 850.5 \r\n"));
    EXPECT_TRUE(text.contains("\r\nArial\r\n8.25\r\n"));
}
