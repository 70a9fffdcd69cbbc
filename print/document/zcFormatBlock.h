/*
 * Declares a block that carries three texts, the stored text, the template text and the text with
 * page fields substituted, and picks among them by the template and substitution flags through
 * MeasuredText and ScanText. Most published setters defined out of line set change marks, while
 * the inline setters such as setUnderline or setBorderColor set none. A measuring result arrives
 * whole through setMeasured, and the component-internal setters store raw values with no unit
 * conversion. LineHeight reads the heights from index 1 and never reads slot 0.
 */
#pragma once
// The formatted text item: text with inline markup in one base font, alignment,
// indents, line spacing, a border box and flow flags. The same class serves as template
// of text blocks, as header or footer block and as table column template.
//
// Lengths are stored in twips; the public length members read and write the thread's
// current unit. Writes set the change marks the layout relies on: ItemChanged (measure
// again), the document's changed flag (lay out again) and the template revision.

#include "print/document/zcDocItem.h"

#include <vector>

// The override members fill the virtual interface of zcDocItem.
class zcFormatBlock : public zcDocItem {
public:
    zcFormatBlock();

    // Published members.
    void setColumnSpan(int32_t value) override;
    int32_t ColumnSpan() const override { return m_columnSpan; }
    // Only a template block reports its revision; any other item type reports 0, although the
    // setters keep counting.
    int32_t TemplateRevision() const { return m_itemType == TemplateBlock_dot ? m_templateRevision : 0; }
    bool VAlignNextItem() const override { return m_vAlignNextItem; }
    // While the block is absolute the flag is forced false, whatever is asked.
    void setVAlignNextItem(bool value) override { m_vAlignNextItem = m_absolute ? false : value; }
    bool ItemChanged() const override { return m_changed; }
    bool KeepWithNext() const override { return m_keepWithNext; }
    void setKeepWithNext(bool value) override { m_keepWithNext = value; }
    zeDocumentObjectTypeEnum ItemType() const override { return m_itemType; }
    float MaxHeight() const;
    void setMaxHeight(float value);
    float LineSpacing() const;
    void setLineSpacing(float value);
    int16_t Underline() const { return m_underline; }
    void setUnderline(int16_t value) { m_underline = value; }
    int16_t UnderlineAll() const { return m_underlineAll; }
    void setUnderlineAll(int16_t value);
    float PositionStart() const;
    float PositionEnd() const;
    int16_t StartPage() const { return m_startPage; }
    int16_t EndPage() const { return m_endPage; }
    // A change sets only the document mark.
    zeTextNewPageEnum NewPage() const override { return m_newPage; }
    void setNewPage(zeTextNewPageEnum value) override;
    bool ShowBorder() const { return m_showBorder; }
    void setShowBorder(bool value);
    zeFormatBorderStyleEnum BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(zeFormatBorderStyleEnum value);
    float BorderMargin() const;
    void setBorderMargin(float value);
    int16_t BorderLine() const { return m_borderLine; }
    void setBorderLine(int16_t value);
    int32_t BorderShading() const { return m_borderShading; }
    void setBorderShading(int32_t value) { m_borderShading = value; }
    int32_t BorderColor() const { return m_borderColor; }
    void setBorderColor(int32_t value) { m_borderColor = value; }
    // Read by PlaceAbsoluteItems: a negative page keeps the item out of every page record.
    int16_t AbsPage() const override { return m_absPage; }
    void setAbsPage(int16_t value) override { m_absPage = value; }
    bool Absolute() const { return m_absolute; }
    float Top() const override;
    void setTop(float value) override;
    float Height() const;
    // Raw twips with no unit conversion; zcDocument reads it for header and footer heights.
    float HeightTwip() const override { return m_height; }
    float Width() const;
    void setWidth(float value);
    void GetSize(int* ScaleMode = nullptr);
    void setAlignment(zePrinterAlign value);
    zePrinterAlign Alignment() const { return m_alignment; }
    void setIndentLeft(float value);
    float IndentLeft() const;
    void setIndentRight(float value);
    float IndentRight() const;
    void setFontName(const QString& value);
    const QString& FontName() const { return m_fontName; }
    void setFontSize(float value);
    float FontSize() const { return m_fontSize; }
    void setFontColor(int32_t value) { m_fontColor = value; }
    int32_t FontColor() const { return m_fontColor; }
    void setFontBold(bool value);
    bool FontBold() const { return m_fontBold; }
    void setFontItalic(bool value);
    bool FontItalic() const { return m_fontItalic; }
    void setFontUnderline(bool value);
    bool FontUnderline() const { return m_fontUnderline; }
    void setText(const QString& text) override;
    // A template reports its template text, which setText also writes while the block is a
    // template.
    QString Text() const override { return m_isTemplate ? m_templateText : m_text; }

    // Component-internal members.
    int32_t LineCount() const { return m_lineCount; }
    // Must stay in step with the line heights: LineHeight checks an index against both.
    void setLineCount(int32_t value) { m_lineCount = value; }
    const std::vector<float>& LineHeights() const { return m_lineHeights; }
    void setLineHeights(const std::vector<float>& heights) { m_lineHeights = heights; }
    // Counts from 1 and throws zcError with SubscriptOutOfRange outside the lines.
    float LineHeight(int32_t index) const;
    float RowHeight() const { return m_rowHeight; }
    void setRowHeight(float value) { m_rowHeight = value; }
    void setHeightTwip(float value) { m_height = value; }
    int32_t TotalLineWidth() const { return m_totalLineWidth; }
    float WidestSegment() const { return m_widestSegment; }
    float TopTwip() const { return m_top; }
    float WidthTwip() const { return m_width; }
    float IndentLeftTwip() const { return m_indentLeft; }
    float IndentRightTwip() const { return m_indentRight; }
    float MaxHeightTwip() const { return m_maxHeight; }
    float LineSpacingTwip() const { return m_lineSpacing; }
    float BorderMarginTwip() const { return m_borderMargin; }
    float PositionStartTwip() const { return m_positionStart; }
    void setPositionStartTwip(float value) { m_positionStart = value; }
    float PositionEndTwip() const { return m_positionEnd; }
    void setPositionEndTwip(float value) { m_positionEnd = value; }
    void setStartPage(int16_t value) { m_startPage = value; }
    void setEndPage(int16_t value) { m_endPage = value; }
    // Setting TemplateBlock_dot makes TemplateRevision report the count.
    void setItemType(zeDocumentObjectTypeEnum value) { m_itemType = value; }
    void setAbsolute(bool value);
    bool IsTemplate() const { return m_isTemplate; }
    void setIsTemplate(bool value);
    const QString& TemplateText() const { return m_templateText; }
    void setTemplateText(const QString& value) { m_templateText = value; }
    // A non-template reports its own border style, a template its template style.
    zeFormatBorderStyleEnum TemplateBorderStyle() const { return m_isTemplate ? m_templateBorderStyle : m_borderStyle; }
    void setTemplateBorderStyle(zeFormatBorderStyleEnum value)
    {
        // fbsUseTemplate is resolved at set time to the current border style, so a later
        // setBorderStyle does not reach it.
        m_templateBorderStyle = value == fbsUseTemplate ? m_borderStyle : value;
    }
    void MeasureText(const QString& text, zeFormatBorderStyleEnum style);
    // While set, the substituted text is the one measured and drawn, and SubstituteFields marks
    // the block when that text changes.
    bool UseSubstitutedText() const { return m_useSubstitutedText; }
    void setUseSubstitutedText(bool value) { m_useSubstitutedText = value; }
    const QString& SubstitutedText() const { return m_substitutedText; }
    void SubstituteFields(int16_t pageNumber, int16_t pageTotal, const QString& appName);
    zePrinterAlign TagAlignment() const { return m_tagAlignment; }
    void setTagAlignment(zePrinterAlign value) { m_tagAlignment = value; }
    float TagIndentLeft() const { return m_tagIndentLeft; }
    void setTagIndentLeft(float value) { m_tagIndentLeft = value; }
    float TagIndentRight() const { return m_tagIndentRight; }
    void setTagIndentRight(float value) { m_tagIndentRight = value; }
    float LineIndentLeft() const { return m_lineIndentLeft; }
    void setLineIndentLeft(float value) { m_lineIndentLeft = value; }
    float LineIndentRight() const { return m_lineIndentRight; }
    void setLineIndentRight(float value) { m_lineIndentRight = value; }
    float ReflowOffset() const { return m_reflowOffset; }
    void setReflowOffset(float value) { m_reflowOffset = value; }
    float ControlHeight() const { return m_controlHeight; }
    void setControlHeight(float value) { m_controlHeight = value; }
    // The text measuring and drawing work on: the substituted text of a header or
    // footer block, else the stored text (a template's borrowed text while it measures).
    const QString& MeasuredText() const { return m_useSubstitutedText ? m_substitutedText : m_text; }
    // What measuring, breaking and drawing all scan: the substituted text of a header or
    // footer block, a template's text of the text block it serves, else the stored text;
    // and the border style that goes with it.
    const QString& ScanText() const
    {
        // Substitution wins over the template text: a template with substitution on scans its
        // substituted text.
        return m_useSubstitutedText ? m_substitutedText : m_isTemplate ? m_templateText : m_text;
    }
    zeFormatBorderStyleEnum ScanBorderStyle() const { return TemplateBorderStyle(); }

    // Written by the measuring pass only.
    struct Measured {
        int32_t lineCount;
        std::vector<float> lineHeights;
        float height;
        float rowHeight;
        float width;
        int32_t totalLineWidth;
        float widestSegment;
    };
    // Moves the heights out of its argument and clears the changed mark.
    void setMeasured(Measured&& m);
    // Marks the block for measuring again (its page size or page fields changed).
    void Invalidate() { m_changed = true; }

private:
    // Sets any of the document changed flag, the block changed mark and the template revision.
    void mark(bool document, bool item, bool revision);

    QString m_text;
    QString m_fontName;
    float m_fontSize = 0;
    bool m_fontBold = false;
    bool m_fontItalic = false;
    bool m_fontUnderline = false;
    int32_t m_fontColor = 0;
    float m_indentLeft = 0;
    float m_indentRight = 0;
    float m_width = 0;
    zePrinterAlign m_alignment = eLeft;
    float m_lineSpacing = 0;
    float m_top = 0;
    bool m_absolute = false;
    int16_t m_absPage = 0;
    float m_maxHeight = 0;
    zeTextNewPageEnum m_newPage = None_np;
    bool m_keepWithNext = false;
    bool m_vAlignNextItem = false;
    int32_t m_columnSpan = 1;
    bool m_showBorder = false;
    // A new block has all four border sides set.
    zeFormatBorderStyleEnum m_borderStyle = fbsAll;
    int16_t m_borderLine = 0;
    int32_t m_borderColor = 0;
    int32_t m_borderShading = -1;
    float m_borderMargin = 0;
    int16_t m_underline = 0;
    int16_t m_underlineAll = 0;
    zeDocumentObjectTypeEnum m_itemType = FormatBlock_dot;

    // Set by changes that alter the measure and cleared by setMeasured; GetSize measures only
    // while it is set.
    bool m_changed = false;
    int32_t m_lineCount = 0; // wider than the published 16 bits: long texts must not wrap it
    // Starts with one zero so slot 0 is filled; the first line's height sits at index 1.
    std::vector<float> m_lineHeights{0.0f};
    float m_height = 0;
    float m_rowHeight = 0;
    int32_t m_totalLineWidth = 0;
    float m_widestSegment = 0;
    // Incremented by mark; TemplateRevision reports it only for a template block.
    int32_t m_templateRevision = 0;
    int16_t m_startPage = 0;
    int16_t m_endPage = 0;
    float m_positionStart = 0;
    float m_positionEnd = 0;
    zePrinterAlign m_tagAlignment = eLeft;
    float m_tagIndentLeft = 0;
    float m_tagIndentRight = 0;
    float m_lineIndentLeft = 0;
    float m_lineIndentRight = 0;
    // While true, setText writes m_templateText and Text reads it.
    bool m_isTemplate = false;
    QString m_templateText;
    // Holds a text block's style while MeasureText measures for it, else the template's own.
    zeFormatBorderStyleEnum m_templateBorderStyle = fbsAll;
    bool m_useSubstitutedText = false;
    // The last result of SubstituteFields, compared on each call to decide whether to measure
    // again.
    QString m_substitutedText;
    float m_reflowOffset = 0;
    float m_controlHeight = 0;
};
