#include "poller/pollerStates.h"

#include "team/teamMessages.h"

namespace {

bool sameEvents(const QList<eventRecord>& a, const QList<eventRecord>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const eventRecord& x, const eventRecord& y) {
        return x.id == y.id && x.opened == y.opened && x.cleared == y.cleared && x.host == y.host &&
               x.roomName == y.roomName && x.kind == y.kind && x.detail == y.detail;
    });
}

// Notes longer than a team takes (a notes file written by hand) ride in every state of the
// room: the state carries their beginning.
void cutNotes(QJsonObject& props)
{
    const auto it = props.find(QLatin1String("notes"));
    if (it == props.end()) return;
    const QString notes = it->toString();
    if (teamMessages::notesProblem(notes).isEmpty()) return;
    QString cut = notes.left(teamMessages::maxNotesBytes / 4);
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    *it = cut + QStringLiteral("\n[... cut: notes longer than %1 KiB]").arg(teamMessages::maxNotesBytes / 1024);
}

} // namespace

void pollerStates::identify(const QString& poller, qint64 epoch)
{
    m_poller = poller;
    m_epoch = epoch;
}

QByteArray pollerStates::next(const QString& host, qint32 order, const QByteArray& stamp,
                              const std::function<QJsonObject()>& props, QList<eventRecord> events,
                              const QDateTime& now)
{
    ++m_compared;
    published& last = m_rooms[host];
    const bool eventsSame = sameEvents(last.events, events);
    if (last.current && last.stamp == stamp && eventsSame) return {};
    QJsonObject made = props();
    ++m_propsMade;
    const QJsonValue lastEvTime = made.take(QLatin1String("lastEvTime"));
    cutNotes(made);
    last.stamp = stamp;
    // A value the stamp tells apart may read the same to a console.
    if (last.current && last.props == made && eventsSame) return {};
    last.current = true;
    last.props = made;
    last.events = events;
    ++m_encoded;
    teamMessages::roomStateMsg m;
    m.host = host;
    m.poller = m_poller;
    m.epoch = m_epoch;
    m.seq = ++last.seq;
    m.order = order;
    m.time = now;
    m.props = std::move(made);
    if (!lastEvTime.isUndefined()) m.props.insert(QLatin1String("lastEvTime"), lastEvTime);
    m.events = std::move(events);
    return teamMessages::encodeRoomState(m);
}

void pollerStates::forgetPublished()
{
    for (published& p : m_rooms) p.current = false;
}

void pollerStates::forget(const QString& host)
{
    if (auto it = m_rooms.find(host); it != m_rooms.end()) it->current = false;
}
