/*
 * Declares a text item that holds its text, flow flags and a template key, plus measuring results
 * copied in from the template: line count, 1-based line heights, widths and twip heights. The
 * setters for text, border style, new-page and template are defined out of line and mark the item
 * and the document changed. The other flow flags and all measuring-result setters are plain stores
 * that do not.
 */
#pragma once
// The light text item of the flow: its text and flow flags and the key of the
// template block that measures and draws it. Table cells are text blocks, so thousands
// of them share one formatted template.

#include "print/document/zcDocItem.h"

#include <vector>

class zcTextBlock : public zcDocItem {
public:
    int32_t TemplateRevision() const { return m_templateRevision; }
    zeFormatBorderStyleEnum BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(zeFormatBorderStyleEnum value);
    bool VAlignNextItem() const override { return m_vAlignNextItem; }
    void setVAlignNextItem(bool value) override { m_vAlignNextItem = value; }
    bool UseTemplateKeepNext() const { return m_useTemplateKeepNext; }
    void setUseTemplateKeepNext(bool value) { m_useTemplateKeepNext = value; }
    bool KeepWithNext() const override { return m_keepWithNext; }
    void setKeepWithNext(bool value) override { m_keepWithNext = value; }
    bool ItemChanged() const override { return m_changed; }
    zeTextNewPageEnum NewPage() const override { return m_newPage; }
    void setNewPage(zeTextNewPageEnum value) override;
    zeDocumentObjectTypeEnum ItemType() const override { return TextBlock_dot; }
    const QString& Template() const { return m_template; }
    void setTemplate(const QString& key);
    QString Text() const override { return m_text; }
    void setText(const QString& text) override;
    float Height() const;
    // Returns raw twips, unlike Height(), which converts to the current scale unit.
    float HeightTwip() const override { return m_height; }

    // Measuring results copied from the template.
    void setTemplateRevision(int32_t value) { m_templateRevision = value; }
    int32_t TotalLineWidth() const { return m_totalLineWidth; }
    void setTotalLineWidth(int32_t value) { m_totalLineWidth = value; }
    float WidestSegment() const { return m_widestSegment; }
    void setWidestSegment(float value) { m_widestSegment = value; }
    float RowHeight() const { return m_rowHeight; }
    void setRowHeight(float value) { m_rowHeight = value; }
    float TopTwip() const { return m_top; }
    void setTopTwip(float value) { m_top = value; }
    int32_t LineCount() const { return m_lineCount; }
    void setLineCount(int32_t value) { m_lineCount = value; }
    const std::vector<float>& LineHeights() const { return m_lineHeights; }
    // LineHeight reads entry n for line n, so the vector passed here must keep index 0 as a
    // placeholder.
    void setLineHeights(const std::vector<float>& heights) { m_lineHeights = heights; }
    float LineHeight(int32_t index) const;
    // Sets the height and derives the row height from the current top, so setTopTwip must be
    // called first if the row height is to use the new top.
    void SetMeasuredHeight(float height);

private:
    QString m_text;
    QString m_template;
    zeFormatBorderStyleEnum m_borderStyle = fbsNone;
    zeTextNewPageEnum m_newPage = None_np;
    bool m_keepWithNext = false;
    bool m_useTemplateKeepNext = false;
    bool m_vAlignNextItem = false;
    bool m_changed = false;
    float m_height = 0;
    float m_top = 0;
    float m_rowHeight = 0;
    // Starts with the unused entry, so the vector's size is already 1 before any measuring.
    std::vector<float> m_lineHeights{0.0f}; // index 0 unused
    int32_t m_lineCount = 0;
    int32_t m_totalLineWidth = 0;
    float m_widestSegment = 0;
    int32_t m_templateRevision = 0;
};
