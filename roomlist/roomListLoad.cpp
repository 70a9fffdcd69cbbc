// Putting a read room list into the grid: apart from the file's reading and writing, which
// need no room list (the fuzz targets take them alone).
#include "roomlist/roomListFile.h"

#include "roomlist/vistrelObj.h"

void loadRoomList(vistrelObj& list, const QList<roomListEntry>& rooms)
{
    QStringList hosts;
    QList<qint32> levels;
    hosts.reserve(rooms.size());
    levels.reserve(rooms.size());
    for (const roomListEntry& room : rooms) {
        hosts << room.host;
        levels << room.level;
    }
    list.openRooms(hosts, levels);
}
