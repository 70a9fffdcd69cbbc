#pragma once
// One connection to an MQTT broker (libmosquitto, MQTT 5), for the poller and the console.
// The library's network runs on a thread of its own; every signal reaches the thread that
// owns the link, queued, so a slot may call any member (stop included) or delete the link
// later. The link reconnects by itself, for as long as it runs, after a lost connection and
// after any attempt that failed (broker gone, name not found, refused login, a certificate
// that does not check, no TLS at the port), waiting longer after each failure up to a cap,
// and re-subscribes what it was asked to; each failure is told by disconnected with its
// reason. Only options that cannot be used at all end it, at start, with failed. Each
// connection after one the broker answered starts with the library's handle made anew, so
// that what one broker's CONNACK limited (the largest packet it takes) does not outlive it;
// the QoS 1 and 2 messages the old handle held unanswered go out again, ahead of those waiting.
//
// TLS (mqtts://) always checks the broker's certificate and its host name, against the CA
// file given or else the system's trust store. Plain MQTT (mqtt://) is refused unless the
// options allow it explicitly: the login and every message would cross the network readable. The password goes to the library only: no
// log, error text or signal carries it.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class mqttLink : public QObject {
    Q_OBJECT
public:
    struct options {
        QString url; // mqtts://host[:8883], or mqtt://host[:1883] with allowPlaintext
        bool allowPlaintext = false;
        QString user;        // empty: no user name sent
        QByteArray password; // only with a user
        QString caFile;      // PEM; empty: the system's trust store
        QString certFile;    // client certificate (PEM) and its key, both or neither
        QString keyFile;
        // With a user, the client id the broker sees is "USER:" and this (clientIdOf): a
        // team's broker refuses any other (tools/team/clientid), so no other login takes the
        // link's session over. Empty: made at random at each start (clean sessions only).
        // Without a user the id is this as it stands; empty, the broker makes one.
        QString clientId;
        bool cleanSession = true; // false: the broker keeps subscriptions and queued QoS 1 messages
        qint32 keepAliveSeconds = 30;
        // How long the broker keeps a session that is not clean while the link is away.
        qint32 sessionExpirySeconds = 7 * 24 * 3600;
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
    // The client id a start with these options gives the broker; "" when the broker makes
    // one. What follows the user's name is random when the options name no id.
    static constexpr QChar clientIdSeparator = QLatin1Char(':');
    static QString clientIdOf(const options& o);

    // The largest payload a publish takes (MQTT's own limit is 256 MiB; a file of 64 MiB in
    // base64 inside JSON is well below this).
    static constexpr qint64 maxPayload = 128 * 1024 * 1024;

    explicit mqttLink(QObject* parent = nullptr);
    ~mqttLink() override; // stops; no signal follows

    // Connects (in the background) with these options; false, with failed queued, when the
    // options cannot be used. A running link is ended first (its subscriptions kept).
    bool start(const options& o);
    // Sends a clean DISCONNECT (so no will), ends the network thread, drops what was not
    // sent and forgets the subscriptions. Returns within withinMs (what is still queued gets
    // most of that to go out), also when called from a slot of this link's own signals; no
    // signal follows.
    static constexpr qint32 stopMs = 2000;
    void stop(qint32 withinMs = stopMs);
    bool isRunning() const;
    bool isConnected() const { return m_connected; }

    // The QoS of every message and subscription of a team: each arrives, a duplicate being
    // the taker's to drop (by its sequence or id).
    static constexpr qint32 atLeastOnce = 1;

    // Subscribes now when connected and again after every reconnect (also before start);
    // subscribed tells the broker's answer each time. The pattern may hold MQTT's
    // wildcards. qos 0..2. retainAsPublished: a message
    // published retained keeps its retained mark also when it comes at once (MQTT 5), so
    // that the taker can tell one that would wait on the broker for every later reader.
    void subscribe(const QString& pattern, qint32 qos, bool retainAsPublished = false);
    // Takes every message on the library's network thread, in the order they come, instead
    // of the message signal: for a taker that reads them on threads of its own, without a
    // turn of the owner's event loop for each. Set before start. It must return quickly and
    // must not call the link; it is not called once stop (or the destructor) has returned.
    using receiver = std::function<void(QString topic, QByteArray payload, bool retained)>;
    void setReceiver(receiver take) { m_receiver = std::move(take); }

    // Queues a message; true with its id (> 0, the link's own, as published reports it), or
    // false with why when it cannot be queued (not started, a bad topic or QoS, too large, QoS
    // 0 while not connected, more than maxWaiting bytes waiting for the broker): the link's
    // own failure, the broker never saw it. QoS 1 and 2 messages given while the connection
    // is down go out, in order, once it is back; stop drops them.
    bool publish(const QString& topic, const QByteArray& payload, qint32 qos, bool retain, qint32& id, QString& why);
    static constexpr qint64 maxWaiting = 256 * 1024 * 1024;

    // Reason codes of an MQTT 5 PUBACK, as published reports them.
    static constexpr qint32 reasonSuccess = 0;
    static constexpr qint32 reasonNoMatchingSubscribers = 16;
    static constexpr qint32 reasonNotAuthorized = 135;
    // A negative code is the link's own failure (libmosquitto's error, negated): the message
    // or subscription never reached the broker, which refused nothing.
    static bool isLocal(qint32 code) { return code < 0; }
    static bool delivered(qint32 reasonCode) { return reasonCode >= 0 && reasonCode < 128; }
    // A SUBACK's code: the QoS granted (0..2), or why not (128 and above, or the link's own).
    static bool granted(qint32 reasonCode) { return reasonCode >= 0 && reasonCode < 128; }
    // What a code (a PUBACK's, a SUBACK's or the link's own) means, as the library words it.
    static QString reasonText(qint32 code);
    // A code that is no success, told about what: "the broker refused WHAT: ..." for the
    // broker's answer, "WHAT could not be sent to the broker: ..." for the link's own.
    static QString refusalText(const QString& what, qint32 code);

signals:
    void connected();
    // A connection lost, or an attempt that did not succeed; another attempt follows.
    void disconnected(const QString& reason);
    void message(const QString& topic, const QByteArray& payload, bool retained);
    // The broker's answer to a QoS 1/2 publish (its MQTT 5 reason code; 0 for QoS 0 once
    // sent). A message that waited for the connection and then could not be sent (too large
    // for this broker, whose CONNACK says how large) gets the link's own code (isLocal).
    void published(qint32 mid, qint32 reasonCode);
    // The broker's answer to a subscription (its SUBACK's code: granted applies). A
    // subscription the broker refuses is not tried again until the next connection. One
    // that cannot even be sent gets the link's own code (isLocal).
    void subscribed(const QString& pattern, qint32 reasonCode);
    // Options that cannot be used (start returned false), in a clear text: nothing was started.
    void failed(const QString& text);

private:
    struct network; // the library's handle and its thread
    friend struct network;
    void halt(qint32 withinMs = stopMs); // stop, but the subscriptions stay
    void onConnected();
    void sendSubscription(const QString& pattern, qint32 qos);
    void onSubscribed(qint32 libraryMid, qint32 reasonCode);
    void onPublished(qint32 libraryMid, qint32 reasonCode);
    struct waiting {
        qint32 id = 0;
        QByteArray topic, payload;
        qint32 qos = 0;
        bool retain = false;
    };
    qint32 send(const waiting& w);
    void onLost(const QString& reason);
    // The network thread made the library's handle anew (its generation).
    void onRenewed(quint64 generation);

    std::shared_ptr<network> m_net; // shared with its thread, which may outlive a stop
    bool m_connected = false;
    QList<QPair<QString, qint32>> m_subscriptions;
    receiver m_receiver;
    // The link's ids: the library's come from a 16-bit counter of its own and exist only
    // once a message is handed to it.
    qint32 m_nextId = 1;
    // Messages handed to the library and not yet answered, by its ids: those of QoS 1 and 2
    // go out again when the library's handle is made anew.
    struct unanswered {
        quint64 order = 0;
        waiting message;
    };
    QHash<qint32, unanswered> m_unanswered;
    quint64 m_sentCount = 0;
    quint64 m_generation = 0;                     // of the library's handle the link knows
    QHash<qint32, QString> m_patternOfLibraryMid; // subscriptions waiting for their SUBACK
    QList<waiting> m_waiting;                     // for the connection to come back
    qint64 m_waitingBytes = 0;
};
