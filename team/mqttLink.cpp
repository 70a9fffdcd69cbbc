#include "team/mqttLink.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/select.h>

// The network thread is a plain std::thread running mosquitto_loop, not the library's own
// mosquitto_loop_start thread: that one ends by itself on a refused login or a certificate
// that does not check, with no word to its owner, and cannot be left behind when a connect
// to an address that never answers holds it. This one reports every end, waits between
// attempts on a condition that stop wakes, and, when a connect holds it past stop's
// patience, finishes on its own with the library's handle while the link goes on.

namespace {

constexpr qint32 loopTimeoutMs = 250; // the thread looks at stop at least this often
// Of a stop's time, what queued messages and the DISCONNECT get to go out; the rest is
// the thread's to notice the stop and end.
constexpr qint32 drainShare = 3; // in quarters

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's texts end in a full stop of their own; ours put them inside a sentence.
QString libraryText(const char* text)
{
    QString t = QString::fromUtf8(text);
    while (t.endsWith(QLatin1Char('.'))) t.chop(1);
    return t;
}

bool loginRefused(qint32 reason)
{
    return reason == 4 || reason == 5 || reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED;
}

QString connackText(qint32 reason)
{
    // Under MQTT 5 the library's reason strings name every code; 3.1.1's few have their own.
    const QString text = libraryText(reason < 6 ? mosquitto_connack_string(reason) : mosquitto_reason_string(reason));
    // A broker answers a wrong password as "not authorised" as often as "bad user name or
    // password": both mean the login.
    if (loginRefused(reason))
        return QStringLiteral("The broker did not accept the login (%1, reason %2): check the user name and "
                              "password, or the client certificate.")
            .arg(text)
            .arg(reason);
    return QStringLiteral("The broker refused the connection: %1 (reason %2).").arg(text).arg(reason);
}

} // namespace

struct mqttLink::network {
    // The library's handle. The network thread replaces it between connections (makeHandle)
    // under the lock, which the link's thread holds while it hands the handle a message.
    mosquitto* mosq = nullptr;
    std::mutex handleLock;
    quint64 generation = 0; // the handles made so far, less one; under handleLock
    std::thread thread;

    // The link's side: where news goes. Cleared by stop (under the lock) before the link
    // may go away, so a callback never posts to a link that is gone.
    std::mutex ownerLock;
    mqttLink* owner = nullptr;

    std::atomic<bool> stopping{false};
    std::atomic<qint64> drainUntilNs{0}; // steady clock; set before stopping
    std::mutex sleepLock;
    std::condition_variable sleepWake;
    std::mutex endLock;
    std::condition_variable endWake;
    bool ended = false;

    mqttLink::receiver taker; // set before the thread starts

    // What a handle is made of; set before the thread starts.
    mqttLink::options opts;
    QByteArray clientId;
    bool tls = false;

    // Written and read on the network thread only.
    QString host;
    quint16 port = 0;
    qint32 keepAlive = 30;
    qint32 delayFirst = 1, delayMax = 30;
    mosquitto_property* connectProperties = nullptr;
    qint32 connack = -1;      // this attempt's CONNACK reason; -1 before one came
    QString lastLibraryError; // the library's last error line (OpenSSL's reasons)

    ~network()
    {
        if (mosq) mosquitto_destroy(mosq);
        mosquitto_property_free_all(&connectProperties);
    }

    // Runs f on the link's thread, unless the link has stopped (or started anew) by then.
    void post(std::function<void(mqttLink*)> f)
    {
        std::lock_guard<std::mutex> g(ownerLock);
        if (!owner) return;
        QPointer<mqttLink> target(owner);
        QMetaObject::invokeMethod(
            owner,
            [target, self = this, f = std::move(f)] {
                if (target && target->m_net.get() == self) f(target.data());
            },
            Qt::QueuedConnection);
    }

    // Waits up to seconds unless stop comes first; false when it came.
    bool pause(qint32 seconds)
    {
        std::unique_lock<std::mutex> l(sleepLock);
        sleepWake.wait_for(l, std::chrono::seconds(seconds), [this] { return stopping.load(); });
        return !stopping.load();
    }

    // A handle as the options ask, or nullptr with why not.
    mosquitto* makeHandle(QString& why);
    void run();
    void finish()
    {
        std::lock_guard<std::mutex> g(endLock);
        ended = true;
        endWake.notify_all();
    }

    // The library's callbacks, on the network thread: each hands its news to the link.
    static void onConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property*)
    {
        auto* n = static_cast<network*>(obj);
        n->connack = rc;
        if (rc == 0) n->post([](mqttLink* l) { l->onConnected(); });
    }
    static void onPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*)
    {
        static_cast<network*>(obj)->post([mid, reason](mqttLink* l) { l->onPublished(mid, reason); });
    }
    static void onSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted, const mosquitto_property*)
    {
        // One pattern per SUBSCRIBE: one code.
        const qint32 code = count > 0 && granted ? granted[0] : 128;
        static_cast<network*>(obj)->post([mid, code](mqttLink* l) { l->onSubscribed(mid, code); });
    }
    static void onMessage(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property*)
    {
        auto* n = static_cast<network*>(obj);
        QString topic = QString::fromUtf8(m->topic);
        QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
        const bool retained = m->retain;
        if (n->taker) {
            // Under the owner's lock, which stop takes: no message is handed on after it.
            std::lock_guard<std::mutex> g(n->ownerLock);
            if (n->owner) n->taker(std::move(topic), std::move(payload), retained);
            return;
        }
        n->post([topic = std::move(topic), payload = std::move(payload), retained](mqttLink* l) {
            emit l->message(topic, payload, retained);
        });
    }
    static void onLog(mosquitto*, void* obj, int level, const char* text)
    {
        if (level & MOSQ_LOG_ERR) static_cast<network*>(obj)->lastLibraryError = QString::fromUtf8(text);
    }
};

void mqttLink::network::run()
{
    // Named, so that a profile or top tells the link's time from the window's.
    pthread_setname_np(pthread_self(), "mqtt link");
    qint32 delay = delayFirst;
    while (!stopping) {
        // A handle keeps what a broker's CONNACK told it (the largest packet, how many
        // messages in flight) until another CONNACK says otherwise, and a broker that no
        // longer limits them says nothing: each connection after one that was answered
        // gets a handle of its own. What the old one held unanswered the link sends again.
        if (connack >= 0) {
            QString why;
            mosquitto* fresh = makeHandle(why);
            if (!fresh) {
                post([why](mqttLink* l) { l->onLost(why); });
                if (!pause(delay)) break;
                delay = std::min(delay * 2, delayMax);
                continue;
            }
            quint64 now;
            {
                std::lock_guard<std::mutex> g(handleLock);
                std::swap(mosq, fresh);
                now = ++generation;
            }
            mosquitto_destroy(fresh);
            post([now](mqttLink* l) { l->onRenewed(now); });
        }
        connack = -1;
        lastLibraryError.clear();
        // The connect itself may wait on the name service and the TCP handshake; TLS and the
        // CONNACK go on in the loop below.
        qint32 rc =
            mosquitto_connect_bind_v5(mosq, host.toUtf8().constData(), port, keepAlive, nullptr, connectProperties);
        // The library watches its socket with select(), which takes numbers below FD_SETSIZE.
        const bool socketTooHigh = rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= FD_SETSIZE;
        if (rc == MOSQ_ERR_SUCCESS && !socketTooHigh) {
            while (!stopping) {
                rc = mosquitto_loop(mosq, loopTimeoutMs, 1);
                if (rc != MOSQ_ERR_SUCCESS) break;
                if (connack == 0) delay = delayFirst;
            }
        }
        if (stopping) break;
        // Why this connection or attempt ended. Whatever it was, the link tries again after its
        // back-off: a refused login, a certificate that does not check or a port where no TLS
        // speaks is mended by someone else (the broker's users, its certificate, the port)
        // while the link waits, and the poller and the console then come back by themselves.
        QString reason;
        if (socketTooHigh) {
            reason = QStringLiteral("The connection's socket is number %1, above the %2 the MQTT library can watch: "
                                    "the program holds too many open files.")
                         .arg(mosquitto_socket(mosq))
                         .arg(FD_SETSIZE - 1);
        } else if (connack > 0) {
            reason = connackText(connack);
        } else if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) {
            reason = QStringLiteral("The TLS connection to the broker failed");
            if (!lastLibraryError.isEmpty()) reason += QStringLiteral(": ") + lastLibraryError;
            reason += QLatin1Char('.');
        } else if (rc == MOSQ_ERR_ERRNO) {
            reason = QStringLiteral("The broker cannot be reached: %1.").arg(qt_error_string(errno));
        } else {
            reason = QStringLiteral("The connection to the broker ended: %1.").arg(libraryText(mosquitto_strerror(rc)));
        }
        post([reason](mqttLink* l) { l->onLost(reason); });
        if (!pause(delay)) break;
        delay = std::min(delay * 2, delayMax);
    }
    // A clean DISCONNECT, so the broker keeps the will to itself; what is still queued
    // before it gets stop's share of the time to go out.
    if (mosquitto_disconnect(mosq) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(drainUntilNs.load()));
        while (std::chrono::steady_clock::now() < deadline && mosquitto_loop(mosq, 50, 1) == MOSQ_ERR_SUCCESS) {}
    }
    finish();
}

QString mqttLink::parseUrl(const QString& url, endpoint& out)
{
    out = {};
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return QStringLiteral("The broker's address is not of the form mqtt://host[:port] or mqtts://host[:port].");
    if (u.host().isEmpty()) return QStringLiteral("The broker's address names no host.");
    if (!u.userInfo().isEmpty() || (!u.path().isEmpty() && u.path() != QLatin1String("/")) || u.hasQuery() ||
        u.hasFragment())
        return QStringLiteral("The broker's address holds more than a host and a port.");
    out.tls = scheme == QLatin1String("mqtts");
    const qint32 port = u.port(out.tls ? 8883 : 1883);
    if (port < 1 || port > 65535) return QStringLiteral("The broker's port is not 1 to 65535.");
    out.host = u.host();
    out.port = quint16(port);
    return {};
}

QString mqttLink::checkOptions(const options& o)
{
    endpoint e;
    if (const QString why = parseUrl(o.url, e); !why.isEmpty()) return why;
    if (!e.tls && !o.allowPlaintext)
        return QStringLiteral("The broker's address is mqtt://, without TLS: the login and every message would cross "
                              "the network readable. Use mqtts://, or allow plain text explicitly.");
    if (o.password.contains('\0')) return QStringLiteral("The password holds a NUL character.");
    if (!o.password.isEmpty() && o.user.isEmpty()) return QStringLiteral("A password needs a user name.");
    if (o.certFile.isEmpty() != o.keyFile.isEmpty())
        return QStringLiteral("A client certificate needs its key, and a key its certificate.");
    if (!e.tls && (!o.caFile.isEmpty() || !o.certFile.isEmpty()))
        return QStringLiteral("Certificates need a TLS connection (mqtts://).");
    for (const QString& f : {o.caFile, o.certFile, o.keyFile})
        if (!f.isEmpty() && !QFileInfo(f).isReadable()) return QStringLiteral("The file %1 cannot be read.").arg(f);
    if (o.cleanSession == false && o.clientId.isEmpty())
        return QStringLiteral("A session the broker keeps needs a client ID.");
    if (clientIdOf(o).toUtf8().size() > 65535) return QStringLiteral("The client ID is too long.");
    if (o.keepAliveSeconds < 5 || o.keepAliveSeconds > 65535)
        return QStringLiteral("The keep-alive is not 5 to 65535 seconds.");
    if (o.reconnectDelaySeconds < 1 || o.reconnectDelayMaxSeconds < o.reconnectDelaySeconds)
        return QStringLiteral("The reconnect delays are not at least a second, the first not above the last.");
    if (o.hasWill && o.willTopic.isEmpty()) return QStringLiteral("The will has no topic.");
    return {};
}

QString mqttLink::clientIdOf(const options& o)
{
    if (o.user.isEmpty()) return o.clientId;
    const QString own =
        o.clientId.isEmpty()
            ? QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QChar('0'))
            : o.clientId;
    return o.user + clientIdSeparator + own;
}

mqttLink::mqttLink(QObject* parent) : QObject(parent) {}

mqttLink::~mqttLink() { halt(); }

mosquitto* mqttLink::network::makeHandle(QString& why)
{
    mosquitto* m = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), opts.cleanSession, this);
    if (!m) {
        why = QStringLiteral("The MQTT library could not make a client.");
        return nullptr;
    }
    why = [&]() -> QString {
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_threaded_set(m, true);
        mosquitto_connect_v5_callback_set(m, network::onConnect);
        mosquitto_publish_v5_callback_set(m, network::onPublish);
        mosquitto_subscribe_v5_callback_set(m, network::onSubscribe);
        mosquitto_message_v5_callback_set(m, network::onMessage);
        mosquitto_log_callback_set(m, network::onLog);
        if (!opts.user.isEmpty()) {
            const QByteArray user = opts.user.toUtf8();
            if (mosquitto_username_pw_set(m, user.constData(),
                                          opts.password.isEmpty() ? nullptr : opts.password.constData()))
                return QStringLiteral("The user name cannot be used.");
        }
        if (tls) {
            const QByteArray ca = QFile::encodeName(opts.caFile), cert = QFile::encodeName(opts.certFile),
                             key = QFile::encodeName(opts.keyFile);
            // Without a CA file the system's trust store decides.
            const qint32 rc = mosquitto_tls_set(
                m, ca.isEmpty() ? nullptr : ca.constData(), ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                cert.isEmpty() ? nullptr : cert.constData(), key.isEmpty() ? nullptr : key.constData(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return QStringLiteral("TLS cannot be set up: %1.").arg(libraryText(mosquitto_strerror(rc)));
            if (ca.isEmpty()) mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            mosquitto_tls_opts_set(m, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
            mosquitto_tls_insecure_set(m, false);
        }
        if (opts.hasWill) {
            const QByteArray topic = opts.willTopic.toUtf8();
            const qint32 rc =
                mosquitto_will_set_v5(m, topic.constData(), qint32(opts.willPayload.size()),
                                      opts.willPayload.constData(), atLeastOnce, opts.willRetained, nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return QStringLiteral("The will cannot be set: %1.").arg(libraryText(mosquitto_strerror(rc)));
        }
        return {};
    }();
    if (why.isEmpty()) return m;
    mosquitto_destroy(m);
    return nullptr;
}

bool mqttLink::start(const options& o)
{
    halt();
    endpoint e;
    QString why = checkOptions(o);
    if (why.isEmpty()) parseUrl(o.url, e);
    initLibrary();
    auto n = std::make_shared<network>();
    if (why.isEmpty()) {
        n->opts = o;
        n->clientId = clientIdOf(o).toUtf8();
        n->tls = e.tls;
        n->mosq = n->makeHandle(why);
        if (n->mosq && !o.cleanSession)
            mosquitto_property_add_int32(&n->connectProperties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                         quint32(o.sessionExpirySeconds));
    }
    if (!why.isEmpty()) {
        QPointer<mqttLink> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, why] {
                if (self) emit self->failed(why);
            },
            Qt::QueuedConnection);
        return false;
    }
    n->host = e.host;
    n->port = e.port;
    n->keepAlive = o.keepAliveSeconds;
    n->delayFirst = o.reconnectDelaySeconds;
    n->delayMax = o.reconnectDelayMaxSeconds;
    n->owner = this;
    n->taker = m_receiver;
    m_net = n;
    m_generation = 0;
    m_connected = false;
    n->thread = std::thread([n] { n->run(); });
    return true;
}

void mqttLink::stop(qint32 withinMs)
{
    halt(withinMs);
    m_subscriptions.clear();
}

void mqttLink::halt(qint32 withinMs)
{
    std::shared_ptr<network> n = std::move(m_net);
    m_connected = false;
    m_waiting.clear();
    m_waitingBytes = 0;
    m_unanswered.clear();
    m_patternOfLibraryMid.clear();
    if (!n) return;
    {
        std::lock_guard<std::mutex> g(n->ownerLock);
        n->owner = nullptr;
    }
    const auto asked = std::chrono::steady_clock::now();
    const auto within = std::chrono::milliseconds(std::max(withinMs, 0));
    n->drainUntilNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (asked + within * drainShare / 4 - std::chrono::milliseconds(loopTimeoutMs)).time_since_epoch())
            .count();
    {
        std::lock_guard<std::mutex> g(n->sleepLock);
        n->stopping = true;
    }
    n->sleepWake.notify_all();
    bool ended;
    {
        std::unique_lock<std::mutex> l(n->endLock);
        ended = n->endWake.wait_until(l, asked + within, [&] { return n->ended; });
    }
    if (ended) {
        n->thread.join();
    } else {
        // A connect that does not return: the thread holds its own share of the handle and
        // ends when the connect does.
        n->thread.detach();
    }
}

bool mqttLink::isRunning() const { return m_net != nullptr; }

void mqttLink::subscribe(const QString& pattern, qint32 qos, bool retainAsPublished)
{
    // The subscription's options ride above the QoS bits, as MQTT 5 packs them.
    if (retainAsPublished) qos |= MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
    bool known = false;
    for (auto& [p, q] : m_subscriptions) {
        if (p == pattern) {
            q = qos;
            known = true;
        }
    }
    if (!known) m_subscriptions.append({pattern, qos});
    if (m_net && m_connected) sendSubscription(pattern, qos);
}

void mqttLink::sendSubscription(const QString& pattern, qint32 qos)
{
    const QByteArray p = pattern.toUtf8();
    int mid = 0;
    qint32 rc = MOSQ_ERR_NO_CONN; // a handle the link has not heard of yet: not connected
    {
        std::lock_guard<std::mutex> g(m_net->handleLock);
        if (m_net->generation == m_generation)
            rc = mosquitto_subscribe_v5(m_net->mosq, &mid, p.constData(), qos & 3, qos & ~3, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        m_patternOfLibraryMid.insert(mid, pattern);
        return;
    }
    // Lost meanwhile: it goes out again with the next connection.
    if (rc == MOSQ_ERR_NO_CONN) return;
    QPointer<mqttLink> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pattern, rc] {
            if (self) emit self->subscribed(pattern, -rc);
        },
        Qt::QueuedConnection);
}

void mqttLink::onSubscribed(qint32 libraryMid, qint32 reasonCode)
{
    const auto it = m_patternOfLibraryMid.constFind(libraryMid);
    if (it == m_patternOfLibraryMid.constEnd()) return;
    const QString pattern = it.value();
    m_patternOfLibraryMid.erase(it);
    emit subscribed(pattern, reasonCode);
}

QString mqttLink::reasonText(qint32 code)
{
    if (isLocal(code))
        return QStringLiteral("%1 (the link's error %2)").arg(libraryText(mosquitto_strerror(-code))).arg(-code);
    return QStringLiteral("%1 (reason %2)").arg(libraryText(mosquitto_reason_string(code))).arg(code);
}

QString mqttLink::refusalText(const QString& what, qint32 code)
{
    if (isLocal(code)) return QStringLiteral("%1 could not be sent to the broker: %2").arg(what, reasonText(code));
    return QStringLiteral("the broker refused %1: %2").arg(what, reasonText(code));
}

bool mqttLink::publish(const QString& topic, const QByteArray& payload, qint32 qos, bool retain, qint32& id,
                       QString& why)
{
    id = -1;
    if (!m_net) {
        why = QStringLiteral("The link to the broker is not running.");
        return false;
    }
    if (payload.size() > maxPayload) {
        why = QStringLiteral("The message is larger than %1 MiB.").arg(maxPayload / (1024 * 1024));
        return false;
    }
    if (qos < 0 || qos > 2) {
        why = QStringLiteral("The QoS is not 0, 1 or 2.");
        return false;
    }
    const QByteArray t = topic.toUtf8();
    if (t.isEmpty() || t.contains('\0') ||
        mosquitto_pub_topic_check2(t.constData(), size_t(t.size())) != MOSQ_ERR_SUCCESS) {
        why = QStringLiteral("The topic cannot be published to.");
        return false;
    }
    const qint32 next = m_nextId;
    m_nextId = m_nextId == std::numeric_limits<qint32>::max() ? 1 : m_nextId + 1;
    // Behind messages that wait already, so the broker sees them in the order given.
    if (m_connected && m_waiting.isEmpty()) {
        const qint32 rc = send({next, t, payload, qos, retain});
        if (rc == MOSQ_ERR_SUCCESS) {
            id = next;
            return true;
        }
        if (rc != MOSQ_ERR_NO_CONN || qos == 0) {
            why = QStringLiteral("The message cannot be sent: %1.").arg(libraryText(mosquitto_strerror(rc)));
            return false;
        }
    }
    if (qos == 0) {
        why = QStringLiteral("The link is not connected to the broker.");
        return false;
    }
    if (m_waitingBytes + payload.size() > maxWaiting) {
        why = QStringLiteral("Too much waits for the broker already.");
        return false;
    }
    m_waiting.append({next, t, payload, qos, retain});
    m_waitingBytes += payload.size();
    id = next;
    return true;
}

qint32 mqttLink::send(const waiting& w)
{
    int mid = 0;
    qint32 rc = MOSQ_ERR_NO_CONN; // a handle the link has not heard of yet: not connected
    {
        std::lock_guard<std::mutex> g(m_net->handleLock);
        if (m_net->generation == m_generation)
            rc = mosquitto_publish_v5(m_net->mosq, &mid, w.topic.constData(), qint32(w.payload.size()),
                                      w.payload.constData(), w.qos, w.retain, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    // QoS 0 is answered once written, or never: nothing of it is kept to send again.
    unanswered& u = m_unanswered[mid];
    u.order = m_sentCount++;
    u.message = w.qos > 0 ? w : waiting{w.id, {}, {}, 0, false};
    return rc;
}

void mqttLink::onPublished(qint32 libraryMid, qint32 reasonCode)
{
    const auto it = m_unanswered.constFind(libraryMid);
    if (it == m_unanswered.constEnd()) return;
    const qint32 id = it->message.id;
    m_unanswered.erase(it);
    emit published(id, reasonCode);
}

void mqttLink::onRenewed(quint64 generation)
{
    m_generation = generation;
    m_patternOfLibraryMid.clear();
    // Ahead of those waiting, in the order they were first handed over.
    std::vector<unanswered> again;
    for (unanswered& u : m_unanswered)
        if (u.message.qos > 0) again.push_back(std::move(u));
    m_unanswered.clear();
    std::sort(again.begin(), again.end(), [](const unanswered& a, const unanswered& b) { return a.order < b.order; });
    for (auto it = again.rbegin(); it != again.rend(); ++it) {
        m_waitingBytes += it->message.payload.size();
        m_waiting.prepend(std::move(it->message));
    }
}

void mqttLink::onConnected()
{
    m_connected = true;
    m_patternOfLibraryMid.clear(); // the answers of an earlier connection do not come
    for (const auto& [pattern, qos] : m_subscriptions) sendSubscription(pattern, qos);
    QList<std::pair<qint32, qint32>> refused;
    while (!m_waiting.isEmpty()) {
        const waiting& w = m_waiting.first();
        const qint32 rc = send(w);
        if (rc == MOSQ_ERR_NO_CONN) break; // lost again already
        // The broker may take smaller packets than the link does (its CONNACK says so).
        if (rc != MOSQ_ERR_SUCCESS) refused.append({w.id, -rc});
        m_waitingBytes -= w.payload.size();
        m_waiting.removeFirst();
    }
    emit connected();
    for (const auto& [id, reason] : refused) emit published(id, reason);
}

void mqttLink::onLost(const QString& reason)
{
    m_connected = false;
    emit disconnected(reason);
}
