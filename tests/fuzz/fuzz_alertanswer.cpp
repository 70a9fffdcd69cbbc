// What the program reads back of alert channels: a receiver's answer (its header block as
// libcurl hands it over, then the start of its body), and a queued message's file and a
// line of the delivery log as a restart reads them from disk. Whatever the bytes: the
// status is a number of three digits or none, Retry-After stays within its bound, the text
// shown is one line of at most 200 characters without controls; a file read as a message
// has an id fit for a header and a URL and writes back to a file that reads as the same
// message; a line of the delivery log keeps its bounds and reads back the same.
#include "events/alertAnswer.h"
#include "events/alertQueue.h"

#include <QDateTime>
#include <QTimeZone>

#include <cctype>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = all.indexOf("\r\n\r\n");
    const QByteArray headers = cut < 0 ? all : all.left(cut + 4);
    const QByteArray body = cut < 0 ? QByteArray() : all.mid(cut + 4);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    const alertAnswer a = alertAnswer::read(headers, body, now);
    if (a.code != 0 && (a.code < 100 || a.code > 999)) std::abort();
    if (a.retryAfterMs < -1 || a.retryAfterMs > alertAnswer::maxRetryAfterMs) std::abort();
    if (a.text.size() > 200) std::abort();
    for (QChar c : a.text)
        if (c.unicode() < 0x20) std::abort();
    (void)a.judge();
    (void)a.shown();

    queuedAlert m;
    if (alertQueue::decode(all, m)) {
        for (char c : m.id)
            if (!std::isalnum(uchar(c)) && c != '-' && c != '_') std::abort();
        queuedAlert again;
        if (!alertQueue::decode(alertQueue::encode(m), again)) std::abort();
        if (again.id != m.id || again.body != m.body || again.seq != m.seq || again.tries != m.tries) std::abort();
    }
    deliveryLogEntry e;
    if (alertQueue::decodeLog(all, e)) {
        if (e.what.size() > 200 || e.answer.size() > 400 || e.code < 0 || e.code > 999) std::abort();
        deliveryLogEntry again;
        if (!alertQueue::decodeLog(alertQueue::encodeLog(e), again) || again.what != e.what || again.code != e.code)
            std::abort();
    }
    return 0;
}
