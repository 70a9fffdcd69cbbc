#include "console/teamConsole.h"

#include "events/eventCenter.h"
#include "platform/dialogOwner.h"
#include "platform/notesEditor.h"
#include "room/VistrelCommon.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"

#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QUuid>

#include <atomic>

namespace {

// Rooms that came or moved are put in their places once no message came for this long.
constexpr int placeQuietMs = 100;
// Rooms that came are told to the rest of the program at least this often while messages
// keep coming.
constexpr qint64 tellRoomsEveryMs = 1000;
// Notes are sent once the operator stopped typing for this long.
constexpr int notesQuietMs = 1000;
// A refused message is told at most this often.
constexpr qint64 refusalToldEveryMs = 10000;
// Closed events asked for when the console connects.
constexpr qint32 historyDays = 7;
QString clock(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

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

struct teamConsole::intake {
    QMutex lock;
    // In the order they came: the first `first`, ..., those before nextToRead taken by a
    // reader. The window takes them from the front as they are read; a reader works on the
    // ones it took outside the lock (a deque keeps its items in place as it grows and shrinks
    // at its ends).
    std::deque<incoming> items;
    qint64 first = 0;
    qint64 nextToRead = 0;
    std::array<bool, readers> readerPosted{}; // a job of that reader will take what comes
    std::atomic<bool> wakePosted{false};      // the window is told, and has not yet taken
};

std::unique_ptr<roomObj> teamConsole::makeRoom() { return roomObj::unpolled(); }

teamConsole::teamConsole(vistrelObj& list, eventCenter* events, QObject* parent)
    : QObject(parent),
      m_list(list),
      m_events(events),
      m_link(std::make_unique<mqttLink>()),
      m_inbox({[this](incoming& m) {
                   ++m_taken;
                   apply(m);
                   m_spent.push_back(std::move(m));
               },
               {},
               [this] { sliceBegins(); },
               [this](bool done) { sliceEnded(done); },
               messagesPerSlice}),
      m_closedEvents({[this](closedEvent& c) {
                          if (c.poller != m_closedSlicePoller) takeClosedSlice();
                          m_closedSlicePoller = c.poller;
                          m_closedSlice.append(std::move(c.event));
                      },
                      {},
                      {},
                      [this](bool) { takeClosedSlice(); },
                      closedEventsPerSlice}),
      m_intake(std::make_shared<intake>())
{
    for (qsizetype k = 0; k < readers; ++k)
        m_readers[size_t(k)] = std::make_unique<platform::workThread>(QStringLiteral("team reader %1").arg(k + 1));
    m_consoleId =
        QStringLiteral("vistrel-console-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar('0'));
    m_notesTimer.setSingleShot(true);
    m_notesTimer.setInterval(notesQuietMs);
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
    // Until stop returns, and the link stops before the readers do.
    m_link->setReceiver([this](QString topic, QByteArray payload, bool retained) {
        arrive(std::move(topic), std::move(payload), retained);
    });
    connect(m_link.get(), &mqttLink::connected, this, &teamConsole::onConnected);
    connect(m_link.get(), &mqttLink::published, this, &teamConsole::onPublished);
    connect(m_link.get(), &mqttLink::disconnected, this, &teamConsole::onLost);
    connect(m_link.get(), &mqttLink::failed, this,
            [this](const QString& why) { emit statusText("Team broker: " + why); });
    m_placeTimer.setSingleShot(true);
    m_placeTimer.setInterval(placeQuietMs);
    connect(&m_placeTimer, &QTimer::timeout, this, [this] {
        if (!m_inbox.isEmpty() || intakeBusy()) return m_placeTimer.start();
        if (m_placeWanted) placeRooms();
    });
    m_judgeTimer.setSingleShot(true);
    connect(&m_judgeTimer, &QTimer::timeout, this, &teamConsole::judgePollers);
    m_list.setActionSink(this);
}

teamConsole::~teamConsole()
{
    m_list.setActionSink(nullptr);
    // A console that leaves says so; the will is for a console that vanishes.
    if (m_linkUp) {
        const QString topic = teamTopics::console(m_settings.site, m_settings.user);
        teamMessages::consolePresenceMsg p;
        p.user = m_settings.user;
        p.role = role();
        p.site = m_settings.site;
        qint32 id;
        QString why; // the link goes now: nothing to tell
        if (!topic.isEmpty())
            m_link->publish(topic, teamMessages::encodeConsolePresence(p), mqttLink::atLeastOnce, true, id, why);
    }
    m_link->stop();
    if (m_assign) m_assign->save();
    // A read under way posts to this console: it ends before the console does, and after the
    // link, which hands the readers their messages.
    for (auto& r : m_readers) r->stop();
    if (m_events) {
        m_events->closeProgramEvent(brokerUnreachableKind());
        for (auto it = m_outages.cbegin(); it != m_outages.cend(); ++it)
            m_events->closeProgramEvent(pollerOfflineKind(it.key()));
    }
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
    m_assign.emplace(s.site, s.pollers);
    // A viewer's subscription to its outcomes is refused by the broker; it has none.
    for (const QString& pattern : teamTopics::consoleSubscriptions(s.site, s.user))
        m_link->subscribe(pattern, mqttLink::atLeastOnce);
    mqttLink::options o = s.linkOptions(m_consoleId);
    // The team sees who watches: this console's presence, offline by the broker's will when
    // the console vanishes.
    if (const QString topic = teamTopics::console(s.site, s.user); !topic.isEmpty()) {
        teamMessages::consolePresenceMsg gone;
        gone.user = s.user;
        gone.site = s.site;
        o.hasWill = true;
        o.willTopic = topic;
        o.willPayload = teamMessages::encodeConsolePresence(gone);
        o.willRetained = true;
    }
    if (!m_link->start(o)) return QStringLiteral("The connection to the broker could not be started.");
    if (s.usesTls()) emit statusText("Connecting to " + s.broker + "...");
    else emit statusText(plaintextWarning(s.broker));
    emit linkState("Team: connecting to " + s.broker + "...");
    return QString();
}

QString teamConsole::role() const
{
    if (!m_rightKnown) return {};
    return m_mayOperate ? QStringLiteral("operator") : QStringLiteral("viewer");
}

QString teamConsole::brokerUnreachableKind() { return QStringLiteral("Broker unreachable"); }
QString teamConsole::pollerOfflineKind(const QString& poller) { return QStringLiteral("Poller offline: ") + poller; }

void teamConsole::setOutageGraceMs(qint32 graceMs, qint32 settleMs)
{
    m_graceMs = graceMs;
    m_settleMs = settleMs;
}

void teamConsole::publishPresence()
{
    const QString topic = teamTopics::console(m_settings.site, m_settings.user);
    if (topic.isEmpty() || !m_linkUp) return;
    teamMessages::consolePresenceMsg p;
    p.online = true;
    p.user = m_settings.user;
    p.role = role();
    p.site = m_settings.site;
    p.since = QDateTime::currentDateTimeUtc();
    qint32 id;
    QString why; // a presence not sent is sent again at the next connection
    m_link->publish(topic, teamMessages::encodeConsolePresence(p), mqttLink::atLeastOnce, true, id, why);
}

// ---------------------------------------------------------------- the link's own state

void teamConsole::onLost(const QString& why)
{
    // Every try that fails says why; the operator hears of a reason once, until it changes.
    const bool wasUp = m_linkUp;
    m_linkUp = false;
    if (wasUp || !m_downSince.isValid()) {
        if (!m_downSince.isValid()) m_downSince = QDateTime::currentDateTimeUtc();
        // Nothing of the pollers can be judged while the console hears nothing.
        m_offlineSince.clear();
        m_judgeTimer.stop();
        markAllStale(true);
        if (m_events)
            m_events->openProgramEvent(brokerUnreachableKind(), "Broker unreachable since " + clock(m_downSince) +
                                                                    " (" + m_settings.broker + "): " + why);
    }
    if (why == m_lastLinkProblem && !wasUp) return;
    m_lastLinkProblem = why;
    emit linkState("Team: broker unreachable since " + clock(m_downSince) + "; trying again. " + why);
    emit statusText("The connection to the team's broker was lost (" + why + "); connecting again.");
}

void teamConsole::markAllStale(bool stale)
{
    // Once per loss of the link, and each row's mark goes as its state comes: linear.
    for (auto it = m_rooms.cbegin(); it != m_rooms.cend(); ++it) {
        roomObj* room = it.value();
        if (room->teamStale == stale) continue;
        room->teamStale = stale;
        m_list.updateRowData(it.key());
    }
}

void teamConsole::placeRooms()
{
    // The rows as the local program would show the pollers' lists: poller by poller, each in
    // its list's order (or sorted by the sorted column), not in the order the states came.
    // Ranked by numbers, the poller's place among the pollers above its list's order (untold,
    // 0, last), so that a long list is placed without comparing texts.
    m_placeWanted = false;
    const auto byHost = [](const roomObj& a, const roomObj& b) {
        if (a.teamPoller != b.teamPoller) return a.teamPoller < b.teamPoller;
        return a.roomFQDN() < b.roomFQDN();
    };
    // A site's shared list is the one order of its rooms, as the operators placed them there.
    if (m_listed) {
        const QHash<QString, quint32>& listed = *m_listed;
        const quint32 unlisted = quint32(listed.size());
        m_list.placeRooms([&](const roomObj& r) { return listed.value(r.roomFQDN(), unlisted); }, byHost);
        return;
    }
    QStringList pollers = m_roomsOf.keys();
    std::sort(pollers.begin(), pollers.end());
    QHash<QString, quint64> place;
    place.reserve(pollers.size());
    for (qsizetype i = 0; i < pollers.size(); ++i) place.insert(pollers[i], quint64(i));
    // Rooms of one poller mostly come together: the last one found is tried first.
    QString lastPoller;
    quint64 lastPlace = quint64(pollers.size()); // one not found goes after every poller
    // The assignment's rooms are one list of the site's, whoever serves them now.
    const bool oneList = m_assignment.active();
    const auto placeOf = [&](const QString& poller) {
        if (oneList) return quint64(0);
        if (poller != lastPoller) {
            lastPoller = poller;
            lastPlace = place.value(poller, quint64(pollers.size()));
        }
        return lastPlace;
    };
    m_list.placeRooms([&](const roomObj& r) { return placeOf(r.teamPoller) << 32 | quint64(quint32(r.teamOrder - 1)); },
                      byHost);
}

void teamConsole::judgePollers()
{
    if (!m_linkUp) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The pollers too come back after a broker restart, at their own back-off.
    const qint64 settled = m_connectedAt > 0 ? m_connectedAt + m_settleMs : 0;
    qint64 next = -1;
    for (auto it = m_offlineSince.begin(); it != m_offlineSince.end();) {
        // With the database, its rooms' takeover is awaited, to be told in its event.
        const qint64 due = std::max(it.value(), settled) + m_graceMs + m_assignment.takeoverMs();
        if (due > now) {
            next = next < 0 ? due : std::min(next, due);
            ++it;
            continue;
        }
        const QString poller = it.key();
        it = m_offlineSince.erase(it);
        if (m_outages.contains(poller) || !m_offline.contains(poller)) continue;
        const qint32 rooms = qint32(m_roomsOf.value(poller).size());
        m_outages.insert(poller, rooms);
        ++m_outagesTold;
        endCommands(poller, QString(), QStringLiteral("poller lost"));
        if (m_events)
            m_events->openProgramEvent(pollerOfflineKind(poller),
                                       QStringLiteral("The poller %1 (%2 %3) left the broker; its rooms show the "
                                                      "state it last made.")
                                           .arg(poller)
                                           .arg(rooms)
                                           .arg(rooms == 1 ? QStringLiteral("room") : QStringLiteral("rooms")));
    }
    if (next >= 0) m_judgeTimer.start(int(std::clamp<qint64>(next - now, 0, 24 * 3600 * 1000)));
}

void teamConsole::onConnected()
{
    // At the first connection the pollers' presences are as they are; after a reconnection
    // the pollers may be coming back too.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_connectedAt = m_everUp ? now : 0;
    m_everUp = true;
    m_linkUp = true;
    m_downSince = QDateTime();
    m_lastLinkProblem.clear();
    if (m_events) m_events->closeProgramEvent(brokerUnreachableKind());
    // The rows stay marked until their states come again (every retained one does now).
    emit linkState("Team: connected to " + m_settings.broker + ", site " + m_settings.site);
    publishPresence();
    // Pollers that are still away once the pollers had their time to come back are outages.
    for (const QString& poller : std::as_const(m_offline))
        if (!m_outages.contains(poller) && !m_offlineSince.contains(poller)) m_offlineSince.insert(poller, now);
    judgePollers();
    if (m_settings.usesTls()) emit statusText("Connected to " + m_settings.broker + ", site " + m_settings.site + ".");
    else emit statusText(plaintextWarning(m_settings.broker));
    // The broker alone knows what this user may do: a command for a host no poller owns
    // tells it without reaching a room (a refusal is MQTT 5's "not authorised").
    teamMessages::commandMsg probe;
    probe.id = newId();
    probe.by = m_settings.user;
    probe.code = 0;
    const QString none = QStringLiteral("-");
    QString why;
    m_link->publish(teamTopics::command(m_settings.site, none, m_settings.user, none),
                    teamMessages::encodeCommand(probe), mqttLink::atLeastOnce, false, m_probeMid, why);
    // The pollers answer on this user's history topic; the id tells this console's answers
    // from those to another console of the same user.
    teamMessages::closedEventsRequestMsg ask;
    ask.id = m_consoleId;
    ask.days = historyDays;
    qint32 id;
    m_link->publish(teamTopics::closedEventsRequest(m_settings.site, m_settings.user),
                    teamMessages::encodeClosedEventsRequest(ask), mqttLink::atLeastOnce, false, id, why);
}

void teamConsole::onPublished(qint32 mid, qint32 reason)
{
    if (mid == m_probeMid) {
        m_probeMid = -1;
        m_rightKnown = true;
        m_mayOperate = mqttLink::delivered(reason);
        publishPresence();
        emit rightChanged(m_mayOperate); // the title says the role too
        return;
    }
    const QString host = m_commandMids.take(mid);
    if (host.isEmpty() || mqttLink::delivered(reason)) return;
    if (reason != mqttLink::reasonNotAuthorized)
        return emit statusText(host + ": " + mqttLink::refusalText(QStringLiteral("the command"), reason) + ".");
    emit statusText(host + ": the broker refused the command: this user may not operate rooms.");
    // The broker's rights changed since the connection's probe (the user made a viewer):
    // its word holds from now on, and the console offers nothing more it would refuse.
    if (!m_mayOperate) return;
    m_mayOperate = false;
    for (auto& e : m_notesEditors) e->setReadOnly(true);
    publishPresence();
    emit rightChanged(m_mayOperate);
}

QString teamConsole::newId() const { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// ---------------------------------------------------------------- taking messages

void teamConsole::arrive(QString topic, QByteArray payload, bool retained)
{
    intake& in = *m_intake;
    qsizetype wake = -1;
    {
        QMutexLocker locked(&in.lock);
        incoming& m = in.items.emplace_back();
        m.topic = std::move(topic);
        m.payload = std::move(payload);
        m.retained = retained;
        // One reader while it keeps up, the other as well once more wait than one takes.
        const qint64 waiting = in.first + qint64(in.items.size()) - in.nextToRead;
        for (qsizetype k = 0; k < readers && wake < 0; ++k) {
            if (in.readerPosted[size_t(k)] || (k > 0 && waiting <= messagesPerRead)) continue;
            in.readerPosted[size_t(k)] = true;
            wake = k;
        }
    }
    if (wake >= 0) m_readers[size_t(wake)]->post([this, wake] { readMessages(wake); });
}

void teamConsole::read(incoming& m)
{
    m.parsed = teamTopics::parse(m.topic, m.t).isEmpty();
    m.topic = QString();
    if (!m.parsed || m.payload.isEmpty()) return;
    if (m.t.what == teamTopics::kind::roomState) {
        m.decoded = true;
        m.ok = teamMessages::decodeRoomState(m.payload, m.state, m.why);
        // Read into the state's values already: let go of here, not on the window's thread.
        m.state.props = QJsonObject();
    } else if (m.t.what == teamTopics::kind::roster) {
        teamMessages::rosterMsg r;
        m.decoded = true;
        m.ok = teamMessages::decodeRoster(m.payload, r, m.why);
        m.rosterHosts = QSet<QString>(r.hosts.cbegin(), r.hosts.cend());
    }
}

void teamConsole::readMessages(qsizetype reader)
{
    intake& in = *m_intake;
    const platform::workThread& me = *m_readers[size_t(reader)];
    std::vector<incoming*> taken;
    taken.reserve(size_t(messagesPerRead));
    for (;;) {
        taken.clear();
        {
            QMutexLocker locked(&in.lock);
            const qint64 end = in.first + qint64(in.items.size());
            if (in.nextToRead == end || me.stopping()) {
                in.readerPosted[size_t(reader)] = false;
                return;
            }
            // A large message is read alone, so that those before it are taken meanwhile.
            while (in.nextToRead < end && qsizetype(taken.size()) < messagesPerRead) {
                incoming& m = in.items[size_t(in.nextToRead - in.first)];
                const bool large = m.payload.size() > largeMessageBytes;
                if (large && !taken.empty()) break;
                taken.push_back(&m);
                ++in.nextToRead;
                if (large) break;
            }
        }
        for (incoming* m : taken) read(*m);
        {
            QMutexLocker locked(&in.lock);
            for (incoming* m : taken) m->read = true;
        }
        if (!in.wakePosted.exchange(true)) me.answer(this, [this] { readIn(); });
    }
}

void teamConsole::readIn()
{
    intake& in = *m_intake;
    // Before taking: a read that ends after this tells the window again.
    in.wakePosted = false;
    {
        QMutexLocker locked(&in.lock);
        while (!in.items.empty() && in.items.front().read) {
            m_readBatch.push_back(std::move(in.items.front()));
            in.items.pop_front();
            ++in.first;
        }
    }
    if (m_readBatch.empty()) return;
    if (m_awaitingAssignment) return waitForAssignment();
    m_inbox.add(m_readBatch);
}

bool teamConsole::intakeBusy() const
{
    QMutexLocker locked(&m_intake->lock);
    return !m_intake->items.empty();
}

void teamConsole::sliceBegins()
{
    m_takenBeforeSlice = m_taken;
    if (!m_adding) {
        // The rooms' notes ride in their states: the log folder (which the rooms of a list
        // polled here may have filled with their logs) is not looked through.
        m_adding.emplace(m_list, false);
        m_addingFor.start();
        // A fill that paused goes on: the rooms the rosters name and have yet to come are
        // still the ones coming (what is sized for them already stays as it is).
        m_list.reserveRooms(std::max(m_namedRooms, qsizetype(m_rooms.size())));
    }
    // The rows this slice adds or changes reach the views as one change, not one each: a
    // view's work for a change of rows grows with the rows it holds.
    gridAdapter* grid = m_list.grid();
    m_heldDrawing = grid && grid->Redraw();
    if (m_heldDrawing) grid->setRedraw(false);
}

void teamConsole::sliceEnded(bool done)
{
    m_mostInASlice = std::max(m_mostInASlice, m_taken - m_takenBeforeSlice);
    if (m_heldDrawing) m_list.grid()->setRedraw(true);
    m_heldDrawing = false;
    // What the messages taken leave behind (their payloads, the states' values and events) is
    // let go of on a reader, not here.
    if (!m_spent.empty()) {
        auto spent = std::make_shared<std::vector<incoming>>(std::move(m_spent));
        m_spent = {};
        m_readers.back()->post([spent] { spent->clear(); });
    }
    // The rooms that came are told a piece at a time as they come (roomsToldAtOnce), and
    // what else the adding gathered at least every second of a long stream; the adding ends
    // once the messages waiting are in (the readers may still be at some that came meanwhile).
    const bool more = !done || intakeBusy();
    if (more && m_addingFor.elapsed() < tellRoomsEveryMs) return;
    if (more) {
        // The adding goes on (what it sized and looked up stays), its news told meanwhile.
        m_adding->tell();
        m_roomsUntold = 0;
        m_addingFor.start();
        return;
    }
    m_adding.reset();
    m_roomsUntold = 0;
    // The rooms pinned in the fill are kept once it ends, not at each slice.
    if (m_assign) m_assign->save();
    // Placing sorts the whole list: while states keep coming, once when they pause.
    if (m_placeWanted && !m_placeTimer.isActive()) m_placeTimer.start();
}

void teamConsole::tellRefused(const QString& why)
{
    // Every refusal goes to the log; the status bar tells one now and then.
    qWarning("team: a message was refused: %s", qUtf8Printable(why));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastRefusalTold < refusalToldEveryMs) return;
    m_lastRefusalTold = now;
    emit statusText("A message from the team's broker was refused: " + why);
}

void teamConsole::apply(incoming& m)
{
    const teamTopics::parsed& t = m.t;
    if (!m.parsed || t.site != m_settings.site) return;
    using teamTopics::kind;
    // Who published is the topic's poller: the broker let only that user write there.
    switch (t.what) {
    case kind::presence: applyPresence(t.poller, m.payload); break;
    case kind::roster:
        // An empty retained roster: the poller was taken off the site.
        if (!m.ok) tellRefused(t.poller + ": " + m.why);
        else applyRoster(t.poller, m.rosterHosts);
        break;
    case kind::roomState:
        if (!m.decoded) {
            applyState(t.poller, t.host, m.payload, nullptr, m.retained);
        } else if (!m.ok) {
            tellRefused(t.host + ": " + m.why);
        } else {
            ++m_decodedOffThread;
            applyState(t.poller, t.host, m.payload, &m.state, m.retained);
        }
        break;
    case kind::events: applyEvent(t.poller, m.payload); break;
    case kind::outcome:
        if (t.user == m_settings.user) applyOutcome(t.poller, t.host, m.payload);
        break;
    case kind::closedEventsAnswer:
        if (t.user == m_settings.user) decodeClosedEvents(t.poller, m.payload);
        break;
    default: break;
    }
}

void teamConsole::applyRoster(const QString& poller, const QSet<QString>& now)
{
    const QSet<QString> before = m_rosters.value(poller);
    // Its rooms' states follow: what grows with the rooms is sized once for the rooms every
    // roster names (the rosters come before the states, each before its own).
    m_namedRooms += now.size() - before.size();
    if (now.size() > before.size()) {
        const qsizetype all = std::max(m_namedRooms, qsizetype(m_rooms.size()));
        m_list.reserveRooms(std::max<qsizetype>(all, m_list.roomCount()));
        if (m_rooms.capacity() < all) m_rooms.reserve(all);
        if (m_pollerOf.capacity() < all) m_pollerOf.reserve(all);
        if (m_order.capacity() < all) m_order.reserve(all);
        m_roomsOf[poller].reserve(now.size());
    }
    m_rosters.insert(poller, now);
    // The assignment, not a roster, gives and takes rooms.
    if (m_assignment.active()) return;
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
    m_order.remove(host);
    m_list.roomRemove(host);
}

void teamConsole::adoptRoom(const QString& host)
{
    // Only to the poller the room is pinned to: one that merely names it too (another
    // login of the site) gets nothing because the room's poller gave it up.
    const bool assigned = m_assignment.active();
    const QString poller = assigned ? m_assignment.pollerFor(host) : m_assign ? m_assign->pollerFor(host) : QString();
    if (poller.isEmpty() || (!assigned && !m_rosters.value(poller).contains(host))) return;
    const auto it = m_held.find(poller);
    if (it == m_held.end()) return;
    const auto state = it->constFind(host);
    if (state == it->constEnd()) return;
    const QByteArray payload = state.value();
    it->remove(host);
    --m_heldCount;
    applyState(poller, host, payload);
}

bool teamConsole::serves(const QString& poller, const QString& host) const
{
    if (m_assignment.active()) return m_assignment.mayServe(poller, host);
    const auto owner = m_pollerOf.constFind(host);
    if (owner != m_pollerOf.constEnd()) return *owner == poller;
    return m_rosters.value(poller).contains(host) && m_assign && m_assign->mayServe(poller, host);
}

QList<teamConsole::pollerClaim> teamConsole::pollerClaims() const
{
    // Asked for by the operator's dialog: once over every roster.
    QStringList pollers = m_rosters.keys();
    std::sort(pollers.begin(), pollers.end());
    QList<pollerClaim> claims;
    for (const QString& p : pollers) {
        pollerClaim c;
        c.poller = p;
        c.online = !m_offline.contains(p);
        c.takesNewRooms = m_assign && m_assign->takesNewRooms(p);
        for (const QString& host : m_rosters.value(p)) {
            const QString pinned = m_assign ? m_assign->pollerFor(host) : QString();
            if (pinned == p) ++c.serves;
            else if (pinned.isEmpty()) ++c.unassigned;
            else ++c.ofOthers;
        }
        claims << c;
    }
    return claims;
}

qint32 teamConsole::acceptPoller(const QString& poller)
{
    if (!m_assign) return 0;
    qint32 moved = 0;
    for (const QString& host : m_rosters.value(poller)) {
        if (m_assign->pollerFor(host) == poller) continue;
        m_assign->move(host, poller);
        ++moved;
        if (m_pollerOf.contains(host) && m_pollerOf.value(host) != poller) removeRoom(host);
        adoptRoom(host);
    }
    m_assign->save();
    if (moved > 0 && m_events)
        m_events->audit(QStringLiteral("Team poller accepted"), {},
                        QStringLiteral("%1 now serves %2 rooms it names on this console").arg(poller).arg(moved));
    m_placeWanted = true;
    if (!m_placeTimer.isActive()) m_placeTimer.start();
    return moved;
}

void teamConsole::applyState(const QString& poller, const QString& host, const QByteArray& payload,
                             const teamMessages::roomStateMsg* decoded, bool retained)
{
    const QString owner = m_pollerOf.value(host);
    const bool named = m_rosters.value(poller).contains(host);
    const bool assigned = m_assignment.active();
    if (assigned && payload.isEmpty()) {
        // A poller that gave the room up: the assignment, not its poller, takes a room off.
        if (auto it = m_held.find(poller); it != m_held.end() && it->remove(host)) --m_heldCount;
        return;
    }
    if (assigned && !m_assignment.mayServe(poller, host)) {
        if (!holdDoubleServe(poller, host, payload, retained))
            tellRefused(host + ": too many states of pollers the assignment does not name wait.");
        return;
    }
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
    const bool accepted = m_assign && m_assign->mayServe(poller, host);
    if (!assigned && (owner.isEmpty() ? !named || !accepted : owner != poller)) {
        // No roster from this poller yet: kept for it. Another poller's room, or one its
        // roster names after another's did, or one of a poller the operator did not accept
        // for it: kept in case the operator moves the room to it.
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
        else if (named && !accepted)
            tellRefused(host + ": " + poller +
                        " is not accepted for this room on this console; File > Team Pollers... accepts it.");
        return;
    }
    teamMessages::roomStateMsg readHere;
    if (!decoded) {
        QString why;
        if (!teamMessages::decodeRoomState(payload, readHere, why)) return tellRefused(host + ": " + why);
        decoded = &readHere;
    }
    const teamMessages::roomStateMsg& s = *decoded;
    if (s.host != host) return tellRefused(host + ": the state names another room, " + s.host + ".");
    roomObj* room = m_rooms.value(host);
    // An older state, delivered late, does not undo a newer one; a poller started again
    // counts anew in a later epoch, and its first state wins. The run its latest online
    // presence names is its present one whatever the numbers: a poller whose saved epoch
    // was lost after a run with its clock ahead starts at a lower one, and is heard.
    const std::pair<qint64, qint64> order{s.epoch, s.seq};
    const std::pair<qint64, qint64> last = m_order.value(host);
    const qint64 present = m_pollerEpoch.value(poller, 0);
    const bool older =
        s.epoch == last.first ? s.seq < last.second : !(present > 0 && s.epoch == present) && order < last;
    if (room && older) return;
    if (!room && heldUnlisted(poller, host, payload)) return;
    if (!room) {
        m_list.roomAdd(host, 0);
        room = m_list.room(m_list.roomCount());
        if (!room || room->roomFQDN() != host) return;
        ++m_roomsMade;
        m_rooms.insert(host, room);
        if (m_adding && ++m_roomsUntold >= roomsToldAtOnce) {
            m_adding->tell();
            m_roomsUntold = 0;
        }
    }
    if (owner.isEmpty() && !assigned && !m_assign->pin(host, poller)) return;
    room->applyState(*s.values); // read and checked as the state was decoded
    m_order.insert(host, order);
    if (owner != poller) {
        if (!owner.isEmpty()) m_roomsOf[owner].remove(host);
        m_roomsOf[poller].insert(host);
        m_pollerOf.insert(host, poller);
    }
    if (room->teamPoller != poller || room->teamOrder != s.order) m_placeWanted = true;
    room->teamPoller = poller;
    room->teamOrder = s.order;
    room->teamStateTime = s.time;
    room->teamStale = !m_linkUp;
    room->pollerOffline = m_offline.contains(poller);
    m_list.updateRowData(host);
    if (!m_events) return;
    // The room's open events ride in its state: one that is not there any more cleared. One
    // the poller took over with the room is the event its opener told, under its number.
    QHash<QString, QSet<qint64>> open{{poller, {}}};
    for (const eventRecord& e : s.events) {
        const QString& source = e.opener.isEmpty() ? poller : e.opener;
        open[source].insert(e.id);
        if (e.host == host) m_events->takeEvent(source, e.id, e);
    }
    for (auto it = open.cbegin(); it != open.cend(); ++it) m_events->keepOpenOnly(it.key(), host, it.value());
}

void teamConsole::applyPresence(const QString& poller, const QByteArray& payload)
{
    teamMessages::presenceMsg p;
    QString why;
    // An empty retained presence: the poller was taken off the site.
    if (payload.isEmpty()) p.online = false;
    else if (!teamMessages::decodePresence(payload, p, why)) return tellRefused(poller + ": " + why);
    qint64& epoch = m_pollerEpoch[poller];
    // The will of a start that another one replaced already says nothing of the poller now
    // (the run its online presence names is its present one, its epoch higher or not).
    if (!p.online && p.epoch > 0 && epoch > 0 && p.epoch != epoch) return;
    if (p.online && p.epoch > 0) epoch = p.epoch;
    // The key secrets for the poller are sealed to, online or away.
    if (p.key.isEmpty()) m_pollerKeys.remove(poller);
    else m_pollerKeys.insert(poller, p.key);
    setPollerOffline(poller, !p.online);
}

void teamConsole::setPollerOffline(const QString& poller, bool offline)
{
    if (offline == m_offline.contains(poller)) return;
    if (offline) {
        m_offline.insert(poller);
        // Judged once it stayed away past the grace: one event for the poller, none per room.
        m_offlineSince.insert(poller, QDateTime::currentMSecsSinceEpoch());
        judgePollers();
    } else {
        m_offline.remove(poller);
        m_offlineSince.remove(poller);
        // With the database, a poller is back once it beats there too (takeAssignment).
        if (!m_assignment.isLost(poller) && m_outages.remove(poller) && m_events)
            m_events->closeProgramEvent(pollerOfflineKind(poller));
    }
    for (const QString& host : m_roomsOf.value(poller)) {
        roomObj* room = m_rooms.value(host);
        if (!room || room->pollerOffline == offline) continue;
        room->pollerOffline = offline;
        m_list.updateRowData(host);
    }
}

void teamConsole::applyEvent(const QString& poller, const QByteArray& payload)
{
    if (!m_events) return;
    teamMessages::eventMsg e;
    QString why;
    if (!teamMessages::decodeEvent(payload, e, why)) return tellRefused(why);
    // A poller tells the events of the rooms it serves, and of itself.
    if (!e.event.host.isEmpty() && !serves(poller, e.event.host))
        return tellRefused(e.event.host + ": " + poller + " told an event of a room it does not serve here.");
    // An event of a room taken over is its opener's, under its number there.
    if (!e.event.opener.isEmpty() && e.event.host.isEmpty())
        return tellRefused(poller + " told an event of its own as another's.");
    m_events->takeEvent(e.event.opener.isEmpty() ? poller : e.event.opener, e.event.id, e.event);
}

void teamConsole::decodeClosedEvents(const QString& poller, const QByteArray& payload)
{
    if (!m_events) return;
    // Years of events may come: read off the window's thread, then taken here, each event
    // only of a room the poller's roster names (or of the poller itself).
    platform::workThread& reader = *m_readers.back();
    reader.post([this, &reader, poller, payload] {
        auto a = std::make_shared<teamMessages::closedEventsAnswerMsg>();
        QString why;
        const bool ok = teamMessages::decodeClosedEventsAnswer(payload, *a, why);
        reader.answer(this, [this, poller, a, ok, why] {
            if (!ok) return tellRefused(why);
            if (a->id != m_consoleId || !m_events) return;
            // Into the event list a slice at a time: the window draws between two.
            std::vector<closedEvent> events;
            events.reserve(size_t(a->events.size()));
            for (eventRecord& e : a->events)
                if (e.host.isEmpty() || serves(poller, e.host)) events.push_back({poller, std::move(e)});
            m_closedEvents.add(events);
        });
    });
}

void teamConsole::takeClosedSlice()
{
    if (m_closedSlice.isEmpty()) return;
    if (m_events) m_events->takeClosedEvents(m_closedSlicePoller, m_closedSlice);
    m_closedSlice.clear();
}

void teamConsole::applyOutcome(const QString& poller, const QString& host, const QByteArray& payload)
{
    teamMessages::outcomeMsg o;
    QString why;
    if (!teamMessages::decodeOutcome(payload, o, why)) return tellRefused(host + ": " + why);
    // Only the answers to this console's commands, from the poller each went to.
    const bool ended = !m_commands.contains(o.id);
    const auto sentTo = (ended ? m_endedCommands : m_commands).value(o.id);
    if (sentTo != std::pair(poller, host)) return;
    QString text = host + ": " + outcomeWord(o.state);
    if (o.state == teamMessages::outcomeState::progress) text += QStringLiteral(" %1%").arg(o.percent);
    if (!o.text.isEmpty()) text += " - " + o.text;
    if (isLastOutcome(o.state)) (ended ? m_endedCommands : m_commands).remove(o.id);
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
    qint32 mid;
    QString why;
    if (!m_link->publish(topic, payload, mqttLink::atLeastOnce, false, mid, why))
        return emit statusText(host + ": " + what + " could not be sent to the broker: " + why);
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
    if (m_listed && m_secretsSink) return m_secretsSink(room.roomFQDN(), uid, pwd);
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
    if (!teamMessages::sealCredentials(key, c.id, host, uid, pwd, c.sealed, why))
        return why + QStringLiteral(" Nothing was sent.");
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
    // A user the broker lets only watch reads the notes; typing that would be dropped is not offered.
    editor->setReadOnly(!m_mayOperate);
    editor->showNotes(QString::fromLatin1(room.roomName()) + QLatin1String(" (") + host + QLatin1String(") Notes"),
                      room.notes, platform::dialogOwner());
}
