#include "team/mqttLink.h"

// Not yet connected to libmosquitto: the interface is in place so that the poller, the
// console and their tests can be built against it.

struct mqttLink::network {};

QString mqttLink::parseUrl(const QString& url, endpoint& out)
{
    out = {};
    return QStringLiteral("not built yet: ") + url;
}

QString mqttLink::checkOptions(const options& o)
{
    endpoint e;
    return parseUrl(o.url, e);
}

mqttLink::mqttLink(QObject* parent) : QObject(parent) {}
mqttLink::~mqttLink() { stop(); }

bool mqttLink::start(const options& o)
{
    const QString e = checkOptions(o);
    QMetaObject::invokeMethod(
        this, [this, e] { emit failed(e); }, Qt::QueuedConnection);
    return false;
}

void mqttLink::stop() { m_net.reset(); }
bool mqttLink::isRunning() const { return m_net != nullptr; }
void mqttLink::subscribe(const QString& pattern, qint32 qos) { m_subscriptions.append({pattern, qos}); }
qint32 mqttLink::publish(const QString&, const QByteArray&, qint32, bool) { return -1; }
void mqttLink::onConnected(quint64) {}
void mqttLink::onDisconnected(quint64, const QString&) {}
void mqttLink::onFailed(quint64, const QString&) {}
