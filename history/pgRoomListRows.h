#pragma once
// A room of a site's shared list (vistrel.room_list) and its row: the host (the key), the
// name and place a console shows it by, its group, and its other fields in `fields` as a
// room-list file keeps them after the host and its ";" (roomlist/roomListFile.h's one
// writer and reader of a room's line), so that the file and the team keep a room alike
// and a field the file gains reaches the team's rows without a change of schema. A row read
// back is outside input: every field is checked against the table's bounds.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct sharedRoom {
    QString host;
    QString name; // as the list shows it; "" for the device's own
    qint32 place = 0;
    QString grp;
    qint32 level = 0; // its logging level, the file's second field
    bool operator==(const sharedRoom&) const = default;
};

namespace pgRoomListRows {

// The table's bounds.
constexpr qsizetype maxHostBytes = 255;
constexpr qsizetype maxNameChars = 300;
constexpr qsizetype maxGroupChars = 300;
constexpr qsizetype maxFieldsBytes = 65536;

// What `fields` holds for the room.
QByteArray fields(const sharedRoom& room);
// Whether the room can be a row: "" or why not (a host no list file keeps, a name or group
// too long).
QString problem(const sharedRoom& room);
// A row as COPY gives it (host, name, place, grp, fields), into out; false with why.
bool decode(QByteArrayView line, sharedRoom& out, QString& why);
// The row COPY would give for the room (the inverse of decode).
QByteArray encode(const sharedRoom& room);

} // namespace pgRoomListRows
