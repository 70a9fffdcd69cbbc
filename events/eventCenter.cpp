#include "events/eventCenter.h"

#include "events/digestBuilder.h"
#include "events/eventKinds.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "roomlist/vistrelObj.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

const QString workerLostKind = QStringLiteral("Connection worker lost");
const QString mailFailedKind = QStringLiteral("E-mail could not be sent");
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
    for (size_t i = 0; i < stored; ++i) {
        eventRecord& e = m_events[i];
        // The program's own troubles ended with its last run; a room's problem that this
        // run has opened again meanwhile goes on as this run's event.
        if (e.isOpen() && (e.isProgramEvent() || !m_detector.restoreOpen(e.host, e.kind, e.id))) {
            e.cleared = now;
            if (m_settings.mailOn) e.unmailed |= eventRecord::mailClearing;
            m_recorder.record({storeOp::clear, e});
        } else if (e.isOpen()) {
            ++m_openCount;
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
    m_pendingOpened.insert(m_pendingOpened.begin(), toTellOpened.begin(), toTellOpened.end());
    m_pendingCleared.insert(m_pendingCleared.begin(), toTellCleared.begin(), toTellCleared.end());
    for (size_t i = stored; i < m_events.size(); ++i) m_recorder.record({storeOp::insert, m_events[i]});
    closeRoomsGone(false);
    countHandled();
    emit listReset();
    emit openCountChanged(m_openCount);
    emit handledReset();
}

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

void eventCenter::setMaintenanceWindows(std::vector<maintenanceWindow> windows)
{
    m_windows = std::move(windows);
    // The rooms of the windows before may be in others now, or in none: told again, all.
    QStringList changed = m_roomWindow.keys();
    m_roomWindow.clear();
    m_windowsInForce.clear();
    emit maintenanceWindowsChanged();
    lookForMaintenance(true);
    if (!changed.isEmpty()) emit maintenanceChanged(changed);
}

QString eventCenter::describeWhen(const maintenanceWindow& w)
{
    if (w.when == maintenanceWindow::repeat::once)
        return w.from.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) + " to " +
               w.to.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QStringList days;
    for (int d = 0; d < 7; ++d)
        if (w.days & (1 << d)) days << QLocale::c().dayName(d + 1, QLocale::ShortFormat);
    const auto hhmm = [](int minute) {
        return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QChar(u'0')).arg(minute % 60, 2, 10, QChar(u'0'));
    };
    return "weekly " + days.join(QStringLiteral(", ")) + " " + hhmm(w.startMinute) + "-" + hhmm(w.endMinute) + " " +
           (w.timeZone.isEmpty() ? QString::fromLatin1(QTimeZone::systemTimeZoneId())
                                 : QString::fromLatin1(w.timeZone));
}

QString eventCenter::keepMaintenanceWindow(maintenanceWindow w)
{
    w.author = author();
    w.changed = m_clock();
    if (const QString why = maintenance::check(w); !why.isEmpty()) return why;
    std::vector<maintenanceWindow> all = m_windows;
    const auto it = std::find_if(all.begin(), all.end(), [&w](const maintenanceWindow& o) { return o.id == w.id; });
    const bool added = w.id <= 0 || it == all.end();
    if (m_ackSink) {
        // A team's windows are its database's: in force here once it tells them back.
        if (added) w.id = 0;
        m_ackSink->keepWindow(w);
    } else if (added) {
        if (all.size() >= size_t(eventStore::maxWindows))
            return QStringLiteral("At most %1 windows are kept.").arg(eventStore::maxWindows);
        qint64 last = 0;
        for (const maintenanceWindow& o : all) last = std::max(last, o.id);
        w.id = last + 1;
        all.push_back(w);
    } else {
        *it = w;
    }
    if (!m_ackSink) {
        m_windowsChangedHere = true;
        m_recorder.recordWindows(all);
    }
    audit(added ? QStringLiteral("Maintenance window added") : QStringLiteral("Maintenance window changed"),
          w.rooms == maintenanceWindow::choice::hosts ? w.hosts : QStringList{w.words},
          w.name + ": " + describeWhen(w));
    if (!m_ackSink) setMaintenanceWindows(std::move(all));
    return {};
}

bool eventCenter::removeMaintenanceWindow(qint64 id)
{
    std::vector<maintenanceWindow> all = m_windows;
    const auto it = std::find_if(all.begin(), all.end(), [id](const maintenanceWindow& o) { return o.id == id; });
    if (it == all.end()) return false;
    const maintenanceWindow gone = *it;
    all.erase(it);
    if (m_ackSink) {
        m_ackSink->removeWindow(id);
    } else {
        m_windowsChangedHere = true;
        m_recorder.recordWindows(all);
    }
    audit(QStringLiteral("Maintenance window removed"),
          gone.rooms == maintenanceWindow::choice::hosts ? gone.hosts : QStringList{gone.words},
          gone.name + ": " + describeWhen(gone));
    if (!m_ackSink) setMaintenanceWindows(std::move(all));
    return true;
}

void eventCenter::setMaintenanceCheckMs(int ms)
{
    m_maintenanceCheckMs = std::max(1, ms);
    lookForMaintenance(false);
}

const maintenanceWindow* eventCenter::chooseWindow(const QString& host, const QString& rowKey) const
{
    for (const auto& [index, chooses] : m_windowsInForce)
        if (chooses(host, rowKey)) return &m_windows[size_t(index)];
    return nullptr;
}

const maintenanceWindow* eventCenter::maintenanceOf(const QString& host) const
{
    if (m_windowsInForce.empty()) return nullptr;
    if (m_list) {
        const int index = m_roomWindow.value(host, -1);
        return index >= 0 ? &m_windows[size_t(index)] : nullptr;
    }
    // No list watched: the room is known by its host alone.
    return chooseWindow(host, roomFilter::keyOf(&host, 1));
}

QString eventCenter::maintenanceNote(const QString& host) const
{
    const maintenanceWindow* w = maintenanceOf(host);
    return w ? m_windowNotes.value(int(w - m_windows.data())) : QString();
}

// Once for a room: by its host and the row's filter key as the grid shows it now.
void eventCenter::decideRoom(const QString& host, QStringList& changed)
{
    if (!m_list) return;
    const maintenanceWindow* w = chooseWindow(host, m_list->filterKeyOfHost(host));
    const int index = w ? int(w - m_windows.data()) : -1;
    const int was = m_roomWindow.value(host, -1);
    if (index == was) return;
    if (index >= 0) m_roomWindow.insert(host, index);
    else m_roomWindow.remove(host);
    changed << host;
}

// When the windows or the list change and when a window begins or ends: which windows are
// in force, then each room once against those alone.
void eventCenter::lookForMaintenance(bool rooms)
{
    const QDateTime now = m_clock();
    std::vector<int> was;
    for (const auto& inForce : m_windowsInForce) was.push_back(inForce.first);
    m_windowsInForce.clear();
    m_windowNotes.clear();
    QDateTime next;
    std::vector<int> inForceNow;
    for (size_t i = 0; i < m_windows.size(); ++i) {
        const maintenanceWindow& w = m_windows[i];
        const QDateTime change = maintenance::nextChange(w, now);
        if (maintenance::inForce(w, now)) {
            inForceNow.push_back(int(i));
            m_windowsInForce.emplace_back(int(i), maintenance::chooser(w));
            // In force, its next change is its end.
            m_windowNotes.insert(int(i), "In maintenance: " + w.name +
                                             (change.isValid() ? " until " + change.toLocalTime().toString(
                                                                                 QStringLiteral("yyyy-MM-dd HH:mm"))
                                                               : QString()));
        }
        if (change.isValid() && (!next.isValid() || change < next)) next = change;
    }
    QStringList changed;
    // The same windows in force as before: every room stays as it was decided.
    if (m_list && (rooms || inForceNow != was)) {
        const QHash<QString, int> before = std::exchange(m_roomWindow, {});
        m_decidedWithData.clear();
        if (!m_windowsInForce.empty()) {
            QStringList ignored;
            for (int row = 1; row <= m_list->roomCount(); ++row) {
                const roomObj* r = m_list->room(row);
                if (!r || m_decidedWithData.contains(r->roomFQDN())) continue;
                decideRoom(r->roomFQDN(), ignored);
                if (r->dataIsValid) m_decidedWithData.insert(r->roomFQDN());
            }
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (m_roomWindow.value(it.key(), -1) != it.value()) changed << it.key();
        for (auto it = m_roomWindow.cbegin(); it != m_roomWindow.cend(); ++it)
            if (!before.contains(it.key())) changed << it.key();
    }
    releaseHeld();
    m_maintenanceTimer.stop();
    if (!m_windows.empty()) {
        const qint64 until = next.isValid() ? now.msecsTo(next) + 1 : m_maintenanceCheckMs;
        m_maintenanceTimer.start(int(std::clamp<qint64>(until, 1, m_maintenanceCheckMs)));
    }
    if (!changed.isEmpty()) emit maintenanceChanged(changed);
}

// The events held back whose room is in maintenance no more: told now, as new problems.
void eventCenter::releaseHeld()
{
    const QSet<qint64> held = m_held;
    for (qint64 id : held) {
        const int i = indexOf(id);
        if (i < 0 || !m_events[size_t(i)].isOpen()) {
            m_held.remove(id);
            continue;
        }
        eventRecord& e = m_events[size_t(i)];
        if (maintenanceOf(e.host)) continue;
        m_held.remove(id);
        if (m_settings.mailOn) {
            e.unmailed |= eventRecord::mailOpening;
            m_pendingOpened.push_back(e.id);
            m_recorder.record({storeOp::mailState, e});
        }
        if (!e.isAcknowledged()) {
            m_notifier.add(e);
            emit problemTold(i);
        }
    }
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

void eventCenter::setDigestIntervalMs(int ms)
{
    m_digestMs = ms;
    if (!m_settings.mailOn) {
        m_digestTimer.stop();
        settleMail(m_pendingOpened, eventRecord::mailOpening);
        settleMail(m_pendingCleared, eventRecord::mailClearing);
        m_pendingOpened.clear();
        m_pendingCleared.clear();
        return;
    }
    const int interval = ms > 0 ? ms : m_settings.digestMinutes * 60000;
    if (!m_digestTimer.isActive() || m_digestTimer.interval() != interval) m_digestTimer.start(interval);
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

namespace {
QString takenKey(const QString& source, qint64 sourceId) { return teamAck::keyOf(source, sourceId); }
} // namespace

void eventCenter::takeEvent(const QString& source, qint64 sourceId, const eventRecord& e)
{
    const QString key = takenKey(source, sourceId);
    if (const auto it = m_taken.constFind(key); it != m_taken.constEnd()) {
        if (e.isOpen()) return;
        const int before = m_openCount;
        clearTaken(key, e.cleared);
        if (m_openCount != before) emit openCountChanged(m_openCount);
        return;
    }
    if (e.host.isEmpty()) return; // elsewhere's program events are its own
    eventRecord mine = e;
    mine.detail = eventKinds::oneLine(e.detail);
    mine.unmailed = 0;
    mine.poller = source; // an outage of a team may be its poller's
    if (!mine.opened.isValid()) mine.opened = QDateTime::currentDateTimeUtc();
    qint64 id = 0;
    if (mine.isOpen()) {
        id = addEvent(std::move(mine));
    } else {
        mine.id = m_nextId++;
        id = mine.id;
        m_events.push_back(mine);
        m_index.insert(id, int(m_events.size() - 1));
        m_recorder.record({storeOp::insert, mine});
        emit eventAdded(int(m_events.size() - 1));
        trimHistory();
    }
    m_taken.insert(key, id);
    m_takenOfHost[e.host].append(key);
    if (const auto a = m_teamAcks.constFind(key); a != m_teamAcks.constEnd()) showTeamAck(*a);
}

void eventCenter::takeClosedEvents(const QString& source, const QList<eventRecord>& events)
{
    bool added = false;
    for (const eventRecord& e : events) {
        const QString key = takenKey(source, e.id);
        if (e.isOpen() || e.host.isEmpty() || m_taken.contains(key)) continue;
        eventRecord mine = e;
        mine.detail = eventKinds::oneLine(e.detail);
        mine.unmailed = 0;
        mine.id = m_nextId++;
        m_taken.insert(key, mine.id);
        m_takenOfHost[e.host].append(key);
        m_recorder.record({storeOp::insert, mine});
        m_events.push_back(std::move(mine));
        added = true;
    }
    if (!added) return;
    // Oldest first, as the list keeps them; one sort for the whole answer.
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const eventRecord& a, const eventRecord& b) { return a.opened < b.opened; });
    m_index.clear();
    m_index.reserve(qsizetype(m_events.size()));
    for (size_t i = 0; i < m_events.size(); ++i) m_index.insert(m_events[i].id, int(i));
    emit listReset();
    trimHistory();
}

void eventCenter::keepOpenOnly(const QString& source, const QString& host, const QSet<qint64>& open)
{
    const auto keys = m_takenOfHost.find(host);
    if (keys == m_takenOfHost.end()) return;
    const QString prefix = source + '/';
    const int before = m_openCount;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto k = keys->begin(); k != keys->end();) {
        bool numbered = false;
        if (!k->startsWith(prefix) || open.contains(k->mid(prefix.size()).toLongLong(&numbered)) || !numbered) {
            ++k;
            continue;
        }
        // An event the list holds stays known by its number once it is closed: told again
        // (a console's reconnect asks the last days again) it adds nothing. Only those the
        // list no longer holds are forgotten, so that the numbers kept stay as many as it.
        if (const int i = indexOf(m_taken.value(*k, -1)); i >= 0) {
            clearTaken(*k, now);
            ++k;
            continue;
        }
        m_taken.remove(*k);
        k = keys->erase(k);
    }
    if (keys->isEmpty()) m_takenOfHost.erase(keys);
    if (m_openCount != before) emit openCountChanged(m_openCount);
}

void eventCenter::clearTaken(const QString& key, const QDateTime& when)
{
    const int i = indexOf(m_taken.value(key, -1));
    if (i < 0 || !m_events[size_t(i)].isOpen()) return;
    clearAt(size_t(i), when.isValid() ? when : QDateTime::currentDateTimeUtc());
    emit eventChanged(i);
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
    m_recorder.record({storeOp::clear, e});
}

// What a digest told, or what no digest is to tell (mail turned off), is no longer kept for one.
void eventCenter::settleMail(const std::vector<qint64>& ids, int what)
{
    for (qint64 id : ids) {
        const int i = indexOf(id);
        if (i < 0) continue;
        eventRecord& e = m_events[size_t(i)];
        if (!(e.unmailed & what)) continue;
        e.unmailed &= ~what;
        m_recorder.record({storeOp::mailState, e});
    }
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

void eventCenter::mailTick()
{
    ++m_digestsDue;
    if (!m_settings.mailOn || m_mailer.busy() || m_retryTimer.isActive()) return;
    m_sendingOpened.insert(m_sendingOpened.end(), m_pendingOpened.begin(), m_pendingOpened.end());
    m_sendingCleared.insert(m_sendingCleared.end(), m_pendingCleared.begin(), m_pendingCleared.end());
    m_pendingOpened.clear();
    m_pendingCleared.clear();
    if (m_sendingOpened.empty() && m_sendingCleared.empty()) return;
    auto records = [this](const std::vector<qint64>& ids) {
        std::vector<eventRecord> out;
        for (qint64 id : ids)
            if (const int i = indexOf(id); i >= 0) out.push_back(m_events[size_t(i)]);
        return out;
    };
    // A failure to mail ends with the send that reaches the team: it is not open for them.
    const int openNow = m_openCount - (m_programOpen.contains(mailFailedKind) ? 1 : 0);
    const outageRule outages = outageRule::of(m_settings);
    const QByteArray msg =
        digestBuilder::message(m_settings.from, m_settings.recipients, records(m_sendingOpened),
                               records(m_sendingCleared), openNow, QDateTime::currentDateTime(), &outages);
    ++m_digestsBegun;
    m_mailer.send(m_settings, msg);
}

int eventCenter::retryPauseMs(int failures)
{
    const qint64 pause = qint64(30000) << std::clamp(failures - 1, 0, 10);
    return int(std::min<qint64>(pause, 3600000));
}

void eventCenter::mailDone(const QString& error, bool refused)
{
    emit mailFinished(error);
    if (error.isEmpty()) {
        ++m_mailsSent;
        m_failures = 0;
        settleMail(m_sendingOpened, eventRecord::mailOpening);
        settleMail(m_sendingCleared, eventRecord::mailClearing);
        m_sendingOpened.clear();
        m_sendingCleared.clear();
        closeProgramEvent(mailFailedKind);
        return;
    }
    if (refused) {
        // The server works but will never take this digest: sent again, it would hold back
        // every later one. Its events stay in the list; the team hears of the refusal.
        m_failures = 0;
        settleMail(m_sendingOpened, eventRecord::mailOpening); // let go: not kept for a later digest either
        settleMail(m_sendingCleared, eventRecord::mailClearing);
        m_sendingOpened.clear();
        m_sendingCleared.clear();
        openProgramEvent(mailFailedKind, error);
        return;
    }
    ++m_failures;
    openProgramEvent(mailFailedKind, error);
    m_retryTimer.start(retryPauseMs(m_failures));
}
