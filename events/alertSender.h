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
#include "events/alertAnswer.h"
#include "events/alertQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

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
