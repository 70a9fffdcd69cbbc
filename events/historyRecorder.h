#pragma once
// Turns the rooms' polls into the history's change points. It keeps the last value of
// each series of each room, so a poll that changed nothing costs a few comparisons and
// no allocation; a poll that changed something yields one row per changed series. Runs
// on the window's thread beside the event detector; the rows go to the store's thread
// with the events.
#include "historystore/historyRecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <deque>
#include <functional>
#include <vector>

class roomObj;

class historyRecorder {
public:
    // Milliseconds since the epoch; tests drive the history's time with their own.
    using clock = std::function<qint64()>;
    historyRecorder();

    void setClock(clock c) { m_clock = std::move(c); }
    qint64 now() const { return m_clock(); }

    // Appends to out what changed in the room since its last poll (everything it shows,
    // on its first); returns the number of rows appended.
    int observe(roomObj& room, std::vector<historyChange>& out);
    // Forgets a room (it left the list): should it come back, its state is recorded anew.
    void forget(const QString& host);
    // Forgets every room: what the next polls show is recorded in full (after the store
    // could not be used for a while and what changed then was lost).
    void forgetAll();
    // How many polls had to look their room up by its host (its first, or after the room
    // was forgotten): the others go straight to the room's slot.
    qint64 hostLookups() const { return m_hostLookups; }

    // How a room's poll ended, as the history keeps it; false when it says nothing of the
    // room (a poll under way, the program's own worker lost).
    static bool reachOf(qint32 roomHttpStatus, historyReach* out);

private:
    struct last {
        QString host; // empty while the slot is free
        bool haveReach = false, haveData = false;
        historyReach reach = historyReach::answering;
        qint32 power = 0;
        qint16 input = 0;
        qint16 lampHours = 0, lampMax = 0;
        qint64 totalHours = 0;
        qint16 dailyUse = 0;
        QList<QByteArray> alerts; // as the room last showed them, "title;detail"
    };
    // The slot of the room with host h is m_slots[m_slotOf[h]]; a room keeps its number
    // (roomObj::historySlot), and rooms of the same host share one. The slots never move: a
    // list that grows to 50,000 rooms takes one more small block now and then, not a copy of
    // every room's slot in the middle of an opening.
    last& slotOf(roomObj& room);
    clock m_clock;
    std::deque<last> m_slots;
    std::vector<qint32> m_freeSlots;
    QHash<QString, qint32> m_slotOf;
    qint64 m_hostLookups = 0;
};
