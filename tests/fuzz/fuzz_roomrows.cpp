// A site's shared room list's rows as they come back from its database (COPY's text
// format), on any bytes: no crash; a row taken is a room a list file could hold (a valid
// host, a level of 0 to 4, a name and group within the table's bounds); written again and
// read back it is the same room.
#include "history/pgRoomListRows.h"
#include "room/VistrelCommon.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    sharedRoom room;
    QString why;
    if (!pgRoomListRows::decode(line, room, why)) {
        if (why.isEmpty()) std::abort();
        return 0;
    }
    if (!isValidRoomHost(room.host) || room.level < 0 || room.level > 4) std::abort();
    if (room.name.size() > pgRoomListRows::maxNameChars || room.grp.size() > pgRoomListRows::maxGroupChars)
        std::abort();
    if (!pgRoomListRows::problem(room).isEmpty()) std::abort();
    sharedRoom back;
    if (!pgRoomListRows::decode(pgRoomListRows::encode(room), back, why) || !(back == room)) std::abort();
    return 0;
}
