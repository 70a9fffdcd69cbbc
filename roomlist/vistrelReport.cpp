// The usage report (a document of the print component) and its comma-separated export.
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "room/roomObj.h"
#include "roomlist/usageReport.h"
#include "roomlist/vistrelObj.h"

#ifdef VISTREL_HAS_ZCPRINTER
#include "print/engine/zcPrinter.h"
#endif

// Every room goes to usageReport in row order, hidden rows included, as read-only pointers that
// stay owned by the list; fillDocument chooses what enters the report and dates it today.
void vistrelObj::zPrintReport(zcDocument& doc, const QString& roomListName)
{
    std::vector<const roomObj*> rooms;
    rooms.reserve(m_rooms.size());
    for (const auto& r : m_rooms) rooms.push_back(r.get());
    usageReport::fillDocument(doc, rooms, roomListName, QDate::currentDate());
}

#ifdef VISTREL_HAS_ZCPRINTER
// The page turns landscape before the document is filled.
void vistrelObj::zPrintReport(zcPrinter& zPrint, const QString& roomListName)
{
    zPrint.setOrientation(zLandscape);
    zPrintReport(zPrint.Document(), roomListName);
}
#endif

// The same row-ordered pointers go to csvText, so the export covers the whole list as the report
// does.
QString vistrelObj::csvReport() const
{
    std::vector<const roomObj*> rooms;
    rooms.reserve(m_rooms.size());
    for (const auto& r : m_rooms) rooms.push_back(r.get());
    return usageReport::csvText(rooms);
}
