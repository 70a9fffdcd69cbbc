// The poller's list and settings read again while it runs (SIGHUP, systemctl reload), and
// the list's reading it shares with the start; what it tells systemd is in main.cpp.
#include "events/alertSettings.h"
#include "events/eventCenter.h"
#include "poller/pollerService.h"
#include "poller/serviceNotify.h"
#include "roomlist/roomListFile.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamTopics.h"

#include <syslog.h>

bool pollerService::readList(QList<roomListEntry>& rooms, QString& why) const
{
    const roomListReadResult read = readRoomListFile(m_opt.listFile);
    if (!read.opened) {
        why = m_opt.listFile + ": " + read.error;
        return false;
    }
    for (const QString& bad : read.badLines) serviceLog(m_opt.listFile + ": " + bad + " (left out)", LOG_WARNING);
    if (read.rooms.isEmpty()) {
        why = m_opt.listFile + QStringLiteral(": holds no room");
        return false;
    }
    for (const roomListEntry& r : read.rooms) {
        const QString bad = teamTopics::checkHost(r.host);
        if (!bad.isEmpty()) {
            why = m_opt.listFile + ": " + r.host.left(64) + ": " + bad;
            return false;
        }
    }
    rooms = read.rooms;
    return true;
}

void pollerService::tellReady()
{
    if (std::exchange(m_readyTold, true)) return;
    emit ready(
        QStringLiteral("%1 rooms; broker %2")
            .arg(m_order.size())
            .arg(m_link && m_link->isConnected() ? QStringLiteral("connected") : QStringLiteral("not reached yet")));
}

void pollerService::reload()
{
    if (m_stage != stage::running) return;
    // Before the list has opened the start's own reading is under way: this one would race it.
    if (!m_list || m_list->isOpening() || !m_events) {
        emit reloaded(QStringLiteral("the room list is still opening: nothing was read again"));
        return;
    }
    m_events->applySettings(alertSettings::load());
    if (databaseMode()) {
        emit reloaded(QStringLiteral("settings read again; the rooms come from the team's database (%1 served now)")
                          .arg(m_order.size()));
        return;
    }

    QString why;
    QList<roomListEntry> rooms;
    if (!readList(rooms, why)) {
        emit reloaded(why + QStringLiteral(" (the rooms stay as they were)"));
        return;
    }
    const listChange c = changeRooms(rooms, {}, QStringLiteral("The room left the poller's list."));
    emit reloaded(QStringLiteral("room list and settings read again: %1 rooms (%2 added, %3 removed)")
                      .arg(m_order.size())
                      .arg(c.added)
                      .arg(c.removed));
}

pollerService::listChange pollerService::changeRooms(const QList<roomListEntry>& rooms, const QSet<QString>& renewed,
                                                     const QString& leftText)
{
    // A host keeps the order it was given at the start (or when it first came): the
    // numbers of its states go on from where they were.
    QHash<QString, qint32> order;
    QList<roomListEntry> added;
    for (const roomListEntry& r : std::as_const(rooms)) {
        if (order.contains(r.host)) continue;
        qint32 o = m_orderGiven.value(r.host);
        if (o == 0) m_orderGiven.insert(r.host, o = qint32(m_orderGiven.size() + 1));
        order.insert(r.host, o);
        if (!m_order.contains(r.host) || renewed.contains(r.host)) added << r;
    }
    QStringList removed;
    for (auto it = m_order.cbegin(); it != m_order.cend(); ++it)
        if (!order.contains(it.key())) removed << it.key();
    m_order = order;
    for (const QString& host : std::as_const(removed)) {
        if (!m_roomsGone.contains(host)) m_roomsGone << host;
        // Its state leaves the broker: should it come back, its first state goes out whatever it holds.
        m_states.forget(m_orderGiven.value(host));
        endPending(host, leftText);
    }
    // A room whose settings changed is made anew with them: its next state goes out as a first.
    for (const QString& host : renewed) {
        if (!m_order.contains(host)) continue;
        m_states.forget(m_orderGiven.value(host));
        endPending(host, QStringLiteral("The room's settings changed."));
    }
    for (const roomListEntry& r : std::as_const(added)) m_roomsGone.removeAll(r.host);
    QList<QByteArray> ledger;
    for (const QString& h : std::as_const(m_roomsGone)) ledger << h.toLatin1();
    for (auto it = m_order.cbegin(); it != m_order.cend(); ++it) ledger << it.key().toLatin1();
    QString why;
    if (!pollerFiles::writeLines(publishedFile(m_opt.dataDir), ledger, why)) serviceLog(why, LOG_ERR);

    // The rooms both lists hold are left as they are (their polls, a command under way on them).
    {
        vistrelObj::addingRooms adding(*m_list);
        for (const QString& host : std::as_const(removed)) m_list->roomRemove(host);
        for (const roomListEntry& r : std::as_const(added)) {
            if (renewed.contains(r.host)) m_list->roomRemove(r.host);
            m_list->roomAdd(r.host, r.level);
        }
    } // the list tells its news here: indexRooms follows it
    if (!added.isEmpty() || !removed.isEmpty()) {
        indexRooms();
        if (m_link->isConnected()) {
            publishPresence(true);
            publishRoster();
            clearRoomsGone();
        }
    }
    return {qint32(added.size()), qint32(removed.size())};
}
