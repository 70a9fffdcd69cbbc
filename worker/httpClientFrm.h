#pragma once
// The connection window of one connection object: one TCP socket to one device on port 80,
// one HTTP/1.1 request at a time, and the object's timers. It lives on its object's
// thread; everything here runs in order on that thread, so nothing is locked.
#include "worker/engineTimer.h"
#include "worker/laneEpoll.h"

#include <QByteArray>
#include <QObject>
#include <QAbstractSocket>

#include <array>
#include <netinet/in.h>

class httpClientFrm : public QObject, private laneEpoll::client {
    Q_OBJECT
public:
    enum eHttpState : int {
        eHttpClosed = 0,
        eHttpWaitingForConnect = 1,
        eHttpExpectingHeader = 2,
        eHttpRequestingDigestAuth = 3,
        eHttpExpectingData = 4,
        eHttpPuttingData = 5,
    };

    // A device that never stops sending must not take the worker's memory: a header or a
    // body beyond these ends the request.
    static constexpr qsizetype maxHeaderBytes = 1 << 20;
    static constexpr qsizetype maxBodyBytes = 64 << 20;
    // A status page (or command reply) stays under 32,767 characters on every device; a
    // reply far beyond that is refused here rather than carried to the room twice over.
    static constexpr qsizetype maxPageBytes = 1 << 20;
    // A connect that never completes ends after the request's time-out, or after this
    // when the request has none.
    static constexpr int defaultConnectTimeoutMs = 21000;
    // Beyond status pages (whose whole reply the time-out bounds) the response time-out
    // limits the silence between two arrivals, so a device that keeps sending a byte now
    // and then would hold a reply open for ever: one reply's whole time is bounded by the
    // larger of these two.
    static constexpr int minReplyLimitMs = 10000;
    static constexpr int replyLimitTimeouts = 5;
    // Our own socket error numbers, beside the ones mapped from Qt's errors.
    static constexpr int errConnectTimeout = 10060;
    static constexpr int errHostNotFound = 11001;
    static constexpr int errMessageTooLong = 10040;

    // The window's owner in the worker takes its events by a call: a signal costs each
    // reply of tens of thousands of rooms a search of the sender's connections. Without
    // one they go out as the signals below.
    class listener {
    public:
        virtual void resultReady(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                                 bool connClosed) = 0;
        virtual void debugText(const QByteArray& txt) = 0;
        virtual void refreshDue() = 0;
        virtual void keepAliveDue() = 0;

    protected:
        ~listener() = default;
    };

    explicit httpClientFrm(QObject* parent = nullptr);
    ~httpClientFrm() override;
    void setListener(listener* l) { m_listener = l; }

    void httpGet(const QByteArray& host, const QByteArray& path, bool keepalive, const QByteArray& user,
                 const QByteArray& password);
    void httpPut(const QByteArray& host, const QByteArray& path, const QByteArray& body, const QByteArray& user,
                 const QByteArray& password, const QByteArray& modifiedDate, bool keepalive);
    void httpDelete(const QByteArray& host, const QByteArray& path, bool keepalive, const QByteArray& user,
                    const QByteArray& password);

    // Socket state as the numbers and names the room engine shows (0 sckClosed .. 9 sckError).
    int winsockState() const;
    static QByteArray winsockStateName(int state);
    QByteArray winsockStateHuman() const;
    static QByteArray httpStateName(int state);
    void closeSocket();

    // Response header reading and the request header, public for the unit tests.
    int processHeaders(const QByteArray& headerText);
    QByteArray formatHttpHeader();
    static QByteArray getHeaderValue(const QByteArray& text, const QByteArray& name, const QByteArray& terminator);
    static bool startsWithNoCase(const QByteArray& text, const QByteArray& prefix);
    // Leading decimal number of a text (optionally with a fraction), 0 when it has none.
    static double leadingNumber(const QByteArray& text);
    // Leading decimal digits of a Content-Length value, 0 when it has none; a value beyond
    // unboundedLength reads as unboundedLength, so no arithmetic on it can overflow.
    static qint64 lengthValue(const QByteArray& text);
    static constexpr qint64 unboundedLength = qint64(1) << 53;
    // Whether the current request asks for a status page or a command reply.
    bool repliesWithPage() const;
    // The most a reply body to the current request may hold.
    qsizetype bodyLimit() const;
    // The longest one reply may take from its first byte to its end, 0 for no limit
    // (a request without a response time-out has none).
    int replyLimitMs() const;
    // Socket error number for a Qt socket error, and for a system error number met on
    // the socket (mapped as Qt mapped them to its errors).
    static int winsockErrorNumber(QAbstractSocket::SocketError e);
    static int socketErrorNumber(int err);

    // Number of connection windows in this process.
    static int formsCount();

    // A device without a listening server (tests and fuzzing): take an already connected
    // socket, for instance one end of a loopback pair, whose other end plays the device.
    // What it sends is read and handled as any device's reply.
    bool adoptSocket(qintptr descriptor);

    static constexpr std::array<const char*, 5> methodNames = {"GET", "PUT", "HEAD", "DELETE", "POST"};
    struct digestField {
        const char* prefix;
        const char* terminator;
    };
    static constexpr std::array<digestField, 10> digestFields = {{
        {"realm=\"", "\""},
        {"nonce=\"", "\""},
        {"cnonce=\"", "\""},
        {"nc=", ""},
        {"opaque=\"", "\""},
        {"response=\"", "\""},
        {"uri=\"", "\""},
        {"qop=\"", "\""},
        {"algorithm=", ""},
        {"username=\"", "\""},
    }};

signals:
    void httpResult(int httpResult, int tcpResult, const QByteArray& retHdrs, const QByteArray& retData,
                    bool connClosed);
    void httpDebug(const QByteArray& txt);
    void timerExpiry();
    void keepAliveExpiry();

private:
    void tellResult(int code, int sockErr, const QByteArray& hdrs, const QByteArray& data, bool closed);
    void tellDebug(const QByteArray& txt);
    void openHttpConnection(const QByteArray& host, const QByteArray& path, int method, const QByteArray& body,
                            const QByteArray& user, const QByteArray& password, const QByteArray& modifiedSince,
                            bool keepalive);
    void sendHttpHdr();
    // The request's header, kept: a room's poll sends the same one every time.
    const QByteArray& requestBytes();
    void putData();
    void readDigestChallenge(const QByteArray& challenge);
    void computeDigestResponse();
    void armResponseTimeout();

public:
    // Where the lines of a header end, as the search for its end passes them: a reply's
    // header has a dozen lines, and the ends of this many are kept (a count beyond says
    // there were more).
    struct lineEnds {
        static constexpr qsizetype most = 64;
        std::array<qsizetype, most> at;
        qsizetype count = 0;
        void add(qsizetype end)
        {
            if (count < most) at[size_t(count)] = end;
            if (count <= most) ++count;
        }
    };

private:
    void processReceived();
    // processHeaders, with the ends of the header's lines where they are known already.
    int readHeader(const QByteArray& headerText, const lineEnds* known);
    // respHeaders takes the first n bytes of rxBuffer, in a block its thread lends; and gives
    // it back once the reply has gone on.
    void takeHeader(qsizetype n);
    void giveBackHeader();
    // Drops n bytes from the front of rxBuffer (all of them when n reaches its size).
    void dropReceived(qsizetype n);
    // Drops the n bytes of rxBuffer at from.
    void cutReceived(qsizetype from, qsizetype n);
    void ReturnData();
    void raiseEndingResult(int code, int sockErr, const QByteArray& hdrs, const QByteArray& data, bool closed);
    void endWithOverflow(const char* what, qsizetype limit);
    void debugPrint(const QByteArray& label, bool forced, const QByteArray& tail);
    QByteArray sockText() const { return winsockStateHuman(); }

    void onConnected();
    void onDataArrival(qsizetype n);
    void onDisconnected();
    void onError(int number);
    // timeoutArmed: the response time-out was armed just before the bytes went out.
    void onBytesWritten(bool timeoutArmed = false);
    void onConnectTimeout();
    void onHttpTimeout();
    void onReplyLimit();

    // The socket, a plain non-blocking one on its thread's epoll.
    void socketEvent(quint32 events) override;
    void connectSocket();
    void connectTo(const void* address, quint32 length);
    void readSocket(bool toTheEnd);
    // Queues bytes for the device; false, with the socket error number, when there is no
    // connection to take them or the send failed at once.
    bool sendBytes(const QByteArray& data, int& error);
    // Sends a request's header or body; a failure is told (label, its number) and ends the
    // request unless the armed time-out will.
    bool sendOrTell(const QByteArray& data, const char* label);
    qint64 flushOut();
    void dropSocket();
    void remoteClosed();

    // The window's state, hot first: a poll reaches its object in four moments (its timer,
    // its request, its connect, its reply), each after the thread has served thousands of
    // other objects, and each line of the object it reads is a fetch from memory then. What
    // every poll reads and writes sits together in the first lines; what only a change of
    // device, a Digest login or a test reads, after it.
public:
    qint32 gHttpState = eHttpClosed;
    qint32 gHttpTimeoutInterval = 0;
    bool gDebugOn = false;

private:
    // A request is open from its start until its one end result; nothing is raised for
    // it afterwards, so a late close or stray data is never taken for the next reply.
    bool requestActive = false;
    bool socketErrorLatched = false;
    bool m_adopted = false; // another copy of the descriptor may stay open
    int m_socket = -1;
    int m_socketState = 0; // 0, 4 (name lookup), 6 (connecting) or 7 (connected)
    int m_sendError = 0;   // the system's error number of the last send that failed outright
    listener* m_listener = nullptr;
    // The epoll the socket is registered with, its thread's.
    laneEpoll* m_sockets = nullptr;
    quint64 m_pollToken = 0;
    quint64 m_socketSerial = 0; // bumped at every close, so late work knows its socket is gone

public:
    // An object's timers side by side, their slots in the thread's clock too.
    engineTimer keepAliveTimer;
    engineTimer httpTimeout;
    engineTimer refreshTimout;
    // Runs from a reply's first byte to its end (replyLimitMs).
    engineTimer replyLimit;

private:
    // On the thread's shared clock like the others: a QTimer per object would cost a
    // registration with the event dispatcher at every connect.
    engineTimer connectTimer;
    // Bumped at every request start, so work deferred for one request never runs for a
    // later one.
    quint64 requestSerial = 0;
    // Body bytes of a kept-alive 401 still to come after the repeat went out; they are
    // skipped so they cannot spoil the repeat's status line.
    qint64 discardBytes = 0;
    // repliesWithPage() for the current request, and whether it was read for its path.
    bool m_pageReply = false;
    bool m_pageKnown = false;
    bool m_requestStale = true; // a text of the request's header changed since m_request was made
    QByteArray m_out;
    qsizetype m_outAt = 0;

public:
    // Request and response fields (read by the tests).
    int httpMethod = 0;
    int authMode = 0;
    int lastRespCode = 0;
    bool keepAliveFlag = false;
    double contentLength = -1;
    qsizetype headerSearched = 0; // bytes at rxBuffer's front known to hold no header end
    QByteArray rxBuffer;
    QByteArray respHeaders;
    QByteArray remoteHost;
    QByteArray remotePath;
    QByteArray putBody;
    QByteArray userId;
    QByteArray userPassword;
    QByteArray ifModifiedSince;

    // Work done over the window's life, counted for the tests: what a device sends costs
    // in proportion to its size, however it is cut up or repeated.
    struct workCounters {
        qint64 headerBytesSearched = 0;     // bytes looked at for the end of a reply header
        qint64 bytesReceived = 0;           // bytes read from the socket
        qint64 digestResponses = 0;         // Digest responses computed
        qint64 addressesRead = 0;           // device addresses read from their text
        qint64 pathsRead = 0;               // request paths read for the kind of reply they ask for
        qint64 headerNamesCompared = 0;     // reply header names compared with the ones looked for
        qint64 headerLineBytesSearched = 0; // header bytes looked at again for the ends of its lines
    };
    workCounters work;

private:
    QByteArray m_request;
    // What m_request was made of besides the texts; a text that changed since marks it stale.
    struct requestInputs {
        int method = 0;
        bool keepAlive = false;
        int authMode = 0;
        qsizetype bodySize = 0;
    } m_requestFor;
    // The device's address read from remoteHost, kept while remoteHost is the same text:
    // a room's poll connects to the same one every time.
    QByteArray m_addressOf;
    quint32 m_addressLength = 0;
    sockaddr_in6 m_address{}; // or a sockaddr_in in its first bytes

public:
    std::array<QByteArray, 10> digestValues;
};
