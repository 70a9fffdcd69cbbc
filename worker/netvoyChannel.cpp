#include "worker/netvoyChannel.h"

#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
QMutex channelLock;
std::weak_ptr<netvoyChannel> currentChannel;

QByteArray workerPath()
{
    const QByteArray env = qgetenv("NETVOY_PATH");
    if (!env.isEmpty()) return env;
    return QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/netvoy"));
}

constexpr int workerFd = 3;
} // namespace

std::shared_ptr<netvoyChannel> netvoyChannel::acquire()
{
    QMutexLocker l(&channelLock);
    std::shared_ptr<netvoyChannel> ch = currentChannel.lock();
    if (ch && ch->alive()) return ch;
    ch.reset(new netvoyChannel);
    ch->start();
    currentChannel = ch;
    return ch;
}

qint64 netvoyChannel::currentWorkerPid()
{
    std::shared_ptr<netvoyChannel> ch;
    {
        QMutexLocker l(&channelLock);
        ch = currentChannel.lock();
    }
    return ch ? ch->workerPid() : 0;
}

netvoyChannel::netvoyChannel() = default;

bool netvoyChannel::start()
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        qWarning("netvoy: no socket pair: %s", strerror(errno));
        return false;
    }
    const QByteArray path = workerPath();
    const QByteArray fdText = QByteArray::number(workerFd);
    const char* argv[] = {path.constData(), "--ipc-fd", fdText.constData(), nullptr};
    const QByteArray execError = "netvoy: cannot run " + path + " (set NETVOY_PATH to the worker)\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (sv[1] == workerFd) {
            ::fcntl(workerFd, F_SETFD, 0);
        } else {
            ::dup2(sv[1], workerFd);
        }
        ::execv(argv[0], const_cast<char* const*>(argv));
        [[maybe_unused]] const ssize_t n = ::write(2, execError.constData(), size_t(execError.size()));
        ::_exit(127);
    }
    ::close(sv[1]);
    if (pid < 0) {
        qWarning("netvoy: cannot start the worker: %s", strerror(errno));
        ::close(sv[0]);
        return false;
    }
    // Reap the worker whenever it ends, so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("netvoy channel"));
    m_thread->start();
    moveToThread(m_thread);
    const int fd = sv[0];
    QMetaObject::invokeMethod(
        this,
        [this, fd] {
            m_sock = new QLocalSocket(this);
            if (!m_sock->setSocketDescriptor(fd)) {
                ::close(fd);
                return;
            }
            m_wire.attach(fd);
            connect(m_sock, &QLocalSocket::readyRead, this, &netvoyChannel::onReadyRead);
            connect(m_sock, &QLocalSocket::disconnected, this, &netvoyChannel::onDisconnected);
            QMutexLocker l(&m_lock);
            m_alive = true;
        },
        Qt::BlockingQueuedConnection);
    QMutexLocker l(&m_lock);
    if (!m_alive) qWarning("netvoy: the channel to the worker did not open");
    return m_alive;
}

netvoyChannel::~netvoyChannel()
{
    if (!m_thread) return;
    // Frames are written whole before send() returns, so the last release is out already;
    // the closed channel is what ends a worker whose client went away.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wire.close();
            if (m_sock) {
                m_sock->abort();
                delete m_sock;
                m_sock = nullptr;
            }
            moveToThread(nullptr);
            QThread::currentThread()->quit();
        },
        Qt::BlockingQueuedConnection);
    m_thread->wait();
    delete m_thread;
}

bool netvoyChannel::alive() const
{
    QMutexLocker l(&m_lock);
    return m_alive;
}

qint64 netvoyChannel::workerPid()
{
    QMutexLocker l(&m_lock);
    // The worker says who it is first thing; wait a little for that.
    const QDeadlineTimer deadline(5000);
    while (m_alive && m_pid == 0)
        if (!m_changed.wait(&m_lock, deadline)) break;
    return m_pid;
}

quint32 netvoyChannel::attach(httpClientCls2* proxy)
{
    quint32 id;
    {
        QMutexLocker l(&m_lock);
        id = m_nextId++;
        m_proxies.insert(id, proxy);
    }
    netvoyMsg m;
    m.type = netvoyMsg::mCreate;
    m.id = id;
    send(m);
    return id;
}

void netvoyChannel::detach(quint32 id)
{
    {
        QMutexLocker l(&m_lock);
        m_proxies.remove(id);
    }
    netvoyMsg m;
    m.type = netvoyMsg::mRelease;
    m.id = id;
    send(m);
}

void netvoyChannel::send(const netvoyMsg& m)
{
    if (!m_thread) return;
    m_wire.write(m.frame());
}

QByteArray netvoyChannel::debugOn(quint32 id, bool state)
{
    netvoyMsg m;
    m.type = netvoyMsg::mDebugOn;
    m.id = id;
    m.f1 = state;
    {
        QMutexLocker l(&m_lock);
        if (!m_alive) return QByteArray();
        m.seq = m_nextSeq++;
    }
    send(m);
    QMutexLocker l(&m_lock);
    const QDeadlineTimer deadline(10000);
    while (m_alive && !m_replies.contains(m.seq))
        if (!m_changed.wait(&m_lock, deadline)) break;
    return m_replies.take(m.seq);
}

void netvoyChannel::onReadyRead()
{
    m_rx += m_sock->readAll();
    netvoyMsg m;
    bool bad = false;
    while (netvoyMsg::take(m_rx, m, bad)) dispatch(m);
    if (bad) {
        qWarning("netvoy: broken message from the worker; closing the channel");
        m_wire.close();
        m_sock->abort();
        onDisconnected();
    }
}

void netvoyChannel::onDisconnected()
{
    QMutexLocker l(&m_lock);
    if (m_alive && !m_proxies.isEmpty()) qWarning("netvoy: the worker ended while connection objects still use it");
    m_alive = false;
    m_changed.wakeAll();
}

void netvoyChannel::dispatch(const netvoyMsg& m)
{
    QMutexLocker l(&m_lock);
    switch (m.type) {
    case netvoyMsg::mHello:
        m_pid = m.n1;
        m_changed.wakeAll();
        return;
    case netvoyMsg::mDebugReply:
        m_replies.insert(m.seq, m.s1);
        m_changed.wakeAll();
        return;
    default:
        break;
    }
    httpClientCls2* p = m_proxies.value(m.id);
    if (!p) return;
    // Delivered on the proxy's own thread; a proxy deleted before then drops them with it.
    switch (m.type) {
    case netvoyMsg::mHttpReturn:
        QMetaObject::invokeMethod(
            p, [p, m] { emit p->httpReturn(int(m.n1), int(m.n2), m.s1, m.s2, m.f1); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mHttpDebug:
        QMetaObject::invokeMethod(p, [p, txt = m.s1] { emit p->httpDebug(txt); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mTimerExpiry:
        QMetaObject::invokeMethod(p, [p] { emit p->timerExpiry(); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}
