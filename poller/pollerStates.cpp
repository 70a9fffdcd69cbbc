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

QByteArray pollerStates::next(qint32 order, roomObj& room, qint64 eventsVersion,
                              const std::function<QList<eventRecord>()>& openEvents, const QDateTime& now)
{
    ++m_compared;
    if (order < 1) return {};
    if (size_t(order) > m_rooms.size()) m_rooms.resize(size_t(order));
    published& last = m_rooms[size_t(order - 1)];
    // The events published stand for the room's events as long as they did not change.
    bool eventsSame = last.current && last.eventsVersion == eventsVersion;
    QList<eventRecord> events;
    if (eventsSame) {
        events = last.events;
    } else {
        events = openEvents();
        ++m_eventListsMade;
        eventsSame = sameEvents(last.events, events);
        if (eventsSame) last.eventsVersion = eventsVersion;
    }
    if (last.current && eventsSame && last.values && room.sameState(*last.values, &m_bytesCompared)) return {};
    QJsonObject made = room.stateProps();
    ++m_propsMade;
    const QJsonValue lastEvTime = made.take(QLatin1String("lastEvTime"));
    cutNotes(made);
    // What a device said beyond a field's bound would have every console refuse the state.
    teamMessages::cutStateTexts(made);
    last.values = room.takeState();
    ++m_valuesTaken;
    // A value told apart here may read the same to a console.
    if (last.current && last.props == made && eventsSame) return {};
    last.current = true;
    last.props = made;
    last.events = events;
    last.eventsVersion = eventsVersion;
    ++m_encoded;
    teamMessages::roomStateMsg m;
    m.host = room.roomFQDN();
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

void pollerStates::forget(qint32 order)
{
    if (order >= 1 && size_t(order) <= m_rooms.size()) m_rooms[size_t(order - 1)].current = false;
}
