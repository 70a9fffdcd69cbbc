// A team that comes back by itself and tells the truth meanwhile, every part real: a poller
// killed and started again, the broker restarted, a poller that flaps, a port that answers
// with something other than the broker's TLS before the broker is there. After each, every
// row of a console shows its room's current state, and only a poller's real outage is an
// event (one, naming the poller).
#include "teamHarness.h"

#include "app/dialogs/frmNotes.h"
#include "platform/notesEditor.h"
#include "tests/support/replacement.h"
#include "events/alertSettings.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/smtpServer.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"

#include <QApplication>
#include <QHostAddress>
#include <QLabel>
#include <QStatusBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {
using testsupport::mosquittoBroker;
using testsupport::pollerProcess;
using testsupport::waitUntil;
using namespace teamtest;

const QString brokerAddress = QStringLiteral("127.0.36.1");
const QString site = QStringLiteral("campus");
// The operator accepts every poller of these tests for new rooms.
const QString acceptedPollers = QStringLiteral("north, south, east, west, mailer");
const QStringList northRooms = {QStringLiteral("127.0.36.10"), QStringLiteral("127.0.36.11")};
const QStringList southRooms = {QStringLiteral("127.0.36.12"), QStringLiteral("127.0.36.13")};
// Generous for a busy machine: the keep-alive and a poll, many times over.
constexpr int deadlineMs = 60000;

// A port that takes connections and answers each with plain text, as a web server or a
// plain MQTT listener does where a TLS client expects a handshake.
struct notTls {
    QTcpServer server;
    qint32 accepted = 0;
    bool listen(const QString& address)
    {
        if (!server.listen(QHostAddress(address), mosquittoBroker::tlsPort)) return false;
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++accepted;
                s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                s->disconnectFromHost();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return true;
    }
};

class healTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pollerProcess::available()) GTEST_SKIP() << "no vistrel-poller beside the tests";
        for (const QString& a : northRooms + southRooms) rooms[a] = sim.addRoom({a, 80, roomsim::deviceKind::panel});
        ASSERT_TRUE(testsupport::startSimulator(sim));
        north = makePoller("north", northRooms);
        south = makePoller("south", southRooms);
    }
    void startAll()
    {
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        QString why;
        ASSERT_TRUE(north->start(&why)) << why.toStdString();
        ASSERT_TRUE(south->start(&why)) << why.toStdString();
    }

    std::unique_ptr<pollerProcess> makePoller(const QString& id, const QStringList& hosts)
    {
        return pollerOn(broker, site, lists.path(), id, (id + "-secret").toUtf8(), hosts);
    }
    std::string pollerOutput() { return (north->output() + "\n" + south->output()).toStdString(); }
    // Names every room anew on its device.
    void renameRooms(const QString& tag)
    {
        for (auto it = rooms.cbegin(); it != rooms.cend(); ++it)
            sim.update(it.value(), [&](roomsim::roomState& s) { s.roomName = (tag + " " + it.key()).toLatin1(); });
    }
    // Every row shows its device's present name, from a poller that is online, and is not
    // marked as old.
    bool allCurrent(console& c, const QString& tag)
    {
        for (auto it = rooms.cbegin(); it != rooms.cend(); ++it) {
            roomObj* r = c.room(it.key());
            if (!r || r->roomName() != (tag + " " + it.key()).toLatin1() || r->teamStale || r->pollerOffline)
                return false;
        }
        return c.w->team()->pollersAway() == 0;
    }
    // Events of the console of this kind opened so far (open or cleared).
    static int eventsOfKind(console& c, const QString& kindStart)
    {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (e.kind.startsWith(kindStart)) ++n;
        return n;
    }
    static const eventRecord* openProgramEvent(console& c, const QString& kind)
    {
        for (const eventRecord& e : vistrelEvents::of(*c.w)->center().events())
            if (e.kind == kind && e.isOpen() && e.host.isEmpty()) return &e;
        return nullptr;
    }

    // The team's own users, and a poller user for each poller of these tests.
    static mosquittoBroker::setup withPollers()
    {
        mosquittoBroker::setup s;
        for (const char* p : {"north", "south", "east", "west", "mailer"})
            s.users.append({p, QByteArray(p) + "-secret", "poller", ""});
        return s;
    }
    mosquittoBroker broker{brokerAddress, withPollers()};
    roomsim::roomSimulator sim;
    QHash<QString, int> rooms; // host -> the simulator's room
    QTemporaryDir lists;
    std::unique_ptr<pollerProcess> north, south;
};

// A poller killed and started again numbers its states from 1 again: a console that stayed
// connected, having seen higher numbers of the first run, takes the new run's states.
TEST_F(healTest, aRestartedPollersStatesReachAConsoleThatStayedConnected)
{
    startAll();
    console c;
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    // Several changes: the first run's numbers go well above what the second run starts at.
    for (int i = 1; i <= 4; ++i) {
        renameRooms(QStringLiteral("Run1 %1").arg(i));
        ASSERT_TRUE(waitUntil([&] { return allCurrent(c, QStringLiteral("Run1 %1").arg(i)); }, deadlineMs))
            << pollerOutput();
    }
    north->kill();
    renameRooms("Run2");
    QString why;
    ASSERT_TRUE(north->start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return allCurrent(c, "Run2"); }, deadlineMs)) << pollerOutput();
}

// The broker restarts under a console and two pollers: while it is away the console opens
// one event of its own and marks every row as not current; once back every row is current
// again, the marks gone, and no poller outage was told.
TEST_F(healTest, aBrokerRestartIsOneConsoleEventAndNoPollerOutage)
{
    startAll();
    console c;
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    renameRooms("Before");
    ASSERT_TRUE(waitUntil([&] { return allCurrent(c, "Before"); }, deadlineMs)) << pollerOutput();
    const int eventsBefore = int(vistrelEvents::of(*c.w)->center().events().size());

    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(
        waitUntil([&] { return openProgramEvent(c, teamConsole::brokerUnreachableKind()) != nullptr; }, deadlineMs));
    EXPECT_TRUE(
        openProgramEvent(c, teamConsole::brokerUnreachableKind())->detail.startsWith("Broker unreachable since"));
    for (const QString& h : northRooms + southRooms) {
        EXPECT_TRUE(c.room(h)->teamStale) << h.toStdString();
        EXPECT_TRUE(c.cell(h, "Info").contains("Not current")) << c.cell(h, "Info").toStdString();
    }
    // The status bar keeps saying so while the link tries again.
    const auto linkPanel = [&] {
        auto* l = c.w->statusBar()->findChild<QLabel*>("teamLinkPanel");
        return l ? l->text() : QString();
    };
    EXPECT_TRUE(linkPanel().contains("broker unreachable since")) << linkPanel().toStdString();
    renameRooms("After");
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return allCurrent(c, "After"); }, deadlineMs))
        << pollerOutput() << broker.log().right(2000).toStdString();
    EXPECT_EQ(openProgramEvent(c, teamConsole::brokerUnreachableKind()), nullptr);
    EXPECT_TRUE(linkPanel().contains("connected to")) << linkPanel().toStdString();
    EXPECT_EQ(c.w->team()->outagesTold(), 0);
    EXPECT_EQ(eventsOfKind(c, "Poller offline"), 0);
    // One event: the console's own.
    EXPECT_EQ(int(vistrelEvents::of(*c.w)->center().events().size()), eventsBefore + 1);
    for (const QString& h : northRooms + southRooms) EXPECT_FALSE(c.cell(h, "Info").contains("Not current"));
}

// A poller killed and kept away is one event naming it and its rooms' count; its rooms say
// "Poller offline" without an event each. Back, the event clears and the rows are current.
// A poller that flaps (killed and started again at once, twenty times) is no outage.
TEST_F(healTest, aPollerOutageIsOneEventAndFlapsAreNone)
{
    startAll();
    console c;
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    renameRooms("Start");
    ASSERT_TRUE(waitUntil([&] { return allCurrent(c, "Start"); }, deadlineMs)) << pollerOutput();

    // Away long enough to be an outage (the grace shortened for the test).
    c.w->team()->setOutageGraceMs(1000, 0);
    south->kill();
    const QString kind = teamConsole::pollerOfflineKind("south");
    ASSERT_TRUE(waitUntil([&] { return openProgramEvent(c, kind) != nullptr; }, deadlineMs));
    EXPECT_TRUE(openProgramEvent(c, kind)->detail.contains("south"));
    EXPECT_TRUE(openProgramEvent(c, kind)->detail.contains("2 rooms"))
        << openProgramEvent(c, kind)->detail.toStdString();
    for (const QString& h : southRooms) {
        EXPECT_EQ(c.cell(h, "Info"), "Poller offline") << h.toStdString();
        EXPECT_EQ(c.openEvents(h, "Poller offline"), 0);
    }
    for (const QString& h : northRooms) EXPECT_FALSE(c.room(h)->pollerOffline);
    renameRooms("Back");
    QString why;
    ASSERT_TRUE(south->start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return allCurrent(c, "Back"); }, deadlineMs)) << pollerOutput();
    EXPECT_EQ(openProgramEvent(c, kind), nullptr);
    EXPECT_EQ(c.w->team()->outagesTold(), 1);

    // Twenty flaps, each back well within the grace.
    c.w->team()->setOutageGraceMs(120000, 0);
    const size_t eventsBefore = vistrelEvents::of(*c.w)->center().events().size();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        south->kill();
        renameRooms(QStringLiteral("Flap %1").arg(i));
        ASSERT_TRUE(south->start(&why)) << why.toStdString();
        ASSERT_TRUE(waitUntil([&] { return allCurrent(c, QStringLiteral("Flap %1").arg(i)); }, deadlineMs))
            << pollerOutput();
    }
    EXPECT_EQ(c.w->team()->outagesTold(), 1);
    EXPECT_EQ(vistrelEvents::of(*c.w)->center().events().size(), eventsBefore);
}

// A port that does not speak the broker's TLS ("wrong version number"), then the real broker
// on it: the poller keeps trying, tells the reason once, and comes online.
TEST_F(healTest, aPollerComesOnlineAfterABadTlsAnswerOnItsPort)
{
    // The broker's certificates are made, and the broker is away.
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    ASSERT_TRUE(broker.stop());
    notTls bad;
    ASSERT_TRUE(bad.listen(brokerAddress));
    QString why;
    ASSERT_TRUE(north->start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return bad.accepted >= 3 || !north->running(); }, deadlineMs))
        << north->output().toStdString();
    EXPECT_TRUE(north->running()) << north->output().toStdString();
    bad.server.close();
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    console c;
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    renameRooms("Up");
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms) && c.room(northRooms[0])->roomName().startsWith("Up"); },
                          deadlineMs))
        << north->output().toStdString();
    // Told once while the same answer came again and again.
    EXPECT_EQ(north->output().count("The TLS connection to the broker failed"), 1) << north->output().toStdString();
}

// A viewer's notes window shows the notes and takes no typing (nothing it typed could be kept).
TEST_F(healTest, aViewersNotesWindowIsReadOnly)
{
    // The program's own notes window, as its start installs it.
    testsupport::replacement<platform::iNotesEditorMaker*> notesWindow{&platform::setNotesEditorMaker,
                                                                       frmNotes::maker()};
    startAll();
    console c;
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms) && c.w->team()->rightKnown(); }, deadlineMs));
    const QString host = northRooms[0];
    c.select(host);
    QTableView* g = apptest::grid(*c.w);
    int notesColumn = -1;
    for (qint16 col = 1; col <= c.w->roomList()->colCount(); ++col)
        if (c.w->roomList()->ColumnDisplayRule(col) == QLatin1String("18")) notesColumn = col - 1;
    ASSERT_GE(notesColumn, 0);
    const QModelIndex cell = g->model()->index(c.rowOf(host), notesColumn);
    ASSERT_FALSE(g->visualRect(cell).isEmpty()) << notesColumn;
    g->scrollTo(cell);
    const QPoint at = g->visualRect(cell).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
    frmNotes* notes = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* n = qobject_cast<frmNotes*>(w); n && n->isVisible()) notes = n;
            return notes != nullptr;
        },
        10000));
    EXPECT_TRUE(notes->txtNotes->isReadOnly());
    EXPECT_TRUE(notes->windowTitle().contains("read only")) << notes->windowTitle().toStdString();
    notes->close();
}

// Who watches: a console's title says its user, role and site, and its presence is retained
// on its own topic while it is connected, offline once it left.
TEST_F(healTest, aConsolesPresenceIsRetainedAndItsTitleSaysWhoWatches)
{
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    watcher seen(broker, site);
    const QString topic = teamTopics::console(site, "operator");
    const auto lastPresence = [&](teamMessages::consolePresenceMsg& p) {
        for (auto it = seen.seen.crbegin(); it != seen.seen.crend(); ++it) {
            QString why;
            if (it->first == topic) return teamMessages::decodeConsolePresence(it->second, p, why);
        }
        return false;
    };
    {
        console c;
        ASSERT_TRUE(c.connect(broker, "operator", site, QString(), acceptedPollers));
        ASSERT_TRUE(waitUntil([&] { return c.w->team()->rightKnown(); }, deadlineMs));
        EXPECT_TRUE(c.w->windowTitle().contains("Team campus")) << c.w->windowTitle().toStdString();
        EXPECT_TRUE(c.w->windowTitle().contains("as operator, operator")) << c.w->windowTitle().toStdString();
        teamMessages::consolePresenceMsg p;
        ASSERT_TRUE(waitUntil([&] { return lastPresence(p) && p.online && p.role == "operator"; }, deadlineMs));
        EXPECT_EQ(p.user, "operator");
        EXPECT_EQ(p.site, site);
    }
    teamMessages::consolePresenceMsg p;
    ASSERT_TRUE(waitUntil([&] { return lastPresence(p) && !p.online; }, deadlineMs));
}

// A console's rows come poller by poller, each poller's rooms in its list's order, whatever
// order their states came in; each room's tip names its poller.
TEST_F(healTest, aConsolesRowsComeInThePollersListOrder)
{
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    auto east = makePoller("east", {northRooms[1], northRooms[0]});
    auto west = makePoller("west", {southRooms[1], southRooms[0]});
    console c;
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    // West's rooms come first.
    QString why;
    ASSERT_TRUE(west->start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return c.shows(southRooms); }, deadlineMs));
    ASSERT_TRUE(east->start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return c.shows(northRooms); }, deadlineMs));
    const QStringList expected = {northRooms[1], northRooms[0], southRooms[1], southRooms[0]};
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < expected.size(); ++i)
                if (c.rowOf(expected[i]) != i) return false;
            return true;
        },
        deadlineMs))
        << c.rowOf(expected[0]) << c.rowOf(expected[1]) << c.rowOf(expected[2]) << c.rowOf(expected[3]);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(c.w->roomList()->room(i)->roomFQDN(), expected[i - 1]);
    // The usage report lists them alike.
    const QString csv = c.w->roomList()->csvReport();
    for (int i = 1; i < expected.size(); ++i)
        EXPECT_LT(csv.indexOf(expected[i - 1]), csv.indexOf(expected[i])) << csv.toStdString();
    EXPECT_TRUE(c.w->roomList()->renderer().tipText(2, *c.room(southRooms[0])).endsWith("Poller: west"));

    // The Poller column names it, and hides as the other columns do (View > Columns).
    vistrelObj& list = *c.w->roomList();
    EXPECT_EQ(list.colCount(), 19);
    EXPECT_EQ(c.cell(southRooms[0], "Poller"), "west");
    EXPECT_EQ(c.cell(northRooms[1], "Poller"), "east");
    const qint16 pollerAt = qint16(c.column("Poller") + 1);
    ASSERT_TRUE(list.isVisible(pollerAt));
    EXPECT_FALSE(list.cantHide(pollerAt));
    apptest::openMenu(*c.w, "mnuView");
    ASSERT_TRUE(apptest::click(*c.w, QStringLiteral("mnuViewColItems(%1)").arg(pollerAt)));
    EXPECT_FALSE(list.isVisible(pollerAt));
    // Back in the local mode the columns are the local program's.
    ASSERT_TRUE(apptest::click(*c.w, "mnuFileTeamDisconnect"));
    EXPECT_EQ(list.colCount(), 18);
    for (qint16 col = 1; col <= list.colCount(); ++col) EXPECT_NE(list.ColumnName(col), "Poller");
}

// A team's e-mail goes out once per site, from the poller that saw the event, with its own
// alert settings and its password kept sealed; a console that has mail on for its local
// rooms mails nothing of the team's (it still tells the desktop).
TEST_F(healTest, aTeamsMailGoesOutOnceFromThePollerNotFromTheConsoles)
{
    const QString mailAddress = QStringLiteral("127.0.36.60");
    testsupport::smtpServer smtp(mailAddress, 2525, "alerts", "mail-secret");
    ASSERT_TRUE(smtp.start()) << smtp.errorText().toStdString();
    startAll();
    // A poller whose one room never answers: an event opens after a few polls.
    const QString dead = QStringLiteral("127.0.36.99");
    const QString list = lists.path() + "/mailer.mrl";
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((dead + ";2\r\n").toLatin1());
    f.close();
    pollerProcess::setup ps;
    ps.list = list;
    ps.brokerUrl = broker.url();
    ps.site = site;
    ps.id = "mailer";
    ps.user = "mailer";
    ps.password = "mailer-secret";
    ps.caFile = broker.caPath();
    ps.moreSettings = QStringLiteral("[Alerts]\nMail=True\nServer=%1\nPort=2525\nSecurity=STARTTLS\nCAFile=%2\n"
                                     "User=alerts\nFrom=poller@example.org\nRecipients=ops@example.org\n"
                                     "DigestMinutes=1\n")
                          .arg(mailAddress, smtp.certificatePath())
                          .toUtf8();
    ps.mailPassword = "mail-secret";
    pollerProcess mailer(ps);

    // The console's own alert settings mail too, at a short interval.
    console c;
    alertSettings mine = alertSettings::load();
    mine.mailOn = true;
    mine.server = mailAddress;
    mine.port = 2525;
    mine.security = mailSecurity::startTls;
    mine.caFile = smtp.certificatePath();
    mine.user = "alerts";
    mine.password = "mail-secret";
    mine.from = "console@example.org";
    mine.recipients = {"ops@example.org"};
    ASSERT_TRUE(mine.save());
    eventCenter& center = vistrelEvents::of(*c.w)->center();
    center.applySettings(mine);
    center.setDigestIntervalMs(500);
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    QString why;
    ASSERT_TRUE(mailer.start(&why)) << why.toStdString();
    const auto openForDead = [&] {
        for (const eventRecord& e : center.events())
            if (e.host == dead && e.isOpen()) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(openForDead, deadlineMs)) << mailer.output().toStdString();
    // The poller's digest, at the end of its minute.
    ASSERT_TRUE(waitUntil([&] { return !smtp.messages().isEmpty(); }, 150000))
        << mailer.output().toStdString() << smtp.log().toStdString();
    const QList<testsupport::smtpServer::received> got = smtp.messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].mailFrom.contains("poller@example.org")) << got[0].mailFrom.toStdString();
    EXPECT_TRUE(got[0].body.contains(dead)) << got[0].body.toStdString();
    EXPECT_EQ(center.mailsSent(), 0);
    // Sealed in the poller's settings, as the desktop keeps it.
    QFile ini(mailer.folder() + "/poller/config/Vistrel/Vistrel.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll();
    EXPECT_TRUE(settings.contains("Password=")) << settings.toStdString();
    EXPECT_FALSE(settings.contains("mail-secret"));
    // Back in the local mode the console's own mail is on again.
    ASSERT_TRUE(apptest::click(*c.w, "mnuFileTeamDisconnect"));
    EXPECT_TRUE(center.settings().mailOn);
}

// One alert per outage in a team: a poller's digest groups the rooms that stop answering
// together by its own alert settings (here the words of the host before ".9"), and a
// console that groups by poller tells them in one line named for the poller.
TEST_F(healTest, aPollersDigestAndAConsolesNotificationTellTheRoomsThatStopAnsweringTogetherOnce)
{
    const QString mailAddress = QStringLiteral("127.0.36.60");
    testsupport::smtpServer smtp(mailAddress, 2525, "alerts", "mail-secret");
    ASSERT_TRUE(smtp.start()) << smtp.errorText().toStdString();
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    // Six rooms where nothing answers.
    QStringList dead;
    QByteArray listText;
    for (int i = 1; i <= 6; ++i) {
        dead << QString("127.0.36.9%1").arg(i);
        listText += dead.back().toLatin1() + ";2\r\n";
    }
    const QString list = lists.path() + "/mailer.mrl";
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(listText);
    f.close();
    pollerProcess::setup ps;
    ps.list = list;
    ps.brokerUrl = broker.url();
    ps.site = site;
    ps.id = "mailer";
    ps.user = "mailer";
    ps.password = "mailer-secret";
    ps.caFile = broker.caPath();
    ps.moreSettings = QStringLiteral("[Alerts]\nMail=True\nServer=%1\nPort=2525\nSecurity=STARTTLS\nCAFile=%2\n"
                                     "User=alerts\nFrom=poller@example.org\nRecipients=ops@example.org\n"
                                     "DigestMinutes=1\nGroupBy=Host\nGroupSeparator=.9\nGroupRooms=2\n")
                          .arg(mailAddress, smtp.certificatePath())
                          .toUtf8();
    ps.mailPassword = "mail-secret";
    pollerProcess mailer(ps);

    console c;
    eventCenter& center = vistrelEvents::of(*c.w)->center();
    alertSettings mine = alertSettings::load();
    mine.groupPoller = true;
    mine.groupRooms = 5;
    ASSERT_TRUE(mine.save()); // joining the team applies the stored settings again
    center.applySettings(mine);
    // What is gathered waits until the test moves the notifications' clock.
    qint64 notifyClock = 0;
    center.notifier().clock = [&notifyClock] { return notifyClock; };
    QSignalSpy shown(&center.notifier(), &desktopNotifier::shown);
    ASSERT_TRUE(c.connect(broker, "viewer", site, QString(), acceptedPollers));
    QString why;
    ASSERT_TRUE(mailer.start(&why)) << why.toStdString();
    const auto openRooms = [&] {
        QSet<QString> open;
        for (const eventRecord& e : center.events())
            if (e.isOpen() && dead.contains(e.host)) open.insert(e.host);
        return open.size();
    };
    ASSERT_TRUE(waitUntil([&] { return openRooms() == 6; }, deadlineMs)) << mailer.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return center.notifier().waiting() >= 6; }, deadlineMs));
    notifyClock = 60000;
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }, deadlineMs));
    const QString body = shown[0][0].toString();
    EXPECT_TRUE(body.startsWith("Poller mailer: 6 rooms not answering since ")) << body.toStdString();
    EXPECT_EQ(body.count('\n'), 0) << body.toStdString();

    // The poller's digests, at the end of its minutes: however the minutes cut the six, the
    // rooms of each digest that stopped answering together are one line.
    const auto digests = [&] {
        QString all;
        int opened = 0;
        static const QRegularExpression count("Vistrel events: (\\d+) opened");
        for (const auto& m : smtp.messages()) {
            all += m.body;
            opened += count.match(m.body).captured(1).toInt();
        }
        return std::make_pair(opened, all);
    };
    ASSERT_TRUE(waitUntil([&] { return digests().first >= 6; }, 180000))
        << mailer.output().toStdString() << smtp.log().toStdString();
    const QString all = digests().second;
    EXPECT_TRUE(all.contains(QRegularExpression("127\\.0\\.36: [2-6] rooms not answering since ")))
        << all.toStdString();
    EXPECT_EQ(center.mailsSent(), 0);
}

} // namespace
