#pragma once
// System calls made by the calling thread while counting is on, seen where the test
// executable and the libraries it uses call the C library: the calls that set up, use and
// close a socket, and the number of descriptors each wait of the event loop looks at.
#include <QtGlobal>

namespace syscallCount {
struct counts {
    qint64 socketCalls = 0; // socket, connect, option and name queries, ioctl, epoll_ctl, read, write, close
    qint64 waits = 0;       // poll and ppoll
    qint64 mostWatched = 0; // the largest descriptor set one wait looked at
};
void start();
// Stops and returns what was counted since start().
counts stop();
} // namespace syscallCount
