#include "worker/httpClientFrm.h"

#include "worker/base64.h"
#include "worker/md5.h"
#include "worker/netvoyWire.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> liveForms{0};

struct socketErrorRow {
    QAbstractSocket::SocketError error;
    int number;
};
// The numbers the room engine knows from the devices' platform; unlisted errors keep Qt's own value.
constexpr socketErrorRow socketErrorTable[] = {
    {QAbstractSocket::ConnectionRefusedError, 10061},
    {QAbstractSocket::RemoteHostClosedError, 10054},
    {QAbstractSocket::HostNotFoundError, httpClientFrm::errHostNotFound},
    {QAbstractSocket::SocketAccessError, 10013},
    {QAbstractSocket::SocketResourceError, 10055},
    {QAbstractSocket::SocketTimeoutError, httpClientFrm::errConnectTimeout},
    {QAbstractSocket::DatagramTooLargeError, httpClientFrm::errMessageTooLong},
    {QAbstractSocket::NetworkError, 10065},
    {QAbstractSocket::AddressInUseError, 10048},
    {QAbstractSocket::SocketAddressNotAvailableError, 10049},
    {QAbstractSocket::UnsupportedSocketOperationError, 10045},
    {QAbstractSocket::UnfinishedSocketOperationError, 10036},
    {QAbstractSocket::OperationError, 10022},
    {QAbstractSocket::TemporaryError, 10035},
};

union deviceAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// The device's address on port 80 from a numeric IPv4 or IPv6 text (the latter also in the
// brackets a URL writes it in); false for anything else.
bool numericAddress(const QByteArray& host, deviceAddress& a)
{
    a = deviceAddress{};
    if (host.contains('\0')) return false;
    if (::inet_pton(AF_INET, host.constData(), &a.v4.sin_addr) == 1) {
        a.v4.sin_family = AF_INET;
        a.v4.sin_port = htons(80);
        return true;
    }
    const bool bracketed = host.startsWith('[') && host.endsWith(']');
    if (::inet_pton(AF_INET6, (bracketed ? host.mid(1, host.size() - 2) : host).constData(), &a.v6.sin6_addr) == 1) {
        a.v6.sin6_family = AF_INET6;
        a.v6.sin6_port = htons(80);
        return true;
    }
    return false;
}

constexpr const char* winsockStateNames[] = {
    "sckClosed",       "sckOpen",       "sckListening", "sckConnectionPending", "sckResolvingHost",
    "sckHostResolved", "sckConnecting", "sckConnected", "sckClosing",           "sckError"};

// Replies to these paths are status pages or command replies in the same form.
constexpr const char* statusPagePaths[] = {"/var.txt", "/x.txt"};

constexpr const char* httpStateNames[] = {"eHttpClosed",          "eHttpWaitingForConnect",
                                          "eHttpExpectingHeader", "eHttpRequestingDigestAuth",
                                          "eHttpExpectingData",   "eHttpPuttingData"};

QList<QByteArray> splitAt(const QByteArray& text, const QByteArray& sep)
{
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(sep, from);
        if (at < 0) break;
        parts.append(text.mid(from, at - from));
        from = at + sep.size();
    }
    parts.append(text.mid(from));
    return parts;
}

QByteArray boolText(bool b) { return b ? "True" : "False"; }

// A reply is read into a block the thread lends its object from the reply's first byte to
// its end; the next object's reply reuses it. A poll asks the heap for no receive buffer,
// and thousands of idle objects hold none.
constexpr qsizetype receiveBlock = 16384;
constexpr qsizetype keptReceiveBytes = 4 * receiveBlock; // a larger block goes back to the heap
QByteArray& spareReceiveBuffer()
{
    thread_local QByteArray spare;
    return spare;
}

// A reply's header is copied into a block the thread lends its object from the header's
// end to the reply's: a poll asks the heap for no header either.
constexpr qsizetype headerBlock = 2048;
constexpr qsizetype keptHeaderBytes = 4 * headerBlock;
QByteArray& spareHeaderBuffer()
{
    thread_local QByteArray spare;
    return spare;
}

// A room's poll hands in the texts of its last one, most often the very same arrays: those
// are kept as they are, without counting their holders up and down again.
// Whether the field changed.
bool keep(QByteArray& field, const QByteArray& value)
{
    if (field.isSharedWith(value)) return false;
    const bool changed = field != value;
    field = value;
    return changed;
}

// Where a line's end ("\r\n") starts in [from, size) of d, or -1. Found by its '\r' with
// memchr: Qt's search of a text for a short one cost a reply's header thousands of
// instructions, more than the rest of the poll's own code.
qsizetype findLineEnd(const char* d, qsizetype size, qsizetype from)
{
    while (from + 1 < size) {
        const void* r = std::memchr(d + from, '\r', size_t(size - from - 1));
        if (!r) return -1;
        const qsizetype at = static_cast<const char*>(r) - d;
        if (d[at + 1] == '\n') return at;
        from = at + 1;
    }
    return -1;
}

// Where a header's end ("\r\n\r\n") starts in [from, size) of d, or -1. The search goes
// from line to line; lineEnds, when given, gets where each line it passed ends, so that
// the header's lines are read without a second search for them.
qsizetype findHeaderEnd(const char* d, qsizetype size, qsizetype from, httpClientFrm::lineEnds* lineEnds = nullptr)
{
    for (;;) {
        const qsizetype at = findLineEnd(d, size, from);
        if (at < 0) return -1;
        if (lineEnds) lineEnds->add(at);
        if (at + 3 >= size) return -1;
        if (d[at + 2] == '\r' && d[at + 3] == '\n') return at;
        from = at + 2;
    }
}

// Whether n bytes at a equal those at b but for the case of ASCII letters: a header's
// names are compared a few letters in, where qstrnicmp cost a call and a table per letter.
bool sameNoCase(const char* a, const char* b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
    }
    return true;
}

// A whole number from a parsed value, kept within int so no device text can overflow it.
int wholeNumber(double v)
{
    if (!(v >= 0)) return 0;
    if (v > 2147483647.0) return 2147483647;
    return int(std::nearbyint(v));
}

} // namespace

httpClientFrm::httpClientFrm(QObject* parent) : QObject(parent)
{
    ++liveForms;
    if (gDebugOn) debugPrint("Form_Load", false, QByteArray());
    gHttpState = eHttpClosed;
    connectTimer.onExpiry(this, [this] {
        connectTimer.setEnabled(false);
        onConnectTimeout();
    });
    keepAliveTimer.onExpiry(this, [this] {
        if (m_listener) m_listener->keepAliveDue();
        else emit keepAliveExpiry();
    });
    httpTimeout.onExpiry(this, [this] { onHttpTimeout(); });
    refreshTimout.onExpiry(this, [this] {
        if (m_listener) m_listener->refreshDue();
        else emit timerExpiry();
    });
    replyLimit.onExpiry(this, [this] { onReplyLimit(); });
    keepAliveTimer.setInterval(10000);
    keepAliveTimer.setEnabled(true);
}

httpClientFrm::~httpClientFrm()
{
    closeSocket();
    --liveForms;
}

int httpClientFrm::formsCount() { return liveForms.load(); }

// ---- socket state ----

int httpClientFrm::winsockState() const
{
    if (socketErrorLatched) return 9;
    return m_socketState;
}

QByteArray httpClientFrm::winsockStateName(int state)
{
    if (state < 0 || state > 9) return "?";
    return winsockStateNames[state];
}

QByteArray httpClientFrm::winsockStateHuman() const { return " sockState=" + winsockStateName(winsockState()); }

QByteArray httpClientFrm::httpStateName(int state)
{
    if (state < 0 || state > 5) return QByteArray();
    return httpStateNames[state];
}

int httpClientFrm::winsockErrorNumber(QAbstractSocket::SocketError e)
{
    for (const auto& row : socketErrorTable)
        if (row.error == e) return row.number;
    return int(e);
}

int httpClientFrm::socketErrorNumber(int err)
{
    switch (err) {
    case ECONNREFUSED: return winsockErrorNumber(QAbstractSocket::ConnectionRefusedError);
    case ECONNRESET:
    case EPIPE: return winsockErrorNumber(QAbstractSocket::RemoteHostClosedError);
    case EACCES:
    case EPERM: return winsockErrorNumber(QAbstractSocket::SocketAccessError);
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return winsockErrorNumber(QAbstractSocket::SocketResourceError);
    case EADDRINUSE: return winsockErrorNumber(QAbstractSocket::AddressInUseError);
    case EADDRNOTAVAIL: return winsockErrorNumber(QAbstractSocket::SocketAddressNotAvailableError);
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT: return winsockErrorNumber(QAbstractSocket::UnsupportedSocketOperationError);
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return winsockErrorNumber(QAbstractSocket::NetworkError);
    default: return winsockErrorNumber(QAbstractSocket::UnknownSocketError);
    }
}

void httpClientFrm::closeSocket()
{
    connectTimer.setEnabled(false);
    socketErrorLatched = false;
    // Our own close raises no close event: only the device's close counts as one.
    dropSocket();
}

void httpClientFrm::dropSocket()
{
    if (m_socketState == 0) return;
    ++m_socketSerial; // a name lookup still running finds its socket gone
    if (m_socket >= 0) {
        m_sockets->remove(m_pollToken, m_socket, m_adopted);
        ::close(m_socket);
    }
    m_socket = -1;
    m_sockets = nullptr;
    m_pollToken = 0;
    m_adopted = false;
    m_socketState = 0;
    m_out = QByteArray();
    m_outAt = 0;
}

// ---- the socket ----

void httpClientFrm::connectSocket()
{
    m_socketState = 4;
    if (!m_addressOf.isSharedWith(remoteHost) || !m_addressLength) {
        deviceAddress a;
        m_addressLength = 0;
        m_addressOf = remoteHost;
        ++work.addressesRead;
        if (numericAddress(remoteHost, a)) {
            m_addressLength = a.any.sa_family == AF_INET ? sizeof a.v4 : sizeof a.v6;
            std::memcpy(&m_address, &a, m_addressLength);
        }
    }
    if (m_addressLength) {
        connectTo(&m_address, m_addressLength);
        return;
    }
    // A name: looked up away from the thread; the socket waits in its lookup state.
    QHostInfo::lookupHost(
        QString::fromLatin1(remoteHost), this, [this, serial = m_socketSerial](const QHostInfo& info) {
            if (serial != m_socketSerial || m_socketState != 4) return;
            const QList<QHostAddress> found = info.addresses();
            // IPv4 first where a name has both.
            const auto v4 = std::find_if(found.begin(), found.end(), [](const QHostAddress& h) {
                return h.protocol() == QAbstractSocket::IPv4Protocol;
            });
            deviceAddress to;
            if (info.error() != QHostInfo::NoError || found.isEmpty() ||
                !numericAddress((v4 != found.end() ? *v4 : found.first()).toString().toLatin1(), to)) {
                onError(errHostNotFound);
                return;
            }
            connectTo(&to, to.any.sa_family == AF_INET ? sizeof to.v4 : sizeof to.v6);
        });
}

void httpClientFrm::connectTo(const void* address, quint32 length)
{
    const auto* a = static_cast<const sockaddr*>(address);
    m_socket = ::socket(a->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int err = m_socket < 0 ? errno : 0;
    if (!err) {
        m_socketState = 6;
        m_sockets = &laneEpoll::here();
        m_pollToken = m_sockets->add(m_socket, this);
        if (!m_pollToken) err = errno ? errno : ENOMEM;
    }
    // Done or under way, the outcome comes as the socket's first event.
    if (!err && ::connect(m_socket, a, socklen_t(length)) != 0 && errno != EINPROGRESS) err = errno;
    if (err) onError(socketErrorNumber(err));
}

void httpClientFrm::socketEvent(quint32 events)
{
    const quint64 serial = m_socketSerial;
    if (m_socketState == 6) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        // A connect that failed says so with an error or hang-up; writable alone means it
        // is made, and asking the socket for its error would cost every poll a call.
        if (events & (EPOLLERR | EPOLLHUP)) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err) {
                onError(socketErrorNumber(err));
                return;
            }
        }
        m_socketState = 7;
        onConnected();
        if (serial != m_socketSerial || m_socketState != 7) return;
    } else if (m_socketState != 7) {
        return;
    }
    if ((events & EPOLLOUT) && m_outAt < m_out.size()) {
        if (flushOut() > 0) onBytesWritten();
        if (serial != m_socketSerial || m_socketState != 7) return;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readSocket(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
}

void httpClientFrm::readSocket(bool toTheEnd)
{
    // Edge-triggered: everything there is must be read now. A short read took it all,
    // unless the device's close is known to be waiting behind the data.
    const quint64 serial = m_socketSerial;
    while (serial == m_socketSerial && m_socketState == 7) {
        qsizetype at = rxBuffer.size();
        if (!requestActive) at = 0;
        if (rxBuffer.capacity() - at < 4096) {
            QByteArray& spare = spareReceiveBuffer();
            if (rxBuffer.capacity() == 0 && spare.capacity() >= receiveBlock) rxBuffer.swap(spare);
            else rxBuffer.reserve(at + std::max<qsizetype>(receiveBlock, at));
        }
        const qsizetype room = rxBuffer.capacity() - at;
        rxBuffer.resize(at + room);
        const ssize_t got = ::read(m_socket, rxBuffer.data() + at, size_t(room));
        const int err = errno;
        rxBuffer.resize(at + qsizetype(std::max<ssize_t>(got, 0)));
        if (got > 0) {
            work.bytesReceived += got;
            onDataArrival(qsizetype(got));
            if (got < room && !toTheEnd) return;
            continue;
        }
        if (got < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return;
        if (got < 0 && err == EINTR) continue;
        // The device's close, or its reset, is its close event; anything else is an error.
        if (got == 0 || err == ECONNRESET || err == EPIPE) remoteClosed();
        else onError(socketErrorNumber(err));
        return;
    }
}

void httpClientFrm::remoteClosed()
{
    // Reset or ended by the device: either way its close event.
    const bool wasConnected = m_socketState == 7;
    dropSocket();
    if (wasConnected) onDisconnected();
}

bool httpClientFrm::sendBytes(const QByteArray& data, int& error)
{
    if (m_socketState != 7) {
        error = winsockErrorNumber(QAbstractSocket::OperationError);
        return false;
    }
    if (m_outAt < m_out.size()) {
        m_out.append(data);
        return true;
    }
    m_out = data;
    m_outAt = 0;
    m_sendError = 0;
    flushOut();
    if (!m_sendError) return true;
    error = socketErrorNumber(m_sendError);
    return false;
}

bool httpClientFrm::sendOrTell(const QByteArray& data, const char* label)
{
    int n = 0;
    if (sendBytes(data, n)) return true;
    debugPrint(label, true, QByteArray::number(n) + sockText());
    // The armed time-out ends the request; without one nothing else would.
    if (!httpTimeout.armed()) raiseEndingResult(0, n, QByteArray(), QByteArray(), true);
    return false;
}

qint64 httpClientFrm::flushOut()
{
    int err = 0;
    const qsizetype sent =
        netvoyWire::sendWithoutWaiting(m_socket, m_out.constData() + m_outAt, m_out.size() - m_outAt, err);
    m_outAt += sent;
    // A full buffer waits for the socket's next writable edge; a broken connection
    // shows as the device's close at its next event.
    if (err && err != EAGAIN) {
        m_sendError = err;
        m_out = QByteArray();
        m_outAt = 0;
    }
    if (m_outAt >= m_out.size() && m_outAt > 0) {
        m_out = QByteArray();
        m_outAt = 0;
    }
    return sent;
}

// ---- events ----

void httpClientFrm::tellResult(int code, int sockErr, const QByteArray& hdrs, const QByteArray& data, bool closed)
{
    if (m_listener) m_listener->resultReady(code, sockErr, hdrs, data, closed);
    else emit httpResult(code, sockErr, hdrs, data, closed);
}

void httpClientFrm::tellDebug(const QByteArray& txt)
{
    if (m_listener) m_listener->debugText(txt);
    else emit httpDebug(txt);
}

// ---- debug texts ----

void httpClientFrm::debugPrint(const QByteArray& label, bool forced, const QByteArray& tail)
{
    if (!forced && !gDebugOn) return;
    tellDebug(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLatin1() + "(" + remoteHost + "/" +
              remotePath + ")" + label + tail);
}

// ---- starting a request ----

void httpClientFrm::httpGet(const QByteArray& host, const QByteArray& path, bool keepalive, const QByteArray& user,
                            const QByteArray& password)
{
    contentLength = -1;
    refreshTimout.setEnabled(false);
    if (gDebugOn) debugPrint("httpGet", false, sockText());
    openHttpConnection(host, path, 0, QByteArray(), user, password, QByteArray(), keepalive);
}

void httpClientFrm::httpPut(const QByteArray& host, const QByteArray& path, const QByteArray& body,
                            const QByteArray& user, const QByteArray& password, const QByteArray& modifiedDate,
                            bool keepalive)
{
    refreshTimout.setEnabled(false);
    if (gDebugOn) debugPrint("httpPut", false, sockText());
    openHttpConnection(host, path, 1, body, user, password, modifiedDate, keepalive);
}

void httpClientFrm::httpDelete(const QByteArray& host, const QByteArray& path, bool keepalive, const QByteArray& user,
                               const QByteArray& password)
{
    refreshTimout.setEnabled(false);
    if (gDebugOn) debugPrint("httpDelete", false, sockText());
    openHttpConnection(host, path, 3, QByteArray(), user, password, QByteArray(), keepalive);
}

void httpClientFrm::openHttpConnection(const QByteArray& host, const QByteArray& path, int method,
                                       const QByteArray& body, const QByteArray& user, const QByteArray& password,
                                       const QByteArray& modifiedSince, bool keepalive)
{
    if (gDebugOn) debugPrint("openHttpConnection", false, sockText());
    dropReceived(rxBuffer.size());
    // Digest is negotiated anew for every request; Basic, once asked for, goes with every request.
    if (authMode != 2) authMode = 0;
    keepAliveFlag = keepalive;
    // What goes into the request's header; its change is noted here, where the texts are
    // at hand, so the header's check at the connect reads none of them.
    bool changed = keep(remoteHost, host);
    // Whether the reply is a status page is read from the path once while the room asks
    // the same: the reply's every arrival asks it.
    const bool samePage = m_pageKnown && remotePath.isSharedWith(path) && httpMethod == method;
    changed |= keep(remotePath, path);
    httpMethod = method;
    if (!samePage) {
        ++work.pathsRead;
        m_pageReply = repliesWithPage();
        m_pageKnown = true;
    }
    changed |= keep(putBody, body);
    changed |= keep(userId, user);
    changed |= keep(userPassword, password);
    changed |= keep(ifModifiedSince, modifiedSince);
    if (changed) m_requestStale = true;
    // Every request starts clean: a 401 or a length left from the previous one must not
    // decide this one's repeat or its body's end.
    lastRespCode = 0;
    contentLength = -1;
    discardBytes = 0;
    requestActive = true;
    ++requestSerial;
    sendHttpHdr();
}

void httpClientFrm::sendHttpHdr()
{
    if (gDebugOn) debugPrint("sendHttpHdr", false, sockText());
    dropReceived(rxBuffer.size());
    // What comes next is the reply to this header.
    replyLimit.setEnabled(false);
    if (m_socketState != 7) {
        httpTimeout.setEnabled(false);
        gHttpState = eHttpWaitingForConnect;
        // A socket still closing would refuse the connect.
        if (m_socketState != 0) closeSocket();
        socketErrorLatched = false;
        connectTimer.setInterval(gHttpTimeoutInterval > 0 ? gHttpTimeoutInterval : defaultConnectTimeoutMs);
        connectTimer.setEnabled(true);
        connectSocket();
        return;
    }
    armResponseTimeout();
    gHttpState = eHttpExpectingHeader;
    if (!sendOrTell(requestBytes(), "sendHttpHdr:SENDDATAERROR=")) return;
    if (m_out.isEmpty()) onBytesWritten(true);
}

QByteArray httpClientFrm::formatHttpHeader()
{
    if (gDebugOn) debugPrint("formatHttpHeader", false, sockText());
    // Built in one buffer: a poll's request costs one allocation here.
    QByteArray h;
    h.reserve(320 + remotePath.size() + remoteHost.size() + ifModifiedSince.size());
    h.append(methodNames[size_t(httpMethod)]).append(' ').append(remotePath).append(" HTTP/1.1\r\n");
    h.append("User-Agent: Java(tm) 2 SDK, Standard Edition v1.5.0_10 Java/1.5.0_10\r\n");
    h.append("Host: ").append(remoteHost).append("\r\n");
    h.append("Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n");
    if (keepAliveFlag) h.append("Connection: keep-alive\r\n");
    h.append("Content-type: application/x-www-form-urlencoded\r\n");
    if (httpMethod == 1 || httpMethod == 4)
        h.append("Content-Length: ").append(QByteArray::number(putBody.size())).append("\r\n");
    if (httpMethod == 1) h.append("Expect: 100-Continue\r\n");
    if (!ifModifiedSince.isEmpty()) h.append("If-Modified-Since: ").append(ifModifiedSince).append("\r\n");
    if (authMode == 1) {
        h.append("Authorization: Digest ");
        for (size_t i = 0; i < digestFields.size(); ++i) {
            if (i) h.append(", ");
            h.append(digestFields[i].prefix).append(digestValues[i]).append(digestFields[i].terminator);
        }
        h.append("\r\n");
    } else if (authMode == 2) {
        QByteArray token = base64Encode(userId + ":" + userPassword);
        token.replace("\r\n", "");
        h.append("Authorization: Basic ").append(token).append("\r\n");
    }
    h.append("\r\n");
    return h;
}

const QByteArray& httpClientFrm::requestBytes()
{
    // Digest's response is new at every request; any other header is the one sent before
    // as long as what goes into it is.
    const bool same = authMode != 1 && !m_request.isEmpty() && !m_requestStale && m_requestFor.method == httpMethod &&
                      m_requestFor.keepAlive == keepAliveFlag && m_requestFor.authMode == authMode &&
                      m_requestFor.bodySize == putBody.size();
    if (same) return m_request;
    m_request = formatHttpHeader();
    m_requestFor = {httpMethod, keepAliveFlag, authMode, putBody.size()};
    m_requestStale = false;
    return m_request;
}

void httpClientFrm::putData()
{
    if (gDebugOn) debugPrint("putData", false, sockText());
    gHttpState = eHttpPuttingData;
    // The "100" reply ended here; the final one gets a bound of its own.
    replyLimit.setEnabled(false);
    if (!sendOrTell(putBody, "putData:SendDataERROR=")) return;
    // Progress is reported from the event loop, as for a body that takes several writes.
    if (m_out.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this, serial = requestSerial] {
                if (serial == requestSerial && requestActive) onBytesWritten();
            },
            Qt::QueuedConnection);
}

void httpClientFrm::armResponseTimeout()
{
    httpTimeout.setEnabled(false);
    httpTimeout.setInterval(gHttpTimeoutInterval);
    if (gHttpTimeoutInterval > 0) httpTimeout.setEnabled(true);
}

// ---- response header ----

bool httpClientFrm::startsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    if (text.size() < prefix.size()) return false;
    return qstrnicmp(text.constData(), prefix.constData(), size_t(prefix.size())) == 0;
}

QByteArray httpClientFrm::getHeaderValue(const QByteArray& text, const QByteArray& name, const QByteArray& terminator)
{
    if (!startsWithNoCase(text, name)) return QByteArray();
    QByteArray rest = text.mid(name.size());
    if (!terminator.isEmpty()) {
        const qsizetype at = rest.indexOf(terminator);
        if (at >= 0) rest.truncate(at);
    }
    return rest;
}

double httpClientFrm::leadingNumber(const QByteArray& text)
{
    double v = 0;
    qsizetype i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) v += (text[i] - '0') * scale;
    }
    return v;
}

qint64 httpClientFrm::lengthValue(const QByteArray& text)
{
    qint64 v = 0;
    for (qsizetype i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v >= unboundedLength) return unboundedLength;
    }
    return v;
}

int httpClientFrm::replyLimitMs() const
{
    if (gHttpTimeoutInterval <= 0) return 0;
    const qint64 ms = std::max<qint64>(minReplyLimitMs, qint64(replyLimitTimeouts) * gHttpTimeoutInterval);
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

bool httpClientFrm::repliesWithPage() const
{
    if (httpMethod != 0) return false;
    const qsizetype query = remotePath.indexOf('?');
    const QByteArrayView path = QByteArrayView(remotePath).first(query < 0 ? remotePath.size() : query);
    for (const char* page : statusPagePaths)
        if (path == page) return true;
    return false;
}

// Of the path as it was read for the request (m_pageReply), which its every arrival asks.
qsizetype httpClientFrm::bodyLimit() const { return m_pageReply ? maxPageBytes : maxBodyBytes; }

int httpClientFrm::processHeaders(const QByteArray& headerText) { return readHeader(headerText, nullptr); }

int httpClientFrm::readHeader(const QByteArray& headerText, const lineEnds* known)
{
    if (gDebugOn) debugPrint("processHeaders", false, sockText());
    respHeaders = headerText;
    // The lines are read where they stand: a reply costs no copy of each.
    const char* const text = headerText.constData();
    const qsizetype size = headerText.size();
    // Each line's end, from the search for the header's end where it found them all, else
    // looked for here.
    qsizetype line = 0;
    const auto nextEnd = [&](qsizetype from) {
        if (known) return line < known->count ? known->at[size_t(line++)] : qsizetype(-1);
        const qsizetype end = findLineEnd(text, size, from);
        work.headerLineBytesSearched += (end < 0 ? size : end + 2) - from;
        return end;
    };
    const qsizetype firstEnd = nextEnd(0);
    if (firstEnd < 0) return 2;
    // The status line's second word, between its first two blanks.
    const QByteArrayView status(text, firstEnd);
    const qsizetype blank1 = status.indexOf(' ');
    const qsizetype blank2 = blank1 < 0 ? -1 : status.indexOf(' ', blank1 + 1);
    if (blank2 < 0) return 1;
    const int code = wholeNumber(leadingNumber(QByteArray::fromRawData(text + blank1 + 1, blank2 - blank1 - 1)));
    // Below 100 there is no HTTP status; read as one, 0 to 5 would pass for the worker's
    // own result codes (progress, time-out, ...).
    if (code < 100) return 1;
    keepAliveFlag = false;
    bool digestChallenge = false;
    // A line is "Name: value"; a name is compared only with the names looked for of its
    // length (the first colon of a line that starts with one of them ends that name).
    const auto valueAfter = [this](QByteArrayView line, qsizetype colon, const char* name) -> QByteArrayView {
        const qsizetype n = qsizetype(qstrlen(name));
        if (colon != n - 2 || line.size() < n || line[n - 1] != ' ') return {};
        ++work.headerNamesCompared;
        if (!sameNoCase(line.data(), name, n - 2)) return {};
        return line.sliced(n);
    };
    for (qsizetype from = 0, end = firstEnd; from <= size; end = from < size ? nextEnd(from) : -1) {
        if (end < 0) end = size;
        const QByteArrayView line(text + from, end - from);
        from = end + 2;
        // The names looked for begin with C or W: other lines are passed by their first letter.
        const char first = line.isEmpty() ? '\0' : char(line[0] | 0x20);
        if (first != 'c' && first != 'w') continue;
        const void* const c = std::memchr(line.data(), ':', size_t(line.size()));
        if (!c) continue;
        const qsizetype colon = static_cast<const char*>(c) - line.data();
        const QByteArrayView len = valueAfter(line, colon, "Content-Length: ");
        if (!len.isEmpty()) contentLength = double(lengthValue(QByteArray::fromRawData(len.data(), len.size())));
        const QByteArrayView conn = valueAfter(line, colon, "Connection: ");
        if (conn.size() == 10 && sameNoCase(conn.data(), "keep-alive", 10)) keepAliveFlag = true;
        const QByteArrayView w = valueAfter(line, colon, "WWW-Authenticate: ");
        if (w.size() >= 7 && sameNoCase(w.data(), "Digest ", 7)) {
            readDigestChallenge(w.toByteArray());
            digestChallenge = true;
        } else if (w.size() >= 6 && sameNoCase(w.data(), "Basic ", 6)) {
            authMode = 2;
        }
    }
    // Every challenge line adds its fields, but the response depends only on where they
    // end up: it is computed once per reply, however many challenges the device sends.
    if (digestChallenge) computeDigestResponse();
    return code;
}

void httpClientFrm::readDigestChallenge(const QByteArray& challenge)
{
    digestValues[6] = remotePath;
    digestValues[3] = "00000001";
    digestValues[7] = "auth";
    digestValues[8] = "MD5";
    digestValues[9] = userId;
    authMode = 1;
    for (const QByteArray& part : splitAt(challenge.mid(7), ", "))
        for (size_t i = 0; i < digestFields.size(); ++i) {
            const QByteArray v = getHeaderValue(part, digestFields[i].prefix, digestFields[i].terminator);
            if (!v.isEmpty()) digestValues[i] = v;
        }
}

void httpClientFrm::computeDigestResponse()
{
    ++work.digestResponses;
    // The derivation of the client nonce is the devices' (a number in [0, 1) times 65536,
    // hashed and cut to 8 hex digits); the number itself comes from a cryptographic source.
    const float r = float(QRandomGenerator::system()->generate() >> 8) / 16777216.0f;
    digestValues[2] = md5HexLower(" " + QByteArray::number(double(r * 65536.0f), 'g', 7)).right(8);
    const QByteArray ha1 = md5HexLower(userId + ":" + digestValues[0] + ":" + md5HexLower(userPassword));
    const QByteArray ha2 = md5HexLower(QByteArray(methodNames[size_t(httpMethod)]) + ":" + digestValues[6]);
    digestValues[5] = md5HexLower(ha1 + ":" + digestValues[1] + ":" + digestValues[3] + ":" + digestValues[2] + ":" +
                                  digestValues[7] + ":" + ha2);
}

// ---- reception ----

// The last n bytes of rxBuffer just came from the socket, read straight into it.
void httpClientFrm::onDataArrival(qsizetype n)
{
    if (gDebugOn) debugPrint("Winsock1_DataArrival, state=", false, httpStateName(gHttpState) + sockText());
    if (!requestActive) {
        // Nothing is being asked: these bytes belong to no request and must not prefix the next reply.
        dropReceived(rxBuffer.size());
        if (gDebugOn) debugPrint("Winsock1_DataArrival:DISCARDED=", false, QByteArray::number(n) + sockText());
        return;
    }
    // A status page is small: one that has not come whole within the time-out from its
    // request is a device not answering, however it trickles, and that time-out ends before
    // any bound from its first byte could. For other replies, which may be large, the
    // time-out limits the silence between two arrivals, and replyLimit the whole.
    if (!m_pageReply) {
        armResponseTimeout();
        if (!replyLimit.enabled() && n > 0) {
            replyLimit.setInterval(replyLimitMs());
            replyLimit.setEnabled(replyLimit.interval() > 0);
        }
    }
    if (discardBytes > 0) {
        const qsizetype k = qsizetype(std::min<qint64>(discardBytes, n));
        cutReceived(rxBuffer.size() - n, k);
        discardBytes -= k;
        if (k == n) return;
    }
    processReceived();
}

bool httpClientFrm::adoptSocket(qintptr descriptor)
{
    closeSocket();
    const int fd = int(descriptor);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return false;
    m_sockets = &laneEpoll::here();
    m_pollToken = m_sockets->add(fd, this);
    if (!m_pollToken) return false;
    m_socket = fd;
    m_adopted = true;
    m_socketState = 7;
    return true;
}

void httpClientFrm::processReceived()
{
    const qsizetype limit = bodyLimit();
    const char* const tooLong = limit < maxBodyBytes ? "DataArrival:PAGETOOLONG=" : "DataArrival:BODYTOOLONG=";
    lineEnds ends;
    while (gHttpState == eHttpExpectingHeader || gHttpState == eHttpPuttingData) {
        // Only the bytes not searched yet, and the three before them that may start the
        // terminator: a header sent in small pieces costs in proportion to its length.
        const qsizetype from = std::max<qsizetype>(0, headerSearched - 3);
        // A header that came whole is searched for its end and its lines in one pass.
        ends.count = 0;
        const qsizetype p = findHeaderEnd(rxBuffer.constData(), rxBuffer.size(), from, from == 0 ? &ends : nullptr);
        work.headerBytesSearched += (p < 0 ? rxBuffer.size() : p + 4) - from;
        if (p < 0) {
            headerSearched = rxBuffer.size();
            if (rxBuffer.size() > maxHeaderBytes) endWithOverflow("DataArrival:HEADERTOOLONG=", maxHeaderBytes);
            return;
        }
        takeHeader(p + 2);
        const bool linesKnown = from == 0 && ends.count <= lineEnds::most;
        const int code = readHeader(respHeaders, linesKnown ? &ends : nullptr);
        if (gDebugOn) debugPrint("  respcode=", false, QByteArray::number(code));
        // A length no reply may have ends the request at once, before anything is
        // measured or skipped against it.
        if (contentLength > limit) {
            endWithOverflow(tooLong, limit);
            return;
        }
        if (code == 401 && lastRespCode != 401) {
            gHttpState = eHttpRequestingDigestAuth;
            lastRespCode = 401;
            if (keepAliveFlag) {
                // The 401's body may still be on its way; skip it so the repeat's reply starts clean.
                const qint64 bodyHere = rxBuffer.size() - (p + 4);
                discardBytes = contentLength > 0 ? std::max<qint64>(0, qint64(contentLength) - bodyHere) : 0;
                contentLength = -1;
                sendHttpHdr();
            }
            return;
        }
        if (code == 100 && httpMethod == 1) {
            if (gHttpState == eHttpPuttingData) {
                // The body went out on the first "100"; a repeated one asks for nothing.
                dropReceived(p + 4);
                continue;
            }
            lastRespCode = 100;
            dropReceived(rxBuffer.size());
            putData();
            return;
        }
        if (code == 204 && httpMethod == 1) {
            lastRespCode = 204;
            dropReceived(rxBuffer.size());
            ReturnData();
            return;
        }
        dropReceived(p + 4);
        gHttpState = eHttpExpectingData;
        lastRespCode = code;
        // These replies never carry a body; without a length line they end with their header.
        if (contentLength < 0 && (code == 204 || code == 304)) contentLength = 0;
    }
    if (gHttpState == eHttpExpectingData) {
        if (contentLength >= 0 && rxBuffer.size() >= contentLength) {
            if (!keepAliveFlag) closeSocket();
            ReturnData();
            return;
        }
        if (rxBuffer.size() > limit) endWithOverflow(tooLong, limit);
        return;
    }
    // Waiting for a close (the repeat after a 401 without keep-alive): a device that keeps
    // sending meanwhile is capped all the same.
    if (rxBuffer.size() > maxBodyBytes) endWithOverflow("DataArrival:BODYTOOLONG=", maxBodyBytes);
}

void httpClientFrm::takeHeader(qsizetype n)
{
    if (respHeaders.capacity() < n || !respHeaders.isDetached()) {
        respHeaders = QByteArray();
        QByteArray& spare = spareHeaderBuffer();
        if (spare.capacity() >= n) respHeaders.swap(spare);
        else respHeaders.reserve(std::max(n, headerBlock));
    }
    respHeaders.resize(n);
    std::memcpy(respHeaders.data(), rxBuffer.constData(), size_t(n));
}

void httpClientFrm::giveBackHeader()
{
    // Not when the reply's taker still shares it, nor a large one's memory.
    QByteArray& spare = spareHeaderBuffer();
    if (spare.capacity() == 0 && respHeaders.isDetached() && respHeaders.capacity() <= keptHeaderBytes) {
        respHeaders.resize(0);
        spare.swap(respHeaders);
    }
    respHeaders = QByteArray();
}

void httpClientFrm::dropReceived(qsizetype n)
{
    headerSearched = 0;
    if (n < rxBuffer.size()) {
        cutReceived(0, n);
        return;
    }
    // An ordinary reply's buffer goes back to the thread for the next one; a large one's
    // memory is let go, and so is one the reply's taker still shares.
    QByteArray& spare = spareReceiveBuffer();
    if (spare.capacity() == 0 && rxBuffer.isDetached() && rxBuffer.capacity() >= receiveBlock &&
        rxBuffer.capacity() <= keptReceiveBytes) {
        rxBuffer.resize(0);
        spare.swap(rxBuffer);
    }
    rxBuffer.clear();
}

void httpClientFrm::cutReceived(qsizetype from, qsizetype n)
{
    // Moved within the buffer: its bytes stay at the start of its block, so what is read
    // next goes in without a new one.
    char* const d = rxBuffer.data();
    std::memmove(d + from, d + from + n, size_t(rxBuffer.size() - from - n));
    rxBuffer.resize(rxBuffer.size() - n);
}

void httpClientFrm::endWithOverflow(const char* what, qsizetype limit)
{
    debugPrint(what, true, QByteArray::number(limit) + sockText());
    dropReceived(rxBuffer.size());
    closeSocket();
    raiseEndingResult(0, errMessageTooLong, QByteArray(), QByteArray(), true);
}

void httpClientFrm::onDisconnected()
{
    if (gDebugOn) debugPrint("Winsock1_Close", false, sockText());
    connectTimer.setEnabled(false);
    if (!requestActive) {
        gHttpState = eHttpClosed;
        return;
    }
    if (gHttpState == eHttpRequestingDigestAuth) {
        // The repeat connects anew; not from inside the socket's own close handling.
        QMetaObject::invokeMethod(
            this,
            [this, serial = requestSerial] {
                if (!requestActive || serial != requestSerial || gHttpState != eHttpRequestingDigestAuth) return;
                contentLength = -1;
                sendHttpHdr();
            },
            Qt::QueuedConnection);
        return;
    }
    if (gHttpState == eHttpExpectingData) {
        if (contentLength >= 0 && rxBuffer.size() < contentLength) {
            // The device announced more than it sent: a cut body is no reply.
            debugPrint("Winsock1_Close:SHORTBODY=", true,
                       QByteArray::number(rxBuffer.size()) + "/" + QByteArray::number(qint64(contentLength)) +
                           sockText());
            gHttpState = eHttpClosed;
            raiseEndingResult(0, 10054, QByteArray(), QByteArray(), true);
            return;
        }
        ReturnData();
        gHttpState = eHttpClosed;
        return;
    }
    gHttpState = eHttpClosed;
    // With a time-out armed it ends the request; without one nothing else would.
    if (!httpTimeout.armed()) raiseEndingResult(3, 0, QByteArray(), QByteArray(), true);
}

void httpClientFrm::onConnected()
{
    connectTimer.setEnabled(false);
    if (gDebugOn) debugPrint("Winsock1_Connect", false, sockText());
    if (requestActive && gHttpState == eHttpWaitingForConnect) sendHttpHdr();
}

void httpClientFrm::onError(int n)
{
    socketErrorLatched = true;
    debugPrint("Winsock1_Error", true, sockText());
    closeSocket();
    raiseEndingResult(0, n, QByteArray(), QByteArray(), true);
}

void httpClientFrm::onConnectTimeout()
{
    if (m_socketState == 7) return;
    socketErrorLatched = true;
    debugPrint("Winsock1_Error", true, sockText());
    closeSocket();
    raiseEndingResult(0, errConnectTimeout, QByteArray(), QByteArray(), true);
}

void httpClientFrm::onBytesWritten(bool timeoutArmed)
{
    if (gDebugOn) debugPrint("Winsock1_SendProgress ", false, sockText());
    if (!requestActive) return;
    if (!timeoutArmed) armResponseTimeout();
    if (gHttpState != eHttpPuttingData) return;
    const qint64 len = putBody.size();
    const qint64 remaining = std::min<qint64>(m_out.size() - m_outAt, len);
    const double pct = len ? double(len - remaining) / double(len) * 100.0 : 0.0;
    tellResult(4, 0, QByteArray(), " " + QByteArray::number(qint64(std::nearbyint(pct))) + "%", false);
    httpTimeout.setEnabled(true);
}

void httpClientFrm::onHttpTimeout()
{
    httpTimeout.setEnabled(false);
    if (!requestActive) return;
    debugPrint("httpTimeout_Timer", true, sockText());
    closeSocket();
    raiseEndingResult(3, 0, QByteArray(), QByteArray(), true);
}

void httpClientFrm::onReplyLimit()
{
    replyLimit.setEnabled(false);
    if (!requestActive) return;
    debugPrint("DataArrival:REPLYTOOSLOW=", true, QByteArray::number(replyLimit.interval()) + sockText());
    closeSocket();
    raiseEndingResult(3, 0, QByteArray(), QByteArray(), true);
}

// ---- ending a request ----

void httpClientFrm::ReturnData()
{
    if (gDebugOn) debugPrint("ReturnData", false, sockText() + "keepalive=" + boolText(keepAliveFlag));
    // The result travels as a 16-bit number; a code beyond that is no status line we can read.
    const int code = lastRespCode > 32767 ? 1 /* bad status line */ : lastRespCode;
    raiseEndingResult(code, 0, respHeaders, rxBuffer, !keepAliveFlag);
}

void httpClientFrm::raiseEndingResult(int code, int sockErr, const QByteArray& hdrs, const QByteArray& data,
                                      bool closed)
{
    if (!requestActive) return;
    requestActive = false;
    httpTimeout.setEnabled(false);
    replyLimit.setEnabled(false);
    connectTimer.setEnabled(false);
    refreshTimout.setEnabled(true);
    if (gDebugOn) debugPrint("raiseEndingResult", false, sockText());
    tellResult(code, sockErr, hdrs, data, closed);
    // The reply has gone on; thousands of idle objects do not each keep their last one.
    if (!requestActive) {
        giveBackHeader();
        dropReceived(rxBuffer.size());
    }
}
