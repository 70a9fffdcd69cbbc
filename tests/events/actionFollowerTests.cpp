// The audit trail's outcome of an action sent to this desk's rooms: each room's end as the
// room tells it, a room that ends it while it is sent, one that leaves the list first, and
// the program ending before a room said anything.
#include "events/actionFollower.h"
#include "room/roomObj.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct line {
    QString action;
    QStringList hosts;
    QDateTime at;
    QString outcome;
};

struct followerRig {
    QTemporaryDir logs;
    std::vector<line> lines;
    actionFollower follower{[this](const QString& a, const QStringList& h, const QDateTime& at, const QString& o) {
        lines.push_back({a, h, at, o});
    }};
    std::vector<std::unique_ptr<roomObj>> rooms;

    roomObj& room(const QString& host)
    {
        rooms.push_back(roomObj::unpolled());
        rooms.back()->startMonitoring(host, 60, 5, logs.path(), 0);
        return *rooms.back();
    }
};

using E = roomObj::actionEnd;

} // namespace

TEST(actionFollower, theLineWaitsForEveryRoomsEndAndSaysEach)
{
    followerRig rig;
    roomObj& a = rig.room("10.5.0.1");
    roomObj& b = rig.room("10.5.0.2");
    roomObj& c = rig.room("10.5.0.3");
    roomObj& d = rig.room("10.5.0.4");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    for (roomObj* r : {&a, &b, &c, &d}) rig.follower.sending(*r);
    rig.follower.sent("Transfer web.zip");
    EXPECT_EQ(rig.follower.following(), 1);

    emit a.actionEnded(evStartDownloadTQXpages, E::done, {});
    emit b.actionEnded(evStartDownloadTQXpages, E::failed, "The device said:\r\nno space left");
    // Told again (a later action's end): the room's part is over already.
    emit a.actionEnded(evStartDownloadTQXpages, E::failed, "late");
    emit c.actionEnded(evStartDownloadTQXpages, E::notStarted, {});
    EXPECT_TRUE(rig.lines.empty());
    // The last leaves the list before its end.
    rig.rooms.pop_back();
    ASSERT_EQ(rig.lines.size(), 1u);
    const line& l = rig.lines[0];
    EXPECT_EQ(l.action, "Transfer web.zip");
    EXPECT_EQ(l.hosts, QStringList({"10.5.0.1", "10.5.0.2", "10.5.0.3", "10.5.0.4"}));
    EXPECT_GE(l.at, before);
    EXPECT_EQ(l.outcome, "done: 10.5.0.1; failed: 10.5.0.2 (The device said: no space left); not started: 10.5.0.3; "
                         "left the list before its end: 10.5.0.4");
    EXPECT_EQ(rig.follower.following(), 0);
}

TEST(actionFollower, aRoomThatEndsItWhileItIsSentAndTheProgramEndingAreHeard)
{
    followerRig rig;
    roomObj& a = rig.room("10.6.0.1");
    roomObj& b = rig.room("10.6.0.2");
    // Every room ended it while it went to them: the line comes with the sending's end.
    rig.follower.sending(a);
    emit a.actionEnded(evActionPowerOn, E::done, {});
    rig.follower.sending(b);
    emit b.actionEnded(evActionPowerOn, E::done, {});
    EXPECT_TRUE(rig.lines.empty());
    rig.follower.sent("PowerON");
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.lines[0].outcome, "done");

    // Two actions under way, the program ends: what was heard and what was not.
    rig.follower.sending(a);
    rig.follower.sending(b);
    rig.follower.sent("PowerOFF");
    rig.follower.sending(b);
    rig.follower.sent("Lock");
    emit a.actionEnded(evActionPowerOff, E::done, {});
    EXPECT_EQ(rig.follower.following(), 2);
    rig.follower.finishAll();
    ASSERT_EQ(rig.lines.size(), 3u);
    EXPECT_EQ(rig.lines[1].action, "PowerOFF");
    EXPECT_EQ(rig.lines[1].outcome, "done: 10.6.0.1; no end heard: 10.6.0.2");
    EXPECT_EQ(rig.lines[2].outcome, "no end heard: 10.6.0.2");
    // Nothing is heard of them after.
    emit b.actionEnded(evActionLock, E::done, {});
    EXPECT_EQ(rig.lines.size(), 3u);
    EXPECT_EQ(rig.follower.following(), 0);
}
