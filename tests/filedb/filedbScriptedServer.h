#pragma once
// A tiny HTTP peer for what a real web server will not do: a body shorter than its
// Content-Length, silence, a reply that is not HTTP. Runs on the test's own event loop.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

namespace filedbtest {

class filedbScriptedServer : public QObject {
    Q_OBJECT
public:
    struct reply {
        QByteArray bytes;       // sent as soon as the request is complete
        bool close = true;      // false: stay silent with the connection open
    };

    filedbScriptedServer();
    bool listen(const QString& address); // port 80
    void setReply(const QByteArray& path, const reply& r) { m_replies[path] = r; }
    // Every request received, as raw bytes up to its empty line.
    QList<QByteArray> requests;

private:
    void onConnection();
    QTcpServer m_server;
    QHash<QByteArray, reply> m_replies;
};

} // namespace filedbtest
