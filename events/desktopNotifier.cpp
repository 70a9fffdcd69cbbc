#include "events/desktopNotifier.h"

#include "events/digestBuilder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
// Problems that arrive together (one round of polls) go into one notification.
constexpr int gatherMs = 1000;
} // namespace

desktopNotifier::desktopNotifier(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &desktopNotifier::showGathered);
}

void desktopNotifier::add(const eventRecord& e)
{
    if (!m_enabled) return;
    m_gathered.push_back(e);
    if (m_timer.isActive()) return;
    const qint64 wait = m_sinceLast.isValid() ? std::max<qint64>(gatherMs, m_gapMs - m_sinceLast.elapsed()) : gatherMs;
    m_timer.start(int(wait));
}

void desktopNotifier::showGathered()
{
    if (m_gathered.empty()) return;
    const auto [summary, body] = digestBuilder::notification(m_gathered);
    m_gathered.clear();
    m_sinceLast.start();
    ++m_sent;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return showFallback(summary, body);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vistrel"));
    call << QStringLiteral("Vistrel") << uint(0) << QStringLiteral("dialog-warning") << summary << body << QStringList()
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    const QString s = summary, b = body;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, s, b](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) showFallback(s, b);
        else emit shown(b, true);
    });
}

void desktopNotifier::showFallback(const QString& summary, const QString& body)
{
    if (fallback) fallback(summary, body);
    emit shown(body, false);
}
