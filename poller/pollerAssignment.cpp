// The poller's rooms when the site's list is in the team's database: what its beats give it,
// served only while its lease holds (or while nobody of the site reaches the database).
#include "poller/pollerService.h"
#include "poller/pollerAlerts.h"
#include "poller/pollerHandover.h"
#include "poller/serviceNotify.h"

#include "events/alertDispatcher.h"
#include "events/eventCenter.h"

#include "room/roomObj.h"
#include "roomlist/roomListFile.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/roomSecret.h"
#include "team/teamTopics.h"

#include <algorithm>

#include <syslog.h>

namespace {

// Lease times are kept in the nanoseconds of pollerLease::clockNs(); timers take milliseconds.
constexpr qint64 nsPerMs = 1000000;

} // namespace

void pollerService::startLease()
{
    // The handover object is made before the lease starts, so it already exists when the first
    // beat reaches serveAssigned.
    startHandover();
    pollerLease::settings s;
    s.connectionFile = m_opt.historyDb;
    s.site = m_opt.site;
    s.publicKey = m_key.publicKey;
    s.privateKey = m_key.privateKey;
    m_lease = new pollerLease(s, this);
    connect(m_lease, &pollerLease::beaten, this, &pollerService::beaten);
    connect(m_lease, &pollerLease::listRead, this, &pollerService::listRead);
    connect(m_lease, &pollerLease::beatFailed, this, &pollerService::beatFailed);
    connect(m_lease, &pollerLease::secretsRead, this, &pollerService::secretsRead);
    connect(m_lease, &pollerLease::resealed, this, [](int copies, const QString& passed) {
        if (copies > 0)
            serviceLog(
                QStringLiteral("sealed %1 copies of rooms' credentials for other pollers of the site").arg(copies),
                LOG_INFO);
        if (!passed.isEmpty()) serviceLog(passed, LOG_WARNING);
    });
    connect(m_lease, &pollerLease::left, this, [](qint32 rooms, bool handed, const QString& why) {
        if (!why.isEmpty())
            serviceLog(QStringLiteral("team's database: the site was not left (%1): its rooms wait for the lease to "
                                      "run out")
                           .arg(why),
                       LOG_WARNING);
        else
            serviceLog(handed
                           ? QStringLiteral("left the site: its %1 rooms handed to the others").arg(rooms)
                           : QStringLiteral("left the site: its %1 rooms given up, no other poller is live").arg(rooms),
                       LOG_INFO);
    });
    // The lease learns whether the broker is connected before its first beat.
    m_lease->setBrokerUp(m_link && m_link->isConnected());
    m_lease->start();
    serviceLog(QStringLiteral("rooms from the team's database: site %1, as %2").arg(m_opt.site, m_opt.id), LOG_INFO);
}

void pollerService::startHandover()
{
    // Without an event centre or a connection file, no handover object exists, and each use of
    // m_handover below is skipped.
    if (!m_events || m_opt.historyDb.isEmpty()) return;
    m_handover = new pollerHandover(m_opt.historyDb, m_opt.site, this);
    connect(m_handover, &pollerHandover::handed, this, &pollerService::takeUpHanded);
    connect(m_handover, &pollerHandover::failed, this, [](const QString& why) {
        serviceLog("team's database: the open events of rooms handed over wait: " + why, LOG_WARNING);
    });
}

void pollerService::takeUpHanded(const QString& host, const QList<pgEventHandover::handed>& events)
{
    // Handed events are taken only while running and only for a room served here now; otherwise
    // the whole call is dropped.
    if (m_stage != stage::running || !m_order.contains(host)) return;
    int taken = 0;
    for (const pgEventHandover::handed& h : events) {
        // An event already taken under the same opener and id is skipped, so hearing a handover
        // twice takes nothing twice.
        if (m_events->hasTaken(h.opener, h.event.id)) continue;
        eventRecord e = h.event;
        e.opener = h.opener;
        e.openerId = h.event.id;
        if (m_events->takeUpHanded(e)) {
            ++taken;
            continue;
        }
        // This poller opened its own of that kind before the handed one came: its own goes
        // on, and the handed one ends here and on the consoles.
        e.cleared = QDateTime::currentDateTimeUtc();
        // closed keeps the opener's own event id for the database row, while e, published to the
        // consoles, carries opener and openerId; both get the same cleared time.
        pgEventHandover::handed closed = h;
        closed.event.cleared = e.cleared;
        m_handover->close(closed);
        publishEvent(e);
        serviceLog(QStringLiteral("%1: the event %2 of %3 (%4) is closed: this poller had opened its own")
                       .arg(host, QString::number(h.event.id), h.opener, e.kind),
                   LOG_INFO);
    }
    if (taken > 0)
        serviceLog(QStringLiteral("%1: %2 open events taken over with the room").arg(host).arg(taken), LOG_INFO);
}

bool pollerService::handedOn(const eventRecord& e)
{
    // The room moved to another poller of the site: that one takes its events up.
    if (databaseMode() && !e.host.isEmpty() && !m_order.contains(e.host) && m_listed.contains(e.host)) return true;
    if (!e.opener.isEmpty() && m_handover) {
        pgEventHandover::handed h{e.opener, e};
        h.event.id = e.openerId;
        m_handover->close(h);
    }
    return false;
}

// Outside database mode this is always true; in it, only while frozen or before the lease's end.
bool pollerService::serving() const { return !databaseMode() || m_frozen || pollerLease::clockNs() < m_leaseEndNs; }

void pollerService::beaten(qint64 sentNs, qint32 delaySeconds, const QStringList& rooms)
{
    if (m_stage != stage::running) return;
    // The lease ends delaySeconds after the beat was sent: a beat sent at 5e9 ns with a delay of
    // 30 s ends at 35e9 ns.
    m_leaseEndNs = sentNs + qint64(delaySeconds) * 1000 * nsPerMs;
    m_delaySeconds = delaySeconds;
    m_assigned = rooms;
    m_assignedKnown = true;
    // told is whether the database was already reached; the beating line is logged on the first
    // success or after a failure. A delay of 30 s shows a beat every 10.0 s.
    const bool told = m_dbReached.value_or(false);
    m_dbReached = true;
    if (!told || !m_lastBeatProblem.isEmpty())
        serviceLog(QStringLiteral("team's database: beating for the site %1 every %2 s (failover delay %3 s)")
                       .arg(m_opt.site)
                       .arg(delaySeconds / 3.0, 0, 'f', 1)
                       .arg(delaySeconds),
                   LOG_INFO);
    m_lastBeatProblem.clear();
    if (m_frozen) setFrozen(false);
    else if (!told && m_link && m_link->isConnected()) publishPresence(true);
    serveAssigned();
    // The timer fires 1 ms past the lease's end so leaseCheck finds it over; an end already past
    // gives 0 ms.
    m_leaseTimer.start(std::max(0, int((m_leaseEndNs - pollerLease::clockNs()) / nsPerMs) + 1));
}

void pollerService::listRead(const QList<pollerLease::listedRoom>& rooms)
{
    if (m_stage != stage::running) return;
    m_listed.clear();
    m_listed.reserve(rooms.size());
    // Keyed by host: a host listed twice keeps its last entry.
    for (const pollerLease::listedRoom& r : rooms) m_listed.insert(r.host, r);
    m_listKnown = true;
    serveAssigned();
}

void pollerService::beatFailed(const QString& why)
{
    if (m_stage != stage::running) return;
    // An unknown reach, before any beat, counts as reached, so the first failure publishes
    // presence too; later failures do not.
    const bool wasReached = m_dbReached.value_or(true);
    m_dbReached = false;
    // The failure is logged only when its text changes; left is in ms, so 12345 shows as 12.3 s.
    if (why != m_lastBeatProblem) {
        m_lastBeatProblem = why;
        const qint64 left = (m_leaseEndNs - pollerLease::clockNs()) / nsPerMs;
        serviceLog(QStringLiteral("team's database: the beat did not go through: %1 (%2)")
                       .arg(why, left > 0 ? QStringLiteral("the lease ends in %1 s").arg(left / 1000.0, 0, 'f', 1)
                                          : QStringLiteral("no lease held")),
                   LOG_WARNING);
    }
    if (wasReached && m_link && m_link->isConnected()) publishPresence(true);
    leaseCheck();
}

void pollerService::leaseCheck()
{
    if (!databaseMode() || m_stage != stage::running) return;
    const qint64 now = pollerLease::clockNs();
    // Still within the lease: the timer is set again for 1 ms past its end, and nothing else
    // changes.
    if (now < m_leaseEndNs) {
        m_leaseTimer.start(int((m_leaseEndNs - now) / nsPerMs) + 1);
        return;
    }
    // Nobody can move a room while nobody reaches the database: polling goes on as it was.
    // Only a poller that hears the others can know that nobody does.
    const bool nobodyReachesIt = m_link && m_link->isConnected() && m_othersOnDatabase.isEmpty() && m_assignedKnown &&
                                 !m_dbReached.value_or(false);
    if (nobodyReachesIt) {
        if (!m_frozen) setFrozen(true);
        return;
    }
    // Leaving frozen goes through setFrozen, which serves again itself; with no room served,
    // nothing is logged here.
    if (m_frozen) return setFrozen(false);
    if (m_order.isEmpty()) return;
    // A lateness above a second means the timer fired late: 2500 ms shows as 2.5 s, with the note
    // about the held process.
    const qint64 pastMs = (now - m_leaseEndNs) / nsPerMs;
    serviceLog(
        QStringLiteral("the lease on %1 rooms ended %2 s ago without a beat that went through%3: serving none "
                       "of them until the next beat")
            .arg(m_order.size())
            .arg(pastMs / 1000.0, 0, 'f', 1)
            .arg(pastMs > 1000 ? QStringLiteral(" (the process was held: nothing is published for them)") : QString()),
        LOG_WARNING);
    // serving() is false now, so serveAssigned drops every room.
    serveAssigned();
}

void pollerService::setFrozen(bool frozen)
{
    m_frozen = frozen;
    if (frozen)
        serviceLog(
            QStringLiteral("assignment frozen: no poller of the site %1 reaches the team's database; this poller "
                           "keeps its %2 rooms until one does")
                .arg(m_opt.site)
                .arg(m_assigned.size()),
            LOG_WARNING);
    else
        serviceLog(m_dbReached.value_or(false)
                       ? QStringLiteral("assignment current again: the team's database is reached")
                       : QStringLiteral("assignment no longer frozen: another poller of the site reaches the team's "
                                        "database; serving no room until this one does"),
                   LOG_NOTICE);
    // Presence goes out before the rooms change, so the others hear the frozen state first.
    if (m_link && m_link->isConnected()) publishPresence(true);
    serveAssigned();
}

void pollerService::serveAssigned()
{
    QList<roomListEntry> rooms;
    QSet<QString> renewed;
    // Rooms are built only while serving and with both the assignment and the list known;
    // otherwise rooms stays empty, and each served room is removed below.
    if (serving() && m_assignedKnown && m_listKnown) {
        rooms.reserve(m_assigned.size());
        for (const QString& host : std::as_const(m_assigned)) {
            const auto listed = m_listed.constFind(host);
            // Assigned before the list was read again: it comes with the next reading.
            if (listed == m_listed.cend()) continue;
            if (const QString bad = teamTopics::checkHost(host); !bad.isEmpty()) {
                // Each bad host is logged once, and at most 1000 are remembered, which bounds the
                // set's size.
                if (!m_badHostsTold.contains(host) && m_badHostsTold.size() < 1000) {
                    m_badHostsTold.insert(host);
                    serviceLog(
                        QStringLiteral("the site's list holds %1, which cannot be served: %2").arg(host.left(64), bad),
                        LOG_WARNING);
                }
                continue;
            }
            rooms.append({host, listed->level});
            const auto was = m_servedRow.constFind(host);
            // A room served before under another list row is renewed: it goes to changeRooms, and
            // the log counts it apart from the added ones.
            if (was != m_servedRow.cend() && *was != listed->row) renewed.insert(host);
        }
    }
    // A room leaving while the list still holds it goes on with another poller, its open
    // problems with it: their clearing here, as the room leaves, is told to no channel.
    if (m_alerts) {
        QSet<QString> kept, moved;
        for (const roomListEntry& r : std::as_const(rooms)) kept.insert(r.host);
        // m_servedRow still holds the rooms served until now, so this compares the old set with
        // the new one before it is replaced below.
        for (auto it = m_servedRow.cbegin(); it != m_servedRow.cend(); ++it)
            if (!kept.contains(it.key()) && m_listed.contains(it.key())) moved.insert(it.key());
        m_alerts->dispatcher().handOver(moved);
    }
    const listChange c =
        changeRooms(rooms, renewed, QStringLiteral("The room is not this poller's now (the team's assignment)."));
    if (m_handover) {
        // given holds the newly served hosts and left those no longer served; the handover drops
        // the left ones before taking the given ones.
        QStringList given, left;
        QSet<QString> now;
        now.reserve(rooms.size());
        for (const roomListEntry& r : std::as_const(rooms)) {
            now.insert(r.host);
            if (!m_servedRow.contains(r.host)) given << r.host;
        }
        for (auto it = m_servedRow.cbegin(); it != m_servedRow.cend(); ++it)
            if (!now.contains(it.key())) left << it.key();
        m_handover->drop(left);
        m_handover->take(given);
    }
    m_servedRow.clear();
    // Each served host is kept with its list row, which the next call compares to find renewed
    // rooms.
    for (const roomListEntry& r : std::as_const(rooms)) m_servedRow.insert(r.host, m_listed.value(r.host).row);
    // A room made (again) holds what the engine kept; the team's copy is what it should hold.
    for (auto it = m_secretApplied.begin(); it != m_secretApplied.end();)
        it = m_servedRow.contains(it.key()) && !renewed.contains(it.key()) ? std::next(it) : m_secretApplied.erase(it);
    applySecrets();
    // With 3 added, of which 1 was renewed, the line reads 2 added and 1 with new settings.
    if (c.added > 0 || c.removed > 0)
        serviceLog(
            QStringLiteral("serving %1 rooms (%2 added, %3 removed%4)")
                .arg(m_order.size())
                .arg(c.added - qint32(renewed.size()))
                .arg(c.removed)
                .arg(renewed.isEmpty() ? QString() : QStringLiteral(", %1 with new settings").arg(renewed.size())),
            LOG_INFO);
}

void pollerService::secretsRead(const std::vector<pgRoomSecrets::copy>& copies)
{
    if (m_stage != stage::running) return;
    // Each read replaces the whole set; applySecrets skips the copies already applied unchanged.
    m_secretCopies.clear();
    m_secretCopies.reserve(qsizetype(copies.size()));
    for (const pgRoomSecrets::copy& c : copies) m_secretCopies.insert(c.host, c.sealed);
    applySecrets();
}

void pollerService::applySecrets()
{
    // Opened here, with the key that never leaves the poller; the credentials go into the
    // room as a console's credentials command puts them, and are wiped at once.
    for (auto it = m_secretCopies.cbegin(); it != m_secretCopies.cend(); ++it) {
        const QString& host = it.key();
        // Skipped: a host not served here, or one whose sealed copy is the one already applied.
        if (!m_order.contains(host) || m_secretApplied.value(host) == it.value()) continue;
        roomObj* room = m_list->room(host);
        if (!room) continue;
        // The copy is marked applied before it is opened, so a copy that does not open is logged
        // once, not at each call, until it changes.
        m_secretApplied.insert(host, it.value());
        QString user, password, why;
        if (!roomSecret::open(m_key.privateKey, pgRoomSecrets::context(m_opt.site, host, m_opt.id), it.value(), user,
                              password, why)) {
            serviceLog(QStringLiteral("the team's copy of the credentials of %1 does not open: %2").arg(host, why),
                       LOG_WARNING);
            continue;
        }
        const QString problem = m_list->applyUserIdPassword(*room, user, password);
        password.fill(QChar(0));
        if (problem.isEmpty())
            serviceLog(QStringLiteral("the credentials of %1 taken from the team's database").arg(host), LOG_INFO);
        else serviceLog(QStringLiteral("the credentials of %1 were not taken: %2").arg(host, problem), LOG_WARNING);
        roomChanged(host);
    }
}

void pollerService::presenceHeard(const QString& poller, const QByteArray& payload)
{
    teamMessages::presenceMsg p;
    QString why;
    // A poller counts as on the database only if its payload decodes and says online with db true;
    // an empty payload counts as off.
    const bool onDatabase =
        !payload.isEmpty() && teamMessages::decodePresence(payload, p, why) && p.online && p.db.value_or(false);
    // A state already held changes nothing and calls nothing.
    if (onDatabase == m_othersOnDatabase.contains(poller)) return;
    if (onDatabase) m_othersOnDatabase.insert(poller);
    else m_othersOnDatabase.remove(poller);
    // Past the lease's end, who reaches the database decides between frozen and stopped.
    if (databaseMode() && m_assignedKnown && pollerLease::clockNs() >= m_leaseEndNs) leaseCheck();
}
