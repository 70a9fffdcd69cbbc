#pragma once
// A timer with the devices' controller semantics: it has an interval and an enabled flag
// of its own, enabling it again restarts the period, and an interval of 0 never fires
// (a QTimer with interval 0 would fire at every pass of the event loop). The enabled flag
// reads True even while an interval of 0 keeps it silent.
#include <QObject>
#include <QTimer>

class engineTimer {
public:
    template <typename F>
    void onExpiry(QObject* context, F f)
    {
        QObject::connect(&t, &QTimer::timeout, context, f);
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
        if (on && m_interval > 0)
            t.start(m_interval);
        else
            t.stop();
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
    QTimer t;
    int m_interval = 0;
    bool m_enabled = false;
};
