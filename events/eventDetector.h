#pragma once
// Turns what the rooms show poll by poll into events: a kind opens an event for a room
// once it has held for N polls in a row and closes it once it has been gone for N polls
// in a row, so a single lost reply opens nothing and a single good one closes nothing.
// A room has at most one open event of each kind. A poll that could not see a kind (the
// room did not answer, so its alerts and lamp are unknown) counts neither for nor against
// it: the kind keeps its count and its event, and goes on once the room is seen again.
// Plain code: the caller hands in each poll's conditions and receives the openings and
// closings through callbacks.
#include "events/alertSettings.h"
#include "events/eventKinds.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class eventDetector {
public:
    explicit eventDetector(int polls = 3) { setPolls(polls); }

    int polls() const { return m_polls; }
    void setPolls(int n) { m_polls = std::max(alertSettingsKeys::polls.lowest, n); }

    // An event that was open when the program last ran: it stays open until the room
    // has been without its kind for N polls. False (nothing changes) when the room has an
    // open event of that kind already, unless that one is `replaces` (this run's, opened
    // before the stored events were read): the stored one then goes on in its place.
    bool restoreOpen(const QString& host, const QString& kind, qint64 id, qint64 replaces = 0);
    // The room's open event of a kind (0: none).
    qint64 openId(const QString& host, const QString& kind) const;
    // Every open event's id moves by the amount (they were numbered before the stored
    // events were known).
    void shiftIds(qint64 by);

    // One poll of a room with the problems it shows now and what the poll could see.
    void observe(const QString& host, const std::vector<roomCondition>& now, roomSight seen = {});

    // A room left the list: nothing more is counted for it; its open events, returned,
    // are the caller's to close.
    std::vector<qint64> forget(const QString& host);

    // Called for a kind that has held N polls; returns the new event's id.
    std::function<qint64(const QString& host, const roomCondition& c)> opened;
    // Called when an open event's kind has been gone N polls.
    std::function<void(qint64 id)> closed;

    int openCount() const { return m_open; }
    // Something is counted or open for the room.
    bool tracks(const QString& host) const { return m_rooms.contains(host); }

private:
    struct track {
        int present = 0; // polls in a row the kind was there
        int absent = 0;  // polls in a row an open kind was gone
        qint64 openId = 0;
        // Where the kind came from; unknown for an event of the last run not seen since.
        std::optional<conditionSource> source;
    };
    static bool sees(const track& t, roomSight seen);
    QHash<QString, QHash<QString, track>> m_rooms;
    int m_polls = alertSettingsKeys::polls.def;
    int m_open = 0;
};
