#include "poller/pollerService.h"
#include "poller/serviceNotify.h"

#include "roomlist/actionMenuRules.h"
#include "roomlist/roomListFile.h"
#include "events/eventCenter.h"
#include "poller/pollerAlerts.h"
#include "poller/pollerSchedules.h"
#include "poller/pollerKey.h"
#include "events/eventStore.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryShipper.h"
#include "history/pgTeamRecords.h"
#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

using teamMessages::commandKind;
using teamMessages::outcomeState;

namespace {

// A retained message the broker refused (its ACL, a broker that takes no more) is sent
// again this long after, and at every connection, until the broker takes it.
constexpr int refusedAgainMs = 10000;
// At most this many closed events go into one closed-events answer (the newest).
constexpr int maxHistoryEvents = 20000;

// A line of the service's log; under systemd it carries its priority to the journal.
void say(const QString& text, int priority = LOG_INFO) { serviceLog(text, priority); }

// A folder of the data folder, made private to the poller's user.
bool makePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path)) return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// The number before the last '%' of a progress text ("downloading 42%"), 0 without one.
int percentIn(const QByteArray& text)
{
    const qsizetype pc = text.lastIndexOf('%');
    if (pc <= 0) return 0;
    qsizetype from = pc;
    while (from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9') --from;
    const int n = text.mid(from, pc - from).toInt();
    return std::clamp(n, 0, 100);
}

} // namespace

bool pollerService::plaintext() const
{
    mqttLink::endpoint e;
    return mqttLink::parseUrl(m_opt.broker, e).isEmpty() && !e.tls;
}

QString pollerService::plaintextWarning() const
{
    return QStringLiteral("WARNING: the broker %1 is reached WITHOUT TLS (--allow-plaintext): the broker login and "
                          "every message cross the network readable")
        .arg(m_opt.broker);
}

struct pollerService::pendingCommand {
    commandFrom from;
    bool transfer = false;
    QString file; // a package written for the room, removed at the end
    // The room's news of the command, until its end.
    QMetaObject::Connection progress, ended;
};

pollerService::pollerService(pollerOptions options, QObject* parent) : QObject(parent), m_opt(std::move(options))
{
    m_publishTurn.setSingleShot(true);
    m_publishTurn.setInterval(0);
    connect(&m_publishTurn, &QTimer::timeout, this, &pollerService::publishChangedStates);
    m_againTimer.setSingleShot(true);
    m_againTimer.setInterval(refusedAgainMs);
    connect(&m_againTimer, &QTimer::timeout, this, &pollerService::sendRefusedAgain);
    m_stopTimer.setSingleShot(true);
    connect(&m_stopTimer, &QTimer::timeout, this, &pollerService::finishStop);
    m_leaseTimer.setSingleShot(true);
    m_leaseTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_leaseTimer, &QTimer::timeout, this, &pollerService::leaseCheck);
}

pollerService::~pollerService()
{
    delete std::exchange(m_lease, nullptr);
    OPENSSL_cleanse(m_key.privateKey.data(), size_t(m_key.privateKey.size()));
    if (m_link) m_link->stop();
    if (roomServices::roomList() == m_list.get()) roomServices::setRoomList(nullptr);
    delete m_alerts;    // it tells the centre's events
    delete m_schedules; // it sends to the list's rooms
    delete m_events;
    m_events = nullptr;
    m_list.reset();
    for (const auto& p : std::as_const(m_pending))
        if (!p->file.isEmpty()) QFile::remove(p->file);
}

QString pollerService::publishedFile(const QString& dataDir) { return dataDir + QStringLiteral("/published-rooms"); }
QString pollerService::commandsFile(const QString& dataDir) { return dataDir + QStringLiteral("/command-ids"); }
QString pollerService::ledgerFile(const QString& dataDir) { return dataDir + QStringLiteral("/command-ledger"); }

QString pollerService::epochFile(const QString& dataDir) { return dataDir + QStringLiteral("/epoch"); }

bool pollerService::takeEpoch(QString& why)
{
    // The start's time, and past the last start's even when the clock was set back: a
    // console takes the states of a later start over any of an earlier one.
    QList<QByteArray> lines;
    if (!pollerFiles::readLines(epochFile(m_opt.dataDir), lines, why)) return false;
    const qint64 last = lines.isEmpty() ? 0 : lines.first().toLongLong();
    m_epoch = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
    return pollerFiles::writeLines(epochFile(m_opt.dataDir), {QByteArray::number(m_epoch)}, why);
}

bool pollerService::start(QString& why)
{
    if (!makePrivateDir(m_opt.dataDir) || !makePrivateDir(m_opt.dataDir + QStringLiteral("/logs")) ||
        !makePrivateDir(m_opt.dataDir + QStringLiteral("/transfers"))) {
        why = m_opt.dataDir + QStringLiteral(": the data folder cannot be made private to this user");
        return false;
    }
    if (!m_commandIds.open(commandsFile(m_opt.dataDir), why)) return false;
    if (!m_ledger.open(ledgerFile(m_opt.dataDir), why)) return false;
    if (!pollerKey::load(m_opt.dataDir, m_key, why)) return false;
    if (!takeEpoch(why)) return false;
    m_states.identify(m_opt.id, m_epoch);

    // The database's rooms come with the first beat; until then the poller serves none.
    QList<roomListEntry> rooms;
    if (!databaseMode() && !readList(rooms, why)) return false;

    // The rooms of the published list that this list no longer holds leave the broker.
    QList<QByteArray> published;
    if (!pollerFiles::readLines(publishedFile(m_opt.dataDir), published, why)) return false;
    QSet<QString> listed;
    for (const roomListEntry& r : rooms) {
        listed.insert(r.host);
        if (!m_order.contains(r.host)) m_order.insert(r.host, qint32(m_order.size() + 1));
    }
    m_orderGiven = m_order;
    QList<QByteArray> ledger;
    for (const QByteArray& h : published) {
        const QString host = QString::fromLatin1(h);
        if (!listed.contains(host) && teamTopics::checkHost(host).isEmpty() && !m_roomsGone.contains(host))
            m_roomsGone << host;
    }
    for (const QString& h : std::as_const(m_roomsGone)) ledger << h.toLatin1();
    for (const QString& h : std::as_const(listed)) ledger << h.toLatin1();
    if (!pollerFiles::writeLines(publishedFile(m_opt.dataDir), ledger, why)) return false;

    // The engine, as the window's load step makes it, on a grid without a view.
    m_grid = std::make_unique<gridAdapter>();
    m_list = std::make_unique<vistrelObj>();
    roomServices::setRoomList(m_list.get());
    m_list->initObject(m_grid.get());
    m_list->setAppDir(m_opt.dataDir + QStringLiteral("/logs"));
    if (!startHistoryShipper(why)) return false;

    mqttLink::options o;
    o.url = m_opt.broker;
    o.user = m_opt.user;
    o.password = m_opt.password;
    o.caFile = m_opt.caFile;
    o.certFile = m_opt.certFile;
    o.keyFile = m_opt.keyFile;
    o.allowPlaintext = m_opt.allowPlaintext;
    // A persistent session: commands published while the poller was away wait for it. The
    // id is the same at every start, after the user's name (which only this login may take).
    o.clientId = QStringLiteral("vistrel-poller");
    o.cleanSession = false;
    o.hasWill = true;
    o.willTopic = teamTopics::presence(m_opt.site, m_opt.id);
    teamMessages::presenceMsg away;
    away.key = m_key.publicKey;
    away.epoch = m_epoch;
    o.willPayload = teamMessages::encodePresence(away);
    o.willRetained = true;
    why = mqttLink::checkOptions(o);
    if (!why.isEmpty()) return false;
    if (plaintext()) say(plaintextWarning(), LOG_WARNING);
    m_link = new mqttLink(this);
    connect(m_link, &mqttLink::connected, this, &pollerService::linkConnected);
    connect(m_link, &mqttLink::message, this, &pollerService::linkMessage);
    connect(m_link, &mqttLink::published, this, &pollerService::linkPublished);
    connect(m_link, &mqttLink::disconnected, this, &pollerService::linkLost);
    connect(m_link, &mqttLink::failed, this, [](const QString& text) { say("broker: " + text); });
    connect(m_link, &mqttLink::subscribed, this, &pollerService::linkSubscribed);
    // Retained as published: a command left retained is told apart from one sent now.
    m_link->subscribe(teamTopics::commandsFor(m_opt.site, m_opt.id), mqttLink::atLeastOnce, true);
    m_link->subscribe(teamTopics::closedEventsRequests(m_opt.site), mqttLink::atLeastOnce);
    // Whether another poller of the site reaches the database decides a lease's end.
    if (databaseMode()) m_link->subscribe(teamTopics::allPresences(m_opt.site), mqttLink::atLeastOnce);
    // The list opens a slice at a time; the rest of the start waits for all of it, so that
    // the events and the broker meet the whole list (its presence and roster name every room).
    connect(
        m_list.get(), &vistrelObj::roomsOpened, this,
        [this, o] {
            if (!listOpened()) return; // stopped while the list opened
            m_since = QDateTime::currentDateTimeUtc();
            if (m_link->start(o)) return;
            say(QStringLiteral("the broker link could not start"));
            QCoreApplication::exit(1);
        },
        Qt::SingleShotConnection);
    loadRoomList(*m_list, rooms);
    return true;
}

bool pollerService::listOpened()
{
    indexRooms();
    connect(m_list.get(), &vistrelObj::roomsChanged, this, &pollerService::indexRooms);
    connect(m_list.get(), &vistrelObj::polled, this, [this](roomObj& r, roomNews) {
        roomChanged(m_orderOf.value(&r));
        if (!m_beforeFirstReply.isEmpty() && (r.responseCnt > 0 || r.dataIsValid))
            for (const auto& [from, cmd] : m_beforeFirstReply.take(r.roomFQDN())) carryOut(from, cmd);
    });

    m_events = new eventCenter();
    // The consoles that show this poller's events notify their desktops: a desktop the poller
    // shares (a demo, a test) is told once.
    m_events->setNoDesktop();
    connect(m_events, &eventCenter::eventAdded, this, &pollerService::eventAdded);
    connect(m_events, &eventCenter::eventChanged, this, &pollerService::eventChanged);
    connect(m_events, &eventCenter::listReset, this, &pollerService::eventsReset);
    m_events->start();
    m_events->watchRooms(m_list.get());
    tellUnfinishedCommands();
    // What the team's consoles acknowledge of this poller's events, heard from the team's
    // database: its digests name them and they notify no more. The site's maintenance
    // windows too: its rooms' problems in one notify nobody until it ends.
    if (!m_opt.historyDb.isEmpty()) {
        m_events->setOwnSource(m_opt.id);
        auto* team = new pgTeamRecords({m_opt.historyDb, m_opt.site}, this);
        team->listen(*m_events);
        // After the center has them, each time they are read.
        connect(team, &pgTeamRecords::windowsRead, this, [](const std::vector<maintenanceWindow>& windows) {
            say(QStringLiteral("maintenance windows from the team's database: %1").arg(windows.size()));
        });
        team->start();
        // The site's alert channels, sent for this poller's rooms.
        m_alerts = new pollerAlerts(*m_events, {m_opt.historyDb, m_opt.site, m_opt.id, m_opt.dataDir, m_key}, this);
        m_alerts->start();
        // The site's schedules, run on this poller's rooms.
        m_schedules = new pollerSchedules(*m_events, *m_list, {m_opt.historyDb, m_opt.site}, this);
        m_schedules->start();
    }
    if (databaseMode()) startLease();
    // Every room's state goes out once the link is up (the polls before it included); until
    // then the broker keeps what was published last.
    return m_stage == stage::running;
}

bool pollerService::startHistoryShipper(QString& why)
{
    if (m_opt.historyDb.isEmpty()) return true;
    // A file that cannot make a connection is the administrator's to mend before the poller runs.
    pgConnectionFile where;
    why = where.read(m_opt.historyDb);
    if (!why.isEmpty()) return false;
    pgHistoryShipper::settings s;
    s.connectionFile = m_opt.historyDb;
    s.localFile = eventStore::defaultPath();
    s.site = m_opt.site;
    s.poller = m_opt.id;
    m_historyShipper = new pgHistoryShipper(s, this);
    connect(m_historyShipper, &pgHistoryShipper::reachChanged, this, [](bool reachable, const QString& text) {
        say(reachable ? QStringLiteral("history database: writing")
                      : "history database: " + text + QStringLiteral(" (the history waits in the local store)"),
            reachable ? LOG_INFO : LOG_WARNING);
    });
    m_historyShipper->start();
    return true;
}

void pollerService::tellUnfinishedCommands()
{
    // A command whose last word in the ledger is its acceptance was under way when the poller
    // ended without stopping (killed, or its machine gone): the trail says so once, and the
    // ledger's line for it keeps the next start from saying it again.
    QList<QByteArray> lines, older;
    QString why;
    const QString path = ledgerFile(m_opt.dataDir);
    if (!pollerFiles::readLines(path + QStringLiteral(".1"), older, why) || !pollerFiles::readLines(path, lines, why)) {
        say("the command ledger cannot be read: " + why);
        return;
    }
    QHash<QByteArray, QList<QByteArray>> last; // id -> its last line's fields
    QList<QByteArray> order;
    for (const QList<QByteArray>* file : {&older, &lines})
        for (const QByteArray& l : *file) {
            const QList<QByteArray> f = l.split('\t');
            if (f.size() < 6 || f[3] == "-") continue;
            if (!last.contains(f[3])) order << f[3];
            last.insert(f[3], f);
        }
    for (const QByteArray& id : std::as_const(order)) {
        const QList<QByteArray>& f = last[id];
        if (f[5] != "accepted") continue;
        commandFrom from;
        from.at = QDateTime::fromString(QString::fromLatin1(f[0]), Qt::ISODateWithMs);
        from.author = QString::fromUtf8(f[1]);
        from.host = QString::fromUtf8(f[2]);
        from.id = QString::fromUtf8(id);
        from.action = QString::fromUtf8(f[4]);
        record(from, QStringLiteral("stopped"),
               QStringLiteral("under way when the poller stopped: its end is not known"));
    }
}

void pollerService::stop()
{
    if (m_stage != stage::running) return;
    m_stage = stage::stopping;
    m_stopBy = QDeadlineTimer(linkStopMs);
    // Its rooms go to the others now rather than when the lease would have run out; nothing of
    // theirs is published from here on.
    if (m_lease) m_lease->leave();
    // What is still under way ends unheard: the trail says so rather than nothing.
    for (const auto& p : std::as_const(m_pending))
        record(p->from, QStringLiteral("stopped"),
               QStringLiteral("under way when the poller stopped: its end is not known"));
    for (const auto& waiting : std::as_const(m_beforeFirstReply))
        for (const auto& w : waiting)
            audit(w.first, QStringLiteral("not carried out: the poller stopped before the room's first reply"));
    m_againTimer.stop();
    // The broker's acknowledgement of offline, for half of the time (a clean stop sends no
    // will); the link's stop has the rest.
    if (m_link && m_link->isConnected()) {
        publishPresence(false);
        if (m_offlineMid > 0) return m_stopTimer.start(linkStopMs / 2);
    }
    finishStop();
}

void pollerService::finishStop()
{
    if (m_stage != stage::stopping) return;
    m_stage = stage::stopped;
    m_stopTimer.stop();
    if (m_link) m_link->stop(qint32(std::max<qint64>(m_stopBy.remainingTime(), 0)));
    emit stopped();
}

// ---------------------------------------------------------------- the broker

void pollerService::linkLost(const QString& reason)
{
    if (m_stage == stage::stopping) return finishStop();
    if (m_lease) m_lease->setBrokerUp(false);
    // What the others said of the database is not known any more: a frozen poller that
    // reaches neither stops.
    m_othersOnDatabase.clear();
    if (m_frozen) leaseCheck();
    tellReady();
    // The link tries again by itself, for as long as the poller runs: a reason is told
    // when it changes, not at every try.
    if (reason == m_lastLinkProblem) return;
    m_lastLinkProblem = reason;
    say("broker: " + reason + " Trying again.", LOG_WARNING);
}

void pollerService::linkSubscribed(const QString& pattern, qint32 reasonCode)
{
    if (mqttLink::granted(reasonCode)) return;
    const QString missed = pattern == teamTopics::commandsFor(m_opt.site, m_opt.id)
                               ? QStringLiteral("no command reaches this poller")
                           : pattern == teamTopics::closedEventsRequests(m_opt.site)
                               ? QStringLiteral("no request for the closed events reaches this poller")
                               : QStringLiteral("nothing published there reaches this poller");
    say(QStringLiteral("%1; %2 (asked again at the next connection)")
            .arg(mqttLink::refusalText(QStringLiteral("the subscription to ") + pattern, reasonCode), missed));
}

void pollerService::linkConnected()
{
    tellReady();
    if (m_lease) m_lease->setBrokerUp(true);
    m_lastLinkProblem.clear();
    // Everything retained goes out again below: what the broker refused before with it.
    m_refusedStates.clear();
    m_stateMid.clear(); // an answer to a state sent before counts no more
    m_presenceRefused = m_rosterRefused = false;
    m_refusalTold = {};
    m_againTimer.stop();
    say(QStringLiteral("connected to %1 as %2 (%3 rooms)").arg(m_opt.broker, m_opt.id).arg(m_order.size()));
    if (plaintext()) say(plaintextWarning(), LOG_WARNING);
    publishPresence(true);
    publishRoster();
    clearRoomsGone();
    // What the broker holds may be older than what was last published (a broker restarted
    // without persistence): every room goes out again.
    m_states.forgetPublished();
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (const roomObj* r = m_slots[i].room; r && (r->dataIsValid || r->responseCnt > 0)) roomChanged(qint32(i + 1));
}

void pollerService::publishPresence(bool online)
{
    teamMessages::presenceMsg p;
    p.online = online;
    p.rooms = qint32(m_order.size());
    p.since = m_since;
    p.epoch = m_epoch;
    p.key = m_key.publicKey;
    if (databaseMode() && online) {
        p.db = m_dbReached.value_or(false);
        p.frozen = m_frozen;
    }
    const qint32 mid = send(teamTopics::presence(m_opt.site, m_opt.id), teamMessages::encodePresence(p), true,
                            online ? sent::presence : sent::other);
    if (!online) m_offlineMid = mid;
}

void pollerService::publishRoster()
{
    teamMessages::rosterMsg r;
    r.hosts = m_order.keys();
    std::sort(r.hosts.begin(), r.hosts.end());
    send(teamTopics::roster(m_opt.site, m_opt.id), teamMessages::encodeRoster(r), true, sent::roster);
}

void pollerService::clearRoomsGone()
{
    // Until the first beat a room published before may be this poller's still.
    if (databaseMode() && !m_assignedKnown) return;
    for (const QString& host : std::as_const(m_roomsGone)) {
        const qint32 mid = send(teamTopics::roomState(m_opt.site, m_opt.id, host), QByteArray(), true, sent::other);
        if (mid > 0) m_clearsInFlight.insert(mid, host);
    }
}

void pollerService::linkPublished(qint32 mid, qint32 reasonCode)
{
    if (mid == m_offlineMid) return finishStop();
    const auto what = m_inFlight.find(mid);
    if (what != m_inFlight.end()) {
        const inFlight f = what.value();
        m_inFlight.erase(what);
        // Only the newest state of a room counts: an older one is past already.
        if (f.kind == sent::state && m_stateMid.value(f.host) != mid) return;
        if (f.kind == sent::state) m_stateMid.remove(f.host);
        if (!mqttLink::delivered(reasonCode)) {
            if (f.kind != sent::other)
                return refused(f.kind, f.host, mqttLink::refusalText(sentWhat(f.kind, f.host), reasonCode));
            // A message of a moment (an event, an outcome, an answer): told, not sent again.
            say(mqttLink::refusalText(QStringLiteral("the message on ") + f.topic, reasonCode));
        } else if (f.kind != sent::other) {
            if (f.kind == sent::state && (!m_refusedStates.remove(f.host) || !m_refusedStates.isEmpty())) return;
            if (std::exchange(m_refusalTold[size_t(f.kind)], false))
                say(QStringLiteral("the broker takes %1 again").arg(refusedWhat(f.kind)));
        }
    }
    const auto gone = m_clearsInFlight.find(mid);
    if (gone == m_clearsInFlight.end()) return;
    const QString host = gone.value();
    m_clearsInFlight.erase(gone);
    if (!mqttLink::delivered(reasonCode)) return; // tried again at the next connection
    m_roomsGone.removeAll(host);
    QList<QByteArray> ledger;
    for (const QString& h : std::as_const(m_roomsGone)) ledger << h.toLatin1();
    for (auto it = m_order.cbegin(); it != m_order.cend(); ++it) ledger << it.key().toLatin1();
    QString why;
    if (!pollerFiles::writeLines(publishedFile(m_opt.dataDir), ledger, why)) say(why, LOG_ERR);
}

void pollerService::linkMessage(const QString& topic, const QByteArray& payload, bool retained)
{
    teamTopics::parsed t;
    if (!teamTopics::parse(topic, t).isEmpty() || t.site != m_opt.site) return;
    // Who sent it is what the topic says: the broker let only that user publish there.
    if (t.what == teamTopics::kind::command && t.poller == m_opt.id) queueCommand(t.user, t.host, payload, retained);
    else if (t.what == teamTopics::kind::presence && t.poller != m_opt.id) presenceHeard(t.poller, payload);
    else if (t.what == teamTopics::kind::closedEventsRequest && !retained) answerClosedEvents(t.user, payload);
}

// ---------------------------------------------------------------- states

void pollerService::indexRooms()
{
    // At the start, and at a reload once the list holds its new rooms (a room gone keeps its
    // order, without a room).
    m_slots.assign(size_t(m_orderGiven.size()), roomSlot{});
    for (auto it = m_order.cbegin(); it != m_order.cend(); ++it) {
        roomSlot& s = m_slots[size_t(it.value() - 1)];
        s.room = m_list->room(it.key());
        s.eventsVersion = ++m_eventsChanges; // no version a state was published with
    }
    m_orderOf.clear();
    m_orderOf.reserve(m_list->roomCount());
    for (int row = 1; row <= m_list->roomCount(); ++row)
        if (const roomObj* r = m_list->room(row)) m_orderOf.insert(r, m_order.value(r->roomFQDN()));
    // What was queued goes out as the rooms are now.
    for (const qint32 order : std::as_const(m_changed)) m_slots[size_t(order - 1)].queued = true;
}

void pollerService::roomChanged(const QString& host) { roomChanged(m_order.value(host)); }

void pollerService::roomChanged(qint32 order)
{
    if (order < 1 || size_t(order) > m_slots.size()) return;
    roomSlot& s = m_slots[size_t(order - 1)];
    if (s.queued) return;
    s.queued = true;
    m_changed.push_back(order);
    if (!m_publishTurn.isActive()) m_publishTurn.start();
}

void pollerService::eventsOfRoomChanged(const QString& host)
{
    const qint32 order = m_order.value(host);
    if (order < 1 || size_t(order) > m_slots.size()) return;
    m_slots[size_t(order - 1)].eventsVersion = ++m_eventsChanges;
    roomChanged(order);
}

eventRecord pollerService::toldAs(const eventRecord& e)
{
    if (e.opener.isEmpty()) return e;
    eventRecord t = e;
    t.id = e.openerId;
    return t;
}

QList<eventRecord> pollerService::openEventsOf(const QString& host) const
{
    // By id: a room's state costs its own open events, never a walk over every event.
    QList<eventRecord> open;
    const std::vector<eventRecord>& all = m_events->events();
    for (const qint64 id : m_openEvents.value(host)) {
        const int at = m_events->indexOf(id);
        if (at >= 0 && all[size_t(at)].isOpen()) open.append(toldAs(all[size_t(at)]));
    }
    std::sort(open.begin(), open.end(), [](const eventRecord& a, const eventRecord& b) { return a.id < b.id; });
    return open;
}

void pollerService::publishChangedStates()
{
    if (!m_link || m_stage != stage::running) return;
    // A lease found passed here (the process was stopped, the machine slept) ends the
    // serving before anything goes out.
    if (!serving()) leaseCheck();
    if (!serving()) {
        for (const qint32 order : std::as_const(m_changed)) m_slots[size_t(order - 1)].queued = false;
        m_changed.clear();
        return;
    }
    // Both lists keep their room: a turn allocates nothing.
    std::swap(m_publishing, m_changed);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const qint32 order : std::as_const(m_publishing)) {
        roomSlot& s = m_slots[size_t(order - 1)];
        s.queued = false;
        roomObj* room = s.room;
        if (!room) continue;
        const QByteArray state = m_states.next(
            order, *room, s.eventsVersion, [this, room] { return openEventsOf(room->roomFQDN()); }, now);
        if (state.isEmpty()) continue;
        const QString host = room->roomFQDN();
        const qint32 mid = send(teamTopics::roomState(m_opt.site, m_opt.id, host), state, true, sent::state, host);
        if (mid > 0) m_stateMid.insert(host, mid);
    }
    m_publishing.clear();
}

qint32 pollerService::send(const QString& topic, const QByteArray& payload, bool retain, sent kind, const QString& host)
{
    qint32 mid = -1;
    QString why;
    if (m_link->publish(topic, payload, mqttLink::atLeastOnce, retain, mid, why))
        m_inFlight.insert(mid, {kind, kind == sent::other ? topic : QString(), host});
    else if (kind == sent::other)
        say(QStringLiteral("the message on %1 could not be sent to the broker: %2").arg(topic, why));
    else refused(kind, host, QStringLiteral("%1 could not be sent to the broker: %2").arg(sentWhat(kind, host), why));
    return mid;
}

void pollerService::refused(sent kind, const QString& host, const QString& told)
{
    if (m_stage != stage::running) return;
    // Not lost: each goes out again (as it is then) until the broker takes it; a room's
    // state that changes meanwhile goes out at once as any.
    switch (kind) {
    case sent::state: m_refusedStates.insert(host); break;
    case sent::presence: m_presenceRefused = true; break;
    case sent::roster: m_rosterRefused = true; break;
    case sent::other: return;
    }
    if (!m_againTimer.isActive()) m_againTimer.start();
    // Told once until the broker takes it: a broker that goes on refusing does not fill the log.
    if (std::exchange(m_refusalTold[size_t(kind)], true)) return;
    say(QStringLiteral("%1; %2 sent again every %3 s until the broker takes them (told once until then)")
            .arg(told,
                 kind == sent::state ? QStringLiteral("the rooms' states it refuses are") : QStringLiteral("it is"))
            .arg(refusedAgainMs / 1000));
}

QString pollerService::sentWhat(sent kind, const QString& host)
{
    return kind == sent::state ? QStringLiteral("the state of ") + host : refusedWhat(kind);
}

QString pollerService::refusedWhat(sent kind)
{
    switch (kind) {
    case sent::state: return QStringLiteral("the rooms' states");
    case sent::presence: return QStringLiteral("this poller's presence");
    case sent::roster: return QStringLiteral("this poller's roster");
    case sent::other: break;
    }
    return {};
}

void pollerService::sendRefusedAgain()
{
    if (m_stage != stage::running || !m_link->isConnected()) return; // the connection sends everything again
    if (std::exchange(m_presenceRefused, false)) publishPresence(true);
    if (std::exchange(m_rosterRefused, false)) publishRoster();
    for (const QString& host : std::as_const(m_refusedStates)) {
        m_states.forget(m_order.value(host));
        roomChanged(host);
    }
}

// ---------------------------------------------------------------- events

void pollerService::eventAdded(int index)
{
    const eventRecord& e = m_events->events()[size_t(index)];
    if (e.isOpen()) {
        m_openIds.insert(e.id);
        if (!e.host.isEmpty()) {
            m_openEvents[e.host].insert(e.id);
            eventsOfRoomChanged(e.host);
        }
    }
    publishEvent(e);
}

void pollerService::eventChanged(int index)
{
    const eventRecord& e = m_events->events()[size_t(index)];
    // The room's state is made again with any change of an event it holds open: only a
    // change it shows goes out.
    if (!e.host.isEmpty() && (e.isOpen() || m_openIds.contains(e.id))) eventsOfRoomChanged(e.host);
    // Told once, when it clears: its other changes (what the mail has told) are its own.
    if (e.isOpen() || !m_openIds.remove(e.id)) return;
    if (!e.host.isEmpty()) {
        auto it = m_openEvents.find(e.host);
        if (it != m_openEvents.end()) it->remove(e.id);
    }
    if (handedOn(e)) return;
    publishEvent(e);
}

void pollerService::eventsReset()
{
    // The list was read again (the store came into use): the open ones as it holds them now.
    QSet<QString> hosts;
    for (auto it = m_openEvents.cbegin(); it != m_openEvents.cend(); ++it) hosts.insert(it.key());
    m_openEvents.clear();
    m_openIds.clear();
    for (const eventRecord& e : m_events->events()) {
        if (!e.isOpen()) continue;
        m_openIds.insert(e.id);
        if (e.host.isEmpty()) continue;
        m_openEvents[e.host].insert(e.id);
        hosts.insert(e.host);
    }
    for (const QString& h : std::as_const(hosts)) eventsOfRoomChanged(h);
}

void pollerService::publishEvent(const eventRecord& e)
{
    if (!m_link || m_stage != stage::running) return;
    if (!serving()) leaseCheck();
    if (!serving()) return;
    teamMessages::eventMsg m;
    m.poller = m_opt.id;
    m.event = toldAs(e);
    send(teamTopics::events(m_opt.site, m_opt.id), teamMessages::encodeEvent(m), false, sent::other);
}

void pollerService::answerClosedEvents(const QString& user, const QByteArray& payload)
{
    teamMessages::closedEventsRequestMsg req;
    QString why;
    if (!teamMessages::decodeClosedEventsRequest(payload, req, why)) {
        say("closed-events request refused: " + why);
        return;
    }
    // The answer goes to the user that asked and nowhere else; the request's id tells that
    // user's consoles which of them asked.
    const QString reply = teamTopics::closedEventsAnswer(m_opt.site, m_opt.id, user);
    if (reply.isEmpty()) return;
    // An answer may be thousands of times its request: a user is answered a few times a
    // minute (its consoles ask as they connect), and the rest is said, not answered.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::deque<qint64>& answered = m_answeredAt[user];
    while (!answered.empty() && now - answered.front() >= closedEventsWindowMs) answered.pop_front();
    if (qint64(answered.size()) >= closedEventsAnswersPerWindow) {
        if (!std::exchange(m_answersRefusedTold[user], true))
            say(QStringLiteral("closed-events requests of %1 beyond %2 a minute are not answered")
                    .arg(user)
                    .arg(closedEventsAnswersPerWindow));
        return;
    }
    m_answersRefusedTold.remove(user);
    answered.push_back(now);
    const QDateTime from = QDateTime::currentDateTimeUtc().addDays(-req.days);
    teamMessages::closedEventsAnswerMsg a;
    a.id = req.id;
    a.poller = m_opt.id;
    const std::vector<eventRecord>& all = m_events->events();
    for (auto it = all.rbegin(); it != all.rend() && a.events.size() < maxHistoryEvents; ++it)
        if (!it->isOpen() && it->cleared >= from) a.events.prepend(toldAs(*it));
    // Within what a console takes: the oldest events are left out until the answer fits.
    QByteArray answer = teamMessages::encodeClosedEventsAnswer(a);
    while (answer.size() > teamMessages::maxClosedEventsAnswerBytes && !a.events.isEmpty()) {
        const qsizetype keep =
            qsizetype(double(a.events.size()) * teamMessages::maxClosedEventsAnswerBytes / double(answer.size()) * 0.9);
        a.events.remove(0, a.events.size() - std::min(keep, a.events.size() - 1));
        answer = teamMessages::encodeClosedEventsAnswer(a);
    }
    if (answer.size() > teamMessages::maxClosedEventsAnswerBytes) return;
    send(reply, answer, false, sent::other);
}

// ---------------------------------------------------------------- commands

void pollerService::outcome(const commandFrom& from, outcomeState state, const QString& text, int percent)
{
    teamMessages::outcomeMsg o;
    o.id = from.id;
    o.state = state;
    o.text = text;
    o.percent = percent;
    const QString topic = teamTopics::outcome(m_opt.site, m_opt.id, from.author, from.host);
    if (!topic.isEmpty() && !from.id.isEmpty()) send(topic, teamMessages::encodeOutcome(o), false, sent::other);
    if (o.state == outcomeState::progress) return;
    record(from, teamMessages::outcomeName(state), text);
}

void pollerService::record(const commandFrom& from, const QString& outcome, const QString& text)
{
    commandLedger::entry e;
    e.time = QDateTime::currentDateTimeUtc();
    e.author = from.author;
    e.host = from.host;
    e.id = from.id;
    e.action = from.action;
    e.outcome = outcome;
    e.text = text;
    QByteArray line = commandLedger::line(e);
    say(QStringLiteral("command: ") + QString::fromUtf8(line.replace('\t', ' ')));
    QString why;
    if (!m_ledger.record(e, why)) say("the command ledger cannot be written: " + why, LOG_ERR);
    // The trail keeps how each command ended; its acceptance is the ledger's.
    if (outcome == QLatin1String("stopped")) audit(from, text);
    else if (outcome != QLatin1String("accepted")) audit(from, text.isEmpty() ? outcome : outcome + ": " + text);
}

void pollerService::audit(const commandFrom& from, const QString& outcome)
{
    if (!m_events) return;
    auditEntry a;
    a.at = from.at.isValid() ? from.at : QDateTime::currentDateTimeUtc();
    a.author = from.author;
    a.action = from.auditAction.isEmpty() ? from.action : from.auditAction;
    a.rooms = from.host;
    a.outcome = outcome;
    m_events->recorder().recordAudit(std::move(a));
}

namespace {

// What a command asks, as the ledger names it.
QString actionOf(const teamMessages::commandMsg& cmd)
{
    const auto named = [](qint32 code) {
        const roomAction* act = roomActionFor(code);
        const QString name = act ? QString::fromLatin1(act->logText).trimmed() : QString();
        return name.isEmpty() ? QString::number(code) : QStringLiteral("%1 %2").arg(code).arg(name);
    };
    const QString file =
        cmd.file ? QStringLiteral(" (file %1, %2 bytes)").arg(cmd.file->name).arg(cmd.file->bytes.size()) : QString();
    switch (cmd.kind) {
    case commandKind::action: return QStringLiteral("action ") + named(cmd.code);
    case commandKind::notes: return QStringLiteral("notes");
    case commandKind::credentials: return QStringLiteral("credentials");
    case commandKind::firmware: return QStringLiteral("firmware ") + named(cmd.code) + file;
    case commandKind::package: return QStringLiteral("package") + file;
    }
    return {};
}

// What the audit trail calls a command, as the desktop calls the same action.
QString auditActionOf(const teamMessages::commandMsg& cmd)
{
    const QString file = cmd.file ? cmd.file->name : QString();
    switch (cmd.kind) {
    case commandKind::action: return roomActionName(cmd.code);
    case commandKind::notes: return QStringLiteral("Notes");
    case commandKind::credentials: return QStringLiteral("Credentials");
    case commandKind::firmware: return roomActionName(cmd.code, file);
    case commandKind::package: return roomActionName(qint32(evStartDownloadTQXpages), file);
    }
    return {};
}

// An id in the one form the poller takes: a UUID as QUuid writes it, lower case, without
// braces. Another spelling of the same UUID would be another entry of the ids taken, and
// the command would run again.
bool canonicalId(const QString& id) { return QUuid::fromString(id).toString(QUuid::WithoutBraces) == id; }

} // namespace

void pollerService::queueCommand(const QString& author, const QString& host, const QByteArray& payload, bool retained)
{
    // An empty retained message clears a command topic (this poller's own clearing among them).
    if (payload.isEmpty()) return;
    commandIn in{author, host, payload, retained, QDateTime::currentDateTimeUtc()};
    // A firmware file is made ready for its room where the command is read (padded to its
    // blocks), so the main thread hands it on as it stands, whatever its size.
    const auto readCommand = [](const QByteArray& payload, commandIn::decoded& out) {
        out.read = teamMessages::decodeCommand(payload, out.cmd, out.why);
        if (out.read && out.cmd.kind == commandKind::firmware && out.cmd.file)
            out.cmd.file->bytes = transferImage(std::move(out.cmd.file->bytes));
    };
    if (payload.size() >= largeCommandBytes) {
        m_commandDecoder.post([this, d = in.d, payload, readCommand] {
            auto read = std::make_shared<commandIn::decoded>();
            readCommand(payload, *read);
            m_commandDecoder.answer(this, [this, d, read] {
                *d = std::move(*read);
                d->done = true;
                takeCommandsIn();
            });
        });
    } else {
        readCommand(payload, *in.d);
        in.d->done = true;
    }
    m_commandsIn.push_back(std::move(in));
    takeCommandsIn();
}

void pollerService::takeCommandsIn()
{
    // In the order they came: a command behind a large one still being read waits for it.
    while (!m_commandsIn.empty() && m_commandsIn.front().d->done) {
        const commandIn in = std::move(m_commandsIn.front());
        m_commandsIn.pop_front();
        takeCommand(in);
    }
}

void pollerService::takeCommand(const commandIn& in)
{
    const QString& author = in.author;
    const QString& host = in.host;
    const bool retained = in.retained;
    commandFrom from;
    from.author = author;
    from.host = host;
    from.action = QStringLiteral("?");
    from.at = in.at;
    const teamMessages::commandMsg& cmd = in.d->cmd;
    QString why = in.d->why;
    const bool read = in.d->read;
    if (read) {
        from.id = cmd.id;
        from.action = actionOf(cmd);
        from.auditAction = auditActionOf(cmd);
    } else {
        from.auditAction = QStringLiteral("A command that could not be read");
    }
    const QString topic = teamTopics::command(m_opt.site, m_opt.id, author, host);
    if (retained) return refuseRetained(topic, from);
    // Past the lease the rooms are not this poller's to command.
    if (!serving()) leaseCheck();
    if (!read) {
        from.id = QStringLiteral("-");
        return record(from, QStringLiteral("refused"), why);
    }
    if (!canonicalId(cmd.id))
        return outcome(from, outcomeState::refused,
                       QStringLiteral("The command's id is not in the one form taken (a UUID in lower case, without "
                                      "braces): it is not carried out."));
    if (!m_list->room(host))
        return outcome(from, outcomeState::refused, QStringLiteral("The room is not in this poller's list."));
    if (m_commandIds.contains(cmd.id))
        return outcome(from, outcomeState::duplicate, QStringLiteral("This command was carried out already."));
    // Recorded before anything reaches the room: a crash after this never repeats it.
    if (!m_commandIds.take(cmd.id, why)) {
        say(why);
        return outcome(from, outcomeState::failed, QStringLiteral("The poller cannot record the command."));
    }
    carryOut(from, cmd);
}

void pollerService::refuseRetained(const QString& topic, const commandFrom& from)
{
    // The poller writes no command topic (the broker lets only the command's author write it,
    // so that nothing published there is ever in another user's name): the command stays
    // until its author or the broker's administrator clears it, refused at every connection.
    outcome(from, outcomeState::refused,
            QStringLiteral("A command published retained is not carried out (it would wait on the broker for every "
                           "later reader); its author clears it with an empty retained message on its topic."));
    say(QStringLiteral("a command left retained on %1 is refused; clear it with an empty retained message there "
                       "(mosquitto_pub -r -n -t TOPIC -u %2 -I %2:)")
            .arg(topic, from.author));
}

void pollerService::carryOut(const commandFrom& from, const teamMessages::commandMsg& cmd)
{
    const QString& host = from.host;
    const auto refuse = [&](const QString& why) { outcome(from, outcomeState::refused, why); };
    if (m_pending.contains(host)) return refuse(QStringLiteral("Another command is still under way on this room."));
    roomObj* found = m_list->room(host);
    if (!found) return refuse(QStringLiteral("The room is not in this poller's list."));
    roomObj& room = *found;
    // The room's rules judge what it reported: until its first reply there is nothing to judge by.
    const bool judged = cmd.kind != commandKind::notes && cmd.kind != commandKind::credentials;
    if (judged && room.responseCnt == 0 && !room.dataIsValid) {
        m_beforeFirstReply[host].append({from, cmd});
        return;
    }

    switch (cmd.kind) {
    case commandKind::notes: {
        if (const QString tooLong = teamMessages::notesProblem(cmd.text); !tooLong.isEmpty()) {
            say("notes for " + host + " refused: " + tooLong);
            return refuse(tooLong);
        }
        QString text = cmd.text;
        const qsizetype controls = teamMessages::stripNotesControls(text);
        room.setNotes(text);
        if (controls == 0) return outcome(from, outcomeState::done, QStringLiteral("Notes saved."));
        say(QStringLiteral("notes for %1: %2 control characters left out").arg(host).arg(controls));
        outcome(from, outcomeState::done,
                QStringLiteral("Notes saved; %1 control characters were left out.").arg(controls));
        return;
    }
    case commandKind::credentials: {
        // Sealed to this poller's key for this command and room: nothing else opens it.
        QString user, password;
        QString why;
        QDateTime sealedAt;
        if (!teamMessages::openCredentials(m_key.privateKey, cmd.id, host, cmd.sealed, user, password, why,
                                           &sealedAt)) {
            say("credentials for " + host + " refused: " + why);
            return refuse(why);
        }
        // A copy of an old command is refused by its age, whatever the ledger still remembers.
        if (const QString old = teamMessages::credentialsTimeProblem(sealedAt, QDateTime::currentDateTimeUtc());
            !old.isEmpty()) {
            password.fill(QChar(0));
            say("credentials for " + host + " refused: " + old);
            return refuse(old);
        }
        const QString problem = m_list->applyUserIdPassword(room, user, password);
        password.fill(QChar(0));
        if (problem.isEmpty()) outcome(from, outcomeState::done, QStringLiteral("Credentials changed."));
        else outcome(from, outcomeState::failed, problem);
        // What changes on the row (the password question answered) goes out as any change.
        roomChanged(host);
        return;
    }
    case commandKind::action: {
        const roomAction* act = roomActionFor(cmd.code);
        if (!act || act->kind == actionKind::transfer)
            return refuse(QStringLiteral("%1 is not an action of the Actions menu.").arg(cmd.code));
        if (!sendRoomAction(*m_list, room, cmd.code, QString()))
            return refuse(QStringLiteral("The room does not allow this now: it is not offered for the room's "
                                         "present state."));
        outcome(from, outcomeState::accepted, QString());
        auto p = std::make_shared<pendingCommand>();
        p->from = from;
        follow(room, p);
        return;
    }
    case commandKind::firmware:
    case commandKind::package: {
        const qint32 code = cmd.kind == commandKind::package ? qint32(evStartDownloadTQXpages) : cmd.code;
        const roomAction* act = roomActionFor(code);
        if (!act || act->kind != actionKind::transfer ||
            (cmd.kind == commandKind::firmware) != (act->data == actionData::fileContent))
            return refuse(QStringLiteral("%1 is not a transfer of this kind.").arg(code));
        if (!cmd.file || cmd.file->bytes.isEmpty()) return refuse(QStringLiteral("The command carries no file."));
        if (!actionCodeAllowed(oneRoomSelection(room), code))
            return refuse(QStringLiteral("The room does not allow this transfer now."));
        auto p = std::make_shared<pendingCommand>();
        p->from = from;
        p->transfer = true;
        if (act->data == actionData::packagePath) {
            QString why;
            if (!writeTransferFile(cmd.id, cmd.file->bytes, p->file, why)) {
                say(why);
                return outcome(from, outcomeState::failed, QStringLiteral("The poller cannot keep the file."));
            }
        }
        outcome(from, outcomeState::accepted, QString());
        follow(room, p);
        if (act->data == actionData::packagePath) m_list->sendAction(room, code, p->file);
        else m_list->sendTransfer(room, code, cmd.file->bytes);
        return;
    }
    }
}

bool pollerService::writeTransferFile(const QString& id, const QByteArray& bytes, QString& path, QString& why)
{
    // Named by the command's id (a UUID): a package sent again under another id is another file.
    const QString file = m_opt.dataDir + QStringLiteral("/transfers/") + id + QStringLiteral(".zip");
    if (!pollerFiles::writeNewFile(file, bytes, why)) return false;
    path = file;
    return true;
}

void pollerService::endPending(const QString& host, const QString& text)
{
    const std::shared_ptr<pendingCommand> p = m_pending.take(host);
    if (!p) return;
    disconnect(p->progress);
    disconnect(p->ended);
    if (!p->file.isEmpty()) QFile::remove(std::exchange(p->file, QString()));
    outcome(p->from, outcomeState::failed, text);
}

void pollerService::follow(roomObj& room, const std::shared_ptr<pendingCommand>& p)
{
    const QString host = room.roomFQDN();
    m_pending.insert(host, p);
    // Queued: an action the room ends within its hand-over is told after the acceptance.
    p->progress = connect(
        &room, &roomObj::actionProgress, this,
        [this, p](qint32, const QByteArray& text) {
            if (p->transfer && m_stage == stage::running)
                outcome(p->from, outcomeState::progress, QString::fromLatin1(text), percentIn(text));
        },
        Qt::QueuedConnection);
    p->ended = connect(
        &room, &roomObj::actionEnded, this,
        [this, p, host](qint32, roomObj::actionEnd end, const QByteArray& failure) {
            disconnect(p->progress);
            disconnect(p->ended);
            if (m_pending.value(host) == p) m_pending.remove(host);
            // The package is gone before its author hears the transfer ended.
            if (!p->file.isEmpty()) QFile::remove(std::exchange(p->file, QString()));
            if (m_stage != stage::running) return;
            using E = roomObj::actionEnd;
            if (!p->transfer) outcome(p->from, outcomeState::done, QString());
            else if (end == E::notStarted)
                outcome(p->from, outcomeState::failed, QStringLiteral("The transfer did not start."));
            else if (end == E::done) outcome(p->from, outcomeState::done, QStringLiteral("Transfer complete."));
            else
                outcome(p->from, outcomeState::failed,
                        failure.isEmpty() ? QStringLiteral("The transfer failed.") : QString::fromLatin1(failure));
        },
        Qt::QueuedConnection);
}
