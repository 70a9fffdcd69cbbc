/*
 * Turns each poll of a room into history change points by comparing it with a per-host slot of
 * last values. slotOf finds the slot through the number the room caches, and falls back to the
 * host hash, reusing freed slots. observe appends one row per changed series, all stamped with a
 * single clock read. forget frees one host's slot and forgetAll frees every slot, so the next
 * observe writes that room's values afresh.
 */
#include "events/historyRecorder.h"

#include "events/eventKinds.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"

#include <QDateTime>
#include <QSet>

namespace {

QSet<QString> alertTitles(const QList<QByteArray>& alerts)
{
    QSet<QString> out;
    for (const QByteArray& entry : alerts) {
        // The title is the part before the first ';', or the whole entry when there is none.
        // Duplicates collapse in the set, and empty titles are dropped.
        const QString title = eventKinds::oneLine(QString::fromLatin1(entry.left(entry.indexOf(';'))));
        if (!title.isEmpty()) out.insert(title);
    }
    return out;
}

} // namespace

historyRecorder::historyRecorder() : m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

bool historyRecorder::reachOf(qint32 status, historyReach* out)
{
    switch (status) {
    case eRoomHttpStatus::Opening:
    // A poll under way and a lost worker say nothing of the room. Any status not listed here
    // counts as an HTTP error.
    case eRoomHttpStatus::HTTPAsyncProcFailed: return false;
    case eRoomHttpStatus::OK: *out = historyReach::answering; return true;
    case eRoomHttpStatus::HTTPTimeout: *out = historyReach::timeout; return true;
    case eRoomHttpStatus::HTTPIsNetworkError: *out = historyReach::networkError; return true;
    default: *out = historyReach::httpError; return true;
    }
}

void historyRecorder::forget(const QString& host)
{
    const auto it = m_slotOf.constFind(host);
    if (it == m_slotOf.constEnd()) return;
    // The emptied host makes any room still holding this number fail the host check in slotOf.
    m_slots[size_t(*it)] = last{};
    m_freeSlots.push_back(*it);
    m_slotOf.erase(it);
}

void historyRecorder::forgetAll()
{
    m_slots.clear();
    m_freeSlots.clear();
    m_slotOf.clear();
}

historyRecorder::last& historyRecorder::slotOf(roomObj& room)
{
    const QString host = room.roomFQDN();
    const qint32 kept = room.historySlot;
    // A cached number counts only while it is in range and its slot still names this host. After
    // forget, forgetAll or reuse by another host, the check fails and the hash is consulted.
    if (kept >= 0 && size_t(kept) < m_slots.size() && m_slots[size_t(kept)].host == host) return m_slots[size_t(kept)];
    ++m_hostLookups;
    qint32 slot = m_slotOf.value(host, -1);
    if (slot < 0) {
        if (m_freeSlots.empty()) {
            slot = qint32(m_slots.size());
            // A deque's emplace_back leaves the references to earlier slots valid.
            m_slots.emplace_back();
        } else {
            slot = m_freeSlots.back();
            m_freeSlots.pop_back();
        }
        m_slots[size_t(slot)].host = host;
        m_slotOf.insert(host, slot);
    }
    room.historySlot = slot;
    return m_slots[size_t(slot)];
}

int historyRecorder::observe(roomObj& room, std::vector<historyChange>& out)
{
    const size_t before = out.size();
    last& was = slotOf(room);
    const QString& host = was.host;
    // All rows of one call share this single reading of the clock.
    qint64 at = 0; // read once, and only when something changed
    auto add = [&](historySeries s, qint64 value, QString text = QString()) {
        if (at == 0) at = m_clock();
        out.push_back({at, host, s, value, std::move(text)});
    };

    historyReach reach{};
    // Reach is recorded even when the data is invalid, but only on the first poll or when it
    // changes.
    if (reachOf(room.roomHttpStatus(), &reach) && (!was.haveReach || reach != was.reach)) {
        was.haveReach = true;
        was.reach = reach;
        add(historySeries::reach, qint64(reach));
    }
    // Nothing else is updated, so the next valid poll compares against what was last shown.
    if (!room.dataIsValid) return int(out.size() - before); // what it showed last still stands
    // On the first valid poll every series is written except dailyUse and alerts, which are
    // written only when they differ from their defaults.
    const bool all = !was.haveData;
    was.haveData = true;
    if (all || room.projectorPower() != was.power) {
        was.power = room.projectorPower();
        add(historySeries::power, was.power);
    }
    if (all || room.currentSelection() != was.input) {
        was.input = room.currentSelection();
        // The input row carries the input's legend, flattened to one line.
        add(historySeries::input, was.input, eventKinds::oneLine(QString::fromLatin1(room.RawLegend(was.input))));
    }
    if (room.trackLampHours()) {
        if (all || room.projectorHours() != was.lampHours) {
            was.lampHours = room.projectorHours();
            add(historySeries::lampHours, was.lampHours);
        }
        if (all || room.projectorMaxHrs() != was.lampMax) {
            was.lampMax = room.projectorMaxHrs();
            add(historySeries::lampMax, was.lampMax);
        }
        // The device's own average, the lamp plan's rate until the history has days of
        // its own: kept once the device gives one (most give none, and their first poll
        // writes no row for it).
        if (room.dailyOnHrs() != was.dailyUse) {
            was.dailyUse = room.dailyOnHrs();
            add(historySeries::dailyUse, was.dailyUse);
        }
    }
    if (all || room.hrsSinceLastResetNumber() != was.totalHours) {
        was.totalHours = room.hrsSinceLastResetNumber();
        add(historySeries::totalHours, was.totalHours);
    }
    // If only an alert's detail changed, no row is written, but the stored list is still updated.
    // For example, titles {A,B} then {B,C} give A cleared (0), then C raised (1).
    if (room.alertMsgs != was.alerts) {
        const QSet<QString> then = alertTitles(was.alerts), now = alertTitles(room.alertMsgs);
        QStringList raised, cleared;
        for (const QString& t : now)
            if (!then.contains(t)) raised << t;
        for (const QString& t : then)
            if (!now.contains(t)) cleared << t;
        // Sorted, so that a poll's rows come in the same order each run.
        raised.sort();
        cleared.sort();
        for (const QString& t : cleared) add(historySeries::alert, 0, t);
        for (const QString& t : raised) add(historySeries::alert, 1, t);
        was.alerts = room.alertMsgs;
    }
    return int(out.size() - before);
}
