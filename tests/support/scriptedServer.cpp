/*
 * Serves scripted or path-based replies on accepted TCP connections, all driven by Qt signals on
 * the owning thread. Each accepted socket gets a conn holding its script, its position and its
 * buffered input. readyRead appends incoming bytes and calls run, which plays steps until one must
 * wait for more data or a timer. Connections without a script go to answerByPath, which replies
 * once a header is complete and can keep topping up a repeated stream as the socket drains.
 */
#include "tests/support/scriptedServer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace testsupport {

struct scriptedServer::conn {
    // A QPointer turns null once the socket is deleted, which is why each use checks it first.
    QPointer<QTcpSocket> sock;
    QList<step> script;
    int at = 0;
    QByteArray all;      // everything received
    QByteArray pending;  // received but not yet read by a step
    bool busy = false;   // a timed step is running
    bool byPath = false; // no script: answered by path
};

// Retries every 250 ms for up to 45 s. If it never binds, the object still exists and listening()
// is false.
scriptedServer::scriptedServer(const QString& address, QObject* parent) : scriptedServer(parent)
{
    QDeadlineTimer dl(45000);
    while (!listen(address) && !dl.hasExpired()) QThread::msleep(250);
}

bool scriptedServer::listen(const QString& address) { return m_server.listen(QHostAddress(address), 80); }

scriptedServer::scriptedServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Scripts go to connections in the order they are accepted. When none are left, a
        // connection answers by path if any reply is set; otherwise it gets an empty script and
        // ignores what it reads.
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            auto c = std::make_unique<conn>();
            c->sock = s;
            s->setParent(this);
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (!m_scripts.isEmpty()) c->script = m_scripts.takeFirst();
            else c->byPath = !m_replies.isEmpty();
            // The raw pointer stays valid because the vector owns each conn through a unique_ptr,
            // and growing the vector does not move the conn itself.
            conn* raw = c.get();
            m_conns.push_back(std::move(c));
            connect(s, &QTcpSocket::readyRead, this, [this, raw] {
                const QByteArray d = raw->sock->readAll();
                raw->all += d;
                raw->pending += d;
                run(raw);
            });
            // run is called at once, so a script that starts with send speaks before the client
            // does.
            run(raw);
        }
    });
}

scriptedServer::~scriptedServer()
{
    for (auto& c : m_conns)
        if (c->sock) c->sock->abort();
}

void scriptedServer::addConnection(const QList<step>& script) { m_scripts.append(script); }

QByteArray scriptedServer::received(int connection) const
{
    if (connection < 0 || connection >= int(m_conns.size())) return {};
    return m_conns[size_t(connection)]->all;
}

bool scriptedServer::played() const
{
    for (const auto& c : m_conns) {
        if (c->byPath) continue;
        if (c->busy || c->at < c->script.size() || (c->sock && c->sock->bytesToWrite() > 0)) return false;
    }
    return true;
}

void scriptedServer::answerByPath(conn* c)
{
    const qsizetype end = c->pending.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray request = c->pending.left(end + 4);
    c->pending.clear();
    m_requests.append(request);
    // The path is the second word of the request line: GET /a HTTP/1.1 gives /a. pending is
    // cleared whole, so any bytes after the header are dropped.
    const QByteArray path = request.split(' ').value(1);
    const reply r = m_replies.value(path, {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", true});
    QTcpSocket* s = c->sock;
    m_bytesSent += s->write(r.bytes);
    if (r.repeatCount <= 0) {
        if (r.close) s->disconnectFromHost();
        return;
    }
    // A stream of any length without holding it: topped up as it drains.
    auto left = std::make_shared<qint64>(r.repeatCount);
    auto topUp = [this, s, r, left] {
        while (*left > 0 && s->bytesToWrite() < 256 * 1024) {
            m_bytesSent += s->write(r.repeat);
            --*left;
        }
        if (*left == 0 && r.close) {
            *left = -1;
            s->disconnectFromHost();
        }
    };
    connect(s, &QTcpSocket::bytesWritten, this, topUp);
    topUp();
}

void scriptedServer::run(conn* c)
{
    if (c->byPath) return answerByPath(c);
    // Steps run until one must wait. A read that lacks data returns, and readyRead calls run
    // again; timed steps set busy, and their timer resumes the loop.
    while (!c->busy && c->sock && c->at < c->script.size()) {
        const step& s = c->script[c->at];
        switch (s.what) {
        case step::readHeader: {
            const qsizetype p = c->pending.indexOf("\r\n\r\n");
            if (p < 0) return;
            m_requests.append(c->pending.left(p + 4));
            c->pending.remove(0, p + 4);
            break;
        }
        case step::readBody:
            if (c->pending.size() < s.n) return;
            m_requests.append(c->pending.left(s.n));
            c->pending.remove(0, s.n);
            break;
        case step::send:
            c->sock->write(s.data);
            c->sock->flush();
            break;
        case step::sendBytewise: {
            // One byte per segment, a little apart, so the client sees every split.
            c->busy = true;
            auto* t = new QTimer(this);
            t->setInterval(s.n > 0 ? s.n : 1);
            auto idx = std::make_shared<qsizetype>(0);
            const QByteArray data = s.data;
            connect(t, &QTimer::timeout, this, [this, c, t, idx, data] {
                // The step is finished when the data is done or the socket is gone. at advances
                // here rather than at the loop's end, because this case returned.
                if (!c->sock || *idx >= data.size()) {
                    t->deleteLater();
                    c->busy = false;
                    ++c->at;
                    run(c);
                    return;
                }
                c->sock->write(data.mid((*idx)++, 1));
                c->sock->flush();
            });
            t->start();
            return;
        }
        case step::pause:
            c->busy = true;
            QTimer::singleShot(s.n, this, [this, c] {
                c->busy = false;
                ++c->at;
                run(c);
            });
            return;
        case step::close:
            c->sock->flush();
            c->sock->disconnectFromHost();
            break;
        }
        ++c->at;
    }
}

} // namespace testsupport
