/*
 * Implements the format block's properties and measuring hooks. Length setters convert the
 * caller's unit to twips, check the value through zcLimits::length under the property's name,
 * store it and call mark, which sets any of three marks: the document's changed flag, the block's
 * own changed mark that makes GetSize measure again, and the template revision. Getters convert
 * the stored twips back with the page state's scale mode. MeasureText and SubstituteFields swap in
 * or derive the text to measure and set the changed mark, and setMeasured stores a result and
 * clears it.
 */
#include "print/document/zcFormatBlock.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcLimits.h"
#include "print/document/zcPageState.h"

#include <utility>

namespace {

float toTwips(float v) { return LengthToTwips(v); }

float fromTwips(float v) { return ConvertFromTwips(pageState().gScaleMode, v); }

} // namespace

// The border margin starts at one pixel's width in twips on the measuring device.
zcFormatBlock::zcFormatBlock() : m_borderMargin(measureDevice().twipsPerPixelX()) {}

void zcFormatBlock::mark(bool document, bool item, bool revision)
{
    if (document) markDocumentChanged();
    if (item) m_changed = true;
    if (revision) ++m_templateRevision;
}

void zcFormatBlock::setColumnSpan(int32_t value)
{
    // Zero or negative spans are ignored, keeping the previous value, which starts at 1.
    if (value > 0) m_columnSpan = value;
}

void zcFormatBlock::setAlignment(zePrinterAlign value) { m_alignment = value; }

float zcFormatBlock::MaxHeight() const { return fromTwips(m_maxHeight); }

void zcFormatBlock::setMaxHeight(float value)
{
    m_maxHeight = zcLimits::length(toTwips(value), "MaxHeight");
    // Only the document mark is set, so this change alone does not make the block measure again.
    mark(true, false, false);
}

float zcFormatBlock::LineSpacing() const { return fromTwips(m_lineSpacing); }

void zcFormatBlock::setLineSpacing(float value)
{
    m_lineSpacing = zcLimits::length(toTwips(value), "LineSpacing");
    mark(true, true, true);
}

void zcFormatBlock::setUnderlineAll(int16_t value)
{
    m_underlineAll = value;
    // Marks the block and the revision but not the document.
    mark(false, true, true);
}

float zcFormatBlock::PositionStart() const { return fromTwips(m_positionStart); }
float zcFormatBlock::PositionEnd() const { return fromTwips(m_positionEnd); }

void zcFormatBlock::setNewPage(zeTextNewPageEnum value)
{
    m_newPage = value;
    mark(true, false, false);
}

void zcFormatBlock::setShowBorder(bool value)
{
    m_showBorder = value;
    mark(true, true, true);
}

void zcFormatBlock::setBorderStyle(zeFormatBorderStyleEnum value)
{
    m_borderStyle = value;
    mark(true, true, true);
}

float zcFormatBlock::BorderMargin() const { return fromTwips(m_borderMargin); }

void zcFormatBlock::setBorderMargin(float value)
{
    m_borderMargin = zcLimits::length(toTwips(value), "BorderMargin");
    mark(true, true, true);
}

void zcFormatBlock::setBorderLine(int16_t value)
{
    m_borderLine = value;
    mark(false, true, true);
}

float zcFormatBlock::Top() const { return fromTwips(m_top); }

void zcFormatBlock::setTop(float value)
{
    m_top = zcLimits::length(toTwips(value), "Top");
    mark(true, true, true);
}

float zcFormatBlock::Height() const { return fromTwips(m_height); }
float zcFormatBlock::Width() const { return fromTwips(m_width); }

void zcFormatBlock::setWidth(float value)
{
    // Zero, negative and NaN widths are ignored, since NaN fails the comparison.
    if (!(value > 0)) return;
    const float available = pageState().gAvailableWidth;
    m_width = zcLimits::length(toTwips(value), "Width");
    // The right indent takes what is left: with 9000 available and a left indent of 1000, width
    // 5000 gives a right indent of 3000, while width 9500 is cut to 8000 with a right indent of 0.
    if (float(m_indentLeft + m_width) <= available) {
        m_indentRight = available - m_indentLeft - m_width;
    } else {
        m_width = available - m_indentLeft;
        m_indentRight = 0;
    }
    mark(true, true, true);
}

void zcFormatBlock::GetSize(int*)
{
    InlineMarkup::MeasureBlock(*this); // measures only while the block is marked changed
}

float zcFormatBlock::IndentLeft() const { return fromTwips(m_indentLeft); }

void zcFormatBlock::setIndentLeft(float value)
{
    m_indentLeft = zcLimits::length(toTwips(value), "IndentLeft");
    // Width follows the indents: 9000 available less 1000 and 500 gives 7500.
    m_width = pageState().gAvailableWidth - m_indentLeft - m_indentRight;
    mark(true, true, true);
}

float zcFormatBlock::IndentRight() const { return fromTwips(m_indentRight); }

void zcFormatBlock::setIndentRight(float value)
{
    m_indentRight = zcLimits::length(toTwips(value), "IndentRight");
    m_width = pageState().gAvailableWidth - m_indentLeft - m_indentRight;
    mark(true, true, true);
}

void zcFormatBlock::setFontName(const QString& value)
{
    m_fontName = value;
    mark(true, true, true);
}

void zcFormatBlock::setFontSize(float value)
{
    m_fontSize = value;
    mark(true, true, true);
}

void zcFormatBlock::setFontBold(bool value)
{
    m_fontBold = value;
    mark(true, true, true);
}

void zcFormatBlock::setFontItalic(bool value)
{
    m_fontItalic = value;
    mark(true, true, true);
}

void zcFormatBlock::setFontUnderline(bool value)
{
    m_fontUnderline = value;
    mark(true, true, true);
}

void zcFormatBlock::setText(const QString& text)
{
    // A template keeps this text apart from m_text and sets no marks.
    if (m_isTemplate) {
        m_templateText = text;
        return;
    }
    m_text = text;
    mark(true, true, false);
}

float zcFormatBlock::LineHeight(int32_t index) const
{
    // Indices run from 1 and slot 0 is never read: with three lines and four heights stored, 1 to
    // 3 pass while 0 or 4 throw.
    if (index < 1 || index > m_lineCount || size_t(index) >= m_lineHeights.size())
        throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcFormatBlock"),
                      QStringLiteral("Subscript out of range"));
    return m_lineHeights[size_t(index)];
}

void zcFormatBlock::setAbsolute(bool value)
{
    m_absolute = value;
    // An absolute block cannot align with the next item, and only a non-absolute block is marked
    // for measuring again.
    if (value) m_vAlignNextItem = false;
    mark(true, !value, false);
}

void zcFormatBlock::setIsTemplate(bool value)
{
    m_isTemplate = value;
    if (value) {
        // Becoming a template drops the stored text; turning the flag off changes nothing else.
        m_text.clear();
        m_changed = true;
    }
}

void zcFormatBlock::MeasureText(const QString& text, zeFormatBorderStyleEnum style)
{
    // Measured as drawing sees it: through the template's text and border style, which
    // hold the text block's only while it is measured.
    if (m_isTemplate) {
        // The template's own text and border style are saved and the borrowed ones set;
        // setTemplateBorderStyle turns fbsUseTemplate into the block's own border style.
        const QString ownText = std::exchange(m_templateText, text);
        const zeFormatBorderStyleEnum ownStyle = m_templateBorderStyle;
        setTemplateBorderStyle(style);
        m_changed = true;
        // The forced mark makes GetSize measure even when nothing else changed.
        GetSize();
        m_templateText = ownText;
        m_templateBorderStyle = ownStyle;
        return;
    }
    // A plain block keeps the new text after measuring; only its border style is restored, and
    // fbsUseTemplate leaves the style untouched.
    m_text = text;
    const zeFormatBorderStyleEnum own = m_borderStyle;
    if (style != fbsUseTemplate) m_borderStyle = style;
    m_changed = true;
    GetSize();
    if (style != fbsUseTemplate) m_borderStyle = own;
}

void zcFormatBlock::SubstituteFields(int16_t pageNumber, int16_t pageTotal, const QString& appName)
{
    // The substituted text is what the block measures: a change of it measures again.
    QString text = InlineMarkup::SubstitutePageFields(m_text, pageNumber, pageTotal, appName);
    // An equal result leaves the mark alone, so the earlier measure stands; a block not using
    // substituted text stores the result without marking.
    if (text != m_substitutedText) {
        m_substitutedText = std::move(text);
        if (m_useSubstitutedText) m_changed = true;
    }
}

void zcFormatBlock::setMeasured(Measured&& m)
{
    m_lineCount = m.lineCount;
    // The heights are moved out of the result, and clearing the mark stops GetSize from measuring
    // until the next change.
    m_lineHeights = std::move(m.lineHeights);
    m_height = m.height;
    m_rowHeight = m.rowHeight;
    m_width = m.width;
    m_totalLineWidth = m.totalLineWidth;
    m_widestSegment = m.widestSegment;
    m_changed = false;
}
