/*
 * Runs schedules here. It reads them through a keeper and arms a single-shot timer for the nearest
 * run or the check interval. On each check it asks schedules::due which runs to make up or mark
 * missed. A run first claims its rooms through the keeper, so a room is sent a run once even
 * across places and restarts. The claim's answer sends the actions, and an actionFollower watches
 * them until ended records the outcome, finishes the run in the store and audits it. Reports go
 * through startReport and the report maker. Polled room states feed the in-use guard and late
 * rooms. Every keeper answer passes through answer().
 */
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
#include <optional>

namespace {

constexpr qint64 minuteMs = 60 * 1000;
// A room's changes this long after a schedule sent it an action are the action's own (a
// projector warming up after Power On), not someone using the room.
constexpr qint64 ownChangeMs = 5 * minuteMs;

// The local wall time of a UTC instant, to the minute, for the skipped-run text.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The desktop's keeper: the events' store, on its thread.
class storeKeeper : public scheduleKeeper {
public:
    // Each call hands withStore a function that works on the store and returns another function;
    // that returned function, when there is one, carries the answer to done.
    storeKeeper(eventCenter& center, QObject* context) : m_center(center), m_context(context) {}

    // A missing store gives an error and an empty set; the runner's load ignores such an answer
    // and keeps what it holds.
    void load(std::function<void(std::shared_ptr<scheduleStore::kept>, QString)> done) override
    {
        m_center.recorder().withStore(m_context, [done](eventStore* store) -> std::function<void()> {
            auto got = std::make_shared<scheduleStore::kept>();
            QString error;
            if (!store) error = QStringLiteral("the events file cannot be used");
            else scheduleStore::load(*store, *got, &error);
            return [done, got, error] { done(got, error); };
        });
    }

    // The runner already holds the set with the change made, so the whole set is written and done
    // is told "" at once, without waiting for the write, as sharesChanges false says.
    void change(const schedule&, bool, const std::vector<schedule>& all, std::function<void(QString)> done) override
    {
        m_center.recorder().withStore(m_context, [all](eventStore* store) -> std::function<void()> {
            QString error;
            if (store) scheduleStore::write(*store, all, &error);
            return {};
        });
        done({});
    }

    void claim(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms,
               std::function<void(claimed)> done) override
    {
        m_center.recorder().withStore(
            m_context, [id, runMs, outcome, rooms, done](eventStore* store) -> std::function<void()> {
                claimed got;
                // The error is preset and cleared only when the store exists, so a missing store
                // claims nothing and says why.
                got.error = QStringLiteral("the events file cannot be used");
                if (store) {
                    got.error.clear();
                    got.hosts = scheduleStore::claim(*store, id, runMs, outcome, rooms, &got.error, &got.runNew);
                }
                return [done, got] { done(got); };
            });
    }

    // Nothing is answered: the runner does not wait for a finish.
    void finish(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms) override
    {
        m_center.recorder().withStore(m_context,
                                      [id, runMs, outcome, rooms](eventStore* store) -> std::function<void()> {
                                          QString error;
                                          if (store) scheduleStore::finish(*store, id, runMs, outcome, rooms, &error);
                                          return {};
                                      });
    }

private:
    eventCenter& m_center;
    QObject* m_context;
};

} // namespace

// One run under way: its rooms' outcomes as they come.
struct scheduleRunner::run {
    schedule s;
    qint64 runMs = 0;
    std::vector<std::pair<QString, QString>> rooms; // host, "" to send or why it was skipped
    QStringList hosts;                              // those claimed now, in order
    QStringList skipped;                            // "host (why)"
    QStringList sent;
    // Made when the first room is sent; ended hands it to deleteLater, and the runner's destructor
    // deletes those of runs still under way.
    actionFollower* follower = nullptr;
};

// Starts with its own store keeper; setKeeper may put another place's keeper in its stead later.
scheduleRunner::scheduleRunner(eventCenter& center, QObject* parent)
    : QObject(parent),
      m_center(center),
      m_ownKeeper(std::make_unique<storeKeeper>(center, this)),
      m_keeper(m_ownKeeper.get())
{
    // Single-shot: arm starts it again after each check with a freshly computed wait.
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
    // If the recorder already works its signals may not come again, so the first read starts here;
    // m_loaded keeps later signals from reading again.
    if (m_center.recorder().isWorking()) load();
}

scheduleRunner::~scheduleRunner()
{
    // The rooms' ends still awaited are said at the next start, from the store.
    for (const auto& r : m_underWay) delete r->follower;
    // An outside keeper may outlive the runner, so its callbacks into this runner are cleared; the
    // own keeper goes with the runner.
    if (m_keeper != m_ownKeeper.get()) {
        m_keeper->changedElsewhere = nullptr;
        m_keeper->gone = nullptr;
    }
}

// Wraps a keeper callback so it runs only while the runner exists and the keeper asked is still
// the one in use. setKeeper bumps m_keeperTurn, so a load asked at turn 3 that answers after a
// switch to turn 4 does nothing.
template <typename F>
auto scheduleRunner::answer(F f)
{
    return [self = QPointer<scheduleRunner>(this), turn = m_keeperTurn, f = std::move(f)](auto&&... got) {
        if (self && self->m_keeperTurn == turn) f(std::forward<decltype(got)>(got)...);
    };
}

// Null goes back to the own keeper. Whatever the former keeper held or has in flight is dropped,
// and the new keeper is read at once.
void scheduleRunner::setKeeper(scheduleKeeper* keeper)
{
    if (m_keeper) {
        m_keeper->changedElsewhere = nullptr;
        m_keeper->gone = nullptr;
    }
    m_keeper = keeper ? keeper : m_ownKeeper.get();
    ++m_keeperTurn;
    m_keeper->changedElsewhere = [this] { load(); };
    // A destroyed outside keeper calls gone, which brings the runner back to its own keeper.
    if (keeper) keeper->gone = [this] { setKeeper(nullptr); };
    // What the other place held is none of this one's.
    m_loaded = m_loading = false;
    m_schedules.clear();
    m_lastRun.clear();
    m_lastOutcome.clear();
    m_claiming.clear();
    m_tried.clear();
    emit changed();
    load();
}

void scheduleRunner::watchRooms(vistrelObj* list)
{
    disconnect(m_polledLink);
    m_list = list;
    // The states seen belong to the former list, so the in-use guard starts again.
    m_seen.clear();
    if (list) m_polledLink = connect(list, &vistrelObj::polled, this, &scheduleRunner::polled);
    arm();
}

void scheduleRunner::setCheckMs(int ms)
{
    // At least 1 ms, so the timer never gets a zero or negative interval.
    m_checkMs = std::max(1, ms);
    arm();
}

qint64 scheduleRunner::nowMs() const { return m_center.now().toMSecsSinceEpoch(); }

// Keeps per host the last power, input and volume seen and when someone last changed them; the
// first sight of a host only records its state.
void scheduleRunner::polled(roomObj& room, roomNews)
{
    if (!room.dataIsValid) return;
    const auto it = m_seen.find(room.roomFQDN());
    if (it == m_seen.end()) {
        m_seen.insert(room.roomFQDN(), {room.projectorPower(), room.currentSelection(), room.volumeLevel()});
        // A room come into the list answers: a run in its grace is offered to it now.
        if (m_lateRooms && !m_lateLook) {
            m_lateLook = true;
            QTimer::singleShot(0, this, [this] {
                m_lateLook = false;
                check();
            });
        }
        return;
    }
    if (it->power == room.projectorPower() && it->input == room.currentSelection() && it->volume == room.volumeLevel())
        return;
    it->power = room.projectorPower();
    it->input = room.currentSelection();
    it->volume = room.volumeLevel();
    const qint64 now = nowMs();
    // Changes within ownChangeMs of a schedule's send are the send's own and do not count as use:
    // sent at 22:00, a change at 22:03 leaves changedMs as it was, one at 22:06 sets it.
    if (it->ownMs < 0 || now - it->ownMs >= ownChangeMs) it->changedMs = now;
}

qint64 scheduleRunner::lastOperatedMs(const QString& host) const { return m_seen.value(host).changedMs; }

void scheduleRunner::load()
{
    if (m_loading) {
        m_loadAgain = true; // a change heard while reading may not be in what comes
        return;
    }
    m_loading = true;
    m_loadAgain = false;
    m_keeper->load(answer([this](std::shared_ptr<scheduleStore::kept> got, const QString& error) {
        m_loading = false;
        // An answer read while a change was heard may lack that change, so it is dropped and the
        // set is read again.
        if (m_loadAgain) return load();
        if (!error.isEmpty() || !got) return;
        m_schedules = std::move(got->schedules);
        // A run this place started is its latest, whatever a slower read says.
        for (auto it = got->lastRun.cbegin(); it != got->lastRun.cend(); ++it)
            if (it.value() >= m_lastRun.value(it.key(), std::numeric_limits<qint64>::min())) {
                m_lastRun.insert(it.key(), it.value());
                m_lastOutcome.insert(it.key(), got->lastOutcome.value(it.key()));
            }
        m_loaded = true;
        // The runs the program left before their rooms' end: said now, never run again.
        for (auto it = got->unfinished.cbegin(); it != got->unfinished.cend(); ++it)
            for (const schedule& s : m_schedules)
                if (s.id == it.key()) {
                    // A report has a single pseudo-room row, so no hosts are named; an action's
                    // text names the rooms whose end was never heard.
                    if (s.what == schedule::kind::report)
                        audit(s, {}, QStringLiteral("failed: the program ended before the report was sent"));
                    else
                        audit(s, it.value(),
                              "failed: the program ended before the rooms' end was heard: " +
                                  it.value().join(QStringLiteral(", ")));
                }
        emit loaded();
        emit changed();
        // A check right after reading makes up any run already due.
        check();
    }));
}

void scheduleRunner::readShared()
{
    // Only a shared keeper can hold changes this runner has not seen; the own keeper's set is
    // already the one held.
    if (m_keeper->sharesChanges()) load();
}

QString scheduleRunner::keep(schedule s)
{
    // Stamped before the check: check() ignores runs before s.changed, so a schedule made or
    // changed at 10:05 does not make up its 10:00 run.
    s.author = m_center.author();
    s.changed = m_center.now();
    if (const QString why = schedules::check(s); !why.isEmpty()) return why;
    if (const QString why = m_keeper->readOnlyWhy(); !why.isEmpty()) return why;
    if (!m_loaded)
        return m_keeper->sharesChanges()
                   ? QStringLiteral("The schedules are not read yet from the team's database.")
                   : QStringLiteral("The schedules are not read yet: the events file cannot be used now.");
    const auto it =
        std::find_if(m_schedules.begin(), m_schedules.end(), [&s](const schedule& o) { return o.id == s.id; });
    // An id unknown to the set held is treated as a new schedule and numbered afresh.
    const bool added = s.id <= 0 || it == m_schedules.end();
    if (added && m_schedules.size() >= size_t(scheduleStore::maxSchedules))
        return QStringLiteral("At most %1 schedules are kept.").arg(scheduleStore::maxSchedules);
    // The set held stays as it was until the shared place's set is read again; the audit waits for
    // that place's answer.
    if (m_keeper->sharesChanges()) {
        // Numbered and read back by the place that shares them.
        if (added) s.id = 0;
        m_keeper->change(s, false, m_schedules, answer([this, s](const QString& why) {
                             if (why.isEmpty())
                                 changeKept(s, s.id == 0 ? QStringLiteral("Schedule added")
                                                         : QStringLiteral("Schedule changed"));
                             else emit refused(why);
                         }));
        return {};
    }
    if (added) {
        // A new id is one above the highest held: ids 1, 4 and 7 give 8.
        qint64 last = 0;
        for (const schedule& o : m_schedules) last = std::max(last, o.id);
        s.id = last + 1;
        m_schedules.push_back(s);
    } else {
        *it = s;
    }
    // The own keeper tells done at once with "", so its answer is ignored.
    m_keeper->change(s, false, m_schedules, [](const QString&) {});
    changeKept(s, added ? QStringLiteral("Schedule added") : QStringLiteral("Schedule changed"));
    // Armed again so a new or moved time is timed from now.
    arm();
    return {};
}

void scheduleRunner::changeKept(const schedule& s, const QString& action)
{
    // A schedule choosing hosts names them in the audit; one choosing by words gives its words as
    // the single entry.
    m_center.audit(action, s.rooms == maintenanceWindow::choice::hosts ? s.hosts : QStringList{s.words},
                   s.name + ": " + schedules::whatOf(s) + ", " + schedules::describeWhen(s));
    emit changed();
}

bool scheduleRunner::remove(qint64 id)
{
    const auto it =
        std::find_if(m_schedules.begin(), m_schedules.end(), [id](const schedule& o) { return o.id == id; });
    // False for an unknown id or a place that may not change schedules. The shared path returns
    // true before the keeper answers, and a refusal comes later through refused.
    if (it == m_schedules.end() || !m_keeper->readOnlyWhy().isEmpty()) return false;
    const schedule gone = *it;
    if (m_keeper->sharesChanges()) {
        m_keeper->change(gone, true, m_schedules, answer([this, gone](const QString& why) {
                             if (why.isEmpty()) changeKept(gone, QStringLiteral("Schedule removed"));
                             else emit refused(why);
                         }));
        return true;
    }
    m_schedules.erase(it);
    m_lastRun.remove(id);
    m_lastOutcome.remove(id);
    m_keeper->change(gone, true, m_schedules, [](const QString&) {});
    changeKept(gone, QStringLiteral("Schedule removed"));
    return true;
}

scheduleRunner::status scheduleRunner::statusOf(const schedule& s) const
{
    status st;
    st.lastRunMs = m_lastRun.value(s.id, -1);
    st.lastOutcome = m_lastOutcome.value(s.id);
    // The next run counts from the later of now and the last run, so a run made up late is not
    // shown as still to come.
    st.nextRunMs = schedules::nextRun(s, std::max(nowMs(), st.lastRunMs));
    return st;
}

void scheduleRunner::arm()
{
    // Waits until the nearest next run of any schedule, never longer than m_checkMs nor shorter
    // than 1 ms: with a 60000 ms interval and a run due in 12 s the timer gets 12000.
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
    // Needs the schedules read, a list of rooms, and m_runsHere saying this place runs them.
    if (m_loaded && m_list && m_runsHere()) {
        const qint64 now = nowMs();
        for (const schedule& s : m_schedules) {
            // A schedule whose claim is still awaited is passed over so one run is not claimed
            // twice; reports wait for m_reportsHere.
            if (m_claiming.contains(s.id) || (s.what == schedule::kind::report && !m_reportsHere)) continue;
            // A run before the schedule was made or changed is none of its own.
            const qint64 after =
                std::max(m_lastRun.value(s.id, std::numeric_limits<qint64>::min()), s.changed.toMSecsSinceEpoch());
            const schedules::dueRuns d = schedules::due(s, after, now);
            // Missed runs first: skipMissed moves the last run to the last missed one, and start
            // then moves it on to the run made up.
            if (d.missed > 0) skipMissed(s, d.missed, d.lastMissedMs);
            if (d.runMs >= 0) start(s, d.runMs);
            else if (m_lateRooms) startLate(s, now);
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
    // Recording the last missed run as the last run keeps the same runs from being counted as
    // missed at the next check.
    m_lastRun.insert(s.id, lastMissedMs);
    m_lastOutcome.insert(s.id, said);
    // Said once, by the place whose claim of the run was first.
    m_keeper->claim(s.id, lastMissedMs, said, {}, answer([this, s, said](const scheduleKeeper::claimed& got) {
                        if (got.runNew) audit(s, {}, said);
                    }));
    emit changed();
}

void scheduleRunner::startReport(const schedule& s, qint64 runMs)
{
    // The former last run and outcome are kept so that a run that turns out to be another place's
    // can be put back as it was.
    const auto before = m_lastRun.constFind(s.id);
    const std::optional<std::pair<qint64, QString>> was =
        before == m_lastRun.cend() ? std::nullopt : std::optional(std::pair(before.value(), m_lastOutcome.value(s.id)));
    m_lastRun.insert(s.id, runMs);
    m_lastOutcome.insert(s.id, QStringLiteral("under way"));
    m_claiming.insert(s.id);
    m_keeper->claim(
        s.id, runMs, QStringLiteral("under way"), {{QString::fromLatin1(scheduleStore::reportRow), QString()}},
        answer([this, s, runMs, was](const scheduleKeeper::claimed& got) {
            m_claiming.remove(s.id);
            if (got.elsewhere) {
                // Not this place's to send: due again at the next look, in case the one that
                // holds the duty is lost within the grace.
                if (was) {
                    m_lastRun.insert(s.id, was->first);
                    m_lastOutcome.insert(s.id, was->second);
                } else {
                    m_lastRun.remove(s.id);
                    m_lastOutcome.remove(s.id);
                }
                return emit changed();
            }
            if (!got.error.isEmpty()) return reportEnded(s, runMs, "failed: " + got.error);
            // Sent (or tried) before the program ended: never twice.
            if (got.hosts.isEmpty()) return;
            if (!m_reportMaker) return reportEnded(s, runMs, QStringLiteral("failed: reports are not made here"));
            m_reportMaker(s, runMs,
                          answer([this, s, runMs](const QString& outcome) { reportEnded(s, runMs, outcome); }));
        }));
    emit changed();
}

// Records the outcome, marks the report row ended in the keeper, audits it and tells listeners.
void scheduleRunner::reportEnded(const schedule& s, qint64 runMs, const QString& outcome)
{
    m_lastOutcome.insert(s.id, outcome);
    m_keeper->finish(s.id, runMs, outcome, {{QString::fromLatin1(scheduleStore::reportRow), QStringLiteral("ended")}});
    audit(s, {}, outcome);
    emit changed();
    emit ran(s.id, outcome);
}

void scheduleRunner::startLate(const schedule& s, qint64 now)
{
    // Only actions have late rooms, and only for a last run made after the schedule's change and
    // still within its grace.
    if (s.what != schedule::kind::action) return;
    const qint64 runMs = m_lastRun.value(s.id, -1);
    if (runMs < 0 || runMs < s.changed.toMSecsSinceEpoch() || now - runMs > qint64(s.graceMinutes) * minuteMs) return;
    const auto tried = m_tried.constFind(s.id);
    QSet<QString> late;
    const maintenance::chooser chooses(s.rooms, s.words, s.hosts);
    for (int row = 1; row <= m_list->roomCount(); ++row) {
        const roomObj* room = m_list->room(row);
        if (!room) continue;
        const QString host = room->roomFQDN();
        // Offered once it has answered: before, no action is offered it.
        if (!room->dataIsValid || (tried != m_tried.cend() && tried->first == runMs && tried->second.contains(host)))
            continue;
        if (chooses(host, m_list->filterKeyOfHost(host))) late.insert(host);
    }
    // Passing the late hosts as `only` makes start leave out every other room of the list.
    if (!late.isEmpty()) start(s, runMs, late);
}

// Builds the run's rooms from the list, marking those skipped for maintenance or recent use, notes
// them as tried for this run, and claims them; sending waits for the claim's answer.
void scheduleRunner::start(const schedule& s, qint64 runMs, const QSet<QString>& only)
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
        // taken keeps a host met in several rows to one entry.
        if (taken.contains(host) || (!only.isEmpty() && !only.contains(host))) continue;
        // A room that has not answered yet (just come to this poller) is offered the run
        // once it has, within the grace, as a late room.
        if (m_lateRooms && !room->dataIsValid) continue;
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
    auto& tried = m_tried[s.id];
    // The rooms tried start afresh when the run differs from the last one noted.
    if (tried.first != runMs) tried = {runMs, {}};
    for (const auto& room : r->rooms) tried.second.insert(room.first);
    // Late rooms join a run already recorded, so only a full run moves the last run and sets
    // "under way".
    if (only.isEmpty()) {
        m_lastRun.insert(s.id, runMs);
        m_lastOutcome.insert(s.id, QStringLiteral("under way"));
    }
    m_claiming.insert(s.id);
    m_keeper->claim(s.id, runMs, QStringLiteral("under way"), r->rooms,
                    answer([this, r](const scheduleKeeper::claimed& got) { claimed(r, got); }));
    emit changed();
}

void scheduleRunner::claimed(const std::shared_ptr<run>& r, const scheduleKeeper::claimed& got)
{
    // Only the hosts this claim took are sent; those taken by an earlier claim of the same run are
    // passed over below.
    const QStringList& hosts = got.hosts;
    const QString& error = got.error;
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
        // The room is looked up only when nothing has skipped it so far.
        roomObj* room = said.isEmpty() && m_list ? m_list->room(host) : nullptr;
        if (said.isEmpty() && !room) said = QStringLiteral("skipped: no longer in the list");
        // The room's own rules first, as the Actions menu asks them: an action the menu
        // would not offer the room now (a projector already off) is not sent.
        if (room && !actionCodeAllowed(oneRoomSelection(*room), r->s.action))
            said = QStringLiteral("skipped: not offered in the room's present state");
        if (!said.isEmpty()) {
            // mid(9) drops the "skipped: " prefix, nine characters, so the entries read "host (in
            // use: operated 3 min ago)".
            r->skipped << QStringLiteral("%1 (%2)").arg(host, said.mid(9));
            // Skips decided now are finished here; rooms skipped before the claim went to the
            // keeper with their reason already.
            if (why.isEmpty()) skippedNow.emplace_back(host, said);
            continue;
        }
        if (!r->follower) {
            // The callback holds the run weakly, so a run already ended and dropped is not ended
            // again.
            auto* f = new actionFollower(
                [this, weak = std::weak_ptr<run>(r)](const QString&, const QStringList&, const QDateTime&,
                                                     const QString& outcome) {
                    if (const auto alive = weak.lock()) ended(alive, outcome);
                },
                [this] { return m_center.now(); }, this);
            r->follower = f;
        }
        // ownMs marks the send so polled does not take the room's own response for someone using
        // it.
        if (const auto it = m_seen.find(host); it != m_seen.end()) it->ownMs = nowMs();
        r->follower->sending(*room);
        sendRoomAction(*m_list, *room, r->s.action, QString());
        r->sent << host;
    }
    // The rooms sent to stay "" in the store until their end is heard: a program that ends
    // first says so of them at its next start.
    if (!skippedNow.empty()) m_keeper->finish(r->s.id, r->runMs, QStringLiteral("under way"), skippedNow);
    // No room was sent, so the run ends at once with its skips alone.
    if (!r->follower) return ended(r, QString());
    m_underWay.push_back(r);
    // The follower is told the caption only after every room of the run has been sent.
    r->follower->sent(caption);
}

// Sent rooms a and b followed "done" with c skipped give "done: a, b; skipped: c (in use: operated
// 3 min ago)"; no parts at all gives "no room chosen".
void scheduleRunner::ended(const std::shared_ptr<run>& r, const QString& followed)
{
    QStringList parts;
    // The follower says "done" alone when every room's part went through: the line names them.
    if (followed == QLatin1String("done")) parts << "done: " + r->sent.join(QStringLiteral(", "));
    else if (!followed.isEmpty()) parts << followed;
    if (!r->skipped.isEmpty()) parts << "skipped: " + r->skipped.join(QStringLiteral(", "));
    const QString outcome = parts.isEmpty() ? QStringLiteral("no room chosen") : parts.join(QStringLiteral("; "));
    m_lastOutcome.insert(r->s.id, outcome);
    std::vector<std::pair<QString, QString>> rooms;
    // Only the rooms sent are marked ended; skipped ones were finished when the claim came back.
    for (const QString& host : r->sent) rooms.emplace_back(host, QStringLiteral("ended"));
    m_keeper->finish(r->s.id, r->runMs, outcome, rooms);
    audit(r->s, r->hosts, outcome);
    const auto it = std::find(m_underWay.begin(), m_underWay.end(), r);
    if (it != m_underWay.end()) m_underWay.erase(it);
    // deleteLater rather than delete, as ended may be running inside the follower's own callback.
    if (r->follower) r->follower->deleteLater();
    r->follower = nullptr;
    emit changed();
    emit ran(r->s.id, outcome);
}

// The audit line's action names the schedule and its action or report caption.
void scheduleRunner::audit(const schedule& s, const QStringList& hosts, const QString& outcome)
{
    m_center.audit(
        "Schedule " + s.name + ": " +
            (s.what == schedule::kind::report ? schedules::reportCaptionOf(s.action) : schedules::captionOf(s.action)),
        hosts, outcome);
}
