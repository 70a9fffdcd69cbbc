#pragma once
// Starting a new worker after one was lost is the program's job, done in one place per
// worker slot (netvoyChannel.h): whoever lost its worker asks that slot's restarter to hear
// when a new one answers, and the restarter tries one start at a time. The other slots'
// workers and their objects are none of its business. A start that fails (the worker's program is missing, will
// not run, or dies before it answers) makes the next try wait longer: 1 s, doubling to
// 60 s. A worker that dies soon after it came up counts as a failed start, so a worker
// that crashes at once cannot drive a restart loop either; the first try after a worker
// that ran for a while goes out at once, so a plain kill is over within about a second.
// While a restart is awaited, and for a moment after a worker failed to start, new
// connection objects that no live worker has room for join the outage (they report
// workerLost at once) instead of each starting a worker of its own.
#include "platform/slicedQueue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <vector>

class QTimer;
class httpClientCls2;

class netvoyRestarter : public QObject {
    Q_OBJECT
public:
    // The restarter of the worker in `slot`, living on the thread that first asks for it
    // (the user-interface thread, where the rooms live).
    static netvoyRestarter& forWorker(int slot);
    // Whether `slot` has an outage in progress: someone waits for a new worker there that
    // has not answered yet. Any thread.
    static bool outage(int slot);
    int slot() const { return m_slot; }

    // Calls back() in the context of `who` once a new worker answers; one wait per `who`
    // (a second call replaces the first); forgotten when `who` is destroyed.
    void whenWorkerBack(QObject* who, std::function<void()> back);
    // Starts tried since the program began, and failed ones (for tests and benchmarks).
    int attempts() const { return m_attempts; }
    // Waiters held: those waiting for the worker and those not yet called back (for tests).
    int waitersHeld() const;
    int failures() const { return m_failuresTotal; }
    // Milliseconds the next start waits after a failure.
    int nextDelayMs() const;

    static constexpr int firstDelayMs = 1000;
    static constexpr int longestDelayMs = 60000;
    // A worker has to answer within this time to count as started.
    static constexpr int answerWithinMs = 15000;
    // A worker lost sooner than this after it answered counts as a failed start.
    static constexpr int stableAfterMs = 10000;

private:
    explicit netvoyRestarter(int slot);
    void schedule();
    void attempt();
    void attemptEnded(bool ok);
    void callBack();

    struct waiter {
        QPointer<QObject> who;
        std::function<void()> back;
        QMetaObject::Connection gone;
    };
    QHash<QObject*, waiter> m_waiting;
    QTimer* m_timer = nullptr;
    QTimer* m_answerGuard = nullptr;
    QPointer<httpClientCls2> m_probe;
    QPointer<httpClientCls2> m_holding; // the last probe that answered, until its rooms are back
    slicedQueue<waiter> m_back;         // waiters being called back
    bool m_callBackPosted = false;
    QElapsedTimer m_sinceUp; // valid once a worker came up through the restarter
    int m_failStreak = 0;
    int m_attempts = 0;
    int m_failuresTotal = 0;
    const int m_slot;
    std::atomic<bool> m_outage{false};
};
