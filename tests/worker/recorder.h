#pragma once
// Collects what one connection object raises, and waits for it on the event loop.
#include "tests/support/scriptedServer.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QList>
#include <QObject>

struct reply {
    int httpResult = -1;
    int tcpResult = -1;
    QByteArray hdrs;
    QByteArray data;
    bool closed = false;
};

class recorder : public QObject {
public:
    explicit recorder(httpClientCls2& c)
    {
        QObject::connect(&c, &httpClientCls2::httpReturn, this,
                         [this](int r, int t, const QByteArray& h, const QByteArray& d, bool cl) {
                             if (r == eHttpRetPutProgress) progress.append(d);
                             else replies.append({r, t, h, d, cl});
                         });
        QObject::connect(&c, &httpClientCls2::httpDebug, this, [this](const QByteArray& t) { debug.append(t); });
        QObject::connect(&c, &httpClientCls2::timerExpiry, this, [this] { ++ticks; });
    }
    // Runs the event loop (sleeping between events) until done() or ms have passed.
    template <typename Pred>
    static bool waitFor(Pred done, int ms)
    {
        if (done()) return true;
        QDeadlineTimer dl(ms);
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (done() || dl.hasExpired()) loop.quit();
        });
        tick.start(5);
        loop.exec();
        return done();
    }
    bool waitReplies(int n, int ms = 8000)
    {
        return waitFor([&] { return replies.size() >= n; }, ms);
    }
    // Waits until nothing more can come of the object's requests to this server: the server
    // has played every script to its end, and then the object's status says its socket is
    // closed and no time-out is armed, so neither a byte nor a timer of a request is left to
    // end it again. What the object's thread made of the bytes before it answered, it told
    // before the answer. false when that did not come within ms.
    static bool settled(httpClientCls2& c, const testsupport::scriptedServer& server, bool debug = false,
                        int ms = 10000)
    {
        QDeadlineTimer dl(ms);
        if (!waitFor([&] { return server.played(); }, ms)) return false;
        for (;;) {
            const QByteArray s = statusOf(c, debug, ms);
            if (s.contains("sockState=sckClosed") && s.contains("httpTimeout=False")) return true;
            if (dl.hasExpired() || c.workerGone()) return false;
        }
    }
    // Lets events arrive for a while.
    static void settle(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    int debugCount(const QByteArray& needle) const
    {
        int n = 0;
        for (const QByteArray& t : debug) n += t.contains(needle) ? 1 : 0;
        return n;
    }
    // Sets the debug mode and waits for the worker's status line ("" when the worker is
    // gone or does not answer within ms).
    static QByteArray statusOf(httpClientCls2& c, bool state = false, int ms = 10000)
    {
        QByteArray status;
        bool answered = false;
        const QMetaObject::Connection got =
            QObject::connect(&c, &httpClientCls2::debugStatus, [&](const QByteArray& s) {
                status = s;
                answered = true;
            });
        c.debugOn(state);
        waitFor([&] { return answered || c.workerGone(); }, ms);
        QObject::disconnect(got);
        return status;
    }
    QList<reply> replies;
    QList<QByteArray> progress;
    QList<QByteArray> debug;
    int ticks = 0;
};

// The credentials token as the program stores it.
QByteArray tokenFor(const QByteArray& user, const QByteArray& password);
// OpenSSL's MD5 as lower-case hex: an independent check of our Digest lines.
QByteArray opensslMd5Hex(const QByteArray& data);
// The value of one field of a Digest Authorization line (quoted or bare).
QByteArray digestField(const QByteArray& authLine, const QByteArray& name);
// The Authorization line of a request header ("" when it has none).
QByteArray authorizationLine(const QByteArray& request);
// Recomputes the response field the devices expect (HA1 over the hex MD5 of the password).
QByteArray expectedDigestResponse(const QByteArray& authLine, const QByteArray& method, const QByteArray& password);
