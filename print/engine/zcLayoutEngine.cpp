#include "print/engine/zcLayoutEngine.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"
#include "print/engine/zcItemPainter.h"
#include "print/engine/zcPainterTarget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

std::function<void()>& yieldHook()
{
    static std::function<void()> hook;
    return hook;
}

// Lets the event loop run (the preview's progress display) at most every 50 ms: a
// thousand-page layout does not pay for ten thousand event loop turns.
void yieldToEventLoop()
{
    if (yieldHook()) {
        yieldHook()();
        return;
    }
    static QElapsedTimer since;
    if (!since.isValid() || since.elapsed() >= 50) {
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        since.restart();
    }
}

// The block an item is measured and drawn with: its own for a format block; for a text
// block its template, with the text block's own text, border style and line table.
struct BlockView {
    std::shared_ptr<zcFormatBlock> fmt;
    const zcTextBlock* textBlock = nullptr;
    QString text;
    zeFormatBorderStyleEnum style = fbsAll;
    const std::vector<float>* heights = nullptr;
    qint32 lineCount = 0;
    float top = 0;
    float height = 0;
    float rowHeight = 0;
};

bool keepFlag(const zcDocument& doc, const zcDocItem& item)
{
    if (item.ItemType() == TextBlock_dot) {
        const auto& tb = static_cast<const zcTextBlock&>(item);
        if (tb.UseTemplateKeepNext()) return doc.TemplateFor(tb.Template())->KeepWithNext();
    }
    return item.KeepWithNext();
}

// Measures an item when it is marked changed, when the page size changed, or (text
// blocks) when its template moved on. Both passes prepare items with this alone.
void prepare(zcDocument& doc, zcDocItem& item)
{
    const bool pageChanged = pageState().gPageSizeChanged;
    switch (item.ItemType()) {
    case TextBlock_dot: {
        auto& tb = static_cast<zcTextBlock&>(item);
        const auto tmpl = doc.TemplateFor(tb.Template());
        if (tb.ItemChanged() || pageChanged || tb.TemplateRevision() != tmpl->TemplateRevision())
            doc.MeasureTextBlock(tb);
        break;
    }
    case Image_dot: {
        auto& image = static_cast<zcImage&>(item);
        if ((image.ItemChanged() || pageChanged) && image.UseImageBank())
            image.AttachBankPicture(*doc.ImageBank().Item(image.ImageBankKey()));
        break;
    }
    default: {
        auto& fmt = static_cast<zcFormatBlock&>(item);
        if (pageChanged) fmt.Invalidate();
        fmt.GetSize();
        break;
    }
    }
}

BlockView viewOf(const zcDocument& doc, const std::shared_ptr<zcDocItem>& item)
{
    BlockView v;
    if (item->ItemType() == TextBlock_dot) {
        const auto& tb = static_cast<const zcTextBlock&>(*item);
        v.fmt = doc.TemplateFor(tb.Template());
        v.textBlock = &tb;
        v.text = tb.Text();
        v.style = tb.BorderStyle() == fbsUseTemplate ? v.fmt->BorderStyle() : tb.BorderStyle();
        v.heights = &tb.LineHeights();
        v.lineCount = tb.LineCount();
        v.top = tb.TopTwip();
        v.height = tb.HeightTwip();
        v.rowHeight = tb.RowHeight();
    } else {
        v.fmt = std::static_pointer_cast<zcFormatBlock>(item);
        v.text = v.fmt->ScanText();
        v.style = v.fmt->ScanBorderStyle();
        v.heights = &v.fmt->LineHeights();
        v.lineCount = v.fmt->LineCount();
        v.top = v.fmt->Absolute() ? 0.0f : v.fmt->TopTwip();
        v.height = v.fmt->HeightTwip();
        v.rowHeight = v.fmt->RowHeight();
    }
    return v;
}

float lineHeight(const BlockView& v, qint32 l)
{
    return size_t(l) < v.heights->size() ? (*v.heights)[size_t(l)] : 0.0f;
}

// Draws lines first..last of a block, the top of line `first` at y (page coordinates);
// the scanner stands at line `first`. Trailing segments closed by a tag at the text's
// end follow the last line.
void drawBlockLines(const BlockView& v, zcLineScanner& scanner, zcDrawTarget& target, const zcTextBox& box,
                    qint32 first, qint32 last, float y)
{
    zcScanLine line;
    for (qint32 l = first; l <= last; ++l) {
        const float textTop = y + (l == 1 ? zcItemPainter::TopInset(*v.fmt, v.style) : 0.0f);
        while (scanner.NextLine(line)) {
            zcItemPainter::DrawLine(*v.fmt, v.text, line, target, box, textTop);
            if (line.counted) break;
        }
        y += lineHeight(v, l);
    }
    if (last >= v.lineCount)
        while (scanner.NextLine(line)) zcItemPainter::DrawLine(*v.fmt, v.text, line, target, box, y);
}

// The one paginator. Laying out runs it from page 1 and records every page; drawing
// runs it from the record of the first page wanted and draws the pages in range. Both
// take the same decisions from the same page records, so they cannot disagree.
class Paginator {
public:
    enum class Mode { Layout, Draw };

    Paginator(zcLayoutEngine& engine, zcDocument& doc, Mode mode)
        : m_engine(engine), m_doc(doc), m_mode(mode), m_items(doc.DocumentItems()), m_generation(doc.Generation())
    {}

    // Layout from the record of `fromPage` (1 for the whole document). With `tight`,
    // every page from there on is laid out with the smaller of its own body height and
    // the one it would have as the last page, so that whichever page the flow ends on
    // can take the last-page header and footer.
    void layOut(qint32 fromPage, bool tight)
    {
        m_tight = tight;
        run(fromPage);
    }

    void draw(zcDrawTarget& target, qint32 startPage, qint32 endPage, bool& drawFlag)
    {
        m_target = &target;
        m_startPage = startPage;
        m_endPage = endPage;
        run(startPage);
        drawFlag = drawFlag || m_drewAny;
    }

    qint32 page() const { return m_page; }
    float y() const { return m_y; }
    bool aborted() const { return m_aborted; }

private:
    bool layout() const { return m_mode == Mode::Layout; }

    void run(qint32 fromPage)
    {
        qint32 item = 1;
        qint32 linesDone = 0;
        qsizetype textPos = 0;
        zcMarkupState scanState;
        bool asLast = false;
        m_page = 1;
        if (fromPage > 1 || !layout()) {
            qint16 p = qint16(std::min<qint32>(fromPage, std::numeric_limits<qint16>::max()));
            qint32 type = 0;
            qint32 tp = 0;
            bool found = false;
            m_doc.FindPageStart(p, item, type, tp, linesDone, found, m_chainOpen);
            m_page = p;
            if (found) {
                const PageRecord& r = m_doc.PageTable().At(p);
                textPos = r.TextPosition > 0 ? r.TextPosition - 1 : 0;
                scanState = r.ScanState;
                asLast = r.BegunAsLast;
                if (!layout()) m_tight = r.Tight;
            } else {
                item = 1;
                linesDone = 0;
            }
        }
        if (layout() && m_page == 1) record(1, 1, 0, 0, {}, false);
        m_pageStartItem = item;
        beginPage(asLast);
        m_resumeLines = linesDone;
        m_resumePos = textPos;
        m_resumeState = scanState;

        for (qint32 i = item; i <= m_items.Count() && !m_stop; ++i) {
            // Holding the item keeps it alive while the event loop runs below.
            const std::shared_ptr<zcDocItem> it = m_items.Item(i);
            placeItem(i, it);
            if (layout()) {
                m_doc.setPageCount(qint16(std::min<qint32>(m_page, std::numeric_limits<qint16>::max())));
                yieldToEventLoop();
                if (m_doc.Generation() != m_generation) {
                    m_aborted = true;
                    return;
                }
            }
        }
        if (!layout() && !m_stop) {
            // Pages past the flow show their absolute items, header and footer only.
            endPage();
            while (++m_page <= m_endPage) {
                beginPage(false);
                endPage();
            }
        }
    }

    void placeItem(qint32 i, const std::shared_ptr<zcDocItem>& it)
    {
        const bool resuming = i == m_pageStartItem && m_resumeLines > 0;
        const bool vAlign = it->VAlignNextItem();
        const bool rowStart = vAlign && !m_rowContinues;
        // A row stays whole and breaks as one item: before it when a member asks for a
        // break before, after it when a member asks for one after.
        int np = it->NewPage();
        if (rowStart)
            for (qint32 k = i + 1; k <= m_items.Count(); ++k) {
                const auto member = m_items.Item(k);
                np |= member->NewPage();
                if (!member->VAlignNextItem()) break;
            }
        if ((np & Before_np) && i != m_pageStartItem && !m_rowContinues) {
            breakPage(i, 0, 0, {}, m_chainOpen, false);
            if (m_stop) return;
        }
        prepare(m_doc, *it);
        const bool keep = keepFlag(m_doc, *it);
        const zeDocumentObjectTypeEnum type = it->ItemType();
        const bool lastItem = i == m_items.Count();

        if (m_rowContinues) {
            drawRowMember(i, it);
        } else if (vAlign) {
            // A row keeps with what follows when its last member does: the rows of a table
            // are made so, that its heading row is never left apart from the rows under
            // it. It moves whole. A row that ends the document tries the last-page header
            // and footer, and breaks before itself when it does not fit under them, even
            // at the top of a page, unless it starts the page (a page of its own would
            // not give it more room). Any other row breaks unless it stands at the top,
            // where it is placed even when taller than the page (and cut off there).
            qint32 lastMember = i;
            while (lastMember < m_items.Count() && m_items.Item(lastMember)->VAlignNextItem()) ++lastMember;
            chainTest(i, keepFlag(m_doc, *m_items.Item(lastMember)));
            if (m_stop) return;
            const float rowHeight = m_engine.AlignRowHeight(i);
            if (m_engine.RowReachesEnd(i)) {
                beginAgain(true);
                if (m_y + rowHeight > body() && i != m_pageStartItem) {
                    breakPage(i, 0, 0, {}, true, true);
                    if (m_stop) return;
                }
            } else if (m_placed && m_y + rowHeight > body()) {
                breakPage(i, 0, 0, {}, true, false);
                if (m_stop) return;
            }
            m_rowY = m_y;
            m_rowHeight = rowHeight;
            m_rowBreakAfter = (np & After_np) != 0;
            m_y += rowHeight;
            m_placed = true;
            drawRowMember(i, it);
        } else if (type == Image_dot) {
            const auto& image = static_cast<const zcImage&>(*it);
            if (lastItem && !m_placed) {
                beginAgain(true);
                if (image.HeightTwip() > body()) beginAgain(false);
            }
            chainTest(i, keep);
            if (m_stop) return;
            const float h = image.TopTwip() + image.HeightTwip();
            if (m_placed && m_y + h > body()) {
                breakPage(i, 0, 0, {}, m_chainOpen, lastItem);
                if (m_stop) return;
            }
            if (drawing()) {
                m_target->beginItem(zcDrawTarget::FlowItem, i);
                clipToBody();
                zcItemPainter::DrawImage(image, *m_target, flowTop() + m_y + image.TopTwip());
                m_target->clearClip();
            }
            m_y += h;
            m_placed = true;
        } else {
            if (!resuming) {
                chainTest(i, keep);
                if (m_stop) return;
                // The document's last block tries the last-page header and footer, unless
                // it is taller than the body under them.
                if (lastItem) {
                    beginAgain(true);
                    if (viewOf(m_doc, it).height > body()) beginAgain(false);
                }
            }
            placeBlock(i, it, resuming);
            if (m_stop) return;
        }
        m_resumeLines = 0;
        m_chainOpen = keep;
        m_rowContinues = vAlign;
        // After a plain item, or after the last member of a row that asked for it.
        if (!vAlign && ((np & After_np) || m_rowBreakAfter)) {
            m_rowBreakAfter = false;
            breakPage(i + 1, 0, 0, {}, m_chainOpen, false);
        }
    }

    void chainTest(qint32 i, bool keep)
    {
        if (!keep) {
            m_chainOpen = false;
            return;
        }
        if (m_chainOpen) return;
        m_chainOpen = true;
        if (m_placed && m_y + m_engine.KeepChainHeight(i) > body()) breakPage(i, 0, 0, {}, true, false);
    }

    // A flow block, line by line; lines that do not fit start the next page, which is
    // recorded with the position and markup state of its first line.
    void placeBlock(qint32 i, const std::shared_ptr<zcDocItem>& it, bool resuming)
    {
        BlockView v = viewOf(m_doc, it);
        const bool lastItem = i == m_items.Count();
        qint32 first = 1;
        std::optional<zcLineScanner> scanner;
        if (resuming) {
            first = m_resumeLines + 1;
            scanner.emplace(*v.fmt, v.text, v.style);
            scanner->Restart(m_resumePos, m_resumeState);
        } else {
            m_y += v.top;
        }
        qint32 scannedTo = first - 1; // lines the scanner has passed
        const zcTextBox box =
            zcItemPainter::TextBox(*v.fmt, v.style, pageState().gMarginLeft + v.fmt->IndentLeftTwip(),
                                   pageState().gPageWidth - v.fmt->IndentRightTwip() - pageState().gMarginRight);
        qint32 partFirst = first;
        float partTop = m_y;
        float placed = v.top; // the block's height met so far: its top and the lines before
        for (qint32 l = 1; l < first; ++l) placed += lineHeight(v, l);
        if (layout()) {
            v.fmt->setStartPage(0);
            v.fmt->setEndPage(0);
            v.fmt->setPositionStartTwip(m_y - v.top);
        }

        auto flushPart = [&](qint32 last) {
            if (!drawing() || last < partFirst) return;
            if (!scanner) {
                scanner.emplace(*v.fmt, v.text, v.style);
                scanner->Restart(0, zcLineScanner::BaseState(*v.fmt));
                skipLines(*scanner, partFirst - 1);
            }
            m_target->beginItem(zcDrawTarget::FlowItem, i);
            clipToBody();
            zcItemPainter::DrawBlockBorder(*v.fmt, v.style, *m_target, box, flowTop() + partTop, m_y - partTop);
            drawBlockLines(v, *scanner, *m_target, box, partFirst, last, flowTop() + partTop);
            if (last >= v.lineCount) zcItemPainter::DrawUnderline(*v.fmt, *m_target, box, flowTop() + m_y);
            m_target->clearClip();
            scannedTo = last;
        };

        for (qint32 l = first; l <= v.lineCount; ++l) {
            const float h = lineHeight(v, l);
            if (m_placed && m_y + h > body()) {
                flushPart(l - 1);
                if (l == 1) {
                    breakPage(i, 0, 0, {}, m_chainOpen, lastItem);
                    if (m_stop) return;
                    m_y = v.top;
                    if (layout()) v.fmt->setPositionStartTwip(0);
                } else {
                    // Where line l starts, and the markup in force there.
                    if (!scanner) {
                        scanner.emplace(*v.fmt, v.text, v.style);
                        scanner->Restart(0, zcLineScanner::BaseState(*v.fmt));
                        scannedTo = 0;
                    }
                    skipLines(*scanner, l - 1 - scannedTo);
                    scannedTo = l - 1;
                    breakPage(i, scanner->Position() + 1, l - 1, scanner->State(), m_chainOpen, lastItem);
                    if (m_stop) return;
                }
                // The last block's new page is the last page unless what is left of the
                // block is taller than the body under its header and footer.
                if (lastItem && v.height - placed > body()) {
                    beginAgain(false);
                    noteBegun();
                }
                partFirst = l;
                partTop = m_y;
            }
            m_y += h;
            placed += h;
            m_placed = true;
            if (layout() && v.fmt->StartPage() == 0) v.fmt->setStartPage(qint16(m_page));
        }
        flushPart(v.lineCount);
        if (layout()) {
            v.fmt->setEndPage(qint16(m_page));
            v.fmt->setPositionEndTwip(m_y);
        }
    }

    static void skipLines(zcLineScanner& scanner, qint32 count)
    {
        zcScanLine line;
        while (count > 0 && scanner.NextLine(line))
            if (line.counted) --count;
    }

    void drawRowMember(qint32 i, const std::shared_ptr<zcDocItem>& it)
    {
        if (!drawing()) return;
        m_target->beginItem(zcDrawTarget::FlowItem, i);
        clipToBody();
        const float top = flowTop() + m_rowY;
        if (it->ItemType() == Image_dot) {
            const auto& image = static_cast<const zcImage&>(*it);
            zcItemPainter::DrawImage(image, *m_target, top + image.TopTwip());
        } else {
            const BlockView v = viewOf(m_doc, it);
            const zcTextBox box =
                zcItemPainter::TextBox(*v.fmt, v.style, pageState().gMarginLeft + v.fmt->IndentLeftTwip(),
                                       pageState().gPageWidth - v.fmt->IndentRightTwip() - pageState().gMarginRight);
            // Every cell's box reaches the row's bottom: the row's height less the cell's
            // own space above, and at least its first line.
            zcItemPainter::DrawBlockBorder(*v.fmt, v.style, *m_target, box, top + v.top,
                                           std::max(m_rowHeight - v.top, lineHeight(v, 1)));
            zcLineScanner scanner(*v.fmt, v.text, v.style);
            drawBlockLines(v, scanner, *m_target, box, 1, v.lineCount, top + v.top);
            zcItemPainter::DrawUnderline(*v.fmt, *m_target, box, top + m_rowHeight);
        }
        m_target->clearClip();
    }

    // --- pages ---

    float body() const { return m_body; }
    float flowTop() const { return m_flowTop; }
    bool drawing() const { return m_target && m_page >= m_startPage && m_page <= m_endPage; }

    void clipToBody()
    {
        const zcPageState& st = pageState();
        m_target->setClip(0, flowTop(), st.gPageWidth, std::max(0.0f, m_drawnBody));
    }

    void record(qint32 page, qint32 item, qsizetype textPos1, qint32 linesDone, const zcMarkupState& state,
                bool chainOpen)
    {
        if (!layout()) return;
        m_doc.AddPageRecord(page, item, qint32(textPos1), linesDone, chainOpen,
                            qint32(std::nearbyint(state.tagIndentLeft)), qint32(std::nearbyint(state.tagIndentRight)),
                            state.tagAlignment);
        PageRecord& r = m_doc.PageTable().At(page);
        r.ScanState = state;
    }

    void breakPage(qint32 nextItem, qsizetype textPos1, qint32 linesDone, const zcMarkupState& state, bool chainOpen,
                   bool asLast)
    {
        endPage();
        ++m_page;
        if (!layout() && m_page > m_endPage) {
            m_stop = true;
            return;
        }
        if (m_page > std::numeric_limits<qint16>::max())
            throw zcError(6, QStringLiteral("zcDocument"), QStringLiteral("Overflow: more than 32767 pages"));
        record(m_page, nextItem, textPos1, linesDone, state, chainOpen);
        m_pageStartItem = nextItem;
        beginPage(asLast);
    }

    // The body height the page's breaks are decided by: the one under the page's own
    // header and footer or, while the page is tried as the document's last (or laid out
    // tight), the smaller of that and the one under the last-page header and footer, so
    // that what stands on the page fits whichever of them it is drawn with.
    void computeBody()
    {
        const zcPageState& st = pageState();
        const qint16 head = m_doc.HeaderTypeForPage(m_page, false, false);
        const qint16 foot = m_doc.FooterTypeForPage(m_page, false, false);
        m_doc.BeginPageWith(m_page, head, foot);
        m_body = st.gBodyHeight;
        if (m_asLast || m_tight) {
            const qint16 lastHead = m_doc.HeaderTypeForPage(m_page, true, false);
            const qint16 lastFoot = m_doc.FooterTypeForPage(m_page, true, false);
            if (lastHead != head || lastFoot != foot) {
                m_doc.BeginPageWith(m_page, lastHead, lastFoot);
                m_body = std::min(m_body, st.gBodyHeight);
            }
        }
    }

    // Tries the page as the last page (or no longer) from here on.
    void beginAgain(bool asLast)
    {
        if (asLast == m_asLast) return;
        m_asLast = asLast;
        computeBody();
    }

    // Keeps how the page was begun, so that drawing from its record begins it alike.
    void noteBegun()
    {
        if (!layout() || m_page > m_doc.PageTable().UpperBound()) return;
        PageRecord& r = m_doc.PageTable().At(m_page);
        r.BegunAsLast = m_asLast;
        r.Tight = m_tight;
    }

    void beginPage(bool asLast)
    {
        m_y = 0;
        m_placed = false;
        m_asLast = asLast;
        computeBody();
        noteBegun();
        if (drawing()) {
            // Drawn with the header and footer of its kind, the last page with the
            // last-page ones; the flow starts below the header drawn.
            const zcPageState& st = pageState();
            const bool last = m_page == m_doc.PageCount();
            const qint16 head = m_doc.HeaderTypeForPage(m_page, last, true);
            m_doc.BeginPageWith(m_page, head, m_doc.FooterTypeForPage(m_page, last, true));
            m_flowTop = st.gMarginTop + st.gHeaderHeight;
            m_drawnBody = st.gBodyHeight;
            m_drewAny = true;
            m_engine.drawAbsolute(*m_target, m_page);
            if (head >= 0) m_engine.drawHeadFoot(*m_target, m_page, true);
        }
    }

    void endPage()
    {
        if (!drawing()) return;
        m_engine.drawHeadFoot(*m_target, m_page, false);
        m_target->newPage();
    }

    zcLayoutEngine& m_engine;
    zcDocument& m_doc;
    Mode m_mode;
    zcolDocItems& m_items;
    uint64_t m_generation;
    zcDrawTarget* m_target = nullptr;
    qint32 m_startPage = 1;
    qint32 m_endPage = std::numeric_limits<qint32>::max();
    bool m_tight = false;
    bool m_stop = false;
    bool m_aborted = false;
    bool m_drewAny = false;

    qint32 m_page = 1;
    float m_y = 0;
    float m_body = 0;
    bool m_asLast = false;
    float m_flowTop = 0;
    float m_drawnBody = 0;
    bool m_placed = false;
    bool m_chainOpen = false;
    bool m_rowContinues = false;
    bool m_rowBreakAfter = false;
    float m_rowY = 0;
    float m_rowHeight = 0;
    qint32 m_pageStartItem = 1;
    qint32 m_resumeLines = 0;
    qsizetype m_resumePos = 0;
    zcMarkupState m_resumeState;
};

} // namespace

std::function<void()> zcLayoutEngine::setYield(std::function<void()> yield)
{
    return std::exchange(yieldHook(), std::move(yield));
}

namespace {

// Whether a header or footer switched on shows the page total: its height may then
// depend on the total, and the layout is repeated until the total settles.
bool showsPageTotal(zcDocument& doc)
{
    for (int t = Standard_hf; t <= EvenPage_hf; ++t) {
        if (doc.SetHeader(t) && doc.Header(t)->Text().contains(QLatin1String("#pagetotal#"), Qt::CaseInsensitive))
            return true;
        if (doc.SetFooter(t) && doc.Footer(t)->Text().contains(QLatin1String("#pagetotal#"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Passes after which a total that still moves is taken as it stands.
constexpr int MaxTotalPasses = 8;

} // namespace

// One layout pass, the page total fields show being `fieldsTotal` (0: the pages reached
// so far). Answers the page count, or -1 when the document changed under the pass.
qint32 zcLayoutEngine::layOutOnce(qint16 fieldsTotal)
{
    zcPageState& st = pageState();
    m_doc.PageTable().Clear();
    m_doc.PageTable().FieldsTotal = fieldsTotal;
    m_doc.CalcPageMetrics();
    m_doc.PlaceAbsoluteItems();
    Paginator pass(*this, m_doc, Paginator::Mode::Layout);
    pass.layOut(1, false);
    if (pass.aborted()) return -1;
    qint32 last = pass.page();
    float endY = pass.y();
    // The page where the flow ends is drawn with the last-page header and footer. When
    // what stands on it does not fit under them (it was not tried as the last page, or
    // its last block was taller than that body), it is laid out again from its start
    // with room for either, and the flow's new last page takes them.
    const auto lastBody = [&](qint32 page) {
        const qint16 head = m_doc.HeaderTypeForPage(page, true, false);
        const qint16 foot = m_doc.FooterTypeForPage(page, true, false);
        if (head == m_doc.HeaderTypeForPage(page, false, false) && foot == m_doc.FooterTypeForPage(page, false, false))
            return std::numeric_limits<float>::max();
        m_doc.BeginPageWith(page, head, foot);
        return st.gBodyHeight;
    };
    if (m_doc.PageTable().Get(last).Valid && endY > lastBody(last)) {
        Paginator again(*this, m_doc, Paginator::Mode::Layout);
        again.layOut(last, true);
        if (again.aborted()) return -1;
        last = again.page();
        endY = again.y();
    }
    // What is placed at the top of a page even when it does not fit there (a row or an
    // image taller than the body under the last-page header and footer) is not cut off
    // by them when it fits under the page's own: it keeps its page, and the last-page
    // header and footer get one of their own after it. What is taller than even the
    // page's own body is cut at the body's end whichever header and footer stand around
    // it; a page after it would hold nothing but them, so its page stays the last.
    const auto ownBody = [&](qint32 page) {
        m_doc.BeginPageWith(page, m_doc.HeaderTypeForPage(page, false, false),
                            m_doc.FooterTypeForPage(page, false, false));
        return st.gBodyHeight;
    };
    if (endY > lastBody(last) && endY <= ownBody(last)) ++last;
    return last;
}

qint16 zcLayoutEngine::Pages()
{
    zcPageState& st = pageState();
    if (!st.gDocumentChanged && !st.gPageSizeChanged) return m_doc.PageCount();
    // The first pass shows the pages reached so far as the total (a header measured
    // early sees a smaller total); every further pass shows the total of the pass before
    // it, until the total no longer changes. The same document always gets the same
    // pages, and what shows the total is measured with the figure it shows.
    const bool repeat = showsPageTotal(m_doc);
    qint16 fieldsTotal = 0;
    for (int pass = 1;; ++pass) {
        const qint32 count = layOutOnce(fieldsTotal);
        if (count < 0) return m_doc.PageCount();
        const qint16 total = qint16(std::min<qint32>(count, std::numeric_limits<qint16>::max()));
        m_doc.setPageCount(total);
        if (!repeat || total == fieldsTotal || pass >= MaxTotalPasses) {
            // Drawing shows the total this layout was measured with.
            m_doc.PageTable().FieldsTotal = repeat ? fieldsTotal : 0;
            break;
        }
        fieldsTotal = total;
    }
    st.gDocumentChanged = false;
    st.gPageSizeChanged = false;
    return m_doc.PageCount();
}

void zcLayoutEngine::RenderPages(zcDrawTarget& target, qint16& StartPage, qint16& EndPage, bool& Draw,
                                 zePrinterPrintType Pass)
{
    Pages();
    switch (Pass) {
    case TextFlow_pt: {
        if (EndPage < StartPage) return;
        Paginator pass(*this, m_doc, Paginator::Mode::Draw);
        pass.draw(target, std::max<qint32>(1, StartPage), EndPage, Draw);
        break;
    }
    case Absolute_pt:
        if (Draw) drawAbsolute(target, StartPage);
        break;
    case Header_pt:
    case Footer_pt:
        if (Draw) drawHeadFoot(target, StartPage, Pass == Header_pt);
        break;
    }
}

void zcLayoutEngine::DrawPreviewPage(QImage& picture, qint16& Page, float twipsPerPixel)
{
    Pages();
    const zcPageState& st = pageState();
    picture = QImage(std::max(1, int(std::lround(st.gPageWidth / twipsPerPixel))),
                     std::max(1, int(std::lround(st.gPageHeight / twipsPerPixel))), QImage::Format_RGB32);
    picture.fill(Qt::white);
    zcPainterTarget target(picture, twipsPerPixel);
    bool draw = false;
    RenderPages(target, Page, Page, draw, TextFlow_pt);
}

float zcLayoutEngine::AlignRowHeight(qint32 firstItem)
{
    zcolDocItems& items = m_doc.DocumentItems();
    float tallest = 0;
    float stored = 0;
    qint32 last = firstItem;
    for (qint32 i = firstItem; i <= items.Count(); ++i) {
        const auto it = items.Item(i);
        prepare(m_doc, *it);
        float h = 0;
        float rowHeight = 0;
        switch (it->ItemType()) {
        case TextBlock_dot: {
            const auto& tb = static_cast<const zcTextBlock&>(*it);
            h = tb.HeightTwip();
            rowHeight = tb.RowHeight();
            break;
        }
        case Image_dot: {
            const auto& image = static_cast<const zcImage&>(*it);
            h = image.TopTwip() + image.HeightTwip();
            rowHeight = image.RowHeight();
            break;
        }
        default: {
            const auto& fmt = static_cast<const zcFormatBlock&>(*it);
            h = fmt.HeightTwip();
            rowHeight = fmt.RowHeight();
            break;
        }
        }
        if (h > tallest) {
            tallest = h;
            stored = rowHeight;
        }
        last = i;
        if (!it->VAlignNextItem()) break;
    }
    // All cells of a row draw their borders to the same depth.
    for (qint32 i = firstItem; i <= last; ++i) {
        const auto it = items.Item(i);
        switch (it->ItemType()) {
        case TextBlock_dot: static_cast<zcTextBlock&>(*it).setRowHeight(stored); break;
        case Image_dot: static_cast<zcImage&>(*it).setRowHeight(stored); break;
        default: static_cast<zcFormatBlock&>(*it).setRowHeight(stored); break;
        }
    }
    return tallest;
}

bool zcLayoutEngine::RowReachesEnd(qint32 firstItem) const
{
    const zcolDocItems& items = m_doc.DocumentItems();
    qint32 i = firstItem;
    bool more = true;
    while (i <= items.Count() && more) {
        more = items.Item(i)->VAlignNextItem();
        ++i;
    }
    return i >= items.Count();
}

float zcLayoutEngine::KeepChainHeight(qint32 firstItem)
{
    zcolDocItems& items = m_doc.DocumentItems();
    float height = 0;
    bool keep = true;
    bool inRow = false;
    for (qint32 i = firstItem; i <= items.Count() && keep; ++i) {
        const auto it = items.Item(i);
        const bool vAlign = it->VAlignNextItem();
        keep = keepFlag(m_doc, *it);
        if (inRow) {
            if (vAlign) keep = true;
        } else if (vAlign) {
            height += AlignRowHeight(i);
            keep = true;
        } else {
            prepare(m_doc, *it);
            height += it->ItemType() == Image_dot ? static_cast<const zcImage&>(*it).TopTwip() + it->HeightTwip()
                                                  : it->HeightTwip();
        }
        inRow = vAlign;
    }
    return height;
}

float zcLayoutEngine::RemainingLinesHeight(const zcDocItem& block, qint32 linesDone)
{
    const std::vector<float>* heights = nullptr;
    qint32 count = 0;
    if (block.ItemType() == TextBlock_dot) {
        heights = &static_cast<const zcTextBlock&>(block).LineHeights();
        count = static_cast<const zcTextBlock&>(block).LineCount();
    } else if (block.ItemType() != Image_dot) {
        heights = &static_cast<const zcFormatBlock&>(block).LineHeights();
        count = static_cast<const zcFormatBlock&>(block).LineCount();
    }
    float sum = 0;
    if (heights)
        for (qint32 j = std::max(0, linesDone) + 1; j <= count && size_t(j) < heights->size(); ++j)
            sum += (*heights)[size_t(j)];
    return sum;
}

namespace {

// A page is drawn with the header and footer of its kind, the last page with the
// last-page ones (the layout made room for them).
qint16 drawnType(const zcDocument& doc, qint32 page, bool header)
{
    const bool last = page == doc.PageCount();
    return header ? doc.HeaderTypeForPage(page, last, true) : doc.FooterTypeForPage(page, last, true);
}

// The header (footer) block of a page with its page fields filled in, or none.
std::shared_ptr<zcFormatBlock> pageBlock(zcDocument& doc, qint32 page, bool header)
{
    const qint16 type = drawnType(doc, page, header);
    if (type < 0) return {};
    auto block = header ? doc.Header(type) : doc.Footer(type);
    const qint16 total = doc.PageTable().FieldsTotal > 0 ? doc.PageTable().FieldsTotal : doc.PageCount();
    block->SubstituteFields(qint16(page), total, doc.AppName());
    return block;
}

} // namespace

std::shared_ptr<zcFormatBlock> zcLayoutEngine::PageHeaderBlock(qint32 page) { return pageBlock(m_doc, page, true); }

std::shared_ptr<zcFormatBlock> zcLayoutEngine::PageFooterBlock(qint32 page) { return pageBlock(m_doc, page, false); }

void zcLayoutEngine::drawHeadFoot(zcDrawTarget& target, qint32 page, bool header)
{
    const auto block = header ? PageHeaderBlock(page) : PageFooterBlock(page);
    if (!block) return;
    block->GetSize();
    const zcPageState& st = pageState();
    const BlockView v = viewOf(m_doc, block);
    const float top = header ? st.gMarginTop : st.gPageHeight - block->HeightTwip() - st.gMarginBottom;
    const zcTextBox box = zcItemPainter::TextBox(*block, v.style, st.gMarginLeft + block->IndentLeftTwip(),
                                                 st.gPageWidth - block->IndentRightTwip() - st.gMarginRight);
    target.beginItem(header ? zcDrawTarget::HeaderBlock : zcDrawTarget::FooterBlock,
                     header ? drawnType(m_doc, page, true) : drawnType(m_doc, page, false));
    zcItemPainter::DrawBlockBorder(*block, v.style, target, box, top + v.top, block->HeightTwip() - v.top);
    zcLineScanner scanner(*block, v.text, v.style);
    drawBlockLines(v, scanner, target, box, 1, v.lineCount, top + v.top);
    zcItemPainter::DrawUnderline(*block, target, box, top + block->HeightTwip());
}

void zcLayoutEngine::drawAbsolute(zcDrawTarget& target, qint32 page)
{
    const zcPageState& st = pageState();
    const zcPageTable& table = m_doc.PageTable();
    zcolDocItems& items = m_doc.AbsoluteItems();
    auto drawList = [&](const PageRecord& r) {
        for (qint32 k = 0; k < r.AbsCount && size_t(k) < r.AbsItems.size(); ++k) {
            const qint32 index = r.AbsItems[size_t(k)];
            if (index < 1 || index > items.Count()) continue;
            const auto it = items.Item(index);
            target.beginItem(zcDrawTarget::AbsoluteItem, index);
            if (it->ItemType() == Image_dot) {
                const auto& image = static_cast<const zcImage&>(*it);
                zcItemPainter::DrawImage(image, target, image.ReflowOffset() + image.TopTwip() + st.gMarginTop);
                continue;
            }
            const auto block = std::static_pointer_cast<zcFormatBlock>(it);
            block->GetSize();
            const BlockView v = viewOf(m_doc, block);
            const float top = block->TopTwip() + st.gMarginTop + block->ReflowOffset();
            const float limit = block->MaxHeightTwip() > 0 ? block->MaxHeightTwip() : block->HeightTwip();
            const float bottom = st.gPageHeight - top >= limit ? top + limit : st.gPageHeight - st.gMarginBottom;
            const zcTextBox box = zcItemPainter::TextBox(*block, v.style, st.gMarginLeft + block->IndentLeftTwip(),
                                                         st.gPageWidth - block->IndentRightTwip() - st.gMarginRight);
            // Only the lines that fit above the limit.
            qint32 last = 0;
            float y = top;
            while (last < v.lineCount && y + lineHeight(v, last + 1) <= bottom + 0.5f) y += lineHeight(v, ++last);
            zcItemPainter::DrawBlockBorder(*block, v.style, target, box, top, bottom - top);
            zcLineScanner scanner(*block, v.text, v.style);
            if (last > 0) drawBlockLines(v, scanner, target, box, 1, last, top);
            if (last >= v.lineCount) zcItemPainter::DrawUnderline(*block, target, box, bottom);
        }
    };
    drawList(table.At(0));
    if (page >= 1 && page <= table.UpperBound()) drawList(table.At(page));
}
