#pragma once
// The worker's end of the local channel. Connection objects are served on a fixed pool of
// event-loop threads (one per core unless NETVOY_THREADS says otherwise): each object is
// placed on the least busy thread when it is created and stays there for its life, so all
// its events still run one after another and it needs no locks. Calls reach a thread in
// batches, and the events of a thread leave in one write per pass of its event loop. The
// process ends when the program's end of the channel closes: when it releases its last
// object, or dies.
#include "worker/netvoyMsg.h"
#include "worker/netvoyWire.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <vector>

class httpClientSrv;
class QSocketNotifier;

class netvoyServer : public QObject {
    Q_OBJECT
public:
    // Descriptors the process needs besides one socket per object (channel, standard
    // streams, the threads' wake-up handles, name lookups).
    static constexpr int fixedDescriptors = 64;

    // threads 0: NETVOY_THREADS, or one per core.
    explicit netvoyServer(qintptr fd, QObject* parent = nullptr, int threads = 0);
    ~netvoyServer() override;
    bool ok() const { return m_ok; }
    int threadCount() const { return int(m_lanes.size()); }
    // Raises the soft open-file limit to the hard one; returns the limit in force. The
    // server says so once when more objects are asked for than it can hold.
    static quint64 raiseFileLimit();

private:
    struct lane;
    struct entry {
        httpClientSrv* obj;
        lane* where;
    };
    void onReadable();
    void onDisconnected();
    void route(netvoyMsg& m);
    void create(quint32 id);
    void release(quint32 id);
    void objectGone();
    void finishIfIdle();
    void checkFileLimit();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    netvoyWire m_wire;
    QByteArray m_rx;
    std::vector<std::unique_ptr<lane>> m_lanes;
    QHash<quint32, entry> m_objects;
    int m_liveObjects = 0; // created and not yet deleted on their thread
    quint64 m_fileLimit = 0;
    bool m_limitNoted = false;
    bool m_clientGone = false;
    bool m_ok = false;
};
