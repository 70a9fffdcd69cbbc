#include "app/teamConsole.h"

#include "events/eventCenter.h"
#include "platform/notesEditor.h"
#include "room/VistrelCommon.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "worker/httpClientCls2.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QUuid>

#include <atomic>

namespace {

// How long one turn of the event loop takes messages before the window gets its turn.
constexpr qint64 sliceMs = 8;
// Notes are sent once the operator stopped typing for this long.
constexpr int notesQuietMs = 1000;
// A refused message is told at most this often.
constexpr qint64 refusalToldEveryMs = 10000;
// Closed events asked for when the console connects.
constexpr qint32 historyDays = 7;
// Where the console's own events of a room come from (the rooms' pollers use their ids).
const QString consoleSource = QStringLiteral("console");
const QString pollerOfflineKind = QStringLiteral("Poller offline");
// States held back for pollers whose roster has not come (or that do not serve the room):
// beyond this many in all, more are dropped (a poller that published them publishes again
// with its next change, and its roster brings none of these back).
constexpr qint64 maxHeldStates = 200000;

// A room's connection that talks to no worker: a console's copy never polls.
class noDeviceLink final : public httpClientCls2 {
public:
    noDeviceLink() : httpClientCls2(noWorker{}) {}
};

QString outcomeWord(teamMessages::outcomeState s)
{
    using teamMessages::outcomeState;
    switch (s) {
    case outcomeState::accepted: return QStringLiteral("accepted");
    case outcomeState::progress: return QStringLiteral("in progress");
    case outcomeState::done: return QStringLiteral("done");
    case outcomeState::failed: return QStringLiteral("failed");
    case outcomeState::refused: return QStringLiteral("refused");
    case outcomeState::duplicate: return QStringLiteral("already carried out");
    }
    return {};
}

bool isLastOutcome(teamMessages::outcomeState s)
{
    using teamMessages::outcomeState;
    return s == outcomeState::done || s == outcomeState::failed || s == outcomeState::refused ||
           s == outcomeState::duplicate;
}

QString plaintextWarning(const QString& broker)
{
    return "WARNING: the link to the team's broker " + broker +
           " has NO TLS (plain text allowed): the broker login and every message cross the network readable.";
}

} // namespace

struct teamConsole::offThread {
    std::atomic<bool> done{false};
    bool ok = false;
    QString why;
    teamMessages::roomStateMsg state;
};

std::unique_ptr<roomObj> teamConsole::makeRoom() { return std::make_unique<roomObj>(std::make_unique<noDeviceLink>()); }

teamConsole::teamConsole(vistrelObj& list, eventCenter* events, QObject* parent)
    : QObject(parent), m_list(list), m_events(events), m_link(std::make_unique<mqttLink>())
{
    m_consoleId =
        QStringLiteral("vistrel-console-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar('0'));
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &teamConsole::drain);
    m_notesTimer.setSingleShot(true);
    m_notesTimer.setInterval(notesQuietMs);
    m_decoders.setMaxThreadCount(1);
    connect(&m_notesTimer, &QTimer::timeout, this, [this] {
        for (auto it = m_notesWaiting.cbegin(); it != m_notesWaiting.cend(); ++it) {
            roomObj* room = m_rooms.value(it.key());
            if (!room) continue;
            if (const QString tooLong = teamMessages::notesProblem(it.value()); !tooLong.isEmpty()) {
                emit statusText(it.key() + ": the notes were not sent. " + tooLong);
                continue;
            }
            teamMessages::commandMsg c;
            c.id = newId();
            c.by = m_settings.user;
            c.kind = teamMessages::commandKind::notes;
            c.text = it.value();
            sendCommand(*room, teamMessages::encodeCommand(c), QStringLiteral("Notes"));
        }
        m_notesWaiting.clear();
    });
    connect(m_link.get(), &mqttLink::message, this,
            [this](const QString& topic, const QByteArray& payload, bool) { take(topic, payload); });
    connect(m_link.get(), &mqttLink::connected, this, &teamConsole::onConnected);
    connect(m_link.get(), &mqttLink::published, this, &teamConsole::onPublished);
    connect(m_link.get(), &mqttLink::disconnected, this, [this](const QString& why) {
        emit statusText("The connection to the team's broker was lost (" + why + "); connecting again.");
    });
    connect(m_link.get(), &mqttLink::failed, this,
            [this](const QString& why) { emit statusText("Team broker: " + why); });
    m_list.setActionSink(this);
}

teamConsole::~teamConsole()
{
    // A decode under way posts to this console: it ends before the console does.
    m_decoders.clear();
    m_decoders.waitForDone();
    m_list.setActionSink(nullptr);
    m_link->stop();
    m_adding.reset();
    for (auto& e : m_notesEditors) e->txtChanged = nullptr;
}

QString teamConsole::start(const teamSettings& s)
{
    QString problem = s.problem();
    if (!problem.isEmpty()) return problem;
    // The broker's user names this console's commands and the answers meant for it.
    if (s.user.isEmpty())
        return QStringLiteral("A team's console needs its broker user name (with a client certificate, the "
                              "certificate's name).");
    if (const QString why = teamTopics::checkUser(s.user); !why.isEmpty()) return why;
    m_settings = s;
    // A viewer's subscription to its outcomes is refused by the broker; it has none.
    for (const QString& pattern : teamTopics::consoleSubscriptions(s.site, s.user)) m_link->subscribe(pattern, 1);
    if (!m_link->start(s.linkOptions(m_consoleId)))
        return QStringLiteral("The connection to the broker could not be started.");
    if (s.usesTls()) emit statusText("Connecting to " + s.broker + "...");
    else emit statusText(plaintextWarning(s.broker));
    return QString();
}

void teamConsole::onConnected()
{
    if (m_settings.usesTls()) emit statusText("Connected to " + m_settings.broker + ", site " + m_settings.site + ".");
    else emit statusText(plaintextWarning(m_settings.broker));
    // The broker alone knows what this user may do: a command for a host no poller owns
    // tells it without reaching a room (a refusal is MQTT 5's "not authorised").
    teamMessages::commandMsg probe;
    probe.id = newId();
    probe.by = m_settings.user;
    probe.code = 0;
    const QString none = QStringLiteral("-");
    m_probeMid = m_link->publish(teamTopics::command(m_settings.site, none, m_settings.user, none),
                                 teamMessages::encodeCommand(probe), 1, false);
    // The pollers answer on this user's history topic; the id tells this console's answers
    // from those to another console of the same user.
    teamMessages::historyRequestMsg ask;
    ask.id = m_consoleId;
    ask.days = historyDays;
    m_link->publish(teamTopics::historyRequest(m_settings.site, m_settings.user),
                    teamMessages::encodeHistoryRequest(ask), 1, false);
}

void teamConsole::onPublished(qint32 mid, qint32 reason)
{
    if (mid == m_probeMid) {
        m_probeMid = -1;
        m_rightKnown = true;
        const bool may = mqttLink::delivered(reason);
        if (may == m_mayOperate) return;
        m_mayOperate = may;
        emit rightChanged(may);
        return;
    }
    const QString host = m_commandMids.take(mid);
    if (host.isEmpty() || mqttLink::delivered(reason)) return;
    emit statusText(host + ": the broker refused the command: this user may not operate rooms.");
}

QString teamConsole::newId() const { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// ---------------------------------------------------------------- taking messages

void teamConsole::take(const QString& topic, const QByteArray& payload)
{
    std::shared_ptr<offThread> decoded;
    teamTopics::parsed t;
    if (payload.size() > largeMessageBytes && teamTopics::parse(topic, t).isEmpty() &&
        t.what == teamTopics::kind::roomState) {
        decoded = std::make_shared<offThread>();
        m_decoders.start([this, decoded, payload] {
            decoded->ok = teamMessages::decodeRoomState(payload, decoded->state, decoded->why);
            decoded->done = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_draining && !m_drainTimer.isActive()) m_drainTimer.start();
                },
                Qt::QueuedConnection);
        });
    }
    m_inbox.push_back({topic, payload, std::move(decoded)});
    if (!m_draining && !m_drainTimer.isActive()) m_drainTimer.start();
}

void teamConsole::drain()
{
    // The room list may let the window draw while rooms are added: a message that comes
    // meanwhile waits in the inbox for this turn's loop or the next.
    if (m_draining) return;
    m_draining = true;
    ++m_slices;
    if (!m_adding) m_adding.emplace(m_list);
    QElapsedTimer slice;
    slice.start();
    // A large state still being decoded holds up the messages behind it, so that each room's
    // states are taken in the order they came; its decoder starts the next turn.
    const auto waiting = [this] { return m_inbox.front().decoded && !m_inbox.front().decoded->done; };
    while (!m_inbox.empty() && slice.elapsed() < sliceMs && !waiting()) {
        const incoming m = std::move(m_inbox.front());
        m_inbox.pop_front();
        ++m_taken;
        apply(m);
    }
    // The rooms that came are told together once the messages waiting are in.
    if (m_inbox.empty()) m_adding.reset();
    m_draining = false;
    if (!m_inbox.empty() && !waiting()) m_drainTimer.start();
}

void teamConsole::tellRefused(const QString& why)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastRefusalTold < refusalToldEveryMs) return;
    m_lastRefusalTold = now;
    emit statusText("A message from the team's broker was refused: " + why);
}

void teamConsole::apply(const incoming& m)
{
    teamTopics::parsed t;
    const QString bad = teamTopics::parse(m.topic, t);
    if (!bad.isEmpty() || t.site != m_settings.site) return;
    using teamTopics::kind;
    // Who published is the topic's poller: the broker let only that user write there.
    switch (t.what) {
    case kind::presence: applyPresence(t.poller, m.payload); break;
    case kind::roster: applyRoster(t.poller, m.payload); break;
    case kind::roomState:
        if (!m.decoded) {
            applyState(t.poller, t.host, m.payload);
        } else if (!m.decoded->ok) {
            tellRefused(t.host + ": " + m.decoded->why);
        } else {
            ++m_decodedOffThread;
            applyState(t.poller, t.host, m.payload, &m.decoded->state);
        }
        break;
    case kind::events: applyEvent(t.poller, m.payload); break;
    case kind::outcome:
        if (t.user == m_settings.user) applyOutcome(t.poller, t.host, m.payload);
        break;
    case kind::historyAnswer:
        if (t.user == m_settings.user) decodeHistory(t.poller, m.payload);
        break;
    default: break;
    }
}

void teamConsole::applyRoster(const QString& poller, const QByteArray& payload)
{
    teamMessages::rosterMsg r;
    QString why;
    // An empty retained roster: the poller was taken off the site.
    if (!payload.isEmpty() && !teamMessages::decodeRoster(payload, r, why)) return tellRefused(poller + ": " + why);
    QSet<QString> now(r.hosts.cbegin(), r.hosts.cend());
    const QSet<QString> before = m_rosters.value(poller);
    m_rosters.insert(poller, now);
    // The rooms it gave up leave the console, or go to another poller that names them.
    for (const QString& host : before) {
        if (now.contains(host) || m_pollerOf.value(host) != poller) continue;
        removeRoom(host);
        adoptRoom(host);
    }
    // What it published before its roster came, for the rooms the roster names.
    const QHash<QString, QByteArray> held = m_held.take(poller);
    m_heldCount -= held.size();
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (now.contains(it.key())) applyState(poller, it.key(), it.value());
}

void teamConsole::removeRoom(const QString& host)
{
    if (!m_rooms.remove(host)) return;
    const QString poller = m_pollerOf.take(host);
    m_roomsOf[poller].remove(host);
    m_seq.remove(host);
    m_list.roomRemove(host);
}

void teamConsole::adoptRoom(const QString& host)
{
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if (!m_rosters.value(it.key()).contains(host)) continue;
        const auto state = it->constFind(host);
        if (state == it->constEnd()) continue;
        const QString poller = it.key();
        const QByteArray payload = state.value();
        it->remove(host);
        --m_heldCount;
        applyState(poller, host, payload);
        return;
    }
}

void teamConsole::applyState(const QString& poller, const QString& host, const QByteArray& payload,
                             const teamMessages::roomStateMsg* decoded)
{
    const QString owner = m_pollerOf.value(host);
    const bool named = m_rosters.value(poller).contains(host);
    if (payload.isEmpty()) {
        // The room left its poller's list.
        if (owner == poller) {
            removeRoom(host);
            adoptRoom(host);
        } else if (auto it = m_held.find(poller); it != m_held.end() && it->remove(host)) {
            --m_heldCount;
        }
        return;
    }
    if (owner.isEmpty() ? !named : owner != poller) {
        // No roster from this poller yet: kept for it. Another poller's room, or one its
        // roster names after another's did: kept in case that one gives the room up.
        if (m_rosters.contains(poller) && !named)
            return tellRefused(host + ": " + poller + " published a state for a room its roster does not name.");
        QHash<QString, QByteArray>& mine = m_held[poller];
        if (!mine.contains(host)) {
            if (m_heldCount >= maxHeldStates) return tellRefused(host + ": too many states wait for their rosters.");
            ++m_heldCount;
        }
        mine.insert(host, payload);
        if (!owner.isEmpty())
            tellRefused(host + ": " + owner + " serves this room; the state " + poller + " published is not taken.");
        return;
    }
    teamMessages::roomStateMsg s;
    QString why;
    if (decoded) s = *decoded;
    else if (!teamMessages::decodeRoomState(payload, s, why)) return tellRefused(host + ": " + why);
    if (s.host != host) return tellRefused(host + ": the state names another room, " + s.host + ".");
    roomObj* room = m_rooms.value(host);
    // An older state, delivered late, does not undo a newer one.
    if (room && s.seq < m_seq.value(host)) return;
    if (!room) {
        m_list.roomAdd(host, 0);
        room = m_list.room(m_list.roomCount());
        if (!room || room->roomFQDN() != host) return;
        ++m_roomsMade;
        m_rooms.insert(host, room);
    }
    why = room->applyStateProps(s.props);
    if (!why.isEmpty()) return tellRefused(host + ": " + why);
    m_seq.insert(host, s.seq);
    if (owner != poller) {
        m_roomsOf[poller].insert(host);
        m_pollerOf.insert(host, poller);
    }
    markRoomOffline(*room, m_offline.contains(poller));
    m_list.updateRowData(host);
    if (!m_events) return;
    // The room's open events ride in its state: one that is not there any more cleared.
    QSet<qint64> open;
    for (const eventRecord& e : s.events) {
        open.insert(e.id);
        if (e.host == host) m_events->takeEvent(poller, e.id, e);
    }
    m_events->keepOpenOnly(poller, host, open);
}

void teamConsole::applyPresence(const QString& poller, const QByteArray& payload)
{
    teamMessages::presenceMsg p;
    QString why;
    // An empty retained presence: the poller was taken off the site.
    if (payload.isEmpty()) p.online = false;
    else if (!teamMessages::decodePresence(payload, p, why)) return tellRefused(poller + ": " + why);
    // The key secrets for the poller are sealed to, online or away.
    if (p.key.isEmpty()) m_pollerKeys.remove(poller);
    else m_pollerKeys.insert(poller, p.key);
    setPollerOffline(poller, !p.online);
}

void teamConsole::setPollerOffline(const QString& poller, bool offline)
{
    if (offline == m_offline.contains(poller)) return;
    if (offline) m_offline.insert(poller);
    else m_offline.remove(poller);
    for (const QString& host : m_roomsOf.value(poller)) {
        roomObj* room = m_rooms.value(host);
        if (!room) continue;
        markRoomOffline(*room, offline);
        m_list.updateRowData(host);
    }
}

void teamConsole::markRoomOffline(roomObj& room, bool offline)
{
    if (room.pollerOffline == offline) return;
    room.pollerOffline = offline;
    if (!m_events) return;
    // The console's own event of the room, one per room: open while its poller is away.
    eventRecord e;
    e.host = room.roomFQDN();
    e.roomName = QString::fromLatin1(room.roomName());
    e.kind = pollerOfflineKind;
    e.detail = "The poller " + m_pollerOf.value(room.roomFQDN()) + " left the broker.";
    qint64& number = m_offlineEvents[e.host];
    if (offline) ++number; // each time away is an event of its own
    else e.cleared = QDateTime::currentDateTimeUtc();
    m_events->takeEvent(consoleSource + '/' + e.host, number, e);
}

void teamConsole::applyEvent(const QString& poller, const QByteArray& payload)
{
    if (!m_events) return;
    teamMessages::eventMsg e;
    QString why;
    if (!teamMessages::decodeEvent(payload, e, why)) return tellRefused(why);
    // A poller tells the events of the rooms it serves, and of itself.
    if (!e.event.host.isEmpty() && !m_rosters.value(poller).contains(e.event.host))
        return tellRefused(e.event.host + ": " + poller + " told an event of a room its roster does not name.");
    m_events->takeEvent(poller, e.event.id, e.event);
}

void teamConsole::decodeHistory(const QString& poller, const QByteArray& payload)
{
    if (!m_events) return;
    // Years of events may come: read off the window's thread, then taken here, each event
    // only of a room the poller's roster names (or of the poller itself).
    m_decoders.start([this, poller, payload] {
        auto a = std::make_shared<teamMessages::historyAnswerMsg>();
        QString why;
        const bool ok = teamMessages::decodeHistoryAnswer(payload, *a, why);
        QMetaObject::invokeMethod(
            this,
            [this, poller, a, ok, why] {
                if (!ok) return tellRefused(why);
                if (a->id != m_consoleId || !m_events) return;
                const QSet<QString> served = m_rosters.value(poller);
                QList<eventRecord> events;
                events.reserve(a->events.size());
                for (const eventRecord& e : std::as_const(a->events))
                    if (e.host.isEmpty() || served.contains(e.host)) events.append(e);
                m_events->takeHistory(poller, events);
            },
            Qt::QueuedConnection);
    });
}

void teamConsole::applyOutcome(const QString& poller, const QString& host, const QByteArray& payload)
{
    teamMessages::outcomeMsg o;
    QString why;
    if (!teamMessages::decodeOutcome(payload, o, why)) return tellRefused(host + ": " + why);
    // Only the answers to this console's commands, from the poller each went to.
    const auto it = m_commands.constFind(o.id);
    if (it == m_commands.constEnd() || *it != std::pair(poller, host)) return;
    QString text = host + ": " + outcomeWord(o.state);
    if (o.state == teamMessages::outcomeState::progress) text += QStringLiteral(" %1%").arg(o.percent);
    if (!o.text.isEmpty()) text += " - " + o.text;
    if (isLastOutcome(o.state)) m_commands.remove(o.id);
    emit statusText(text);
}

// ---------------------------------------------------------------- commands

void teamConsole::sendCommand(roomObj& room, const QByteArray& payload, const QString& what)
{
    const QString host = room.roomFQDN();
    const QString poller = m_pollerOf.value(host);
    if (poller.isEmpty()) return emit statusText(host + ": no poller serves this room now; nothing was sent.");
    const QString topic = teamTopics::command(m_settings.site, poller, m_settings.user, host);
    if (topic.isEmpty()) return emit statusText(host + ": " + teamTopics::checkHost(host));
    const qint32 mid = m_link->publish(topic, payload, 1, false);
    if (mid < 0) return emit statusText(host + ": " + what + " could not be sent to the broker.");
    m_commandMids.insert(mid, host);
    emit statusText(host + ": " + what + " sent.");
}

void teamConsole::stageFile(const QString& name, const QByteArray& bytes) { m_staged.emplace(name, bytes); }

void teamConsole::action(roomObj& room, qint32 code, const QString& data)
{
    if (code == evActionOpenNotes && room.isNotesAUrl()) return room.roomFSM(code); // a link opens here
    if (code == evActionEditNotes || code == evActionOpenNotes) return editNotes(room);
    if (!m_mayOperate)
        return emit statusText(
            QStringLiteral("This user may only watch the rooms: the broker takes no commands from it."));
    const roomAction* act = roomActionFor(code);
    if (!act) return;
    teamMessages::commandMsg c;
    c.id = newId();
    c.by = m_settings.user;
    c.code = code;
    if (act->data != actionData::nothing) {
        if (!m_staged) return;
        c.kind = act->data == actionData::packagePath ? teamMessages::commandKind::package
                                                      : teamMessages::commandKind::firmware;
        c.file = teamMessages::commandFile{m_staged->first, m_staged->second};
    }
    Q_UNUSED(data);
    const QByteArray payload = teamMessages::encodeCommand(c);
    m_commands.insert(c.id, {m_pollerOf.value(room.roomFQDN()), room.roomFQDN()});
    sendCommand(room, payload, QString::fromLatin1(act->logText).trimmed());
}

QString teamConsole::credentials(roomObj& room, const QString& uid, const QString& pwd)
{
    if (!m_mayOperate)
        return QStringLiteral("This user may only watch the rooms: the broker takes no commands from it.");
    // A room's password crosses the network to its poller only encrypted.
    if (!m_settings.usesTls())
        return QStringLiteral("A room's user ID and password are sent to its poller only over an encrypted link to "
                              "the broker (mqtts://); this console's link is not encrypted, so nothing was sent.");
    const QString host = room.roomFQDN();
    const QString poller = m_pollerOf.value(host);
    const QByteArray key = m_pollerKeys.value(poller);
    if (key.isEmpty())
        return QStringLiteral("The poller of this room (%1) has published no key to seal the user ID and password "
                              "to, so nothing was sent. Its presence gives one once it runs this version.")
            .arg(poller.isEmpty() ? QStringLiteral("unknown") : poller);
    teamMessages::commandMsg c;
    c.id = newId();
    c.by = m_settings.user;
    c.kind = teamMessages::commandKind::credentials;
    QString why;
    c.sealed = teamMessages::sealCredentials(key, c.id, host, uid, pwd, why);
    if (c.sealed.isEmpty()) return why + QStringLiteral(" Nothing was sent.");
    m_commands.insert(c.id, {poller, host});
    sendCommand(room, teamMessages::encodeCommand(c), QStringLiteral("The user ID and password"));
    return QString();
}

void teamConsole::editNotes(roomObj& room)
{
    platform::iNotesEditorMaker* maker = platform::notesEditorMaker();
    if (!maker) return;
    const QString host = room.roomFQDN();
    std::shared_ptr<platform::iNotesEditor>& editor = m_notesEditors[host];
    if (!editor) {
        editor = maker->make();
        if (!editor) return;
        editor->txtChanged = [this, host](const QString& text) {
            if (!m_mayOperate)
                return emit statusText(QStringLiteral("This user may only watch the rooms: the notes were not sent."));
            m_notesWaiting.insert(host, text);
            m_notesTimer.start();
        };
    }
    editor->showNotes(QString::fromLatin1(room.roomName()) + QLatin1String(" (") + host + QLatin1String(") Notes"),
                      room.notes, gMainWindow);
}
