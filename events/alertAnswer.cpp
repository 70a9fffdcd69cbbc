/*
 * Reads and judges what an alert receiver answered. read() walks the header lines up to
 * maxHeaderBytes, taking the status from each "HTTP/" line and Retry-After as seconds or as an
 * HTTP date; it then turns the body's start into one line of at most 200 characters. judge() sorts
 * the status into delivered, retry or refused, and shown() formats it for the log.
 */
#include "events/alertAnswer.h"

#include <QList>

#include <algorithm>

alertAnswer::verdict alertAnswer::judge() const
{
    if (code >= 200 && code <= 299) return delivered;
    // 0 (no answer), 408, 429 and every 5xx are retried; any other status outside 2xx, including
    // 1xx and 3xx, is refused.
    if (code == 0 || code == 408 || code == 429 || code >= 500) return retry;
    return refused;
}

QString alertAnswer::shown() const
{
    if (code == 0) return "network: " + error;
    return text.isEmpty() ? QString::number(code) : QString::number(code) + ' ' + text;
}

alertAnswer alertAnswer::read(const QByteArray& headers, const QByteArray& body, const QDateTime& now)
{
    alertAnswer a;
    const QList<QByteArray> lines = headers.left(maxHeaderBytes).split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray l = raw.trimmed();
        if (l.startsWith("HTTP/")) {
            bool ok = false;
            const int code = l.split(' ').value(1).toInt(&ok);
            if (ok && code >= 100 && code <= 999) a.code = code;
            // Each status line resets Retry-After, so only the last header block's value counts.
            a.retryAfterMs = -1;
            continue;
        }
        const qsizetype colon = l.indexOf(':');
        if (colon <= 0 || l.left(colon).trimmed().toLower() != "retry-after") continue;
        const QByteArray v = l.mid(colon + 1).trimmed();
        bool ok = false;
        const qint64 seconds = v.toLongLong(&ok);
        if (ok && seconds >= 0) {
            // The comparison comes before multiplying, so a large number cannot overflow: 90 gives
            // 90000 ms, while 7200 gives the one-hour cap.
            a.retryAfterMs =
                std::min(maxRetryAfterMs, seconds > maxRetryAfterMs / 1000 ? maxRetryAfterMs : seconds * 1000);
            continue;
        }
        // An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT").
        // An HTTP date is always "GMT", which the RFC 2822 reading takes only as an offset.
        QString date = QString::fromLatin1(v);
        if (date.endsWith(QLatin1String(" GMT"))) date = date.chopped(4) + QStringLiteral(" +0000");
        const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
        // A date already past waits 0 ms; a later one waits at most the cap.
        if (at.isValid()) a.retryAfterMs = std::clamp<qint64>(now.msecsTo(at), 0, maxRetryAfterMs);
    }
    // One line without controls: the answer is shown in the log and the dialog.
    QString text = QString::fromUtf8(body.left(maxBodyBytes));
    for (QChar& ch : text)
        if (ch.unicode() < 0x20 || (ch.unicode() >= 0x7f && ch.unicode() <= 0x9f)) ch = QLatin1Char(' ');
    a.text = text.simplified().left(200);
    return a;
}
