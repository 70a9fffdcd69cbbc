#pragma once
// A connection object that talks to no worker: it records every request the room makes,
// and a small device model in the test answers them one at a time, so that no reply ever
// arrives while the room's state machine is still running.
#include "worker/httpClientCls2.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace roomxfertest {

struct fakeRequest {
    QByteArray method; // GET, PUT, DELETE
    QByteArray url;
    QByteArray credentials;
    qint32 timeout = 0;
    QByteArray data;
    QByteArray date;
    bool ignoreResp = false;
    bool keepAlive = false;
};

struct fakeReply {
    int httpRet = 200;
    QByteArray body;
    QByteArray headers;
};

class fakeConnection final : public httpClientCls2 {
public:
    fakeConnection() : httpClientCls2(noWorker{}) {}

    void debugOn(bool) override {}
    void startTimer(qint32) override {}
    void stopTimer() override {}
    void unMonitorRoom() override {}
    void forceExit() override {}
    void sendImmediateCmd(const QByteArray& url, const QByteArray& cred, qint32 timeout, bool ignore,
                          bool keep) override
    {
        record({"GET", url, cred, timeout, {}, {}, ignore, keep});
    }
    void putFileCmd(const QByteArray& url, const QByteArray& cred, qint32 timeout, const QByteArray& data,
                    const QByteArray& date, bool keep) override
    {
        record({"PUT", url, cred, timeout, data, date, false, keep});
    }
    void deleteFileCmd(const QByteArray& url, const QByteArray& cred, qint32 timeout, bool keep) override
    {
        record({"DELETE", url, cred, timeout, {}, {}, false, keep});
    }

    // Answers the requests in order until none is waiting (or limit replies were given).
    // Requests sent with ignore-response get no reply, as from the worker.
    int pump(int limit = 100000)
    {
        int n = 0;
        while (!waiting.isEmpty() && n < limit) {
            const fakeRequest r = waiting.takeFirst();
            const fakeReply a = device ? device(r) : fakeReply{};
            if (r.ignoreResp) continue;
            ++n;
            if (a.httpRet < 0) continue; // the device keeps silent: the test sends a tick
            emit httpReturn(a.httpRet, 0, a.headers, a.body, false);
        }
        return n;
    }
    void tick() { emit timerExpiry(); }
    void progress(const QByteArray& pct) { emit httpReturn(eHttpRetPutProgress, 0, {}, pct, false); }

    std::function<fakeReply(const fakeRequest&)> device;
    QList<fakeRequest> all;
    QList<fakeRequest> waiting;

private:
    void record(const fakeRequest& r)
    {
        all.append(r);
        waiting.append(r);
    }
};

} // namespace roomxfertest
