/*
 * Turns each room's polls into open and close calls by keeping, per room and per kind, a track of
 * how many polls in a row the kind was there or gone, and the id of its open event. observe does
 * the counting and calls the opened and closed callbacks. restoreOpen and shiftIds fit events of
 * an earlier run into the tracks. forget drops a room and returns its open ids. m_open is kept
 * equal to the number of tracks holding an open id.
 */
#include "events/eventDetector.h"

bool eventDetector::restoreOpen(const QString& host, const QString& kind, qint64 id, qint64 replaces)
{
    track& t = m_rooms[host][kind];
    // A refused restore changes nothing: the track already exists because it holds an open id.
    if (t.openId != 0 && t.openId != replaces) return false;
    // In place of this run's event the track goes on as this run's polls left it.
    if (t.openId == 0) {
        ++m_open;
        if (kind == eventKinds::lampKind) t.source = conditionSource::lamp;
    }
    t.openId = id;
    return true;
}

qint64 eventDetector::openId(const QString& host, const QString& kind) const
{
    const auto room = m_rooms.constFind(host);
    if (room == m_rooms.constEnd()) return 0;
    const auto t = room->constFind(kind);
    return t == room->constEnd() ? 0 : t->openId;
}

void eventDetector::shiftIds(qint64 by)
{
    for (auto& kinds : m_rooms)
        for (track& t : kinds)
            if (t.openId > 0) t.openId += by;
}

bool eventDetector::sees(const track& t, roomSight seen)
{
    // With no known source, both alerts and lamp must have been read for an absence to count.
    if (!t.source) return seen.alerts && seen.lamp; // whatever it is, this poll saw it
    switch (*t.source) {
    case conditionSource::alert: return seen.alerts;
    case conditionSource::lamp: return seen.lamp;
    case conditionSource::status: return true;
    }
    return true;
}

void eventDetector::observe(const QString& host, const std::vector<roomCondition>& now, roomSight seen)
{
    auto roomIt = m_rooms.find(host);
    if (now.empty() && roomIt == m_rooms.end()) return; // the common case: a healthy room
    if (roomIt == m_rooms.end()) roomIt = m_rooms.insert(host, {});
    QHash<QString, track>& kinds = *roomIt;
    for (const roomCondition& c : now) {
        track& t = kinds[c.kind];
        t.source = c.source;
        t.absent = 0;
        if (t.openId != 0) continue;
        if (++t.present >= m_polls) {
            // Without a callback the id is -1, which is still nonzero and so counts as open.
            t.openId = opened ? opened(host, c) : -1;
            ++m_open;
        }
    }
    for (auto it = kinds.begin(); it != kinds.end();) {
        const bool present =
            std::any_of(now.begin(), now.end(), [&](const roomCondition& c) { return c.kind == it.key(); });
        if (present) {
            ++it;
            continue;
        }
        track& t = it.value();
        if (!sees(t, seen)) { // unknown now: neither there nor gone
            ++it;
            continue;
        }
        // With m_polls 3, the first two absent polls keep the event and the third calls closed and
        // erases the track.
        t.present = 0;
        if (t.openId != 0 && ++t.absent >= m_polls) {
            if (closed) closed(t.openId);
            t.openId = 0;
            --m_open;
        }
        if (t.openId == 0) it = kinds.erase(it);
        else ++it;
    }
    if (kinds.isEmpty()) m_rooms.erase(roomIt);
}

std::vector<qint64> eventDetector::forget(const QString& host)
{
    std::vector<qint64> open;
    const auto it = m_rooms.find(host);
    if (it == m_rooms.end()) return open;
    for (const track& t : *it)
        if (t.openId != 0) open.push_back(t.openId);
    // Keeps m_open equal to the open tracks that remain.
    m_open -= int(open.size());
    m_rooms.erase(it);
    return open;
}
