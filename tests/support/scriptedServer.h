#pragma once
// A TCP server on one loopback address, port 80, that plays a script per accepted
// connection: wait for a request header or body, send bytes (at once or one byte at a
// time), pause, close, or fall silent. It shows what no real server will do: split
// replies, missing lengths, closes mid-reply, stalls. A connection without a script of its
// own answers by the request's path instead (setReply): one reply per request, optionally
// followed by a stream of any length. Runs on the thread that creates it; the test drives
// the event loop.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <utility>

namespace testsupport {

class scriptedServer : public QObject {
    Q_OBJECT
public:
    struct step {
        enum kind { readHeader, readBody, send, sendBytewise, pause, close } what;
        QByteArray data;
        int n = 0;
    };
    // Step builders.
    static step readHeader() { return {step::readHeader, {}, 0}; }
    static step readBody(int bytes) { return {step::readBody, {}, bytes}; }
    static step send(const QByteArray& d) { return {step::send, d, 0}; }
    static step sendBytewise(const QByteArray& d) { return {step::sendBytewise, d, 0}; }
    // A byte every everyMs: a device that never falls silent for long, and is slow.
    static step trickle(const QByteArray& d, int everyMs) { return {step::sendBytewise, d, everyMs}; }
    static step pause(int ms) { return {step::pause, {}, ms}; }
    static step close() { return {step::close, {}, 0}; }

    // A reply by path: bytes sent as soon as the request header is complete, then repeat
    // sent repeatCount times as fast as the client reads; then the connection closes
    // (close) or stays open and silent.
    struct reply {
        reply(QByteArray b = {}, bool c = true, QByteArray rep = {}, qint64 n = 0)
            : bytes(std::move(b)), close(c), repeat(std::move(rep)), repeatCount(n)
        {}
        QByteArray bytes;
        bool close;
        QByteArray repeat;
        qint64 repeatCount;
    };

    // Not listening until listen().
    explicit scriptedServer(QObject* parent = nullptr);
    // Listening on address, port 80. Another checkout's copy of the tests on the same
    // machine may hold the address for a while: waits for it (up to 45 s).
    explicit scriptedServer(const QString& address, QObject* parent = nullptr);
    ~scriptedServer() override;
    bool listen(const QString& address);
    bool listening() const { return m_server.isListening(); }
    QString errorText() const { return m_server.errorString(); }

    // Script of the next connection to be accepted (connections beyond the scripts given
    // read and ignore everything). When a script ends the connection stays open and silent.
    void addConnection(const QList<step>& script);
    // The reply to a request for path on a connection without a script; unknown paths get
    // a 404 and the connection closes.
    void setReply(const QByteArray& path, const reply& r) { m_replies[path] = r; }
    // Bytes of replies by path handed to the sockets so far.
    qint64 bytesSent() const { return m_bytesSent; }
    int connectionCount() const { return int(m_conns.size()); }
    // Request headers and bodies read by the script steps, over all connections in order.
    QList<QByteArray> requests() const { return m_requests; }
    // Everything a connection received, whether a step read it or not.
    QByteArray received(int connection) const;
    // Every connection accepted has played its script to the end, its bytes handed to the
    // kernel: nothing more comes on them.
    bool played() const;

private:
    struct conn;
    void run(conn* c);
    void answerByPath(conn* c);

    QTcpServer m_server;
    QList<QList<step>> m_scripts;
    std::vector<std::unique_ptr<conn>> m_conns;
    QList<QByteArray> m_requests;
    QHash<QByteArray, reply> m_replies;
    qint64 m_bytesSent = 0;
};

} // namespace testsupport
