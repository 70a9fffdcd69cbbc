// The event center's side of a team's acknowledgements (ackSink.h): a console hands its
// acknowledgements of the pollers' events to the team and shows those the team holds; a
// poller takes those of its own events.
#include "events/eventCenter.h"

void eventCenter::setAckSink(ackSink* sink)
{
    // The windows of this program's own store come back when the team is left.
    if (sink && !m_ackSink) m_ownWindows = m_windows;
    if (!sink && m_ackSink) setMaintenanceWindows(std::exchange(m_ownWindows, {}));
    m_ackSink = sink;
    m_teamAcks.clear();
    m_teamAcksRead = false;
}

// One pass over the events taken from elsewhere, for an operator's action on ids.
QHash<qint64, QString> eventCenter::takenKeysOf(const std::vector<qint64>& ids) const
{
    QHash<qint64, QString> keys;
    if (!m_ackSink || ids.empty()) return keys;
    const QSet<qint64> wanted(ids.begin(), ids.end());
    for (auto it = m_taken.cbegin(); it != m_taken.cend(); ++it)
        if (wanted.contains(it.value())) keys.insert(it.value(), it.key());
    return keys;
}

int eventCenter::teamIndexOf(const QString& poller, qint64 event) const
{
    if (!m_ownSource.isEmpty() && poller == m_ownSource) return indexOf(event);
    return indexOf(m_taken.value(teamAck::keyOf(poller, event), -1));
}

void eventCenter::showTeamAck(const teamAck& a)
{
    const int i = teamIndexOf(a.poller, a.event);
    if (i < 0 || !m_events[size_t(i)].isOpen() || m_events[size_t(i)].isProgramEvent()) return;
    setAck(size_t(i), a.by, a.until, a.comment, a.at);
}

// Linear in the acknowledgements told and those shown before; the first time, in the events
// (the last run's store may show acknowledgements the team no longer holds).
void eventCenter::takeTeamAcks(const std::vector<teamAck>& acks)
{
    QHash<QString, teamAck> now;
    now.reserve(qsizetype(acks.size()));
    for (const teamAck& a : acks) now.insert(teamAck::keyOf(a.poller, a.event), a);
    const QDateTime at = m_clock();
    auto drop = [&](int i) {
        if (i < 0 || !m_events[size_t(i)].isAcknowledged() || m_events[size_t(i)].isProgramEvent()) return;
        const QDateTime until = m_events[size_t(i)].ackUntil;
        dropAck(size_t(i));
        // One that lapsed with its problem open says so, as here.
        if (until.isValid() && until <= at && m_events[size_t(i)].isOpen()) m_notifier.add(m_events[size_t(i)]);
    };
    if (!m_teamAcksRead) {
        for (auto it = m_taken.cbegin(); it != m_taken.cend(); ++it)
            if (!now.contains(it.key())) drop(indexOf(it.value()));
        if (!m_ownSource.isEmpty())
            for (size_t i = 0; i < m_events.size(); ++i)
                if (m_events[i].isAcknowledged() && !now.contains(teamAck::keyOf(m_ownSource, m_events[i].id)))
                    drop(int(i));
    } else {
        for (auto it = m_teamAcks.cbegin(); it != m_teamAcks.cend(); ++it)
            if (!now.contains(it.key())) drop(teamIndexOf(it->poller, it->event));
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto was = m_teamAcks.constFind(it.key());
        if (m_teamAcksRead && was != m_teamAcks.cend() && was->sameAs(*it)) continue;
        showTeamAck(*it);
    }
    m_teamAcks = std::move(now);
    m_teamAcksRead = true;
}
