// The centre itself: what the rooms' polls open and close, the list of events and its
// numbers, the store's events taken up at the start, the rooms that leave the list, the
// program's own events and the audit trail. The other concerns are in the files its
// header's map names.
#include "events/eventCenter.h"

#include "events/eventKinds.h"
#include "events/outageGroups.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "roomlist/vistrelObj.h"

#include <algorithm>

namespace {

const QString workerLostKind = QStringLiteral("Connection worker lost");
const QString storeFailedKind = QStringLiteral("Event store unavailable");

// Events kept in memory for the list; the store keeps the rest of the history.
constexpr size_t historyCap = 20000;
constexpr int recentClosedLoaded = 2000;

} // namespace

eventCenter::eventCenter(QObject* parent) : QObject(parent)
{
    m_detector.opened = [this](const QString& host, const roomCondition& c) {
        eventRecord e;
        e.host = host;
        e.roomName = m_pollName;
        e.kind = c.kind;
        e.detail = c.detail;
        return addEvent(std::move(e));
    };
    m_detector.closed = [this](qint64 id) { clearEvent(id); };
    connect(&m_recorder, &eventRecorder::failed, this, [this](const QString& why) {
        m_storeFailed = true;
        openProgramEvent(storeFailedKind, why + " - events are not kept until it can be used again.");
        emit storeFailed(why);
    });
    connect(&m_recorder, &eventRecorder::opened, this, &eventCenter::storeOpened);
    connect(&m_recorder, &eventRecorder::inUse, this, [this] {
        // What the rooms showed while the store could not take it (it failed, or was still
        // opening when the first polls came) was not kept: their next polls are kept in full.
        const bool dropped = m_recorder.takeHistoryDropped();
        if (m_storeFailed) closeProgramEvent(storeFailedKind);
        if (m_storeFailed || dropped) m_history.forgetAll();
        m_storeFailed = false;
        emit storeInUse();
    });
    connect(&m_mailer, &smtpMailer::finished, this, &eventCenter::mailDone);
    connect(&m_digestTimer, &QTimer::timeout, this, &eventCenter::mailTick);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &eventCenter::mailTick);
    m_lapseTimer.setInterval(30000);
    connect(&m_lapseTimer, &QTimer::timeout, this, &eventCenter::lookForLapses);
    m_maintenanceTimer.setSingleShot(true);
    connect(&m_maintenanceTimer, &QTimer::timeout, this, [this] { lookForMaintenance(false); });
}

eventCenter::~eventCenter() = default;

void eventCenter::watchRooms(vistrelObj* list)
{
    disconnect(m_polledLink);
    disconnect(m_roomsLink);
    disconnect(m_openedLink);
    m_listedRows.clear();
    m_goneAfterOpen = false;
    m_keepingRooms = list != nullptr;
    m_list = list;
    lookForMaintenance(true);
    if (!list) return;
    m_polledLink = connect(list, &vistrelObj::polled, this, [this](roomObj& room, roomNews news) {
        if (news == roomNews::workerLost) workerLost(room);
        else roomPolled(room);
    });
    m_roomsLink = connect(list, &vistrelObj::roomsChanged, this, &eventCenter::roomsChanged);
    m_openedLink = connect(list, &vistrelObj::roomsOpened, this, [this] { closeRoomsGoneAfterOpen(); });
    m_listedRows.reserve(list->roomCount());
    for (int row = 1; row <= list->roomCount(); ++row) ++m_listedRows[list->room(row)->roomFQDN()];
    const int before = m_openCount;
    closeRoomsGone(true);
    if (m_openCount != before) emit openCountChanged(m_openCount);
}

void eventCenter::start(const QString& storePath)
{
    applySettings(alertSettings::load());
    m_recorder.setHistoryKeepDays(historySettingsKeys::store().number(historySettingsKeys::keepDays));
    // However long the store takes (a large file, another program's lock), the window
    // goes on at once; the events it holds join the list when they are read.
    m_recorder.start(storePath.isEmpty() ? eventStore::defaultPath() : storePath, m_settings.pruneDays,
                     recentClosedLoaded);
}

void eventCenter::setHistoryClock(const historyRecorder::clock& c)
{
    m_history.setClock(c);
    m_recorder.setHistoryClock(c);
}

void eventCenter::storeOpened(const eventRecorder::loaded& got)
{
    // Back after a failure, the store writes what it kept of the changes meanwhile itself.
    if (got.read && !m_windowsChangedHere && !m_ackSink) setMaintenanceWindows(got.windows);
    if (got.read) takeUpStored(got);
}

void eventCenter::takeUpStored(const eventRecorder::loaded& got)
{
    // The events of this run so far were numbered before the store's were known: they
    // follow the stored ones.
    shiftIds(got.maxId);
    const size_t stored = got.events.size();
    std::vector<eventRecord> all;
    all.reserve(stored + m_events.size());
    all.insert(all.end(), got.events.begin(), got.events.end());
    all.insert(all.end(), std::make_move_iterator(m_events.begin()), std::make_move_iterator(m_events.end()));
    m_events = std::move(all);
    m_index.clear();
    m_index.reserve(qsizetype(m_events.size()));
    for (size_t i = 0; i < m_events.size(); ++i) {
        m_index.insert(m_events[i].id, int(i));
        m_nextId = std::max(m_nextId, m_events[i].id + 1);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<qint64> toTellOpened, toTellCleared;
    QSet<qint64> duplicates;
    for (size_t i = 0; i < stored; ++i) {
        eventRecord& e = m_events[i];
        // A room's problem this run opened again before the store was read (its polls came
        // first) is the stored one going on, acknowledgement and all: this run's is dropped.
        const qint64 mine = e.isOpen() && !e.isProgramEvent() ? m_detector.openId(e.host, e.kind) : 0;
        const int mineAt = mine > 0 ? indexOf(mine) : -1;
        const bool again = mineAt >= int(stored) && m_events[size_t(mineAt)].isOpen();
        // The program's own troubles ended with its last run.
        if (e.isOpen() && (e.isProgramEvent() || !m_detector.restoreOpen(e.host, e.kind, e.id, again ? mine : 0))) {
            e.cleared = now;
            if (m_settings.mailOn) e.unmailed |= eventRecord::mailClearing;
            m_recorder.record({storeOp::clear, e});
        } else if (e.isOpen()) {
            if (again) { // counted open already, as this run's
                duplicates.insert(mine);
                m_held.remove(mine);
                // Acknowledged only since the start: the acknowledgement is of the problem.
                if (const eventRecord& dup = m_events[size_t(mineAt)]; dup.isAcknowledged() && !e.isAcknowledged()) {
                    e.ackBy = dup.ackBy;
                    e.ackAt = dup.ackAt;
                    e.ackUntil = dup.ackUntil;
                    e.ackComment = dup.ackComment;
                    m_recorder.record({storeOp::acknowledge, e});
                }
            } else {
                ++m_openCount;
            }
            // Opened in a window that still holds its room: told when the window ends.
            if (e.inMaintenance() && maintenanceOf(e.host)) m_held.insert(e.id);
        }
        if (!m_settings.mailOn) {
            // Mail is off now: what was waiting for a digest is not told.
            if (e.unmailed == 0) continue;
            e.unmailed = 0;
            m_recorder.record({storeOp::mailState, e});
            continue;
        }
        if (e.unmailed & eventRecord::mailOpening) toTellOpened.push_back(e.id);
        if (e.unmailed & eventRecord::mailClearing) toTellCleared.push_back(e.id);
    }
    if (!duplicates.isEmpty()) {
        std::erase_if(m_events, [&](const eventRecord& e) { return duplicates.contains(e.id); });
        std::erase_if(m_pendingOpened, [&](qint64 id) { return duplicates.contains(id); });
        m_index.clear();
        for (size_t i = 0; i < m_events.size(); ++i) m_index.insert(m_events[i].id, int(i));
    }
    m_pendingOpened.insert(m_pendingOpened.begin(), toTellOpened.begin(), toTellOpened.end());
    m_pendingCleared.insert(m_pendingCleared.begin(), toTellCleared.begin(), toTellCleared.end());
    for (size_t i = stored; i < m_events.size(); ++i) m_recorder.record({storeOp::insert, m_events[i]});
    closeRoomsGone(false);
    countHandled();
    emit listReset();
    emit openCountChanged(m_openCount);
    emit handledReset();
}
void eventCenter::audit(const QString& action, const QStringList& hosts, const QString& outcome, bool toSink)
{
    auditEntry a;
    a.at = m_clock();
    a.author = author();
    a.action = action;
    a.rooms = hosts.join(QStringLiteral(", "));
    a.outcome = outcome;
    if (toSink && m_auditSink) m_auditSink(a);
    m_recorder.recordAudit(std::move(a));
}

void eventCenter::shiftIds(qint64 by)
{
    if (by == 0) return;
    for (eventRecord& e : m_events) e.id += by;
    for (qint64& id : m_programOpen) id += by;
    for (std::vector<qint64>* ids : {&m_pendingOpened, &m_pendingCleared, &m_sendingOpened, &m_sendingCleared})
        for (qint64& id : *ids) id += by;
    m_detector.shiftIds(by);
    QSet<qint64> timed;
    for (qint64 id : std::as_const(m_timedAcks)) timed.insert(id + by);
    m_timedAcks = std::move(timed);
    QSet<qint64> held;
    for (qint64 id : std::as_const(m_held)) held.insert(id + by);
    m_held = std::move(held);
    for (qint64& id : m_taken) id += by;
    m_nextId += by;
}

void eventCenter::applySettings(const alertSettings& s)
{
    const bool mailChanged =
        s.mailOn != m_settings.mailOn || s.server != m_settings.server || s.port != m_settings.port ||
        s.security != m_settings.security || s.user != m_settings.user || s.password != m_settings.password ||
        s.caFile != m_settings.caFile || s.from != m_settings.from || s.recipients != m_settings.recipients;
    m_settings = s;
    m_detector.setPolls(s.polls);
    m_notifier.setEnabled(s.notify && !m_noDesktop);
    m_notifier.setOutageRule(outageRule::of(s));
    m_recorder.setPruneDays(s.pruneDays);
    m_recorder.setAuditKeepDays(s.auditDays);
    if (mailChanged) {
        // New mail settings are tried at once at the next interval's end, not after the pause.
        m_failures = 0;
        m_retryTimer.stop();
    }
    setDigestIntervalMs(m_digestMs);
}

void eventCenter::roomPolled(roomObj& room)
{
    if (room.inDownload()) return; // a transfer's own replies say nothing of the room's health
    if (m_history.observe(room, m_historyRows) > 0) m_recorder.recordHistory(m_historyRows);
    const QString host = room.roomFQDN();
    // A room that joined before its first answer was decided on its host alone: once its
    // cells show what it told (its name), it is decided again, once.
    if (!m_windowsInForce.empty() && room.dataIsValid && !m_decidedWithData.contains(host)) {
        m_decidedWithData.insert(host);
        QStringList changed;
        decideRoom(host, changed);
        if (!changed.isEmpty()) emit maintenanceChanged(changed);
    }
    if (m_programOpen.contains(workerLostKind) && room.roomHttpStatus() != eRoomHttpStatus::HTTPAsyncProcFailed)
        closeProgramEvent(workerLostKind);
    const std::vector<roomCondition> now = eventKinds::conditionsOf(room, m_settings.lampPercent);
    if (now.empty() && !m_detector.tracks(host)) return; // the common case: a healthy room
    // The events this poll opens carry the room's name as it stands.
    m_pollName = eventKinds::oneLine(QString::fromLatin1(room.roomName()));
    m_detector.observe(host, now, eventKinds::sightOf(room));
}

// A room that leaves closes what it has open there and then: the events of the rooms
// that left are found through the detector, so the work grows with them alone, not with
// the list of events nor the rooms that stay.
void eventCenter::roomsChanged(const QStringList& added, const QStringList& removed)
{
    // Sized once for a long list's open, or for every room a list being filled will hold
    // (a team's console tells its rooms in pieces as they come), so that the index never
    // moves to a table twice its size in the middle of it.
    m_listedRows.reserve(std::max(m_listedRows.size() + added.size(), m_list ? m_list->roomsComing() : 0));
    for (const QString& host : added) ++m_listedRows[host];
    // A room that joins the list and matches a window in force is in maintenance at once.
    if (!m_windowsInForce.empty()) {
        QStringList changed;
        for (const QString& host : added) decideRoom(host, changed);
        if (!changed.isEmpty()) emit maintenanceChanged(changed);
    }
    const int before = m_openCount;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& host : removed) {
        const auto it = m_listedRows.find(host);
        if (it != m_listedRows.end() && --*it > 0) continue; // still listed in another row
        if (it != m_listedRows.end()) m_listedRows.erase(it);
        m_roomWindow.remove(host);
        m_decidedWithData.remove(host);
        m_history.forget(host);
        for (const QString& key : m_takenOfHost.take(host)) {
            ++m_eventsLookedAt;
            clearTaken(key, now);
            m_taken.remove(key);
        }
        for (qint64 id : m_detector.forget(host)) {
            ++m_eventsLookedAt;
            const int i = indexOf(id);
            if (i < 0 || !m_events[size_t(i)].isOpen()) continue;
            clearAt(size_t(i), now);
            emit eventChanged(i);
        }
    }
    if (m_openCount != before) emit openCountChanged(m_openCount);
    closeRoomsGoneAfterOpen();
}

void eventCenter::closeRoomsGoneAfterOpen()
{
    if (!m_goneAfterOpen || (m_list && m_list->isOpening())) return;
    m_goneAfterOpen = false;
    const int before = m_openCount;
    closeRoomsGone(true);
    if (m_openCount != before) emit openCountChanged(m_openCount);
}

// One pass over the list of events, however many rooms are not listed and however many
// events they had: when a list is first watched and when the last run's events are read.
void eventCenter::closeRoomsGone(bool tell)
{
    if (!m_keepingRooms) return;
    // A list being opened (the one of the last run, at the start) holds only the rooms that
    // came so far: the others have not left it, and their events go on once they are in.
    if (m_list && m_list->isOpening()) {
        m_goneAfterOpen = true;
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (size_t i = 0; i < m_events.size(); ++i) {
        ++m_eventsLookedAt;
        const eventRecord& e = m_events[i];
        if (!e.isOpen() || e.isProgramEvent() || m_listedRows.contains(e.host)) continue;
        m_detector.forget(e.host);
        clearAt(i, now);
        if (tell) emit eventChanged(int(i));
    }
}
void eventCenter::workerLost(roomObj&)
{
    openProgramEvent(workerLostKind, QStringLiteral("The connection worker ended; a new one is started."));
}

void eventCenter::openProgramEvent(const QString& kind, const QString& detail)
{
    if (m_programOpen.contains(kind)) return;
    eventRecord e;
    e.kind = kind;
    e.detail = eventKinds::oneLine(detail);
    m_programOpen.insert(kind, addEvent(std::move(e)));
}

void eventCenter::closeProgramEvent(const QString& kind)
{
    const auto it = m_programOpen.find(kind);
    if (it == m_programOpen.end()) return;
    const qint64 id = *it;
    m_programOpen.erase(it);
    clearEvent(id);
}

qint64 eventCenter::addEvent(eventRecord e)
{
    e.id = m_nextId++;
    if (!e.opened.isValid()) e.opened = QDateTime::currentDateTimeUtc();
    // A room in maintenance: the event is marked and held back from the notifications and
    // the digests until the window ends with it still open.
    const maintenanceWindow* window = e.isProgramEvent() ? nullptr : maintenanceOf(e.host);
    if (window) {
        e.maintenance = window->name;
        m_held.insert(e.id);
    }
    if (m_settings.mailOn && !window) {
        e.unmailed |= eventRecord::mailOpening;
        m_pendingOpened.push_back(e.id);
    }
    m_events.push_back(e);
    const int index = int(m_events.size() - 1);
    m_index.insert(e.id, index);
    ++m_openCount;
    if (!e.isProgramEvent()) {
        const bool handledBefore = isHandled(e.host);
        ++m_openOfHost[e.host];
        if (handledBefore) emit handledChanged(e.host);
    }
    m_recorder.record({storeOp::insert, e});
    if (!window) m_notifier.add(e);
    emit eventAdded(index);
    if (!window) emit problemTold(index);
    emit openCountChanged(m_openCount);
    trimHistory();
    return e.id;
}

void eventCenter::clearEvent(qint64 id)
{
    const int i = indexOf(id);
    if (i < 0 || !m_events[size_t(i)].isOpen()) return;
    clearAt(size_t(i), QDateTime::currentDateTimeUtc());
    emit eventChanged(i);
    emit openCountChanged(m_openCount);
}

void eventCenter::clearAt(size_t i, const QDateTime& when)
{
    eventRecord& e = m_events[i];
    e.cleared = when;
    --m_openCount;
    if (!e.isProgramEvent()) {
        const bool handledBefore = isHandled(e.host);
        if (const auto it = m_openOfHost.find(e.host); it != m_openOfHost.end() && --*it <= 0) m_openOfHost.erase(it);
        if (e.isAcknowledged())
            if (const auto it = m_ackedOfHost.find(e.host); it != m_ackedOfHost.end() && --*it <= 0)
                m_ackedOfHost.erase(it);
        if (handledBefore != isHandled(e.host)) emit handledChanged(e.host);
    }
    m_timedAcks.remove(e.id);
    // Held back by a maintenance window to the end: nobody was told it opened.
    const bool held = m_held.remove(e.id);
    if (m_settings.mailOn && !held) {
        e.unmailed |= eventRecord::mailClearing;
        m_pendingCleared.push_back(e.id);
    }
    // One taken over from another poller is kept by the team's database, under its opener.
    if (e.opener.isEmpty()) m_recorder.record({storeOp::clear, e});
}
void eventCenter::trimHistory()
{
    if (m_events.size() <= historyCap) return;
    const size_t drop = m_events.size() - historyCap * 9 / 10;
    std::vector<eventRecord> kept;
    kept.reserve(m_events.size());
    size_t dropped = 0;
    for (eventRecord& e : m_events) {
        if (dropped < drop && !e.isOpen() && e.unmailed == 0) { // still to be mailed: kept for the digest
            ++dropped;
            continue;
        }
        kept.push_back(std::move(e));
    }
    m_events = std::move(kept);
    m_index.clear();
    for (size_t i = 0; i < m_events.size(); ++i) m_index.insert(m_events[i].id, int(i));
    emit listReset();
}
