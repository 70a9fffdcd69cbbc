#pragma once
// One alert per outage: rooms of one building, network or poller that stop answering
// within a short span of each other are told once, as a group ("Building C: 42 rooms not
// answering since 09:14"), in the desktop notification and in the e-mail digest; fewer
// than the least number are told one by one. The group of a room is the words of its name
// (or host) before the operator's separator, and in a team its poller as well. Only events
// of a room not answering make outages, acknowledged or not (an outage taken on stays one
// line, which says so): every other event is told as it is without the rule. Each room's
// event stays in the list.
#include "events/alertSettings.h"
#include "records/eventRecord.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

struct outageRule {
    outageGrouping by = outageGrouping::none;
    QString separator = alertSettingsKeys::defaultSeparator;
    bool byPoller = false; // in a team: the poller that told the event is part of the group
    int least = alertSettingsKeys::groupRooms.def;
    qint64 spanMs = qint64(alertSettingsKeys::groupMinutes.def) * 60000;

    static outageRule of(const alertSettings& s);
    bool operator==(const outageRule&) const = default;
    // Whether anything is grouped at all; when not, notifications and digests are as they
    // were without the rule.
    bool active() const { return by != outageGrouping::none || byPoller; }
    // The group an event belongs to as shown ("Building C", "Building C (poller east)",
    // "Poller east"), "" when it is told alone: not a room not answering, acknowledged, or
    // its name (host) without the separator.
    QString keyOf(const eventRecord& e) const;
};

namespace outageGroups {

// The words before the first separator of a room's name or host, trimmed: the group the room
// belongs to ("" when nothing stands before a separator, or there is none).
inline QString groupWords(const QString& text, const QString& separator)
{
    if (separator.isEmpty()) return {};
    const qsizetype at = text.indexOf(separator);
    return at > 0 ? text.left(at).trimmed() : QString();
}

// The kinds of a room that does not answer at all: its device is off the network.
bool isNotAnswering(const QString& kind);

// Rooms of one group that went (came back) together: indexes into the events given, in
// the order they opened (cleared).
struct group {
    QString key;
    std::vector<size_t> members;
    int rooms = 0; // rooms among the members (a room may have changed its kind meanwhile)
};
struct sorting {
    std::vector<group> groups; // by the time their first member opened (cleared)
    std::vector<size_t> alone; // in the order given
};

// The outages among a digest's opened (cleared: by the time they cleared) events: per
// group, each event within the span of the one before it; at least the rule's rooms.
// One pass and one sort of the events: no look at every room per event.
sorting sort(const outageRule& rule, const std::vector<eventRecord>& events, bool byCleared);

// "Building C: 42 rooms not answering since 09:14: Room C-101 (...), Room C-102 (...), Room
// C-103 (...) and 39 more", then " - acknowledged" (" - 12 rooms acknowledged" for some);
// cleared: "Building C: 42 rooms answering again since 09:40 ...". named: rooms named at most.
QString line(const group& g, const std::vector<eventRecord>& events, bool cleared, int named = 3);

} // namespace outageGroups

// The desktop notifier's memory of outages between notifications: an outage is told
// once, and the rooms of its group that stop answering later within its span join it
// without being told again. Forgets an outage once its span has passed.
class outageTracker {
public:
    void setRule(const outageRule& r);
    const outageRule& rule() const { return m_rule; }

    struct telling {
        QStringList outages;       // one line per outage to tell now
        std::vector<size_t> alone; // the problems to tell one by one (indexes, in order)
        int joined = 0;            // problems that joined an outage told before
    };
    // Of problems gathered for one notification.
    telling take(const std::vector<eventRecord>& gathered, int named = 3);
    // Outages remembered (told or not yet at the least number, or over and not yet forgotten).
    int remembered() const { return int(m_outages.size()); }
    // Problems and remembered outages looked at so far: the tests hold it to a few per
    // problem, however many outages are remembered and however often notifications go.
    qint64 steps() const { return m_steps; }

private:
    struct outage {
        QString key;
        QDateTime since, last;
        QSet<QString> hosts;
        QStringList names; // the first rooms, for the text
        bool told = false;
    };
    outageRule m_rule;
    QHash<QString, outage> m_outages; // by the key folded
    qsizetype m_forgetAt = 64;        // outages remembered that make the next look for those over
    qint64 m_steps = 0;
};
