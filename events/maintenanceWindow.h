#pragma once
// A maintenance window: rooms that are down on purpose (holidays, works in a building) for a
// time, once or every week. During it a room's events still open and close, but they are
// marked as in maintenance and notify nobody. The same rule serves the desktop's store and
// the team's database: both keep these fields and ask the functions below.
#include "roomlist/roomFilter.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>

#include <utility>
#include <vector>

struct maintenanceWindow {
    qint64 id = 0;
    QString name;
    // Which rooms: those whose shown cells hold every word (as the grid's filter text takes
    // them), or the hosts of a list. A room added later that matches belongs to it too.
    enum class choice { words, hosts } rooms = choice::words;
    QString words;
    QStringList hosts;
    // When: once, from..to (UTC, to after from); or weekly on the days of `days` (bit 0
    // Monday .. bit 6 Sunday) from startMinute to endMinute after the local midnight of
    // timeZone (an IANA id; "" the system's). An end at or before the start runs into the
    // next day; the day named is the day it starts.
    enum class repeat { once, weekly } when = repeat::once;
    QDateTime from, to;
    int days = 0;
    int startMinute = 0, endMinute = 0;
    QByteArray timeZone;
    QString comment;
    // Who last changed it and when (the store's authenticated user).
    QString author;
    QDateTime changed;

    static constexpr int maxName = 200, maxText = 4000, maxHosts = 100000;
};

namespace maintenance {

// "" when the window may be kept, else why not (in the operator's words).
QString check(const maintenanceWindow& w);

// Whether the window is in force at this instant.
bool inForce(const maintenanceWindow& w, const QDateTime& at);

// The spans (UTC ms since the epoch, [start, end)) the window is in force within [fromMs,
// toMs), in order, cut to it. A weekly window across a change of daylight saving keeps
// its local hours: a start in the hour that is skipped begins when the clock goes on; an
// hour that happens twice is covered from its first start to its last end.
std::vector<std::pair<qint64, qint64>> spans(const maintenanceWindow& w, qint64 fromMs, qint64 toMs);

// The next instant after `at` at which the window begins or ends; invalid when it does
// neither within a week.
QDateTime nextChange(const maintenanceWindow& w, const QDateTime& at);

// Whether the window chooses a room: by its host (case does not matter) for a list, by the
// row's filter key (roomFilter::keyOf of its shown cells) for words.
bool chooses(const maintenanceWindow& w, const QString& host, QStringView rowKey);

// The instant (UTC ms since the epoch) a local wall-clock time of a day happens in the
// zone. Asked for a time the clock skips, the instant it goes on; for one it shows twice,
// the first (latest false) or the last.
qint64 instantOf(const QTimeZone& zone, QDate day, int minute, bool latest);

// The same choice made ready once, for asking about many rooms.
class chooser {
public:
    explicit chooser(const maintenanceWindow& w);
    // The same choice of rooms, held by something other than a window (a schedule).
    chooser(maintenanceWindow::choice rooms, const QString& words, const QStringList& hosts);
    bool operator()(const QString& host, QStringView rowKey) const;

private:
    bool m_byHosts = false, m_none = false;
    QSet<QString> m_hosts; // lower case
    roomFilter m_filter;
};

} // namespace maintenance
