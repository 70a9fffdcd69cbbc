/*
 * Tests zcDocument on a fake printer: scale units and margins, the available page size kept in the
 * per-thread pageState(), adding format, template and text blocks, the five header and five footer
 * blocks, splitting a width into column templates, rows built from those templates, and how text
 * blocks take their measures from a template. Documents share state through pageState(). A
 * document's margin and page-size setters recompute gAvailableWidth and gAvailableHeight there.
 * Building any zcDocument sets its thread's scale mode back to twips and writes its own margins
 * into that state. The fixture makes one document per test, and its helpers fetch templates by key
 * and flow items by position.
 */
#include "fakeMeasureDevice.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcTextBlock.h"

#include <QtGlobal>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A document on the fake printer: 12000 twips wide, 1 cm margins.
struct documentTest : ::testing::Test {
    // printer is declared before doc, so the document is destroyed while the fake printer is still
    // in place.
    fakePrinterScope printer;
    std::unique_ptr<zcDocument> doc = std::make_unique<zcDocument>();

    static quint32 codeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const zcError& e) {
            return e.Code();
        }
        return 0;
    }
    // dynamic_pointer_cast gives a null pointer when the keyed template is not a zcFormatBlock.
    std::shared_ptr<zcFormatBlock> templ(const QString& key) const
    {
        return std::dynamic_pointer_cast<zcFormatBlock>(doc->Templates().ItemByKey(key));
    }
    std::shared_ptr<zcTextBlock> flowText(qint32 position) const
    {
        return doc->DocumentItems().ItemAs<zcTextBlock>(position);
    }
};

} // namespace

TEST_F(documentTest, newDocumentAndUnits)
{
    EXPECT_EQ(doc->PageSize(), eA4size);
    EXPECT_EQ(doc->ScaleMode(), eTwip);
    // 567 twips is the default margin. Read in millimetres it gives 10, so a millimetre counts as
    // 56.7 twips.
    EXPECT_FLOAT_EQ(doc->MarginLeft(), 567);
    EXPECT_TRUE(doc->AppName().isEmpty());
    for (int t = 0; t < 5; ++t) {
        EXPECT_FALSE(doc->SetHeader(t));
        EXPECT_FALSE(doc->SetFooter(t));
    }
    doc->setScaleMode(eMillimetre);
    EXPECT_FLOAT_EQ(doc->MarginTop(), 10);
    doc->setMarginLeft(20);
    // 20 mm is stored as 20 × 56.7 = 1134 twips and read back in the current unit, so in
    // centimetres it reads 2.
    EXPECT_FLOAT_EQ(doc->MarginLeftTwip(), 1134);
    EXPECT_FLOAT_EQ(doc->MarginLeft(), 20);
    doc->setScaleMode(eCentimetre);
    EXPECT_FLOAT_EQ(doc->MarginLeft(), 2);

    // Any unit is taken as it is; one that is none of the four reads every length as 0
    // and stores none, while what is stored stays.
    doc->setScaleMode(3);
    EXPECT_EQ(doc->ScaleMode(), 3);
    EXPECT_FLOAT_EQ(doc->MarginLeft(), 0);
    doc->setMarginTop(20);
    // The top margin written under the unknown unit reads 0 twips, while the left margin written
    // earlier in millimetres keeps its 1134 twips.
    EXPECT_FLOAT_EQ(doc->MarginTopTwip(), 0);
    EXPECT_FLOAT_EQ(doc->MarginLeftTwip(), 1134);

    // A second document puts the thread back to twips, for the first one too.
    zcDocument second;
    EXPECT_EQ(doc->ScaleMode(), eTwip);
}

TEST_F(documentTest, marginsAndPaperDriveTheAvailableSize)
{
    // 12000 − 2 × 567 = 10866 twips between the default margins.
    EXPECT_FLOAT_EQ(doc->AvailableWidth(), 12000 - 2 * 567);
    // Writing a margin refreshes the available width at once, so that columns made
    // right after it end at the new margin.
    doc->setMarginRight(2000);
    // 12000 − 567 − 2000 = 9433. The right edge of the second column, its left indent plus its
    // width, must land exactly there.
    EXPECT_FLOAT_EQ(pageState().gAvailableWidth, 12000 - 567 - 2000);
    doc->CreateColumns(2, "c", true, "Arial", 10, eLeft, 0, 0, ccrNone, 0, {});
    EXPECT_FLOAT_EQ(templ("c2")->IndentLeftTwip() + templ("c2")->WidthTwip(), 12000 - 567 - 2000);

    pageState().gDocumentChanged = pageState().gPageSizeChanged = false;
    // Setting the page size it already has marks nothing, while a real change marks both the
    // document and the page size as changed.
    doc->setPageSize(eA4size);
    EXPECT_FALSE(pageState().gDocumentChanged || pageState().gPageSizeChanged);
    doc->setPageSize(eA3size);
    EXPECT_TRUE(pageState().gDocumentChanged && pageState().gPageSizeChanged);
    // On the fake device A3 is 16000 by 24000 twips, and the available size is recomputed with the
    // margins that are current.
    EXPECT_FLOAT_EQ(doc->AvailableWidth(), 16000 - 567 - 2000);
    EXPECT_FLOAT_EQ(doc->AvailableHeight(), 24000 - 2 * 567);

    // Another document of the thread leaves its own margins in the shared state; a
    // margin written afterwards on this one still counts this document's other margins.
    doc->setMarginLeft(1000);
    zcDocument other;
    // other put its own margins into the shared state, but writing the top margin recomputes from
    // this document's margins: width 16000 − 1000 − 2000 = 13000, height 24000 − 800 − 567 =
    // 22633.
    doc->setMarginTop(800);
    EXPECT_FLOAT_EQ(pageState().gAvailableWidth, 16000 - 1000 - 2000);
    EXPECT_FLOAT_EQ(pageState().gAvailableHeight, 24000 - 800 - 567);
    zcDocument third;
    doc->setPageSize(eA4size);
    // Going back to A4 after third was built still uses this document's margins: 12000 − 1000 −
    // 2000 = 9000.
    EXPECT_FLOAT_EQ(pageState().gAvailableWidth, 12000 - 1000 - 2000);
}

TEST_F(documentTest, addingBlocksAndReset)
{
    doc->AddFormatBlock("first", "Arial", 10);
    doc->AddFormatBlock("abs", "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, true, true, false, "a1",
                        QVariant(1));
    EXPECT_EQ(doc->DocumentItems().Count(), 1);
    // The block flagged as absolute goes to AbsoluteItems instead of the flow, and an absolute
    // block never keeps a vertical alignment with the next item.
    EXPECT_EQ(doc->AbsoluteItems().Count(), 1);
    EXPECT_FALSE(doc->AbsoluteItems().ItemAs<zcFormatBlock>(1)->VAlignNextItem());

    const float available = pageState().gAvailableWidth;
    doc->AddFormatBlock("w0", "Arial", 10, false, false, false, 0, eLeft, 100, 200, 0);
    doc->AddFormatBlock("w5", "Arial", 10, false, false, false, 0, eLeft, 100, 200, 500);
    // A width of 0 takes what the indents leave: available − 100 − 200. An explicit width of 500
    // is kept as given.
    EXPECT_FLOAT_EQ(doc->DocumentItems().ItemAs<zcFormatBlock>(2)->WidthTwip(), available - 300);
    EXPECT_FLOAT_EQ(doc->DocumentItems().ItemAs<zcFormatBlock>(3)->WidthTwip(), 500);
    doc->AddFormatBlock("sized", "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, false, false, false, {}, {}, {},
                        true);
    EXPECT_FLOAT_EQ(doc->DocumentItems().RecentFormat()->HeightTwip(), 200 + 30);

    doc->setAppName("Vistrel");
    doc->AddTemplateBlock("Arial", 10, "t");
    // Reset empties the flow, absolute and template collections but keeps the application name.
    doc->Reset();
    EXPECT_EQ(doc->AppName(), "Vistrel");
    EXPECT_EQ(doc->DocumentItems().Count() + doc->AbsoluteItems().Count() + doc->Templates().Count(), 0);
}

TEST_F(documentTest, widthCoupling)
{
    const float a = pageState().gAvailableWidth;
    const struct {
        const char* what;
        float left, right, width; // written in this order; width <= 0 is not taken
        float expectLeft, expectWidth, expectRight;
    } cases[] = {
        {"indents give the width", 100, 200, 0, 100, a - 300, 200},
        {"a width moves the right indent", 100, 200, 1000, 100, 1000, a - 1100},
        {"a too wide width is cut at the margin", 100, 200, a, 100, a - 100, 0},
        {"a negative width changes nothing", 100, 200, -5, 100, a - 300, 200},
        {"indents beyond the page give a negative width", a, 200, 0, a, -200, 200},
    };
    // Each case writes left, right and width in that order on a fresh block. Taking a as the
    // available width, width 1000 with left 100 sets the right indent to a − 1100. Width a is cut
    // to a − 100 with the right indent at 0. Left a with right 200 leaves a − a − 200 = −200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zcFormatBlock b;
        b.setIndentLeft(c.left);
        b.setIndentRight(c.right);
        b.setWidth(c.width);
        EXPECT_FLOAT_EQ(b.IndentLeftTwip(), c.expectLeft);
        EXPECT_FLOAT_EQ(b.WidthTwip(), c.expectWidth);
        EXPECT_FLOAT_EQ(b.IndentRightTwip(), c.expectRight);
    }
}

TEST_F(documentTest, formatBlockChangeMarks)
{
    zcFormatBlock b;
    EXPECT_FALSE(b.ItemChanged());
    b.GetSize(); // nothing to do until a setter ran
    EXPECT_EQ(b.LineCount(), 0);
    pageState().gDocumentChanged = false;
    // A width of 0 is not taken, so nothing is marked as changed.
    b.setWidth(0);
    EXPECT_FALSE(b.ItemChanged() || pageState().gDocumentChanged);
    b.setFontSize(12);
    EXPECT_TRUE(b.ItemChanged() && pageState().gDocumentChanged);
    // The revision counts only while the block's type is TemplateBlock_dot. After that, each
    // setter call raises it by one.
    EXPECT_EQ(b.TemplateRevision(), 0); // only templates made by AddTemplateBlock count
    b.setItemType(TemplateBlock_dot);
    const qint32 before = b.TemplateRevision();
    b.setShowBorder(true);
    EXPECT_EQ(b.TemplateRevision(), before + 1);
    EXPECT_FLOAT_EQ(b.PositionStart(), 0);

    zcFormatBlock t;
    // A block marked as a template stays unchanged by GetSize and by setText, though the text
    // itself is stored.
    t.setIsTemplate(true);
    t.GetSize();
    EXPECT_FALSE(t.ItemChanged());
    t.setText("cell");
    EXPECT_EQ(t.Text(), "cell");
    EXPECT_FALSE(t.ItemChanged());

    b.setAbsolute(true);
    b.setVAlignNextItem(true);
    // On an absolute block the vertical alignment with the next item is refused, and a column span
    // of 0 is raised to 1.
    EXPECT_FALSE(b.VAlignNextItem());
    b.setColumnSpan(0);
    EXPECT_EQ(b.ColumnSpan(), 1);
}

TEST_F(documentTest, headersAndFooters)
{
    // Five headers and five footers, numbered 0 to 4, each a distinct block that starts in Arial
    // 10.
    EXPECT_EQ(doc->HeadFootItems().Count(), 10);
    EXPECT_NE(doc->Header(3), doc->Footer(3));
    EXPECT_EQ(doc->Header(3)->FontName(), "Arial");
    EXPECT_FLOAT_EQ(doc->Footer(3)->FontSize(), 10);

    doc->SetHeaderContent(0, "Usage<FORCE><ALIGN=right>#shortdate#", "Arial", 12);
    // Setting a header's content does not switch the header on. That needs setSetHeader or
    // setSetFooter, after which the footer has a measured height.
    EXPECT_FALSE(doc->SetHeader(0));
    doc->SetFooterContent(0, "Page #PageNumber#", "Arial", 10, false, false, false, 0, eCentre);
    doc->setSetFooter(0, true);
    EXPECT_GT(doc->Footer(0)->HeightTwip(), 0);

    doc->Footer(0)->setBorderColor(255);
    doc->Footer(0)->setBorderStyle(fbsTop);
    doc->Footer(1)->setBorderStyle(fbsBottom);
    // FooterCopy takes the text, alignment and border colour from footer 0, but footer 1 keeps its
    // own border style and stays switched off.
    doc->FooterCopy(0, 1);
    EXPECT_EQ(doc->Footer(1)->Text(), "Page #PageNumber#");
    EXPECT_EQ(doc->Footer(1)->Alignment(), eCentre);
    EXPECT_EQ(doc->Footer(1)->BorderColor(), 255);
    EXPECT_EQ(doc->Footer(1)->BorderStyle(), fbsBottom);
    EXPECT_FALSE(doc->SetFooter(1));

    // The same out-of-range number gives IndexOrKeyNotFound from the getters and from
    // SetHeaderContent, but SubscriptOutOfRange from setSetHeader.
    EXPECT_EQ(codeOf([&] { doc->Header(5); }), zcError::IndexOrKeyNotFound);
    EXPECT_EQ(codeOf([&] { doc->SetHeaderContent(-1, "x", "Arial", 10); }), zcError::IndexOrKeyNotFound);
    EXPECT_EQ(codeOf([&] { doc->setSetHeader(5, true); }), zcError::SubscriptOutOfRange);

    auto replacement = std::make_shared<zcFormatBlock>();
    // setHeader swaps in the given object itself, and later content calls write into that object.
    doc->setHeader(2, replacement);
    EXPECT_EQ(doc->Header(2), replacement);
    doc->SetHeaderContent(2, "new", "Arial", 9);
    EXPECT_EQ(replacement->Text(), "new");

    doc->Footer(0)->SubstituteFields(3, 7, "Vistrel");
    // With page 3, "#PageNumber#" is replaced by "3".
    EXPECT_EQ(doc->Footer(0)->SubstitutedText(), "Page 3");
}

TEST_F(documentTest, createColumnsSharesTheWidthByRatios)
{
    doc->setScaleMode(eMillimetre);
    // With 160 mm available, the ratios below can be checked in round millimetres.
    pageState().gAvailableWidth = ConvertToTwips(eMillimetre, 160);
    const double g = 3;
    // clang-format off
    const struct {
        const char* what;
        int columns;
        double gap;
        QVariantList ratios;
        std::vector<double> widths; // millimetres
        std::vector<double> lefts;
    } cases[] = {
        {"ratios 1 2 1", 3, 0, {1, 2, 1}, {40, 80, 40}, {0, 40, 120}},
        {"with a gap", 3, g, {1, 2, 1}, {154.0 / 4, 154.0 / 2, 154.0 / 4}, {0, 154.0 / 4 + g, 154.0 * 3 / 4 + 2 * g}},
        {"two of four ratios", 4, 0, {3, 1}, {80, 160.0 / 6, 160.0 / 6, 160.0 / 6}, {0, 80, 80 + 160.0 / 6, 80 + 320.0 / 6}},
        {"0, negative and text count 1", 3, 0, {0, -2, "wide"}, {160.0 / 3, 160.0 / 3, 160.0 / 3}, {0, 160.0 / 3, 320.0 / 3}},
        {"no ratios share equally", 2, 0, {}, {80, 80}, {0, 80}},
        {"extra ratios are ignored", 2, 0, {1, 1, 6}, {80, 80}, {0, 80}},
    };
    // clang-format on
    int n = 0;
    // Each ratio that is missing, 0, negative or not a number counts as 1. With ratios 3 and 1 for
    // four columns the total is 3 + 1 + 1 + 1 = 6, so column 1 gets 160 × 3/6 = 80. A gap of 3
    // between three columns leaves 160 − 2 × 3 = 154 to share.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = QString("k%1_").arg(++n);
        // An invalid QVariant comes back when the columns were made without error.
        EXPECT_FALSE(
            doc->CreateColumns(qint16(c.columns), key, true, "Arial", 10, eLeft, 0, 0, ccrNone, float(c.gap), c.ratios)
                .isValid());
        for (int col = 1; col <= c.columns; ++col) {
            const auto t = templ(key + QString::number(col));
            EXPECT_NEAR(t->Width(), c.widths[size_t(col - 1)], 0.01);
            EXPECT_NEAR(t->IndentLeft(), c.lefts[size_t(col - 1)], 0.01);
            // Every column but the last keeps a vertical alignment with the next one. Column
            // templates have the type FormatBlock_dot and are marked as templates.
            EXPECT_EQ(t->VAlignNextItem(), col < c.columns);
            EXPECT_FALSE(t->ShowBorder());
            EXPECT_EQ(t->ItemType(), FormatBlock_dot);
            EXPECT_TRUE(t->IsTemplate());
        }
    }
    // Templates made this way never enter the flow, and zero columns is refused as out of range.
    EXPECT_EQ(doc->DocumentItems().Count(), 0);
    EXPECT_EQ(codeOf([&] { doc->CreateColumns(0, "z", true, "Arial", 10, eLeft, 0, 0, ccrNone, 0, {}); }),
              zcError::SubscriptOutOfRange);

    for (auto [type, keep] : {std::pair{ccrFirstRow, true}, {ccrMiddleRow, true}, {ccrLastRow, false}}) {
        doc->Templates().Clear();
        doc->CreateColumns(3, "s", true, "Arial", 10, eLeft, 0, 0, type, 0, {});
        for (int col = 1; col <= 3; ++col) {
            EXPECT_TRUE(templ(QString("s%1").arg(col))->ShowBorder());
            EXPECT_EQ(templ(QString("s%1").arg(col))->BorderLine(), 1);
            EXPECT_EQ(templ(QString("s%1").arg(col))->FontBold(), type == ccrFirstRow);
        }
        EXPECT_EQ(templ("s3")->KeepWithNext(), keep);
    }
    // With the templates flag false, the columns go into the flow under the keys prefix plus
    // column number.
    doc->CreateColumns(2, "flow", false, "Arial", 10, eLeft, 0, 0, ccrNone, 0, {});
    EXPECT_EQ(doc->DocumentItems().Count(), 2);
    EXPECT_TRUE(doc->DocumentItems().KeyExists("flow2"));
}

TEST_F(documentTest, insertRowMakesTextBlocksFromTheColumnTemplates)
{
    doc->CreateColumns(3, "tbItemA", true, "Arial", 10, eLeft, 0, 0, ccrMiddleRow, 0, {});
    // Each value becomes a text block keyed template prefix, column number and row key, and each
    // block refers to its column's template.
    doc->InsertRow("tbItemA", "r1", true, {"a", "b", "c"});
    ASSERT_EQ(doc->DocumentItems().Count(), 3);
    EXPECT_FALSE(doc->InsertRowError());
    EXPECT_TRUE(doc->DocumentItems().KeyExists("tbItemA2r1"));
    EXPECT_EQ(flowText(1)->Template(), "tbItemA1");
    EXPECT_TRUE(flowText(1)->VAlignNextItem());
    EXPECT_EQ(flowText(1)->BorderStyle(), fbsUseTemplate);
    EXPECT_FALSE(flowText(3)->KeepWithNext());
    EXPECT_FALSE(flowText(3)->UseTemplateKeepNext());

    // The fourth value has no template tbItemA4. The error is kept in InsertRowError instead of
    // being thrown, and the three blocks for existing templates are still added.
    doc->InsertRow("tbItemA", "", true, {"a", "b", "c", "d"});
    EXPECT_EQ(doc->DocumentItems().Count(), 6);
    ASSERT_TRUE(doc->InsertRowError());
    EXPECT_EQ(doc->InsertRowError()->Number(), 0x8004752Cu);
    EXPECT_EQ(doc->InsertRowError()->Source(), "Folvio");
    EXPECT_EQ(doc->InsertRowError()->Description(),
              "The Template Key (tbItemA4) does not exist in the Template Collection.");
    EXPECT_TRUE(flowText(6)->UseTemplateKeepNext()); // LastRow was not applied

    // Two values for three columns: 12 is stored as the text "12", and the second block keeps its
    // vertical alignment because it is not the last column.
    doc->InsertRow("tbItemA", "", false, {"x", 12});
    EXPECT_EQ(doc->DocumentItems().Count(), 8);
    EXPECT_EQ(flowText(8)->Text(), "12");
    EXPECT_TRUE(flowText(8)->VAlignNextItem());

    // A template prefix that is empty gives keys that read as numbers: still keys.
    doc->CreateColumns(2, "", true, "Arial", 10, eLeft, 0, 0, ccrNone, 0, {});
    // Template keys "1" and "2" are looked up as keys, not as positions, so no error is recorded.
    doc->InsertRow("", "", false, {"n1", "n2"});
    EXPECT_FALSE(doc->InsertRowError());
    EXPECT_EQ(doc->DocumentItems().Count(), 10);
}

TEST_F(documentTest, textBlocksMeasureThroughTheirTemplate)
{
    zcTextBlock lone;
    EXPECT_EQ(lone.ItemType(), TextBlock_dot);
    EXPECT_FALSE(lone.ItemChanged());
    EXPECT_FLOAT_EQ(lone.HeightTwip(), 0);
    pageState().gDocumentChanged = false;
    // Any text change marks both the block and the document, because the new text may need a new
    // layout.
    lone.setText("x");
    EXPECT_TRUE(lone.ItemChanged());
    EXPECT_TRUE(pageState().gDocumentChanged); // new text may take other lines: lay out again
    pageState().gDocumentChanged = false;
    lone.setNewPage(After_np);
    EXPECT_TRUE(pageState().gDocumentChanged);

    doc->AddTemplateBlock("Arial", 10, "T", false, false, false, 0, eLeft, 0, 0, 0, true, true);
    const auto t = templ("T");
    EXPECT_EQ(t->ItemType(), TemplateBlock_dot);
    t->setTop(100);
    t->setBorderMargin(0);
    // The block takes its top, row height and revision from template T. The newline gives two
    // lines, measured at 500 twips on the fake device.
    doc->AddTextBlock("one\ntwo", "T", false, true, false, "tb", {}, {}, true);
    const auto tb = doc->DocumentItems().RecentText();
    EXPECT_TRUE(tb->VAlignNextItem()); // taken from the template
    EXPECT_FLOAT_EQ(tb->HeightTwip(), 500);
    EXPECT_FLOAT_EQ(tb->TopTwip(), 100);
    EXPECT_FLOAT_EQ(tb->RowHeight(), t->RowHeight());
    EXPECT_EQ(tb->LineCount(), 2);
    EXPECT_EQ(tb->TemplateRevision(), t->TemplateRevision());
    EXPECT_FALSE(tb->ItemChanged());
    // Measuring through the template leaves the template's own text untouched.
    EXPECT_TRUE(t->Text().isEmpty());
    doc->setScaleMode(eMillimetre);
    // In millimetres, 500 twips read as 500 / 56.7.
    EXPECT_NEAR(tb->Height(), 500 / 56.7, 1e-4);

    const qint32 before = doc->DocumentItems().Count();
    // A missing template throws before anything is added to the flow.
    EXPECT_EQ(codeOf([&] { doc->AddTextBlock("x", "missing", false, true, false, {}, {}, {}, true, false); }),
              zcError::IndexOrKeyNotFound);
    EXPECT_EQ(doc->DocumentItems().Count(), before);
    EXPECT_EQ(codeOf([&] { tb->LineHeight(3); }), zcError::SubscriptOutOfRange);

    // A template keyed with a number is found by its key, never by its position.
    doc->AddTemplateBlock("Arial", 20, "1");
    // QVariant(1) finds the template keyed "1", the 20-point one, and not T at position 1.
    doc->AddTextBlock("big", QVariant(1), false, true, false, {}, {}, {}, true);
    EXPECT_FLOAT_EQ(doc->DocumentItems().RecentText()->HeightTwip(), 400 + 30);
}

TEST_F(documentTest, pageStateBelongsToTheThread)
{
    doc->setScaleMode(eMillimetre);
    int otherMode = 0;
    float otherMargin = 0;
    // The other thread needs its own measure device. Its document sets only that thread's state
    // back to twips.
    std::thread other([&] {
        setMeasureDevice(std::make_shared<fakeMeasureDevice>());
        zcDocument own; // puts its own thread back to twips only
        own.setScaleMode(eInch);
        own.setMarginLeft(1);
        otherMode = own.ScaleMode();
        otherMargin = pageState().gMarginLeft;
    });
    other.join();
    EXPECT_EQ(otherMode, eInch);
    // One inch is stored as 1440 twips in the other thread's pageState().
    EXPECT_FLOAT_EQ(otherMargin, 1440);
    EXPECT_EQ(doc->ScaleMode(), eMillimetre);
    // This thread's state still holds the default margin, untouched by the other thread's inch
    // margin.
    EXPECT_FLOAT_EQ(pageState().gMarginLeft, 567);
}
