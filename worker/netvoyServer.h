#pragma once
// The worker's end of the local channel: it creates one thread per connection object,
// passes each call to its object's thread and sends every event back. The process ends
// when the program's end of the channel closes: when it releases its last object, or dies.
#include "worker/netvoyMsg.h"
#include "worker/netvoyWire.h"

#include <QHash>
#include <QLocalSocket>
#include <QObject>

class httpClientSrv;
class QThread;

class netvoyServer : public QObject {
    Q_OBJECT
public:
    // Thread stack of a connection object: thousands of them share one process.
    static constexpr uint objectStackBytes = 256 * 1024;

    explicit netvoyServer(qintptr fd, QObject* parent = nullptr);
    ~netvoyServer() override;
    bool ok() const { return m_ok; }

private:
    struct entry {
        httpClientSrv* obj;
        QThread* thread;
    };
    void onReadyRead();
    void onDisconnected();
    void handle(const netvoyMsg& m);
    void create(quint32 id);
    void release(quint32 id);
    void send(const netvoyMsg& m);
    void finishIfIdle();

    QLocalSocket m_sock; // reading only; every thread writes through m_wire
    netvoyWire m_wire;
    QByteArray m_rx;
    QHash<quint32, entry> m_objects;
    int m_liveThreads = 0;
    bool m_clientGone = false;
    bool m_ok = false;
};
