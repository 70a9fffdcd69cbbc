#pragma once
// Where each page of a laid-out document starts: one record per page, index 0 holding
// only the absolute items that appear on every page. The layout pass records every page
// it makes, those begun by a split block included, with the markup state in force at the
// split and the header and footer it chose, so the drawing of any page starts at its
// own record and breaks exactly where the layout did.

#include "print/document/zcError.h"
#include "print/document/zcLineScanner.h"

#include <cstdint>
#include <vector>

// What BeginPage answers: bit 1, the page has a header; bit 2, a footer.
enum zeHeadFootShowEnum : int { hfsNone = 0, hfsHeadOnly = 1, hfsFootOnly = 2, hfsHeadFoot = 3 };

struct PageRecord {
    bool Valid = false;
    int32_t FirstItem = 0;
    int32_t FirstItemType = 0;
    bool KeepChainOpen = false;
    int32_t LinesDone = 0;    // wider than 16 bits: a huge block has more lines than that
    int32_t TextPosition = 0; // 1-based; 0 at an item boundary
    int32_t TagIndentLeft = 0;
    int32_t TagIndentRight = 0;
    int32_t TagAlignment = 0;
    int32_t AbsCount = 0;
    std::vector<int32_t> AbsItems;
    std::vector<int32_t> AbsItemTypes;

    // How the layout began the page, so that drawing from this record decides its breaks
    // alike: tried as the document's last page, laid out with room for the last-page
    // header and footer as well.
    bool BegunAsLast = false;
    bool Tight = false;
    zcMarkupState ScanState; // full scanner state at TextPosition
};

class zcPageTable {
public:
    zcPageTable() { Clear(); }

    void Clear()
    {
        m_records.assign(1, PageRecord{});
        FieldsTotal = 0;
    }
    int32_t UpperBound() const { return int32_t(m_records.size()) - 1; }
    void Grow(int32_t page)
    {
        if (page > UpperBound()) m_records.resize(size_t(page) + 1);
    }
    PageRecord& At(int32_t page)
    {
        if (page < 0 || page > UpperBound())
            throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcDocument"),
                          QStringLiteral("Subscript out of range"));
        return m_records[size_t(page)];
    }
    const PageRecord& At(int32_t page) const { return const_cast<zcPageTable*>(this)->At(page); }
    // A copy of a page's record; above the table, a copy of record 0.
    PageRecord Get(int32_t page) const
    {
        if (page < 0)
            throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcDocument"),
                          QStringLiteral("Subscript out of range"));
        return page > UpperBound() ? m_records[0] : m_records[size_t(page)];
    }

    // The page total that headers and footers show and are measured with; 0: the
    // document's page count.
    int16_t FieldsTotal = 0;

private:
    std::vector<PageRecord> m_records;
};
