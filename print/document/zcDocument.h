#pragma once
// The print component's document: the text flow, the absolutely placed items, the
// template blocks, the ten header and footer blocks and the image bank, with the page
// settings. Lengths are read and written in the thread's current unit (ScaleMode),
// which every document of the thread shares.
//
// Where the class is defined:
//   zcDocument.cpp           its life (init, reset), adding items, margins and page size,
//                            headers and footers, table columns and rows
//   zcDocumentPages.cpp      the page table: page kinds, BeginPage, page records, the
//                            absolute items' pages, the paper's orientation
//   zcDocumentFileRead.cpp   Load: reading a document file (outside input)
//   zcDocumentFileWrite.cpp  Save: writing a document file
//   print/engine/zcDocumentLayout.cpp  Pages, which runs the layout engine

#include "print/document/zcEnums.h"
#include "print/document/zcError.h"
#include "print/document/zcImageBankItems.h"
#include "print/document/zcPageTable.h"
#include "print/document/zcolDocItems.h"

#include <QImage>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>

class zcFormatBlock;
class zcTextBlock;
class zcImage;

class zcDocument {
public:
    using Position = std::optional<QVariant>;

    zcDocument();
    ~zcDocument();
    zcDocument(const zcDocument&) = delete;
    zcDocument& operator=(const zcDocument&) = delete;

    void AddTextBlock(const QString& Text, const QVariant& TemplateKey, bool KeepWithNext = false,
                      bool bUseTemplateKeepNext = true, bool bVAlignNextItem = false, const QString& sKey = {},
                      const Position& BeforeObject = std::nullopt, const Position& AfterObject = std::nullopt,
                      bool CalculateSize = false, bool bUseTemplateVAlign = true);
    void AddBankImage(const QString& sKey, const std::optional<QImage>& PictureFromObject = std::nullopt,
                      const QString& LoadFileName = {});
    void AddImage(bool bAbsolute, const std::optional<QImage>& PictureFromObject = std::nullopt,
                  const QString& LoadFileName = {}, const QString& ImageBankKey = {}, bool bVAlignNextItem = false,
                  const QString& sKey = {}, const Position& BeforeObject = std::nullopt,
                  const Position& AfterObject = std::nullopt);
    void AddFormatBlock(const QString& Text, const QString& FontName, float FontSize, bool FontBold = false,
                        bool FontItalic = false, bool FontUnderline = false, int32_t FontColor = 0,
                        zePrinterAlign Align = eLeft, float IndentLeft = 0, float IndentRight = 0, float Width = 0,
                        bool bVAlignNextItem = false, bool bAbsolute = false, bool KeepWithNext = false,
                        const QString& sKey = {}, const Position& BeforeObject = std::nullopt,
                        const Position& AfterObject = std::nullopt, bool CalculateSize = false);
    void AddTemplateBlock(const QString& FontName, float FontSize, const QString& sKey, bool FontBold = false,
                          bool FontItalic = false, bool FontUnderline = false, int32_t FontColor = 0,
                          zePrinterAlign Align = eLeft, float IndentLeft = 0, float IndentRight = 0, float Width = 0,
                          bool bVAlignNextItem = false, bool KeepWithNext = false);
    zcolDocItems& DocumentItems() const { return *m_documentItems; }
    zcolDocItems& AbsoluteItems() const { return *m_absoluteItems; }
    zcolDocItems& Templates() const { return *m_templates; }
    float AvailableWidth();
    float AvailableHeight();
    void setMarginBottom(float value);
    float MarginBottom() const;
    void setMarginTop(float value);
    float MarginTop() const;
    void setMarginRight(float value);
    float MarginRight() const;
    void setMarginLeft(float value);
    float MarginLeft() const;
    void setScaleMode(int value);
    int ScaleMode() const;
    void setPageSize(int value);
    int PageSize() const { return m_pageSize; }
    void SetHeaderContent(int PageType, const QString& Text, const QString& FontName, float FontSize,
                          bool FontBold = false, bool FontItalic = false, bool FontUnderline = false,
                          int32_t FontColor = 0, zePrinterAlign Align = eLeft, float IndentLeft = 0,
                          float IndentRight = 0, float Width = 0);
    void SetFooterContent(int PageType, const QString& Text, const QString& FontName, float FontSize,
                          bool FontBold = false, bool FontItalic = false, bool FontUnderline = false,
                          int32_t FontColor = 0, zePrinterAlign Align = eLeft, float IndentLeft = 0,
                          float IndentRight = 0, float Width = 0);
    void HeaderCopy(int FromItem, int ToItem);
    std::shared_ptr<zcFormatBlock> Footer(int PageType) const;
    void setFooter(int PageType, std::shared_ptr<zcFormatBlock> block);
    void FooterCopy(int FromItem, int ToItem);
    bool SetFooter(int PageType) const;
    void setSetFooter(int PageType, bool ShowFooter);
    bool SetHeader(int PageType) const;
    void setSetHeader(int PageType, bool ShowHeader);
    std::shared_ptr<zcFormatBlock> Header(int PageType) const;
    void setHeader(int PageType, std::shared_ptr<zcFormatBlock> block);
    const QString& AppName() const { return m_appName; }
    void setAppName(const QString& value) { m_appName = value; }
    void Reset();
    QVariant CreateColumns(int16_t Columns, const QString& Key, bool CreateTemplates, const QString& FontName,
                           float FontSize, zePrinterAlign Alignment, float IndentLeft, float IndentRight,
                           zeCreateColumnRowType AutoStyleRowType, float GapBetweenColumns,
                           const QVariantList& WidthRatios);
    void InsertRow(const QString& Template, const QString& AppendKey, bool LastRow, const QVariantList& CellText);
    // The document file. Both report success; Load leaves this
    // document as it was unless the whole file reads, and raises zcError for a damaged one.
    bool Load(const QString& Filename);
    bool Save(const QString& Filename) const;

    // Component-internal members.
    zcImageBankItems& ImageBank() const { return *m_imageBank; }
    zcolDocItems& HeadFootItems() const { return *m_headFoot; }
    int16_t PageCount() const { return m_pageCount; }
    void setPageCount(int16_t value) { m_pageCount = value; }
    float MarginLeftTwip() const { return m_marginLeft; }
    float MarginRightTwip() const { return m_marginRight; }
    float MarginTopTwip() const { return m_marginTop; }
    float MarginBottomTwip() const { return m_marginBottom; }
    void CalcPageMetrics();
    // Measures a text block through its template and keeps the results on the block.
    void MeasureTextBlock(zcTextBlock& block);
    // The template a text block names, found by key only.
    std::shared_ptr<zcFormatBlock> TemplateFor(const QString& key) const;
    // InsertRow itself returns normally; a row it had to stop leaves its reason here
    // until the next InsertRow.
    const std::optional<zcError>& InsertRowError() const { return m_insertRowError; }

    // Pages and the page table.
    // The page count; lays the document out first when it is marked changed.
    int16_t Pages();
    int16_t PagesLaidOut() const { return m_pageCount; }
    zcPageTable& PageTable() { return m_pageTable; }
    const zcPageTable& PageTable() const { return m_pageTable; }
    // zePrinterHeadFootPage of the header (footer) that applies to a page, -1 for none.
    int16_t HeaderTypeForPage(int32_t page, bool isLast, bool checkCount) const;
    int16_t FooterTypeForPage(int32_t page, bool isLast, bool checkCount) const;
    // Prepares the page's header and footer and sets the header, footer and body
    // heights of the page state; answers zeHeadFootShowEnum.
    int BeginPage(int32_t page, bool isLast, bool checkCount);
    // The same for header and footer types chosen already.
    int BeginPageWith(int32_t page, int16_t headerType, int16_t footerType);
    void AddPageRecord(int32_t page, int32_t item, int32_t textPosition, int32_t linesDone, bool chainOpen,
                       int32_t tagIndentLeft, int32_t tagIndentRight, int32_t tagAlignment);
    void PlaceAbsoluteItems();
    void FindPageStart(int16_t& page, int32_t& item, int32_t& itemType, int32_t& textPosition, int32_t& linesDone,
                       bool& found, bool& chainOpen) const;
    PageRecord GetPageRecord(int32_t page) const { return m_pageTable.Get(page); }
    void SetPageRecord(int32_t index, const PageRecord& record) { m_pageTable.At(index) = record; }
    int16_t PageRecordCount() const { return int16_t(m_pageTable.UpperBound()); }
    // Counts Reset calls: a layout pass that yielded to the event loop stops when the
    // document it walks was emptied meanwhile.
    uint64_t Generation() const { return m_generation; }
    // Turns the printer's paper (the measuring device) to landscape or portrait and lays
    // the document out again at the next reading of Pages.
    void ApplyOrientation(bool landscape);

private:
    void swapContent(zcDocument& other) noexcept;
    void InitDocument();
    void ReleaseDocument();
    void CreateHeadFootBlocks();
    void placeInFlow(std::shared_ptr<zcDocItem> item, const QString& sKey, const Position& BeforeObject,
                     const Position& AfterObject);
    std::shared_ptr<zcFormatBlock> headFootBlock(const QString& word, int PageType) const;
    void setHeadFootContent(const QString& word, int PageType, const QString& Text, const QString& FontName,
                            float FontSize, bool FontBold, bool FontItalic, bool FontUnderline, int32_t FontColor,
                            zePrinterAlign Align, float IndentLeft, float IndentRight, float Width);
    void copyHeadFoot(const QString& word, int FromItem, int ToItem);
    void replaceHeadFoot(const QString& word, int PageType, std::shared_ptr<zcFormatBlock> block);
    static void checkPageType(int PageType);

    std::shared_ptr<zcolDocItems> m_documentItems;
    std::shared_ptr<zcolDocItems> m_absoluteItems;
    std::shared_ptr<zcolDocItems> m_templates;
    std::shared_ptr<zcolDocItems> m_headFoot;
    std::shared_ptr<zcImageBankItems> m_imageBank;
    std::array<bool, 5> m_showHeader{};
    std::array<bool, 5> m_showFooter{};
    int16_t m_pageCount = 1;
    int m_pageSize = 0;
    float m_marginLeft = 567;
    float m_marginRight = 567;
    float m_marginTop = 567;
    float m_marginBottom = 567;
    QString m_appName;
    std::optional<zcError> m_insertRowError;
    zcPageTable m_pageTable;
    uint64_t m_generation = 0;
};
