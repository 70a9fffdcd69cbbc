/*
 * Turns each call of the handle into a netvoyMsg sent over the channel of the worker it was placed
 * on, carrying the id that attach gave the object. The private impl holds that channel, that id
 * and whether the object holds a place. A null impl, from the noWorker constructor for test
 * doubles, makes every request do nothing and every query answer 0. Requests that expect a result
 * carry a seq from markRequest. raiseTimerExpiry and raiseHttpReturn stamp each delivery with its
 * tag, so that eventMatchesLastRequest can compare the two.
 */
#include "worker/httpClientCls2.h"

#include "worker/netvoyChannel.h"
#include "worker/netvoyRestarter.h"

class httpClientCls2::impl {
public:
    std::shared_ptr<netvoyChannel> channel;
    quint32 id = 0;
    bool placed = true; // holds a place on its worker (the restarter's probe does not)
};

httpClientCls2::httpClientCls2(QObject* parent) : QObject(parent), d(new impl)
{
    d->channel = netvoyChannel::acquire();
    // Every message below names the object by this id.
    d->id = d->channel->attach(this);
}

// d stays null: each method below checks it before touching a channel.
httpClientCls2::httpClientCls2(noWorker, QObject* parent) : QObject(parent) {}

httpClientCls2::httpClientCls2(restartProbe probe) : d(new impl)
{
    d->channel = netvoyChannel::acquireForRestart(probe.slot);
    // A probe holds no place, so its destructor gives none back.
    d->placed = false;
    d->id = d->channel->attach(this);
}

httpClientCls2::~httpClientCls2()
{
    if (!d) return;
    // Detached before its place is given back and before the impl, which holds the channel, is
    // deleted.
    d->channel->detach(d->id, this);
    if (d->placed) d->channel->unplace();
    delete d;
}

qint64 httpClientCls2::workerProcessId() { return netvoyChannel::firstWorkerPid(); }

qint64 httpClientCls2::workerPid() const { return d ? d->channel->workerPid() : 0; }

// Slots count from 0 and worker numbers from 1, so 0 is left for an object on no worker.
int httpClientCls2::workerNumber() const { return d ? d->channel->slot() + 1 : 0; }

void httpClientCls2::whenWorkerBack(QObject* who, std::function<void()> back)
{
    // Without an impl, the restarter of slot 0 is asked.
    netvoyRestarter::forWorker(d ? d->channel->slot() : 0).whenWorkerBack(who, std::move(back));
}

void httpClientCls2::installWorker() { netvoyChannel::install(d->channel); }

QByteArray httpClientCls2::workerNote() const
{
    // One worker is the common case, and its line stays as it always was.
    if (!d || netvoyChannel::liveWorkers() < 2) return {};
    // With two or more workers, for example " worker=2 pid=" followed by the process id.
    return " worker=" + QByteArray::number(workerNumber()) + " pid=" + QByteArray::number(workerPid());
}

void httpClientCls2::raiseTimerExpiry(quint32 requestTag)
{
    m_eventTag = requestTag;
    // The tag and the flag hold only while the handlers run; afterwards eventMatchesLastRequest
    // answers true again.
    m_inDelivery = true;
    emit timerExpiry();
    m_inDelivery = false;
}

void httpClientCls2::raiseHttpReturn(quint32 requestTag, int httpResult, int tcpResult, const QByteArray& retHdrs,
                                     const QByteArray& retData, bool connClosed)
{
    m_eventTag = requestTag;
    m_inDelivery = true;
    emit httpReturn(httpResult, tcpResult, retHdrs, retData, connClosed);
    m_inDelivery = false;
}

void httpClientCls2::reportLost()
{
    // Raised at most once, however often the loss is found.
    if (m_lostReported) return;
    m_lostReported = true;
    emit workerLost(errWorkerGone, errWorkerGoneText);
}

void httpClientCls2::debugOn(bool state)
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mDebugOn;
    m.id = d->id;
    m.f1 = state;
    d->channel->send(m);
}

void httpClientCls2::startTimer(qint32 ms)
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mStartTimer;
    m.id = d->id;
    // n1 carries the period in ms.
    m.n1 = ms;
    d->channel->send(m);
}

void httpClientCls2::stopTimer()
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mStopTimer;
    m.id = d->id;
    d->channel->send(m);
}

void httpClientCls2::unMonitorRoom()
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mUnMonitorRoom;
    m.id = d->id;
    d->channel->send(m);
}

void httpClientCls2::sendImmediateCmd(const QByteArray& inputUrl, const QByteArray& credentials, qint32 httpTimeout,
                                      bool IgnoreResp, bool keepalive)
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mSendImmediateCmd;
    m.id = d->id;
    // Numbered before it is sent, so an event stamped with this seq matches this request.
    m.seq = markRequest();
    m.s1 = inputUrl;
    m.s2 = credentials;
    m.n2 = httpTimeout;
    // f1 carries IgnoreResp, which the other request messages leave unset.
    m.f1 = IgnoreResp;
    m.f2 = keepalive;
    d->channel->send(m);
}

void httpClientCls2::putFileCmd(const QByteArray& putUrl, const QByteArray& credentials, qint32 httpTimeout,
                                const QByteArray& fileData, const QByteArray& modifiedDate, bool keepalive)
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mPutFileCmd;
    m.id = d->id;
    m.seq = markRequest();
    m.s1 = putUrl;
    m.s2 = credentials;
    m.n2 = httpTimeout;
    // s3 carries the body and s4 the date; s1, s2, n2 and f2 mean what they mean in
    // sendImmediateCmd.
    m.s3 = fileData;
    m.s4 = modifiedDate;
    m.f2 = keepalive;
    d->channel->send(m);
}

void httpClientCls2::deleteFileCmd(const QByteArray& deleteUrl, const QByteArray& credentials, qint32 httpTimeout,
                                   bool keepalive)
{
    if (!d) return;
    netvoyMsg m;
    m.type = netvoyMsg::mDeleteFileCmd;
    m.id = d->id;
    m.seq = markRequest();
    m.s1 = deleteUrl;
    m.s2 = credentials;
    m.n2 = httpTimeout;
    m.f2 = keepalive;
    d->channel->send(m);
}

void httpClientCls2::forceExit()
{
    if (!d) return;
    netvoyMsg m;
    // The only message here that is sent without the object's id set.
    m.type = netvoyMsg::mForceExit;
    d->channel->send(m);
}
