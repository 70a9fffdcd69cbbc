#pragma once
// What a receiver of alerts answered, as the delivery reads it: the status, how long
// Retry-After asks to wait, and the start of the body as one line for the delivery log and
// "Send a test". Read from what the network gave, whatever it is, within stated bounds.
#include <QDateTime>
#include <QString>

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
