#pragma once
// Lets the event loop run (without spinning) until pred holds or ms pass, so that sockets,
// timers and the worker's events are handled while a test waits for them.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace testsupport {

inline bool waitUntil(const std::function<bool()>& pred, int ms = 10000)
{
    QDeadlineTimer dl(ms);
    while (!pred()) {
        if (dl.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A room list opened a slice at a time (vistrelObj::openRooms, the window's open and
// start-up): until all of it is in.
template <class roomList>
bool waitUntilOpened(const roomList& list, int ms = 60000)
{
    return waitUntil([&] { return !list.isOpening(); }, ms);
}

} // namespace testsupport
