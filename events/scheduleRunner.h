#pragma once
// The desktop's schedules at work: kept in the events' store (scheduleStore), looked at
// when a run is due (by the event centre's clock, which tests set) and carried out on the
// rooms of the list they choose, each room through the path the Actions menu takes for it
// (sendRoomAction: the room's own rules decide). Guards leave alone the rooms in
// maintenance and the rooms in use: operated (their power, input or volume changed, as
// their polls showed) within the schedule's minutes. A run is claimed in the store, room by
// room, before anything goes out, so no room takes it twice, a restart between included;
// each run is a line of the audit trail with every room's outcome.
#include "events/schedule.h"
#include "events/scheduleKeeper.h"

#include <QHash>
#include <QPointer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class eventCenter;
class roomObj;
class vistrelObj;
enum class roomNews;

class scheduleRunner : public QObject {
    Q_OBJECT
public:
    // The centre's store, clock, maintenance and audit trail; its store must be started.
    explicit scheduleRunner(eventCenter& center, QObject* parent = nullptr);
    ~scheduleRunner() override;

    // Where the schedules are kept and their runs claimed (nullptr: the centre's store, as at
    // the start); read again from there. The keeper outlives its use here.
    void setKeeper(scheduleKeeper* keeper);
    // "" when the schedules may be changed here, else why not (a viewer's login in a team).
    QString readOnlyWhy() const { return m_keeper->readOnlyWhy(); }
    // Rooms that come into the list within a run's grace (moved here from a poller that
    // stopped) take the run too, unless another place's claim had them: a poller's rooms.
    void setLateRooms(bool late) { m_lateRooms = late; }
    // Whether report schedules are sent from here; when not, they are left alone (not
    // claimed, not said), for another place to send.
    void setReportsHere(bool here) { m_reportsHere = here; }
    // The rooms the schedules choose from (nullptr: none; nothing runs).
    void watchRooms(vistrelObj* list);
    // Whether runs are carried out here now (a console's rooms are its pollers': not here).
    // While not, due runs wait: those beyond their grace when it ends are skipped and said.
    void setRunsHere(std::function<bool()> here) { m_runsHere = std::move(here); }
    // How often the due runs are looked for at the latest (the clock may jump; tests set it short).
    void setCheckMs(int ms);
    // Who makes and sends a report schedule's report: called once per run claimed, with
    // the run's time; it calls done with the outcome ("sent to ..." or "failed: why") once,
    // later or at once. Without one, a report run fails and says so.
    using reportMaker = std::function<void(const schedule& s, qint64 runMs, std::function<void(QString)> done)>;
    void setReportMaker(reportMaker maker) { m_reportMaker = std::move(maker); }

    // The schedules were read from the store.
    bool isLoaded() const { return m_loaded; }
    const std::vector<schedule>& all() const { return m_schedules; }
    // A change made here (id 0 adds under a new number): kept, written in the store, a line of
    // the audit trail. "" when kept, else why not; a keeper that shares its changes tells
    // later, through refused, when it did not take one.
    QString keep(schedule s);
    bool remove(qint64 id);

    // A schedule's last run (UTC ms, -1 none; its outcome) and its next (-1 none).
    struct status {
        qint64 lastRunMs = -1;
        QString lastOutcome;
        qint64 nextRunMs = -1;
    };
    status statusOf(const schedule& s) const;
    // Runs whose rooms' ends are still awaited.
    int runsUnderWay() const { return int(m_underWay.size()); }
    // Looks for due runs now.
    void check();
    // Reads the schedules and their latest runs again from a keeper that shares them (the
    // runs of other places are not told as they happen); nothing with the runner's own store.
    void readShared();

    // When the room was last operated (ms): its power, input or volume changed, as its polls
    // showed, not by a schedule's own action; -1 when no such change was seen in this run.
    qint64 lastOperatedMs(const QString& host) const;

signals:
    void loaded();
    void changed();
    // A run's line is written (its outcome as the audit trail has it).
    void ran(qint64 id, const QString& outcome);
    // A change the keeper did not take (why, in its words).
    void refused(const QString& why);

private:
    struct run;
    void load();
    void arm();
    void polled(roomObj& room, roomNews news);
    void skipMissed(const schedule& s, int missed, qint64 lastMissedMs);
    void start(const schedule& s, qint64 runMs, const QSet<QString>& only = {});
    // Rooms of the list that came after the run in its grace take it (setLateRooms).
    void startLate(const schedule& s, qint64 now);
    void changeKept(const schedule& s, const QString& action);
    void startReport(const schedule& s, qint64 runMs);
    void reportEnded(const schedule& s, qint64 runMs, const QString& outcome);
    void claimed(const std::shared_ptr<run>& r, const scheduleKeeper::claimed& got);
    // The keeper's answer, dropped when the keeper changed since the ask or the runner is gone.
    template <typename F>
    auto answer(F f);
    void ended(const std::shared_ptr<run>& r, const QString& followed);
    void audit(const schedule& s, const QStringList& hosts, const QString& outcome);
    qint64 nowMs() const;

    eventCenter& m_center;
    std::unique_ptr<scheduleKeeper> m_ownKeeper;
    scheduleKeeper* m_keeper = nullptr;
    quint64 m_keeperTurn = 0;
    bool m_lateRooms = false, m_reportsHere = true, m_lateLook = false;
    // Of each schedule, its latest run started here and the hosts it was offered to.
    QHash<qint64, std::pair<qint64, QSet<QString>>> m_tried;
    vistrelObj* m_list = nullptr;
    QMetaObject::Connection m_polledLink;
    std::function<bool()> m_runsHere = [] { return true; };
    reportMaker m_reportMaker;
    std::vector<schedule> m_schedules;
    QHash<qint64, qint64> m_lastRun;
    QHash<qint64, QString> m_lastOutcome;
    QSet<qint64> m_claiming; // schedules whose claim is on its way to the store
    std::vector<std::shared_ptr<run>> m_underWay;
    // Each room's power, input and volume as last polled, and when they last changed.
    struct seen {
        qint32 power = 0;
        qint16 input = 0, volume = 0;
        qint64 changedMs = -1;
        qint64 ownMs = -1; // when a schedule last sent the room an action
    };
    QHash<QString, seen> m_seen;
    QTimer m_timer;
    int m_checkMs = 20000;
    bool m_loaded = false;
    bool m_loading = false, m_loadAgain = false;
};
