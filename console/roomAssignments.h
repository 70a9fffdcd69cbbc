#pragma once
// Which poller serves each room on this console: an authority the pollers cannot write.
// The broker lets every poller login of a site publish states for any host, so a poller's
// claim alone never makes it a room's poller here. The operator names the pollers this
// console takes new rooms from (teamSettings::pollers); a room is pinned to the first of them
// whose state for it the console takes, and keeps that poller until the operator moves it to
// another (File > Team Pollers...). A poller that gives a room up does not hand it to one
// that names it too, and a poller not accepted serves nothing here, whatever it publishes.
//
// The pins are kept in the console's settings store, per site (section "TeamRooms.SITE",
// one key per poller, its hosts separated by blanks), so that a console started again (or
// meeting a broker that lost its retained messages) does not meet the first state of a room
// anew. Kept behind pollerFor/pin/move, the rest of the console does not care where they
// come from: the site's assignment in the team's database may later answer instead.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class roomAssignments {
public:
    // The pins kept for this site; accepted: the pollers new rooms may be taken from.
    roomAssignments(const QString& site, const QStringList& accepted);

    // The poller the room is pinned to ("" none yet).
    QString pollerFor(const QString& host) const { return m_pollerOf.value(host); }
    // Whether this poller may serve the room: the room is pinned to it, or pinned to none and
    // the poller is one new rooms are taken from.
    bool mayServe(const QString& poller, const QString& host) const;
    bool takesNewRooms(const QString& poller) const { return m_accepted.contains(poller); }
    // Pins a room that is pinned to none (false when it is pinned to another).
    bool pin(const QString& host, const QString& poller);
    // The operator's move: the room is pinned to this poller, whatever it was pinned to.
    void move(const QString& host, const QString& poller);
    // The pollers new rooms are taken from, as the operator accepted them.
    QStringList accepted() const;

    // Writes the pins changed since the last save (one key per poller changed).
    bool save();
    // The store's section for a site.
    static QString section(const QString& site);

private:
    QString m_site;
    QSet<QString> m_accepted;
    QHash<QString, QString> m_pollerOf;      // host -> poller
    QHash<QString, QSet<QString>> m_hostsOf; // poller -> hosts
    QSet<QString> m_changed;                 // pollers whose key is to be written
};
