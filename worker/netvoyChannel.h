#pragma once
// A program's channel to one of its netvoy workers. A worker holds one socket per
// connection object, and a process may open only so many files, so the program runs as
// many workers as its objects need, each in a numbered place (its slot, 0 up). A new
// object goes to the live worker with the most room left; when none has room, a worker is
// started (next to the program, or NETVOY_PATH) on one end of a private socket pair, so no
// other process can reach it. When a worker's last object is released its channel closes
// and the worker ends. The socket lives on a thread of its own, so calls may come from any
// thread; no call waits for the worker. Calls made in one pass of the caller's event loop
// leave in one write; events are read in large blocks and reach each thread that holds
// objects as one batch, in order.
// When a worker dies every object still attached to it hears so once (workerLost), and
// only those: the other workers go on. Bringing a slot's worker back is that slot's
// restarter's job (netvoyRestarter.h).
#include "worker/netvoyMsg.h"
#include "worker/netvoyWire.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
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
    // The channel a new object goes to: the live worker with the most room, a new worker
    // when none has room. While a slot waits for its restarter (netvoyRestarter::outage)
    // and no live worker has room, the object joins that outage on a channel that is
    // already lost (it reports workerLost at once) instead of starting a worker of its
    // own. Each call takes one place on the worker; the object gives it back (unplace).
    static std::shared_ptr<netvoyChannel> acquire();
    // The restarter's own start for `slot`: the slot's live worker, or a new one that
    // takes the slot once it answered (install).
    static std::shared_ptr<netvoyChannel> acquireForRestart(int slot);
    static void install(const std::shared_ptr<netvoyChannel>& ch);
    void unplace() { --m_placed; }
    // Most objects one worker takes, read now: the open-file limit the workers inherit
    // (less their own descriptors), at most maxObjectsPerWorker, and no more than
    // NETVOY_OBJECTS_PER_WORKER where that is set (tests and benchmarks make small ones).
    static int objectsPerWorker();
    static constexpr int maxObjectsPerWorker = 10000;
    // While one lives, objects made on this thread go by the limit read when the outermost
    // one began: a list of thousands of rooms reads the open-file limit and the environment
    // once, and a change made between two lists still counts for the second.
    class sameLimit {
    public:
        sameLimit();
        ~sameLimit();
        sameLimit(const sameLimit&) = delete;
        sameLimit& operator=(const sameLimit&) = delete;

    private:
        int m_before;
    };
    // Times objectsPerWorker read the limit since the program began (for tests).
    static qint64 limitReads();
    // Objects made on this thread while one lives go to `slot`'s worker when it has room
    // (the restarter brings a lost worker's rooms back to its successor).
    class preferSlot {
    public:
        explicit preferSlot(int slot);
        ~preferSlot();
        preferSlot(const preferSlot&) = delete;
        preferSlot& operator=(const preferSlot&) = delete;

    private:
        int m_before;
    };
    // Process id of the worker in the lowest slot that has one (0 while none is known).
    static qint64 firstWorkerPid();
    // Workers whose channel is open now, and their process ids by slot.
    static int liveWorkers();
    static QList<qint64> workerPids();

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
    int slot() const { return m_slot; }
    // Raises one event of the worker on its object (on the object's thread).
    static void deliver(httpClientCls2* p, netvoyMsg& m);
    // Events the calling thread has raised and still keeps (for tests: a thread that falls
    // behind must not keep what it has handled).
    static qsizetype eventsKeptAfterRaising();

private:
    struct proxyEntry {
        httpClientCls2* proxy;
        QThread* home;
    };
    explicit netvoyChannel(int slot);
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
    const int m_slot;
    // Objects placed on this worker and not yet released (the restarter's probe is not
    // one: it never opens a socket). Raised under the placement lock only.
    std::atomic<int> m_placed{0};
};
