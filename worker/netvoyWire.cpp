#include "worker/netvoyWire.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A writer that finds this much already waiting lets the one in the system call catch up.
constexpr qsizetype maxPendingBytes = 8 << 20;
} // namespace

void netvoyWire::attach(int fd)
{
    QMutexLocker l(&m_lock);
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_broken = m_fd < 0;
}

void netvoyWire::close()
{
    QMutexLocker l(&m_lock);
    m_broken = true;
    m_pending.clear();
    m_drained.wakeAll();
    if (m_fd < 0) return;
    if (m_writing) {
        // The writer in the system call closes the descriptor when it comes back.
        ::shutdown(m_fd, SHUT_RDWR);
        return;
    }
    ::close(m_fd);
    m_fd = -1;
}

bool netvoyWire::write(const QByteArray& frames)
{
    if (m_broken.load()) return false;
    QMutexLocker l(&m_lock);
    if (m_fd < 0 || m_broken.load()) return false;
    while (m_writing && m_pending.size() > maxPendingBytes && !m_broken.load()) m_drained.wait(&m_lock);
    if (m_broken.load()) return false;
    if (m_writing) {
        m_pending += frames; // goes out with the current writer's next call
        return true;
    }
    m_writing = true;
    // Nothing waits before these (a writer leaves only once it has sent everything): they
    // go out from the caller's buffer, without a copy.
    l.unlock();
    if (!sendAll(frames)) m_broken = true;
    l.relock();
    m_drained.wakeAll();
    while (!m_pending.isEmpty() && !m_broken.load()) {
        m_sending.swap(m_pending);
        l.unlock();
        const bool ok = sendAll(m_sending);
        m_sending.resize(0);
        l.relock();
        if (!ok) m_broken = true;
        m_drained.wakeAll();
    }
    m_writing = false;
    if (m_broken.load() && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return !m_broken.load();
}

qsizetype netvoyWire::sendWithoutWaiting(int fd, const char* p, qsizetype len, int& err)
{
    qsizetype sent = 0;
    err = 0;
    while (sent < len) {
        const ssize_t n = ::send(fd, p + sent, size_t(len - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        err = n < 0 ? (errno == EWOULDBLOCK ? EAGAIN : errno) : EPIPE;
        break;
    }
    return sent;
}

bool netvoyWire::sendAll(const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        int err = 0;
        const qsizetype n = sendWithoutWaiting(m_fd, p, left, err);
        p += n;
        left -= n;
        if (left == 0) return true;
        if (err != EAGAIN || m_broken.load()) return false;
        pollfd pfd{m_fd, POLLOUT, 0};
        ::poll(&pfd, 1, 1000);
    }
    return true;
}

qsizetype netvoyWire::readAvailable(int fd, QByteArray& buf)
{
    qsizetype added = 0;
    for (;;) {
        const qsizetype at = buf.size();
        buf.resize(at + readBlockBytes);
        const ssize_t n = ::recv(fd, buf.data() + at, size_t(readBlockBytes), MSG_DONTWAIT);
        buf.resize(at + (n > 0 ? qsizetype(n) : 0));
        if (n > 0) {
            added += n;
            if (n < readBlockBytes) return added;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return added;
        // Closed by the other side, or broken: what was read still counts.
        return added > 0 ? added : -1;
    }
}
