#pragma once
// The rooms' retained states as a poller makes them. A poll that changes nothing a console
// sees costs one look at the room's values beside those last published (no text read that
// the room did not set since, no allocation) and nothing more: the open events are listed
// only when the room's events changed, and a state is encoded only when it goes out, and
// then once.
#include "records/eventRecord.h"
#include "room/roomObj.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class pollerStates {
public:
    // Whose states they are: the poller's id and this start's epoch.
    void identify(const QString& poller, qint64 epoch);

    // The state of the room `order` of the list (from 1; also the state's "order") now. Its
    // open events by id come from openEvents, asked only when eventsVersion (which the
    // caller moves on with every change of the room's events) is not the one last seen. The
    // payload to publish (its number one more than the room's last) when a console would see
    // a change since the last state published for the room, else empty. The time of the last
    // event alone is no change; it goes out with the next state that is one. Notes longer
    // than a team carries go out cut, with a word that they were.
    QByteArray next(qint32 order, roomObj& room, qint64 eventsVersion,
                    const std::function<QList<eventRecord>()>& openEvents, const QDateTime& now);
    // The broker may hold older states than the last published (a broker restarted without
    // its persistence): every room's next state goes out.
    void forgetPublished();
    // The same for one room (a state the broker refused goes out again).
    void forget(qint32 order);

    // The work done, for the tests to bound: states compared, the bytes of text read to
    // compare them, room values taken, open events listed, props made, states encoded.
    qint64 compared() const { return m_compared; }
    qint64 bytesCompared() const { return m_bytesCompared; }
    qint64 valuesTaken() const { return m_valuesTaken; }
    qint64 eventListsMade() const { return m_eventListsMade; }
    qint64 propsMade() const { return m_propsMade; }
    qint64 encoded() const { return m_encoded; }

private:
    struct published {
        std::shared_ptr<const roomObj::stateTaken> values; // as last compared
        qint64 eventsVersion = -1;                         // of the room's events, when they read as events
        QJsonObject props;                                 // without lastEvTime
        QList<eventRecord> events;
        qint64 seq = 0; // within the epoch
        bool current = false;
    };
    QString m_poller;
    qint64 m_epoch = 0;
    std::vector<published> m_rooms; // by order - 1
    qint64 m_compared = 0;
    qint64 m_bytesCompared = 0;
    qint64 m_valuesTaken = 0;
    qint64 m_eventListsMade = 0;
    qint64 m_propsMade = 0;
    qint64 m_encoded = 0;
};
