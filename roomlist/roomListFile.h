#pragma once
// Room-list files (".mrl"): one line per room, host ";" logging level, lines ended by CR LF,
// text in the single-byte code page. The file comes from outside: it is read whole, every
// line judged on its own, and what cannot be a room is reported by line number instead of
// ending the read.
#include <QByteArray>
#include <QList>
#include <QString>

class vistrelObj;

struct roomListEntry {
    QString host;
    int level = 0;
};

struct roomListReadResult {
    bool opened = false;        // the file was read (it may still hold bad lines)
    QString error;              // why it could not be read, when !opened
    QList<roomListEntry> rooms; // the good lines, in file order
    QStringList badLines;       // "line N: why" for every line that is not a room
};

// A file larger than this is refused as a whole: no room list comes near it.
constexpr qint64 maxRoomListFileSize = 16 * 1024 * 1024;

// One line's logging level: the second ";" field read as a number from its start (leading
// blanks skipped, rounded), 0 when missing or not a number.
int roomListLevel(const QString& field);
// One room as a list file keeps it: its line without the line end (host ";" level). The one
// writer of a room's line: the file, and the team's shared list, which keeps what follows
// the host in its rows.
QString roomListLine(const QString& host, int level);
// One line read as a list file reads it (its line end taken off): false, with why, when it
// is not a room.
bool readRoomListLine(const QByteArray& line, roomListEntry& out, QString& why);
roomListReadResult parseRoomList(const QByteArray& content);
roomListReadResult readRoomListFile(const QString& path);
// Writes text exactly (nothing added); replaces the file only once all of it is on disk.
bool writeRoomListFile(const QString& path, const QByteArray& text, QString& error);

// Opens the rooms in the list in place of those it held, as one change of the list (a room
// both hold has not left it), with the list sorted once at the end; they come a slice at
// a time and the list tells roomsOpened once all are in. The window and the headless
// poller fill their lists this one way.
void loadRoomList(vistrelObj& list, const QList<roomListEntry>& rooms);
