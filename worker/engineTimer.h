#pragma once
// A timer with the devices' controller semantics: it has an interval and an enabled flag
// of its own, enabling it again restarts the period, and an interval of 0 never fires
// (a QTimer with interval 0 would fire at every pass of the event loop). The enabled flag
// reads True even while an interval of 0 keeps it silent.
// The engine disables and restarts its timers several times per request; thousands of
// objects share a pool thread and its one timer list, where every start and stop is a
// search. So a restart only moves the deadline: the running timer, when it fires early
// for that deadline, sets itself for the rest; a disabled timer just stays quiet when it
// fires. What the owner sees is the same, within the timer's usual 5% of slack.
#include <QObject>
#include <QTimer>

#include <chrono>

class engineTimer {
public:
    template <typename F>
    void onExpiry(QObject* context, F f)
    {
        QObject::connect(&t, &QTimer::timeout, context, [this, f] {
            if (expired()) f();
        });
    }
    void setInterval(int ms)
    {
        m_interval = ms;
        if (m_enabled) setEnabled(true);
    }
    int interval() const { return m_interval; }
    void setEnabled(bool on)
    {
        m_enabled = on;
        if (!on || m_interval <= 0) return; // a running timer finds out when it fires
        const qint64 now = nowMs();
        m_dueAt = now + m_interval;
        if (t.isActive() && m_firesAt <= m_dueAt) return;
        arm(now, m_interval);
    }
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
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void arm(qint64 now, qint64 ms)
    {
        m_firesAt = now + ms;
        t.start(int(ms));
    }
    // At the timer's expiry: whether the owner's period has really ended.
    bool expired()
    {
        if (!armed()) {
            t.stop();
            return false;
        }
        const qint64 now = nowMs();
        const qint64 left = m_dueAt - now;
        // Coarse timers fire up to 5% early; that is on time.
        if (left > (m_interval >= 20 ? m_interval / 20 : 0)) {
            arm(now, left);
            return false;
        }
        m_dueAt = now + m_interval;
        if (t.interval() != m_interval) arm(now, m_interval);
        else m_firesAt = now + m_interval;
        return true;
    }

    QTimer t;
    int m_interval = 0;
    bool m_enabled = false;
    qint64 m_dueAt = 0;
    qint64 m_firesAt = 0;
};
