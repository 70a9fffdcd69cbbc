#pragma once
// Where a schedule runner keeps its schedules and claims its runs: the events' store on the
// desktop (scheduleStore, the runner's own keeper), the team's database for a console in a
// team and for the pollers (pgSchedules). The runner's rule and guards are the same over
// either; only where the rows are differs. Every answer comes on the runner's thread,
// through the function given, later or at once; none comes after the keeper is gone.
#include "events/schedule.h"
#include "events/scheduleStore.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class scheduleKeeper {
public:
    // Tells the runner that uses it, which goes back to its own store.
    virtual ~scheduleKeeper()
    {
        if (auto f = std::move(gone)) f();
    }

    using rooms = std::vector<std::pair<QString, QString>>; // host, outcome
    // Reads every schedule and each one's latest run; those of this place's runs whose
    // rooms' end was never heard are said so in the rows (kept::unfinished tells them once).
    virtual void load(std::function<void(std::shared_ptr<scheduleStore::kept> got, QString error)> done) = 0;
    // Whether a change is kept here at once, as the runner holds it (the events' store), or
    // kept where others share it and read back from there (the team's database).
    virtual bool sharesChanges() const { return false; }
    // A change of one schedule: `s` kept (id 0: a new one), or removed (only its id counts);
    // `all` is the set as the runner holds it with the change made (kept here at once).
    // done tells "" once it is kept, else why not.
    virtual void change(const schedule& s, bool removed, const std::vector<schedule>& all,
                        std::function<void(QString why)> done) = 0;
    // "" when this place may change the schedules, else why not in the operator's words.
    virtual QString readOnlyWhy() const { return {}; }
    // Claims a run (scheduleStore::claim): the hosts newly claimed, whether the run's own
    // line was new here, or why nothing was claimed.
    struct claimed {
        QStringList hosts;
        bool runNew = false;
        QString error;
        // A report's run is another place's to send now (a team's pollers: the one that holds
        // the site's duty): nothing claimed; asked again while the run's grace lasts.
        bool elsewhere = false;
    };
    virtual void claim(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms,
                       std::function<void(claimed)> done) = 0;
    // The rooms' ends of a run and the run's outcome.
    virtual void finish(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms) = 0;

    // Set by the runner: the schedules changed elsewhere (another console) and are read again.
    std::function<void()> changedElsewhere;
    std::function<void()> gone;
};
