#include "events/scheduleRunner.h"

#include "events/actionFollower.h"
#include "events/eventCenter.h"
#include "events/eventStore.h"
#include "events/scheduleStore.h"
#include "room/roomObj.h"
#include "roomlist/actionMenuRules.h"
#include "roomlist/vistrelObj.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 minuteMs = 60 * 1000;
// A room's changes this long after a schedule sent it an action are the action's own (a
// projector warming up after Power On), not someone using the room.
constexpr qint64 ownChangeMs = 5 * minuteMs;

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

// One run under way: its rooms' outcomes as they come.
struct scheduleRunner::run {
    schedule s;
    qint64 runMs = 0;
    std::vector<std::pair<QString, QString>> rooms; // host, "" to send or why it was skipped
    QStringList hosts;                              // those claimed now, in order
    QStringList skipped;                            // "host (why)"
    QStringList sent;
    actionFollower* follower = nullptr;
};

scheduleRunner::scheduleRunner(eventCenter& center, QObject* parent) : QObject(parent), m_center(center)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &scheduleRunner::check);
    // Read once the store works; it may be working already.
    for (auto signal : {&eventRecorder::inUse})
        connect(&m_center.recorder(), signal, this, [this] {
            if (!m_loaded) load();
        });
    connect(&m_center.recorder(), &eventRecorder::opened, this, [this] {
        if (!m_loaded) load();
    });
    if (m_center.recorder().isWorking()) load();
}

scheduleRunner::~scheduleRunner()
{
    // The rooms' ends still awaited are said at the next start, from the store.
    for (const auto& r : m_underWay) delete r->follower;
}

void scheduleRunner::watchRooms(vistrelObj* list)
{
    disconnect(m_polledLink);
    m_list = list;
    m_seen.clear();
    if (list) m_polledLink = connect(list, &vistrelObj::polled, this, &scheduleRunner::polled);
    arm();
}

void scheduleRunner::setCheckMs(int ms)
{
    m_checkMs = std::max(1, ms);
    arm();
}

qint64 scheduleRunner::nowMs() const { return m_center.now().toMSecsSinceEpoch(); }

void scheduleRunner::polled(roomObj& room, roomNews)
{
    if (!room.dataIsValid) return;
    const auto it = m_seen.find(room.roomFQDN());
    if (it == m_seen.end()) {
        m_seen.insert(room.roomFQDN(), {room.projectorPower(), room.currentSelection(), room.volumeLevel()});
        return;
    }
    if (it->power == room.projectorPower() && it->input == room.currentSelection() && it->volume == room.volumeLevel())
        return;
    it->power = room.projectorPower();
    it->input = room.currentSelection();
    it->volume = room.volumeLevel();
    const qint64 now = nowMs();
    if (it->ownMs < 0 || now - it->ownMs >= ownChangeMs) it->changedMs = now;
}

qint64 scheduleRunner::lastOperatedMs(const QString& host) const { return m_seen.value(host).changedMs; }

void scheduleRunner::load()
{
    if (m_loading) return;
    m_loading = true;
    m_center.recorder().withStore(this, [this](eventStore* store) -> std::function<void()> {
        auto got = std::make_shared<scheduleStore::kept>();
        QString error;
        if (!store) error = QStringLiteral("the events file cannot be used");
        else scheduleStore::load(*store, *got, &error);
        return [this, got, error] {
            m_loading = false;
            if (!error.isEmpty()) return;
            m_schedules = std::move(got->schedules);
            m_lastRun = std::move(got->lastRun);
            m_lastOutcome = std::move(got->lastOutcome);
            m_loaded = true;
            // The runs the program left before their rooms' end: said now, never run again.
            for (auto it = got->unfinished.cbegin(); it != got->unfinished.cend(); ++it)
                for (const schedule& s : m_schedules)
                    if (s.id == it.key()) {
                        if (s.what == schedule::kind::report)
                            audit(s, {}, QStringLiteral("failed: the program ended before the report was sent"));
                        else
                            audit(s, it.value(),
                                  "failed: the program ended before the rooms' end was heard: " +
                                      it.value().join(QStringLiteral(", ")));
                    }
            emit loaded();
            emit changed();
            check();
        };
    });
}

QString scheduleRunner::keep(schedule s)
{
    s.author = m_center.author();
    s.changed = m_center.now();
    if (const QString why = schedules::check(s); !why.isEmpty()) return why;
    if (!m_loaded) return QStringLiteral("The schedules are not read yet: the events file cannot be used now.");
    const auto it =
        std::find_if(m_schedules.begin(), m_schedules.end(), [&s](const schedule& o) { return o.id == s.id; });
    const bool added = s.id <= 0 || it == m_schedules.end();
    if (added) {
        if (m_schedules.size() >= size_t(scheduleStore::maxSchedules))
            return QStringLiteral("At most %1 schedules are kept.").arg(scheduleStore::maxSchedules);
        qint64 last = 0;
        for (const schedule& o : m_schedules) last = std::max(last, o.id);
        s.id = last + 1;
        m_schedules.push_back(s);
    } else {
        *it = s;
    }
    writeAll();
    m_center.audit(added ? QStringLiteral("Schedule added") : QStringLiteral("Schedule changed"),
                   s.rooms == maintenanceWindow::choice::hosts ? s.hosts : QStringList{s.words},
                   s.name + ": " + schedules::whatOf(s) + ", " + schedules::describeWhen(s));
    emit changed();
    arm();
    return {};
}

bool scheduleRunner::remove(qint64 id)
{
    const auto it =
        std::find_if(m_schedules.begin(), m_schedules.end(), [id](const schedule& o) { return o.id == id; });
    if (it == m_schedules.end()) return false;
    const schedule gone = *it;
    m_schedules.erase(it);
    m_lastRun.remove(id);
    m_lastOutcome.remove(id);
    writeAll();
    m_center.audit(QStringLiteral("Schedule removed"),
                   gone.rooms == maintenanceWindow::choice::hosts ? gone.hosts : QStringList{gone.words},
                   gone.name + ": " + schedules::whatOf(gone) + ", " + schedules::describeWhen(gone));
    emit changed();
    return true;
}

void scheduleRunner::writeAll()
{
    m_center.recorder().withStore(this, [all = m_schedules](eventStore* store) -> std::function<void()> {
        QString error;
        if (!store || !scheduleStore::write(*store, all, &error)) {
            if (error.isEmpty()) error = QStringLiteral("the events file cannot be used");
            return [] {};
        }
        return {};
    });
}

scheduleRunner::status scheduleRunner::statusOf(const schedule& s) const
{
    status st;
    st.lastRunMs = m_lastRun.value(s.id, -1);
    st.lastOutcome = m_lastOutcome.value(s.id);
    st.nextRunMs = schedules::nextRun(s, std::max(nowMs(), st.lastRunMs));
    return st;
}

void scheduleRunner::arm()
{
    qint64 wait = m_checkMs;
    const qint64 now = nowMs();
    for (const schedule& s : m_schedules) {
        const qint64 next = schedules::nextRun(s, now);
        if (next >= 0) wait = std::min(wait, next - now);
    }
    m_timer.start(int(std::clamp<qint64>(wait, 1, m_checkMs)));
}

void scheduleRunner::check()
{
    if (m_loaded && m_list && m_runsHere()) {
        const qint64 now = nowMs();
        for (const schedule& s : m_schedules) {
            if (m_claiming.contains(s.id)) continue;
            // A run before the schedule was made or changed is none of its own.
            const qint64 after =
                std::max(m_lastRun.value(s.id, std::numeric_limits<qint64>::min()), s.changed.toMSecsSinceEpoch());
            const schedules::dueRuns d = schedules::due(s, after, now);
            if (d.missed > 0) skipMissed(s, d.missed, d.lastMissedMs);
            if (d.runMs >= 0) start(s, d.runMs);
        }
    }
    arm();
}

void scheduleRunner::skipMissed(const schedule& s, int missed, qint64 lastMissedMs)
{
    const QString said =
        QStringLiteral("skipped: %1 missed while nothing ran, the last at %2, beyond the grace of %3 minutes")
            .arg(missed == 1 ? QStringLiteral("a run") : QStringLiteral("%1 runs").arg(missed), timeText(lastMissedMs))
            .arg(s.graceMinutes);
    m_lastRun.insert(s.id, lastMissedMs);
    m_lastOutcome.insert(s.id, said);
    const qint64 id = s.id;
    m_center.recorder().withStore(this, [id, lastMissedMs, said](eventStore* store) -> std::function<void()> {
        QString error;
        if (store) scheduleStore::claim(*store, id, lastMissedMs, said, {}, &error);
        return {};
    });
    audit(s, {}, said);
    emit changed();
}

void scheduleRunner::startReport(const schedule& s, qint64 runMs)
{
    m_lastRun.insert(s.id, runMs);
    m_lastOutcome.insert(s.id, QStringLiteral("under way"));
    m_claiming.insert(s.id);
    m_center.recorder().withStore(this, [this, s, runMs](eventStore* store) -> std::function<void()> {
        QString error = QStringLiteral("the events file cannot be used");
        QStringList claimed;
        if (store) {
            error.clear();
            claimed = scheduleStore::claim(*store, s.id, runMs, QStringLiteral("under way"),
                                           {{QString::fromLatin1(scheduleStore::reportRow), QString()}}, &error);
        }
        return [this, s, runMs, claimed, error] {
            m_claiming.remove(s.id);
            if (!error.isEmpty()) return reportEnded(s, runMs, "failed: " + error);
            // Sent (or tried) before the program ended: never twice.
            if (claimed.isEmpty()) return;
            if (!m_reportMaker) return reportEnded(s, runMs, QStringLiteral("failed: reports are not made here"));
            m_reportMaker(s, runMs, [self = QPointer<scheduleRunner>(this), s, runMs](const QString& outcome) {
                if (self) self->reportEnded(s, runMs, outcome);
            });
        };
    });
    emit changed();
}

void scheduleRunner::reportEnded(const schedule& s, qint64 runMs, const QString& outcome)
{
    m_lastOutcome.insert(s.id, outcome);
    m_center.recorder().withStore(this, [id = s.id, runMs, outcome](eventStore* store) -> std::function<void()> {
        QString error;
        if (store)
            scheduleStore::finish(*store, id, runMs, outcome,
                                  {{QString::fromLatin1(scheduleStore::reportRow), QStringLiteral("ended")}}, &error);
        return {};
    });
    audit(s, {}, outcome);
    emit changed();
    emit ran(s.id, outcome);
}

void scheduleRunner::start(const schedule& s, qint64 runMs)
{
    if (s.what == schedule::kind::report) return startReport(s, runMs);
    auto r = std::make_shared<run>();
    r->s = s;
    r->runMs = runMs;
    const maintenance::chooser chooses(s.rooms, s.words, s.hosts);
    const qint64 now = nowMs();
    QSet<QString> taken;
    // Once for each room of the list, its host looked up once.
    for (int row = 1; row <= m_list->roomCount(); ++row) {
        const roomObj* room = m_list->room(row);
        if (!room) continue;
        const QString host = room->roomFQDN();
        if (taken.contains(host)) continue;
        taken.insert(host);
        if (!chooses(host, m_list->filterKeyOfHost(host))) continue;
        QString why;
        const maintenanceWindow* w = s.skipMaintenance ? m_center.maintenanceOf(host) : nullptr;
        const qint64 operated = lastOperatedMs(host);
        if (w) why = "in maintenance: " + w->name;
        else if (s.skipInUse && operated >= 0 && now - operated < qint64(s.inUseMinutes) * minuteMs)
            why = QStringLiteral("in use: operated %1 min ago").arg((now - operated) / minuteMs);
        r->rooms.emplace_back(host, why.isEmpty() ? QString() : "skipped: " + why);
    }
    m_lastRun.insert(s.id, runMs);
    m_lastOutcome.insert(s.id, QStringLiteral("under way"));
    m_claiming.insert(s.id);
    m_center.recorder().withStore(this, [this, r](eventStore* store) -> std::function<void()> {
        QString error = QStringLiteral("the events file cannot be used");
        QStringList hosts;
        if (store) {
            error.clear();
            hosts = scheduleStore::claim(*store, r->s.id, r->runMs, QStringLiteral("under way"), r->rooms, &error);
        }
        return [this, r, hosts, error] { claimed(r, hosts, error); };
    });
    emit changed();
}

void scheduleRunner::claimed(const std::shared_ptr<run>& r, const QStringList& hosts, const QString& error)
{
    m_claiming.remove(r->s.id);
    if (!error.isEmpty()) {
        // Nothing claimed, nothing sent: the run is not made up again (the store would refuse
        // it the same way at every look), and says why.
        const QString said = "failed: " + error;
        m_lastOutcome.insert(r->s.id, said);
        audit(r->s, {}, said);
        emit changed();
        return;
    }
    // Every room took this run before (the program ended after its claim): nothing more to say.
    if (hosts.isEmpty() && !r->rooms.empty()) return;
    r->hosts = hosts;
    const QSet<QString> now(hosts.cbegin(), hosts.cend());
    const QString caption = schedules::captionOf(r->s.action);
    std::vector<std::pair<QString, QString>> skippedNow;
    for (const auto& [host, why] : r->rooms) {
        if (!now.contains(host)) continue; // taken before: never twice
        QString said = why;
        roomObj* room = said.isEmpty() && m_list ? m_list->room(host) : nullptr;
        if (said.isEmpty() && !room) said = QStringLiteral("skipped: no longer in the list");
        // The room's own rules first, as the Actions menu asks them: an action the menu
        // would not offer the room now (a projector already off) is not sent.
        if (room && !actionCodeAllowed(oneRoomSelection(*room), r->s.action))
            said = QStringLiteral("skipped: not offered in the room's present state");
        if (!said.isEmpty()) {
            r->skipped << QStringLiteral("%1 (%2)").arg(host, said.mid(9));
            if (why.isEmpty()) skippedNow.emplace_back(host, said);
            continue;
        }
        if (!r->follower) {
            auto* f = new actionFollower(
                [this, weak = std::weak_ptr<run>(r)](const QString&, const QStringList&, const QDateTime&,
                                                     const QString& outcome) {
                    if (const auto alive = weak.lock()) ended(alive, outcome);
                },
                [this] { return m_center.now(); }, this);
            r->follower = f;
        }
        if (const auto it = m_seen.find(host); it != m_seen.end()) it->ownMs = nowMs();
        r->follower->sending(*room);
        sendRoomAction(*m_list, *room, r->s.action, QString());
        r->sent << host;
    }
    // The rooms sent to stay "" in the store until their end is heard: a program that ends
    // first says so of them at its next start.
    if (!skippedNow.empty())
        m_center.recorder().withStore(this, [r, skippedNow](eventStore* store) -> std::function<void()> {
            QString error;
            if (store)
                scheduleStore::finish(*store, r->s.id, r->runMs, QStringLiteral("under way"), skippedNow, &error);
            return {};
        });
    if (!r->follower) return ended(r, QString());
    m_underWay.push_back(r);
    r->follower->sent(caption);
}

void scheduleRunner::ended(const std::shared_ptr<run>& r, const QString& followed)
{
    QStringList parts;
    // The follower says "done" alone when every room's part went through: the line names them.
    if (followed == QLatin1String("done")) parts << "done: " + r->sent.join(QStringLiteral(", "));
    else if (!followed.isEmpty()) parts << followed;
    if (!r->skipped.isEmpty()) parts << "skipped: " + r->skipped.join(QStringLiteral(", "));
    const QString outcome = parts.isEmpty() ? QStringLiteral("no room chosen") : parts.join(QStringLiteral("; "));
    m_lastOutcome.insert(r->s.id, outcome);
    m_center.recorder().withStore(this, [r, outcome](eventStore* store) -> std::function<void()> {
        QString error;
        std::vector<std::pair<QString, QString>> rooms;
        for (const QString& host : r->sent) rooms.emplace_back(host, QStringLiteral("ended"));
        if (store) scheduleStore::finish(*store, r->s.id, r->runMs, outcome, rooms, &error);
        return {};
    });
    audit(r->s, r->hosts, outcome);
    const auto it = std::find(m_underWay.begin(), m_underWay.end(), r);
    if (it != m_underWay.end()) m_underWay.erase(it);
    if (r->follower) r->follower->deleteLater();
    r->follower = nullptr;
    emit changed();
    emit ran(r->s.id, outcome);
}

void scheduleRunner::audit(const schedule& s, const QStringList& hosts, const QString& outcome)
{
    m_center.audit(
        "Schedule " + s.name + ": " +
            (s.what == schedule::kind::report ? schedules::reportCaptionOf(s.action) : schedules::captionOf(s.action)),
        hosts, outcome);
}
