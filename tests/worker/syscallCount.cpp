/*
 * Counts, per thread, the socket and descriptor calls and the poll waits this program makes
 * between syscallCount::start and syscallCount::stop. It does this by defining the C library's own
 * entry points here. Each wrapper looks up the next definition of its name once and forwards the
 * same arguments to it. Socket-level calls raise one count. Poll-family calls raise a wait count
 * and keep the largest descriptor set seen. All state is thread_local, so stop returns only what
 * its own thread did after its own start.
 */
#include "tests/worker/syscallCount.h"

#include <algorithm>
#include <cstdarg>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

namespace {
// Off by default and set per thread, so calls on other threads or outside start/stop go straight
// through uncounted.
thread_local bool counting = false;
thread_local syscallCount::counts counted;

void socketCall()
{
    if (counting) ++counted.socketCalls;
}
// The wait count goes up by one per call. mostWatched keeps the largest n seen: waits on 3, then
// 7, then 2 descriptors leave 7.
void waitOn(nfds_t n)
{
    if (!counting) return;
    ++counted.waits;
    counted.mostWatched = std::max(counted.mostWatched, qint64(n));
}
template <typename F>
F next(const char* name)
{
    // RTLD_NEXT skips this object and finds the following definition in lookup order, the C
    // library's, so a wrapper never calls itself.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

// Each forwards to the C library's own.
extern "C" {
int socket(int domain, int type, int protocol)
{
    // The static local resolves the symbol once, on first use, with initialization that is safe
    // across threads; later calls only forward.
    static const auto f = next<int (*)(int, int, int)>("socket");
    socketCall();
    return f(domain, type, protocol);
}
int connect(int fd, const sockaddr* a, socklen_t n)
{
    static const auto f = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    socketCall();
    return f(fd, a, n);
}
int getsockopt(int fd, int level, int name, void* v, socklen_t* n)
{
    static const auto f = next<int (*)(int, int, int, void*, socklen_t*)>("getsockopt");
    socketCall();
    return f(fd, level, name, v, n);
}
int setsockopt(int fd, int level, int name, const void* v, socklen_t n)
{
    static const auto f = next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
    socketCall();
    return f(fd, level, name, v, n);
}
int getsockname(int fd, sockaddr* a, socklen_t* n)
{
    static const auto f = next<int (*)(int, sockaddr*, socklen_t*)>("getsockname");
    socketCall();
    return f(fd, a, n);
}
int getpeername(int fd, sockaddr* a, socklen_t* n)
{
    static const auto f = next<int (*)(int, sockaddr*, socklen_t*)>("getpeername");
    socketCall();
    return f(fd, a, n);
}
// ioctl is variadic, so its optional third argument is read as one pointer and passed on as such.
int ioctl(int fd, unsigned long request, ...)
{
    static const auto f = next<int (*)(int, unsigned long, void*)>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    socketCall();
    return f(fd, request, arg);
}
int epoll_ctl(int epfd, int op, int fd, epoll_event* ev)
{
    static const auto f = next<int (*)(int, int, int, epoll_event*)>("epoll_ctl");
    socketCall();
    return f(epfd, op, fd, ev);
}
// read, write and close are counted on any descriptor, not only sockets, so pipe and file traffic
// adds to socketCalls too.
ssize_t read(int fd, void* buf, size_t n)
{
    static const auto f = next<ssize_t (*)(int, void*, size_t)>("read");
    socketCall();
    return f(fd, buf, n);
}
ssize_t recv(int fd, void* buf, size_t n, int flags)
{
    static const auto f = next<ssize_t (*)(int, void*, size_t, int)>("recv");
    socketCall();
    return f(fd, buf, n, flags);
}
ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* a, socklen_t* len)
{
    static const auto f = next<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
    socketCall();
    return f(fd, buf, n, flags, a, len);
}
ssize_t recvmsg(int fd, msghdr* m, int flags)
{
    static const auto f = next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
    socketCall();
    return f(fd, m, flags);
}
ssize_t write(int fd, const void* buf, size_t n)
{
    static const auto f = next<ssize_t (*)(int, const void*, size_t)>("write");
    socketCall();
    return f(fd, buf, n);
}
ssize_t send(int fd, const void* buf, size_t n, int flags)
{
    static const auto f = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    socketCall();
    return f(fd, buf, n, flags);
}
ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* a, socklen_t len)
{
    static const auto f = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    socketCall();
    return f(fd, buf, n, flags, a, len);
}
ssize_t sendmsg(int fd, const msghdr* m, int flags)
{
    static const auto f = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    socketCall();
    return f(fd, m, flags);
}
int close(int fd)
{
    static const auto f = next<int (*)(int)>("close");
    socketCall();
    return f(fd);
}
int poll(pollfd* fds, nfds_t n, int timeout)
{
    static const auto f = next<int (*)(pollfd*, nfds_t, int)>("poll");
    waitOn(n);
    return f(fds, n, timeout);
}
int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask)
{
    static const auto f = next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    waitOn(n);
    return f(fds, n, timeout, mask);
}
// These are the checked forms that fortified builds call in place of poll and ppoll; wrapping them
// keeps those waits in the count.
int __poll_chk(pollfd* fds, nfds_t n, int timeout, size_t size)
{
    static const auto f = next<int (*)(pollfd*, nfds_t, int, size_t)>("__poll_chk");
    waitOn(n);
    return f(fds, n, timeout, size);
}
int __ppoll_chk(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask, size_t size)
{
    static const auto f = next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*, size_t)>("__ppoll_chk");
    waitOn(n);
    return f(fds, n, timeout, mask, size);
}
}

void syscallCount::start()
{
    // Resets the counts before counting starts, so each start/stop pair reports only its own
    // calls.
    counted = {};
    counting = true;
}

syscallCount::counts syscallCount::stop()
{
    // Counting is switched off first, so the returned copy is not changed by calls this thread
    // makes afterwards.
    counting = false;
    return counted;
}
