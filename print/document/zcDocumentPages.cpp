// The page table operations of zcDocument: page kinds, page begin, page records and the
// distribution of absolute items.
#include "print/document/zcDocument.h"

#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"

#include <cmath>
#include <functional>

namespace {

// Later rows override earlier ones: first page, then last page, then odd or even,
// then standard.
int16_t pageTypeFor(const std::function<bool(int)>& on, int32_t page, bool isLast, bool checkCount, int16_t count)
{
    // Minus one means no block of this kind is shown, and BeginPageWith then skips it. For page 3
    // of 3 with Standard, OddPage and LastPage on, the kind goes 0, then 3, then 2, so LastPage_hf
    // is returned.
    int16_t type = -1;
    if (on(Standard_hf)) type = Standard_hf;
    if (on(OddPage_hf) && page % 2 == 1) type = OddPage_hf;
    else if (on(EvenPage_hf) && page % 2 == 0) type = EvenPage_hf;
    // With checkCount false the last-page kind needs only isLast; with it true the page must also
    // equal count, so page 4 with a count of 5 never takes it.
    if (on(LastPage_hf) && isLast && (!checkCount || page == count)) type = LastPage_hf;
    if (on(FirstPage_hf) && page == 1) type = FirstPage_hf;
    return type;
}

} // namespace

int16_t zcDocument::HeaderTypeForPage(int32_t page, bool isLast, bool checkCount) const
{
    return pageTypeFor([this](int t) { return m_showHeader[size_t(t)]; }, page, isLast, checkCount, m_pageCount);
}

int16_t zcDocument::FooterTypeForPage(int32_t page, bool isLast, bool checkCount) const
{
    return pageTypeFor([this](int t) { return m_showFooter[size_t(t)]; }, page, isLast, checkCount, m_pageCount);
}

int zcDocument::BeginPage(int32_t page, bool isLast, bool checkCount)
{
    return BeginPageWith(page, HeaderTypeForPage(page, isLast, checkCount),
                         FooterTypeForPage(page, isLast, checkCount));
}

int zcDocument::BeginPageWith(int32_t page, int16_t headerType, int16_t footerType)
{
    zcPageState& st = pageState();
    // Heights are reset so a page without a header or footer keeps none of the previous page's
    // height.
    st.gHeaderHeight = 0;
    st.gFooterHeight = 0;
    int result = hfsNone;
    // The page fields are filled in before measuring, and a block whose text changed by
    // it is measured again: a header is as tall as the text it shows.
    const int16_t total = m_pageTable.FieldsTotal > 0 ? m_pageTable.FieldsTotal : m_pageCount;
    // A negative kind leaves the height at zero and its flag out of the result. The fields get
    // FieldsTotal as page total when it is positive, else the page count: FieldsTotal 0 with 12
    // pages substitutes 12.
    if (headerType >= 0) {
        const auto block = Header(headerType);
        block->SubstituteFields(int16_t(page), total, m_appName);
        // GetSize must follow SubstituteFields, which sets the changed mark only when the text
        // differs; the height read next is the one this measure leaves.
        block->GetSize();
        st.gHeaderHeight = block->HeightTwip();
        result |= hfsHeadOnly;
    }
    if (footerType >= 0) {
        const auto block = Footer(footerType);
        block->SubstituteFields(int16_t(page), total, m_appName);
        block->GetSize();
        st.gFooterHeight = block->HeightTwip();
        result |= hfsFootOnly;
    }
    // Rounded to whole twips: 15840 available minus 720.4 and 500 gives 14619.6, stored as 14620.
    st.gBodyHeight = std::nearbyint(st.gAvailableHeight - st.gHeaderHeight - st.gFooterHeight);
    return result;
}

void zcDocument::AddPageRecord(int32_t page, int32_t item, int32_t textPosition, int32_t linesDone, bool chainOpen,
                               int32_t tagIndentLeft, int32_t tagIndentRight, int32_t tagAlignment)
{
    // The table is grown for the page before the item is checked; an item outside 1 to Count
    // returns without writing the record.
    m_pageTable.Grow(page);
    if (item < 1 || item > m_documentItems->Count()) return;
    PageRecord& r = m_pageTable.At(page);
    r.Valid = true;
    r.FirstItem = item;
    r.FirstItemType = m_documentItems->Item(item)->ItemType();
    r.TextPosition = textPosition;
    r.LinesDone = linesDone;
    r.KeepChainOpen = chainOpen;
    r.TagIndentLeft = tagIndentLeft;
    r.TagIndentRight = tagIndentRight;
    r.TagAlignment = tagAlignment;
}

void zcDocument::PlaceAbsoluteItems()
{
    const zcPageState& st = pageState();
    // Absolute items are numbered from 1, and one with a negative page goes into no record.
    // AbsItems and AbsItemTypes grow in step, with AbsCount counting the appends.
    for (int32_t i = 1; i <= m_absoluteItems->Count(); ++i) {
        const auto item = m_absoluteItems->Item(i);
        const int16_t p = item->AbsPage();
        if (p < 0) continue;
        m_pageTable.Grow(p);
        PageRecord& r = m_pageTable.At(p);
        r.AbsItems.push_back(i);
        r.AbsItemTypes.push_back(item->ItemType());
        ++r.AbsCount;
        if (auto block = std::dynamic_pointer_cast<zcFormatBlock>(item)) {
            // Invalidate is needed when only the page size changed, since GetSize measures only a
            // block marked changed.
            if (st.gPageSizeChanged || block->ItemChanged()) {
                block->Invalidate();
                block->GetSize();
            }
        } else if (auto image = std::dynamic_pointer_cast<zcImage>(item)) {
            // A changed image that uses the bank takes the bank's picture only when the key
            // exists; a missing key leaves the image as it is.
            if (image->ItemChanged() && image->UseImageBank() && m_imageBank->Exists(image->ImageBankKey()))
                image->AttachBankPicture(*m_imageBank->Item(image->ImageBankKey()));
        }
    }
}

void zcDocument::FindPageStart(int16_t& page, int32_t& item, int32_t& itemType, int32_t& textPosition,
                               int32_t& linesDone, bool& found, bool& chainOpen) const
{
    // The search starts at the page asked for, capped at the table's upper bound, and walks back
    // to the nearest valid record: with records 1 and 3 valid and page 5 asked, it stops at 3.
    // When found is already true on entry, nothing is written.
    int32_t p = std::min<int32_t>(page, m_pageTable.UpperBound());
    while (!found) {
        // No valid record at or below the page: start from page 1, item 1, with found left false
        // and itemType untouched.
        if (p < 1) {
            page = 1;
            item = 1;
            textPosition = 0;
            linesDone = 0;
            chainOpen = false;
            return;
        }
        const PageRecord& r = m_pageTable.At(p);
        if (r.Valid) {
            found = true;
            page = int16_t(p);
            item = r.FirstItem;
            itemType = r.FirstItemType;
            textPosition = r.TextPosition;
            linesDone = r.LinesDone;
            chainOpen = r.KeepChainOpen;
            return;
        }
        --p;
    }
}

void zcDocument::ApplyOrientation(bool landscape)
{
    zcMeasureDevice& dev = measureDevice();
    // The same orientation does nothing; a change sets the document and page size flags before
    // CalcPageMetrics, and the page size flag makes PlaceAbsoluteItems measure format blocks
    // again.
    if (dev.landscape() == landscape) return;
    dev.setLandscape(landscape);
    zcPageState& st = pageState();
    st.gDocumentChanged = true;
    st.gPageSizeChanged = true;
    CalcPageMetrics();
}
