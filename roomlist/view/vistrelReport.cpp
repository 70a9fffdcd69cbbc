// The usage report (a document of the print component) and its comma-separated export.
#include "print/document/zcDocument.h"
#include "print/engine/zcPrinter.h"
#include "print/document/zcFormatBlock.h"
#include "room/roomObj.h"
#include "roomlist/view/usageReport.h"
#include "roomlist/vistrelObj.h"

namespace {
// Borrows raw pointers from a list of owning pointers; these stay valid only while the list keeps
// its rooms, which holds for the report built within each call.
template <class L>
std::vector<const roomObj*> roomsOf(const L& list)
{
    std::vector<const roomObj*> rooms;
    rooms.reserve(list.size());
    for (const auto& r : list) rooms.push_back(r.get());
    return rooms;
}
} // namespace

void vistrelObj::zPrintReport(zcDocument& doc, const QString& roomListName)
{
    usageReport::fillDocument(doc, roomsOf(m_rooms), roomListName, QDate::currentDate());
}

void vistrelObj::zPrintReport(zcPrinter& zPrint, const QString& roomListName)
{
    // Landscape is set before the document is filled, because that is the page the report's column
    // widths are sized for.
    zPrint.setOrientation(zLandscape);
    zPrintReport(zPrint.Document(), roomListName);
}

QString vistrelObj::csvReport() const { return usageReport::csvText(roomsOf(m_rooms)); }
