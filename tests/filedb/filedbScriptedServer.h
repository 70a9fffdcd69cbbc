#pragma once
// A tiny HTTP peer for what a real web server will not do: a body shorter than its
// Content-Length, silence, a reply that is not HTTP. Runs on the test's own event loop.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <utility>

namespace filedbtest {

class filedbScriptedServer : public QObject {
    Q_OBJECT
public:
    struct reply {
        reply(QByteArray b = {}, bool c = true, QByteArray rep = {}, qint64 n = 0)
            : bytes(std::move(b)), close(c), repeat(std::move(rep)), repeatCount(n)
        {
        }
        QByteArray bytes;   // sent as soon as the request is complete
        bool close;         // false: stay silent with the connection open
        QByteArray repeat;  // then sent this many times, as fast as the client reads
        qint64 repeatCount;
    };

    filedbScriptedServer();
    bool listen(const QString& address); // port 80
    void setReply(const QByteArray& path, const reply& r) { m_replies[path] = r; }
    // Every request received, as raw bytes up to its empty line.
    QList<QByteArray> requests;
    // Bytes of replies handed to the sockets so far.
    qint64 bytesSent = 0;

private:
    void onConnection();
    QTcpServer m_server;
    QHash<QByteArray, reply> m_replies;
};

} // namespace filedbtest
