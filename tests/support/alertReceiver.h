#pragma once
// A web receiver of alerts on one loopback address and port, as a webhook endpoint, Slack,
// Teams, a Matrix homeserver or an ntfy server would be: it records each request that
// arrives in full (method, path, headers, body) and answers it as the test tells it, in
// turn (a status with headers, a slow answer, a dropped connection); once the answers told
// are used up, 200. Runs on the thread that creates it; the test drives the event loop.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

namespace testsupport {

class alertReceiver : public QObject {
    Q_OBJECT
public:
    struct request {
        QByteArray method, path, body;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        bool answered2xx = false;              // what it was answered
        qint64 atUs = 0;                       // when it was read whole (microseconds since the epoch)
    };
    struct answer {
        int code = 200;
        QByteArray headers; // extra header lines, each ending "\r\n"
        QByteArray body = "ok";
        int delayMs = 0;   // a slow receiver
        bool drop = false; // closes without answering
    };
    static answer status(int code, const QByteArray& headers = {}) { return {code, headers, "", 0, false}; }
    static answer dropped() { return {0, {}, {}, 0, true}; }

    // With a certificate and key: HTTPS.
    alertReceiver(const QString& address, quint16 port, const QString& certPath = {}, const QString& keyPath = {},
                  QObject* parent = nullptr);
    bool listening() const { return m_server->isListening(); }

    void tell(const answer& a) { m_script.append(a); }
    // Every request from now on gets this answer (until told otherwise).
    void always(const answer& a)
    {
        m_always = a;
        m_hasAlways = true;
    }
    void clearAlways() { m_hasAlways = false; }

    const QList<request>& requests() const { return m_requests; }
    // The requests answered 2xx: what a receiver has taken.
    QList<request> taken() const;

private:
    void readFrom(class QTcpSocket* s);

    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<answer> m_script;
    answer m_always;
    bool m_hasAlways = false;
    QList<request> m_requests;
};

} // namespace testsupport
