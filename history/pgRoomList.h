#pragma once
// A site's shared room list in the team's database (vistrel.room_list): read whole, and
// changed by an operator's login a statement at a time, each change one transaction that
// tells "SITE rooms" on the channel vistrel_team as it commits. Who may change it is the
// database's to say (its row policies: operators of the site); the author and the time of
// each row are the server's. Plain and synchronous, on the caller's thread with its own
// connection: the console runs it on a work thread, a poller on its own.
#include "history/pgRoomListRows.h"
#include "roomlist/roomListFile.h"

#include <QStringList>

#include <vector>

class pgConnection;

namespace pgRoomList {

// The most rooms, and the most bytes of rows, a read takes: a list beyond them is refused
// whole rather than shown in part (a room cut off would look removed).
constexpr qsizetype maxRooms = 100000;
constexpr qint64 maxReadBytes = 64LL * 1024 * 1024;

// The site's rooms in the list's order (place, then host); false with why (out empty).
bool read(pgConnection& c, const QString& site, std::vector<sharedRoom>& out, QString& why);

// Adds the rooms after the last of the list, in their order (their place is given here),
// passing by those whose host the list holds already; the hosts added go to added. "" or
// why, and nothing written.
QString add(pgConnection& c, const QString& site, const std::vector<sharedRoom>& rooms, QStringList* added = nullptr);
// Sets the rooms' names, groups and fields (their places stay), in one statement; those
// changed go to changed. "" or why (rooms none of which is listed any more say so).
QString change(pgConnection& c, const QString& site, const std::vector<sharedRoom>& rooms,
               QStringList* changed = nullptr);
// Whether this login may change the site's list (an operator's of the site); false with why
// when it cannot be told.
bool mayChange(pgConnection& c, const QString& site, QString& why);
// Removes the rooms of these hosts; those removed go to removed. "" or why.
QString remove(pgConnection& c, const QString& site, const QStringList& hosts, QStringList* removed = nullptr);

// What taking a list file into the site's list does: rooms of the file the list lacks are
// added (at its end, in the file's order), rooms it holds with other fields are changed,
// and every other room is left as it is; a room the list holds that the file does not is
// kept (a site's rooms come from several files, one per poller it had).
struct importPlan {
    std::vector<sharedRoom> added, changed;
    QStringList left;     // rooms of the file the list holds as they are
    QStringList badLines; // the file's lines that are no room
    bool empty() const { return added.empty() && changed.empty(); }
};
importPlan planImport(const std::vector<sharedRoom>& list, const roomListReadResult& file);
// Writes a plan in one transaction; "" or why, and nothing written.
QString import(pgConnection& c, const QString& site, const importPlan& plan);

} // namespace pgRoomList
