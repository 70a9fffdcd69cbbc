#pragma once
// A program's channel to its netvoy worker. The first connection object starts the
// worker (next to the program, or NETVOY_PATH) on one end of a private socket pair, so no
// other process can reach it; all objects of the program share it; when the last object
// is released the channel closes and the worker ends. The socket lives on a thread of its
// own, so calls may come from any thread and debugOn can wait for its answer.
#include "worker/netvoyMsg.h"
#include "worker/netvoyWire.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <memory>

class QLocalSocket;
class QThread;
class httpClientCls2;

class netvoyChannel : public QObject {
    Q_OBJECT
public:
    // The shared channel, started if none is running.
    static std::shared_ptr<netvoyChannel> acquire();
    // Process id of the worker behind the current channel (0 while none is known).
    static qint64 currentWorkerPid();

    ~netvoyChannel() override;

    quint32 attach(httpClientCls2* proxy);
    void detach(quint32 id);
    void send(const netvoyMsg& m);
    // Blocks until the worker answers (or gives up after a few seconds: "").
    QByteArray debugOn(quint32 id, bool state);
    bool alive() const;
    qint64 workerPid();

private:
    netvoyChannel();
    bool start();
    void onReadyRead();
    void onDisconnected();
    void dispatch(const netvoyMsg& m);

    QThread* m_thread = nullptr;
    QLocalSocket* m_sock = nullptr; // lives on m_thread; reads only
    netvoyWire m_wire;              // every caller writes its frames itself
    QByteArray m_rx;

    mutable QMutex m_lock;
    QWaitCondition m_changed;
    QHash<quint32, httpClientCls2*> m_proxies;
    QHash<quint32, QByteArray> m_replies;
    quint32 m_nextId = 1;
    quint32 m_nextSeq = 1;
    qint64 m_pid = 0;
    bool m_alive = false;
};
