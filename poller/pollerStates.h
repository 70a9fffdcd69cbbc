#pragma once
// The rooms' retained states as a poller makes them. A poll that changes nothing a console
// sees costs one comparison of the room's properties and open events with the last state
// published, and nothing more: a state is encoded only when it goes out, and then once.
#include "events/eventRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

class pollerStates {
public:
    // Whose states they are: the poller's id and this start's epoch.
    void identify(const QString& poller, qint64 epoch);

    // The room's state now: its stamp (roomObj::stateStamp), its props as roomObj::stateProps
    // makes them (asked for only when the stamp or the events changed), its open events by
    // id. The payload to publish (its number one more than the room's last) when a console
    // would see a change since the last state published for the host, else empty. The time
    // of the last event alone is no change; it goes out with the next state that is one.
    // Notes longer than a team carries go out cut, with a word that they were.
    QByteArray next(const QString& host, qint32 order, const QByteArray& stamp,
                    const std::function<QJsonObject()>& props, QList<eventRecord> events, const QDateTime& now);
    // The broker may hold older states than the last published (a broker restarted without
    // its persistence): every room's next state goes out.
    void forgetPublished();
    // The same for one room (a state the broker refused goes out again).
    void forget(const QString& host);

    // The work done, for the tests to bound: states compared, props made, states encoded.
    qint64 compared() const { return m_compared; }
    qint64 propsMade() const { return m_propsMade; }
    qint64 encoded() const { return m_encoded; }

private:
    struct published {
        QByteArray stamp;
        QJsonObject props; // without lastEvTime
        QList<eventRecord> events;
        qint64 seq = 0; // within the epoch
        bool current = false;
    };
    QString m_poller;
    qint64 m_epoch = 0;
    QHash<QString, published> m_rooms; // by host
    qint64 m_compared = 0;
    qint64 m_propsMade = 0;
    qint64 m_encoded = 0;
};
