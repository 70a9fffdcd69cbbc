#pragma once
// The event loop of a pool thread. With Qt's own loop every wake-up of a thread cost two
// waits (Qt's poll, which saw only the epoll's descriptor, then the epoll itself) and a
// read of Qt's wake-up handle, and every call posted to the thread wrote that handle,
// busy or not. Here the thread waits in one epoll_wait that covers its sockets, its
// wake-up handle and, as its time-out, its nearest timer; another thread writes the
// wake-up handle only while this one is asleep in that wait, so a busy thread is never
// written to. Posted calls, Qt timers and socket notifiers of the thread work as under
// Qt's loop.
#include "worker/laneEpoll.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>

#include <array>
#include <atomic>
#include <unordered_map>
#include <vector>

class laneLoop final : public QAbstractEventDispatcher {
public:
    laneLoop();
    ~laneLoop() override;

    // A loop without its epoll or its wake-up handle could only spin or sleep through
    // the calls posted to it: its thread must not run (run all the same, it ends the
    // process with why). What could not be made, and why.
    bool ok() const { return m_failure.isEmpty(); }
    const QByteArray& failure() const { return m_failure; }

    // The calling thread's loop, or null where the thread runs another one.
    static laneLoop* here();
    laneEpoll& sockets() { return m_sockets; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    struct timer {
        int id;
        qint64 intervalMs;
        Qt::TimerType type;
        QObject* object;
        qint64 dueNs;
        bool firing;
    };
    std::vector<timer>::iterator findTimer(int id);
    int fireTimers();
    // Milliseconds to the nearest timer, rounded up; -1 with none.
    int nextTimeout() const;
    void watch(int fd);
    int activateNotifiers(int fd, quint32 events);

    laneEpoll m_sockets{false};
    int m_wakeFd = -1;
    QByteArray m_failure;
    // running: awake, no call posted since the pass began; asleep: in the wait, a poster
    // writes the handle; pending: a call was posted, the thread must not go to sleep.
    enum : int { running, asleep, pending };
    std::atomic<int> m_wake{running};
    std::atomic<bool> m_interrupted{false};
    // A thread has a handful of Qt timers (its engine clock's among them): a list will do.
    std::vector<timer> m_timers;
    std::vector<int> m_due;
    std::unordered_map<int, std::array<QSocketNotifier*, 3>> m_notifiers; // read, write, exception
};
