#pragma once
// A timer with the devices' controller semantics: it has an interval and an enabled flag
// of its own, enabling it again restarts the period, and an interval of 0 never fires
// (a QTimer with interval 0 would fire at every pass of the event loop). The enabled flag
// reads True even while an interval of 0 keeps it silent.
// Thousands of objects share a pool thread, each with timers that the engine restarts
// several times per request; in the thread's own timer list every start and stop is a
// linear search. So the timers of a thread share one clock (a heap of deadlines driven
// by a single timer), and a restart only moves the deadline: an entry that comes due
// early for it is put back for the rest. An entry names its timer by a slot of the clock,
// not by a key to look up: tens of thousands of timers come due each second.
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
        m_onExpiry = std::move(f);
    }
    void setInterval(int ms)
    {
        m_interval = ms;
        if (m_enabled) setEnabled(true);
    }
    int interval() const { return m_interval; }
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    // Disabled and enabled again: the period starts anew.
    void restart()
    {
        setEnabled(false);
        setEnabled(true);
    }
    // Enabled with an interval that will actually fire.
    bool armed() const { return m_enabled && m_interval > 0; }

private:
    friend class engineClock;
    // The clock's entry for this timer came due; returns whether the owner's period ended.
    bool due(qint64 now);

    quint64 m_key = 0; // this timer's slot in its thread's clock, and the slot's generation
    engineClock* m_clock = nullptr;
    std::function<void()> m_onExpiry;
    int m_interval = 0;
    bool m_enabled = false;
    qint64 m_dueAt = 0;    // when the owner's period ends
    qint64 m_entryAt = -1; // when the clock's entry for it comes due (-1: none)
};
