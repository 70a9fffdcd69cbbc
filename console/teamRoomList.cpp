// The console's side of a site's shared room list: which rooms the console shows while the
// list is in force (teamConsole.h, useSharedList). The list itself is read and changed in
// the team's database by the window's records (history/pgTeamRecords.h).
#include "console/teamConsole.h"

#include "room/roomObj.h"

namespace {

// States of rooms the list does not hold yet, kept aside in all: a room added on another
// console may be published by its poller a moment before this console reads the list.
constexpr qsizetype maxUnlisted = 100000;

} // namespace

void teamConsole::useSharedList(const QList<roomListEntry>& rooms)
{
    // A site whose list is empty keeps its list files (or has not moved yet).
    if (!m_listed && rooms.isEmpty()) return;
    // The rows follow the list's order, whoever serves each room: a room that moved in it is
    // placed anew.
    QHash<QString, quint32> now;
    now.reserve(rooms.size());
    for (const roomListEntry& r : rooms) {
        const quint32 place = quint32(now.size());
        now.insert(r.host, place);
        if (m_listed && m_listed->value(r.host, place) != place) m_placeWanted = true;
    }
    // The rooms that left the list leave the console, with any state kept aside for them.
    QStringList gone;
    for (auto it = m_rooms.cbegin(); it != m_rooms.cend(); ++it)
        if (!now.contains(it.key())) gone << it.key();
    for (const QString& host : gone) removeRoom(host);
    for (auto it = m_unlisted.begin(); it != m_unlisted.end();)
        it = now.contains(it.key()) ? std::next(it) : m_unlisted.erase(it);
    m_listed = std::move(now);

    // The rooms it holds show at once; their states come from their pollers.
    std::optional<vistrelObj::addingRooms> adding;
    if (!m_adding) adding.emplace(m_list, false);
    m_list.reserveRooms(std::max<qsizetype>(m_list.roomCount(), rooms.size()));
    for (const roomListEntry& r : rooms) {
        roomObj* room = m_rooms.value(r.host);
        if (!room) {
            m_list.roomAdd(r.host, r.level);
            room = m_list.room(m_list.roomCount());
            if (!room || room->roomFQDN() != r.host) continue;
            ++m_roomsMade;
            m_rooms.insert(r.host, room);
            room->teamStale = true; // no state yet
            m_placeWanted = true;
        } else if (room->LoggingLvl() != r.level) {
            room->setLoggingLvl(r.level);
            m_list.updateRowData(r.host);
        }
        // A state that came before the room was listed.
        if (const auto held = m_unlisted.constFind(r.host); held != m_unlisted.constEnd()) {
            const auto [poller, payload] = held.value();
            m_unlisted.erase(held);
            applyState(poller, r.host, payload);
        }
    }
    if (m_placeWanted && !m_placeTimer.isActive()) m_placeTimer.start();
}

bool teamConsole::heldUnlisted(const QString& poller, const QString& host, const QByteArray& payload)
{
    if (!m_listed || m_listed->contains(host)) return false;
    if (m_unlisted.size() < maxUnlisted || m_unlisted.contains(host)) m_unlisted.insert(host, {poller, payload});
    return true;
}
