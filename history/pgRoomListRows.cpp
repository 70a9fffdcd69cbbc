/*
 * Converts a room to and from its vistrel.room_list row in COPY text form, and checks a room
 * before it is written. The fields column is cut from roomListLine and read back through
 * readRoomListLine, so a room's line in a list file is its only format.
 */
#include "history/pgRoomListRows.h"

#include "history/pgCopyText.h"
#include "roomlist/roomListFile.h"

#include <limits>

namespace pgRoomListRows {

// Example: if roomListLine gives "h1;X", the host "h1" and its ";" are cut off, leaving "X".
QByteArray fields(const sharedRoom& room)
{
    // What the room's line holds after its host and the ";" behind it.
    return roomListLine(room.host, room.level).mid(room.host.size() + 1).toLatin1();
}

QString problem(const sharedRoom& room)
{
    roomListEntry back;
    QString why;
    // The host alone must read back as a list line unchanged, so a host the file format would
    // refuse or alter is not written; its length is counted in UTF-8 bytes, and left(64) keeps a
    // long host out of the message.
    if (room.host.toUtf8().size() > maxHostBytes || !readRoomListLine(room.host.toLatin1(), back, why) ||
        back.host != room.host)
        return QStringLiteral("\"%1\" is not a host name or address").arg(room.host.left(64));
    if (room.level < 0 || room.level > 4) return QStringLiteral("logging level %1 is not 0 to 4").arg(room.level);
    if (room.name.size() > maxNameChars || room.grp.size() > maxGroupChars)
        return QStringLiteral("the name or group of %1 is longer than %2 characters").arg(room.host).arg(maxNameChars);
    return QString();
}

bool decode(QByteArrayView line, sharedRoom& out, QString& why)
{
    std::vector<pgCopyText::field> f;
    if (!pgCopyText::parseRow(line, f, why, maxFieldsBytes)) return false;
    if (f.size() != 5) {
        why = QStringLiteral("a room list row of %1 fields").arg(f.size());
        return false;
    }
    // Each check yields an empty optional when out of bounds or NULL; name and group are bounded
    // in characters and place must fit a qint32.
    const auto name = pgCopyText::text(f[1], maxNameChars);
    const auto place =
        pgCopyText::integer(f[2], std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    const auto grp = pgCopyText::text(f[3], maxGroupChars);
    // No text of the database holds a NUL: a row with one was not read from it.
    if (!f[0] || f[0]->size() > maxHostBytes || !f[4] || !name || !place || !grp || name->contains(QChar(0)) ||
        grp->contains(QChar(0))) {
        why = QStringLiteral("a room list row with a value out of bounds");
        return false;
    }
    // The host and its fields are read back as the room's line of a list file.
    roomListEntry room;
    QString bad;
    // The level comes from the fields re-read as a file line. The host read back must equal the
    // host column byte for byte, so fields that would change the host refuse the row.
    if (!readRoomListLine(*f[0] + ';' + *f[4], room, bad) || room.host.toLatin1() != *f[0]) {
        why = QStringLiteral("a room list row that is no room: ") + bad;
        return false;
    }
    out = sharedRoom{room.host, *name, qint32(*place), *grp, room.level};
    return true;
}

// place is widened to qint64 for appendField; host and fields go as their Latin-1 bytes.
QByteArray encode(const sharedRoom& room)
{
    QByteArray row;
    pgCopyText::appendField(row, pgCopyText::field(room.host.toLatin1()), true);
    pgCopyText::appendField(row, room.name, false);
    pgCopyText::appendField(row, qint64(room.place), false);
    pgCopyText::appendField(row, room.grp, false);
    pgCopyText::appendField(row, pgCopyText::field(fields(room)), false);
    return row;
}

} // namespace pgRoomListRows
