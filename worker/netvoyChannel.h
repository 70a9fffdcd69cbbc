#pragma once
// A program's channel to its netvoy worker. The first connection object starts the
// worker (next to the program, or NETVOY_PATH) on one end of a private socket pair, so no
// other process can reach it; all objects of the program share it; when the last object
// is released the channel closes and the worker ends. The socket lives on a thread of its
// own, so calls may come from any thread; no call waits for the worker. Calls made
// in one pass of the caller's event loop leave in one write; events are read in large
// blocks and reach each thread that holds objects as one batch, in order.
// When the worker dies every object still attached hears so once (workerLost); the next
// object created starts a new worker, unless the restarter is on it (netvoyRestarter.h).
#include "worker/netvoyMsg.h"
#include "worker/netvoyWire.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class QSocketNotifier;
class QThread;
class httpClientCls2;

class netvoyChannel : public QObject, public std::enable_shared_from_this<netvoyChannel> {
    Q_OBJECT
public:
    // The shared channel, started if none is running. While the program waits for its
    // restarter (netvoyRestarter::outage), only the restarter starts one: anyone else
    // gets a channel that is already lost, so their objects report workerLost at once.
    static std::shared_ptr<netvoyChannel> acquire(bool restarting = false);
    // Process id of the worker behind the current channel (0 while none is known).
    static qint64 currentWorkerPid();

    ~netvoyChannel() override;

    // Both on the proxy's own thread.
    quint32 attach(httpClientCls2* proxy);
    void detach(quint32 id, httpClientCls2* proxy);
    void send(const netvoyMsg& m);
    bool alive() const { return m_alive.load(); }
    // Lost within the last failedStartHoldMs before its worker ever answered.
    bool failedJustNow() const;
    static constexpr int failedStartHoldMs = 2000;
    qint64 workerPid();
    // Raises one event of the worker on its object (on the object's thread).
    static void deliver(httpClientCls2* p, netvoyMsg& m);

private:
    struct proxyEntry {
        httpClientCls2* proxy;
        QThread* home;
    };
    netvoyChannel();
    bool start();
    void onReadable();
    void onDisconnected();
    void flushOut();
    void reportLost(quint32 id);

    QThread* m_thread = nullptr;
    QSocketNotifier* m_notifier = nullptr; // lives on m_thread
    int m_fd = -1;
    netvoyWire m_wire;
    QByteArray m_rx;

    QMutex m_flushLock;
    QMutex m_outLock;
    QByteArray m_out; // frames waiting for the channel thread's next write
    bool m_flushPosted = false;

    mutable QMutex m_lock;
    QWaitCondition m_changed;
    QHash<quint32, proxyEntry> m_proxies;
    qint64 m_pid = 0;
    QElapsedTimer m_lost; // since the channel was lost
    std::atomic<bool> m_alive{false};
};
