#pragma once
// Drawing of one item on a target: the lines of a text block with their markup,
// alignment and justification, underlines, border boxes and images. The page renderer
// decides where an item goes and which of its lines fall on the page; the lines come
// from the same scanner that measured them.

#include "print/engine/zcDrawTarget.h"
#include "print/document/zcLineScanner.h"

class zcFormatBlock;
class zcImage;

struct zcBorderBox {
    float top = 0;
    float left = 0;
    float width = 0;
    float height = 0;
    int lineWidth = 0; // pixels
    qint32 color = 0;
    qint32 shading = -1; // -1: none
    int style = 0;       // zeFormatBorderStyleEnum side bits
};

// Horizontal room of a block's text on the page: the box edges and the insets of the
// border lines and margin, as measuring narrowed the line.
struct zcTextBox {
    float boxLeft = 0;
    float boxRight = 0;
    float left = 0;  // text's left edge
    float right = 0; // text's right edge
};

class zcItemPainter {
public:
    // The text box of a block whose box runs from boxLeft to boxRight.
    static zcTextBox TextBox(const zcFormatBlock& block, zeFormatBorderStyleEnum style, float boxLeft, float boxRight);
    // Height a block's first line gives to its top border line and margin.
    static float TopInset(const zcFormatBlock& block, zeFormatBorderStyleEnum style);

    // One scanned line, its segments placed by their alignment, the top of its
    // characters at y.
    static void DrawLine(const zcFormatBlock& block, const QString& text, const zcScanLine& line, zcDrawTarget& target,
                         const zcTextBox& box, float y);
    // The block's border box (when it shows one) from top down `height`.
    static void DrawBlockBorder(const zcFormatBlock& block, zeFormatBorderStyleEnum style, zcDrawTarget& target,
                                const zcTextBox& box, float top, float height);

    // The block's Underline rule, when it has one, along the bottom of its box: from the
    // text's left edge across the box's width.
    static void DrawUnderline(const zcFormatBlock& block, zcDrawTarget& target, const zcTextBox& box, float bottom);

    static void DrawBorder(zcDrawTarget& target, const zcBorderBox& box);
    // The image with its box top at y.
    static void DrawImage(const zcImage& image, zcDrawTarget& target, float y);
};
