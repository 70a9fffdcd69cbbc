/*
 * A scripted HTTP server on port 80 of a chosen address for the file database tests. Each complete
 * request header is stored in requests, and its path picks a reply from m_replies; unknown paths
 * get an empty 404 and are closed. A reply writes its bytes and, if it has a repeat count, then
 * streams its repeat chunk that many times. bytesSent totals everything written, and sockets
 * delete themselves once disconnected.
 */
#include "filedbScriptedServer.h"

#include <QTcpSocket>

namespace filedbtest {

filedbScriptedServer::filedbScriptedServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &filedbScriptedServer::onConnection);
}

bool filedbScriptedServer::listen(const QString& address)
{
    return m_server.listen(QHostAddress(address), 80);
}

void filedbScriptedServer::onConnection()
{
    // Takes every pending connection and parents each socket to the server, so none outlives it.
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        s->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            *buffer += s->readAll();
            // Only a full header ending in a blank line is answered; anything after it is dropped
            // when the buffer clears, so the next request on this socket starts fresh.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray request = buffer->left(end + 4);
            buffer->clear();
            requests << request;
            // The path is the request line's second word, so "GET /a HTTP/1.0" gives "/a".
            const QList<QByteArray> words = request.split(' ');
            const QByteArray path = words.value(1);
            const reply r = m_replies.value(path, {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", true});
            bytesSent += s->write(r.bytes);
            if (r.repeatCount <= 0) {
                if (r.close) s->disconnectFromHost();
                return;
            }
            // A stream of any length without holding it: topped up as it drains.
            auto left = std::make_shared<qint64>(r.repeatCount);
            // Keeps under 256 KiB queued: with a 64 KiB chunk the first call writes four chunks,
            // and bytesWritten writes the rest as they drain.
            auto topUp = [this, s, r, left] {
                while (*left > 0 && s->bytesToWrite() < 256 * 1024) {
                    bytesSent += s->write(r.repeat);
                    --*left;
                }
                if (*left == 0 && r.close) {
                    *left = -1;
                    s->disconnectFromHost();
                }
            };
            connect(s, &QTcpSocket::bytesWritten, this, topUp);
            topUp();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

} // namespace filedbtest
