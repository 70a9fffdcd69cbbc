/*
 * Owns one connection window per object and turns the program's calls into its requests. load
 * records the thread id, then ensureForm builds the window lazily and makes this its listener.
 * Each request call writes the time-out into the window, splits the URL and token through take
 * (cached between calls), then starts a GET, PUT or DELETE. The window's events come back through
 * the listener methods and go to the sink when one is set, otherwise out as signals. terminate
 * closes and deletes the window, so the next call builds a fresh one.
 */
#include "worker/httpClientSrv.h"

#include "worker/base64.h"
#include "worker/httpClientFrm.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
QByteArray boolText(bool b) { return b ? "True" : "False"; }

// The user id and the password of a token; the user id ends at the first ":".
QByteArray credentialPart(const QByteArray& token, bool wantUser)
{
    // An empty token yields an empty user and password without decoding.
    if (token.isEmpty()) return QByteArray();
    const QByteArray text = base64Decode(token);
    const qsizetype colon = text.indexOf(':');
    // A decoded text without a colon gives an empty user and password alike.
    if (colon < 0) return QByteArray();
    // Only the first colon splits: "user:pa:ss" gives user "user" and password "pa:ss".
    return wantUser ? text.left(colon) : text.mid(colon + 1);
}
} // namespace

httpClientSrv::httpClientSrv(QObject* parent) : QObject(parent) {}

httpClientSrv::~httpClientSrv() { delete oHTTPClientFrm; }

void httpClientSrv::load()
{
    // This is the kernel's thread id; before load runs, threadSuffix shows 0.
    m_threadId = qint64(::syscall(SYS_gettid));
    ensureForm();
}

QByteArray httpClientSrv::threadSuffix() const { return " threadID=" + QByteArray::number(m_threadId); }

void httpClientSrv::ensureForm()
{
    if (oHTTPClientFrm) {
        // Every call that passes through ensureForm, settings included, restarts the keep-alive
        // timer of an existing window.
        oHTTPClientFrm->keepAliveTimer.restart();
        return;
    }
    oHTTPClientFrm = new httpClientFrm(this);
    // From here on the window's events arrive as calls to resultReady, debugText, refreshDue and
    // keepAliveDue.
    oHTTPClientFrm->setListener(this);
}

void httpClientSrv::resultReady(int r, int t, const QByteArray& h, const QByteArray& d, bool c)
{
    // IgnoreResp drops only results; debug texts and refresh ticks still go out.
    if (IgnoreResp) return;
    if (m_sink) m_sink->httpReturn(*this, r, t, h, d, c);
    else emit httpReturn(r, t, h, d, c);
}

void httpClientSrv::tellDebug(const QByteArray& txt)
{
    if (m_sink) m_sink->httpDebug(*this, txt);
    else emit httpDebug(txt);
}

void httpClientSrv::debugText(const QByteArray& txt) { tellDebug(txt + threadSuffix()); }

void httpClientSrv::refreshDue()
{
    if (m_sink) m_sink->timerExpiry(*this);
    else emit timerExpiry();
}

// A keep-alive expiry reaches the sink only as a debug text, not as an event of its own.
void httpClientSrv::keepAliveDue() { tellDebug("keepAlive expired. " + statusText()); }

QByteArray httpClientSrv::statusText() const
{
    const httpClientFrm* f = oHTTPClientFrm;
    // Without a window the status is only the thread suffix.
    if (!f) return threadSuffix();
    return f->winsockStateHuman() + " httpState=" + QByteArray::number(f->gHttpState) +
           " httptimInt=" + QByteArray::number(f->gHttpTimeoutInterval) +
           " httpTimeout=" + boolText(f->httpTimeout.enabled()) +
           " refreshTimeout=" + boolText(f->refreshTimout.enabled()) + threadSuffix();
}

QByteArray httpClientSrv::debugOn(bool state)
{
    ensureForm();
    oHTTPClientFrm->gDebugOn = state;
    return statusText();
}

void httpClientSrv::startTimer(qint32 ms)
{
    ensureForm();
    oHTTPClientFrm->refreshTimout.setInterval(ms);
    oHTTPClientFrm->refreshTimout.setEnabled(true);
}

void httpClientSrv::stopTimer()
{
    ensureForm();
    oHTTPClientFrm->refreshTimout.setEnabled(false);
}

void httpClientSrv::unMonitorRoom() { terminate(); }

namespace {
// Host and path of a URL, seen in place.
QByteArrayView afterScheme(const QByteArray& url)
{
    const qsizetype sep = url.indexOf("://");
    // Without a scheme the whole text is read as host and path.
    return sep < 0 ? QByteArrayView(url) : QByteArrayView(url).sliced(sep + 3);
}
} // namespace

QByteArray httpClientSrv::urlHost(const QByteArray& url)
{
    const QByteArrayView rest = afterScheme(url);
    const qsizetype slash = rest.indexOf('/');
    return (slash < 0 ? rest : rest.first(slash)).toByteArray();
}

QByteArray httpClientSrv::urlPath(const QByteArray& url)
{
    const QByteArrayView rest = afterScheme(url);
    const qsizetype slash = rest.indexOf('/');
    return slash < 0 ? QByteArray("/") : rest.sliced(slash).toByteArray();
}

QByteArray httpClientSrv::credentialUser(const QByteArray& token) { return credentialPart(token, true); }
QByteArray httpClientSrv::credentialPassword(const QByteArray& token) { return credentialPart(token, false); }

void httpClientSrv::take(const QByteArray& url, const QByteArray& credentials)
{
    // Most often the very text of the last request, as the channel hands it on.
    if ((!url.isSharedWith(m_url) && url != m_url) || m_host.isNull()) {
        m_url = url;
        m_host = urlHost(url);
        m_path = urlPath(url);
    }
    if (credentials != m_credentials) {
        m_credentials = credentials;
        m_user = credentialUser(credentials);
        m_password = credentialPassword(credentials);
    }
}

void httpClientSrv::sendImmediateCmd(const QByteArray& inputUrl, const QByteArray& credentials, qint32 httpTimeout,
                                     bool ignoreResp, bool keepalive)
{
    ensureForm();
    // Only this call sets IgnoreResp, so puts and deletes run under the value the last immediate
    // command left.
    IgnoreResp = ignoreResp;
    // httpGet takes no time-out argument, so the interval is written into the window before the
    // request starts.
    oHTTPClientFrm->gHttpTimeoutInterval = httpTimeout;
    take(inputUrl, credentials);
    oHTTPClientFrm->httpGet(m_host, m_path, keepalive, m_user, m_password);
}

void httpClientSrv::putFileCmd(const QByteArray& putUrl, const QByteArray& credentials, qint32 httpTimeout,
                               const QByteArray& fileData, const QByteArray& modifiedDate, bool keepalive)
{
    ensureForm();
    oHTTPClientFrm->gHttpTimeoutInterval = httpTimeout;
    take(putUrl, credentials);
    oHTTPClientFrm->httpPut(m_host, m_path, fileData, m_user, m_password, modifiedDate, keepalive);
}

void httpClientSrv::deleteFileCmd(const QByteArray& deleteUrl, const QByteArray& credentials, qint32 httpTimeout,
                                  bool keepalive)
{
    ensureForm();
    oHTTPClientFrm->gHttpTimeoutInterval = httpTimeout;
    take(deleteUrl, credentials);
    oHTTPClientFrm->httpDelete(m_host, m_path, keepalive, m_user, m_password);
}

void httpClientSrv::terminate()
{
    // The count is taken before the delete, and this text goes out even when there is no window.
    tellDebug("terminate - forms count=" + QByteArray::number(httpClientFrm::formsCount()));
    if (!oHTTPClientFrm) return;
    oHTTPClientFrm->refreshTimout.setEnabled(false);
    oHTTPClientFrm->gDebugOn = false;
    oHTTPClientFrm->closeSocket();
    delete oHTTPClientFrm;
    // Clearing the pointer makes the next request's ensureForm build a new window.
    oHTTPClientFrm = nullptr;
}
