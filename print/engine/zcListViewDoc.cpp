/*
 * Turns a QTreeWidget list view into document items, either as a table with one header row and one
 * row per item, or as report-style records where each column becomes a label beside its value. The
 * gaps and margin are converted to twips and the document is switched to twip units first. Each
 * distinct column 0 icon is then stored once in the document's image bank. Next, templates are
 * defined per column and text blocks are added against them. The added items start at First, which
 * goes to the best-fit callback with the column gap in twips.
 */
#include "print/engine/zcListViewDoc.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace {

// The grey of the table layout's header cells, RGB(196, 196, 196).
constexpr qint32 HeaderShading = 196 + 196 * 256 + 196 * 65536;
// Space between a record's value and its border, in twips.
constexpr float RecordValueMargin = 60;

// Pairs an icon's cache key, which tells identical icons apart, with the image-bank key it was
// stored under.
struct SmallIcon {
    qint64 cacheKey;
    QString key;
};

// Font size in points; a font set in pixels is converted through the widget's logical vertical
// DPI, e.g. 16 px at 96 dpi gives 12 points.
float pointSize(const QFont& font, const QWidget& widget)
{
    if (font.pointSizeF() > 0) return float(font.pointSizeF());
    return float(font.pixelSize()) * 72.0f / float(widget.logicalDpiY());
}

} // namespace

void zcListViewDoc::ListView_Document(zcDocument& doc, QObject* lvList, bool bReportStyle, float& sColumnGap,
                                      float& sRowGap, float& BorderMargin, const BestFit& bestFit)
{
    // The three lengths are converted from the current unit before it is switched to twips, and
    // this happens even when the function returns early below, so the caller gets twips back in
    // every case.
    const int m = doc.ScaleMode();
    doc.setScaleMode(eTwip);
    sColumnGap = ConvertToTwips(m, sColumnGap);
    sRowGap = ConvertToTwips(m, sRowGap);
    BorderMargin = ConvertToTwips(m, BorderMargin);
    // Index the first added item will get; best fit starts from it.
    const qint32 First = doc.DocumentItems().Count() + 1;

    auto* lv = qobject_cast<QTreeWidget*>(lvList);
    // Only a tree widget with a visible header is laid out, since the header texts become the
    // header cells or record labels.
    if (!lv || lv->isHeaderHidden()) return;
    const QString N = lv->objectName();
    const QFont font = lv->font();
    const QString fontName = font.family();
    const float fontSize = pointSize(font, *lv);
    zcMeasureDevice& printer = measureDevice();
    zcFontSpec face = printer.font();
    face.name = fontName;
    printer.setFont(face);

    const int n = lv->columnCount();
    // Nothing to lay out, and nothing to divide the width among.
    if (n < 1) return;
    const QTreeWidgetItem* headers = lv->headerItem();
    const int itemCount = lv->topLevelItemCount();

    // The small-icon list: the distinct icons of column 0, in item order.
    std::vector<SmallIcon> icons;
    // Indexed by 1-based row; rows without an icon keep an empty key.
    std::vector<QString> itemIcon(size_t(itemCount) + 1);
    for (int r = 1; r <= itemCount; ++r) {
        const QIcon icon = lv->topLevelItem(r - 1)->icon(0);
        if (icon.isNull()) continue;
        auto found =
            std::find_if(icons.begin(), icons.end(), [&](const SmallIcon& s) { return s.cacheKey == icon.cacheKey(); });
        if (found == icons.end()) {
            // Keys are numbered in order of first appearance, e.g. the second distinct icon of
            // list "lv" gets "lvSmallIcon2"; an image already in the bank under that key is kept,
            // not replaced.
            icons.push_back({icon.cacheKey(), N + QStringLiteral("SmallIcon") + QString::number(icons.size() + 1)});
            found = icons.end() - 1;
            const QSize size = lv->iconSize().isValid() ? lv->iconSize() : QSize(16, 16);
            if (!doc.ImageBank().Exists(found->key)) doc.AddBankImage(found->key, icon.pixmap(size).toImage());
        }
        itemIcon[size_t(r)] = found->key;
    }
    const bool hasIcons = !icons.empty();
    float Wi = 0;
    // Wi is the widest icon in twips, the width reserved for the icon column; 0 when there are
    // none.
    for (const SmallIcon& s : icons) Wi = std::max(Wi, doc.ImageBank().Item(s.key)->WidthTwip());

    auto head = [&](int c) { return N + QStringLiteral("Head") + QString::number(c); };
    auto item = [&](int c) { return N + QStringLiteral("Item") + QString::number(c); };
    auto tmpl = [&](const QString& key) { return doc.TemplateFor(key); };
    auto addText = [&](const QString& text, const QString& templateKey, const QString& key) {
        doc.AddTextBlock(text, templateKey, false, true, false, key, std::nullopt, std::nullopt, false, true);
    };
    auto addIcon = [&](int r) {
        doc.AddImage(false, std::nullopt, {}, itemIcon[size_t(r)], true,
                     N + QStringLiteral("Icon") + QString::number(r));
        return doc.DocumentItems().RecentImage();
    };
    const float available = pageState().gAvailableWidth;

    if (!bReportStyle) {
        // Equal width per column after the gaps: available 9000, 3 columns and gap 150 give (9000
        // - 300) / 3 = 2900 twips each.
        const float Wc = (available - float(n - 1) * sColumnGap) / float(n);
        float x = 0;
        for (int c = 1; c <= n; ++c) {
            doc.AddTemplateBlock(fontName, fontSize, head(c), true, false, false, 0, eLeft, x, 0, Wc, true, true);
            // Column 1 stays at x = 0 while later columns are pushed right by Wi + gap. The first
            // item's text is indented by that same amount instead. With icons, head 1 spans both
            // the icon and text columns.
            if (c == 1) x = Wi + sColumnGap;
            const auto h = tmpl(head(c));
            h->setShowBorder(true);
            h->setBorderMargin(BorderMargin);
            h->setBorderShading(HeaderShading);
            doc.AddTemplateBlock(fontName, fontSize, item(c), false, false, false, 0, eLeft, x, 0, Wc, true, true);
            tmpl(item(c))->setTop(sRowGap);
            x = x + Wc + sColumnGap;
        }
        if (hasIcons) tmpl(head(1))->setColumnSpan(2);
        tmpl(head(n))->setVAlignNextItem(false);
        tmpl(item(1))->setIndentLeft(Wi + sColumnGap);
        tmpl(item(n))->setVAlignNextItem(false);
        for (int c = 1; c <= n; ++c) addText(headers->text(c - 1), head(c), {});
        for (int r = 1; r <= itemCount; ++r) {
            const QTreeWidgetItem* row = lv->topLevelItem(r - 1);
            for (int c = 1; c <= n; ++c) {
                // The icon precedes the first cell of its row and gets the same top gap.
                if (c == 1 && hasIcons) addIcon(r)->setTop(sRowGap);
                addText(row->text(c - 1), item(c), N + u'I' + QString::number(r) + u'S' + QString::number(c));
            }
        }
    } else {
        zcFontSpec bold = printer.font();
        const bool wasBold = bold.bold;
        bold.bold = true;
        // Labels are measured in bold and the previous bold setting is restored afterwards, so L
        // fits the widest header: BorderMargin 60 and widest 1200 give L = 1320, and with
        // available 9000 and gap 150, V = 7530.
        printer.setFont(bold);
        float widest = 0;
        for (int c = 1; c <= n; ++c) widest = std::max(widest, printer.textWidth(headers->text(c - 1)));
        bold.bold = wasBold;
        printer.setFont(bold);
        const float L = 2 * BorderMargin + widest;
        const float V = available - L - sColumnGap;

        for (int c = 1; c <= n; ++c) {
            doc.AddTemplateBlock(fontName, fontSize, head(c), true, false, false, 0, eLeft, 0, 0, L, true, true);
            const auto h = tmpl(head(c));
            h->setBorderMargin(BorderMargin);
            h->setTop(sRowGap);
            doc.AddTemplateBlock(fontName, fontSize, item(c), false, false, false, 0, eLeft, L + sColumnGap, 0, V,
                                 false, false);
            const auto v = tmpl(item(c));
            v->setBorderMargin(RecordValueMargin);
            // Every row of a record starts a little below the one before, label and
            // value alike; from the second row on the value also spans the icon column
            // of the first, so that all rows have as many columns.
            v->setTop(sRowGap);
            if (hasIcons && c >= 2) v->setColumnSpan(2);
        }
        // The first value is indented past the label, the icon and two gaps, so its text starts
        // right of the icon placed at L.
        if (hasIcons) tmpl(item(1))->setIndentLeft(Wi + L + 2 * sColumnGap);

        for (int r = 1; r <= itemCount; ++r) {
            const QTreeWidgetItem* row = lv->topLevelItem(r - 1);
            for (int c = 1; c <= n; ++c) {
                if (c == 1) {
                    // The first label of each record is added without a key, unlike the later
                    // labels, which are keyed N, I, row, H, column.
                    addText(headers->text(0), head(1), {});
                    if (hasIcons) {
                        const auto icon = addIcon(r);
                        icon->setLeft(L);
                        icon->setTop(sRowGap);
                        icon->setBorderMargin(RecordValueMargin);
                    }
                    addText(row->text(0), item(1), {});
                } else {
                    const QString rc = N + u'I' + QString::number(r);
                    addText(headers->text(c - 1), head(c), rc + u'H' + QString::number(c));
                    addText(row->text(c - 1), item(c), rc + u'S' + QString::number(c));
                }
            }
        }
    }

    // Reached only when the list was laid out; the gap passed is in twips.
    if (bestFit) bestFit(doc, First, sColumnGap);
}
