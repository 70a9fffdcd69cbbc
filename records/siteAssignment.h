#pragma once
// Which poller serves each room of a site, as the team's database holds it (its assignment
// and its pollers' leases): read by a console's reader of the database, followed by the
// console instead of the first state it meets.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct siteAssignment {
    struct poller {
        QString id;
        bool alive = false;    // its last beat younger than the site's failover delay, and not left since
        bool brokerUp = false; // it reached the broker at its last beat
        qint32 rooms = 0;      // the rooms the assignment gives it
        QDateTime beat;        // its last beat, the server's time
    };
    // With the rooms: the assignment and the leases read in one transaction; without: the
    // leases only (their beats move between the assignment's changes).
    bool withRooms = false;
    // The rooms whose poller changed since the reader's previous read (all of them: full).
    bool full = true;
    QStringList changed;
    QHash<QString, QString> pollerOf; // host -> poller
    QList<poller> pollers;            // ordered by id
    qint32 failoverDelay = 30;        // seconds
};
