#pragma once
// The worker's end of the local channel. Connection objects are served on a fixed pool of
// event-loop threads (one per core unless NETVOY_THREADS says otherwise): each object is
// placed on a thread when it is created and stays there for its life, so all its events
// still run one after another and it needs no locks. Calls reach a thread in batches, and
// the events of a thread leave in one write per pass of its event loop. The process ends
// when the program's end of the channel closes: when it releases its last object, or dies.
//
// A thread takes its share of objects before the next one gets any. A wake-up costs about
// as much as the poll it serves, so a thousand objects spread over eight threads paid
// for a wake-up at nearly every poll; on one thread each wake-up finds the events of
// many. A share polled once a second is a small part of a core, and past the shares of
// all threads the least busy one takes the next object.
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
    static constexpr int fixedDescriptors = netvoyLimits::fixedDescriptors;

    // Objects a thread takes before the next one gets any; NETVOY_OBJECTS_PER_THREAD may
    // lower it (tests spread a few objects over several threads).
    static constexpr int objectsPerThread = 2500;

    // threads 0: NETVOY_THREADS, or one per core.
    explicit netvoyServer(qintptr fd, QObject* parent = nullptr, int threads = 0);
    ~netvoyServer() override;
    bool ok() const { return m_ok && m_failure.isEmpty(); }
    // Why a server on a usable channel cannot serve ("" when it can).
    const QByteArray& failure() const { return m_failure; }
    int threadCount() const { return int(m_lanes.size()); }
    // Raises the soft open-file limit to the hard one; returns the limit in force. The
    // server says so once when more objects are asked for than it can hold.
    static quint64 raiseFileLimit();
    // Texts of the program's messages copied out of the channel so far, for the tests: a
    // room's poll sends the URL of its last one, taken as the text the worker holds.
    qint64 textsCopied() const { return m_textsCopied; }
    // Texts of the program's messages handed on to the pool threads so far, for the tests:
    // a room's poll hands on none, only a mark that its URL is the one its object holds.
    qint64 textsHandedOn() const { return m_textsHandedOn; }

private:
    struct lane;
    struct entry {
        httpClientSrv* obj;
        lane* where;
        QByteArray lastUrl; // of the object's last request
    };
    void onReadable();
    void onDisconnected();
    // to: the message's object, or null for none (or a message for the server itself).
    void route(netvoyMsg& m, entry* to);
    void create(quint32 id);
    lane* placeNext() const;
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
    qint64 m_textsCopied = 0;
    qint64 m_textsHandedOn = 0;
    int m_liveObjects = 0; // created and not yet deleted on their thread
    int m_threadShare = objectsPerThread;
    quint64 m_fileLimit = 0;
    bool m_limitNoted = false;
    bool m_clientGone = false;
    bool m_ok = false; // the channel is ours
    QByteArray m_failure;
};
