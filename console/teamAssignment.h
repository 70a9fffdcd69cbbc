#pragma once
// Which poller serves each room on a console of a team with the database: the site's
// assignment as the database holds it (records/siteAssignment.h, read by
// history/pgTeamAssignment), an authority no poller account writes. It holds once the site
// has a poller's lease (a poller beats for the site): before that, and in a team without
// the database, the console's pins hold (console/roomAssignments.h).
//
// A state from a poller the assignment does not name for its room is a double-serve: the
// console drops it, counts it, and logs it once per room and minute.
#include "records/siteAssignment.h"

#include <QHash>
#include <QString>

#include <memory>

class teamAssignment {
public:
    void take(std::shared_ptr<const siteAssignment> a);
    // Whether the assignment, not the pins, says who serves a room.
    bool active() const { return m_a && !m_a->pollers.isEmpty(); }
    const siteAssignment* current() const { return m_a.get(); }

    // The poller the assignment gives the room ("" none).
    QString pollerFor(const QString& host) const { return m_a ? m_a->pollerOf.value(host) : QString(); }
    bool mayServe(const QString& poller, const QString& host) const
    {
        return active() && !poller.isEmpty() && pollerFor(host) == poller;
    }
    // A poller with a lease whose last beat is older than the site's delay (one without a
    // lease is not the database's to judge).
    bool isLost(const QString& poller) const;
    // How long after a poller left the broker its rooms are taken over at the latest (its
    // lease's end and another's beat): 0 when the assignment does not hold.
    qint64 takeoverMs() const;

    // A double-serve of the room now (ms): counted; true when it is to be logged.
    bool doubleServe(const QString& host, qint64 nowMs);
    qint64 doubleServes() const { return m_doubleServes; }

    // A room's hosts the logging remembers at most: beyond, it forgets them all (and logs
    // again sooner), so that states for hosts without end cost a bounded memory.
    static constexpr qsizetype maxLogged = 4096;
    static constexpr qint64 logEveryMs = 60000;

private:
    std::shared_ptr<const siteAssignment> m_a;
    QHash<QString, bool> m_alive; // poller -> alive, of those with a lease
    QHash<QString, qint64> m_loggedAt;
    qint64 m_doubleServes = 0;
};
