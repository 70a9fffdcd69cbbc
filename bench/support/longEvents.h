#pragma once
// Names what held the user-interface thread up: the bench's application times every event
// it hands out on that thread (the outermost only), and keeps those that took longer than
// asked while recording: when each began (ms after recording began), how long it took, its
// type and its receiver (a timer's or a queued call's receiver named with its parent, which
// is the object that owns the timer or asked for the call).
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <ctime>
#include <vector>

namespace benchsupport {

class timedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct longEvent {
        double at = 0, ms = 0;
        double cpuMs = 0;   // the thread's own CPU time in it: the rest it waited for a CPU
        qint64 counted = 0; // what `count` grew by in it
        QByteArray what;
    };
    // Keeps the events longer than thresholdMs from now on (0: keeps none).
    void record(double thresholdMs)
    {
        m_thresholdNs = qint64(thresholdMs * 1e6);
        m_long.clear();
        m_clock.start();
    }
    // Read before and after each event while recording (e.g. the messages a console took).
    std::function<qint64()> count;
    std::vector<longEvent> stopRecording()
    {
        m_thresholdNs = 0;
        return std::move(m_long);
    }
    void print(const char* phase, const std::vector<longEvent>& events) const
    {
        for (const longEvent& e : events)
            std::fprintf(stderr, "%s: event at %.0f ms took %.1f ms (%.1f ms on a CPU, counted %lld): %s\n", phase,
                         e.at, e.ms, e.cpuMs, (long long)e.counted, e.what.constData());
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_thresholdNs <= 0 || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Named before it is handled: a deferred delete takes the receiver with it.
        const char* names[3] = {};
        QObject* o = receiver;
        for (int k = 0; o && k < 3; ++k, o = o->parent()) names[k] = o->metaObject()->className();
        // Timers without a parent are told apart by their interval.
        const auto* timer = qobject_cast<const QTimer*>(receiver);
        const int interval = timer ? timer->interval() : -1;
        ++m_depth;
        const qint64 begun = m_clock.nsecsElapsed();
        const qint64 cpuBegun = threadCpuNs();
        const qint64 counted = count ? count() : 0;
        const QEvent::Type type = event->type();
        const bool done = QApplication::notify(receiver, event);
        const qint64 took = m_clock.nsecsElapsed() - begun;
        --m_depth;
        if (took >= m_thresholdNs && m_long.size() < 10000) {
            QByteArray what = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            if (what.isEmpty()) what = QByteArray::number(int(type));
            what += " to";
            for (int k = 0; k < 3 && names[k]; ++k) what += QByteArray(k ? " in " : " ") + names[k];
            if (interval >= 0) what += " of " + QByteArray::number(interval) + " ms";
            m_long.push_back({double(begun) / 1e6, double(took) / 1e6, double(threadCpuNs() - cpuBegun) / 1e6,
                              (count ? count() : 0) - counted, what});
        }
        return done;
    }

private:
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    qint64 m_thresholdNs = 0;
    int m_depth = 0;
    QElapsedTimer m_clock;
    std::vector<longEvent> m_long;
};

} // namespace benchsupport
