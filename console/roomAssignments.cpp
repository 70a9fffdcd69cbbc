/*
 * Keeps, per site, the poller each host is pinned to, loaded from and written back to the settings
 * store. The constructor reads one key per poller, whose value is its hosts separated by blanks,
 * into two mirrored maps: host to poller and poller to hosts. pin and move change both maps and
 * mark the pollers touched; save rewrites only those pollers' keys.
 */
#include "console/roomAssignments.h"

#include "platform/settingsStore.h"
#include "team/teamTopics.h"

#include <algorithm>

namespace {
const QString app = QStringLiteral("Vistrel");
} // namespace

QString roomAssignments::section(const QString& site) { return QStringLiteral("TeamRooms.") + site; }

roomAssignments::roomAssignments(const QString& site, const QStringList& accepted) : m_site(site)
{
    for (const QString& p : accepted)
        if (teamTopics::checkUser(p).isEmpty()) m_accepted.insert(p);
    const QString s = section(site);
    for (const QString& poller : platform::getSettingKeys(app, s)) {
        // A key edited by hand into something no poller could be named is no poller's.
        if (!teamTopics::checkUser(poller).isEmpty()) continue;
        const QStringList hosts = platform::getSetting(app, s, poller).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QSet<QString>& mine = m_hostsOf[poller];
        for (const QString& h : hosts) {
            // Hosts with invalid names are skipped, and so are hosts already taken by a key read
            // earlier, so each host keeps exactly one poller.
            if (!teamTopics::checkHost(h).isEmpty() || m_pollerOf.contains(h)) continue;
            m_pollerOf.insert(h, poller);
            mine.insert(h);
        }
    }
}

bool roomAssignments::mayServe(const QString& poller, const QString& host) const
{
    const auto it = m_pollerOf.constFind(host);
    // An unpinned host may be served by any accepted poller; a pinned one only by its own. For
    // example, with the host pinned to A, mayServe(B) is false even when B is accepted.
    return it == m_pollerOf.constEnd() ? m_accepted.contains(poller) : *it == poller;
}

bool roomAssignments::pin(const QString& host, const QString& poller)
{
    const auto it = m_pollerOf.constFind(host);
    // An existing pin is never replaced here; the result is true only when it is already this
    // poller's.
    if (it != m_pollerOf.constEnd()) return *it == poller;
    move(host, poller);
    return true;
}

void roomAssignments::move(const QString& host, const QString& poller)
{
    const QString before = m_pollerOf.value(host);
    if (before == poller) return;
    if (!before.isEmpty()) {
        m_hostsOf[before].remove(host);
        // The old poller's key must be rewritten too, or the host would be stored under both
        // pollers.
        m_changed.insert(before);
    }
    m_pollerOf.insert(host, poller);
    m_hostsOf[poller].insert(host);
    m_changed.insert(poller);
}

QStringList roomAssignments::accepted() const
{
    QStringList l(m_accepted.cbegin(), m_accepted.cend());
    std::sort(l.begin(), l.end());
    return l;
}

bool roomAssignments::save()
{
    if (m_changed.isEmpty()) return true;
    const platform::settingsBatch gesture;
    const QString s = section(m_site);
    bool ok = true;
    for (const QString& poller : std::as_const(m_changed)) {
        const QSet<QString>& hosts = m_hostsOf[poller];
        // A poller left with no hosts has its key deleted rather than saved empty.
        if (hosts.isEmpty()) {
            ok = platform::deleteSetting(app, s, poller) && ok;
            continue;
        }
        QStringList l(hosts.cbegin(), hosts.cend());
        std::sort(l.begin(), l.end());
        // The call comes before `&& ok`, so every key is still tried after a failure.
        ok = platform::saveSetting(app, s, poller, l.join(QLatin1Char(' '))) && ok;
    }
    m_changed.clear();
    return ok;
}
