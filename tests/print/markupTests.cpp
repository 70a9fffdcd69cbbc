#include "fakeMeasureDevice.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcQtMeasureDevice.h"
#include "tests/support/replacement.h"

#include <QFontInfo>
#include <gtest/gtest.h>

namespace {

// A block 1000 twips wide on the fake printer: ten characters of 10 points a line.
struct markupTest : ::testing::Test {
    fakePrinterScope printer;
    std::shared_ptr<zcFormatBlock> block;

    markupTest()
    {
        pageState().gAvailableWidth = 1000;
        block = std::make_shared<zcFormatBlock>();
        block->setFontName("Arial");
        block->setFontSize(10);
        block->setBorderMargin(0);
    }
    void measure(const QString& text)
    {
        block->setText(text);
        block->GetSize();
    }
};

} // namespace

TEST_F(markupTest, breaksTextIntoLines)
{
    const struct {
        const char* text;
        int lines;
        float height;
        qint32 totalWidth;
        const char* lastLine;
    } cases[] = {
        {"", 1, 200, 0, ""},
        {"ab\r\ncd", 2, 400, 400, "cd"},
        {"ab\ncd", 2, 400, 400, "cd"},
        {"a\r\rb", 3, 600, 200, "b"},
        {"abcdefghijkl", 2, 400, 1200, "kl"},         // a word wider than the line is cut
        {"abcde fghijk", 2, 400, 1200, "fghijk"},     // the blank stays on the first line
        {"ab-cdefghijk", 2, 400, 1200, "cdefghijk"},  // a dash is a break point and stays
        {"a<FORCE>b", 1, 200, 100, "b"},              // a forced break starts a segment, not a line
        {"ab\ncd<FORCE>", 2, 400, 400, "cd"},         // a final line closed by a tag counts: it is drawn
        {"ab\n<FORCE>", 1, 200, 200, ""},             // ... unless nothing stands on it
        {"a<force>b", 1, 200, 100, "b"},              // tags work in lower case
        {"a<XYZ>b", 1, 200, 700, "a<XYZ>b"},          // an unknown tag is text
        {"a < B > c", 1, 200, 900, "a < B > c"},      // comparison signs are text
        {"x< B>y", 1, 200, 600, "x< B>y"},            // a short tag with a blank is text
        {"abcdefghijk", 1, 200, 1000, "abcdefghijk"}, // the last character overflows: a plain line end
        {"abcde fghij", 1, 200, 1000, "abcde fghij"}, // ... its width not counted
        {"<SIZE=20>abcde", 1, 400, 1000, "abcde"},
        {"<B>ab</B><U>c</U><I>d</I><FONT=Courier>e</FONT><COLOR=#FF0000>f</COLOR>", 1, 200, 600, "abcdef"},
        {"<COLOR=RED>abc", 1, 200, 300, "abc"}, // an unreadable colour counts as black
        {"<TAB=50 ALIGN=RIGHT>ab</TAB>cd", 1, 200, 400, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        measure(c.text);
        EXPECT_EQ(block->LineCount(), c.lines);
        EXPECT_FLOAT_EQ(block->HeightTwip(), c.height);
        EXPECT_EQ(block->TotalLineWidth(), c.totalWidth);
        EXPECT_FALSE(block->ItemChanged());
        const auto lines = InlineMarkup::BreakLines(*block);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, QString::fromUtf8(c.lastLine));
    }
}

TEST_F(markupTest, indentsBordersSpacingAndWidth)
{
    measure("<LINDENT=100>abcdefghijk");
    EXPECT_EQ(block->LineCount(), 2); // 900 twips left for eleven characters
    EXPECT_FLOAT_EQ(block->WidthTwip(), 900);
    measure("<RINDENT=300>abc</RINDENT>defghij");
    EXPECT_EQ(block->LineCount(), 1); // the closing tag widens the line at once
    measure("<LINDENT=1000>abc");     // no room at all: an empty line, then every character on its own,
    EXPECT_EQ(block->LineCount(), 3); // the last one ending the line before it

    block->setLineSpacing(10);
    measure("ab\ncd");
    EXPECT_FLOAT_EQ(block->HeightTwip(), 420);
    EXPECT_FLOAT_EQ(block->LineHeight(1), 210);
    block->setLineSpacing(0);

    // The border margin adds to the height always, but narrows the line only with a border.
    block->setBorderMargin(15);
    measure("abcdefghij");
    EXPECT_EQ(block->LineCount(), 1);
    EXPECT_FLOAT_EQ(block->HeightTwip(), 230);
    block->setShowBorder(true);
    block->setBorderLine(2);
    block->setBorderStyle(fbsAll);
    measure("abcdefghijk");
    EXPECT_EQ(block->LineCount(), 2);
    EXPECT_FLOAT_EQ(block->HeightTwip(), 400 + 30 + 60);
    EXPECT_FLOAT_EQ(block->LineHeight(1), 200 + 15 + 30);

    // Indents wider than the page: one empty line, and the block stays marked.
    block->setIndentLeft(1200);
    block->GetSize();
    EXPECT_EQ(block->LineCount(), 1);
    EXPECT_TRUE(block->ItemChanged());
}

TEST_F(markupTest, flowTopAndAbsoluteHeights)
{
    block->setTop(100);
    measure("abc");
    EXPECT_FLOAT_EQ(block->HeightTwip(), 300);
    EXPECT_FLOAT_EQ(block->RowHeight(), 200);
    block->setAbsolute(true);
    block->setMaxHeight(500);
    measure("abc");
    EXPECT_FLOAT_EQ(block->HeightTwip(), 200);
    EXPECT_FLOAT_EQ(block->RowHeight(), 500);
}

TEST_F(markupTest, absurdFontSizesAreClamped)
{
    measure("<SIZE=0>ab");
    EXPECT_EQ(block->TotalLineWidth(), 20);
    measure("<SIZE=99999999>ab");
    EXPECT_EQ(printer.device->font().size, InlineMarkup::MaxFontSize);
    EXPECT_EQ(block->LineCount(), 2); // an empty line, then "a" with the last character after it
    block->setFontSize(-5);
    measure("ab");
    EXPECT_EQ(block->TotalLineWidth(), 20);
}

TEST_F(markupTest, totalLineWidthStaysExactBeyondFloatPrecision)
{
    // 1025 lines of one character 16375 twips wide: an odd total above 2^24.
    pageState().gAvailableWidth = 20000;
    block->setFontSize(1637.5f);
    measure(QString("a\n").repeated(1024) + "a");
    EXPECT_EQ(block->LineCount(), 1025);
    EXPECT_EQ(block->TotalLineWidth(), 1025 * 16375);
}

TEST(markupRoutines, unitsColoursAndTagValues)
{
    EXPECT_FLOAT_EQ(ConvertToTwips(eMillimetre, 10), 567);
    EXPECT_FLOAT_EQ(ConvertFromTwips(eMillimetre, 567), 10);
    EXPECT_FLOAT_EQ(ConvertToTwips(eInch, 1), 1440);
    EXPECT_FLOAT_EQ(ConvertFromTwips(eCentimetre, 1134), 2);
    EXPECT_FLOAT_EQ(ConvertToTwips(3, 10), 0);
    EXPECT_FLOAT_EQ(ConvertFromTwips(3, 10), 0);

    EXPECT_EQ(HTMLToColor("#ff8000"), 33023);
    EXPECT_EQ(HTMLToColor("#ff800"), 0);
    EXPECT_EQ(HTMLToColor("#ff80zz"), 0);
    EXPECT_EQ(ColorToHTML(33023), "#FF8000");

    EXPECT_EQ(GetTagValue("SIZE=12"), "12");
    EXPECT_EQ(GetTagValue("COLOR=#FF8000"), "33023");
    EXPECT_EQ(GetTagValue("FORCE"), "");
    const QString tab = "TAB=50 ALIGN=RIGHT WIDTH=20";
    EXPECT_EQ(GetTagAttribute(tab, "ALIGN"), QVariant(qint32(2)));
    EXPECT_FLOAT_EQ(GetTagAttribute(tab, "WIDTH").toFloat(), 20);
    EXPECT_FLOAT_EQ(GetTagAttribute(tab, "TAB").toFloat(), 50);
    EXPECT_EQ(GetTagAttribute("TAB=50", "ALIGN"), QVariant(qint32(0)));
    EXPECT_EQ(GetTagAttribute("TAB=50 ALIGN=CENTER", "ALIGN"), QVariant(qint32(1)));
    // Values that are no numbers come back as text, also those a float parser would take.
    for (const char* value : {"NAN", "INF", "-INF", "WIDE"})
        EXPECT_EQ(GetTagAttribute(QString("TAB=") + value, "TAB"), QVariant(QString(value))) << value;

    // Decimal numbers use "." whatever the locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_DOUBLE_EQ(InlineMarkup::LeadingNumber("1.5cm"), 1.5);
    EXPECT_DOUBLE_EQ(InlineMarkup::LeadingNumber("abc"), 0);
    EXPECT_FLOAT_EQ(GetTagAttribute("TAB=12.5", "TAB").toFloat(), 12.5f);
    QLocale::setDefault(before);
}

TEST(markupRoutines, pageFieldsInAnyCase)
{
    testsupport::replacement clock(&InlineMarkup::setClock,
                                   [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
    const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    testsupport::replacement forms(&InlineMarkup::setLocale, locale);
    EXPECT_EQ(InlineMarkup::SubstitutePageFields("Page #PageNumber# of #PAGETOTAL# #appname#", 3, 7, "Vistrel"),
              "Page 3 of 7 Vistrel");
    EXPECT_EQ(InlineMarkup::SubstitutePageFields("#shortdate# #longtime#", 1, 1, {}),
              locale.toString(QDate(2026, 3, 4), QLocale::ShortFormat) + " " +
                  locale.toString(QTime(5, 6, 7), QLocale::LongFormat));
    EXPECT_EQ(InlineMarkup::SubstitutePageFields("#LongDate#|#ShortTime#", 1, 1, {}),
              locale.toString(QDate(2026, 3, 4), QLocale::LongFormat) + "|" +
                  locale.toString(QTime(5, 6, 7), QLocale::ShortFormat));
}

// The whole chain on the Qt printer with Debian's Liberation fonts.
TEST(qtMeasureDevice, measuresWithLiberationFonts)
{
    pageState() = zcPageState{};
    auto device = std::make_shared<zcQtMeasureDevice>();
    setMeasureDevice(device);
    EXPECT_EQ(QFontInfo(zcQtMeasureDevice::qFontFor({"Arial", 10})).family(), "Liberation Sans");

    device->setFont({"Arial", 10});
    const float sum = device->textWidth("R") + device->textWidth("o") + device->textWidth("m");
    EXPECT_FLOAT_EQ(device->textWidth("Rom"), sum);
    EXPECT_GT(device->textWidth("W"), device->textWidth("i"));
    const float h10 = device->textHeight("H");
    EXPECT_NEAR(h10, 10 * 20 * 1.15, 20); // about 1.15 em for Liberation Sans
    device->setFont({"Arial", 20, true});
    EXPECT_NEAR(device->textHeight("H"), 2 * h10, 5);

    // Paper codes as printers number them, in millimetres.
    const struct {
        int code;
        double widthMm, heightMm;
    } papers[] = {{eA3size, 297, 420}, {eA4size, 210, 297}, {eA5size, 148, 210}, {eB4size, 257, 364}, {13, 182, 257}};
    for (const auto& p : papers) {
        device->setPaperSize(p.code);
        EXPECT_EQ(device->paperSize(), p.code);
        EXPECT_NEAR(device->pageWidth(), p.widthMm * 1440 / 25.4, 1) << p.code;
        EXPECT_NEAR(device->pageHeight(), p.heightMm * 1440 / 25.4, 1) << p.code;
    }
    device->setPaperSize(eA4size);
    EXPECT_NEAR(device->pageWidth(), 11906, 1);
    EXPECT_NEAR(device->pageHeight(), 16838, 1);

    pageState().gAvailableWidth = 4000;
    zcFormatBlock b;
    b.setFontName("Arial");
    b.setFontSize(10);
    b.setText("The projector in room 101 has run 1200 hours since its lamp was changed; plan a new lamp soon.");
    b.GetSize();
    const int wide = b.LineCount();
    pageState().gAvailableWidth = 2000;
    b.setText(b.Text());
    b.GetSize();
    EXPECT_GT(b.LineCount(), wide);
    EXPECT_GT(wide, 1);
    EXPECT_NEAR(b.HeightTwip(), b.LineCount() * h10 + 2 * b.BorderMarginTwip(), 1);
    for (const auto& line : InlineMarkup::BreakLines(b)) EXPECT_LE(line.width, 2000);
    pageState() = zcPageState{};
}
