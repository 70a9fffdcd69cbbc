// The layout engine on the fake printer: page kinds, the page table, break rules, the
// agreement of the layout and drawing passes, justification and table fitting.
#include "fakeMeasureDevice.h"
#include "recordingTarget.h"
#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcTextBlock.h"
#include "print/engine/zcLayoutEngine.h"

#include <QRandomGenerator>
#include <limits>
#include <map>
#include <set>
#include <gtest/gtest.h>

namespace {

// Fake printer: page 12000 x 16000 twips, 567 margins, so the flow area is 10866 wide
// and 14866 high; a 10-point character is 100 wide and 200 high.
struct layoutTest : ::testing::Test {
    fakePrinterScope printer;
    std::unique_ptr<zcDocument> doc = std::make_unique<zcDocument>();
    zcLayoutEngine engine{*doc};

    // A flow block of `lines` lines of 200 twips (no border margin).
    std::shared_ptr<zcFormatBlock> block(const QString& text, const QString& key = {})
    {
        doc->AddFormatBlock(text, "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, false, false, false, key);
        auto b = doc->DocumentItems().RecentFormat();
        b->setBorderMargin(0);
        return b;
    }
    static QString lines(int n, QChar c = u'x')
    {
        QStringList out;
        for (int i = 0; i < n; ++i) out << QString(3, c);
        return out.join(u'\n');
    }
    recordingTarget drawAll()
    {
        recordingTarget t;
        t.heightPerPoint = printer.device->heightPerPoint;
        qint16 first = 1;
        qint16 last = doc->Pages();
        bool draw = false;
        engine.RenderPages(t, first, last, draw);
        return t;
    }
    recordingTarget drawPage(qint16 page)
    {
        recordingTarget t;
        t.heightPerPoint = printer.device->heightPerPoint;
        t.printer = false;
        qint16 p = page;
        bool draw = false;
        engine.RenderPages(t, p, p, draw);
        return t;
    }
    // Where each block starts: the page its first character is drawn on.
    static int pageOf(const recordingTarget& t, QChar c)
    {
        for (size_t s = 0; s < t.sheets.size(); ++s)
            for (const auto& ch : t.sheets[s].chars)
                if (ch.ch == c) return int(s) + 1;
        return 0;
    }
};

// The visible characters of a text: recognised tags and line ends left out.
QString visibleText(const zcFormatBlock& fmt, const QString& text)
{
    QString out;
    zcMarkupState state = zcLineScanner::BaseState(fmt);
    zcLineScanner::TagEnd tagEnd;
    for (qsizetype p = 0; p < text.size(); ++p) {
        if (text[p] == u'<') {
            bool force = false;
            const qsizetype g = zcLineScanner::ApplyTag(text, p, fmt, state, force, tagEnd);
            if (g >= 0) {
                p = g;
                continue;
            }
        }
        if (text[p] != u'\r' && text[p] != u'\n') out += text[p];
    }
    return out;
}

} // namespace

TEST_F(layoutTest, headerAndFooterChoicePerPageKind)
{
    const struct {
        std::vector<int> on;
        int page;
        bool last;
        bool checkCount;
        qint16 count;
        qint16 want;
    } cases[] = {
        {{}, 1, false, false, 1, -1},
        {{Standard_hf}, 2, false, false, 3, Standard_hf},
        {{Standard_hf, FirstPage_hf}, 1, false, false, 3, FirstPage_hf},
        {{Standard_hf, FirstPage_hf}, 2, false, false, 3, Standard_hf},
        {{Standard_hf, FirstPage_hf, OddPage_hf}, 3, false, false, 3, OddPage_hf},
        {{Standard_hf, EvenPage_hf}, 2, false, false, 3, EvenPage_hf},
        {{Standard_hf, EvenPage_hf}, 3, false, false, 3, Standard_hf},
        {{LastPage_hf}, 1, true, true, 1, LastPage_hf},
        {{LastPage_hf}, 1, true, true, 2, -1}, // the count check: page 1 of 2 is not last
        {{LastPage_hf}, 2, true, false, 5, LastPage_hf},
        {{LastPage_hf, FirstPage_hf}, 1, true, true, 1, FirstPage_hf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        doc->Reset();
        for (int t : c.on) {
            doc->setSetHeader(t, true);
            doc->setSetFooter(t, true);
        }
        doc->setPageCount(c.count);
        EXPECT_EQ(doc->HeaderTypeForPage(c.page, c.last, c.checkCount), c.want);
        EXPECT_EQ(doc->FooterTypeForPage(c.page, c.last, c.checkCount), c.want);
    }
    // Without header and footer the body is the available height, rounded half to even.
    doc->Reset();
    pageState().gAvailableHeight = 2500.5f;
    EXPECT_EQ(doc->BeginPage(1, false, false), hfsNone);
    EXPECT_FLOAT_EQ(pageState().gBodyHeight, 2500);
}

TEST_F(layoutTest, findPageStart)
{
    qint16 page = 1;
    qint32 item = 0, type = 7, pos = 9, done = 9;
    bool found = false, chain = true;
    doc->FindPageStart(page, item, type, pos, done, found, chain);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(item, 1);
    EXPECT_FALSE(found);
    EXPECT_EQ(doc->Pages(), 1); // an empty document is one page, its record not valid
    EXPECT_FALSE(doc->GetPageRecord(1).Valid);

    for (int i = 0; i < 5; ++i) block("x");
    doc->PageTable().Clear();
    doc->AddPageRecord(1, 1, 0, 0, false, 0, 0, 0);
    doc->AddPageRecord(3, 4, 12, 2, true, 0, 0, 0);
    doc->AddPageRecord(9, 99, 0, 0, false, 0, 0, 0); // beyond the items: grows, records nothing
    EXPECT_EQ(doc->PageRecordCount(), 9);
    EXPECT_FALSE(doc->GetPageRecord(9).Valid);
    page = 5;
    found = false;
    doc->FindPageStart(page, item, type, pos, done, found, chain);
    EXPECT_TRUE(found);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(item, 4);
    EXPECT_EQ(type, FormatBlock_dot);
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(chain);
}

TEST_F(layoutTest, pageBreakRules)
{
    // 74 lines of 200 fill a page of 14866; the 75th starts page 2.
    block(lines(74, u'a'));
    block("b");
    EXPECT_EQ(doc->Pages(), 2);
    auto t = drawAll();
    EXPECT_EQ(pageOf(t, u'a'), 1);
    EXPECT_EQ(pageOf(t, u'b'), 2);

    // Before on the first item starts no empty page; After on the last adds one.
    doc->Reset();
    block("a")->setNewPage(Both_np);
    EXPECT_EQ(doc->Pages(), 2);
    EXPECT_FALSE(doc->GetPageRecord(2).Valid);
    t = drawAll();
    EXPECT_EQ(t.newPages, 2);
    EXPECT_EQ(pageOf(t, u'a'), 1);

    // A keep-with-next chain moves whole when it does not fit below what is there.
    doc->Reset();
    block(lines(70, u'a'));
    block(lines(2, u'b'))->setKeepWithNext(true);
    block(lines(3, u'c'));
    EXPECT_EQ(doc->Pages(), 2);
    t = drawAll();
    EXPECT_EQ(pageOf(t, u'b'), 2);
    EXPECT_EQ(pageOf(t, u'c'), 2);
    // ... but a chain taller than a page met at the top does not leave an empty page.
    doc->Reset();
    block(lines(100, u'a'))->setKeepWithNext(true);
    block("b");
    EXPECT_EQ(doc->Pages(), 2);
    EXPECT_EQ(pageOf(drawAll(), u'a'), 1);

    // An image with After starts a new page in both passes.
    doc->Reset();
    doc->AddImage(false, QImage(10, 10, QImage::Format_RGB32));
    doc->DocumentItems().RecentImage()->setNewPage(After_np);
    block("b");
    EXPECT_EQ(doc->Pages(), 2);
    t = drawAll();
    EXPECT_EQ(t.sheets[0].pictures, 1);
    EXPECT_EQ(pageOf(t, u'b'), 2);
}

TEST_F(layoutTest, rowsTakeTheirTallestMemberAndMoveWhole)
{
    doc->CreateColumns(3, "C", true, "Arial", 10, eLeft, 0, 0, ccrNone, 0, {});
    block(lines(72, u'a'));
    doc->InsertRow("C", {}, true, {"x", lines(3, u'y'), "z"});
    EXPECT_FLOAT_EQ(engine.AlignRowHeight(2), 3 * 200 + 2 * 15);
    for (int i = 2; i <= 4; ++i) EXPECT_FLOAT_EQ(doc->DocumentItems().ItemAs<zcTextBlock>(i)->RowHeight(), 630);
    EXPECT_EQ(doc->Pages(), 2);
    const auto t = drawAll();
    // The whole row is on page 2, every member at the same height: no torn row.
    ASSERT_EQ(t.sheets.size(), 3u);
    float rowY = -1;
    for (const auto& c : t.sheets[1].chars) {
        if (c.ch == u'x' || c.ch == u'z' || (c.ch == u'y' && rowY < 0)) {
            if (rowY < 0) rowY = c.y;
            EXPECT_FLOAT_EQ(c.y, rowY) << QString(c.ch).toStdString();
        }
    }
    EXPECT_EQ(t.sheets[0].text().count(u'y'), 0);
    // A break asked for inside a row does not tear it.
    doc->DocumentItems().Item(3)->setNewPage(Before_np);
    EXPECT_EQ(doc->Pages(), 2);
}

TEST_F(layoutTest, itemsTallerThanThePageAreDrawnOnTheirOwnPage)
{
    // A line of 80 points is 1600 high, a page holds 14866: so is a row of 3 such lines
    // plus a 30000-twip picture; each goes on a page of its own and the document goes on.
    block("a");
    block("<SIZE=800>B");
    doc->AddImage(false, QImage(10, 10, QImage::Format_RGB32));
    doc->DocumentItems().RecentImage()->setHeight(30000);
    block("c");
    const qint16 pages = doc->Pages();
    EXPECT_EQ(pages, 4);
    const auto t = drawAll();
    EXPECT_EQ(pageOf(t, u'a'), 1);
    EXPECT_EQ(pageOf(t, u'B'), 2);
    EXPECT_EQ(t.sheets[2].pictures, 1);
    EXPECT_EQ(pageOf(t, u'c'), 4);

    // First in the document: no empty page before it, and the rest follows.
    doc->Reset();
    block("<SIZE=800>B");
    block("c");
    EXPECT_EQ(doc->Pages(), 2);
    const auto u = drawAll();
    EXPECT_EQ(pageOf(u, u'B'), 1);
    EXPECT_EQ(pageOf(u, u'c'), 2);
}

// What the setters store as given is laid out by the bits and rules it has: a NewPage
// of 4 asks for no break, an Alignment of 4 and a border style of 16 draw as none, and a
// font size beyond the largest measured takes the largest.
TEST_F(layoutTest, valuesStoredAsGivenAreLaidOutAndDrawn)
{
    block("a")->setNewPage(zeTextNewPageEnum(4));
    auto b = block("b");
    b->setAlignment(zePrinterAlign(4));
    b->setBorderStyle(zeFormatBorderStyleEnum(16));
    b->setShowBorder(true);
    b->setBorderLine(1);
    block("c")->setFontSize(2000);
    EXPECT_EQ(doc->Pages(), 2);
    const auto t = drawAll();
    EXPECT_EQ(pageOf(t, u'a'), 1);
    EXPECT_EQ(pageOf(t, u'b'), 1);
    EXPECT_EQ(pageOf(t, u'c'), 2);
}

TEST_F(layoutTest, aSplitBlockGoesOnWithItsMarkup)
{
    // 100 lines, bold from line 60 on, indented 10 twips from line 80 on: page 2 resumes
    // inside the block and draws with the bold font and the indent in force there.
    QStringList text;
    for (int i = 0; i < 100; ++i)
        text << (i == 60   ? QStringLiteral("<B>abc")
                 : i == 80 ? QStringLiteral("<LINDENT=10>abc")
                           : QStringLiteral("abc"));
    block(text.join(u'\n'));
    EXPECT_EQ(doc->Pages(), 2);
    const PageRecord r = doc->GetPageRecord(2);
    EXPECT_TRUE(r.Valid);
    EXPECT_EQ(r.LinesDone, 74);
    EXPECT_EQ(r.TextPosition, 74 * 4 + 3 + 1); // after 74 lines of "abc\n" and the "<B>"
    EXPECT_TRUE(r.ScanState.font.bold);
    const auto whole = drawAll();
    const auto page2 = drawPage(2);
    ASSERT_FALSE(page2.sheets[0].chars.empty());
    EXPECT_TRUE(page2.sheets[0].chars.front().font.bold);
    EXPECT_FLOAT_EQ(page2.sheets[0].chars[page2.sheets[0].chars.size() - 3].x, 567 + 10);
    ASSERT_EQ(page2.sheets[0].chars.size(), whole.sheets[1].chars.size());
    for (size_t k = 0; k < page2.sheets[0].chars.size(); ++k)
        EXPECT_FLOAT_EQ(page2.sheets[0].chars[k].y, whole.sheets[1].chars[k].y);
}

namespace {

// The block an item is measured and drawn with, and the text it draws.
std::pair<std::shared_ptr<zcFormatBlock>, QString> blockOf(const zcDocument& doc, const std::shared_ptr<zcDocItem>& it)
{
    if (it->ItemType() == TextBlock_dot) {
        const auto& tb = static_cast<const zcTextBlock&>(*it);
        return {doc.TemplateFor(tb.Template()), tb.Text()};
    }
    auto fmt = std::dynamic_pointer_cast<zcFormatBlock>(it);
    return {fmt, fmt ? fmt->Text() : QString()};
}

struct Extent {
    float top = std::numeric_limits<float>::max();
    float bottom = std::numeric_limits<float>::lowest();
    void add(double t, double b)
    {
        top = std::min(top, float(t));
        bottom = std::max(bottom, float(b));
    }
    bool empty() const { return top > bottom; }
};

// The layout properties every document keeps, generated or written down:
// - the pages drawn are the pages counted, and the same document laid out again gets
//   the same pages, drawn alike;
// - every page drawn alone is that page drawn in a run, and nothing of the flow is left
//   for the page after the last;
// - every flow item's characters are drawn once, in order, uncut; every image once;
// - nothing overprints: on a page the header, the flow's items (a row as one) and the
//   footer follow each other from top to bottom without overlapping;
// - a page break asked for before or after an item (or inside a row) is made;
// - a page after the flow's end, holding only the last-page header and footer, is there
//   for a break asked after the last item, or because they would cut the flow's last
//   unit, drawn whole on its page: a unit cut whatever the footer keeps its page the last;
// - a block's Underline rule is drawn, below everything the block draws.
struct layoutPropertyTest : layoutTest {
    recordingTarget checkLayout(const std::string& name, int expectPages = 0)
    {
        SCOPED_TRACE(name);
        const qint16 pages = doc->Pages();
        EXPECT_GE(pages, 1);
        if (expectPages > 0) EXPECT_EQ(pages, expectPages);
        recordingTarget run = drawAll();
        EXPECT_EQ(run.newPages, pages);

        pageState().gDocumentChanged = true;
        EXPECT_EQ(doc->Pages(), pages) << "laid out again";
        const recordingTarget again = drawAll();
        EXPECT_EQ(again.sheets.size(), run.sheets.size());
        for (size_t p = 0; p < std::min(again.sheets.size(), run.sheets.size()); ++p) {
            EXPECT_EQ(again.sheets[p].text(), run.sheets[p].text()) << "page " << p + 1 << " laid out again";
        }

        for (qint16 p = 1; p <= pages; ++p) {
            const auto alone = drawPage(p);
            const auto& inRun = run.sheets[size_t(p - 1)];
            EXPECT_EQ(alone.sheets[0].text(), inRun.text()) << "page " << p;
            if (alone.sheets[0].chars.size() == inRun.chars.size())
                for (size_t k = 0; k < inRun.chars.size(); ++k)
                    EXPECT_FLOAT_EQ(alone.sheets[0].chars[k].y, inRun.chars[k].y);
            EXPECT_EQ(alone.sheets[0].pictures, inRun.pictures);
        }
        const auto after = drawPage(qint16(pages + 1));
        for (const auto& c : after.sheets[0].chars)
            EXPECT_NE(c.owner.part, zcDrawTarget::FlowItem) << "flow after the last page";
        EXPECT_EQ(after.sheets[0].pictureList.size(), 0u);

        // Units: a row is one, every other item its own.
        zcolDocItems& items = doc->DocumentItems();
        const qint32 n = items.Count();
        std::vector<qint32> unitOf(size_t(n) + 1, 0);
        for (qint32 i = 1, rowStart = 0; i <= n; ++i) {
            unitOf[size_t(i)] = rowStart ? rowStart : i;
            rowStart = items.Item(i)->VAlignNextItem() ? unitOf[size_t(i)] : 0;
        }

        std::map<qint32, QString> drawn;
        std::map<qint32, int> pictures;
        std::map<qint32, int> firstPage, lastPage; // by unit
        for (int p = 0; p < pages && size_t(p) < run.sheets.size(); ++p) {
            const auto& sheet = run.sheets[size_t(p)];
            Extent head, foot;
            std::map<qint32, Extent> flow;
            auto note = [&](const recordingTarget::Owner& o, double t, double b) {
                if (o.part == zcDrawTarget::HeaderBlock) head.add(t, b);
                else if (o.part == zcDrawTarget::FooterBlock) foot.add(t, b);
                else if (o.part == zcDrawTarget::FlowItem && o.index >= 1 && o.index <= n) {
                    const qint32 u = unitOf[size_t(o.index)];
                    flow[u].add(t, b);
                    if (!firstPage.count(u)) firstPage[u] = p + 1;
                    lastPage[u] = p + 1;
                }
            };
            for (const auto& c : sheet.chars) {
                if (c.owner.part == zcDrawTarget::FlowItem) {
                    EXPECT_FALSE(c.clipped) << "cut: item " << c.owner.index << " page " << p + 1;
                    drawn[c.owner.index] += c.ch;
                }
                note(c.owner, c.y, c.y + c.font.size * run.heightPerPoint);
            }
            for (const auto& l : sheet.lines)
                if (!l.visible.isNull()) note(l.owner, l.visible.top(), l.visible.bottom());
            for (const auto& pic : sheet.pictureList) {
                if (pic.owner.part == zcDrawTarget::FlowItem) ++pictures[pic.owner.index];
                if (!pic.visible.isNull()) note(pic.owner, pic.visible.top(), pic.visible.bottom());
            }
            const Extent* prev = head.empty() ? nullptr : &head;
            qint32 prevUnit = 0;
            for (const auto& [u, e] : flow) {
                if (prev)
                    EXPECT_LE(prev->bottom, e.top + 0.5f) << "page " << p + 1 << ": unit " << u << " overlaps "
                                                          << (prevUnit ? "unit " : "the header ") << prevUnit;
                prev = &e;
                prevUnit = u;
            }
            if (prev && !foot.empty())
                EXPECT_LE(prev->bottom, foot.top + 0.5f)
                    << "page " << p + 1 << ": the footer overlaps unit " << prevUnit;
        }

        if (!lastPage.empty() && !(items.Item(n)->NewPage() & After_np)) {
            const auto [lastUnit, flowEnd] = *lastPage.rbegin();
            if (flowEnd < pages)
                for (const auto& pic : run.sheets[size_t(flowEnd - 1)].pictureList)
                    if (pic.owner.part == zcDrawTarget::FlowItem && unitOf[size_t(pic.owner.index)] == lastUnit)
                        EXPECT_EQ(pic.visible, pic.rect)
                            << "page " << flowEnd + 1 << " follows a last unit that is cut all the same";
        }

        // The Underline rule, below all the block draws on its last page.
        for (qint32 i = 1; i <= n; ++i) {
            const auto [fmt, text] = blockOf(*doc, items.Item(i));
            if (!fmt || fmt->Underline() <= 0 || !lastPage.count(unitOf[size_t(i)])) continue;
            const auto& sheet = run.sheets[size_t(lastPage[unitOf[size_t(i)]] - 1)];
            float lowest = std::numeric_limits<float>::lowest();
            for (const auto& c : sheet.chars)
                if (c.owner.part == zcDrawTarget::FlowItem && c.owner.index == i)
                    lowest = std::max(lowest, c.y + c.font.size * run.heightPerPoint);
            bool rule = false;
            for (const auto& l : sheet.lines)
                rule = rule || (l.owner.part == zcDrawTarget::FlowItem && l.owner.index == i &&
                                l.thickness == fmt->Underline() && l.color == fmt->BorderColor() && l.y1 == l.y2 &&
                                l.y1 >= lowest - 0.5f);
            EXPECT_TRUE(rule) << "no Underline rule under item " << i;
        }

        for (qint32 i = 1; i <= n; ++i) {
            const auto it = items.Item(i);
            if (it->ItemType() == Image_dot) {
                EXPECT_EQ(pictures[i], 1) << "image " << i;
                continue;
            }
            const auto [fmt, text] = blockOf(*doc, it);
            EXPECT_EQ(drawn[i], visibleText(*fmt, text)) << "item " << i;
        }

        // A keep-with-next chain that fits on a page stands on one page. (Chains with a
        // page break asked inside them, and chains that reach the document's end, where
        // the last-page footer takes room, are left out.)
        float smallestBody = pageState().gAvailableHeight;
        for (qint16 p = 1; p <= pages; ++p) {
            const auto head = engine.PageHeaderBlock(p), foot = engine.PageFooterBlock(p);
            smallestBody = std::min(smallestBody, pageState().gAvailableHeight - (head ? head->HeightTwip() : 0.0f) -
                                                      (foot ? foot->HeightTwip() : 0.0f));
        }
        auto keeps = [&](qint32 u) {
            qint32 last = u;
            while (last < n && unitOf[size_t(last + 1)] == u) ++last;
            const auto it = items.Item(last);
            if (it->ItemType() == TextBlock_dot && static_cast<const zcTextBlock&>(*it).UseTemplateKeepNext())
                return blockOf(*doc, it).first->KeepWithNext();
            return it->KeepWithNext();
        };
        bool chainOpen = false;
        for (qint32 i = 1; i <= n; ++i) {
            const qint32 u = unitOf[size_t(i)];
            if (u != i) continue;
            if (!chainOpen && keeps(u)) {
                qint32 end = u;
                bool breaks = false;
                for (qint32 k = u; k <= n; ++k) {
                    breaks = breaks || (k > u && (items.Item(k)->NewPage() & Before_np)) ||
                             (items.Item(k)->NewPage() & After_np);
                    if (unitOf[size_t(k)] == k && k > u && !keeps(end)) break;
                    end = unitOf[size_t(k)];
                    if (k == n) breaks = true;
                }
                if (!breaks && engine.KeepChainHeight(u) <= smallestBody && firstPage.count(u) && lastPage.count(end))
                    EXPECT_EQ(firstPage[u], lastPage[end]) << "chain from item " << u << " to " << end << " torn";
            }
            chainOpen = keeps(u);
        }

        // Breaks asked for are made: the unit after the break starts on a later page.
        qint32 prevUnit = 0;
        for (qint32 i = 1; i <= n; ++i) {
            const qint32 u = unitOf[size_t(i)];
            if (u != i || !firstPage.count(u)) continue;
            if (prevUnit) {
                int np = 0;
                for (qint32 k = u; k <= n && unitOf[size_t(k)] == u; ++k) np |= items.Item(k)->NewPage() & Before_np;
                for (qint32 k = prevUnit; k <= n && unitOf[size_t(k)] == prevUnit; ++k)
                    np |= items.Item(k)->NewPage() & After_np;
                if (np)
                    EXPECT_GT(firstPage[u], lastPage[prevUnit])
                        << "no page break between items " << prevUnit << " and " << u;
            }
            prevUnit = u;
        }
        return run;
    }

    // Items drawn on a sheet of a run.
    static std::set<qint32> itemsOn(const recordingTarget::Sheet& sheet)
    {
        std::set<qint32> out;
        for (const auto& c : sheet.chars)
            if (c.owner.part == zcDrawTarget::FlowItem) out.insert(c.owner.index);
        return out;
    }

    // The fixed-metric printer of the written-down documents: 100 twips a character and
    // 240 a line at 10 points, pages of `height` twips with margins of 500.
    void smallPages(float height)
    {
        printer.device->heightPerPoint = 24;
        printer.device->setPage(12000, height);
        doc->setMarginLeft(500);
        doc->setMarginRight(500);
        doc->setMarginTop(500);
        doc->setMarginBottom(500);
    }
};

} // namespace

TEST_F(layoutPropertyTest, generatedDocuments)
{
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator rng(seed);
        doc->Reset();
        doc->CreateColumns(3, "R", true, "Arial", 10, eLeft, 0, 0, ccrMiddleRow, 100, {1, 2, 1});
        if (rng.bounded(2)) {
            doc->SetHeaderContent(Standard_hf, "Report<FORCE><ALIGN=RIGHT>#pagenumber#", "Arial", 12);
            doc->setSetHeader(Standard_hf, true);
            doc->SetFooterContent(LastPage_hf, "last\nlast\nlast", "Arial", 10);
            doc->setSetFooter(LastPage_hf, true);
            doc->SetFooterContent(FirstPage_hf, "first", "Arial", 10);
            doc->setSetFooter(FirstPage_hf, true);
            if (rng.bounded(2)) {
                doc->SetFooterContent(Standard_hf, "page #pagenumber# of #PAGETOTAL# pages", "Arial", 10, false, false,
                                      false, 0, eLeft, 0, 0, 1500);
                doc->setSetFooter(Standard_hf, true);
            }
        }
        auto word = [&] {
            static const char* const pieces[] = {
                "room",      "lamp", "<B>hours</B>", "<SIZE=14>big</SIZE>", "a-b", "<FORCE>", "x",
                "projector", "<I>",  "</I>"};
            return QString::fromLatin1(pieces[rng.bounded(10)]);
        };
        const int items = 5 + int(rng.bounded(40));
        for (int i = 0; i < items; ++i) {
            const int kind = int(rng.bounded(10));
            if (kind < 6) {
                QStringList words;
                const int n = 1 + int(rng.bounded(kind == 0 ? 900 : 60));
                for (int w = 0; w < n; ++w) words << word() + (rng.bounded(15) == 0 ? QStringLiteral("\n") : QString());
                auto b = block(words.join(u' '));
                b->setBorderMargin(float(rng.bounded(30)));
                b->setTop(float(rng.bounded(3)) * 100);
                b->setKeepWithNext(rng.bounded(4) == 0);
                b->setNewPage(zeTextNewPageEnum(rng.bounded(8) == 0 ? rng.bounded(4) : 0));
                if (rng.bounded(6) == 0) {
                    b->setUnderline(4);
                    b->setBorderColor(255);
                }
            } else if (kind < 9) {
                QVariantList cells;
                for (int c = 0; c < 3; ++c) {
                    QString text;
                    for (int w = int(rng.bounded(12)); w >= 0; --w) text += word() + u' ';
                    cells << text;
                }
                doc->InsertRow("R", {}, rng.bounded(3) == 0, cells);
                if (rng.bounded(10) == 0)
                    doc->DocumentItems().Item(doc->DocumentItems().Count() - 2)->setNewPage(After_np);
            } else {
                doc->AddImage(false, QImage(4, 4, QImage::Format_RGB32));
                doc->DocumentItems().RecentImage()->setHeight(float(500 + rng.bounded(20000)));
            }
        }
        checkLayout("seed " + std::to_string(seed));
    }
}

// The documents of the faults found, each one a case of the same properties.
TEST_F(layoutPropertyTest, writtenDownDocuments)
{
    {
        // A page-total footer that grows a line when the total reaches two digits: laid
        // out and drawn with the settled total, the same pages every time.
        smallPages(3000);
        doc->SetFooterContent(Standard_hf, "*#PageTotal# ****\r\n*", "Arial", 10, false, false, false, 0, eLeft, 0, 0,
                              700);
        doc->setSetFooter(Standard_hf, true);
        for (int k = 1; k <= 10; ++k) block("*\n*\n*\n*\n*\n*")->setNewPage(k > 1 ? Before_np : None_np);
        checkLayout("page total in the footer", 20);
    }
    {
        doc->Reset();
        smallPages(3000);
        block("*\r\n* <TAB=2000>");
        block("**");
        checkLayout("last line closed by a forcing tag");
    }
    {
        doc->Reset();
        smallPages(3000);
        auto first = block("*\r\n*\r\n*");
        first->setBorderMargin(15);
        first->setVAlignNextItem(true);
        first->setIndentRight(5500);
        auto second = block("**");
        second->setBorderMargin(15);
        second->setTop(200);
        second->setShowBorder(true);
        second->setBorderStyle(fbsAll);
        second->setBorderLine(1);
        second->setIndentLeft(5500);
        block("***")->setBorderMargin(15);
        checkLayout("row member with a top offset and a border");
    }
    {
        doc->Reset();
        smallPages(3000);
        auto a = block("a");
        a->setVAlignNextItem(true);
        a->setIndentRight(5000);
        a->setNewPage(After_np);
        block("b")->setIndentLeft(6000);
        block("c");
        checkLayout("new page after the first cell of a row", 2);
    }
    {
        // 50 lines fit on a page, 39 above the last-page footer: the last line alone
        // goes on, page 1 is not cut short.
        doc->Reset();
        smallPages(13000);
        doc->SetFooterContent(LastPage_hf, "f\nf\nf\nf\nf\nf\nf\nf\nf\nf", "Arial", 10);
        doc->setSetFooter(LastPage_hf, true);
        for (int k = 0; k < 48; ++k) block("x");
        const auto run = checkLayout("48 lines over a tall last-page footer", 2);
        EXPECT_EQ(itemsOn(run.sheets[0]).size(), 47u);
        EXPECT_EQ(itemsOn(run.sheets[1]), std::set<qint32>{48});
    }
    {
        // A row whose last cell keeps with the next starts a chain: a table's heading row
        // goes with the row under it.
        doc->Reset();
        smallPages(3000);
        block("*\n*\n*\n*\n*\n*\n*");
        for (int row = 0; row < 2; ++row) {
            auto left = block(row ? "r" : "h");
            left->setVAlignNextItem(true);
            left->setIndentRight(5000);
            auto right = block(row ? "r" : "h");
            right->setIndentLeft(6000);
            right->setKeepWithNext(row == 0);
        }
        block("after");
        const auto run = checkLayout("heading row kept with the row under it", 2);
        EXPECT_EQ(itemsOn(run.sheets[1]), (std::set<qint32>{2, 3, 4, 5, 6}));
    }
    {
        // A row that ends the document is placed under the last-page footer: it fits
        // below the five lines under no footer, not above the tall last-page one.
        doc->Reset();
        smallPages(3000);
        doc->SetFooterContent(LastPage_hf, "f\nf\nf", "Arial", 10);
        doc->setSetFooter(LastPage_hf, true);
        block("*\n*\n*\n*\n*");
        auto left = block("l\nl");
        left->setVAlignNextItem(true);
        left->setIndentRight(5000);
        block("r")->setIndentLeft(6000);
        const auto run = checkLayout("row that ends the document", 2);
        EXPECT_EQ(itemsOn(run.sheets[1]), (std::set<qint32>{2, 3}));
    }
    {
        // The same row alone: it keeps page 1 whole, the last-page footer goes on.
        doc->Reset();
        smallPages(3000);
        doc->SetFooterContent(LastPage_hf, "f\nf\nf", "Arial", 10);
        doc->setSetFooter(LastPage_hf, true);
        auto left = block("l\nl\nl\nl\nl\nl");
        left->setVAlignNextItem(true);
        left->setIndentRight(5000);
        block("r")->setIndentLeft(6000);
        const auto run = checkLayout("row at the end, taller than the body above the last-page footer", 2);
        EXPECT_EQ(itemsOn(run.sheets[0]), (std::set<qint32>{1, 2}));
        EXPECT_TRUE(itemsOn(run.sheets[1]).empty());
    }
    {
        // An image taller than the body, at the end: cut at the body's end whatever the
        // footer, it keeps its page the last, which carries the last-page footer. Alone,
        // and after a block that leaves it no room on page 1.
        for (const bool alone : {true, false}) {
            doc->Reset();
            smallPages(4634); // a body of 3634
            doc->SetFooterContent(LastPage_hf, "f\nf\nf", "Arial", 10);
            doc->setSetFooter(LastPage_hf, true);
            if (!alone) block("b");
            doc->AddImage(false, QImage(4, 4, QImage::Format_RGB32));
            doc->DocumentItems().RecentImage()->setHeight(3935);
            const auto run = checkLayout(alone ? "image taller than the body alone" : "image taller than the body last",
                                         alone ? 1 : 2);
            const auto& last = run.sheets[alone ? 0 : 1];
            EXPECT_EQ(last.pictures, 1);
            EXPECT_TRUE(last.text().contains(u'f'));
        }
        // One that fits the body but not above the last-page footer stays whole on its
        // page, and the footer gets a page of its own.
        doc->Reset();
        smallPages(4634);
        doc->SetFooterContent(LastPage_hf, "f\nf\nf", "Arial", 10);
        doc->setSetFooter(LastPage_hf, true);
        doc->AddImage(false, QImage(4, 4, QImage::Format_RGB32));
        doc->DocumentItems().RecentImage()->setHeight(3500);
        const auto run = checkLayout("image over the last-page footer", 2);
        ASSERT_EQ(run.sheets[0].pictureList.size(), 1u);
        EXPECT_EQ(run.sheets[0].pictureList[0].visible, run.sheets[0].pictureList[0].rect);
        EXPECT_TRUE(run.sheets[1].text().contains(u'f'));
    }
    {
        doc->Reset();
        smallPages(3000);
        auto b = block("underlined");
        b->setUnderline(4);
        b->setBorderColor(255);
        block("next");
        checkLayout("Underline rule");
    }
}

namespace {

struct tableFitTest : layoutTest {
    std::shared_ptr<zcFormatBlock> column(int c) const
    {
        return std::dynamic_pointer_cast<zcFormatBlock>(doc->Templates().ItemByKey(QStringLiteral("T%1").arg(c)));
    }
    void table(const std::vector<QVariantList>& rows)
    {
        doc->CreateColumns(3, "T", true, "Arial", 10, eLeft, 0, 0, ccrNone, 0, {});
        for (const auto& row : rows) doc->InsertRow("T", {}, false, row);
    }
};

} // namespace

TEST_F(tableFitTest, columnsShareTheAvailableWidth)
{
    table({{"a b", "c d e f", "g"}, {"h i", "j", "k l m"}, {"n", "o p", "q"}});
    const qint32 n = doc->DocumentItems().Count();
    EXPECT_EQ(engine.Table_BestFit(0), -1);
    EXPECT_EQ(engine.Table_BestFit(n + 1), -1);
    EXPECT_EQ(engine.Table_BestFit(2), -2);

    doc->setScaleMode(eMillimetre);
    float gap = 5;
    EXPECT_EQ(engine.Table_BestFit(1, gap), 0);
    EXPECT_FLOAT_EQ(gap, 283.5f);
    doc->setScaleMode(eTwip);
    const float available = pageState().gAvailableWidth;
    float sum = 0;
    for (int c = 1; c <= 3; ++c) sum += column(c)->WidthTwip();
    EXPECT_NEAR(sum + 2 * 283.5f, available, 1);
    EXPECT_NEAR(column(2)->IndentLeftTwip(), column(1)->WidthTwip() + 283.5f, 1);
    // Wrappable columns keep the proportions of their widest content plus overhead.
    EXPECT_GT(column(2)->WidthTwip(), column(1)->WidthTwip());
}

TEST_F(tableFitTest, fixedPartsMustFitWithTheGaps)
{
    // Single words cannot shrink: 3000 + 3000 + the last (flexible) column.
    table({{QString(30, u'a'), QString(30, u'b'), "c"}});
    const float before = column(1)->WidthTwip();
    float gap = 2500; // 6000 fixed fit in 10866, but not with two gaps of 2500
    EXPECT_EQ(engine.Table_BestFit(1, gap), -3);
    EXPECT_FLOAT_EQ(column(1)->WidthTwip(), before);
    gap = 100;
    EXPECT_EQ(engine.Table_BestFit(1, gap), 0);
    EXPECT_NEAR(column(1)->WidthTwip(), 3000 + 2 * 15, 1); // fixed at its word plus overhead
    EXPECT_GT(column(3)->WidthTwip(), 0);
    // Words wider together than the page.
    doc->Reset();
    table({{QString(60, u'a'), QString(60, u'b'), "c"}});
    EXPECT_EQ(engine.Table_BestFit(1), -3);
    float bad = std::nanf("");
    EXPECT_THROW(engine.Table_BestFit(1, bad), zcError);
}

TEST_F(tableFitTest, aRowCutOffByTheEndWithWideSpansIsLeftOut)
{
    table({{"a b", "c", "d"}});
    for (int k = 0; k < 2; ++k) {
        doc->AddFormatBlock("wide", "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, true);
        doc->DocumentItems().RecentFormat()->setColumnSpan(2);
    }
    EXPECT_NO_THROW(EXPECT_EQ(engine.Table_BestFit(1), 0));
}

TEST_F(layoutTest, justification)
{
    // 1000 twips wide, justified. "aaa bbb " takes 800; the slack of 200 goes to the one
    // blank inside, so the line's break blank ends at the right edge.
    doc->AddFormatBlock("aaa bbb ccccccc", "Arial", 10, false, false, false, 0, eJustify, 0, 0, 1000);
    doc->DocumentItems().RecentFormat()->setBorderMargin(0);
    auto t = drawAll();
    const auto& chars = t.sheets[0].chars;
    ASSERT_GE(chars.size(), 8u);
    EXPECT_FLOAT_EQ(chars[4].x - chars[0].x, 600); // first "b" after the widened blank
    EXPECT_FLOAT_EQ(chars[7].x + 100 - chars[0].x, 1000);
    EXPECT_FLOAT_EQ(chars[8].x - chars[0].x, 0); // the paragraph's last line stays left

    // One character, or only blanks, before an overflow: nothing to spread, no division by 0.
    doc->Reset();
    doc->AddFormatBlock("a " + QString(12, u'b') + "\n" + QString(14, u' ') + "c", "Arial", 10, false, false, false, 0,
                        eJustify, 0, 0, 1000);
    t = drawAll();
    for (const auto& c : t.sheets[0].chars) {
        EXPECT_TRUE(std::isfinite(c.x)) << QString(c.ch).toStdString();
        EXPECT_LT(c.x, 12000);
    }
}
