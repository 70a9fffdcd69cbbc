/*
 * Splits a format block's marked-up text into lines that fit the width left by the page, the
 * block's indents and its border. NextLine walks the text from m_p. At each recognised tag it lets
 * ApplyTag change a zcMarkupState (font, colour, alignment, indents); it measures other characters
 * on the device and remembers the last blank or dash as a place to break. A line is one or more
 * segments, and a forcing tag closes a segment while the line goes on. Restart sets the position
 * and state to scan from, and m_widest keeps the widest word measured.
 */
#include "print/document/zcLineScanner.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"

#include <algorithm>
#include <cmath>

namespace {

// The longest tag name ("/LINDENT", "LINDENT=") has 8 characters: 9 tell every case apart.
constexpr qsizetype TagNamePrefix = 9;

// Converts the value's leading number from the page's scale mode to twips. A result that is not
// finite, such as an overflow to infinity, becomes 0.
float tagLength(const QString& value)
{
    const float twips = ConvertToTwips(pageState().gScaleMode, float(InlineMarkup::LeadingNumber(value)));
    return std::isfinite(twips) ? twips : 0.0f;
}

} // namespace

// Caches in at the first '>' found from from onward (-1 means not yet searched, -2 means none to
// the end). A later '<' reuses it when its q is not before from and not past at. In "a<b<c>" the
// '<' at 1 searches and finds 5, and the '<' at 3 (q 4) gets 5 without a search, so many '<' with
// no '>' cost one search.
qsizetype zcLineScanner::TagEnd::find(const QString& text, qsizetype open)
{
    const qsizetype q = open + 1;
    const bool valid = at != -1 && q >= from && (at == -2 || q <= at);
    if (!valid) {
        from = q;
        at = text.indexOf(u'>', q);
        if (at < 0) at = -2;
    }
    return at;
}

zcLineScanner::zcLineScanner(const zcFormatBlock& block, const QString& text, zeFormatBorderStyleEnum borderStyle)
    : m_block(block), m_text(text), m_dev(measureDevice()), m_state(BaseState(block))
{
    // The width lines are measured against is the available width less both indents and, with a
    // border, each drawn side's line in twips and the margin on both sides. With 10000 available,
    // indents of 500 and 500, a 2-pixel line at 15 twips a pixel on both sides and a margin of
    // 100, it is 10000 - 1000 - 60 - 200 = 8740.
    float w = pageState().gAvailableWidth - block.IndentLeftTwip() - block.IndentRightTwip();
    if (block.ShowBorder()) {
        const float side = m_dev.twipsPerPixelX() * float(block.BorderLine());
        if (borderStyle & fbsLeft) w -= side;
        if (borderStyle & fbsRight) w -= side;
        w -= 2 * block.BorderMarginTwip();
    }
    m_base = w;
}

// The state at the block's start: its font, with the size clamped as tags clamp theirs, plus its
// colour and alignment; other fields are left as a new zcMarkupState has them.
zcMarkupState zcLineScanner::BaseState(const zcFormatBlock& block)
{
    zcMarkupState s;
    s.font = {block.FontName(), InlineMarkup::ClampFontSize(block.FontSize()), block.FontBold(), block.FontItalic(),
              block.FontUnderline()};
    s.color = block.FontColor();
    s.tagAlignment = block.Alignment();
    return s;
}

// A position at the end ends the scan only if m_started was already set; otherwise NextLine still
// gives one empty line of an 'H''s height.
void zcLineScanner::Restart(qsizetype position, const zcMarkupState& state)
{
    m_p = std::clamp<qsizetype>(position, 0, m_text.size());
    m_state = state;
    m_done = m_p >= m_text.size() && m_started;
    m_started = true;
}

void zcLineScanner::setFont() { m_dev.setFont(m_state.font); }

// Returns the position of the tag's '>', or -1 when no '>' follows or the name is unknown; the
// caller then measures the '<' as a plain character. LINDENT, RINDENT, TAB and FORCE set force.
qsizetype zcLineScanner::ApplyTag(const QString& text, qsizetype p, const zcFormatBlock& block, zcMarkupState& state,
                                  bool& force, TagEnd& tagEnd)
{
    const qsizetype g = tagEnd.find(text, p);
    if (g < 0) return -1;
    const qsizetype length = g - p - 1;
    using TagKind = InlineMarkup::TagKind;
    TagKind kind;
    // The name is read from at most its first characters, without copying the text up
    // to the ">" (which may be far away).
    char16_t name[TagNamePrefix];
    const qsizetype n = std::min(length, TagNamePrefix);
    for (qsizetype k = 0; k < n; ++k) name[k] = text[p + 1 + k].toUpper().unicode();
    // Valueless tags and short tags are copied only as far as the name prefix. Others are copied
    // whole and upper-cased, so their values compare in capitals.
    if (!InlineMarkup::RecogniseTag(QStringView(name, n), kind)) return -1;
    // Recognised: the whole tag is read once, and the scan goes on after it.
    const QString tag = kind == TagKind::Bold || kind == TagKind::Italic || kind == TagKind::Underline ||
                                kind == TagKind::Force || length <= TagNamePrefix
                            ? text.mid(p + 1, std::min(length, TagNamePrefix)).toUpper()
                            : text.mid(p + 1, length).toUpper();
    zcFontSpec& font = state.font;
    bool forcing = false;
    switch (kind) {
    case TagKind::Bold: font.bold = true; break;
    case TagKind::BoldOff: font.bold = false; break;
    case TagKind::Italic: font.italic = true; break;
    case TagKind::ItalicOff: font.italic = false; break;
    case TagKind::Underline: font.underline = true; break;
    case TagKind::UnderlineOff: font.underline = false; break;
    case TagKind::Font: font.name = GetTagValue(tag); break;
    case TagKind::FontOff: font.name = block.FontName(); break;
    case TagKind::Size:
        font.size = InlineMarkup::ClampFontSize(float(InlineMarkup::LeadingNumber(GetTagValue(tag))));
        break;
    case TagKind::SizeOff: font.size = InlineMarkup::ClampFontSize(block.FontSize()); break;
    case TagKind::Color: state.color = InlineMarkup::ColorValue(GetTagValue(tag)); break;
    case TagKind::ColorOff: state.color = block.FontColor(); break;
    case TagKind::Align: {
        const QString v = GetTagValue(tag);
        // Any other value leaves the alignment as it was.
        if (v == QLatin1String("LEFT")) state.tagAlignment = eLeft;
        else if (v == QLatin1String("RIGHT")) state.tagAlignment = eRight;
        else if (v == QLatin1String("CENTRE") || v == QLatin1String("CENTER")) state.tagAlignment = eCentre;
        else if (v == QLatin1String("JUSTIFY")) state.tagAlignment = eJustify;
        break;
    }
    case TagKind::AlignOff: state.tagAlignment = block.Alignment(); break;
    case TagKind::LIndent:
        // Setting the measuring indent as well narrows the width the rest of the line is measured
        // against.
        state.measureIndentLeft = state.tagIndentLeft = tagLength(GetTagValue(tag));
        forcing = true;
        break;
    case TagKind::LIndentOff: state.measureIndentLeft = state.tagIndentLeft = 0; break;
    case TagKind::RIndent:
        state.measureIndentRight = state.tagIndentRight = tagLength(GetTagValue(tag));
        forcing = true;
        break;
    case TagKind::RIndentOff: state.measureIndentRight = state.tagIndentRight = 0; break;
    case TagKind::Force: forcing = true; break;
    case TagKind::Tab: {
        // The tab position is the number after '=' up to the next blank. A tab sets only
        // tagIndentLeft, so unlike LINDENT it does not narrow the measured width; the ALIGN
        // attribute's number becomes the alignment.
        const qsizetype eq = tag.indexOf(u'=');
        qsizetype end = tag.indexOf(u' ', eq);
        if (end < 0) end = tag.size();
        state.tagIndentLeft = tagLength(tag.mid(eq + 1, end - eq - 1));
        state.tagAlignment = zePrinterAlign(GetTagAttribute(tag, QStringLiteral("ALIGN")).toInt());
        forcing = true;
        break;
    }
    case TagKind::TabOff: state.tagIndentLeft = 0; break;
    }
    // tabFlag records whether the forcing tag was a tab; LINDENT, RINDENT and FORCE clear it.
    if (forcing) {
        force = true;
        state.tabFlag = kind == TagKind::Tab;
    }
    return g;
}

bool zcLineScanner::NextLine(zcScanLine& line)
{
    if (m_done) return false;
    m_started = true;
    line.segments.clear();
    line.counted = true;
    const QString& text = m_text;
    const qsizetype len = text.size();

    qsizetype p = m_p;
    qsizetype segStart = p;
    zcMarkupState segState = m_state;
    float w = m_base - m_state.measureIndentLeft - m_state.measureIndentRight;
    float lineW = 0;   // up to and with the last break character
    float wordW = 0;   // since the last break
    float tallest = 0; // characters kept on the line (and its earlier segments)
    float wordTall = 0;
    int lastBreak = eNone;
    qsizetype breakEnd = -1;
    zcMarkupState breakState;
    bool force = false;
    bool hasChars = false; // a character (a blank included) stands on the line
    // A character cut from the previous line is taken without a width test; the flag is cleared so
    // only this line sees it.
    bool carry = m_state.carryChar;
    m_state.carryChar = false;
    setFont();

    // Closes the line with a last, unforced segment, and a line with nothing measured takes an
    // 'H''s height. The scan is done only when a line end reaches the text's end, never after a
    // cut.
    auto endLine = [&](qsizetype end, qsizetype next, float width, bool lineEnd) {
        zcScanSegment seg{segStart, end, width, false, lineEnd, segState, m_state};
        line.segments.push_back(std::move(seg));
        line.width = width;
        line.height = tallest > 0 ? tallest : m_dev.charHeight(u'H');
        line.next = next;
        m_p = next;
        m_done = next >= len && lineEnd;
    };

    for (;;) {
        int cls = eNone;
        qsizetype chPos = -1;
        qsizetype lineEndAt = -1;
        float cw = 0;
        float chH = 0;
        if (p < len) {
            const QChar c = text[p];
            bool tag = false;
            if (c == u'<') {
                const zcFontSpec before = m_state.font;
                const qsizetype g = ApplyTag(text, p, m_block, m_state, force, m_tagEnd);
                if (g >= 0) {
                    p = g;
                    tag = true;
                    // The device font is set again only if the tag changed it, and the width is
                    // recomputed because indent tags move it.
                    if (!(before == m_state.font)) setFont();
                    w = m_base - m_state.measureIndentLeft - m_state.measureIndentRight;
                }
            }
            if (!tag) {
                hasChars = hasChars || (c != u'\n' && c != u'\r');
                if (c == u' ') {
                    cls = eSpace;
                    chPos = p;
                } else if (c == u'\n') {
                    cls = eLine;
                    lineEndAt = p;
                } else if (c == u'\r') {
                    lineEndAt = p;
                    // A '\r' followed by '\n' ends one line, not two.
                    if (p + 1 < len && text[p + 1] == u'\n') ++p;
                    cls = eLine;
                } else {
                    cw = m_dev.charWidth(c);
                    chH = m_dev.charHeight(c);
                    const float trial = cw + wordW + lineW;
                    if (carry) {
                        carry = false;
                        wordW += cw;
                        wordTall = std::max(wordTall, chH);
                    } else if (c == u'-') {
                        // A dash that fits becomes a break; one that does not fit is handled like
                        // any overflowing character.
                        cls = trial <= w ? eDash : eOops;
                        chPos = p;
                        if (cls == eDash) wordTall = std::max(wordTall, chH);
                    } else if (trial <= w) {
                        wordW += cw;
                        wordTall = std::max(wordTall, chH);
                    } else {
                        cls = eOops;
                        chPos = p;
                    }
                }
            }
        }
        ++p;
        // Characters that fit need nothing more; only a break, a line end, an overflow, a forcing
        // tag or the end stop here.
        if (p < len && cls == eNone && !force) continue;
        if (force) {
            // A forced segment break: the line goes on at the same height.
            tallest = std::max(tallest, wordTall);
            m_widest = std::max(m_widest, wordW);
            const float width = lineW + wordW;
            zcScanSegment seg{segStart, std::min(p, len), width, true, false, segState, m_state};
            line.segments.push_back(std::move(seg));
            force = false;
            segStart = std::min(p, len);
            segState = m_state;
            w = m_base - m_state.measureIndentLeft - m_state.measureIndentRight;
            // The new segment is measured from zero against the width its indents leave, with no
            // earlier break to fall back on.
            lineW = wordW = wordTall = 0;
            lastBreak = eNone;
            if (p >= len) {
                // Segments closed by a tag at the very end. With characters on them they
                // are a line like any other: what is drawn is measured. Without, they add
                // nothing.
                line.counted = hasChars;
                line.width = width;
                line.height = tallest > 0 ? tallest : m_dev.charHeight(u'H');
                line.next = len;
                m_p = len;
                m_done = true;
                return true;
            }
            continue;
        }
        if (p >= len) {
            // The text's end (a final blank or dash adds no width). A last character that
            // does not fit ends the line like the end itself: it stays on the line, its
            // height counts and its width does not.
            if (cls == eOops) wordTall = std::max(wordTall, chH);
            tallest = std::max(tallest, wordTall);
            m_widest = std::max(m_widest, wordW);
            // A text ending in a newline adds no empty line: in "ab\n" the line runs from 0 to 2
            // and the scan is done.
            endLine(lineEndAt >= 0 ? lineEndAt : len, len, lineW + wordW, true);
            return true;
        }
        switch (cls) {
        case eSpace:
        case eDash:
            lastBreak = cls;
            // lineW now includes the word and its blank or dash, and breakState keeps the tags
            // applied so far for the next line.
            lineW = m_dev.charWidth(text[chPos]) + wordW + lineW;
            m_widest = std::max(m_widest, wordW);
            tallest = std::max(tallest, wordTall);
            wordW = wordTall = 0;
            breakEnd = chPos + 1;
            breakState = m_state;
            break;
        case eLine:
            tallest = std::max(tallest, wordTall);
            m_widest = std::max(m_widest, wordW);
            // next is past the newline, or past both characters of "\r\n": in "ab\r\nc" the line
            // ends at 2 and the next one starts at 4.
            endLine(lineEndAt, p, lineW + wordW, true);
            return true;
        case eOops:
            if (lastBreak != eNone) {
                // The line ends at its last break; the word starts the next line, which is
                // scanned from there like any line, so a resumed page sees the same lines.
                m_state = breakState;
                // The state is put back before endLine, so the segment's end state and the next
                // line's start are those at the break. The word's height is not counted because
                // the word moves on.
                endLine(breakEnd, breakEnd, lineW, false);
            } else {
                // A word wider than the line: cut before the character that does not fit,
                // which starts the next line without a test (so every line takes one).
                tallest = std::max(tallest, wordTall);
                m_widest = std::max(m_widest, wordW);
                m_state.carryChar = true;
                endLine(chPos, chPos, lineW + wordW, false);
            }
            return true;
        default: break;
        }
    }
}
