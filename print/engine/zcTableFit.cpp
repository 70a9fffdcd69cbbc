// Table column fitting: columns sized by their content and spread over the available
// width.
#include "print/engine/zcLayoutEngine.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"

#include <QtGlobal>
#include <cmath>
#include <vector>

namespace {

// One cell of the table. FullWidth holds the measured content width until the last loop of
// Table_BestFit overwrites it with the cell's final width. Column is the 1-based first column the
// cell covers, and the cell is Span columns wide.
struct FitCell {
    qint32 ItemType = 0;
    QString TemplateKey;
    qint32 Item = 0;
    float CellLeft = 0;
    float FullWidth = 0;
    bool NoWrap = false;
    float Overhead = 0;
    qint32 Column = 0;
    qint32 Span = 1;
};

// Per-column figures, indexed from 1 to the column count with slot 0 unused. Need is the widest
// span-1 cell with its overhead, and NoWrapNeed is the widest of those that cannot wrap. Spread is
// the difference between the widest and narrowest content, and SpanNeed is what spanning cells ask
// beyond the columns' own needs.
struct FitColumn {
    float Left = 0;
    float Need = 0;
    bool Fixed = false;
    float NoWrapNeed = 0;
    float WidestText = 0;
    float NarrowestText = 0;
    float Spread = 0;
    float SpanNeed = 0;
};

// Horizontal room a block takes besides its text: the border margin on both sides, plus the border
// line, converted from measuring-device pixels to twips, on each side its style flags draw.
float borderOverhead(const zcFormatBlock& block, int style)
{
    float overhead = 2 * block.BorderMarginTwip();
    if (block.ShowBorder()) {
        const float side = float(block.BorderLine()) * measureDevice().twipsPerPixelX();
        if (style & fbsLeft) overhead += side;
        if (style & fbsRight) overhead += side;
    }
    return overhead;
}

// Fills in the cell's width, overhead and span from the item's kind, and reports through vAlign
// whether the next item continues the same row. Text without a space counts as unable to wrap, and
// a span below 1 becomes 1.
void MeasureCell(const zcDocument& doc, const zcDocItem& item, FitCell& cell, bool& vAlign)
{
    cell.ItemType = item.ItemType();
    vAlign = item.VAlignNextItem();
    switch (item.ItemType()) {
    case TextBlock_dot: {
        const auto& tb = static_cast<const zcTextBlock&>(item);
        const auto tmpl = doc.TemplateFor(tb.Template());
        const int style = tb.BorderStyle() == fbsUseTemplate ? tmpl->BorderStyle() : tb.BorderStyle();
        cell.Overhead = borderOverhead(*tmpl, style);
        cell.Span = tmpl->ColumnSpan();
        cell.FullWidth = float(tb.TotalLineWidth());
        cell.NoWrap = !tb.Text().contains(u' ');
        cell.TemplateKey = tb.Template();
        break;
    }
    case Image_dot: {
        const auto& image = static_cast<const zcImage&>(item);
        cell.Overhead = image.WidthTwip() - image.PictureWidthTwip();
        cell.Span = image.ColumnSpan();
        cell.FullWidth = image.PictureWidthTwip();
        cell.NoWrap = true;
        break;
    }
    default: {
        const auto& fmt = static_cast<const zcFormatBlock&>(item);
        cell.Overhead = borderOverhead(fmt, fmt.BorderStyle());
        cell.Span = fmt.ColumnSpan();
        cell.FullWidth = float(fmt.TotalLineWidth());
        cell.NoWrap = !fmt.Text().contains(u' ');
        break;
    }
    }
    cell.Span = std::max<qint32>(1, cell.Span);
}

// Index just past the row that starts at first, stepping over every item that aligns with its next
// one.
qint32 IndexAfterRow(const zcolDocItems& items, qint32 first)
{
    qint32 i = first + 1;
    while (i <= items.Count() && items.Item(i - 1)->VAlignNextItem()) ++i;
    return i;
}

// Writes a cell's final left and width, converted from twips to the page's scale mode. A text
// block sizes its template, and sized collects "<key>" marks so that a template shared by several
// cells takes the geometry of the first such cell only. An image takes only its left.
void ApplyCellGeometry(zcDocument& doc, zcDocItem& item, float left, float width, QString& sized)
{
    const int scale = pageState().gScaleMode;
    const float l = ConvertFromTwips(scale, left);
    const float w = ConvertFromTwips(scale, width);
    switch (item.ItemType()) {
    case TextBlock_dot: {
        const auto& tb = static_cast<const zcTextBlock&>(item);
        const QString mark = u'<' + tb.Template() + u'>';
        if (sized.contains(mark, Qt::CaseSensitive)) return;
        const auto tmpl = doc.TemplateFor(tb.Template());
        tmpl->setIndentLeft(l);
        tmpl->setWidth(w);
        sized += mark;
        break;
    }
    case Image_dot: static_cast<zcImage&>(item).setLeft(l); break;
    case FormatBlock_dot:
    case TemplateBlock_dot: {
        auto& fmt = static_cast<zcFormatBlock&>(item);
        fmt.setIndentLeft(l);
        fmt.setWidth(w);
        break;
    }
    default: break;
    }
}

} // namespace

// The same fit with a column gap of 0.
qint16 zcLayoutEngine::Table_BestFit(qint32 lItem)
{
    float gap = 0;
    return Table_BestFit(lItem, gap);
}

// Returns 0 on success and -1 when lItem lies outside the items. Returns -2 when lItem is not the
// first item of a row, and -3 when no column is found or the columns cannot fit the available
// width. sColumnGap comes in the page's scale mode and goes back to the caller in twips.
qint16 zcLayoutEngine::Table_BestFit(qint32 lItem, float& sColumnGap)
{
    zcolDocItems& items = m_doc.DocumentItems();
    const qint32 n = items.Count();
    if (lItem < 1 || lItem > n) return -1;
    if (lItem > 1 && items.Item(lItem - 1)->VAlignNextItem()) return -2;
    if (!std::isfinite(sColumnGap) || sColumnGap < 0)
        throw zcError(zcError::InvalidPropertyValue, QStringLiteral("zcPrinter"),
                      QStringLiteral("Invalid property value: column gap"));
    Pages();

    // The row at lItem sets the table's column count as the sum of its cells' spans.
    std::vector<FitCell> cells;
    qint32 columns = 0;
    qint32 i = lItem;
    for (; i <= n; ++i) {
        FitCell cell;
        bool vAlign = false;
        MeasureCell(m_doc, *items.Item(i), cell, vAlign);
        cell.Item = i;
        cell.Column = columns + 1;
        columns += cell.Span;
        cells.push_back(cell);
        if (!vAlign) {
            ++i;
            break;
        }
    }
    // Every later row up to the document's end is checked. Only a row whose spans add up exactly
    // to the column count joins the table; with 3 columns, a row of spans 1 and 1 ends at 2 and is
    // left out. Rows that do not match are skipped without ending the scan.
    while (i <= n) {
        const qint32 rowStart = i;
        std::vector<FitCell> row;
        qint32 used = 0;
        bool takes = false;
        for (;;) {
            FitCell cell;
            bool vAlign = false;
            MeasureCell(m_doc, *items.Item(i), cell, vAlign);
            cell.Item = i;
            cell.Column = used + 1;
            used += cell.Span;
            row.push_back(cell);
            if (!vAlign) {
                ++i;
                takes = used == columns;
                break;
            }
            if (used >= columns) {
                // Reaches or passes the column count while it goes on: not a row of this table.
                i = IndexAfterRow(items, rowStart);
                break;
            }
            if (++i > n) {
                takes = true; // cut off by the document's end, within the columns
                break;
            }
        }
        if (takes) cells.insert(cells.end(), row.begin(), row.end());
    }
    if (columns < 1) return -3;

    std::vector<FitColumn> cols(size_t(columns) + 1);
    // Only span-1 cells measure a column; spanning cells are handled after the columns' own needs
    // are known.
    for (const FitCell& c : cells) {
        if (c.Span != 1 || c.Column < 1 || c.Column > columns) continue;
        FitColumn& col = cols[size_t(c.Column)];
        const float need = c.Overhead + c.FullWidth;
        col.Need = std::max(col.Need, need);
        col.WidestText = std::max(col.WidestText, c.FullWidth);
        // A NarrowestText of 0 stands for not yet set, so a zero-width cell never holds it.
        if (col.NarrowestText == 0 || col.NarrowestText > c.FullWidth) col.NarrowestText = c.FullWidth;
        // A cell that cannot wrap makes its column fixed at that cell's full need.
        if (c.NoWrap && need > col.NoWrapNeed) {
            col.NoWrapNeed = need;
            col.Fixed = true;
        }
    }
    for (qint32 k = 1; k <= columns; ++k)
        cols[size_t(k)].Spread = cols[size_t(k)].WidestText - cols[size_t(k)].NarrowestText;
    // A spanning cell wider than the summed needs of its columns adds the whole shortfall to each
    // of them, not a share. For example, columns needing 1000 and 1500 under a 3000-wide cell get
    // SpanNeed 1500 and 2000.
    for (const FitCell& c : cells) {
        if (c.Span <= 1) continue;
        const qint32 last = std::min(columns, c.Column + c.Span - 1);
        float sum = 0;
        for (qint32 k = c.Column; k <= last; ++k) sum += cols[size_t(k)].Need;
        if (c.FullWidth > sum)
            for (qint32 k = c.Column; k <= last; ++k)
                cols[size_t(k)].SpanNeed =
                    std::max(cols[size_t(k)].SpanNeed, cols[size_t(k)].Need + (c.FullWidth - sum));
    }
    // Only a column whose contents vary in width takes the spanning need and becomes fixed.
    for (qint32 k = 1; k <= columns; ++k) {
        FitColumn& col = cols[size_t(k)];
        if (col.Spread > 0 && col.SpanNeed > 0) {
            col.Need = col.SpanNeed;
            col.Fixed = true;
        }
    }
    // The last column is always flexible, so it takes up whatever room the others leave.
    cols[size_t(columns)].Fixed = false;

    sColumnGap = ConvertToTwips(pageState().gScaleMode, sColumnGap);
    const float gap = sColumnGap;
    float fixedSum = 0;
    float flexSum = 0;
    for (qint32 k = 1; k <= columns; ++k) {
        const FitColumn& col = cols[size_t(k)];
        if (col.Fixed) {
            fixedSum += col.NoWrapNeed;
            flexSum += col.Need - col.NoWrapNeed;
        } else {
            flexSum += col.Need;
        }
    }
    const float available = pageState().gAvailableWidth;
    const float free = available - fixedSum - gap * float(columns - 1);
    // The fixed parts and the gaps must fit together: a negative free room would give the
    // flexible columns negative widths and push the last one past the margin.
    if (fixedSum > available || free < 0) return -3;
    std::vector<float> width(size_t(columns) + 1, 0.0f);
    if (flexSum > 0) {
        // Fixed columns keep NoWrapNeed and stretch only their extra need; flexible columns scale
        // whole. Example: available 9000, gap 200, a fixed column of Need and NoWrapNeed 2000,
        // then flexible columns of 3000 and 1000. Free is 9000-2000-400 = 6600 and the ratio is
        // 6600/4000 = 1.65. The widths come to 2000, 4950 and 1650, which with the two gaps fill
        // 9000.
        const float ratio = free / flexSum;
        for (qint32 k = 1; k <= columns; ++k) {
            const FitColumn& col = cols[size_t(k)];
            width[size_t(k)] =
                col.Fixed
                    ? (col.Need == col.NoWrapNeed ? col.Need : col.NoWrapNeed + ratio * (col.Need - col.NoWrapNeed))
                    : ratio * col.Need;
        }
    } else if (fixedSum > 0) {
        // With no flexible need, the columns share the free room in proportion to their needs.
        const float ratio = free / fixedSum;
        for (qint32 k = 1; k <= columns; ++k) width[size_t(k)] = ratio * cols[size_t(k)].Need;
    } else {
        // No column needs anything: they share the room equally.
        for (qint32 k = 1; k <= columns; ++k) width[size_t(k)] = free / float(columns);
    }
    // Column lefts count from the table's start, with one gap after each column.
    float left = 0;
    for (qint32 k = 1; k <= columns; ++k) {
        cols[size_t(k)].Left = left;
        left += width[size_t(k)] + gap;
    }
    QString sized;
    // Each cell spans the summed widths of its columns; the gaps between spanned columns are not
    // added.
    for (FitCell& c : cells) {
        const qint32 last = std::min(columns, c.Column + c.Span - 1);
        c.CellLeft = cols[size_t(c.Column)].Left;
        float w = 0;
        for (qint32 k = c.Column; k <= last; ++k) w += width[size_t(k)];
        c.FullWidth = w;
        ApplyCellGeometry(m_doc, *items.Item(c.Item), c.CellLeft, c.FullWidth, sized);
    }
    return 0;
}
