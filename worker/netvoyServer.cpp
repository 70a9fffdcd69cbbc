#include "worker/netvoyServer.h"

#include "worker/httpClientSrv.h"
#include "worker/laneLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMutex>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

// One pool thread: its objects' calls arrive in its inbox, their events leave through its
// outbox. Only the thread itself touches the outbox and the objects.
struct netvoyServer::lane final : httpClientSrv::sink {
    QThread thread;
    QObject* ctx = nullptr; // lives on the thread; posted work runs through it
    netvoyWire* wire = nullptr;
    netvoyServer* server = nullptr;
    int objects = 0; // objects placed here (the server's thread only)

    QMutex lock;
    std::vector<std::pair<httpClientSrv*, netvoyMsg>> inbox;
    bool drainPosted = false;

    std::vector<std::pair<httpClientSrv*, netvoyMsg>> work; // the thread's own
    QByteArray outbox;

    // The server's thread: queue a call; one wake-up per batch.
    void post(httpClientSrv* o, netvoyMsg&& m)
    {
        QMutexLocker l(&lock);
        inbox.emplace_back(o, std::move(m));
        if (drainPosted) return;
        drainPosted = true;
        QMetaObject::invokeMethod(
            ctx, [this] { drain(); }, Qt::QueuedConnection);
    }

    void drain()
    {
        {
            QMutexLocker l(&lock);
            work.swap(inbox);
            drainPosted = false;
        }
        for (auto& [o, m] : work) apply(o, m);
        work.clear();
        flush();
    }

    // The thread's own: the events of one pass of the event loop leave together when the
    // thread is about to wait, or after a batch of calls; a busy thread that never waits
    // sends them once they fill a block.
    void send(const netvoyMsg& m)
    {
        m.appendFrame(outbox);
        if (outbox.size() >= netvoyWire::readBlockBytes) flush();
    }

    // The objects' events, each in a message of its own.
    void httpReturn(const httpClientSrv& o, int r, int t, const QByteArray& h, const QByteArray& d, bool c) override
    {
        netvoyMsg m;
        m.type = netvoyMsg::mHttpReturn;
        m.id = o.objectId();
        m.seq = o.requestTag();
        m.n1 = r;
        m.n2 = t;
        m.s1 = h;
        m.s2 = d;
        m.f1 = c;
        send(m);
    }
    void httpDebug(const httpClientSrv& o, const QByteArray& txt) override
    {
        netvoyMsg m;
        m.type = netvoyMsg::mHttpDebug;
        m.id = o.objectId();
        m.s1 = txt;
        send(m);
    }
    void timerExpiry(const httpClientSrv& o) override
    {
        netvoyMsg m;
        m.type = netvoyMsg::mTimerExpiry;
        m.id = o.objectId();
        m.seq = o.requestTag();
        send(m);
    }

    // On the thread, once its event loop runs.
    void flushBeforeWaiting()
    {
        QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, ctx, [this] { flush(); },
            Qt::DirectConnection);
    }

    void flush()
    {
        if (outbox.isEmpty()) return;
        wire->write(outbox);
        // A large reply's buffer is not kept for the small events after it.
        if (outbox.capacity() > (1 << 20)) outbox = QByteArray();
        else outbox.resize(0);
    }

    void apply(httpClientSrv* o, const netvoyMsg& m)
    {
        switch (m.type) {
        case netvoyMsg::mCreate: o->load(); break;
        case netvoyMsg::mRelease:
            o->terminate();
            delete o;
            QMetaObject::invokeMethod(server, &netvoyServer::objectGone, Qt::QueuedConnection);
            break;
        case netvoyMsg::mDebugOn: {
            netvoyMsg r;
            r.type = netvoyMsg::mDebugReply;
            r.id = m.id;
            r.seq = m.seq;
            r.s1 = o->debugOn(m.f1);
            send(r);
            break;
        }
        case netvoyMsg::mStartTimer: o->startTimer(qint32(m.n1)); break;
        case netvoyMsg::mStopTimer: o->stopTimer(); break;
        case netvoyMsg::mUnMonitorRoom: o->unMonitorRoom(); break;
        case netvoyMsg::mSendImmediateCmd:
            o->setRequestTag(m.seq);
            o->sendImmediateCmd(m.sameS1 ? o->lastUrl() : m.s1, m.s2, qint32(m.n2), m.f1, m.f2);
            break;
        case netvoyMsg::mPutFileCmd:
            o->setRequestTag(m.seq);
            o->putFileCmd(m.s1, m.s2, qint32(m.n2), m.s3, m.s4, m.f2);
            break;
        case netvoyMsg::mDeleteFileCmd:
            o->setRequestTag(m.seq);
            o->deleteFileCmd(m.s1, m.s2, qint32(m.n2), m.f2);
            break;
        default: break;
        }
    }
};

namespace {
int poolSize(int asked)
{
    if (asked > 0) return asked;
    bool ok = false;
    const int env = qEnvironmentVariableIntValue("NETVOY_THREADS", &ok);
    if (ok && env > 0) return std::min(env, 1024);
    return std::max(1, QThread::idealThreadCount());
}

int threadShare()
{
    bool ok = false;
    const int env = qEnvironmentVariableIntValue("NETVOY_OBJECTS_PER_THREAD", &ok);
    if (ok && env > 0) return std::min(env, netvoyServer::objectsPerThread);
    return netvoyServer::objectsPerThread;
}
} // namespace

quint64 netvoyServer::raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur == RLIM_INFINITY ? ~quint64(0) : quint64(rl.rlim_cur);
}

netvoyServer::netvoyServer(qintptr fd, QObject* parent, int threads) : QObject(parent), m_fd(int(fd))
{
    if (m_fd < 0 || ::fcntl(m_fd, F_GETFD) < 0) return;
    const int fl = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, fl | O_NONBLOCK);
    m_wire.attach(m_fd);
    if (m_wire.broken()) return;
    m_ok = true;
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    m_fileLimit = rl.rlim_cur == RLIM_INFINITY ? ~quint64(0) : quint64(rl.rlim_cur);
    m_threadShare = threadShare();

    const int n = poolSize(threads);
    for (int i = 0; i < n; ++i) {
        auto l = std::make_unique<lane>();
        l->wire = &m_wire;
        l->server = this;
        l->thread.setObjectName(QStringLiteral("netvoy pool %1").arg(i));
        auto* loop = new laneLoop;
        if (!loop->ok()) {
            // A thread without its loop would spin or never hear its calls: the worker
            // does not start, and says why.
            m_failure = "pool thread " + QByteArray::number(i) + " cannot make its " + loop->failure();
            delete loop;
            return;
        }
        l->ctx = new QObject;
        l->ctx->moveToThread(&l->thread);
        l->thread.setEventDispatcher(loop);
        l->thread.start();
        QMetaObject::invokeMethod(
            l->ctx, [lp = l.get()] { lp->flushBeforeWaiting(); }, Qt::QueuedConnection);
        m_lanes.push_back(std::move(l));
    }

    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &netvoyServer::onReadable);
    netvoyMsg hello;
    hello.type = netvoyMsg::mHello;
    hello.n1 = QCoreApplication::applicationPid();
    m_wire.write(hello.frame());
    // Anything already waiting before the event loop runs.
    QMetaObject::invokeMethod(this, &netvoyServer::onReadable, Qt::QueuedConnection);
}

netvoyServer::~netvoyServer()
{
    delete m_notifier;
    m_notifier = nullptr;
    // Objects still here go with their threads, each on its own one.
    for (auto& l : m_lanes) {
        lane* lp = l.get();
        QMetaObject::invokeMethod(
            lp->ctx,
            [this, lp] {
                lp->drain();
                for (auto it = m_objects.begin(); it != m_objects.end();)
                    if (it->where == lp) {
                        delete it->obj;
                        it = m_objects.erase(it);
                    } else {
                        ++it;
                    }
                delete lp->ctx;
                lp->ctx = nullptr;
            },
            Qt::BlockingQueuedConnection);
        lp->thread.quit();
        lp->thread.wait();
    }
    m_wire.close();
    if (m_ok) ::close(m_fd);
}

void netvoyServer::onReadable()
{
    if (m_clientGone) return;
    const qsizetype n = netvoyWire::readAvailable(m_fd, m_rx);
    qsizetype pos = 0;
    netvoyMsg m;
    bool bad = false;
    for (;;) {
        // A room's request names the URL of its last one: taken as the text already held,
        // the channel's thread copies nothing, and the pool thread is only told so: the
        // text stays the channel thread's, whose count of holders the pool thread never
        // touches (each touch from the other thread a fetch of its cache line).
        entry* to = nullptr;
        quint8 type = 0;
        quint32 id = 0;
        if (netvoyMsg::peek(m_rx, pos, type, id) && type != netvoyMsg::mCreate && type != netvoyMsg::mRelease &&
            type != netvoyMsg::mForceExit) {
            const auto it = m_objects.find(id);
            if (it != m_objects.end()) to = &*it;
        }
        const bool sends = to && type == netvoyMsg::mSendImmediateCmd;
        if (!netvoyMsg::takeAt(m_rx, &pos, m, bad, sends ? &to->lastUrl : nullptr)) break;
        for (const QByteArray* t : {&m.s1, &m.s2, &m.s3, &m.s4})
            if (!t->isEmpty() && !(sends && t == &m.s1 && t->isSharedWith(to->lastUrl))) ++m_textsCopied;
        m.sameS1 = sends && !m.s1.isEmpty() && m.s1.isSharedWith(to->lastUrl);
        if (sends) to->lastUrl = m.s1;
        // A file's URL takes the object's place of the last one.
        else if (to && (type == netvoyMsg::mPutFileCmd || type == netvoyMsg::mDeleteFileCmd))
            to->lastUrl = QByteArray();
        if (m.sameS1) m.s1 = QByteArray();
        route(m, to);
    }
    m_rx.remove(0, pos);
    if (bad) {
        // Nothing after a broken frame can be trusted.
        qWarning("netvoy: broken message on the channel; closing");
        m_wire.close();
        onDisconnected();
        return;
    }
    if (n < 0) onDisconnected();
}

void netvoyServer::onDisconnected()
{
    if (m_clientGone) return;
    m_clientGone = true;
    if (m_notifier) m_notifier->setEnabled(false);
    const QList<quint32> ids = m_objects.keys();
    for (quint32 id : ids) release(id);
    finishIfIdle();
    // Objects get a moment to close their sockets; a stuck one does not keep the process.
    QTimer::singleShot(5000, [] { std::_Exit(0); });
}

void netvoyServer::route(netvoyMsg& m, entry* to)
{
    switch (m.type) {
    case netvoyMsg::mCreate: create(m.id); return;
    case netvoyMsg::mForceExit: std::_Exit(0);
    case netvoyMsg::mRelease: release(m.id); return;
    default: break;
    }
    if (!to) return;
    for (const QByteArray* t : {&m.s1, &m.s2, &m.s3, &m.s4})
        if (!t->isEmpty()) ++m_textsHandedOn;
    to->where->post(to->obj, std::move(m));
}

void netvoyServer::create(quint32 id)
{
    if (m_objects.contains(id) || m_clientGone) return;
    lane* where = placeNext();
    auto* obj = new httpClientSrv;
    obj->setSink(where, id);
    obj->moveToThread(&where->thread);
    ++where->objects;
    ++m_liveObjects;
    m_objects.insert(id, {obj, where});
    netvoyMsg load;
    load.type = netvoyMsg::mCreate;
    load.id = id;
    where->post(obj, std::move(load));
    checkFileLimit();
}

netvoyServer::lane* netvoyServer::placeNext() const
{
    for (const auto& l : m_lanes)
        if (l->objects < m_threadShare) return l.get();
    return std::min_element(m_lanes.begin(), m_lanes.end(),
                            [](const auto& a, const auto& b) { return a->objects < b->objects; })
        ->get();
}

void netvoyServer::checkFileLimit()
{
    if (m_limitNoted || quint64(m_objects.size()) + fixedDescriptors <= m_fileLimit) return;
    m_limitNoted = true;
    qWarning("netvoy: %lld connection objects and the open-file limit is %llu: objects beyond it cannot open "
             "their sockets; raise the hard limit (ulimit -Hn) of the program",
             static_cast<long long>(m_objects.size()), static_cast<unsigned long long>(m_fileLimit));
}

void netvoyServer::release(quint32 id)
{
    const auto it = m_objects.find(id);
    if (it == m_objects.end()) return;
    const entry e = *it;
    m_objects.erase(it);
    --e.where->objects;
    netvoyMsg m;
    m.type = netvoyMsg::mRelease;
    m.id = id;
    e.where->post(e.obj, std::move(m));
}

void netvoyServer::objectGone()
{
    --m_liveObjects;
    finishIfIdle();
}

// The program closes the channel when it releases its last object, so the channel's end
// is the one moment to finish: an object created while another is being released (on
// another thread of the program) can never find the worker gone.
void netvoyServer::finishIfIdle()
{
    if (!m_clientGone || !m_objects.isEmpty() || m_liveObjects > 0) return;
    QCoreApplication::exit(0);
}
