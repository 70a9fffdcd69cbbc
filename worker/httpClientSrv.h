#pragma once
// The worker's half of one connection object: it lives on its pool thread for life, owns
// the connection window and does what the program's httpClientCls2 asks: splits the URL,
// decodes the credentials token, filters results while IgnoreResp is set, tags debug texts
// with the thread id and runs the watchdog and the terminate sequence.
#include <QByteArray>
#include <QObject>

class httpClientFrm;

class httpClientSrv : public QObject {
    Q_OBJECT
public:
    explicit httpClientSrv(QObject* parent = nullptr);
    ~httpClientSrv() override;

    // All of these run on the object's thread.
    void load();
    QByteArray debugOn(bool state);
    void startTimer(qint32 ms);
    void stopTimer();
    void unMonitorRoom();
    void sendImmediateCmd(const QByteArray& inputUrl, const QByteArray& credentials, qint32 httpTimeout,
                          bool IgnoreResp, bool keepalive);
    void putFileCmd(const QByteArray& putUrl, const QByteArray& credentials, qint32 httpTimeout,
                    const QByteArray& fileData, const QByteArray& modifiedDate, bool keepalive);
    void deleteFileCmd(const QByteArray& deleteUrl, const QByteArray& credentials, qint32 httpTimeout, bool keepalive);
    void terminate();

    static QByteArray urlHost(const QByteArray& url);
    static QByteArray urlPath(const QByteArray& url);
    static QByteArray credentialUser(const QByteArray& token);
    static QByteArray credentialPassword(const QByteArray& token);
    QByteArray statusText() const;
    httpClientFrm* form() const { return oHTTPClientFrm; }
    qint64 threadId() const { return m_threadId; }
    // The program's number of the request last handed to this object: every event carries
    // it, so the program can tell what a tick or a result belongs to.
    void setRequestTag(quint32 tag) { m_requestTag = tag; }
    quint32 requestTag() const { return m_requestTag; }

signals:
    void httpReturn(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                    bool connClosed);
    void httpDebug(const QByteArray& txt);
    void timerExpiry();

private:
    void ensureForm();
    QByteArray threadSuffix() const;

    httpClientFrm* oHTTPClientFrm = nullptr;
    bool IgnoreResp = false;
    qint64 m_threadId = 0;
    quint32 m_requestTag = 0;
};
