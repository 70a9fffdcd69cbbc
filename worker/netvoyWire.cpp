#include "worker/netvoyWire.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool netvoyWire::write(const QByteArray& frame)
{
    if (m_broken.load()) return false;
    QMutexLocker l(&m_lock);
    if (m_fd < 0) return false;
    const char* p = frame.constData();
    qsizetype left = frame.size();
    while (left > 0) {
        const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, 1000);
            continue;
        }
        m_broken = true;
        return false;
    }
    return true;
}
