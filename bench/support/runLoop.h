#pragma once
// The bench's own thread waits the way a program does: its event loop runs (sockets, timers,
// the worker's events handled) for a time, or until something holds, looked at every 5 ms so
// that a figure taken when it holds is late by no more than that.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace benchsupport {

inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// false when ms passed first.
inline bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        runFor(5);
    }
    return true;
}

} // namespace benchsupport
