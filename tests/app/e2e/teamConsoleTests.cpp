// The window as a team's console on a real X server (Xvfb): connected through File > Connect
// to Team... to a real broker (TLS, password file, ACL) that a real poller process feeds from
// simulated rooms (127.0.34.x), its grid fills with the poller's rooms, the operator may act
// on them, and a screenshot of the window is kept in the test's output folder.
#include "tests/team/teamHarness.h"

#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(teamConsole, showsThePollersRoomsOnARealDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    if (!testsupport::pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
    using namespace teamtest;
    const QString site = "east";
    mosquittoBroker broker("127.0.34.1");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    roomsim::roomSimulator sim;
    sim.addRoom({"127.0.34.10", 80, roomsim::deviceKind::panel});
    sim.addRoom({"127.0.34.11", 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    QTemporaryDir folder;
    const QString list = folder.path() + "/east.mrl";
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.34.10;2\r\n127.0.34.11;2\r\n");
    }
    testsupport::pollerProcess poller(
        {list, broker.url(), site, "poller", "poller", passwordOf("poller"), broker.caPath()});
    QString why;
    ASSERT_TRUE(poller.start(&why)) << why.toStdString();

    console c;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.w.get()));
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return c.shows({"127.0.34.10", "127.0.34.11"});
        },
        30000))
        << poller.output().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.w->team()->mayOperate(); }, 10000));
    EXPECT_TRUE(c.actionsEnabled());
    // The title says who watches, as what, where.
    EXPECT_EQ(c.w->windowTitle(), "Vistrel [Team east on " + broker.url() + " as operator, operator]");
    EXPECT_EQ(c.cell("127.0.34.11", "Info"), "");

    QTest::qWait(500);
    const QString shot = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath()) + "/vistrel-team-e2e.png";
    c.w->grab().save(shot);
    std::printf("screenshot: %s\n", qPrintable(shot));
}
