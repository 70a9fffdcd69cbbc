// Desktop notifications over the test's own session bus (dbus-daemon --session, started
// by the test main) to a small notification service of the test's own: new problems are
// gathered into one notification, at most one per gap of the notifier's clock; device
// texts reach the body as text, escaped where the service reads markup; without a service
// the tray's message (the fall-back) shows the same text.
#include "eventsTestSupport.h"
#include "events/alertSettings.h"
#include "events/desktopNotifier.h"
#include "events/digestBuilder.h"
#include "tests/support/tempUserDirs.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace eventstest;

namespace {

const QString serviceName = "org.freedesktop.Notifications";

class notificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct note {
        QString app, summary, body;
        qint64 at; // the notifier's clock when it came
    };
    QList<note> received;
    QStringList capabilities{"body"};
    const qint64* clock = nullptr;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        received.append({app, summary, body, clock ? *clock : 0});
        return uint(received.size());
    }
    QStringList GetCapabilities() { return capabilities; }
};

// The service on a connection of its own to the test's bus, owning the well-known name
// while it lives.
struct ownedService {
    QDBusConnection bus = QDBusConnection::connectToBus(gBus->address(), "notification-service");
    notificationService service;

    bool start()
    {
        return bus.isConnected() &&
               bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) &&
               bus.registerService(serviceName);
    }
    // Gives the name up; true once the notifier's own connection sees it without an owner.
    bool release()
    {
        bus.unregisterService(serviceName);
        bus.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnectionInterface* iface = QDBusConnection::sessionBus().interface();
        return testsupport::waitUntil([&] { return !iface->isServiceRegistered(serviceName).value(); }, 10000);
    }
    ~ownedService()
    {
        if (bus.isConnected() && bus.interface()->isServiceRegistered(serviceName).value()) release();
        QDBusConnection::disconnectFromBus("notification-service");
    }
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
    ownedService svc;
    ASSERT_TRUE(svc.start());
    // The notifier's clock is the test's: every look at it is counted, and time moves
    // only when the test moves it.
    qint64 now = 5000000;
    int looks = 0;
    svc.service.clock = &now;
    desktopNotifier n;
    n.clock = [&] {
        ++looks;
        return now;
    };
    int fallbacks = 0;
    n.fallback = [&](const QString&, const QString&) { ++fallbacks; };
    QSignalSpy shown(&n, &desktopNotifier::shown);
    auto looksAgain = [&] {
        const int seen = looks;
        return testsupport::waitUntil([&] { return looks > seen; }, 10000);
    };

    // One round of polls opens twelve events in eleven rooms: gathered for a second.
    for (int i = 0; i < 11; ++i)
        n.add(problem(QString("127.0.23.%1").arg(100 + i), QString("Room %1").arg(101 + i),
                      "RS232 cable is disconnected"));
    n.add(problem("127.0.23.100", "Room 101", "Security Button Pressed!"));
    now += 999;
    ASSERT_TRUE(looksAgain());
    EXPECT_TRUE(svc.service.received.isEmpty());
    now += 1;
    ASSERT_TRUE(testsupport::waitUntil([&] { return svc.service.received.size() == 1; }, 10000));
    EXPECT_EQ(svc.service.received[0].app, "Vistrel");
    EXPECT_EQ(svc.service.received[0].summary, "Vistrel");
    EXPECT_TRUE(svc.service.received[0].body.startsWith(
        "11 rooms have problems: Room 101 (127.0.23.100) RS232 cable is disconnected, Room 102 (127.0.23.101) RS232"))
        << svc.service.received[0].body.toStdString();
    EXPECT_TRUE(svc.service.received[0].body.endsWith(", \u2026"));

    // Two more right after: they wait out the gap, however the timers fire, and come as one.
    // A text that ends its sentence loses the full stop before the next one's comma.
    n.add(problem("127.0.23.120", "Hall", "This TQX needs to be updated."));
    n.add(problem("", "", "E-mail could not be sent"));
    now += desktopNotifier::gapMs - 1;
    ASSERT_TRUE(looksAgain());
    ASSERT_TRUE(looksAgain());
    EXPECT_EQ(svc.service.received.size(), 1);
    now += 1;
    ASSERT_TRUE(testsupport::waitUntil([&] { return svc.service.received.size() == 2; }, 10000));
    EXPECT_EQ(svc.service.received[1].body,
              "2 rooms have problems: Hall (127.0.23.120) This TQX needs to be updated, Vistrel E-mail could "
              "not be sent");
    EXPECT_GE(svc.service.received[1].at - svc.service.received[0].at, 10000);
    // The service's answer to the second reaches the notifier in its own time.
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() >= 2; }, 10000));
    EXPECT_EQ(shown.count(), 2);
    EXPECT_TRUE(shown.at(1).at(1).toBool());
    EXPECT_EQ(fallbacks, 0);

    // Without a notification service on the bus, the fall-back shows it.
    ASSERT_TRUE(svc.release());
    n.add(problem("127.0.23.121", "Lab", "Password required"));
    now += desktopNotifier::gapMs;
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() >= 3; }, 10000));
    EXPECT_EQ(shown.count(), 3);
    EXPECT_EQ(fallbacks, 1);
    EXPECT_FALSE(shown.at(2).at(1).toBool());
    EXPECT_EQ(shown.at(2).at(0).toString(), "1 room has a problem: Lab (127.0.23.121) Password required");
}

// A device names its room with markup. A service that reads the body as markup (it says
// so in GetCapabilities) gets it escaped, one that reads text gets it as it is: either way
// the operator reads the name, and no link or picture is made of it.
TEST(desktopNotifications, aRoomNamedWithMarkupIsShownAsTextWhetherOrNotTheServiceReadsMarkup)
{
    testsupport::tempUserDirs dirs;
    alertSettings s;
    s.polls = 1;
    ASSERT_TRUE(s.save());
    const QByteArray name = R"(<b>x</b> <a href="http://example.org/">see</a> <img src="file:///etc/passwd"/> & co)";
    const QString host = "127.0.23.70";
    roomsim::roomSimulator sim;
    const int r = sim.addRoom({host, 80, roomsim::deviceKind::controller});
    sim.update(r, [&](roomsim::roomState& st) {
        st.roomName = name;
        st.cableConnected = false;
    });
    ASSERT_TRUE(testsupport::startSimulator(sim));
    QTemporaryDir logs;
    const QString plain = "1 room has a problem: " + QString::fromLatin1(name) + " (" + host + ") ";

    const struct {
        QStringList capabilities;
        QString bodyStart;
    } cases[] = {
        {{"body", "body-markup", "body-hyperlinks", "body-images"},
         "1 room has a problem: &lt;b&gt;x&lt;/b&gt; &lt;a href=\"http://example.org/\"&gt;see&lt;/a&gt; "
         "&lt;img src=\"file:///etc/passwd\"/&gt; &amp; co (" +
             host + ") "},
        {{"body", "actions"}, plain},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.join(' ').toStdString());
        ownedService svc;
        svc.service.capabilities = c.capabilities;
        ASSERT_TRUE(svc.start());
        eventCenter center;
        center.start(dirs.dataHome() + QString("/events-%1.sqlite").arg(++round));
        listedRooms rooms(logs.path());
        center.watchRooms(&rooms.list);
        QSignalSpy shown(&center.notifier(), &desktopNotifier::shown);
        rooms.add(host);
        ASSERT_TRUE(testsupport::waitUntil([&] { return svc.service.received.size() == 1; }, 20000));
        EXPECT_TRUE(svc.service.received[0].body.startsWith(c.bodyStart)) << svc.service.received[0].body.toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() == 1; }, 10000));
        EXPECT_TRUE(shown.at(0).at(0).toString().startsWith(plain)); // the text itself, as the list shows it
    }
}

// An outage's line names its group and its first rooms from the devices' names: a service
// that reads markup gets them escaped as every room's text is.
TEST(desktopNotifications, anOutagesLineIsEscapedWhereTheServiceReadsMarkup)
{
    ownedService svc;
    svc.service.capabilities = {"body", "body-markup"};
    ASSERT_TRUE(svc.start());
    qint64 now = 0;
    desktopNotifier n;
    n.clock = [&] { return now; };
    outageRule r;
    r.by = outageGrouping::name;
    r.least = 3;
    n.setOutageRule(r);
    for (int i = 1; i <= 3; ++i) {
        eventRecord e =
            problem(QString("127.0.23.%1").arg(80 + i), QString("<img src=x>&Hall-%1").arg(i), "Networking error");
        n.add(e);
    }
    now += 1000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return svc.service.received.size() == 1; }, 20000));
    const QString body = svc.service.received[0].body;
    EXPECT_TRUE(body.startsWith("&lt;img src=x&gt;&amp;Hall: 3 rooms not answering since ")) << body.toStdString();
    EXPECT_TRUE(body.endsWith(": &lt;img src=x&gt;&amp;Hall-1 (127.0.23.81), &lt;img src=x&gt;&amp;Hall-2 "
                              "(127.0.23.82), &lt;img src=x&gt;&amp;Hall-3 (127.0.23.83)"))
        << body.toStdString();
    EXPECT_FALSE(body.contains('<'));
}

#include "notifyTests.moc"
