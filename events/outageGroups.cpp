#include "events/outageGroups.h"

#include "events/digestBuilder.h"
#include "events/eventKinds.h"

#include <algorithm>

namespace {

// A separator longer than this is no separator an operator means.
constexpr qsizetype separatorMax = 16;

QString hhmm(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("hh:mm")); }

QString roomsText(int n) { return n == 1 ? QStringLiteral("1 room") : QString("%1 rooms").arg(n); }

// "A, B, C and 39 more" of the first named of names, rooms in all.
QString naming(const QStringList& names, int rooms)
{
    QString s = names.join(QStringLiteral(", "));
    if (rooms > names.size()) s += QString(" and %1 more").arg(rooms - names.size());
    return s;
}

QString outageText(const QString& key, int rooms, const QDateTime& since, bool cleared)
{
    return key + ": " + roomsText(rooms) +
           (cleared ? QStringLiteral(" answering again since ") : QStringLiteral(" not answering since ")) +
           hhmm(since);
}

} // namespace

outageRule outageRule::of(const alertSettings& s)
{
    outageRule r;
    r.by = s.groupBy;
    r.separator =
        s.groupSeparator.isEmpty() ? alertSettingsKeys::defaultSeparator : s.groupSeparator.left(separatorMax);
    r.byPoller = s.groupPoller;
    r.least = std::max(2, s.groupRooms);
    r.spanMs = qint64(std::max(1, s.groupMinutes)) * 60000;
    return r;
}

QString outageRule::keyOf(const eventRecord& e) const
{
    if (!active() || e.isProgramEvent() || !outageGroups::isNotAnswering(e.kind)) return QString();
    QString words;
    if (by != outageGrouping::none) {
        words =
            outageGroups::groupWords(eventKinds::oneLine(by == outageGrouping::name ? e.roomName : e.host), separator);
        if (words.isEmpty()) return QString();
    }
    const QString poller = byPoller ? eventKinds::oneLine(e.poller) : QString();
    if (poller.isEmpty()) return words;
    return words.isEmpty() ? "Poller " + poller : words + " (poller " + poller + ')';
}

namespace outageGroups {

bool isNotAnswering(const QString& kind)
{
    // The Info column's texts of a device that cannot be reached (the stable kinds of the
    // events they open); a device that answers wrongly is no outage.
    static const QSet<QString> kinds{QStringLiteral("HTTP Timout"), QStringLiteral("Timeout in contacting device"),
                                     QStringLiteral("Can't resolve that hostname"), QStringLiteral("Networking error")};
    return kinds.contains(kind);
}

sorting sort(const outageRule& rule, const std::vector<eventRecord>& events, bool byCleared)
{
    sorting out;
    if (!rule.active()) {
        out.alone.resize(events.size());
        for (size_t i = 0; i < events.size(); ++i) out.alone[i] = i;
        return out;
    }
    const auto when = [&](size_t i) { return byCleared ? events[i].cleared : events[i].opened; };
    // The events of each group, keys in the order met.
    QHash<QString, size_t> slot;
    std::vector<std::pair<QString, std::vector<size_t>>> keyed;
    std::vector<bool> grouped(events.size(), false);
    for (size_t i = 0; i < events.size(); ++i) {
        const QString key = rule.keyOf(events[i]);
        if (key.isEmpty()) continue;
        const QString folded = key.toCaseFolded();
        auto it = slot.find(folded);
        if (it == slot.end()) {
            it = slot.insert(folded, keyed.size());
            keyed.emplace_back(key, std::vector<size_t>());
        }
        keyed[*it].second.push_back(i);
    }
    for (auto& [key, members] : keyed) {
        std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) { return when(a) < when(b); });
        size_t start = 0;
        while (start < members.size()) {
            size_t end = start + 1;
            while (end < members.size() && when(members[end - 1]).msecsTo(when(members[end])) <= rule.spanMs) ++end;
            QSet<QString> hosts;
            for (size_t k = start; k < end; ++k) hosts.insert(events[members[k]].host);
            if (hosts.size() >= rule.least) {
                group g;
                g.key = key;
                g.members.assign(members.begin() + qsizetype(start), members.begin() + qsizetype(end));
                g.rooms = int(hosts.size());
                for (size_t m : g.members) grouped[m] = true;
                out.groups.push_back(std::move(g));
            }
            start = end;
        }
    }
    std::stable_sort(out.groups.begin(), out.groups.end(),
                     [&](const group& a, const group& b) { return when(a.members.front()) < when(b.members.front()); });
    for (size_t i = 0; i < events.size(); ++i)
        if (!grouped[i]) out.alone.push_back(i);
    return out;
}

QString line(const group& g, const std::vector<eventRecord>& events, bool cleared, int named)
{
    QStringList names;
    QSet<QString> seen;
    for (size_t m : g.members) {
        if (names.size() >= named) break;
        const eventRecord& e = events[m];
        if (seen.contains(e.host)) continue;
        seen.insert(e.host);
        names << eventKinds::oneLine(digestBuilder::roomLabel(e));
    }
    const eventRecord& first = events[g.members.front()];
    QString text =
        outageText(g.key, g.rooms, cleared ? first.cleared : first.opened, cleared) + ": " + naming(names, g.rooms);
    // Someone took the outage on: the line says how much of it, the rooms stay in it.
    QSet<QString> acked;
    for (size_t m : g.members)
        if (events[m].isAcknowledged()) acked.insert(events[m].host);
    if (!acked.isEmpty())
        text += acked.size() == g.rooms ? QStringLiteral(" - acknowledged")
                                        : QString(" - %1 acknowledged").arg(roomsText(int(acked.size())));
    return text;
}

} // namespace outageGroups

void outageTracker::setRule(const outageRule& r)
{
    if (r == m_rule) return; // the same settings again: the outages under way go on
    m_rule = r;
    m_outages.clear();
}

outageTracker::telling outageTracker::take(const std::vector<eventRecord>& gathered, int named)
{
    telling t;
    if (!m_rule.active()) {
        t.alone.resize(gathered.size());
        for (size_t i = 0; i < gathered.size(); ++i) t.alone[i] = i;
        return t;
    }
    // Outages whose span has passed are over: a room of the group that stops answering
    // now starts a new one (below). Those over are forgotten once the outages remembered
    // have doubled since the last look, so that the look costs a few steps per problem.
    m_steps += qint64(gathered.size());
    if (m_outages.size() >= m_forgetAt) {
        QDateTime newest;
        for (const eventRecord& e : gathered)
            if (!newest.isValid() || e.opened > newest) newest = e.opened;
        m_steps += m_outages.size();
        for (auto it = m_outages.begin(); it != m_outages.end();)
            if (it->last.msecsTo(newest) > m_rule.spanMs) it = m_outages.erase(it);
            else ++it;
        m_forgetAt = std::max<qsizetype>(64, 2 * m_outages.size());
    }

    // The problems of each outage in this notification, outages in the order met.
    std::vector<std::pair<QString, std::vector<size_t>>> touched;
    QHash<QString, size_t> slot;
    std::vector<bool> inOutage(gathered.size(), false);
    for (size_t i = 0; i < gathered.size(); ++i) {
        const eventRecord& e = gathered[i];
        const QString key = m_rule.keyOf(e);
        if (key.isEmpty()) continue;
        const QString folded = key.toCaseFolded();
        outage& o = m_outages[folded];
        // Rooms that stop answering within the span of the outage's first and last join it.
        const bool joins = o.since.isValid() && o.since.msecsTo(e.opened) >= -m_rule.spanMs &&
                           o.last.msecsTo(e.opened) <= m_rule.spanMs;
        if (!joins) o = outage{key, e.opened, e.opened, {}, {}, false};
        if (e.opened < o.since) o.since = e.opened;
        if (e.opened > o.last) o.last = e.opened;
        if (!o.hosts.contains(e.host)) {
            o.hosts.insert(e.host);
            if (o.names.size() < named) o.names << eventKinds::oneLine(digestBuilder::roomLabel(e));
        }
        auto s = slot.find(folded);
        if (s == slot.end()) {
            s = slot.insert(folded, touched.size());
            touched.emplace_back(folded, std::vector<size_t>());
        }
        touched[*s].second.push_back(i);
    }
    for (const auto& [folded, members] : touched) {
        outage& o = m_outages[folded];
        if (o.told) {
            t.joined += int(members.size());
            for (size_t m : members) inOutage[m] = true;
            continue;
        }
        if (o.hosts.size() < m_rule.least) continue;
        o.told = true;
        t.outages << outageText(o.key, int(o.hosts.size()), o.since, false) + ": " +
                         naming(o.names, int(o.hosts.size()));
        for (size_t m : members) inOutage[m] = true;
    }
    for (size_t i = 0; i < gathered.size(); ++i)
        if (!inOutage[i]) t.alone.push_back(i);
    return t;
}
