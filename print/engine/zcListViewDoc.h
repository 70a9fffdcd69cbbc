#pragma once
// Appends the contents of a list view in report view (a QTreeWidget with its header
// shown) to a document as a table: template blocks for the headers and the cells, one
// text block per cell and, when the items carry icons, one image per row. Two layouts:
// the table (a header row, then a row per item) and the record (per item, one row of
// column header and value per column).
//
// The list view is read through the properties a report list offers: its object
// name, font, column headers, top-level items with their texts per column and their
// icon in column 0. The distinct icons in item order form its small-icon list; they
// go into the document's image bank under the list's name + "SmallIcon" + their number.

#include <QtGlobal>
#include <functional>

class QObject;
class zcDocument;

class zcListViewDoc {
public:
    // Fits the columns of the rows from position First on (the table fitting of the
    // layout engine); without one the starting widths stand.
    using BestFit = std::function<void(zcDocument& doc, qint32 First, float sColumnGap)>;

    // bReportStyle True selects the record layout, False the table layout. The three
    // measures are in the document's unit at the call and come back in twips; the
    // document is in twips afterwards. An object that is not a list in report view,
    // or one without columns, adds nothing.
    static void ListView_Document(zcDocument& doc, QObject* lvList, bool bReportStyle, float& sColumnGap,
                                  float& sRowGap, float& BorderMargin, const BestFit& bestFit = {});
};
