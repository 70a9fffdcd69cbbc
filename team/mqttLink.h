#pragma once
// One connection to an MQTT broker (libmosquitto, MQTT 5), for the poller and the console.
// The library's network runs on a thread of its own; every signal reaches the thread that
// owns the link, queued, so a slot may call any member (stop included) or delete the link
// later. The link reconnects by itself after a lost connection (and re-subscribes what it
// was asked to); a refusal that another try cannot mend (a certificate that does not check,
// a refused login, a bad URL) ends it with failed.
//
// TLS (mqtts://) always checks the broker's certificate and its host name, against the CA
// file given or else the system's trust store. The password goes to the library only: no
// log, error text or signal carries it.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class mqttLink : public QObject {
    Q_OBJECT
public:
    struct options {
        QString url;         // mqtt://host[:1883] or mqtts://host[:8883]
        QString user;        // empty: no user name sent
        QByteArray password; // only with a user
        QString caFile;      // PEM; empty: the system's trust store
        QString certFile;    // client certificate (PEM) and its key, both or neither
        QString keyFile;
        QString clientId;         // empty: the broker makes one (clean sessions only)
        bool cleanSession = true; // false: the broker keeps subscriptions and queued QoS 1 messages
        qint32 keepAliveSeconds = 30;
        qint32 reconnectDelaySeconds = 1;     // first wait after a lost connection,
        qint32 reconnectDelayMaxSeconds = 30; // doubled up to this

        // Published by the broker when the link is lost without a clean stop (QoS 1).
        bool hasWill = false;
        QString willTopic;
        QByteArray willPayload;
        bool willRetained = true;
    };

    // Splits an URL into its parts; "" when it is usable, else why not.
    struct endpoint {
        QString host;
        quint16 port = 0;
        bool tls = false;
    };
    static QString parseUrl(const QString& url, endpoint& out);
    // "" when the options can be used, else a clear reason (never holding the password).
    static QString checkOptions(const options& o);

    // The largest payload a publish takes (MQTT's own limit is 256 MiB; a file of 64 MiB in
    // base64 inside JSON is well below this).
    static constexpr qint64 maxPayload = 128 * 1024 * 1024;

    explicit mqttLink(QObject* parent = nullptr);
    ~mqttLink() override; // stops; no signal follows

    // Connects (in the background) with these options; false, with failed queued, when the
    // options cannot be used. A running link is stopped first.
    bool start(const options& o);
    // Sends a clean DISCONNECT (so no will), ends the network thread and drops what was not
    // sent. Returns within a second or two, also when called from a slot of this link's
    // own signals; disconnected does not follow.
    void stop();
    bool isRunning() const;
    bool isConnected() const { return m_connected; }

    // Subscribes now when connected and again after every reconnect. The pattern may hold
    // MQTT's wildcards. qos 0..2.
    void subscribe(const QString& pattern, qint32 qos);
    // Queues a message; the message id (> 0; 0 for QoS 0 sent at once), or -1 with failed
    // queued when it cannot be (not started, a bad topic, too large, not connected for QoS 0).
    // QoS 1 and 2 messages given while the connection is down go out once it is back.
    qint32 publish(const QString& topic, const QByteArray& payload, qint32 qos, bool retain);

    // Reason codes of an MQTT 5 PUBACK, as published reports them.
    static constexpr qint32 reasonSuccess = 0;
    static constexpr qint32 reasonNoMatchingSubscribers = 16;
    static constexpr qint32 reasonNotAuthorized = 135;
    static bool delivered(qint32 reasonCode) { return reasonCode < 128; }

signals:
    void connected();
    void disconnected(const QString& reason);
    void message(const QString& topic, const QByteArray& payload, bool retained);
    // The broker's answer to a QoS 1/2 publish (its MQTT 5 reason code).
    void published(qint32 mid, qint32 reasonCode);
    // A fault that ends the link (or a publish that could not be queued): a clear text.
    void failed(const QString& text);

private:
    struct network; // the library's handle and its thread
    friend struct network;
    void onConnected(quint64 generation);
    void onDisconnected(quint64 generation, const QString& reason);
    void onFailed(quint64 generation, const QString& text);

    std::unique_ptr<network> m_net;
    quint64 m_generation = 0; // bumped by stop, so late news of an old run is dropped
    bool m_connected = false;
    QList<QPair<QString, qint32>> m_subscriptions;
};
