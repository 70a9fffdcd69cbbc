/*
 * Sends one message with libcurl. send allows one send at a time through m_busy, runs sendNow on
 * m_thread and hands its outcome back to the object's own thread as finished. sendNow checks the
 * settings, sets every option on one easy handle, runs it to its end and turns a failure into
 * text. It masks the password and tells a lasting refusal apart from a failure a retry may get
 * past. The body goes out through readBody and the server's replies come in through readReply,
 * both over local state that lives for the one call.
 */
#include "events/smtpMailer.h"

#include "events/curlShared.h"

#include <curl/curl.h>

#include <cstring>

namespace {

// The read position in the body libcurl uploads; data points at the caller's message, which must
// outlive the transfer.
struct upload {
    const QByteArray* data;
    qsizetype pos = 0;
};

// Copies as much of what is left as libcurl's buffer holds, and returning 0 once pos reaches the
// end is what ends the upload: a 5000-byte message into a 16384-byte buffer goes as one call of
// 5000, then one of 0.
size_t readBody(char* buf, size_t size, size_t n, void* user)
{
    auto* u = static_cast<upload*>(user);
    const size_t left = size_t(u->data->size() - u->pos);
    const size_t len = std::min(left, size * n);
    std::memcpy(buf, u->data->constData() + u->pos, len);
    u->pos += qsizetype(len);
    return len;
}

// The server's last reply line (libcurl hands SMTP replies to the header callback), kept
// short: it may go into the failure's text.
size_t readReply(char* buf, size_t size, size_t n, void* user)
{
    auto* last = static_cast<QByteArray*>(user);
    // Only the latest line is kept, at most 200 bytes, but the full length is returned: returning
    // less would make libcurl abort the transfer.
    const size_t len = size * n;
    *last = QByteArray(buf, qsizetype(std::min<size_t>(len, 200))).trimmed();
    return len;
}

} // namespace

smtpMailer::smtpMailer(QObject* parent) : QObject(parent) { curlShared::init(); }

smtpMailer::~smtpMailer() = default;

bool smtpMailer::send(const alertSettings& s, const QByteArray& message)
{
    // A second send while one runs is refused, not queued.
    if (m_busy) return false;
    m_busy = true;
    // s and message are captured by value, so the caller's copies may go away as soon as send
    // returns.
    m_thread.post([this, s, message] {
        const outcome out = sendNow(s, message, [this] { return m_thread.stopping(); });
        m_thread.answer(this, [this, out] {
            // Cleared before the signal, so a slot connected to finished can start the next send
            // at once.
            m_busy = false;
            emit finished(out.error, out.refused);
        });
    });
    return true;
}

smtpMailer::outcome smtpMailer::sendNow(const alertSettings& s, const QByteArray& message,
                                        const std::function<bool()>& stop)
{
    // A setting the mail cannot go out with fails here, before any connection is made.
    const QString problem = s.mailProblem();
    if (!problem.isEmpty()) return {problem};
    CURL* curl = curl_easy_init();
    if (!curl) return {QStringLiteral("The mail library could not start.")};
    char errbuf[CURL_ERROR_SIZE] = {};
    const QByteArray url = (s.security == mailSecurity::tls ? "smtps://" : "smtp://") + s.server.toLatin1() + ':' +
                           QByteArray::number(s.port);
    const QByteArray from = '<' + s.from.toLatin1() + '>';
    curl_slist* rcpt = nullptr;
    for (const QString& r : s.recipients) rcpt = curl_slist_append(rcpt, ('<' + r.toLatin1() + '>').constData());
    const QByteArray user = s.user.toUtf8();
    const QByteArray ca = s.caFile.toLocal8Bit();
    upload body{&message};
    QByteArray lastReply;

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(s.security == mailSecurity::none ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a CA file, libcurl uses its default trust store.
    if (!ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &lastReply);
    // Turns on the progress callback, through which stop is asked during the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, curlShared::keepGoing);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);

    const CURLcode rc = curl_easy_perform(curl);
    outcome out;
    if (rc != CURLE_OK) {
        out.error = QString::fromLatin1(curl_easy_strerror(rc));
        if (errbuf[0]) out.error += QStringLiteral(": ") + QString::fromLatin1(errbuf).trimmed();
        // With a 554 reply after the whole body, refused is true. A 550 to a recipient comes
        // before any of the body is read, so pos stays 0 and refused is false, leaving the message
        // free to be sent again.
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // The reply to the message's end: the server read all of it.
        out.refused = body.pos == message.size() && code >= 500 && code <= 599;
        if (out.refused && !lastReply.isEmpty())
            out.error += QStringLiteral(" - the server refused the digest: ") + QString::fromLatin1(lastReply);
        // Belt and braces: no text that leaves here may carry the password.
        if (!s.password.isEmpty()) out.error.replace(QString::fromUtf8(s.password), QStringLiteral("***"));
    }
    // The recipient list is freed only after perform, which reads it during the transfer.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    return out;
}
