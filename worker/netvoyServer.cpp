#include "worker/netvoyServer.h"

#include "worker/httpClientSrv.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

netvoyServer::netvoyServer(qintptr fd, QObject* parent) : QObject(parent)
{
    m_ok = m_sock.setSocketDescriptor(fd);
    if (!m_ok) return;
    m_wire.attach(int(fd));
    connect(&m_sock, &QLocalSocket::readyRead, this, &netvoyServer::onReadyRead);
    connect(&m_sock, &QLocalSocket::disconnected, this, &netvoyServer::onDisconnected);
    netvoyMsg hello;
    hello.type = netvoyMsg::mHello;
    hello.n1 = QCoreApplication::applicationPid();
    send(hello);
    // Anything already waiting before the event loop runs.
    QMetaObject::invokeMethod(this, &netvoyServer::onReadyRead, Qt::QueuedConnection);
}

// The socket is the last member to go and reports its own close on the way out; by then
// the object table is freed, so that close must not reach onDisconnected.
netvoyServer::~netvoyServer() { m_sock.disconnect(this); }

// Called on the objects' threads as well: events go out without a detour through this thread.
void netvoyServer::send(const netvoyMsg& m) { m_wire.write(m.frame()); }

void netvoyServer::onReadyRead()
{
    m_rx += m_sock.readAll();
    netvoyMsg m;
    bool bad = false;
    while (netvoyMsg::take(m_rx, m, bad)) handle(m);
    if (bad) {
        // Nothing after a broken frame can be trusted.
        qWarning("netvoy: broken message on the channel; closing");
        m_wire.close();
        m_sock.abort();
        onDisconnected();
    }
}

void netvoyServer::onDisconnected()
{
    if (m_clientGone) return;
    m_clientGone = true;
    const QList<quint32> ids = m_objects.keys();
    for (quint32 id : ids) release(id);
    finishIfIdle();
    // Objects get a moment to close their sockets; a stuck one does not keep the process.
    QTimer::singleShot(5000, [] { std::_Exit(0); });
}

void netvoyServer::handle(const netvoyMsg& m)
{
    if (m.type == netvoyMsg::mCreate) {
        create(m.id);
        return;
    }
    if (m.type == netvoyMsg::mForceExit) std::_Exit(0);
    if (m.type == netvoyMsg::mRelease) {
        release(m.id);
        return;
    }
    const auto it = m_objects.constFind(m.id);
    if (it == m_objects.constEnd()) return;
    httpClientSrv* o = it->obj;
    switch (m.type) {
    case netvoyMsg::mDebugOn:
        QMetaObject::invokeMethod(
            o,
            [this, o, m] {
                netvoyMsg r;
                r.type = netvoyMsg::mDebugReply;
                r.id = m.id;
                r.seq = m.seq;
                r.s1 = o->debugOn(m.f1);
                send(r);
            },
            Qt::QueuedConnection);
        break;
    case netvoyMsg::mStartTimer:
        QMetaObject::invokeMethod(o, [o, ms = qint32(m.n1)] { o->startTimer(ms); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mStopTimer:
        QMetaObject::invokeMethod(o, [o] { o->stopTimer(); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mUnMonitorRoom:
        QMetaObject::invokeMethod(o, [o] { o->unMonitorRoom(); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mSendImmediateCmd:
        QMetaObject::invokeMethod(
            o, [o, m] { o->sendImmediateCmd(m.s1, m.s2, qint32(m.n2), m.f1, m.f2); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mPutFileCmd:
        QMetaObject::invokeMethod(
            o, [o, m] { o->putFileCmd(m.s1, m.s2, qint32(m.n2), m.s3, m.s4, m.f2); }, Qt::QueuedConnection);
        break;
    case netvoyMsg::mDeleteFileCmd:
        QMetaObject::invokeMethod(
            o, [o, m] { o->deleteFileCmd(m.s1, m.s2, qint32(m.n2), m.f2); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void netvoyServer::create(quint32 id)
{
    if (m_objects.contains(id)) return;
    auto* thread = new QThread;
    thread->setStackSize(objectStackBytes);
    auto* obj = new httpClientSrv;
    obj->moveToThread(thread);
    connect(obj, &httpClientSrv::httpReturn, obj,
            [this, id](int r, int t, const QByteArray& h, const QByteArray& d, bool c) {
                netvoyMsg m;
                m.type = netvoyMsg::mHttpReturn;
                m.id = id;
                m.n1 = r;
                m.n2 = t;
                m.s1 = h;
                m.s2 = d;
                m.f1 = c;
                send(m);
            });
    connect(obj, &httpClientSrv::httpDebug, obj, [this, id](const QByteArray& txt) {
        netvoyMsg m;
        m.type = netvoyMsg::mHttpDebug;
        m.id = id;
        m.s1 = txt;
        send(m);
    });
    connect(obj, &httpClientSrv::timerExpiry, obj, [this, id] {
        netvoyMsg m;
        m.type = netvoyMsg::mTimerExpiry;
        m.id = id;
        send(m);
    });
    connect(thread, &QThread::finished, this, [this, thread] {
        thread->wait();
        delete thread;
        --m_liveThreads;
        finishIfIdle();
    });
    ++m_liveThreads;
    thread->start();
    QMetaObject::invokeMethod(obj, [obj] { obj->load(); }, Qt::QueuedConnection);
    m_objects.insert(id, {obj, thread});
}

void netvoyServer::release(quint32 id)
{
    const auto it = m_objects.find(id);
    if (it == m_objects.end()) return;
    const entry e = *it;
    m_objects.erase(it);
    QMetaObject::invokeMethod(
        e.obj,
        [o = e.obj] {
            o->terminate();
            delete o;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

// The program closes the channel when it releases its last object, so the channel's end
// is the one moment to finish: an object created while another is being released (on
// another thread of the program) can never find the worker gone.
void netvoyServer::finishIfIdle()
{
    if (!m_clientGone || !m_objects.isEmpty() || m_liveThreads > 0) return;
    QCoreApplication::exit(0);
}
