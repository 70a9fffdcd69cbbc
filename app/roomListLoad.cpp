// Putting a read room list into the grid: apart from the file's reading and writing, which
// need no room list (the fuzz targets take them alone).
#include "app/roomListFile.h"

#include "roomlist/vistrelObj.h"

void loadRoomList(vistrelObj& list, const QList<roomListEntry>& rooms)
{
    const qint16 sortCol = list.sortColumn();
    list.setSortColumn(0);
    {
        const vistrelObj::addingRooms adding(list);
        list.roomDeleteAll();
        list.reserveRooms(rooms.size());
        for (const roomListEntry& room : rooms) list.roomAdd(room.host, room.level);
    }
    list.setSortColumn(sortCol);
}
