/*
 * Owns a document's collections: the flowing items, the absolutely placed items, the templates,
 * the header and footer blocks, and the image bank. It keeps the page size and margins in twips.
 * Lengths arrive in the unit set in the shared pageState, are converted through LengthToTwips, and
 * are converted back in that same unit when read. CalcPageMetrics writes this document's page and
 * margins into pageState, and column widths and unit conversions read them from there, so each
 * margin write and each page-size change recomputes them at once. The Add methods build an item,
 * measure it when asked to, place it in its collection and mark the document changed.
 */
#include "print/document/zcDocument.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcLimits.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"

#include <cmath>

namespace {

// Refuses a NaN or infinite length with an error instead of converting it.
float toTwips(float v) { return LengthToTwips(v); }
// A unit mode that is none of the four gives 0 for every length read back.
float fromTwips(float v) { return ConvertFromTwips(pageState().gScaleMode, v); }

// Header and footer keys are this word followed by the page-type number, as in "Head" plus the
// number of Standard_hf.
const QString Head = QStringLiteral("Head");
const QString Foot = QStringLiteral("Foot");

} // namespace

// Builds the collections and the header and footer blocks, so a new document is ready to use at
// once.
zcDocument::zcDocument() { InitDocument(); }

// Only drops this document's ownership. A collection that a caller still holds through its
// shared_ptr stays alive, with its contents.
zcDocument::~zcDocument() { ReleaseDocument(); }

// Applies the defaults: twips as the unit, the device's paper size, margins of 567 twips (1 cm)
// and a count of one page.
void zcDocument::InitDocument()
{
    // A reset empties the collections in place: callers (and a layout pass that yielded
    // to the event loop) hold references to them, which must stay valid.
    if (!m_documentItems) {
        m_documentItems = std::make_shared<zcolDocItems>();
        m_absoluteItems = std::make_shared<zcolDocItems>();
        m_templates = std::make_shared<zcolDocItems>();
        m_headFoot = std::make_shared<zcolDocItems>();
        m_imageBank = std::make_shared<zcImageBankItems>();
    } else {
        m_documentItems->Clear();
        m_absoluteItems->Clear();
        m_templates->Clear();
        m_headFoot->Clear();
        m_imageBank->Clear();
    }
    // The page table is emptied along with the collections.
    m_pageTable.Clear();
    // pageState is shared, so this resets the unit for every user of that state, not only for this
    // document.
    pageState().gScaleMode = eTwip;
    m_pageSize = measureDevice().paperSize();
    m_marginLeft = m_marginRight = m_marginTop = m_marginBottom = 567;
    m_pageCount = 1;
    // Must run after the margins are set, so that the available width and height use the new
    // values.
    CalcPageMetrics();
    // Runs after the header and footer collection has been cleared, so the new blocks do not meet
    // the keys of the old ones.
    CreateHeadFootBlocks();
}

void zcDocument::ReleaseDocument()
{
    m_documentItems.reset();
    m_absoluteItems.reset();
    m_templates.reset();
    m_headFoot.reset();
    m_imageBank.reset();
}

// The generation is increased before the collections are emptied and refilled.
void zcDocument::Reset()
{
    ++m_generation;
    InitDocument();
    markDocumentChanged();
}

// Creates one hidden block for each combination of word and page type, in Arial at size 10, with
// substituted text. All footers are added before the headers.
void zcDocument::CreateHeadFootBlocks()
{
    m_showHeader.fill(false);
    m_showFooter.fill(false);
    for (const QString& word : {Foot, Head}) {
        for (int type = Standard_hf; type <= EvenPage_hf; ++type) {
            auto block = std::make_shared<zcFormatBlock>();
            block->setFontName(QStringLiteral("Arial"));
            block->setFontSize(10);
            block->setUseSubstitutedText(true);
            // For example, "Foot" plus the type number gives the key under which headFootBlock
            // later finds the block.
            const QString key = word + QString::number(type);
            block->setKey(key);
            m_headFoot->Add(block, key);
        }
    }
}

// For example, a page 12000 twips wide with margins of 567 on each side leaves 12000 − 567 − 567 =
// 10866 twips of available width.
void zcDocument::CalcPageMetrics()
{
    zcPageState& st = pageState();
    const zcMeasureDevice& dev = measureDevice();
    st.gPageWidth = dev.pageWidth();
    st.gPageHeight = dev.pageHeight();
    st.gMarginLeft = m_marginLeft;
    st.gMarginRight = m_marginRight;
    st.gMarginTop = m_marginTop;
    st.gMarginBottom = m_marginBottom;
    st.gAvailableWidth = st.gPageWidth - st.gMarginLeft - st.gMarginRight;
    st.gAvailableHeight = st.gPageHeight - st.gMarginTop - st.gMarginBottom;
}

// Throws the not-found error when the key is missing, and also when its item is not a format
// block.
std::shared_ptr<zcFormatBlock> zcDocument::TemplateFor(const QString& key) const
{
    auto block = std::dynamic_pointer_cast<zcFormatBlock>(m_templates->ItemByKey(key));
    if (!block)
        throw zcError(zcError::IndexOrKeyNotFound, QStringLiteral("zColClass"),
                      QStringLiteral("Index or Key not found in collection"));
    return block;
}

// The template does the measuring. It measures the block's text with the block's border style, and
// its results are copied into the block, so the template's own measured values afterwards describe
// this text. The template's revision is recorded along with them. A missing template throws before
// the block is changed.
void zcDocument::MeasureTextBlock(zcTextBlock& block)
{
    const auto tmpl = TemplateFor(block.Template());
    tmpl->MeasureText(block.Text(), block.BorderStyle());
    block.setLineHeights(tmpl->LineHeights());
    block.setLineCount(tmpl->LineCount());
    block.setTopTwip(tmpl->TopTwip());
    block.SetMeasuredHeight(tmpl->HeightTwip());
    block.setRowHeight(tmpl->RowHeight());
    block.setTotalLineWidth(tmpl->TotalLineWidth());
    block.setWidestSegment(tmpl->WidestSegment());
    block.setTemplateRevision(tmpl->TemplateRevision());
}

// BeforeObject takes precedence: when both positions are set, AfterObject is ignored. With neither
// set, the item goes at the end.
void zcDocument::placeInFlow(std::shared_ptr<zcDocItem> item, const QString& sKey, const Position& BeforeObject,
                             const Position& AfterObject)
{
    if (BeforeObject) m_documentItems->Add(std::move(item), sKey, BeforeObject);
    else if (AfterObject) m_documentItems->Add(std::move(item), sKey, std::nullopt, AfterObject);
    else m_documentItems->Add(std::move(item), sKey);
}

// The block takes its border style from its template.
void zcDocument::AddTextBlock(const QString& Text, const QVariant& TemplateKey, bool KeepWithNext,
                              bool bUseTemplateKeepNext, bool bVAlignNextItem, const QString& sKey,
                              const Position& BeforeObject, const Position& AfterObject, bool CalculateSize,
                              bool bUseTemplateVAlign)
{
    // The template key is always a key, even when it reads as a number.
    const QString templateKey = TemplateKey.toString();
    auto block = std::make_shared<zcTextBlock>();
    block->setKey(sKey);
    block->setText(Text);
    block->setKeepWithNext(KeepWithNext);
    block->setUseTemplateKeepNext(bUseTemplateKeepNext);
    // When bUseTemplateVAlign is set, a missing template throws here, before anything has been
    // added.
    block->setVAlignNextItem(bUseTemplateVAlign ? TemplateFor(templateKey)->VAlignNextItem() : bVAlignNextItem);
    block->setTemplate(templateKey);
    block->setBorderStyle(fbsUseTemplate);
    // Measuring before placing means that a template that cannot be found leaves the flow
    // unchanged.
    if (CalculateSize) MeasureTextBlock(*block);
    placeInFlow(block, sKey, BeforeObject, AfterObject);
}

// The key is checked before the picture is read, so a duplicate key is refused without reading a
// file.
void zcDocument::AddBankImage(const QString& sKey, const std::optional<QImage>& PictureFromObject,
                              const QString& LoadFileName)
{
    m_imageBank->CheckNewKey(sKey); // before a picture file is read for nothing
    auto entry = std::make_shared<zcImageBank>();
    entry->setKey(sKey);
    // A given picture takes precedence over the file name. With neither, the entry is added
    // without a picture.
    if (PictureFromObject) entry->setPicture(*PictureFromObject);
    else if (!LoadFileName.isEmpty()) entry->LoadImage(LoadFileName);
    m_imageBank->Add(entry, sKey);
    // Images that name this key may change size: the pages must be laid out again.
    markDocumentChanged();
}

// The picture source is the first one given, in this order: the picture, then the file, then the
// bank key.
void zcDocument::AddImage(bool bAbsolute, const std::optional<QImage>& PictureFromObject, const QString& LoadFileName,
                          const QString& ImageBankKey, bool bVAlignNextItem, const QString& sKey,
                          const Position& BeforeObject, const Position& AfterObject)
{
    auto image = std::make_shared<zcImage>();
    image->setKey(sKey);
    image->setAbsolute(bAbsolute);
    if (PictureFromObject) {
        image->setPicture(*PictureFromObject);
    } else if (!LoadFileName.isEmpty()) {
        image->LoadImage(LoadFileName);
    } else if (!ImageBankKey.isEmpty()) {
        const auto entry = m_imageBank->Item(ImageBankKey);
        image->setImageBankKey(ImageBankKey);
        image->AttachBankPicture(*entry);
    }
    image->setVAlignNextItem(bVAlignNextItem);
    // An absolute image goes into its own collection and ignores BeforeObject and AfterObject.
    if (bAbsolute) m_absoluteItems->Add(image, sKey);
    else placeInFlow(image, sKey, BeforeObject, AfterObject);
    // A new image changes what the pages hold, whatever its picture source.
    markDocumentChanged();
}

// Builds a non-template format block. Absolute blocks are kept apart from the flow, just as
// absolute images are.
void zcDocument::AddFormatBlock(const QString& Text, const QString& FontName, float FontSize, bool FontBold,
                                bool FontItalic, bool FontUnderline, int32_t FontColor, zePrinterAlign Align,
                                float IndentLeft, float IndentRight, float Width, bool bVAlignNextItem, bool bAbsolute,
                                bool KeepWithNext, const QString& sKey, const Position& BeforeObject,
                                const Position& AfterObject, bool CalculateSize)
{
    auto block = std::make_shared<zcFormatBlock>();
    block->setIsTemplate(false);
    block->setItemType(FormatBlock_dot);
    block->setText(Text);
    block->setFontName(FontName);
    block->setFontSize(FontSize);
    block->setFontBold(FontBold);
    block->setFontItalic(FontItalic);
    block->setFontUnderline(FontUnderline);
    block->setFontColor(FontColor);
    block->setAlignment(Align);
    block->setIndentLeft(IndentLeft);
    block->setIndentRight(IndentRight);
    block->setWidth(Width);
    block->setKeepWithNext(KeepWithNext);
    block->setKey(sKey);
    block->setAbsolute(bAbsolute);
    block->setVAlignNextItem(bVAlignNextItem);
    // GetSize measures the block before it is placed in its collection.
    if (CalculateSize) block->GetSize();
    if (bAbsolute) m_absoluteItems->Add(block, sKey);
    else placeInFlow(block, sKey, BeforeObject, AfterObject);
    markDocumentChanged();
}

// A template carries formatting only. It goes into the templates collection and is never in the
// flow itself.
void zcDocument::AddTemplateBlock(const QString& FontName, float FontSize, const QString& sKey, bool FontBold,
                                  bool FontItalic, bool FontUnderline, int32_t FontColor, zePrinterAlign Align,
                                  float IndentLeft, float IndentRight, float Width, bool bVAlignNextItem,
                                  bool KeepWithNext)
{
    auto block = std::make_shared<zcFormatBlock>();
    block->setIsTemplate(true);
    block->setItemType(TemplateBlock_dot);
    block->setFontName(FontName);
    block->setFontSize(FontSize);
    block->setFontBold(FontBold);
    block->setFontItalic(FontItalic);
    block->setFontUnderline(FontUnderline);
    block->setFontColor(FontColor);
    block->setAlignment(Align);
    block->setIndentLeft(IndentLeft);
    block->setIndentRight(IndentRight);
    block->setWidth(Width);
    block->setVAlignNextItem(bVAlignNextItem);
    block->setKeepWithNext(KeepWithNext);
    block->setKey(sKey);
    m_templates->Add(block, sKey);
    markDocumentChanged();
}

// The metrics are recomputed first, so a page-size change made on the device is taken into
// account. The result is in the caller's unit.
float zcDocument::AvailableWidth()
{
    CalcPageMetrics();
    return fromTwips(pageState().gAvailableWidth);
}

float zcDocument::AvailableHeight()
{
    CalcPageMetrics();
    return fromTwips(pageState().gAvailableHeight);
}

// A margin write also refreshes the page metrics at once: blocks and columns made
// right after it are sized from the available width and would otherwise overlap the
// margin. All four of this document's margins go to the shared state, so that margins
// another document of the thread left there do not enter the width.
void zcDocument::setMarginBottom(float value)
{
    // The margin is converted to twips and then passed through zcLimits::length under this
    // property's name before it is stored.
    m_marginBottom = zcLimits::length(toTwips(value), "MarginBottom");
    CalcPageMetrics();
    markDocumentChanged();
}

void zcDocument::setMarginTop(float value)
{
    m_marginTop = zcLimits::length(toTwips(value), "MarginTop");
    CalcPageMetrics();
    markDocumentChanged();
}

void zcDocument::setMarginRight(float value)
{
    m_marginRight = zcLimits::length(toTwips(value), "MarginRight");
    CalcPageMetrics();
    markDocumentChanged();
}

void zcDocument::setMarginLeft(float value)
{
    m_marginLeft = zcLimits::length(toTwips(value), "MarginLeft");
    CalcPageMetrics();
    markDocumentChanged();
}

float zcDocument::MarginBottom() const { return fromTwips(m_marginBottom); }
float zcDocument::MarginTop() const { return fromTwips(m_marginTop); }
float zcDocument::MarginRight() const { return fromTwips(m_marginRight); }
float zcDocument::MarginLeft() const { return fromTwips(m_marginLeft); }

void zcDocument::setScaleMode(int value)
{
    // Taken as it is: a unit that is none of the four turns every length of the thread
    // into 0, and the document file refuses to store it.
    pageState().gScaleMode = value;
}

int zcDocument::ScaleMode() const { return pageState().gScaleMode; }

// Setting the current size again changes nothing and raises no change flags.
void zcDocument::setPageSize(int value)
{
    if (value == m_pageSize) return;
    zcPageState& st = pageState();
    st.gDocumentChanged = true;
    st.gPageSizeChanged = true;
    m_pageSize = value;
    // The device's paper size must change before CalcPageMetrics, which reads its page width and
    // height.
    measureDevice().setPaperSize(value);
    // The new page with this document's margins, as after a margin write.
    CalcPageMetrics();
}

// Only the types from Standard_hf to EvenPage_hf are accepted. These index the arrays of shown
// headers and footers.
void zcDocument::checkPageType(int PageType)
{
    if (PageType < Standard_hf || PageType > EvenPage_hf)
        throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcDocument"),
                      QStringLiteral("Subscript out of range"));
}

// Throws the not-found error when the key is missing, and also when its item is not a format
// block.
std::shared_ptr<zcFormatBlock> zcDocument::headFootBlock(const QString& word, int PageType) const
{
    auto block = std::dynamic_pointer_cast<zcFormatBlock>(m_headFoot->ItemByKey(word + QString::number(PageType)));
    if (!block)
        throw zcError(zcError::IndexOrKeyNotFound, QStringLiteral("zColClass"),
                      QStringLiteral("Index or Key not found in collection"));
    return block;
}

// Sets the text, the font, the alignment, the indents and the width. The border settings are left
// as they were.
void zcDocument::setHeadFootContent(const QString& word, int PageType, const QString& Text, const QString& FontName,
                                    float FontSize, bool FontBold, bool FontItalic, bool FontUnderline,
                                    int32_t FontColor, zePrinterAlign Align, float IndentLeft, float IndentRight,
                                    float Width)
{
    const auto block = headFootBlock(word, PageType);
    block->setText(Text);
    block->setFontName(FontName);
    block->setFontSize(FontSize);
    block->setFontBold(FontBold);
    block->setFontItalic(FontItalic);
    block->setFontUnderline(FontUnderline);
    block->setFontColor(FontColor);
    block->setAlignment(Align);
    block->setIndentLeft(IndentLeft);
    block->setIndentRight(IndentRight);
    block->setWidth(Width);
    markDocumentChanged();
}

void zcDocument::SetHeaderContent(int PageType, const QString& Text, const QString& FontName, float FontSize,
                                  bool FontBold, bool FontItalic, bool FontUnderline, int32_t FontColor,
                                  zePrinterAlign Align, float IndentLeft, float IndentRight, float Width)
{
    setHeadFootContent(QStringLiteral("HEAD"), PageType, Text, FontName, FontSize, FontBold, FontItalic, FontUnderline,
                       FontColor, Align, IndentLeft, IndentRight, Width);
}

void zcDocument::SetFooterContent(int PageType, const QString& Text, const QString& FontName, float FontSize,
                                  bool FontBold, bool FontItalic, bool FontUnderline, int32_t FontColor,
                                  zePrinterAlign Align, float IndentLeft, float IndentRight, float Width)
{
    setHeadFootContent(QStringLiteral("FOOT"), PageType, Text, FontName, FontSize, FontBold, FontItalic, FontUnderline,
                       FontColor, Align, IndentLeft, IndentRight, Width);
}

// Copies the text, the font, the indents, the alignment and the border. The target keeps its own
// key and width.
void zcDocument::copyHeadFoot(const QString& word, int FromItem, int ToItem)
{
    const auto from = headFootBlock(word, FromItem);
    const auto to = headFootBlock(word, ToItem);
    to->setText(from->Text());
    to->setFontUnderline(from->FontUnderline());
    to->setFontItalic(from->FontItalic());
    to->setFontBold(from->FontBold());
    to->setFontColor(from->FontColor());
    to->setFontSize(from->FontSize());
    to->setFontName(from->FontName());
    to->setIndentRight(from->IndentRight());
    to->setIndentLeft(from->IndentLeft());
    to->setAlignment(from->Alignment());
    to->setBorderColor(from->BorderColor());
    to->setBorderShading(from->BorderShading());
    to->setBorderLine(from->BorderLine());
    to->setShowBorder(from->ShowBorder());
    markDocumentChanged();
}

void zcDocument::HeaderCopy(int FromItem, int ToItem) { copyHeadFoot(Head, FromItem, ToItem); }
void zcDocument::FooterCopy(int FromItem, int ToItem) { copyHeadFoot(Foot, FromItem, ToItem); }

std::shared_ptr<zcFormatBlock> zcDocument::Footer(int PageType) const { return headFootBlock(Foot, PageType); }
std::shared_ptr<zcFormatBlock> zcDocument::Header(int PageType) const { return headFootBlock(Head, PageType); }

// The new block takes the key of the slot it fills, so Header and Footer find it afterwards.
void zcDocument::replaceHeadFoot(const QString& word, int PageType, std::shared_ptr<zcFormatBlock> block)
{
    const QString key = word + QString::number(PageType);
    // A position below 1 means the key is not in the collection. Positions start at 1.
    const int32_t position = m_headFoot->KeyPosition(key);
    if (position < 1 || !block)
        throw zcError(zcError::IndexOrKeyNotFound, QStringLiteral("zColClass"),
                      QStringLiteral("Index or Key not found in collection"));
    markDocumentChanged();
    block->setKey(key);
    m_headFoot->ReplaceAt(position, std::move(block));
}

void zcDocument::setFooter(int PageType, std::shared_ptr<zcFormatBlock> block)
{
    replaceHeadFoot(Foot, PageType, std::move(block));
}

void zcDocument::setHeader(int PageType, std::shared_ptr<zcFormatBlock> block)
{
    replaceHeadFoot(Head, PageType, std::move(block));
}

// checkPageType runs first, so an out-of-range type throws instead of indexing the array.
bool zcDocument::SetFooter(int PageType) const
{
    checkPageType(PageType);
    return m_showFooter[size_t(PageType)];
}

// Turning a footer off only clears its flag. Turning it on also measures it.
void zcDocument::setSetFooter(int PageType, bool ShowFooter)
{
    checkPageType(PageType);
    m_showFooter[size_t(PageType)] = ShowFooter;
    markDocumentChanged();
    // The page fields are filled with page 1 and the current page count before measuring, so the
    // footer is sized for real text.
    if (ShowFooter) {
        const auto block = Footer(PageType);
        block->SubstituteFields(1, m_pageCount, m_appName);
        block->GetSize();
    }
}

bool zcDocument::SetHeader(int PageType) const
{
    checkPageType(PageType);
    return m_showHeader[size_t(PageType)];
}

void zcDocument::setSetHeader(int PageType, bool ShowHeader)
{
    checkPageType(PageType);
    m_showHeader[size_t(PageType)] = ShowHeader;
    markDocumentChanged();
    if (ShowHeader) {
        // Measured with its page fields filled in, not as the empty text before them.
        const auto block = Header(PageType);
        block->SubstituteFields(1, m_pageCount, m_appName);
        block->GetSize();
    }
}

// Lengths are in the caller's unit. Each column's width is its share of the space that remains
// once the indents and the gaps between columns are taken away.
QVariant zcDocument::CreateColumns(int16_t Columns, const QString& Key, bool CreateTemplates, const QString& FontName,
                                   float FontSize, zePrinterAlign Alignment, float IndentLeft, float IndentRight,
                                   zeCreateColumnRowType AutoStyleRowType, float GapBetweenColumns,
                                   const QVariantList& WidthRatios)
{
    if (Columns < 1)
        throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcDocument"),
                      QStringLiteral("Subscript out of range: CreateColumns needs at least one column"));
    // LengthToTwips always throws for a non-finite value. It is called only for those values, so a
    // bad length stops the call before any column exists.
    for (float length : {IndentLeft, IndentRight, GapBetweenColumns, FontSize})
        if (!std::isfinite(length)) LengthToTwips(length); // refused before any column is made
    // The ratios are 1-based, with index c for column c. Every column without a given ratio keeps
    // 1.
    std::vector<double> ratio(size_t(Columns) + 1, 1.0);
    double total = 0;
    int taken = 0;
    // Only the first Columns entries are read. An entry that is not a whole-number position, or
    // that is not positive, counts as 1.
    for (const QVariant& element : WidthRatios) {
        if (taken >= Columns) break;
        double value = 1;
        int32_t rounded = 0;
        if (zcolDocItems::IsPosition(element, rounded) && element.isValid()) value = rounded;
        if (value <= 0) value = 1;
        ++taken;
        ratio[size_t(taken)] = value;
        total += value;
    }
    // Uses the available width that was last computed, for example by a margin write.
    const double space = double(fromTwips(pageState().gAvailableWidth)) - IndentLeft - IndentRight -
                         double(Columns - 1) * GapBetweenColumns;
    double unit = 0;
    // Without ratios, every column gets an equal share.
    if (taken == 0) {
        unit = space / Columns;
    } else {
        // Each column without a given ratio adds 1 to the total. For example, an available width
        // of 10000 with 3 columns, a gap of 100 and ratios [2, 1] gives a space of 9800 and a
        // total of 4. One unit is 2450, so the widths are 4900, 2450 and 2450, with left edges at
        // 0, 5000 and 7550.
        total += Columns - taken;
        unit = space / total;
    }

    double x = IndentLeft;
    for (int c = 1; c <= Columns; ++c) {
        auto block = std::make_shared<zcFormatBlock>();
        block->setFontName(FontName);
        block->setFontSize(FontSize);
        block->setAlignment(Alignment);
        block->setIndentLeft(float(x));
        block->setWidth(float(unit * ratio[size_t(c)]));
        x += unit * ratio[size_t(c)] + GapBetweenColumns;
        if (AutoStyleRowType != ccrNone) {
            block->setBorderLine(1);
            block->setBorderColor(0);
            if (AutoStyleRowType == ccrFirstRow) block->setFontBold(true);
            block->setShowBorder(true);
        }
        // Every column except the last aligns with the item that follows, which is the next
        // column, so the row is laid out as one. The last column keeps the row with the next one
        // when the row is a first or middle row.
        if (c == Columns) {
            if (AutoStyleRowType == ccrFirstRow || AutoStyleRowType == ccrMiddleRow) block->setKeepWithNext(true);
            block->setVAlignNextItem(false);
        } else {
            block->setVAlignNextItem(true);
        }
        // For example, Key "Row" gives the keys "Row1", "Row2" and so on, the same template keys
        // that InsertRow looks up.
        const QString columnKey = Key + QString::number(c);
        block->setKey(columnKey);
        if (CreateTemplates) {
            block->setIsTemplate(true);
            m_templates->Add(block, columnKey);
        } else {
            m_documentItems->Add(block, columnKey);
        }
    }
    // Always returns an empty QVariant.
    return {};
}

// Adds one text block for each cell, in order. Cell c uses the template Template plus c.
void zcDocument::InsertRow(const QString& Template, const QString& AppendKey, bool LastRow,
                           const QVariantList& CellText)
{
    // The previous error is cleared, so after the call the stored error describes only this row.
    m_insertRowError.reset();
    std::shared_ptr<zcTextBlock> last;
    int c = 1;
    for (const QVariant& cell : CellText) {
        // A cell that cannot be turned into a string gives an empty text.
        const QString text = cell.canConvert<QString>() ? cell.toString() : QString();
        const QString templateKey = Template + QString::number(c);
        // A missing template stops the row here. The cells before it stay in the document and the
        // error is stored, not thrown.
        if (!m_templates->KeyExists(templateKey)) {
            m_insertRowError = zcError(zcError::TemplateMissing, QStringLiteral("Folvio"),
                                       QStringLiteral("The Template Key (") + templateKey +
                                           QStringLiteral(") does not exist in the Template Collection."));
            return;
        }
        auto block = std::make_shared<zcTextBlock>();
        block->setTemplate(templateKey);
        QString key;
        // With an empty AppendKey, the cell is added without a key. Otherwise, for example, "Row1"
        // plus "_7" gives "Row1_7".
        if (!AppendKey.isEmpty()) {
            key = templateKey + AppendKey;
            block->setKey(key);
        }
        block->setText(text);
        block->setUseTemplateKeepNext(true);
        // The template is known to exist here, so the lookup finds it.
        block->setVAlignNextItem(m_templates->ItemByKey(templateKey)->VAlignNextItem());
        block->setBorderStyle(fbsUseTemplate);
        m_documentItems->Add(block, key);
        last = block;
        ++c;
    }
    // The last cell of a final row neither keeps with the next item nor takes that setting from
    // its template, so the table does not pull the following item along. With no cells, nothing is
    // changed.
    if (LastRow && last) {
        last->setKeepWithNext(false);
        last->setUseTemplateKeepNext(false);
    }
}
