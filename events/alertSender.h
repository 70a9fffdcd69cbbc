#pragma once
// One message to one channel over HTTP(S) with libcurl, on the caller's thread (a
// channel's work thread): the request its kind wants (a signed webhook POST, Slack's and
// Teams' POST, Matrix's PUT with the access token and the message's id as its transaction
// id, ntfy's JSON POST), made at the moment of sending so that secrets never reach the
// disk with the message. TLS as the mail client has it: the server's certificate and name
// always verified, against the system's trust store or the CA file named in the Alerts.
// No redirect is followed. Only http and https. The answer is read with a bound; no text
// that leaves here carries the target or the token.
#include "events/alertChannel.h"
#include "events/alertQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

struct alertAnswer {
    int code = 0;             // the HTTP status, 0 when none came
    QString error;            // the network's failure ("" when an answer came)
    qint64 retryAfterMs = -1; // what Retry-After asked for, -1 none
    QString text;             // the answer's start as one line, for the log and "Send a test"

    enum verdict { delivered, retry, refused };
    verdict judge() const;
    // "200", "500 Internal...", "network: Couldn't connect..."
    QString shown() const;

    static constexpr qsizetype maxHeaderBytes = 16 * 1024, maxBodyBytes = 4096;
    static constexpr qint64 maxRetryAfterMs = 3600 * 1000;
    // The answer's status, Retry-After and text from its header block (the last one, after
    // any 1xx) and body start, as libcurl hands them over. now: for a Retry-After date.
    static alertAnswer read(const QByteArray& headers, const QByteArray& body, const QDateTime& now);
};

struct alertRequest {
    QByteArray method; // "POST", "PUT"
    QByteArray url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

namespace alertSender {

// The request for a message now (the webhook's timestamp and signature are the attempt's).
alertRequest request(const alertChannel& c, const queuedAlert& m, const QDateTime& now);
// Standard Webhooks: "v1," and base64 of HMAC-SHA256 over "id.timestamp.body" under the
// secret's bytes (the base64 after "whsec_").
QByteArray signature(const QByteArray& secret, const QByteArray& id, qint64 timestamp, const QByteArray& body);
// A new message id: letters, digits and "-", unique.
QByteArray newId();

alertAnswer sendNow(const alertRequest& r, const QString& caFile, const std::function<bool()>& stop = {});

} // namespace alertSender
