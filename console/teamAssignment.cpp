#include "console/teamAssignment.h"

#include "console/teamConsole.h"
#include "events/eventCenter.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"

#include <QDateTime>

#include <algorithm>
#include <iterator>

// ---------------------------------------------------------------- teamAssignment

void teamAssignment::take(std::shared_ptr<const siteAssignment> a)
{
    if (!a) return;
    m_a = std::move(a);
    m_alive.clear();
    for (const siteAssignment::poller& p : m_a->pollers) m_alive.insert(p.id, p.alive);
}

bool teamAssignment::isLost(const QString& poller) const
{
    const auto it = m_alive.constFind(poller);
    return it != m_alive.constEnd() && !*it;
}

qint64 teamAssignment::takeoverMs() const
{
    // The delay, and a beat of another poller (a third of it) after it.
    return active() ? qint64(m_a->failoverDelay) * 1000 * 4 / 3 : 0;
}

bool teamAssignment::doubleServe(const QString& host, qint64 nowMs)
{
    ++m_doubleServes;
    if (m_loggedAt.size() >= maxLogged) m_loggedAt.clear();
    qint64& at = m_loggedAt[host];
    if (at != 0 && nowMs - at < logEveryMs) return false;
    at = nowMs;
    return true;
}

// ---------------------------------------------------------------- the console following it

void teamConsole::takeAssignment(std::shared_ptr<const siteAssignment> a)
{
    // The leases alone never make the assignment hold: the rooms read with them do.
    if (!a || (!a->withRooms && !m_assignment.active())) return;
    const bool was = m_assignment.active();
    m_assignment.take(a);
    const bool now = m_assignment.active();

    if (now) {
        // The pollers back in the database and on the broker are back.
        for (auto it = m_outages.begin(); it != m_outages.end();) {
            if (m_assignment.isLost(it.key()) || m_offline.contains(it.key())) {
                ++it;
                continue;
            }
            if (m_events) m_events->closeProgramEvent(pollerOfflineKind(it.key()));
            it = m_outages.erase(it);
        }
    }
    if (now && a->withRooms) followAssignment(*a, !was || a->full);
    // The messages that waited for it are judged by it (or by the pins, for a site whose
    // pollers do not beat in the database).
    releaseWaiting();
    if (now || was) emit assignmentChanged();
}

void teamConsole::assignmentUnreachable() { releaseWaiting(); }

void teamConsole::waitForAssignment()
{
    std::move(m_readBatch.begin(), m_readBatch.end(), std::back_inserter(m_waiting));
    m_readBatch.clear();
    if (qint64(m_waiting.size()) <= maxHeldStates) return;
    qWarning("team: more than %lld messages came before the site's assignment was read; the console's pins "
             "judge them",
             maxHeldStates);
    releaseWaiting();
}

void teamConsole::releaseWaiting()
{
    if (!m_awaitingAssignment) return;
    m_awaitingAssignment = false;
    // Taken a slice at a time, as they would have been.
    if (!m_waiting.empty()) m_inbox.add(m_waiting);
    m_waiting = {};
}

void teamConsole::followAssignment(const siteAssignment& a, bool everyRoom)
{
    QStringList look = a.changed;
    if (everyRoom) look = m_pollerOf.keys() + a.pollerOf.keys();
    // The rows it moves reach the views as one change, the rooms it adds as one list.
    gridAdapter* grid = m_list.grid();
    const bool heldDrawing = grid && grid->Redraw();
    if (heldDrawing) grid->setRedraw(false);
    const bool adding = !m_adding;
    if (adding) m_adding.emplace(m_list, false);
    // lost poller -> the poller each of its rooms went to -> how many
    QHash<QString, QHash<QString, qint32>> takenFrom;
    for (const QString& host : std::as_const(look)) {
        const QString to = m_assignment.pollerFor(host);
        const QString from = m_pollerOf.value(host);
        if (to == from) continue;
        if (from.isEmpty()) {
            // Not shown yet: its poller's state may have come before the notice.
            adoptRoom(host);
            continue;
        }
        const bool lost = m_assignment.isLost(from);
        endCommands(from, host, lost || to.isEmpty() ? QStringLiteral("poller lost") : "the room moved to " + to);
        if (to.isEmpty()) {
            // Gone from the site's list.
            removeRoom(host);
            continue;
        }
        if (lost) ++takenFrom[from][to];
        moveRoom(host, to);
    }
    if (adding) {
        m_adding.reset();
        m_roomsUntold = 0;
    }
    if (heldDrawing) grid->setRedraw(true);
    for (auto it = takenFrom.cbegin(); it != takenFrom.cend(); ++it) tellTakeover(it.key(), it.value());
    if (m_placeWanted && !m_placeTimer.isActive()) m_placeTimer.start();
}

void teamConsole::moveRoom(const QString& host, const QString& to)
{
    const QString from = m_pollerOf.value(host);
    m_roomsOf[from].remove(host);
    m_roomsOf[to].insert(host);
    m_pollerOf.insert(host, to);
    // Its new poller counts its states in runs of its own.
    m_order.remove(host);
    if (roomObj* room = m_rooms.value(host)) {
        // The row, its history and its events stay; it shows its new poller, and the state
        // its old one made until the new one's first.
        room->teamPoller = to;
        room->pollerOffline = m_offline.contains(to);
        m_list.updateRowData(host);
        m_placeWanted = true;
    }
    // Its first state may have come before the notice.
    if (auto it = m_held.find(to); it != m_held.end()) {
        const auto state = it->constFind(host);
        if (state == it->constEnd()) return;
        const QByteArray payload = state.value();
        it->remove(host);
        --m_heldCount;
        applyState(to, host, payload);
    }
}

void teamConsole::tellTakeover(const QString& poller, const QHash<QString, qint32>& takers)
{
    if (m_outages.contains(poller)) return; // told already, as it left the broker
    QStringList names = takers.keys();
    std::sort(names.begin(), names.end());
    qint32 rooms = 0;
    QStringList by;
    for (const QString& p : std::as_const(names)) {
        rooms += takers.value(p);
        by << QStringLiteral("%1 (%2)").arg(p).arg(takers.value(p));
    }
    m_offlineSince.remove(poller);
    m_outages.insert(poller, rooms);
    ++m_outagesTold;
    endCommands(poller, QString(), QStringLiteral("poller lost"));
    if (m_events)
        m_events->openProgramEvent(pollerOfflineKind(poller),
                                   QStringLiteral("its %1 %2 taken over by %3")
                                       .arg(rooms)
                                       .arg(rooms == 1 ? QStringLiteral("room") : QStringLiteral("rooms"))
                                       .arg(by.join(QStringLiteral(", "))));
}

void teamConsole::endCommands(const QString& poller, const QString& host, const QString& why)
{
    // The commands in flight are few (each ends with its last outcome): looked through whole.
    for (auto it = m_commands.begin(); it != m_commands.end();) {
        if (it->first != poller || (!host.isEmpty() && it->second != host)) {
            ++it;
            continue;
        }
        emit statusText(it->second + ": not carried out: " + why);
        qWarning("team: the command %s for %s to %s was not carried out: %s", qUtf8Printable(it.key()),
                 qUtf8Printable(it->second), qUtf8Printable(poller), qUtf8Printable(why));
        // A poller that carries it out after all still says so.
        m_endedCommands.insert(it.key(), it.value());
        m_endedOrder.push_back(it.key());
        while (m_endedOrder.size() > maxEndedCommands) {
            m_endedCommands.remove(m_endedOrder.front());
            m_endedOrder.pop_front();
        }
        it = m_commands.erase(it);
    }
}

bool teamConsole::holdDoubleServe(const QString& poller, const QString& host, const QByteArray& payload, bool retained)
{
    // Kept in case the assignment moves the room to it (its first state may come before the
    // notice), as held states are.
    QHash<QString, QByteArray>& mine = m_held[poller];
    if (!mine.contains(host)) {
        if (m_heldCount >= maxHeldStates) return false;
        ++m_heldCount;
    }
    mine.insert(host, payload);
    // A state the broker kept from before tells of nobody serving the room now.
    if (retained) return true;
    if (m_assignment.doubleServe(host, QDateTime::currentMSecsSinceEpoch())) {
        const QString named = m_assignment.pollerFor(host);
        tellRefused(QStringLiteral("%1: double-serve: %2 published a state for the room, which the team's "
                                   "assignment gives to %3; it is not taken.")
                        .arg(host, poller, named.isEmpty() ? QStringLiteral("no poller") : named));
    }
    return true;
}

QList<siteAssignment::poller> teamConsole::sitePollers() const
{
    const siteAssignment* a = m_assignment.current();
    return a ? a->pollers : QList<siteAssignment::poller>();
}
