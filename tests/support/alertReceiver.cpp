/*
 * A test HTTP or HTTPS server that records each request and answers it from a script. The
 * constructor chooses plain TCP or TLS, depending on whether a certificate path is given, and
 * retries listening. Each accepted socket feeds readFrom, which buffers bytes per socket, parses
 * one complete request, records it, and sends the next scripted answer, or the standing one, or a
 * default, before closing. taken() returns only the requests that were answered 2xx.
 */
#include "tests/support/alertReceiver.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace testsupport {

alertReceiver::alertReceiver(const QString& address, quint16 port, const QString& certPath, const QString& keyPath,
                             QObject* parent)
    : QObject(parent)
{
    // An empty certificate path selects a plain TCP server.
    if (certPath.isEmpty()) {
        m_server = std::make_unique<QTcpServer>();
    } else {
        auto tls = std::make_unique<QSslServer>();
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QFile cert(certPath), key(keyPath);
        // A certificate or key file that cannot be opened is skipped, leaving the configuration
        // without it.
        if (cert.open(QIODevice::ReadOnly)) conf.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        // The tests' certificates have elliptic-curve keys.
        if (key.open(QIODevice::ReadOnly)) conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
        tls->setSslConfiguration(conf);
        m_server = std::move(tls);
    }
    // Listening is retried every 250 ms for up to 45 s; after that the constructor returns whether
    // or not the server is listening.
    QDeadlineTimer dl(45000);
    while (!m_server->listen(QHostAddress(address), port) && !dl.hasExpired()) QThread::msleep(250);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* s = m_server->nextPendingConnection()) {
            // Parented to the receiver, so sockets still open go with it.
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                // Drops any partial request buffered for the socket.
                m_pending.remove(s);
                s->deleteLater();
            });
        }
    });
}

QList<alertReceiver::request> alertReceiver::taken() const
{
    QList<request> out;
    for (const request& r : m_requests)
        if (r.answered2xx) out << r;
    return out;
}

void alertReceiver::readFrom(QTcpSocket* s)
{
    // The first data creates an empty buffer for the socket.
    QByteArray& buf = m_pending[s];
    buf += s->readAll();
    for (;;) {
        // For "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", the request is taken only once
        // end + 4 + 5 bytes have arrived.
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        request r;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        // Lines are split on LF only, so trimming removes the CR before the method and path are
        // split at blanks.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Header names are lower-cased; a line without a name before its colon is ignored.
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length counts as 0.
        const qsizetype length = r.headers.value("content-length").toLongLong();
        if (buf.size() < end + 4 + length) return;
        r.body = buf.mid(end + 4, length);
        r.atUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        buf.remove(0, end + 4 + length);

        // Scripted answers are used in order; once they run out, the standing answer or a default
        // is used.
        const answer a = !m_script.isEmpty() ? m_script.takeFirst() : m_hasAlways ? m_always : answer{};
        // A dropped connection never counts as taken, whatever its code.
        r.answered2xx = !a.drop && a.code >= 200 && a.code <= 299;
        m_requests.append(r);
        // A delayed reply does nothing if the socket is gone by then.
        QPointer<QTcpSocket> sock(s);
        auto reply = [sock, a] {
            if (!sock) return;
            if (a.drop) {
                sock->abort();
                return;
            }
            // a.headers is inserted as it stands just before the blank line that ends the headers.
            sock->write("HTTP/1.1 " + QByteArray::number(a.code) + " Told\r\nContent-Length: " +
                        QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n" + a.headers + "\r\n" + a.body);
            sock->disconnectFromHost();
        };
        if (a.delayMs > 0) QTimer::singleShot(a.delayMs, this, reply);
        else reply();
        return; // one request per connection: the answer closes it
    }
}

} // namespace testsupport
