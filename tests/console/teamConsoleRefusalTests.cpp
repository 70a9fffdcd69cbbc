// A console meets a message from the team's broker that it cannot read (a poller of another
// version, a user with a poller's login writing by hand): the window says so on its status
// bar and shows the rooms, their events and their pollers exactly as before.
#include "app/dialogs/frmDoubleCheck.h"
#include "app/team/frmTeamConnect.h"
#include "console/teamConsole.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/app/teamTestLinks.h"
#include "tests/app/windowFixture.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/waitUntil.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

using namespace apptest;
using testsupport::mosquittoBroker;
using testsupport::waitUntil;

namespace {

// The site, poller and host are shared by every case; each bad message names this poller or this
// room, so any change it caused would show in the one row the test watches.
const QString site = QStringLiteral("campus");
const QString pollerName = QStringLiteral("poller");
const QString host = QStringLiteral("10.0.0.1");

// A room's state as its poller publishes it (a panel, powered off).
QByteArray stateOf(qint64 seq, const QByteArray& name) { return apptest::stateOf(host, pollerName, seq, name); }

// One bad message. The what text names the case in test output. The topic and payload functions
// are called only when the case publishes. The retained flag says whether the broker keeps the
// message for later subscribers.
struct refusal {
    const char* what;
    QString (*topic)();
    QByteArray (*payload)();
    bool retained;
};

// gtest prints a parameter through PrintTo, so a failing case is named by its what text.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

// Encodes a well-formed event message for this host and poller, then replaces every occurrence of
// field in the encoded bytes with the text unknown.
QByteArray eventWithout(const char* field)
{
    eventRecord e;
    e.id = 7;
    e.host = host;
    e.kind = QStringLiteral("lamp");
    e.opened = QDateTime::currentDateTimeUtc();
    teamMessages::eventMsg m;
    m.poller = pollerName;
    m.event = e;
    QByteArray json = teamMessages::encodeEvent(m);
    return json.replace(field, "unknown");
}

QString stateTopic() { return teamTopics::roomState(site, pollerName, host); }
QString eventsTopic() { return teamTopics::events(site, pollerName); }

// Four entries are retained (the two states, the roster and the presence). The outcome topic names
// the operator user, so the message is addressed to the console's own login.
const refusal refusals[] = {
    {"a state that is not JSON", stateTopic, [] { return QByteArray("{\"v\":1,\"host\":"); }, true},
    {"a state of another version", stateTopic, [] { return QByteArray("{\"v\":99}"); }, true},
    {"an event that is not JSON", eventsTopic, [] { return QByteArray("\x01\x02 not an event"); }, false},
    {"an event without its id", eventsTopic, [] { return eventWithout("\"id\""); }, false},
    {"an outcome that is not JSON", [] { return teamTopics::outcome(site, pollerName, "operator", host); },
     [] { return QByteArray("done!"); }, false},
    {"a roster that is not JSON", [] { return teamTopics::roster(site, pollerName); },
     [] { return QByteArray("[\"10.0.0.2\"]x"); }, true},
    {"a presence that is not JSON", [] { return teamTopics::presence(site, pollerName); },
     [] { return QByteArray("online"); }, true},
};

// Each case gets its own window fixture and its own mosquitto broker on a loopback address.
struct teamConsoleRefusal : ::testing::TestWithParam<refusal> {
    windowFixture fx;
    mosquittoBroker broker{QStringLiteral("127.0.48.1")};

    // An ASSERT in SetUp ends the case before its body when the broker does not start, and prints
    // the broker's error text.
    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.errorText().toStdString(); }
    void connectAsOperator()
    {
        // Answers each modal dialog the menu opens. A double-check is confirmed. The team connect
        // dialog is filled with this broker's URL, its CA file and the operator login. Any other
        // dialog is rejected.
        fx.dialogs.onExec = [&](QDialog& d) {
            if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
                c->cmdOK->click();
                return int(QDialog::Accepted);
            }
            auto* t = qobject_cast<frmTeamConnect*>(&d);
            if (!t) return int(QDialog::Rejected);
            t->txtBroker->setText(broker.url());
            t->txtUser->setText("operator");
            t->txtPassword->setText("operator-secret");
            t->txtCAFile->setText(broker.caPath());
            t->txtSite->setText(site);
            t->txtPollers->setText("poller");
            t->accept();
            return t->result();
        };
        ASSERT_TRUE(click(*fx.w, "mnuFileTeam"));
        // A non-null team() shows the window has gone into console mode.
        ASSERT_NE(fx.w->team(), nullptr);
    }
    vistrelObj& list() { return *fx.w->roomList(); }
    // What the operator sees of the site.
    QString seen()
    {
        // Rooms are indexed from 1 to roomCount. Each becomes one line: host, name, poller-offline
        // flag and projector power. Each event adds a line with its host, kind and whether it is
        // open.
        QStringList out;
        for (int i = 1; i <= list().roomCount(); ++i) {
            roomObj& r = *list().room(i);
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(r.roomFQDN(), QString::fromLatin1(r.roomName()))
                       .arg(r.pollerOffline)
                       .arg(r.projectorPower());
        }
        for (const eventRecord& e : vistrelEvents::of(*fx.w)->center().events())
            out << QStringLiteral("event %1 %2 %3").arg(e.host, e.kind).arg(e.isOpen());
        return out.join('\n');
    }
};

} // namespace

TEST_P(teamConsoleRefusal, isToldOnTheStatusBarAndChangesNothing)
{
    const refusal& r = GetParam();
    handLink poller(broker, pollerName, "poller-secret");
    teamMessages::rosterMsg roster;
    roster.hosts = {host};
    ASSERT_TRUE(poller.publish(teamTopics::roster(site, pollerName), teamMessages::encodeRoster(roster), true));
    ASSERT_TRUE(
        poller.publish(teamTopics::presence(site, pollerName), teamMessages::encodePresence({true, 1, {}}), true));
    ASSERT_TRUE(poller.publish(teamTopics::roomState(site, pollerName, host), stateOf(1, "Hall"), true));
    fx.start();
    connectAsOperator();
    // Waiting for the name Hall shows the retained state has been taken, so the snapshot holds the
    // room as it must stay.
    ASSERT_TRUE(waitUntil([&] { return list().roomCount() == 1 && list().room(1)->roomName() == "Hall"; }));
    // What the connection itself said is gone from the bar before the message comes.
    fx.w->statusBar()->clearMessage();
    const QString before = seen();

    // Every text the bar shows from here: a later one may take the bar before it is looked at.
    QStringList shown;
    // Recorded from here on, before the bad message is published, so a refusal shown only briefly
    // is still caught.
    QObject::connect(fx.w->statusBar(), &QStatusBar::messageChanged, fx.w.get(), [&](const QString& t) { shown << t; });
    const auto told = [&] {
        for (const QString& t : shown)
            if (t.startsWith("A message from the team's broker was refused: ")) return t;
        return QString();
    };
    ASSERT_TRUE(poller.publish(r.topic(), r.payload(), r.retained)) << r.what;
    ASSERT_TRUE(waitUntil([&] { return !told().isEmpty(); })) << r.what;
    // The text must run more than two characters past the prefix, so a bare prefix with no reason
    // fails.
    EXPECT_GT(told().size(), QStringLiteral("A message from the team's broker was refused: ").size() + 2) << r.what;
    // Rows and events compared whole with the snapshot: the refused message changed neither.
    EXPECT_EQ(seen(), before) << r.what;
    EXPECT_EQ(list().room(1)->roomName(), "Hall");
}

// Runs the test body once for each entry in refusals, named through PrintTo.
INSTANTIATE_TEST_SUITE_P(team, teamConsoleRefusal, ::testing::ValuesIn(refusals));
