#pragma once
// A timer with the devices' controller semantics: it has an interval and an enabled flag
// of its own, enabling it again restarts the period, and an interval of 0 never fires
// (a QTimer with interval 0 would fire at every pass of the event loop). The enabled flag
// reads True even while an interval of 0 keeps it silent.
// Thousands of objects share a pool thread, each with timers that the engine restarts
// several times per request; in the thread's own timer list every start and stop is a
// linear search. So the timers of a thread share one clock driven by a single timer. Its
// deadlines wait in one queue per interval: a start made later with the same interval
// ends later, so each queue is in order by itself, a start is an append and an expiry
// a look at the fronts, whatever the number of timers waiting (a heap of deadlines cost
// each a climb through tens of thousands). A timer's state the clock looks at sits in
// the clock's own arrays by the timer's slot: an entry of a timer stopped or started
// again since is passed over without a look at the timer, and a periodic timer's next
// period is the clock's own work too. A running timer restarted keeps its entry and only
// its deadline moves on: an object's watchdog is restarted at its every call, and an entry
// per restart filled the clock with ten seconds' worth of entries left behind. An entry
// that comes up before its timer's deadline waits for it in a heap of its own, which holds
// about one entry per watchdog and interval.
// A poll of a room stops and starts several timers of its object, each time after the
// thread has served thousands of other objects: each look at a timer or at its slot is
// a fetch from memory. So a timer is 16 bytes (an object's five share two cache lines),
// and what a stop or a check of an entry reads, a slot's serial, 4 bytes.
#include <QObject>

#include <functional>

class engineClock;

class engineTimer {
public:
    engineTimer();
    ~engineTimer();
    engineTimer(const engineTimer&) = delete;
    engineTimer& operator=(const engineTimer&) = delete;

    // f runs on the timer's thread at each expiry; context owns the timer, and with it
    // goes every expiry still to come.
    template <typename F>
    void onExpiry([[maybe_unused]] QObject* context, F f)
    {
        setExpiry(std::function<void()>(std::move(f)));
    }
    void setInterval(int ms)
    {
        m_interval = ms;
        if (m_enabled) setEnabled(true);
    }
    int interval() const { return m_interval; }
    void setEnabled(bool on);
    bool enabled() const { return m_enabled != 0; }
    // Disabled and enabled again: the period starts anew.
    void restart();
    // Enabled with an interval that will actually fire.
    bool armed() const { return m_enabled && m_interval > 0; }

    // Deadlines the calling thread's clock has compared or moved so far, for the tests:
    // what starts and expiries cost it.
    static qint64 clockWork();
    // Entries waiting in the calling thread's clock, live or left behind, for the tests.
    static qint64 clockEntries();

private:
    friend class engineClock;
    // Kept by the clock beside its other timers' (looked at only when the timer fires),
    // so that a timer's state is small and an object's timers share a few cache lines.
    void setExpiry(std::function<void()> f);

    engineClock* m_clock = nullptr;
    quint32 m_slot : 31 = 0; // this timer's place in its thread's clock
    quint32 m_enabled : 1 = 0;
    int m_interval = 0;
};
