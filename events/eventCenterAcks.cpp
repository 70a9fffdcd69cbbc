// Acknowledgements made here: an event acknowledged until it clears or for some hours,
// taken back, lapsing with its problem still open; which rooms count as handled. A team's
// are in eventCenterTeamAcks.cpp.
#include "events/digestBuilder.h"
#include "events/eventCenter.h"
#include "events/eventKinds.h"

// Once, when the stored events join the list: which rooms are handled, which
// acknowledgements lapse at a time.
void eventCenter::countHandled()
{
    m_openOfHost.clear();
    m_ackedOfHost.clear();
    m_timedAcks.clear();
    for (const eventRecord& e : m_events) {
        if (!e.isOpen() || e.isProgramEvent()) continue;
        ++m_openOfHost[e.host];
        if (!e.isAcknowledged()) continue;
        ++m_ackedOfHost[e.host];
        if (e.ackUntil.isValid()) m_timedAcks.insert(e.id);
    }
    if (!m_timedAcks.isEmpty() && !m_lapseTimer.isActive()) m_lapseTimer.start();
    if (!m_timedAcks.isEmpty()) QTimer::singleShot(0, this, &eventCenter::lookForLapses);
}

bool eventCenter::isHandled(const QString& host) const
{
    const int acked = m_ackedOfHost.value(host);
    return acked > 0 && acked == m_openOfHost.value(host);
}

void eventCenter::setLapseCheckMs(int ms)
{
    m_lapseTimer.setInterval(std::max(1, ms));
    if (m_lapseTimer.isActive()) m_lapseTimer.start();
}

void eventCenter::setAck(size_t i, const QString& by, const QDateTime& until, const QString& comment,
                         const QDateTime& at)
{
    eventRecord& e = m_events[i];
    const bool was = e.isAcknowledged();
    const bool handledBefore = isHandled(e.host);
    e.ackBy = by;
    e.ackAt = at.isValid() ? at : m_clock();
    e.ackUntil = until;
    e.ackComment = comment;
    if (!was && !e.isProgramEvent()) ++m_ackedOfHost[e.host];
    if (until.isValid()) {
        m_timedAcks.insert(e.id);
        if (!m_lapseTimer.isActive()) m_lapseTimer.start();
    } else {
        m_timedAcks.remove(e.id);
    }
    m_recorder.record({storeOp::acknowledge, e});
    m_notifier.acknowledged(e);
    emit eventChanged(int(i));
    if (!e.isProgramEvent() && handledBefore != isHandled(e.host)) emit handledChanged(e.host);
}

void eventCenter::dropAck(size_t i)
{
    eventRecord& e = m_events[i];
    if (!e.isAcknowledged()) return;
    const bool handledBefore = isHandled(e.host);
    e.dropAck();
    m_timedAcks.remove(e.id);
    if (e.isOpen() && !e.isProgramEvent()) {
        const auto it = m_ackedOfHost.find(e.host);
        if (it != m_ackedOfHost.end() && --*it <= 0) m_ackedOfHost.erase(it);
    }
    m_recorder.record({storeOp::acknowledge, e});
    emit eventChanged(int(i));
    if (!e.isProgramEvent() && handledBefore != isHandled(e.host)) emit handledChanged(e.host);
}

int eventCenter::acknowledge(const std::vector<qint64>& ids, const QString& comment, int hours)
{
    const QString said = eventKinds::oneLine(comment).left(eventStore::maxComment);
    const QDateTime until = hours > 0 ? m_clock().addSecs(qint64(hours) * 3600) : QDateTime();
    QStringList hosts;
    int n = 0;
    // A team's events go to the team, which tells them back to every console.
    const QHash<qint64, QString> team = takenKeysOf(ids);
    std::vector<teamAck> handed;
    for (qint64 id : ids) {
        const int i = indexOf(id);
        if (i < 0 || !m_events[size_t(i)].isOpen()) continue;
        if (const auto k = team.constFind(id); k != team.constEnd())
            handed.push_back(teamAck{k->section('/', 0, -2), k->section('/', -1).toLongLong(), {}, {}, until, said});
        else setAck(size_t(i), author(), until, said);
        hosts << digestBuilder::roomLabel(m_events[size_t(i)]) + ": " + m_events[size_t(i)].kind;
        ++n;
    }
    if (!handed.empty()) m_ackSink->acknowledge(handed, hours);
    // The trail's outcome of an acknowledgement is what its author said of it; one the team
    // keeps is only asked for here (a refusal makes a line of its own when it comes).
    QString outcome = said.isEmpty() ? QStringLiteral("done") : said;
    if (!handed.empty()) outcome = askedOfTheTeam + (said.isEmpty() ? QString() : ": " + said);
    if (n > 0)
        audit(hours > 0 ? QString("Acknowledge for %1 hours").arg(hours)
                        : QStringLiteral("Acknowledge until it clears"),
              hosts, outcome);
    return n;
}

int eventCenter::removeAcknowledgement(const std::vector<qint64>& ids)
{
    QStringList hosts;
    const QHash<qint64, QString> team = takenKeysOf(ids);
    std::vector<teamAck> handed;
    for (qint64 id : ids) {
        const int i = indexOf(id);
        if (i < 0 || !m_events[size_t(i)].isAcknowledged()) continue;
        if (const auto k = team.constFind(id); k != team.constEnd())
            handed.push_back(teamAck{k->section('/', 0, -2), k->section('/', -1).toLongLong(), {}, {}, {}, {}});
        else dropAck(size_t(i));
        hosts << digestBuilder::roomLabel(m_events[size_t(i)]) + ": " + m_events[size_t(i)].kind;
    }
    if (!handed.empty()) m_ackSink->removeAcknowledgements(handed);
    if (!hosts.isEmpty())
        audit(QStringLiteral("Remove acknowledgement"), hosts,
              handed.empty() ? QStringLiteral("done") : askedOfTheTeam);
    return int(hosts.size());
}

// Only the events acknowledged for a time are looked at, not the whole list.
void eventCenter::lookForLapses()
{
    ++m_lapseChecks;
    const QDateTime now = m_clock();
    const QSet<qint64> timed = m_timedAcks;
    for (qint64 id : timed) {
        const int i = indexOf(id);
        if (i < 0 || !m_events[size_t(i)].isOpen() || !m_events[size_t(i)].isAcknowledged()) {
            m_timedAcks.remove(id);
            continue;
        }
        if (m_events[size_t(i)].ackUntil > now) continue;
        // Lapsed with the problem still there: it is unhandled again and says so.
        dropAck(size_t(i));
        if (!m_held.contains(id)) {
            m_notifier.add(m_events[size_t(i)]);
            emit problemTold(i);
        }
    }
    if (m_timedAcks.isEmpty()) m_lapseTimer.stop();
}
