#pragma once
// The worker's half of one connection object: it lives on its pool thread for life, owns
// the connection window and does what the program's httpClientCls2 asks: splits the URL,
// decodes the credentials token, filters results while IgnoreResp is set, tags debug texts
// with the thread id and runs the watchdog and the terminate sequence.
#include "worker/httpClientFrm.h"

#include <QByteArray>
#include <QObject>

class httpClientSrv : public QObject, private httpClientFrm::listener {
    Q_OBJECT
public:
    // Where the object's events go in the worker: a call on its thread, where a signal
    // would cost every reply a search of the object's connections. Without a sink they go
    // out as the signals below.
    class sink {
    public:
        virtual void httpReturn(const httpClientSrv& from, int httpResult, int tcpResult, const QByteArray& retHdrs,
                                const QByteArray& retData, bool connClosed) = 0;
        virtual void httpDebug(const httpClientSrv& from, const QByteArray& txt) = 0;
        virtual void timerExpiry(const httpClientSrv& from) = 0;

    protected:
        ~sink() = default;
    };

    explicit httpClientSrv(QObject* parent = nullptr);
    ~httpClientSrv() override;
    // The program's number of the object, and where its events go; set before its first call.
    void setSink(sink* s, quint32 objectId)
    {
        m_sink = s;
        m_objectId = objectId;
    }
    quint32 objectId() const { return m_objectId; }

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
    // The URL of the object's last request (as the channel's thread last handed it on).
    const QByteArray& lastUrl() const { return m_url; }

signals:
    void httpReturn(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                    bool connClosed);
    void httpDebug(const QByteArray& txt);
    void timerExpiry();

private:
    void resultReady(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                     bool connClosed) override;
    void debugText(const QByteArray& txt) override;
    void refreshDue() override;
    void keepAliveDue() override;
    void tellDebug(const QByteArray& txt);
    void ensureForm();
    // The host, path, user and password of a request's URL and token: a room asks for the
    // same ones at every poll, and they are split once.
    void take(const QByteArray& url, const QByteArray& credentials);
    QByteArray threadSuffix() const;

    // What every poll reads (its tick, its request, its result) first, beside the object's
    // own pointers: each of those moments reaches the object after thousands of others.
    httpClientFrm* oHTTPClientFrm = nullptr;
    sink* m_sink = nullptr;
    quint32 m_objectId = 0;
    quint32 m_requestTag = 0;
    bool IgnoreResp = false;
    QByteArray m_url, m_host, m_path;
    QByteArray m_credentials, m_user, m_password;
    qint64 m_threadId = 0;
};
