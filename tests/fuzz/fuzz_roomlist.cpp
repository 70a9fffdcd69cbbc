// Room lists (".mrl") as the window reads them, on any bytes: no crash, every room kept
// is a valid host with a level of 0 to 4, every other non-blank line is reported once by
// its number, and the rooms keep the file's order.
#include "roomlist/roomListFile.h"
#include "room/VistrelCommon.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const roomListReadResult r = parseRoomList(content);
    if (!r.opened || !r.error.isEmpty()) std::abort();

    qsizetype blank = 0;
    const QList<QByteArray> lines = content.split('\n');
    for (QByteArray l : lines) {
        while (l.endsWith('\r')) l.chop(1);
        if (l.trimmed().isEmpty()) ++blank;
    }
    if (r.rooms.size() + r.badLines.size() + blank != lines.size()) std::abort();

    // Each room is the start of a line after the line of the room before it.
    qsizetype line = 0;
    for (const roomListEntry& room : r.rooms) {
        if (!isValidRoomHost(room.host) || room.level < 0 || room.level > 4) std::abort();
        const QByteArray host = room.host.toLatin1();
        if (QString::fromLatin1(host) != room.host) std::abort();
        while (line < lines.size() &&
               !(lines[line].startsWith(host) && (lines[line].size() == host.size() ||
                                                  lines[line][host.size()] == ';' || lines[line][host.size()] == '\r')))
            ++line;
        if (line++ >= lines.size()) std::abort();
    }
    int previous = 0;
    for (const QString& bad : r.badLines) {
        if (!bad.startsWith(QLatin1String("line "))) std::abort();
        const int n = bad.mid(5, bad.indexOf(QLatin1Char(':')) - 5).toInt();
        if (n <= previous || n > lines.size()) std::abort();
        previous = n;
    }
    return 0;
}
