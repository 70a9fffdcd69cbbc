// Events made elsewhere (a team's pollers), taken into the list by where they were made and
// their number there.
#include "events/eventCenter.h"
#include "events/eventKinds.h"

#include <algorithm>

namespace {
QString takenKey(const QString& source, qint64 sourceId) { return teamAck::keyOf(source, sourceId); }
} // namespace

void eventCenter::takeEvent(const QString& source, qint64 sourceId, const eventRecord& e)
{
    const QString key = takenKey(source, sourceId);
    if (const auto it = m_taken.constFind(key); it != m_taken.constEnd()) {
        if (e.isOpen()) return;
        const int before = m_openCount;
        clearTaken(key, e.cleared);
        if (m_openCount != before) emit openCountChanged(m_openCount);
        return;
    }
    if (e.host.isEmpty()) return; // elsewhere's program events are its own
    eventRecord mine = e;
    mine.detail = eventKinds::oneLine(e.detail);
    mine.unmailed = 0;
    mine.poller = source; // an outage of a team may be its poller's
    mine.opener.clear();  // known here by source and number
    mine.openerId = 0;
    if (!mine.opened.isValid()) mine.opened = QDateTime::currentDateTimeUtc();
    qint64 id = 0;
    if (mine.isOpen()) {
        id = addEvent(std::move(mine));
    } else {
        mine.id = m_nextId++;
        id = mine.id;
        m_events.push_back(mine);
        m_index.insert(id, int(m_events.size() - 1));
        m_recorder.record({storeOp::insert, mine});
        emit eventAdded(int(m_events.size() - 1));
        trimHistory();
    }
    m_taken.insert(key, id);
    m_takenOfHost[e.host].append(key);
    if (const auto a = m_teamAcks.constFind(key); a != m_teamAcks.constEnd()) showTeamAck(*a);
}

void eventCenter::takeClosedEvents(const QString& source, const QList<eventRecord>& events)
{
    bool added = false;
    for (const eventRecord& e : events) {
        const QString key = takenKey(e.opener.isEmpty() ? source : e.opener, e.id);
        if (e.isOpen() || e.host.isEmpty() || m_taken.contains(key)) continue;
        eventRecord mine = e;
        mine.detail = eventKinds::oneLine(e.detail);
        mine.unmailed = 0;
        mine.opener.clear();
        mine.openerId = 0;
        mine.id = m_nextId++;
        m_taken.insert(key, mine.id);
        m_takenOfHost[e.host].append(key);
        m_recorder.record({storeOp::insert, mine});
        m_events.push_back(std::move(mine));
        added = true;
    }
    if (!added) return;
    // Oldest first, as the list keeps them; one sort for the whole answer.
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const eventRecord& a, const eventRecord& b) { return a.opened < b.opened; });
    m_index.clear();
    m_index.reserve(qsizetype(m_events.size()));
    for (size_t i = 0; i < m_events.size(); ++i) m_index.insert(m_events[i].id, int(i));
    emit listReset();
    trimHistory();
}

void eventCenter::keepOpenOnly(const QString& source, const QString& host, const QSet<qint64>& open)
{
    const auto keys = m_takenOfHost.find(host);
    if (keys == m_takenOfHost.end()) return;
    const QString prefix = source + '/';
    const int before = m_openCount;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto k = keys->begin(); k != keys->end();) {
        bool numbered = false;
        if (!k->startsWith(prefix) || open.contains(k->mid(prefix.size()).toLongLong(&numbered)) || !numbered) {
            ++k;
            continue;
        }
        // An event the list holds stays known by its number once it is closed: told again
        // (a console's reconnect asks the last days again) it adds nothing. Only those the
        // list no longer holds are forgotten, so that the numbers kept stay as many as it.
        if (const int i = indexOf(m_taken.value(*k, -1)); i >= 0) {
            clearTaken(*k, now);
            ++k;
            continue;
        }
        m_taken.remove(*k);
        k = keys->erase(k);
    }
    if (keys->isEmpty()) m_takenOfHost.erase(keys);
    if (m_openCount != before) emit openCountChanged(m_openCount);
}

void eventCenter::clearTaken(const QString& key, const QDateTime& when)
{
    const int i = indexOf(m_taken.value(key, -1));
    if (i < 0 || !m_events[size_t(i)].isOpen()) return;
    clearAt(size_t(i), when.isValid() ? when : QDateTime::currentDateTimeUtc());
    emit eventChanged(i);
}

bool eventCenter::takeUpHanded(const eventRecord& handed)
{
    if (handed.host.isEmpty() || handed.opener.isEmpty() || !handed.isOpen()) return false;
    const QString key = takenKey(handed.opener, handed.openerId);
    if (m_taken.contains(key)) return false;
    eventRecord e = handed;
    e.id = m_nextId;
    e.detail = eventKinds::oneLine(e.detail);
    e.poller = handed.opener;
    e.unmailed = 0;
    e.dropAck();
    e.maintenance.clear();
    if (!m_detector.restoreOpen(e.host, e.kind, e.id)) return false;
    ++m_nextId;
    m_events.push_back(std::move(e));
    const int index = int(m_events.size() - 1);
    const QString host = m_events.back().host;
    m_index.insert(m_events.back().id, index);
    ++m_openCount;
    const bool handledBefore = isHandled(host);
    ++m_openOfHost[host];
    if (handledBefore) emit handledChanged(host);
    m_taken.insert(key, m_events.back().id);
    m_takenOfHost[host].append(key);
    // Acknowledged before it came here: it comes acknowledged, no news.
    if (const auto a = m_teamAcks.constFind(key); a != m_teamAcks.constEnd()) showTeamAck(*a);
    emit eventAdded(index);
    emit openCountChanged(m_openCount);
    return true;
}
