// One alert per outage: the rule that groups rooms not answering together (by the words of
// their names or hosts, by poller in a team), the notifier that tells an outage once, the
// digest that gives it one line, and the settings that leave everything as it was when
// they are not set.
#include "eventsTestSupport.h"
#include "app/dialogs/frmAlerts.h"
#include "app/events/frmAcknowledge.h"
#include "app/events/eventListDock.h"
#include "app/events/vistrelEvents.h"
#include "app/window/frmVistrel.h"
#include "events/alertSettings.h"
#include "events/desktopNotifier.h"
#include "events/digestBuilder.h"
#include "events/outageGroups.h"
#include "platform/settingsStore.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"
#include "tests/support/smtpServer.h"
#include "tests/support/tempUserDirs.h"

#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>
#include <QTableView>
#include <QSignalSpy>
#include <QTimeZone>

using namespace eventstest;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(9, 14, 0), Qt::UTC);

eventRecord down(const QString& host, const QString& name, qint64 afterMs = 0, const QString& poller = {},
                 const QString& kind = "Networking error")
{
    eventRecord e;
    e.host = host;
    e.roomName = name;
    e.kind = kind;
    e.detail = "(111) connection refused";
    e.poller = poller;
    e.opened = t0.addMSecs(afterMs);
    return e;
}

outageRule rule(outageGrouping by, int least = 3, bool byPoller = false, const QString& separator = "-")
{
    outageRule r;
    r.by = by;
    r.least = least;
    r.byPoller = byPoller;
    r.separator = separator;
    r.spanMs = 120000;
    return r;
}

// "key:rooms" of each group, and the hosts told alone.
QString described(const outageGroups::sorting& s, const std::vector<eventRecord>& events)
{
    QStringList out;
    for (const auto& g : s.groups) out << g.key + ':' + QString::number(g.rooms);
    for (size_t i : s.alone) out << events[i].host;
    return out.join(' ');
}

} // namespace

TEST(outageRule, roomsAreGroupedByTheWordsBeforeTheSeparatorAndByPollerAtLeastTheLeastNumberWithinTheSpan)
{
    const auto building = [](const QString& b, int n, qint64 stepMs = 1000, const QString& poller = {}) {
        std::vector<eventRecord> out;
        for (int i = 1; i <= n; ++i)
            out.push_back(down(QString("%1-%2.rooms.example").arg(b.toLower()).arg(100 + i),
                               QString("Building %1-%2").arg(b).arg(100 + i), i * stepMs, poller));
        return out;
    };
    const auto join = [](std::vector<std::vector<eventRecord>> parts) {
        std::vector<eventRecord> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<eventRecord> acked = building("D", 3);
    for (eventRecord& e : acked) e.ackBy = "ana";
    std::vector<eventRecord> otherKind = building("E", 3);
    for (eventRecord& e : otherKind) e.kind = "RS232 cable is disconnected";
    std::vector<eventRecord> noSeparator{down("h1", "Aula"), down("h2", "Aula"), down("h3", "Aula")};
    std::vector<eventRecord> slow = building("F", 3, 121000);    // each beyond the span of the one before
    std::vector<eventRecord> creeping = building("G", 4, 90000); // each within the span of the one before
    std::vector<eventRecord> mixedCase{down("x1", "Hall-1"), down("x2", "HALL-2"), down("x3", "hall - 3")};
    std::vector<eventRecord> sameRoomTwice{down("y1", "Lab-1"), down("y1", "Lab-1", 10, {}, "HTTP Timout"),
                                           down("y2", "Lab-2")};

    // clang-format off
    const struct {
        const char* what;
        outageRule r;
        std::vector<eventRecord> events;
        QString expected;
    } cases[] = {
        {"nothing set: every room alone", rule(outageGrouping::none), building("C", 3),
         "c-101.rooms.example c-102.rooms.example c-103.rooms.example"},
        {"by name", rule(outageGrouping::name), building("C", 3), "Building C:3"},
        {"by host", rule(outageGrouping::host), building("C", 3), "c:3"},
        {"by host, another separator", rule(outageGrouping::host, 3, false, "."), building("C", 3),
         "c-101.rooms.example c-102.rooms.example c-103.rooms.example"},
        {"below the least: one by one", rule(outageGrouping::name, 4), building("C", 3),
         "c-101.rooms.example c-102.rooms.example c-103.rooms.example"},
        {"two groups at once, a room of neither", rule(outageGrouping::name),
         join({building("C", 3), building("B", 4), {down("lone", "Lone-1")}}), "Building C:3 Building B:4 lone"},
        {"no separator in the name: alone", rule(outageGrouping::name), noSeparator, "h1 h2 h3"},
        {"acknowledged: still the one outage", rule(outageGrouping::name), acked, "Building D:3"},
        {"a room that answers wrongly is no outage", rule(outageGrouping::name), otherKind,
         "e-101.rooms.example e-102.rooms.example e-103.rooms.example"},
        {"beyond the span: one by one", rule(outageGrouping::name), slow,
         "f-101.rooms.example f-102.rooms.example f-103.rooms.example"},
        {"each within the span of the one before: one outage", rule(outageGrouping::name), creeping,
         "Building G:4"},
        {"the words without case or blanks around them", rule(outageGrouping::name), mixedCase, "Hall:3"},
        {"rooms, not events, are counted", rule(outageGrouping::name), sameRoomTwice, "y1 y1 y2"},
        {"a team's poller alone", rule(outageGrouping::none, 3, true),
         join({building("C", 2, 1000, "east"), building("B", 2, 1000, "east"), building("A", 2, 1000, "west")}),
         "Poller east:4 a-101.rooms.example a-102.rooms.example"},
        {"a team's poller and the name", rule(outageGrouping::name, 3, true),
         join({building("C", 3, 1000, "east"), building("C", 3, 1000, "west")}),
         "Building C (poller east):3 Building C (poller west):3"},
        {"the desktop's rooms have no poller", rule(outageGrouping::none, 3, true), building("C", 3),
         "c-101.rooms.example c-102.rooms.example c-103.rooms.example"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(described(outageGroups::sort(c.r, c.events, false), c.events), c.expected) << c.what;
        // The notifier's memory agrees on a first notification.
        outageTracker t;
        t.setRule(c.r);
        const outageTracker::telling told = t.take(c.events);
        const outageGroups::sorting s = outageGroups::sort(c.r, c.events, false);
        EXPECT_EQ(told.outages.size(), qsizetype(s.groups.size())) << c.what;
        EXPECT_EQ(told.alone, s.alone) << c.what;
    }
}

TEST(outageRule, anOutageIsToldOnceNamingAFewAndItsLaterRoomsJoinItWithoutAWord)
{
    outageTracker t;
    t.setRule(rule(outageGrouping::name, 5));
    // Three first: fewer than five, told one by one.
    std::vector<eventRecord> first{down("c1", "Building C-1"), down("c2", "Building C-2", 500),
                                   down("c3", "Building C-3", 900)};
    outageTracker::telling told = t.take(first);
    EXPECT_TRUE(told.outages.isEmpty());
    EXPECT_EQ(told.alone, (std::vector<size_t>{0, 1, 2}));
    // Two more a minute later make it an outage, since the first.
    std::vector<eventRecord> second{down("c4", "Building C-4", 60000), down("c5", "Building C-5", 61000)};
    told = t.take(second);
    ASSERT_EQ(told.outages.size(), 1);
    const QString since = t0.toLocalTime().toString("hh:mm");
    EXPECT_EQ(told.outages[0], "Building C: 5 rooms not answering since " + since +
                                   ": Building C-1 (c1), Building C-2 (c2), Building C-3 (c3) and 2 more");
    EXPECT_TRUE(told.alone.empty());
    // More within its span join it quietly; one long after starts anew.
    std::vector<eventRecord> third{down("c6", "Building C-6", 150000), down("c7", "Building C-7", 151000)};
    told = t.take(third);
    EXPECT_TRUE(told.outages.isEmpty());
    EXPECT_TRUE(told.alone.empty());
    EXPECT_EQ(told.joined, 2);
    std::vector<eventRecord> later{down("c8", "Building C-8", 3600000)};
    told = t.take(later);
    EXPECT_EQ(told.alone, std::vector<size_t>{0});
    EXPECT_EQ(t.remembered(), 1); // the old outage gave way to the new one
}

// However many outages are remembered and however often notifications go, the notifier's
// memory looks at a few things per problem: never at every outage (or room) per problem.
TEST(outageRule, theNotifiersMemoryCostsAFewStepsPerProblemHoweverManyOutagesItHolds)
{
    outageTracker t;
    t.setRule(rule(outageGrouping::name, 5));
    // 5,000 buildings with two rooms down each (fewer than five: told one by one) ...
    std::vector<eventRecord> first;
    for (int b = 0; b < 5000; ++b)
        for (int r = 1; r <= 2; ++r)
            first.push_back(down(QString("b%1-%2").arg(b).arg(r), QString("B%1-%2").arg(b).arg(r)));
    EXPECT_EQ(t.take(first).alone.size(), first.size());
    qint64 problems = qint64(first.size());
    // ... then 2,000 notifications of one room each, all within the span of the first.
    for (int i = 0; i < 2000; ++i) {
        const std::vector<eventRecord> one{down(QString("late%1").arg(i), QString("Late%1-1").arg(i), 1000 + i * 50)};
        EXPECT_EQ(t.take(one).alone.size(), 1u);
        ++problems;
    }
    EXPECT_EQ(t.remembered(), 7000);
    EXPECT_LE(t.steps(), 4 * problems);
}

// The digest: an outage in one line with its first rooms named, the rest as without the
// rule; cleared rooms that came back together likewise; nothing changes without the rule.
TEST(outageDigest, anOutageIsOneLineOfTheDigestAndTheRoomsThatCameBackTogetherAnother)
{
    std::vector<eventRecord> opened;
    for (int i = 1; i <= 40; ++i)
        opened.push_back(down(QString("c%1").arg(i), QString("Building C-%1 <b>&amp;</b>").arg(i), i * 100));
    opened.push_back(down("lone", "Lone-1", 50));
    std::vector<eventRecord> cleared = opened;
    for (size_t i = 0; i < cleared.size(); ++i) cleared[i].cleared = t0.addSecs(3600).addMSecs(qint64(i) * 100);
    const QDateTime now = t0.addSecs(4000);
    const outageRule r = rule(outageGrouping::name, 5);
    const QString body =
        QString::fromUtf8(digestBuilder::message("a@b.example", {"c@d.example"}, opened, cleared, 0, now, &r));
    const QString unfolded = QString(body).remove("=\r\n");
    const QString since = t0.addMSecs(100).toLocalTime().toString("hh:mm");
    EXPECT_TRUE(unfolded.contains("Building C: 40 rooms not answering since " + since)) << unfolded.toStdString();
    EXPECT_TRUE(unfolded.contains(" and 37 more")) << unfolded.toStdString();
    EXPECT_TRUE(unfolded.contains("Building C: 40 rooms answering again since")) << unfolded.toStdString();
    EXPECT_TRUE(unfolded.contains("Lone-1 (lone): Networking error")) << unfolded.toStdString();
    EXPECT_FALSE(unfolded.contains("Building C-4 ")) << "only the first three are named";
    // The subject and the counts still tell every event.
    EXPECT_TRUE(body.contains("Subject: Vistrel: 41 events opened, 41 cleared"));
    EXPECT_TRUE(unfolded.contains("41 opened, 41 cleared, 0 open now."));

    // Without the rule, or with one that groups nothing: as before, byte for byte but the
    // message's own id.
    const auto withoutId = [](QByteArray m) {
        const qsizetype at = m.indexOf("Message-ID:");
        return m.remove(at, m.indexOf('\n', at) - at);
    };
    const outageRule none;
    EXPECT_EQ(withoutId(digestBuilder::message("a@b.example", {"c@d.example"}, opened, cleared, 0, now, &none)),
              withoutId(digestBuilder::message("a@b.example", {"c@d.example"}, opened, cleared, 0, now)));
}

// The notifier: many rooms of one building in one notification, escaped where the
// service reads markup as every device text is; with the rule unset, the text of before.
TEST(outageNotification, oneNotificationTellsTheOutageAndTheOtherProblemsAsBefore)
{
    qint64 now = 1000000;
    desktopNotifier n;
    n.clock = [&] { return now; };
    QStringList bodies;
    n.fallback = [&](const QString&, const QString& body) { bodies << body; };
    // No notification service on this bus name: the fall-back shows the text.
    n.setOutageRule(rule(outageGrouping::name, 5));
    for (int i = 1; i <= 12; ++i) n.add(down(QString("c%1").arg(i), QString("<i>Block</i> C-%1").arg(i), i));
    eventRecord cable = down("other", "Other-1");
    cable.kind = "RS232 cable is disconnected";
    n.add(cable);
    now += 1000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return bodies.size() == 1; }, 20000));
    const QString since = t0.toLocalTime().toString("hh:mm");
    EXPECT_EQ(bodies[0], "<i>Block</i> C: 12 rooms not answering since " + since +
                             ": <i>Block</i> C-1 (c1), <i>Block</i> C-2 (c2), <i>Block</i> C-3 (c3) and 9 more\n"
                             "1 room has a problem: Other-1 (other) RS232 cable is disconnected");
    // More of the building: nothing new to tell.
    for (int i = 13; i <= 20; ++i) n.add(down(QString("c%1").arg(i), QString("<i>Block</i> C-%1").arg(i), i));
    now += desktopNotifier::gapMs;
    ASSERT_TRUE(testsupport::waitUntil([&] { return n.waiting() == 0; }, 20000));
    EXPECT_EQ(bodies.size(), 1);
    EXPECT_EQ(n.sent(), 1);

    // Unset: each room as before.
    desktopNotifier plain;
    plain.clock = [&] { return now; };
    QStringList plainBodies;
    plain.fallback = [&](const QString&, const QString& body) { plainBodies << body; };
    std::vector<eventRecord> rooms;
    for (int i = 1; i <= 6; ++i) rooms.push_back(down(QString("c%1").arg(i), QString("Block C-%1").arg(i), i));
    for (const eventRecord& e : rooms) plain.add(e);
    now += 1000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return plainBodies.size() == 1; }, 20000));
    EXPECT_EQ(plainBodies[0], digestBuilder::notification(rooms).second);
}

TEST(outageSettings, theGroupingIsWrittenOnlyOnceSetAndReadWithinItsRanges)
{
    testsupport::tempUserDirs dirs;
    alertSettings s;
    ASSERT_TRUE(s.save());
    QFile ini(platform::settingsFilePath("Vistrel"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains("Group"));
    ini.close();
    s.groupBy = outageGrouping::host;
    s.groupSeparator = ".";
    s.groupPoller = true;
    s.groupRooms = 20;
    s.groupMinutes = 3;
    ASSERT_TRUE(s.save());
    const alertSettings back = alertSettings::load();
    EXPECT_EQ(back.groupBy, outageGrouping::host);
    EXPECT_EQ(back.groupSeparator, ".");
    EXPECT_TRUE(back.groupPoller);
    EXPECT_EQ(back.groupRooms, 20);
    EXPECT_EQ(back.groupMinutes, 3);
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "GroupBy"), "Host");
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "GroupPoller"), "True");

    // What another hand left there.
    const struct {
        const char *key, *stored;
    } stray[] = {{"GroupBy", "building"}, {"GroupRooms", "1"}, {"GroupMinutes", "99999"}, {"GroupSeparator", ""}};
    for (const auto& c : stray) ASSERT_TRUE(platform::saveSetting("Vistrel", "Alerts", c.key, c.stored));
    const alertSettings read = alertSettings::load();
    EXPECT_EQ(read.groupBy, outageGrouping::none);
    EXPECT_EQ(read.groupRooms, 2);
    EXPECT_EQ(read.groupMinutes, 1440);
    EXPECT_EQ(read.groupSeparator, "-");
}

// Through the window: the grouping set in the Alerts dialog, then 500 rooms of one
// building (simulated devices that answered first) and two of an annex stop answering at
// once. One notification tells the building in a line and the annex's rooms one by one,
// the digest that reaches the real SMTP server is a few lines, the building's still one
// once its rooms are acknowledged, and every room keeps its event in the list.
TEST(outageWindow, fiveHundredRoomsOfOneBuildingFailingAtOnceAreOneNotificationAndOneLineOfTheDigest)
{
    apptest::windowFixture fx;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    platform::saveSetting("Vistrel", "General", "CheckPowOff", "False");
    const QByteArray password = "outage-Mail-pw";
    testsupport::smtpServer server{"127.0.23.250", 2525, "alerts", password};
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();

    constexpr int building = 500;
    roomsim::roomSimulator sim;
    QStringList hosts;
    QByteArray listText;
    for (int i = 0; i < building + 2; ++i) {
        const QString host = QString("127.0.%1.%2").arg(46 + i / 250).arg(1 + i % 250);
        const int r = sim.addRoom({host, 80, roomsim::deviceKind::panel});
        const QByteArray name = i < building ? QString("Building C-%1").arg(i + 1, 3, 10, QChar('0')).toLatin1()
                                             : QString("Annex-%1").arg(i - building + 1).toLatin1();
        sim.update(r, [&](roomsim::roomState& st) { st.roomName = name; });
        hosts << host;
        listText += host.toLatin1() + ";0\r\n";
    }
    ASSERT_TRUE(testsupport::startSimulator(sim));
    const QString listPath = fx.list("rooms.mrl", listText);

    frmVistrel& w = fx.start();
    vistrelEvents& ev = *vistrelEvents::of(w);
    eventCenter& center = ev.center();
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        EXPECT_EQ(dlg->cboGroupBy->currentIndex(), 0); // nothing grouped until it is set
        EXPECT_FALSE(dlg->txtGroupSeparator->isEnabled());
        dlg->txtPolls->setValue(1);
        dlg->chkMail->setChecked(true);
        dlg->txtServer->setText("127.0.23.250");
        dlg->cboSecurity->setCurrentIndex(int(mailSecurity::startTls));
        dlg->txtPort->setValue(2525);
        dlg->txtCAFile->setText(server.certificatePath());
        dlg->txtUser->setText("alerts");
        dlg->txtPassword->setText(QString::fromLatin1(password));
        dlg->txtFrom->setText("vistrel@rooms.example");
        dlg->txtRecipients->setText("duty@example.org");
        dlg->cboGroupBy->setCurrentIndex(int(outageGrouping::name));
        EXPECT_TRUE(dlg->txtGroupSeparator->isEnabled());
        // A separator is needed to group by words.
        dlg->txtGroupSeparator->clear();
        dlg->accept();
        EXPECT_EQ(dlg->result(), int(QDialog::Rejected));
        dlg->txtGroupSeparator->setText("-");
        dlg->txtGroupRooms->setValue(10);
        dlg->txtGroupMinutes->setValue(3);
        dlg->accept();
        return dlg->result();
    };
    ASSERT_TRUE(apptest::click(w, "mnuViewAlerts"));
    ASSERT_EQ(fx.boxes.boxes.size(), 1);
    EXPECT_TRUE(fx.boxes.boxes[0].text.contains("separator")) << fx.boxes.boxes[0].text.toStdString();
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "GroupBy"), "Name");
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "GroupRooms"), "10");
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "GroupMinutes"), "3");
    EXPECT_TRUE(platform::getSetting("Vistrel", "Alerts", "GroupPoller").isEmpty()); // left as it was
    EXPECT_EQ(center.settings().groupBy, outageGrouping::name);
    // The digest waits until every event is open; the notifications' clock stands still
    // until the test moves it, so that whatever the machine's load, all is gathered.
    center.setDigestIntervalMs(3600000);
    qint64 notifyClock = 0;
    center.notifier().clock = [&notifyClock] { return notifyClock; };
    QSignalSpy shown(&center.notifier(), &desktopNotifier::shown);
    QSignalSpy mailed(&center, &eventCenter::mailFinished);

    ASSERT_TRUE(w.openRoomList(listPath));
    vistrelObj& rooms = *w.roomList();
    ASSERT_TRUE(testsupport::waitUntilOpened(rooms));
    ASSERT_EQ(rooms.roomCount(), building + 2);
    // Every room answered with its name.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (int row = 1; row <= rooms.roomCount(); ++row)
                if (rooms.room(row)->roomName().isEmpty()) return false;
            return true;
        },
        120000));
    EXPECT_EQ(center.openCount(), 0);
    for (int r = 0; r < building + 2; ++r) ASSERT_TRUE(sim.setOnline(r, false));
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.openCount() == building + 2; }, 120000))
        << center.openCount();
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.notifier().waiting() == building + 2; }, 20000));

    notifyClock = 60000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() == 1; }, 20000));
    const QString body = shown[0][0].toString();
    const QStringList lines = body.split('\n');
    ASSERT_EQ(lines.size(), 2) << body.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Building C: 500 rooms not answering since ")) << body.toStdString();
    EXPECT_TRUE(lines[0].endsWith(" and 497 more")) << body.toStdString();
    EXPECT_TRUE(lines[1].startsWith("2 rooms have problems: Annex-")) << body.toStdString();
    // Later polls of the rooms down tell nothing more: once every room's next reply (its
    // failure) was taken, nothing waits to be told and nothing more was shown.
    QSet<QString> polledAgain;
    QObject::connect(&rooms, &vistrelObj::polled, &rooms, [&](roomObj& room) { polledAgain.insert(room.roomFQDN()); });
    notifyClock = 120000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return polledAgain.size() == building + 2; }, 120000))
        << polledAgain.size();
    EXPECT_EQ(center.notifier().waiting(), 0);
    EXPECT_EQ(shown.count(), 1);

    // Each room keeps its event in the list.
    apptest::item(w, "mnuViewEvents")->trigger();
    QTableView* list = ev.dock()->list();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == building + 2; }, 20000));
    QSet<QString> withEvent;
    for (const eventRecord& e : center.events())
        if (e.isOpen()) withEvent.insert(e.host);
    EXPECT_EQ(withEvent, QSet<QString>(hosts.begin(), hosts.end()));

    // The building's rooms acknowledged from the grid (Actions > Acknowledge...): they stay
    // one outage.
    int asked = 0;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAcknowledge*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        ++asked;
        dlg->txtComment->setText("switch in C replaced");
        dlg->accept();
        return dlg->result();
    };
    fx.selectRows(1, building);
    ASSERT_TRUE(apptest::click(w, "mnuAcknowledgeRooms"));
    ASSERT_EQ(asked, 1);
    int acked = 0;
    for (const eventRecord& e : center.events()) acked += e.isOpen() && e.isAcknowledged();
    ASSERT_EQ(acked, building);

    // The digest: the building in one line, the annex's rooms one by one.
    center.setDigestIntervalMs(200);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mailed.count() >= 1; }, 30000));
    EXPECT_EQ(mailed.at(0).at(0).toString(), QString()) << mailed.at(0).at(0).toString().toStdString();
    const auto mails = server.messages();
    ASSERT_GE(mails.size(), 1);
    EXPECT_TRUE(mails[0].content.contains("Subject: Vistrel: 502 events opened, 0 cleared"));
    const QStringList mailLines = mails[0].body.split("\r\n", Qt::SkipEmptyParts);
    EXPECT_LE(mailLines.size(), 6) << mails[0].body.toStdString();
    const QStringList buildingLines = mailLines.filter("Building C: 500 rooms not answering since ");
    ASSERT_EQ(buildingLines.size(), 1) << mails[0].body.toStdString();
    EXPECT_TRUE(buildingLines[0].endsWith(" and 497 more - acknowledged")) << buildingLines[0].toStdString();
    EXPECT_EQ(mailLines.filter("Annex-").size(), 2) << mails[0].body.toStdString();
}

// A console: the events its pollers tell carry their poller, and the rooms of one poller
// that stop answering together are one outage there, told once.
TEST(outageTeam, aConsoleTellsTheRoomsOfOnePollerThatStopAnsweringTogetherOnce)
{
    testsupport::tempUserDirs dirs;
    eventCenter center;
    center.start(dirs.dataHome() + "/events.sqlite");
    alertSettings s = center.settings();
    s.groupPoller = true;
    s.groupRooms = 5;
    center.applySettings(s);
    qint64 clock = 0;
    center.notifier().clock = [&clock] { return clock; };
    QStringList bodies;
    center.notifier().fallback = [&](const QString&, const QString& body) { bodies << body; };
    for (int i = 0; i < 6; ++i)
        center.takeEvent("east", i + 1, down(QString("e%1").arg(i), QString("Room E%1").arg(i), i * 1000));
    for (int i = 0; i < 2; ++i)
        center.takeEvent("west", i + 1, down(QString("w%1").arg(i), QString("Room W%1").arg(i), i * 1000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.notifier().waiting() == 8; }, 5000));
    clock = 60000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return bodies.size() == 1; }, 20000));
    const QStringList lines = bodies[0].split('\n');
    ASSERT_EQ(lines.size(), 2) << bodies[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith("Poller east: 6 rooms not answering since ")) << bodies[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("Room E0 (e0), Room E1 (e1), Room E2 (e2) and 3 more")) << bodies[0].toStdString();
    EXPECT_EQ(lines[1], "2 rooms have problems: Room W0 (w0) Networking error, Room W1 (w1) Networking error");
    EXPECT_EQ(center.openCount(), 8);
}
