/*
 * Setters mark both the block and the thread's document as changed, so the pages are laid out
 * again. Measured height and line heights are read back, with a range check on line indices.
 */
#include "print/document/zcTextBlock.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcPageState.h"

void zcTextBlock::setBorderStyle(zeFormatBorderStyleEnum value)
{
    m_borderStyle = value;
    m_changed = true;
    markDocumentChanged();
}

void zcTextBlock::setNewPage(zeTextNewPageEnum value)
{
    m_newPage = value;
    m_changed = true;
    markDocumentChanged();
}

void zcTextBlock::setTemplate(const QString& key)
{
    m_template = key;
    m_changed = true;
    markDocumentChanged();
}

void zcTextBlock::setText(const QString& text)
{
    // New text may take other lines: the pages must be laid out again.
    m_text = text;
    m_changed = true;
    markDocumentChanged();
}

// The height is stored in twips and converted to the thread's current scale unit on every read.
float zcTextBlock::Height() const { return ConvertFromTwips(pageState().gScaleMode, m_height); }

float zcTextBlock::LineHeight(int32_t index) const
{
    if (index < 1 || index > m_lineCount || size_t(index) >= m_lineHeights.size())
        throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcTextBlock"),
                      QStringLiteral("Subscript out of range"));
    return m_lineHeights[size_t(index)];
}

void zcTextBlock::SetMeasuredHeight(float height)
{
    m_height = height;
    // The row height leaves out the top offset; clearing the changed flag records that the
    // measurement now matches the text.
    m_rowHeight = height - m_top;
    m_changed = false;
}
