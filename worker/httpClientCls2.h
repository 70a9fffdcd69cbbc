#pragma once
// The program's handle on one HTTP connection object living in the netvoy worker process.
// Creating the first one starts the worker; each object is served there on a thread of
// its own. Requests return at once; every outcome comes back later as httpReturn, on the
// thread that created this object. Request, header and body texts are bytes throughout.
#include <QByteArray>
#include <QObject>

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
    explicit httpClientCls2(QObject* parent = nullptr);
    // Releasing the object runs the terminate sequence in the worker.
    ~httpClientCls2() override;

    virtual QByteArray debugOn(bool state);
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

    // Process id of the worker now serving this program's objects (0 when none runs).
    static qint64 workerProcessId();

signals:
    void httpReturn(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                    bool connClosed);
    void httpDebug(const QByteArray& txt);
    void timerExpiry();

protected:
    // For test doubles: an object that talks to no worker.
    struct noWorker {};
    httpClientCls2(noWorker, QObject* parent = nullptr);

private:
    class impl;
    impl* d = nullptr;
};
