#include "worker/netvoyChannel.h"

#include "worker/httpClientCls2.h"
#include "worker/netvoyRestarter.h"
#include "worker/netvoyMsg.h"
#include "platform/slicedQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char** environ; // the worker gets the program's environment

namespace {
// Placement: which worker a new object goes to, and the workers' slots.
QMutex channelLock;
std::vector<std::weak_ptr<netvoyChannel>> workerSlots;
thread_local int preferredSlot = -1;
thread_local int heldLimit = 0; // objects per worker while a sameLimit lives, else 0
std::atomic<qint64> limitsRead{0};
// Object numbers stay unique across workers, so an event of a dead worker's object can
// never reach an object of its successor.
std::atomic<quint32> nextObjectId{1};

// Never on the wire: the channel's own note to an object that its worker is gone.
constexpr quint8 mWorkerLost = 200;

QByteArray workerPath()
{
    const QByteArray env = qgetenv("NETVOY_PATH");
    if (!env.isEmpty()) return env;
    // Next to the program in a build; installed, where the packages put it (the program and
    // the poller, each in its own package, share one worker there).
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/netvoy");
    if (QFileInfo::exists(beside)) return QFile::encodeName(beside);
    return QByteArrayLiteral(VISTREL_INSTALLED_WORKER);
}

constexpr int workerFd = 3;

// The events for the objects of one thread of the program. The channel's thread hands
// them over in batches; the owning thread takes each batch with one wake-up and raises
// the events in order, also when an event's handler runs a nested event loop.
// With 50,000 rooms the thread spends half its time raising their events: a timer that
// comes due meanwhile waits for at most one slice.
class delivery : public QObject {
public:
    // Any thread.
    void put(std::vector<netvoyMsg>& batch)
    {
        QMutexLocker l(&m_lock);
        if (m_inbox.empty()) m_inbox.swap(batch);
        else
            for (netvoyMsg& m : batch) m_inbox.push_back(std::move(m));
        batch.clear();
        if (m_posted) return;
        m_posted = true;
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }

    // The owning thread only.
    void drain()
    {
        {
            QMutexLocker l(&m_lock);
            m_posted = false;
            m_pending.append(m_inbox);
        }
        // A long batch (thousands of rooms answering together) gives the thread's timers
        // and drawing their turn: the rest follows on the next pass of its event loop.
        const bool more = m_pending.runSlice(platform::sliceMs, [this](netvoyMsg& m) {
            if (httpClientCls2* p = live.value(m.id)) netvoyChannel::deliver(p, m);
        });
        if (!more) return;
        QMutexLocker l(&m_lock);
        if (m_posted) return;
        m_posted = true;
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }

    QHash<quint32, httpClientCls2*> live; // the owning thread only
    // Events already raised that the owning thread still keeps (the owning thread only).
    qsizetype keptAfterRaising() const { return qsizetype(m_pending.keptAfterHandingOut()); }

private:
    QMutex m_lock;
    std::vector<netvoyMsg> m_inbox;
    bool m_posted = false;
    slicedQueue<netvoyMsg> m_pending; // the owning thread only
};

QMutex deliveryLock;
QHash<QThread*, delivery*> deliveries;

// The delivery of the calling thread; it goes with the thread.
delivery* deliveryHere()
{
    QThread* t = QThread::currentThread();
    QMutexLocker l(&deliveryLock);
    if (delivery* d = deliveries.value(t)) return d;
    auto* d = new delivery;
    deliveries.insert(t, d);
    QObject::connect(
        t, &QThread::finished, t,
        [t, d] {
            {
                QMutexLocker l(&deliveryLock);
                deliveries.remove(t);
            }
            delete d;
        },
        Qt::DirectConnection);
    return d;
}

void deliverTo(QThread* home, std::vector<netvoyMsg>& batch)
{
    QMutexLocker l(&deliveryLock);
    if (delivery* d = deliveries.value(home)) d->put(batch);
    batch.clear();
}
} // namespace

qsizetype netvoyChannel::eventsKeptAfterRaising() { return deliveryHere()->keptAfterRaising(); }

void netvoyChannel::deliver(httpClientCls2* p, netvoyMsg& m)
{
    switch (m.type) {
    case netvoyMsg::mHttpReturn: p->raiseHttpReturn(m.seq, int(m.n1), int(m.n2), m.s1, m.s2, m.f1); break;
    case netvoyMsg::mHttpDebug: emit p->httpDebug(m.s1); break;
    case netvoyMsg::mTimerExpiry: p->raiseTimerExpiry(m.seq); break;
    case netvoyMsg::mDebugReply:
        m.s1 += p->workerNote();
        emit p->debugStatus(m.s1);
        break;
    case mWorkerLost: p->reportLost(); break;
    default: break;
    }
}

int netvoyChannel::objectsPerWorker()
{
    // A worker raises its soft open-file limit to the hard one it inherits from the
    // program, and needs a few descriptors of its own besides one socket per object.
    ++limitsRead;
    qint64 limit = maxObjectsPerWorker;
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_max != RLIM_INFINITY)
        limit = std::min(limit, qint64(rl.rlim_max) - netvoyLimits::fixedDescriptors);
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("NETVOY_OBJECTS_PER_WORKER", &ok);
    if (ok && asked > 0) limit = std::min(limit, qint64(asked));
    return int(std::max<qint64>(1, limit));
}

qint64 netvoyChannel::limitReads() { return limitsRead.load(); }

netvoyChannel::sameLimit::sameLimit() : m_before(heldLimit)
{
    if (heldLimit == 0) heldLimit = objectsPerWorker();
}

netvoyChannel::sameLimit::~sameLimit() { heldLimit = m_before; }

netvoyChannel::preferSlot::preferSlot(int slot) : m_before(preferredSlot) { preferredSlot = slot; }

netvoyChannel::preferSlot::~preferSlot() { preferredSlot = m_before; }

std::shared_ptr<netvoyChannel> netvoyChannel::acquire()
{
    const int limit = heldLimit > 0 ? heldLimit : objectsPerWorker();
    QMutexLocker l(&channelLock);
    // A worker that is lost (or not yet known lost, but then its objects hear so at
    // once) takes no new object; neither does one that is full.
    std::shared_ptr<netvoyChannel> best;
    int bestRoom = 0;
    for (int s = 0; s < int(workerSlots.size()); ++s) {
        std::shared_ptr<netvoyChannel> ch = workerSlots[size_t(s)].lock();
        if (!ch || !ch->alive()) continue;
        const int room = limit - ch->m_placed.load();
        if (room <= 0) continue;
        if (s == preferredSlot) {
            best = std::move(ch);
            break;
        }
        if (room > bestRoom) {
            best = std::move(ch);
            bestRoom = room;
        }
    }
    if (best) {
        ++best->m_placed;
        return best;
    }
    // A worker that just failed to start, or one being brought back, is its restarter's to
    // try again (its objects are hearing workerLost now); objects made meanwhile join that
    // outage rather than each trying on their own.
    int free = -1;
    for (int s = 0; s < int(workerSlots.size()); ++s) {
        const std::shared_ptr<netvoyChannel> ch = workerSlots[size_t(s)].lock();
        if (netvoyRestarter::outage(s) || (ch && ch->failedJustNow())) {
            std::shared_ptr<netvoyChannel> lost(new netvoyChannel(s));
            ++lost->m_placed;
            return lost;
        }
        // A lost worker nobody waits for frees its slot too.
        if (free < 0 && (!ch || !ch->alive())) free = s;
    }
    if (free < 0) {
        free = int(workerSlots.size());
        workerSlots.emplace_back();
    }
    std::shared_ptr<netvoyChannel> ch(new netvoyChannel(free));
    ch->start();
    ++ch->m_placed;
    workerSlots[size_t(free)] = ch;
    return ch;
}

std::shared_ptr<netvoyChannel> netvoyChannel::acquireForRestart(int slot)
{
    QMutexLocker l(&channelLock);
    if (slot >= int(workerSlots.size())) workerSlots.resize(size_t(slot) + 1);
    std::shared_ptr<netvoyChannel> ch = workerSlots[size_t(slot)].lock();
    if (ch && ch->alive()) return ch;
    // The slot keeps its lost worker until this one answers (install), so nothing is
    // placed on a worker that has not come up.
    ch.reset(new netvoyChannel(slot));
    ch->start();
    return ch;
}

void netvoyChannel::install(const std::shared_ptr<netvoyChannel>& ch)
{
    QMutexLocker l(&channelLock);
    workerSlots[size_t(ch->m_slot)] = ch;
}

qint64 netvoyChannel::firstWorkerPid()
{
    std::shared_ptr<netvoyChannel> ch;
    {
        QMutexLocker l(&channelLock);
        for (const std::weak_ptr<netvoyChannel>& s : workerSlots)
            if ((ch = s.lock())) break;
    }
    return ch ? ch->workerPid() : 0;
}

int netvoyChannel::liveWorkers()
{
    QMutexLocker l(&channelLock);
    int n = 0;
    for (const std::weak_ptr<netvoyChannel>& s : workerSlots) {
        const std::shared_ptr<netvoyChannel> ch = s.lock();
        if (ch && ch->alive()) ++n;
    }
    return n;
}

QList<qint64> netvoyChannel::workerPids()
{
    std::vector<std::shared_ptr<netvoyChannel>> live;
    {
        QMutexLocker l(&channelLock);
        for (const std::weak_ptr<netvoyChannel>& s : workerSlots)
            if (std::shared_ptr<netvoyChannel> ch = s.lock(); ch && ch->alive()) live.push_back(std::move(ch));
    }
    QList<qint64> pids;
    for (const std::shared_ptr<netvoyChannel>& ch : live) pids << ch->workerPid();
    return pids;
}

netvoyChannel::netvoyChannel(int slot) : m_slot(slot) {}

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
    // The worker's end goes to its fixed number; moved away first should it already have
    // it, since a descriptor copied onto itself would keep its close-on-exec flag.
    int workerEnd = sv[1];
    if (workerEnd == workerFd) {
        workerEnd = ::fcntl(sv[1], F_DUPFD_CLOEXEC, workerFd + 1);
        ::close(sv[1]);
    }
    // Spawned, not forked: a fork copies the program's page tables on its own thread (tens
    // of milliseconds for a program holding tens of thousands of rooms) and makes its next
    // write to every page fault, while the other workers' rooms wait.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, workerEnd, workerFd);
    pid_t pid = 0;
    const int failed = workerEnd < 0
                           ? errno
                           : ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (workerEnd >= 0) ::close(workerEnd);
    if (failed != 0) {
        qWarning("netvoy: cannot run %s (set NETVOY_PATH to the worker): %s", path.constData(), strerror(failed));
        ::close(sv[0]);
        // As a worker that died before it answered: the restarter's to try again.
        QMutexLocker l(&m_lock);
        m_lost.start();
        return false;
    }
    // Reap the worker whenever it ends, so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();

    m_fd = sv[0];
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_wire.attach(m_fd);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("netvoy channel"));
    m_thread->start();
    moveToThread(m_thread);
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &netvoyChannel::onReadable);
        },
        Qt::BlockingQueuedConnection);
    m_alive = !m_wire.broken();
    if (!m_alive) qWarning("netvoy: the channel to the worker did not open");
    return m_alive;
}

netvoyChannel::~netvoyChannel()
{
    if (!m_thread) {
        if (m_fd >= 0) ::close(m_fd);
        return;
    }
    // The last release goes out before the close; the closed channel is what ends a
    // worker whose client went away.
    QMetaObject::invokeMethod(
        this,
        [this] {
            flushOut();
            m_wire.close();
            delete m_notifier;
            m_notifier = nullptr;
            ::close(m_fd);
            m_fd = -1;
            moveToThread(nullptr);
            QThread::currentThread()->quit();
        },
        Qt::BlockingQueuedConnection);
    m_thread->wait();
    delete m_thread;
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
    const quint32 id = nextObjectId.fetch_add(1);
    deliveryHere()->live.insert(id, proxy);
    {
        QMutexLocker l(&m_lock);
        m_proxies.insert(id, {proxy, QThread::currentThread()});
    }
    netvoyMsg m;
    m.type = netvoyMsg::mCreate;
    m.id = id;
    send(m);
    return id;
}

void netvoyChannel::detach(quint32 id, httpClientCls2* proxy)
{
    {
        QMutexLocker l(&deliveryLock);
        delivery* d = deliveries.value(QThread::currentThread());
        if (d && d->live.value(id) == proxy) d->live.remove(id);
    }
    {
        QMutexLocker l(&m_lock);
        m_proxies.remove(id);
    }
    if (!m_alive) return;
    netvoyMsg m;
    m.type = netvoyMsg::mRelease;
    m.id = id;
    send(m);
}

void netvoyChannel::send(const netvoyMsg& m)
{
    if (!m_thread) {
        if (m.id) reportLost(m.id);
        return;
    }
    if (!m_alive) {
        if (m.id) reportLost(m.id);
        return;
    }
    QMutexLocker l(&m_outLock);
    m.appendFrame(m_out);
    if (m_flushPosted) return;
    m_flushPosted = true;
    // The calls of one pass of the caller's event loop leave together at its end, from
    // the caller's own thread; a caller that runs no loop has the channel's thread do it.
    QThread* here = QThread::currentThread();
    if (here != m_thread && here->loopLevel() > 0) {
        QMetaObject::invokeMethod(
            deliveryHere(),
            [self = weak_from_this()] {
                if (const std::shared_ptr<netvoyChannel> ch = self.lock()) ch->flushOut();
            },
            Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, &netvoyChannel::flushOut, Qt::QueuedConnection);
}

void netvoyChannel::flushOut()
{
    // One flusher at a time, so batches leave in the order they were taken.
    QMutexLocker serial(&m_flushLock);
    QByteArray out;
    {
        QMutexLocker l(&m_outLock);
        out.swap(m_out);
        m_flushPosted = false;
    }
    if (out.isEmpty() || m_wire.write(out)) return;
    if (QThread::currentThread() == m_thread) onDisconnected();
    else QMetaObject::invokeMethod(this, &netvoyChannel::onDisconnected, Qt::QueuedConnection);
}

void netvoyChannel::reportLost(quint32 id)
{
    QThread* home = nullptr;
    {
        QMutexLocker l(&m_lock);
        const auto it = m_proxies.constFind(id);
        if (it == m_proxies.constEnd()) return;
        home = it->home;
    }
    std::vector<netvoyMsg> one(1);
    one[0].type = mWorkerLost;
    one[0].id = id;
    deliverTo(home, one);
}

void netvoyChannel::onReadable()
{
    const qsizetype n = netvoyWire::readAvailable(m_fd, m_rx);
    qsizetype pos = 0;
    netvoyMsg m;
    bool bad = false;
    // Events for each thread of the program, in arrival order.
    std::vector<std::pair<QThread*, std::vector<netvoyMsg>>> batches;
    {
        QMutexLocker l(&m_lock);
        while (netvoyMsg::takeAt(m_rx, &pos, m, bad)) {
            if (m.type == netvoyMsg::mHello) {
                m_pid = m.n1;
                m_changed.wakeAll();
                continue;
            }
            const auto it = m_proxies.constFind(m.id);
            if (it == m_proxies.constEnd()) continue;
            auto b = std::find_if(batches.begin(), batches.end(), [&](const auto& x) { return x.first == it->home; });
            if (b == batches.end()) b = batches.insert(batches.end(), {it->home, {}});
            b->second.push_back(std::move(m));
        }
    }
    m_rx.remove(0, pos);
    for (auto& [home, batch] : batches) deliverTo(home, batch);
    if (bad) {
        qWarning("netvoy: broken message from the worker; closing the channel");
        m_wire.close();
        onDisconnected();
        return;
    }
    if (n < 0) onDisconnected();
}

bool netvoyChannel::failedJustNow() const
{
    QMutexLocker l(&m_lock);
    return !m_alive && m_pid == 0 && m_lost.isValid() && m_lost.elapsed() < failedStartHoldMs;
}

void netvoyChannel::onDisconnected()
{
    std::vector<std::pair<QThread*, std::vector<netvoyMsg>>> batches;
    {
        QMutexLocker l(&m_lock);
        if (!m_alive) return;
        m_alive = false;
        m_lost.start();
        m_changed.wakeAll();
        if (m_notifier) m_notifier->setEnabled(false);
        if (!m_proxies.isEmpty()) qWarning("netvoy: the worker ended while connection objects still use it");
        for (auto it = m_proxies.constBegin(); it != m_proxies.constEnd(); ++it) {
            auto b = std::find_if(batches.begin(), batches.end(), [&](const auto& x) { return x.first == it->home; });
            if (b == batches.end()) b = batches.insert(batches.end(), {it->home, {}});
            netvoyMsg lost;
            lost.type = mWorkerLost;
            lost.id = it.key();
            b->second.push_back(std::move(lost));
        }
    }
    for (auto& [home, batch] : batches) deliverTo(home, batch);
}
