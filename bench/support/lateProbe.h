#pragma once
// How late the user-interface thread gets to a 10 ms timer: the benchmarks' measure of a
// window that stays responsive.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace benchsupport {

struct lateness {
    double p50 = 0, p99 = 0, max = 0; // ms
};

inline lateness summarise(std::vector<double> late)
{
    lateness l;
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        l.p50 = late[late.size() / 2];
        l.p99 = late[std::min(late.size() - 1, size_t(double(late.size()) * 0.99))];
        l.max = late.back();
    }
    return l;
}

// A 10 ms probe on the user-interface thread: how late the thread gets to it.
class probe {
public:
    probe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) {
                m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - 10.0));
                if (m_late.back() > 50) m_stalls.push_back({double(m_last) / 1e6, m_late.back()});
            }
            m_last = now;
            if (onTick) onTick();
        });
    }
    void start()
    {
        m_late.clear();
        m_late.reserve(4096);
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    // Stops; the gap to the end counts too (a thread that never got back was late all along).
    std::vector<double> stop()
    {
        m_timer.stop();
        const qint64 end = m_clock.nsecsElapsed();
        m_late.push_back(std::max(0.0, double(end - std::max<qint64>(m_last, 0)) / 1e6 - 10.0));
        return std::move(m_late);
    }
    std::function<void()> onTick;
    // Ticks more than 50 ms late: when the wait began (ms after start) and how late.
    std::vector<std::pair<double, double>> m_stalls;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_late;
};

} // namespace benchsupport
