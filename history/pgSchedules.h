#pragma once
// A site's schedules in the team's database (vistrel.schedules) and their runs
// (vistrel.schedule_runs), read and written off the window's thread: the keeper of a
// console's schedule runner (which edits them, in its login's name, and runs none) and of a
// poller's (which runs them on the rooms it serves). A run is claimed room by room in one
// statement whose key is (schedule, run, host): whichever poller serves a room, after a
// restart or a failover, the room takes the run once.
//
// A connection of its own listens on vistrel_team: on "SITE schedules" and after every
// (re)connection the runner is told to read them again: at most scheduleStore::maxSchedules,
// the oldest first, as many as their words, hosts and recipients fit in maxListBytes in all.
#include "events/scheduleKeeper.h"
#include "platform/workThread.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class pgSchedules : public QObject, public scheduleKeeper {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile; // pgConnectionFile
        QString site;
        // A poller's runs: its rooms' runs it claimed before it stopped are said at its start.
        bool runsHere = false;
        qint64 maxListBytes = 16 * 1024 * 1024;
        int retryMs = 1000, maxRetryMs = 30000;
    };

    explicit pgSchedules(settings s, QObject* parent = nullptr);
    ~pgSchedules() override; // ends the work thread within its bound

    void start();
    bool isReachable() const { return m_reachable; }

    void load(std::function<void(std::shared_ptr<scheduleStore::kept>, QString)> done) override;
    bool sharesChanges() const override { return true; }
    void change(const schedule& s, bool removed, const std::vector<schedule>& all,
                std::function<void(QString)> done) override;
    QString readOnlyWhy() const override;
    void claim(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms,
               std::function<void(claimed)> done) override;
    void finish(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms) override;

signals:
    // The database came into reach or went out of it (why), told once per change.
    void reachChanged(bool reachable, const QString& why);

private:
    struct worker;
    void reached(bool ok, const QString& why);
    void post(std::function<void(worker&)> job);

    settings m_settings;
    bool m_mayChange = false;
    bool m_reachable = false, m_told = false;
    QString m_unreachable;
    std::shared_ptr<worker> m_worker;
    std::unique_ptr<platform::workThread> m_thread;
};
