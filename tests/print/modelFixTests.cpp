// Faults of the document model mended with the layout engine, each shown by a case.
#include "fakeMeasureDevice.h"
#include "recordingTarget.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcLineScanner.h"
#include "print/document/zcQtMeasureDevice.h"
#include "print/document/zcTextBlock.h"
#include "print/engine/zcLayoutEngine.h"
#include "tests/support/replacement.h"

#include <QElapsedTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// Each test gets a fresh document, and its fake printer scope outlives it: members are built in
// declaration order and destroyed in reverse, so `printer` is set up before `doc` and torn down
// after it.
struct modelFixTest : ::testing::Test {
    fakePrinterScope printer;
    std::unique_ptr<zcDocument> doc = std::make_unique<zcDocument>();

    // Returns the code of the zcError the call throws, or 0 if it returns normally; any other
    // exception escapes and fails the test.
    static quint32 codeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const zcError& e) {
            return e.Code();
        }
        return 0;
    }
    // The global available width is set before the block is built, so its text breaks at `width`
    // twips, and a zero border margin leaves all of it for text. GetSize runs the measuring, so
    // LineCount and LineHeight are ready on return.
    std::shared_ptr<zcFormatBlock> narrowBlock(const QString& text, float width = 1000)
    {
        pageState().gAvailableWidth = width;
        auto b = std::make_shared<zcFormatBlock>();
        b->setFontName("Arial");
        b->setFontSize(10);
        b->setBorderMargin(0);
        b->setText(text);
        b->GetSize();
        return b;
    }
};

} // namespace

TEST_F(modelFixTest, aCarriedWordTakesItsHeightsAlong)
{
    // "A" at 30 points is 600 high; "B" too, and it starts the second line.
    const auto b = narrowBlock("<SIZE=30>A<SIZE=8>aaaa <SIZE=30>B<SIZE=8>bbbbb");
    // A 30-point letter at 20 twips per point gives 600, against 160 for the 8-point text, so both
    // lines must take the height of the large letter that begins them.
    ASSERT_EQ(b->LineCount(), 2);
    EXPECT_FLOAT_EQ(b->LineHeight(1), 600);
    EXPECT_FLOAT_EQ(b->LineHeight(2), 600);
}

TEST_F(modelFixTest, aTemplateBreaksTheTextItMeasures)
{
    doc->AddTemplateBlock("Arial", 10, "T");
    const auto t = std::dynamic_pointer_cast<zcFormatBlock>(doc->Templates().ItemByKey("T"));
    // A right indent of the available width less 1000 leaves 1000 twips of text width, as
    // narrowBlock does for plain blocks.
    t->setIndentRight(pageState().gAvailableWidth - 1000);
    t->setBorderMargin(0);
    t->setTemplateText("aaaa bbbb cccc");
    // Invalidate is needed after setTemplateText so GetSize measures again instead of keeping its
    // earlier size.
    t->Invalidate();
    t->GetSize();
    EXPECT_EQ(t->LineCount(), 2);
    // BreakLines must split the text at the same points GetSize counted, so the count and the
    // texts agree.
    const auto lines = InlineMarkup::BreakLines(*t);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "aaaa bbbb");
    EXPECT_EQ(lines[1].text, "cccc");
}

// Text full of "<" costs time in proportion to its length: four times the text may cost
// about four times as much, where a scan that re-reads up to the next ">" costs sixteen.
// The thread's own CPU time, best of three, so that other work on the machine does not
// count; each timing narrows the text several times over, so that even the shorter one is
// well above what the clock and the scheduler blur (>= 50 ms).
TEST_F(modelFixTest, markupScanningIsLinear)
{
    // Each run builds the block ten times at a width of a million twips, so no line break adds
    // work. The 1e-4 floor keeps the ratio finite if a run reads as zero.
    auto seconds = [&](const QString& text) {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            for (int again = 0; again < 10; ++again) narrowBlock(text, 1e6f);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            best = std::min(best, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9);
        }
        return std::max(best, 1e-4);
    };
    const double small = seconds(QString(50000, u'<') + u'>');
    const double large = seconds(QString(200000, u'<') + u'>');
    // Four times the text gives a ratio near 4 if the scan is linear and near 16 if it is
    // quadratic, and 9 lies between the two.
    EXPECT_LT(large / small, 9.0) << "CPU s for 50,000 characters: " << small << ", for 200,000: " << large;
}

TEST_F(modelFixTest, fontMetricsKeptAreBounded)
{
    // This resets the global page state and installs the Qt measuring device, so font caching is
    // the real one rather than the fake printer's.
    pageState() = zcPageState{};
    auto device = std::make_shared<zcQtMeasureDevice>();
    setMeasureDevice(device);
    QString text;
    for (int i = 0; i < 500; ++i) text += QStringLiteral("<FONT=Face%1>x").arg(i);
    narrowBlock(text, 1e6f);
    // 500 distinct face names would each need a cache entry, so staying under the maximum shows
    // old entries are dropped. A count above 1 shows fonts are cached at all.
    EXPECT_LE(device->CachedFonts(), zcQtMeasureDevice::MaxCachedFonts);
    EXPECT_GT(device->CachedFonts(), 1);
}

TEST_F(modelFixTest, nonFiniteLengthsAreRefused)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    auto b = std::make_shared<zcFormatBlock>();
    auto image = std::make_shared<zcImage>();
    // clang-format off
    const std::function<void()> writes[] = {
        [&] { doc->setMarginLeft(nan); },      [&] { doc->setMarginTop(inf); },
        [&] { b->setIndentLeft(nan); },        [&] { b->setIndentRight(-inf); },
        [&] { b->setTop(nan); },               [&] { b->setLineSpacing(inf); },
        [&] { b->setBorderMargin(nan); },      [&] { b->setMaxHeight(inf); },
        [&] { image->setHeight(nan); },        [&] { image->setWidth(inf); },
        [&] { image->setLeft(nan); },          [&] { image->setTop(inf); },
        [&] { doc->CreateColumns(2, "C", true, "Arial", 10, eLeft, 0, 0, ccrNone, nan, {}); },
    };
    // clang-format on
    for (const auto& write : writes) EXPECT_EQ(codeOf(write), zcError::InvalidPropertyValue);
    // A refused write leaves the value as it was: 567 twips, about 1 cm, is the left margin a new
    // document starts with.
    EXPECT_FLOAT_EQ(doc->MarginLeft(), 567);
    // The failed CreateColumns added no template.
    EXPECT_EQ(doc->Templates().Count(), 0);
}

TEST_F(modelFixTest, resetKeepsTheCollectionsCallersHold)
{
    // These references are taken before Reset, and must still name the document's collections
    // afterwards.
    zcolDocItems& items = doc->DocumentItems();
    zcolDocItems& templates = doc->Templates();
    doc->AddFormatBlock("a", "Arial", 10);
    doc->Reset();
    doc->AddFormatBlock("b", "Arial", 10);
    EXPECT_EQ(&items, &doc->DocumentItems());
    EXPECT_EQ(items.Count(), 1);
    EXPECT_EQ(templates.Count(), 0);
    EXPECT_EQ(doc->HeadFootItems().Count(), 10);

    // A layout pass that lets the event loop empty the document stops and lays out again
    // next time.
    for (int i = 0; i < 50; ++i) doc->AddFormatBlock("x", "Arial", 10);
    int calls = 0;
    {
        // While `yield` is in scope, setYield runs this lambda instead; the third call empties the
        // document in the middle of the layout. The original is restored at the closing brace.
        testsupport::replacement yield(&zcLayoutEngine::setYield, [&] {
            if (++calls == 3) doc->Reset();
        });
        doc->Pages();
    }
    EXPECT_EQ(doc->DocumentItems().Count(), 0);
    doc->AddFormatBlock("y", "Arial", 10);
    // A single new block lays out as one page, so the interrupted pass left nothing stale behind.
    EXPECT_EQ(doc->Pages(), 1);
}

TEST_F(modelFixTest, settersThatChangeAHeightMarkTheDocument)
{
    doc->AddImage(false, QImage(10, 10, QImage::Format_RGB32));
    const auto image = doc->DocumentItems().RecentImage();
    doc->AddTemplateBlock("Arial", 10, "T");
    doc->AddTextBlock("x", "T");
    const auto text = doc->DocumentItems().RecentText();
    const std::pair<const char*, std::function<void()>> setters[] = {
        {"image height", [&] { image->setHeight(500); }},
        {"image width", [&] { image->setWidth(500); }},
        {"image border", [&] { image->setShowBorder(true); }},
        {"image border line", [&] { image->setBorderLine(3); }},
        {"image reset size", [&] { image->ResetSize(); }},
        {"text block text", [&] { text->setText("longer"); }},
        {"text block template", [&] { text->setTemplate("T"); }},
    };
    for (const auto& [name, set] : setters) {
        // Pages lays out and clears the flag, so each setter is tested from an unchanged document.
        doc->Pages();
        ASSERT_FALSE(pageState().gDocumentChanged);
        set();
        EXPECT_TRUE(pageState().gDocumentChanged) << name;
    }
}

TEST_F(modelFixTest, headersAreMeasuredWithTheirText)
{
    doc->SetHeaderContent(Standard_hf, "Usage\nReport\nPage #pagenumber#", "Arial", 10);
    doc->setSetHeader(Standard_hf, true);
    // Three 10-point lines at 20 twips per point make 600, plus the border margin above and below.
    const float threeLines = 3 * 200 + 2 * doc->Header(Standard_hf)->BorderMarginTwip();
    EXPECT_FLOAT_EQ(doc->Header(Standard_hf)->HeightTwip(), threeLines);
    doc->AddFormatBlock("body", "Arial", 10);
    doc->Pages();
    EXPECT_FLOAT_EQ(pageState().gHeaderHeight, threeLines);
    // The body starts below all three lines.
    recordingTarget t;
    qint16 one = 1;
    bool draw = false;
    // Pages 1 to 1 are passed by reference.
    zcLayoutEngine(*doc).RenderPages(t, one, one, draw);
    float bodyY = -1;
    // Only "body" holds a 'b', so bodyY ends as the y of its first letter.
    for (const auto& c : t.sheets[0].chars)
        if (c.ch == u'b') bodyY = c.y;
    // 567 is the top margin. The body must start below it and the whole header.
    EXPECT_GE(bodyY, 567 + threeLines);

    // A page field whose value takes more lines than the text measured before it.
    doc->SetFooterContent(Standard_hf, "#appname#", "Arial", 10);
    doc->setSetFooter(Standard_hf, true);
    // The two newlines make the substituted value three lines, so the footer must be measured
    // after substitution.
    doc->setAppName("Vistrel\nRooms\nReport");
    doc->Pages();
    EXPECT_FLOAT_EQ(pageState().gFooterHeight, threeLines);
}

TEST_F(modelFixTest, paperCodesAndOrientation)
{
    pageState() = zcPageState{};
    auto device = std::make_shared<zcQtMeasureDevice>();
    setMeasureDevice(device);
    zcDocument d;
    d.setPageSize(eB4size);
    // B4 is 257 by 364 mm, turned into twips at 1440 per inch and 25.4 mm per inch.
    EXPECT_NEAR(device->pageWidth(), 257 * 1440 / 25.4, 1);
    EXPECT_NEAR(device->pageHeight(), 364 * 1440 / 25.4, 1);
    d.setPageSize(eA4size);
    d.Pages();
    d.ApplyOrientation(true);
    EXPECT_TRUE(pageState().gPageSizeChanged);
    // A4 in landscape is 297 mm wide, 16838 twips. Available width loses the two 567-twip margins,
    // and 11906 twips is the 210 mm portrait width.
    EXPECT_NEAR(pageState().gPageWidth, 16838, 1);
    EXPECT_NEAR(d.AvailableWidth(), 16838 - 2 * 567, 1);
    d.ApplyOrientation(false);
    EXPECT_NEAR(pageState().gPageWidth, 11906, 1);
}

TEST_F(modelFixTest, absoluteItemsAreListedOnceAfterEveryLayout)
{
    doc->AddFormatBlock("A", "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, false, true);
    doc->AddFormatBlock("b", "Arial", 10);
    // One engine is reused across all rounds, so anything it keeps between layouts would show up
    // as extra counts.
    zcLayoutEngine engine(*doc);
    for (int round = 0; round < 3; ++round) {
        doc->AddFormatBlock("c", "Arial", 10); // marks the document
        recordingTarget t;
        qint16 one = 1;
        bool draw = false;
        engine.RenderPages(t, one, one, draw);
        // The absolute item must be counted once on page 1 and drawn once after every relayout,
        // not once more per round.
        EXPECT_EQ(doc->GetPageRecord(0).AbsCount, 1);
        EXPECT_EQ(t.sheets[0].text().count(u'A'), 1);
    }
}
