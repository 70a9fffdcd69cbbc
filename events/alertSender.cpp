/*
 * Turns one queued message into an HTTP request and performs it with libcurl. request starts from
 * the stored body and id, then adds what the channel kind needs at the time of sending. For a
 * webhook that is its id, timestamp and optional HMAC signature; for Matrix, a PUT URL carrying
 * the room and transaction id plus a bearer token; for ntfy, the server's root plus an optional
 * token. Slack and Teams post to the target unchanged. sendNow configures a single easy handle and
 * collects headers and body into a caught under alertAnswer's bounds. It hands them to
 * alertAnswer::read on success, or builds error text with the URL masked.
 */
#include "events/alertSender.h"

#include "events/curlShared.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>

namespace {

// Filled by onHeader and onBody during curl_easy_perform; both hand this object through their user
// pointer.
struct caught {
    QByteArray headers, body;
};

size_t onHeader(char* buf, size_t size, size_t n, void* user)
{
    auto* c = static_cast<caught*>(user);
    const size_t len = size * n;
    // A new status line starts a new header block (after 100 Continue): only the last counts.
    if (len >= 5 && std::memcmp(buf, "HTTP/", 5) == 0) c->headers.clear();
    if (c->headers.size() < alertAnswer::maxHeaderBytes)
        c->headers.append(buf, qsizetype(std::min<size_t>(len, size_t(alertAnswer::maxHeaderBytes))));
    // Returning anything other than len would make libcurl abort the transfer, so dropped bytes
    // are still reported as taken.
    return len;
}

size_t onBody(char* buf, size_t size, size_t n, void* user)
{
    auto* c = static_cast<caught*>(user);
    const size_t len = size * n;
    // room turns zero or negative once maxBodyBytes is reached; from then on nothing more is
    // stored.
    const qsizetype room = alertAnswer::maxBodyBytes - c->body.size();
    if (room > 0) c->body.append(buf, qsizetype(std::min<size_t>(len, size_t(room))));
    return len; // the rest is read and dropped
}

QByteArray withoutSlash(QByteArray s)
{
    while (s.endsWith('/')) s.chop(1);
    return s;
}

} // namespace

namespace alertSender {

QByteArray signature(const QByteArray& secret, const QByteArray& id, qint64 timestamp, const QByteArray& body)
{
    // The "whsec_" prefix is dropped before base64 decoding; a secret without it is decoded whole.
    const QByteArray key = QByteArray::fromBase64(secret.startsWith("whsec_") ? secret.mid(6) : secret);
    // For id "msg_a", timestamp 1000 and body "{}", the signed text is "msg_a.1000.{}".
    const QByteArray signed_ = id + '.' + QByteArray::number(timestamp) + '.' + body;
    return "v1," + QMessageAuthenticationCode::hash(signed_, key, QCryptographicHash::Sha256).toBase64();
}

// Id128 gives 32 hex digits with no braces or dashes. The result is 36 characters, which passes
// alertQueue::decode's id check.
QByteArray newId() { return "msg_" + QUuid::createUuid().toByteArray(QUuid::Id128); }

alertRequest request(const alertChannel& c, const queuedAlert& m, const QDateTime& now)
{
    // The default is a JSON POST of the stored body to the target, which Slack and Teams use as
    // is.
    alertRequest r{"POST", c.target, {{"Content-Type", "application/json"}}, m.body};
    switch (c.kind) {
    case channelKind::webhook: {
        // The timestamp belongs to this attempt, so every retry is signed again.
        const qint64 ts = now.toSecsSinceEpoch();
        r.headers << std::pair{QByteArray("webhook-id"), m.id}
                  << std::pair{QByteArray("webhook-timestamp"), QByteArray::number(ts)};
        if (!c.token.isEmpty())
            r.headers << std::pair{QByteArray("webhook-signature"), signature(c.token, m.id, ts, m.body)};
        break;
    }
    case channelKind::slack:
    case channelKind::teams: break;
    case channelKind::matrix:
        r.method = "PUT";
        // The room is percent-encoded because Matrix room ids hold characters such as "!" and ":".
        // The message id serves as the transaction id, so a retry reuses it.
        r.url = withoutSlash(c.target) + "/_matrix/client/v3/rooms/" + QUrl::toPercentEncoding(c.matrixRoom) +
                "/send/m.room.message/" + m.id;
        r.headers << std::pair{QByteArray("Authorization"), "Bearer " + c.token};
        break;
    case channelKind::ntfy: {
        // The JSON form is posted to the server's root, the topic inside.
        QUrl u(QString::fromUtf8(c.target));
        QString path = u.path();
        while (path.endsWith('/')) path.chop(1);
        u.setPath(path.left(path.lastIndexOf('/') + 1));
        r.url = u.toEncoded();
        if (!c.token.isEmpty()) r.headers << std::pair{QByteArray("Authorization"), "Bearer " + c.token};
        break;
    }
    }
    return r;
}

alertAnswer sendNow(const alertRequest& r, const QString& caFile, const std::function<bool()>& stop)
{
    // curlShared::init runs before curl_easy_init.
    curlShared::init();
    CURL* curl = curl_easy_init();
    if (!curl) {
        alertAnswer a;
        a.error = QStringLiteral("The web library could not start.");
        return a;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    caught got;
    curl_slist* headers = nullptr;
    // Each pair becomes one "Name: value" line in a libcurl list; the list is freed only after
    // perform.
    for (const auto& [k, v] : r.headers) headers = curl_slist_append(headers, (k + ": " + v).constData());
    headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip
    const QByteArray ca = caFile.toLocal8Bit();

    curl_easy_setopt(curl, CURLOPT_URL, r.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, as needed on a work thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.constData());
    // The size is set explicitly, so libcurl sends exactly the body's bytes instead of measuring a
    // C string. CUSTOMREQUEST turns the POST into PUT for Matrix.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vistrel");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    // Progress callbacks run only while NOPROGRESS is 0; curlShared::keepGoing receives the stop
    // function through XFERINFODATA.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, curlShared::keepGoing);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);

    // Blocks the calling thread for the whole exchange, at most the 60-second timeout.
    const CURLcode rc = curl_easy_perform(curl);
    alertAnswer a;
    if (rc == CURLE_OK) {
        // Any HTTP status, 4xx and 5xx included, arrives here as CURLE_OK; alertAnswer::read works
        // from the status line in the headers.
        a = alertAnswer::read(got.headers, got.body, QDateTime::currentDateTimeUtc());
    } else {
        a.error = QString::fromLatin1(curl_easy_strerror(rc));
        if (errbuf[0]) a.error += QStringLiteral(": ") + QString::fromLatin1(errbuf).trimmed();
        // The URL may be named in libcurl's text: it is the channel's secret.
        a.error.replace(QString::fromUtf8(r.url), QStringLiteral("***"));
        const QUrl u(QString::fromUtf8(r.url));
        // The path is masked separately for text that names it without the scheme and host; a bare
        // "/" is left as it is.
        if (!u.path().isEmpty() && u.path() != QLatin1String("/")) a.error.replace(u.path(), QStringLiteral("/***"));
    }
    // The header list and handle are released only after perform, since libcurl reads them
    // throughout the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return a;
}

} // namespace alertSender
