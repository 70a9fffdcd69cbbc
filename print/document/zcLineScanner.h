#pragma once
// The one line breaker of the component. Measuring (GetSize), the layout pass and the
// drawing of a block all walk a block's text with this scanner, so that every one of
// them sees the same lines: the same character positions, the same font and markup
// state at every segment start and the same line heights, all on the printer's metrics.
//
// The scan is linear in the length of the text: a "<" looks at most at the tag names'
// length to know whether it opens a tag, and a tag is copied only once it is recognised.

#include "print/document/zcEnums.h"
#include "print/document/zcMeasureDevice.h"

#include <QString>
#include <vector>

class zcFormatBlock;

// Font and markup state in force at a position of a block's text. A page that begins in
// the middle of a block carries a copy, so the rest is scanned as if from the start.
struct zcMarkupState {
    zcFontSpec font;
    int32_t color = 0;
    float measureIndentLeft = 0;  // twips the line width is narrowed by ("LINDENT=")
    float measureIndentRight = 0; // ("RINDENT=")
    float tagIndentLeft = 0;      // where a segment is placed ("LINDENT=", "TAB=")
    float tagIndentRight = 0;
    zePrinterAlign tagAlignment = eLeft;
    bool tabFlag = false; // segments after a "TAB=" tag are placed at the tab
    // The line starts with a character that did not fit on an empty line before it: it
    // is taken without a test, so that every line makes progress.
    bool carryChar = false;

    bool operator==(const zcMarkupState&) const = default;
};

// One segment of a line: the characters from `start` to `end` (0-based, end exclusive,
// tags inside included). A counted line ends with a segment whose `forced` is false, or
// is the text's last line closed by a forcing tag with characters on it.
struct zcScanSegment {
    qsizetype start = 0;
    qsizetype end = 0;
    float width = 0;          // printer width as measured (a break blank counts)
    bool forced = false;      // closed by a forced segment break: the line goes on
    bool lineEnd = false;     // ended at a line feed, carriage return or the text's end
    zcMarkupState startState; // state at `start`
    zcMarkupState endState;   // state after the segment's last tag
};

struct zcScanLine {
    std::vector<zcScanSegment> segments; // the last is the counted one unless `counted` is false
    float height = 0;                    // tallest printer character height of the line ("H" when none)
    float width = 0;                     // width of the counted segment
    bool counted = true; // false for trailing segments without characters, closed by a forced break at the text's end
    qsizetype next = 0;  // where the following line starts
};

class zcLineScanner {
public:
    // Scans `text` formatted by `block` (fonts, colour, alignment, indents) with the line
    // width the block's measuring uses for `borderStyle`.
    zcLineScanner(const zcFormatBlock& block, const QString& text, zeFormatBorderStyleEnum borderStyle);

    // The width a line of the block may take before any tag narrows it; not positive
    // when indents and border leave no room.
    float BaseWidth() const { return m_base; }
    // The block's base font and markup state, as at the start of its text.
    static zcMarkupState BaseState(const zcFormatBlock& block);

    // Continues at a line start recorded earlier.
    void Restart(qsizetype position, const zcMarkupState& state);
    qsizetype Position() const { return m_p; }
    const zcMarkupState& State() const { return m_state; }
    bool AtEnd() const { return m_done; }

    // The next line; false once the text is used up. The first call on an empty text
    // yields one empty line.
    bool NextLine(zcScanLine& line);

    // Widest unbreakable piece seen so far (WidestSegment).
    float Widest() const { return m_widest; }

    // Finds the ">" that closes a tag opened at a position, remembering the last answer
    // so that text full of "<" costs one pass.
    struct TagEnd {
        qsizetype from = 0; // the answer holds for openings at or after from - 1
        qsizetype at = -1;  // -1 not searched yet, -2 no ">" after from
        qsizetype find(const QString& text, qsizetype open);
    };
    // Applies a recognised tag opened at position p to a state; answers the position of
    // its ">" or -1 when the "<" at p opens no tag. Shared by measuring and drawing.
    static qsizetype ApplyTag(const QString& text, qsizetype p, const zcFormatBlock& block, zcMarkupState& state,
                              bool& force, TagEnd& tagEnd);

private:
    void setFont();

    const zcFormatBlock& m_block;
    const QString& m_text;
    zcMeasureDevice& m_dev;
    float m_base = 0;
    qsizetype m_p = 0;
    TagEnd m_tagEnd;
    float m_widest = 0;
    zcMarkupState m_state;
    bool m_done = false;
    bool m_started = false;
};
