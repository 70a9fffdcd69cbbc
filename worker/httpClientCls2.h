#pragma once
// The program's handle on one HTTP connection object living in a netvoy worker process.
// Creating one places it on the worker with the most room, starting a worker when none
// has room (netvoyChannel.h); there each object stays on one thread of the worker's pool
// for its life. No call waits for the worker: requests return at once and
// every outcome comes back later as httpReturn, the status line asked for by debugOn as
// debugStatus, each on the thread that created this object. Request, header and body texts
// are bytes throughout.
#include <QByteArray>
#include <QObject>

#include <functional>

// The worker's own result values in httpReturn beside HTTP status codes.
enum eHttpReturnCode : int {
    eHttpRetSocketError = 0,
    eHttpRetBadStatusLine = 1,
    eHttpRetNoHeaderLines = 2,
    eHttpRetTimeout = 3,
    eHttpRetPutProgress = 4,
    eHttpRetDataOnClosedSocket = 5,
};

class httpClientCls2 : public QObject {
    Q_OBJECT
public:
    // What workerLost carries: the number and text of a call to a server that is gone.
    static constexpr int errWorkerGone = 462;
    static constexpr const char* errWorkerGoneText = "The remote server machine does not exist or is unavailable";

    explicit httpClientCls2(QObject* parent = nullptr);
    // Releasing the object runs the terminate sequence in the worker.
    ~httpClientCls2() override;

    // Sets the worker's debug mode; the status line comes back as debugStatus.
    virtual void debugOn(bool state);
    virtual void startTimer(qint32 ms);
    virtual void stopTimer();
    virtual void unMonitorRoom();
    virtual void sendImmediateCmd(const QByteArray& inputUrl, const QByteArray& credentials, qint32 httpTimeout,
                                  bool IgnoreResp, bool keepalive);
    virtual void putFileCmd(const QByteArray& putUrl, const QByteArray& credentials, qint32 httpTimeout,
                            const QByteArray& fileData, const QByteArray& modifiedDate, bool keepalive);
    virtual void deleteFileCmd(const QByteArray& deleteUrl, const QByteArray& credentials, qint32 httpTimeout,
                               bool keepalive);
    virtual void forceExit();

    // Process id of the program's first worker (the only one while its objects fit in
    // one; 0 when none runs).
    static qint64 workerProcessId();
    // The worker serving this object: its process id (0 when none answered), and its
    // number among the program's workers, from 1 (0 for an object on no worker).
    qint64 workerPid() const;
    int workerNumber() const;
    // Calls back() in the context of `who` once this object's worker has a successor that
    // answers (the object itself stays dead); the restarter of the object's worker
    // (netvoyRestarter) brings it up, and objects made in back() go to it first.
    void whenWorkerBack(QObject* who, std::function<void()> back);

    // While an event is delivered: whether the worker raised it after the last request
    // handed over reached it (a tick or a result of an earlier request says false).
    // Outside a delivery, and for events that tell nothing, true.
    bool eventMatchesLastRequest() const { return !m_inDelivery || m_eventTag == m_lastRequest; }
    // Whether workerLost has been raised: nothing more comes from this object.
    bool workerGone() const { return m_lostReported; }

signals:
    void httpReturn(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                    bool connClosed);
    void httpDebug(const QByteArray& txt);
    void timerExpiry();
    // The worker's status line (" sockState=... threadID=..."), the answer to a debugOn.
    // While the program runs several workers, " worker=" with the worker's number and
    // " pid=" with its process id follow, so the room's log says which.
    void debugStatus(const QByteArray& statusText);
    // The worker behind this object is gone (it died, or a call could not reach it): the
    // object is dead for good, nothing more comes from it. Raised once.
    void workerLost(int errNumber, const QByteArray& errText);

protected:
    // For test doubles: an object that talks to no worker.
    struct noWorker {};
    httpClientCls2(noWorker, QObject* parent = nullptr);
    // Numbers a request as it is handed over; returns its number.
    quint32 markRequest() { return ++m_lastRequest; }
    // Raise an event as the worker does, stamped with the request it was raised after.
    void raiseTimerExpiry(quint32 requestTag);
    void raiseHttpReturn(quint32 requestTag, int httpResult, int tcpResult, const QByteArray& retHdrs,
                         const QByteArray& retData, bool connClosed);

private:
    friend class netvoyChannel;
    friend class netvoyRestarter;
    // The restarter's object, which may start a worker while an outage holds others back.
    struct restartProbe {
        int slot;
    };
    explicit httpClientCls2(restartProbe);
    void reportLost();
    // The restarter's probe answered: its worker takes its slot.
    void installWorker();
    // What follows the worker's status line (see debugStatus).
    QByteArray workerNote() const;

    class impl;
    impl* d = nullptr;
    quint32 m_lastRequest = 0;
    quint32 m_eventTag = 0;
    bool m_inDelivery = false;
    bool m_lostReported = false;
};
