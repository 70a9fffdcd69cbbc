// Desktop notifications over the test's own session bus (dbus-daemon --session, started
// by the test main) to a small notification service of the test's own: new problems are
// gathered into one notification, at most one per gap; without a service the tray's
// message (the fall-back) shows the same text.
#include "eventsTestSupport.h"
#include "events/desktopNotifier.h"
#include "events/digestBuilder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>

using namespace eventstest;

namespace {

class notificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct note {
        QString app, summary, body;
    };
    QList<note> received;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        received.append({app, summary, body});
        return uint(received.size());
    }
    QStringList GetCapabilities() { return {"body"}; }
};

eventRecord problem(const QString& host, const QString& name, const QString& kind)
{
    eventRecord e;
    e.host = host;
    e.roomName = name;
    e.kind = kind;
    e.opened = QDateTime::currentDateTimeUtc();
    return e;
}

} // namespace

TEST(desktopNotifications, newProblemsAreGatheredIntoOneNotificationAtMostOncePerGap)
{
    QDBusConnection svc = QDBusConnection::connectToBus(gBus->address(), "notification-service");
    ASSERT_TRUE(svc.isConnected());
    notificationService service;
    ASSERT_TRUE(svc.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(svc.registerService("org.freedesktop.Notifications"));

    desktopNotifier n;
    n.setGap(3000);
    int fallbacks = 0;
    n.fallback = [&](const QString&, const QString&) { ++fallbacks; };
    // One round of polls opens twelve events in eleven rooms.
    for (int i = 0; i < 11; ++i) n.add(problem(QString("127.0.23.%1").arg(100 + i), QString("Room %1").arg(101 + i), "RS232 cable is disconnected"));
    n.add(problem("127.0.23.100", "Room 101", "Security Button Pressed!"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.received.size() == 1; }, 10000));
    EXPECT_EQ(service.received[0].app, "Vistrel");
    EXPECT_EQ(service.received[0].summary, "Vistrel");
    EXPECT_TRUE(service.received[0].body.startsWith(
        "11 rooms have problems: Room 101 (127.0.23.100) RS232 cable is disconnected, Room 102 (127.0.23.101) RS232"))
        << service.received[0].body.toStdString();
    EXPECT_TRUE(service.received[0].body.endsWith(", \u2026"));

    // Two more right after: they wait for the gap and come as one.
    n.add(problem("127.0.23.120", "Hall", "Power cycled"));
    n.add(problem("", "", "E-mail could not be sent"));
    testsupport::waitUntil([] { return false; }, 1500);
    EXPECT_EQ(service.received.size(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.received.size() == 2; }, 10000));
    EXPECT_EQ(service.received[1].body, "2 rooms have problems: Hall (127.0.23.120) Power cycled, Vistrel E-mail could not be sent");
    EXPECT_EQ(fallbacks, 0);

    // Without a notification service on the bus, the fall-back shows it.
    svc.unregisterService("org.freedesktop.Notifications");
    n.setGap(0);
    QSignalSpy shown(&n, &desktopNotifier::shown);
    n.add(problem("127.0.23.121", "Lab", "Password required"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() == 1; }, 10000));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_FALSE(shown.at(0).at(1).toBool());
    EXPECT_EQ(shown.at(0).at(0).toString(), "1 room has a problem: Lab (127.0.23.121) Password required");
    QDBusConnection::disconnectFromBus("notification-service");
}

#include "notifyTests.moc"
