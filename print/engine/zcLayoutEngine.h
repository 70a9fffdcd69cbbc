#pragma once
// The layout engine of the print component, over one document: the layout pass (Pages),
// the drawing pass (RenderPages) on any drawing target, the preview page picture, and
// the table column fitting. zcPrinter forwards its methods of the same names here.
//
// One paginator serves both passes: the layout pass runs it without drawing and records
// every page start; the drawing pass runs it from the record of the first page to draw,
// so the pages drawn are always the pages counted.

#include "print/engine/zcDrawTarget.h"
#include "print/engine/zcEngineEnums.h"

#include <QImage>
#include <QtGlobal>
#include <functional>
#include <memory>

class zcDocument;
class zcDocItem;
class zcFormatBlock;

class zcLayoutEngine {
public:
    explicit zcLayoutEngine(zcDocument& document) : m_doc(document) {}

    // Lays the document out when it is marked changed; answers the page count.
    qint16 Pages();

    // Draws pages StartPage..EndPage of one pass on the target. Draw is the caller's flag:
    // pass it false; it is true afterwards when any page was drawn. The text-flow pass
    // draws each page whole (absolute items, header, flow, footer) and advances the
    // printer after every page.
    void RenderPages(zcDrawTarget& target, qint16& StartPage, qint16& EndPage, bool& Draw,
                     zePrinterPrintType Pass = TextFlow_pt);

    // Renders one page into a picture the size of the paper at `twipsPerPixel` (the
    // screen's, zcScreenScale), white, with only that page drawn on it.
    void DrawPreviewPage(QImage& picture, qint16& Page, float twipsPerPixel);

    // Sizes the columns of the table whose first row starts at item lItem (1-based) by
    // their content. 0 done; -1 no such item; -2 lItem does not start a row; -3 the
    // parts that cannot shrink do not fit (nothing written back). The gap is read in the
    // document's unit and holds twips afterwards.
    qint16 Table_BestFit(qint32 lItem);
    qint16 Table_BestFit(qint32 lItem, float& sColumnGap);

    // Companions of the passes.
    float KeepChainHeight(qint32 firstItem);
    float AlignRowHeight(qint32 firstItem);
    bool RowReachesEnd(qint32 firstItem) const;
    static float RemainingLinesHeight(const zcDocItem& block, qint32 linesDone);
    std::shared_ptr<zcFormatBlock> PageHeaderBlock(qint32 page);
    std::shared_ptr<zcFormatBlock> PageFooterBlock(qint32 page);

    // How the layout pass lets the event loop run between items (the preview's progress
    // display); by default (empty) the Qt event loop, at most every few milliseconds.
    // Tests install their own; returns the one it replaces.
    static std::function<void()> setYield(std::function<void()> yield);

    // One page's absolute items (every-page items first) and its header or footer, as the
    // passes of RenderPages draw them.
    void drawAbsolute(zcDrawTarget& target, qint32 page);
    void drawHeadFoot(zcDrawTarget& target, qint32 page, bool header);

private:
    qint32 layOutOnce(qint16 fieldsTotal);

    zcDocument& m_doc;
};
