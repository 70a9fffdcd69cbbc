#include "events/desktopNotifier.h"
#include "platform/settingsStore.h"

#include "events/digestBuilder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace {
// Problems that arrive together (one round of polls) go into one notification.
constexpr qint64 gatherMs = 1000;
// A timer may fire early (a coarse one by up to 5%) or late: the clock decides, and is
// looked at again at least this often while something waits.
constexpr qint64 lookAgainMs = 1000;
constexpr int busTimeoutMs = 5000;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// A service that advertises body-markup reads the body as markup: a device's "<img src=...>"
// or "&" would be taken as such.
QString escapedMarkup(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        if (c == QLatin1Char('&')) out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<')) out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>')) out += QLatin1String("&gt;");
        else out += c;
    }
    return out;
}

} // namespace

desktopNotifier::desktopNotifier(QObject* parent) : QObject(parent)
{
    clock = [] {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &desktopNotifier::schedule);
}

void desktopNotifier::add(const eventRecord& e)
{
    if (!m_enabled) return;
    if (m_gathered.empty()) m_firstAt = clock();
    m_gathered.push_back(e);
    schedule();
}

void desktopNotifier::acknowledged(const eventRecord& e)
{
    for (eventRecord& g : m_gathered)
        if (g.id == e.id) g = e;
}

void desktopNotifier::schedule()
{
    if (m_gathered.empty() || m_underWay) return;
    qint64 due = m_firstAt + gatherMs;
    if (m_any) due = std::max(due, m_lastAt + gapMs);
    const qint64 now = clock();
    if (now >= due) return showGathered();
    m_timer.start(int(std::min(due - now, lookAgainMs)));
}

void desktopNotifier::showGathered()
{
    m_timer.stop();
    // Someone took them on meanwhile: nothing to tell.
    if (std::all_of(m_gathered.begin(), m_gathered.end(), [](const eventRecord& e) { return e.isAcknowledged(); })) {
        m_gathered.clear();
        return;
    }
    // Outages in a line each, the other problems as they are told alone; an outage told
    // before takes its later rooms without a word.
    const outageTracker::telling t = m_outages.take(m_gathered);
    std::vector<eventRecord> alone;
    alone.reserve(t.alone.size());
    for (size_t i : t.alone) alone.push_back(std::move(m_gathered[i]));
    m_gathered.clear();
    if (t.outages.isEmpty() &&
        std::all_of(alone.begin(), alone.end(), [](const eventRecord& e) { return e.isAcknowledged(); }))
        return;
    const QString summary = platform::programName;
    QString body = t.outages.join(QLatin1Char('\n'));
    if (!alone.empty())
        body += (body.isEmpty() ? QString() : QStringLiteral("\n")) + digestBuilder::notification(alone).second;
    ++m_sent;
    m_underWay = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return showFallback(summary, body);
    // Whether the body is markup is the service's to say, and the service may change.
    const QDBusMessage ask = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, busTimeoutMs), this);
    const QString s = summary, b = body;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, s, b](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> caps = *w;
        if (caps.isError()) return showFallback(s, b);
        notify(s, b, caps.value().contains(QStringLiteral("body-markup")));
    });
}

void desktopNotifier::notify(const QString& summary, const QString& body, bool markup)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vistrel"));
    call << platform::programName << uint(0) << QStringLiteral("dialog-warning") << summary
         << (markup ? escapedMarkup(body) : body) << QStringList() << hints << int(-1);
    m_lastAt = clock();
    m_any = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, busTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, summary, body](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) return showFallback(summary, body);
        emit shown(body, true);
        done();
    });
}

void desktopNotifier::showFallback(const QString& summary, const QString& body)
{
    m_lastAt = clock();
    m_any = true;
    if (fallback) fallback(summary, body);
    emit shown(body, false);
    done();
}

void desktopNotifier::done()
{
    m_underWay = false;
    schedule(); // what came meanwhile
}
