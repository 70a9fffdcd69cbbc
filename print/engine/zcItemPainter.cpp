/*
 * Draws one item on a zcDrawTarget in twips. Each text segment is walked twice with the same
 * markup walk. The first walk measures its width and counts its blanks, and the second draws each
 * character at a position chosen by the segment's alignment. TextBox and TopInset give the text
 * its room inside a block's border. DrawBlockBorder and DrawImage fill a zcBorderBox and hand it
 * to DrawBorder, which shades the box and draws the sides its style bits select. DrawImage takes
 * its positions from the shared page state's margins, page width and available width.
 */
#include "print/engine/zcItemPainter.h"

#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"

#include <QtGlobal>
#include <cmath>

namespace {

// What the measuring walk learns of one segment. The counts of leading and trailing blanks are
// kept apart so that justification spreads its slack only over the blanks and characters between
// them.
struct SegmentText {
    float width = 0; // on the target
    int visible = 0;
    int blanks = 0;
    int leadingBlanks = 0;
    int trailingBlanks = 0;
};

// Font and colour are set together, whichever of them a tag changed.
void applyFont(zcDrawTarget& target, const zcMarkupState& state)
{
    target.setFont(state.font);
    target.setTextColor(state.color);
}

// Walks a segment's characters with its tags applied, as the scanner saw them.
template <class Visit>
void walkSegment(const zcFormatBlock& block, const QString& text, const zcScanSegment& seg, zcDrawTarget& target,
                 Visit&& visit)
{
    // Starts from the markup in force at the segment's start, so a segment can be walked without
    // scanning the text before it.
    zcMarkupState state = seg.startState;
    applyFont(target, state);
    zcLineScanner::TagEnd tagEnd;
    for (qsizetype p = seg.start; p < seg.end; ++p) {
        const QChar c = text[p];
        if (c == u'<') {
            bool force = false;
            const zcFontSpec font = state.font;
            const qint32 color = state.color;
            // A non-negative answer is where the tag ends: p = g and the loop's ++p resume at g +
            // 1. A negative answer leaves the '<' to be visited as a plain character.
            const qsizetype g = zcLineScanner::ApplyTag(text, p, block, state, force, tagEnd);
            if (g >= 0) {
                // The target is only touched on a real change, since a tag may leave both font and
                // colour as they were.
                if (!(font == state.font) || color != state.color) applyFont(target, state);
                p = g;
                continue;
            }
        }
        // Line breaks take no width and are never drawn.
        if (c == u'\r' || c == u'\n') continue;
        visit(c);
    }
}

} // namespace

zcTextBox zcItemPainter::TextBox(const zcFormatBlock& block, zeFormatBorderStyleEnum style, float boxLeft,
                                 float boxRight)
{
    // Without a shown border the text spans the whole box. For example, a 1-pixel border at 15
    // twips per pixel with a 60-twip margin and both side bits set gives left = boxLeft + 75 and
    // right = boxRight - 75.
    zcTextBox box{boxLeft, boxRight, boxLeft, boxRight};
    // The same insets as the measured line width: border lines and margin only where a
    // border is shown.
    if (block.ShowBorder()) {
        const float side = measureDevice().twipsPerPixelX() * float(block.BorderLine());
        if (style & fbsLeft) box.left += side;
        if (style & fbsRight) box.right -= side;
        box.left += block.BorderMarginTwip();
        box.right -= block.BorderMarginTwip();
    }
    return box;
}

float zcItemPainter::TopInset(const zcFormatBlock& block, zeFormatBorderStyleEnum style)
{
    // The margin counts even when no border is shown, unlike in TextBox. The top line's thickness
    // counts only when a border with a top side is shown.
    float inset = block.BorderMarginTwip();
    if (block.ShowBorder() && (style & fbsTop)) inset += measureDevice().twipsPerPixelY() * float(block.BorderLine());
    return inset;
}

void zcItemPainter::DrawLine(const zcFormatBlock& block, const QString& text, const zcScanLine& line,
                             zcDrawTarget& target, const zcTextBox& box, float y)
{
    for (const zcScanSegment& seg : line.segments) {
        const float indentLeft = seg.startState.tagIndentLeft;
        const float indentRight = seg.startState.tagIndentRight;
        // The room between the segment's tag indents; centring and justification spread against
        // it.
        const float W = box.right - box.left - indentLeft - indentRight;
        // A tab segment aligns by the alignment it starts with, relative to the point box.left +
        // indentLeft. Any other segment aligns by the alignment in force at its end.
        const zePrinterAlign align = seg.startState.tabFlag ? seg.startState.tagAlignment : seg.endState.tagAlignment;

        SegmentText t;
        bool inLead = true;
        // This walk only measures. The drawing walk below applies the same tags, so the widths it
        // meets match these.
        walkSegment(block, text, seg, target, [&](QChar c) {
            t.width += target.charWidth(c);
            ++t.visible;
            if (c == u' ') {
                ++t.blanks;
                ++t.trailingBlanks;
                if (inLead) ++t.leadingBlanks;
            } else {
                inLead = false;
                t.trailingBlanks = 0;
            }
        });
        if (inLead) t.trailingBlanks = 0; // all blanks: counted once, as leading

        const float w = t.width;
        float x = box.left + indentLeft;
        float blankExtra = 0;
        float charExtra = 0;
        switch (align) {
        case eCentre:
            // For a tab, the text is centred on the indent point itself rather than within W.
            // Otherwise a width of 600 centred in a W of 3000 starts 1200 past box.left +
            // indentLeft.
            x = seg.startState.tabFlag ? box.left + indentLeft - w / 2 : box.left + indentLeft + (W - w) / 2;
            break;
        case eRight: x = seg.startState.tabFlag ? box.left + indentLeft - w : box.right - indentRight - w; break;
        case eJustify:
            // Lines that end a paragraph, a segment or the text stay left aligned.
            if (!seg.forced && !seg.lineEnd && line.counted) {
                const float slack = W - w;
                const int trimmed = t.visible - t.leadingBlanks - t.trailingBlanks;
                const int blanks = std::max(0, t.blanks - t.leadingBlanks - t.trailingBlanks);
                const float blankWidth = target.charWidth(u' ');
                bool perChar = blanks == 0;
                if (blanks > 0) {
                    // The slack per blank is taken as a whole number and decides the mode. When
                    // each blank would grow by more than three blank widths, the slack goes to the
                    // characters instead. For example, slack 900 over 2 blanks gives 450 per
                    // blank; with a 100-twip blank, 300 < 450, so the slack is spread per
                    // character.
                    const long perBlank = std::lround(slack) / blanks;
                    perChar = 3 * blankWidth < float(perBlank);
                }
                if (perChar) {
                    // A blank weighs three gaps. A single character or a line of blanks
                    // has no gap to spread over and stays as it is.
                    const int gaps = (trimmed - 1) + 2 * blanks;
                    if (gaps > 0) {
                        charExtra = slack / float(gaps);
                        blankExtra = 3 * charExtra;
                    }
                } else {
                    // Otherwise only blanks grow, each by an equal share of the slack.
                    blankExtra = slack / float(blanks);
                }
            }
            break;
        default: break;
        }
        walkSegment(block, text, seg, target, [&](QChar c) {
            // The next position comes from the character's own width, widened by the justification
            // extra for its kind.
            const float next = x + target.charWidth(c);
            target.drawChar(x, y, c);
            x = next + (c == u' ' ? blankExtra : charExtra);
        });
    }
    // The UnderlineAll rule is drawn only under counted lines, at their bottom, across the first
    // segment's indented width.
    if (block.UnderlineAll() > 0 && line.counted && !line.segments.empty()) {
        const zcMarkupState& s = line.segments.front().startState;
        const float left = box.left + s.tagIndentLeft;
        const float W = box.right - box.left - s.tagIndentLeft - s.tagIndentRight;
        target.drawLine(left, y + line.height, left + W, y + line.height, block.UnderlineAll(), block.BorderColor());
    }
}

void zcItemPainter::DrawBlockBorder(const zcFormatBlock& block, zeFormatBorderStyleEnum style, zcDrawTarget& target,
                                    const zcTextBox& box, float top, float height)
{
    if (!block.ShowBorder()) return;
    zcBorderBox b;
    b.top = top;
    // The border takes the outer box edges, not the narrowed text edges, so the border lines and
    // margin lie inside it.
    b.left = box.boxLeft;
    b.width = box.boxRight - box.boxLeft;
    b.height = height;
    b.lineWidth = block.BorderLine();
    b.color = block.BorderColor();
    b.shading = block.BorderShading();
    b.style = style;
    DrawBorder(target, b);
}

void zcItemPainter::DrawUnderline(const zcFormatBlock& block, zcDrawTarget& target, const zcTextBox& box, float bottom)
{
    if (block.Underline() > 0)
        target.drawLine(box.left, bottom, box.left + (box.boxRight - box.boxLeft), bottom, block.Underline(),
                        block.BorderColor());
}

void zcItemPainter::DrawBorder(zcDrawTarget& target, const zcBorderBox& box)
{
    // The shading starts one target pixel below the top and is one pixel shorter, so it still ends
    // at the bottom edge but leaves the top row unfilled.
    const float P = target.twipsPerPixelY();
    if (box.shading != -1) target.fillRect(box.left, box.top + P, box.width, box.height - P, box.shading);
    // A zero line width draws no side, whatever the style bits ask for.
    if (box.lineWidth > 0) {
        if (box.style & fbsTop)
            target.drawLine(box.left, box.top, box.left + box.width, box.top, box.lineWidth, box.color);
        if (box.style & fbsBottom)
            target.drawLine(box.left, box.top + box.height, box.left + box.width, box.top + box.height, box.lineWidth,
                            box.color);
        if (box.style & fbsLeft)
            target.drawLine(box.left, box.top, box.left, box.top + box.height, box.lineWidth, box.color);
        if (box.style & fbsRight)
            target.drawLine(box.left + box.width, box.top, box.left + box.width, box.top + box.height, box.lineWidth,
                            box.color);
    }
}

void zcItemPainter::DrawImage(const zcImage& image, zcDrawTarget& target, float y)
{
    // The page metrics in the shared state must be current before an image is placed.
    const zcPageState& st = pageState();
    float PW = image.PictureWidthTwip();
    float PH = image.PictureHeightTwip();
    zcBorderBox box;
    box.top = y;
    box.width = image.WidthTwip();
    box.height = image.RowHeight();
    box.lineWidth = image.BorderLine();
    box.color = image.BorderColor();
    box.shading = image.BorderShading();
    box.style = image.BorderStyle();
    // x is the picture's left edge, and box.left is the frame's left edge.
    float x = 0;
    switch (image.Alignment()) {
    case eLeft:
        x = st.gMarginLeft + image.LeftTwip() + image.PictureOffsetLeft();
        box.left = st.gMarginLeft + image.LeftTwip();
        break;
    case eCentre:
        // The picture is centred in the available width to the right of LeftTwip. For example, an
        // available width of 9000, a LeftTwip of 1000 and a 3000-wide picture give x = marginLeft
        // + 1000 + 2500.
        x = st.gMarginLeft + image.LeftTwip() + (st.gAvailableWidth - image.LeftTwip() - PW) / 2;
        box.left = x - image.PictureOffsetLeft();
        break;
    case eRight:
        // The frame ends at the right margin, with the picture PictureOffsetLeft inside its left
        // edge.
        x = st.gPageWidth - st.gMarginRight - PW - image.PictureOffsetLeft();
        box.left = st.gPageWidth - st.gMarginRight - image.WidthTwip();
        break;
    case eJustify: {
        x = st.gMarginLeft + image.LeftTwip() + image.PictureOffsetLeft();
        box.left = st.gMarginLeft + image.LeftTwip();
        // Justify stretches the picture to the available width and keeps the frame's own width
        // around it. With AspectRatio, the height scales by the same factor and the box grows with
        // it. For example, a 2000 by 1000 picture stretched to 6000 becomes 3000 high.
        const float frame = image.WidthTwip() - image.PictureWidthTwip();
        PW = st.gAvailableWidth - image.LeftTwip() - frame;
        box.width = PW + frame;
        if (image.AspectRatio() && image.PictureWidthTwip() > 0) {
            PH = PW / image.PictureWidthTwip() * image.PictureHeightTwip();
            box.height = image.HeightTwip() - image.PictureHeightTwip() + PH;
        }
        break;
    }
    }
    if (image.ShowBorder()) DrawBorder(target, box);
    // The picture is drawn whether or not a border shows, PictureOffsetTop below the box top.
    target.drawPicture(x, y + image.PictureOffsetTop(), PW, PH, image.Picture());
}
