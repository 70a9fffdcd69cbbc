// The team's topics: names checked before they become part of a topic, incoming topics
// taken apart only when they have exactly one of the team's forms.
#include "team/teamTopics.h"

#include <gtest/gtest.h>

namespace {

using teamTopics::kind;

TEST(teamTopics, namesOutsideTheirSetAreRefused)
{
    struct row {
        const char* what;
        QString name;
        bool site, host; // accepted as a site (and ID), as a host
    };
    const QString sixtyFour(64, 'a'), sixtyFive(65, 'a'), host253(253, 'h'), host254(254, 'h');
    const row rows[] = {
        {"letters, digits and . _ -", "Campus-North_2.b", true, true},
        {"an IPv4 address", "127.0.0.1", true, true},
        {"an IPv6 address", "fd00::1", false, true},
        {"the probe's host", "-", true, true},
        {"empty", "", false, false},
        {"a level separator", "a/b", false, false},
        {"a single-level wildcard", "a+", false, false},
        {"a multi-level wildcard", "#", false, false},
        {"a NUL", QString("a") + QChar(0) + "b", false, false},
        {"a space", "a b", false, false},
        {"non-ASCII", QString::fromUtf8("r\xc3\xa4um"), false, false},
        {"a lookalike digit", QString::fromUtf8("\xef\xbc\x91"), false, false},
        {"64 characters", sixtyFour, true, true},
        {"65 characters", sixtyFive, false, true},
        {"253 characters", host253, false, true},
        {"254 characters", host254, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(teamTopics::checkSite(r.name).isEmpty(), r.site);
        EXPECT_EQ(teamTopics::checkId(r.name).isEmpty(), r.site);
        EXPECT_EQ(teamTopics::checkHost(r.name).isEmpty(), r.host);
        EXPECT_EQ(teamTopics::roomCmd("s", r.name).isEmpty(), !r.host);
        EXPECT_EQ(teamTopics::events(r.name).isEmpty(), !r.site);
        EXPECT_EQ(teamTopics::poller("s", r.name).isEmpty(), !r.site);
        EXPECT_EQ(teamTopics::historyReply("s", r.name).isEmpty(), !r.site);
        EXPECT_EQ(teamTopics::console("s", r.name).isEmpty(), !r.site);
    }
    // The reason is clear and does not repeat what was refused.
    const QString why = teamTopics::checkHost("a/#");
    EXPECT_TRUE(why.contains("host")) << why.toStdString();
    EXPECT_FALSE(why.contains("a/#")) << why.toStdString();
}

TEST(teamTopics, topicsAreBuiltAndTakenApartAlike)
{
    struct row {
        QString topic;
        kind what;
        const char* host;
        const char* id;
    };
    const row rows[] = {
        {teamTopics::roomState("north", "10.0.0.7"), kind::roomState, "10.0.0.7", ""},
        {teamTopics::roomCmd("north", "fd00::7"), kind::roomCmd, "fd00::7", ""},
        {teamTopics::roomOutcome("north", "r-1"), kind::roomOutcome, "r-1", ""},
        {teamTopics::events("north"), kind::events, "", ""},
        {teamTopics::poller("north", "p1"), kind::poller, "", "p1"},
        {teamTopics::historyRequest("north"), kind::historyRequest, "", ""},
        {teamTopics::historyReply("north", "desk.7"), kind::historyReply, "", "desk.7"},
        {teamTopics::console("north", "alice"), kind::console, "", "alice"},
    };
    EXPECT_EQ(rows[0].topic, "vistrel/north/rooms/10.0.0.7/state");
    EXPECT_EQ(rows[6].topic, "vistrel/north/history/reply/desk.7");
    for (const row& r : rows) {
        SCOPED_TRACE(r.topic.toStdString());
        teamTopics::parsed p;
        ASSERT_EQ(teamTopics::parse(r.topic, p), "");
        EXPECT_EQ(p.what, r.what);
        EXPECT_EQ(p.site, "north");
        EXPECT_EQ(p.host, r.host);
        EXPECT_EQ(p.id, r.id);
    }
    EXPECT_EQ(teamTopics::allRooms("north", kind::roomState), "vistrel/north/rooms/+/state");
    EXPECT_EQ(teamTopics::allRooms("north", kind::events), "");
    EXPECT_EQ(teamTopics::allPollers("north"), "vistrel/north/pollers/+");
    EXPECT_EQ(teamTopics::allConsoles("north"), "vistrel/north/consoles/+");
    EXPECT_EQ(rows[7].topic, "vistrel/north/consoles/alice");
    EXPECT_EQ(teamTopics::wholeSite("north"), "vistrel/north/#");
}

TEST(teamTopics, foreignTopicsAreRefusedWithNothingFilled)
{
    const QString refused[] = {
        "",
        "/",
        "vistrel",
        "vistrel/north",
        "other/north/events",
        "Vistrel/north/events",
        "vistrel//events",
        "vistrel/+/events",
        "vistrel/north/events/extra",
        "vistrel/north/rooms/h/state/extra",
        "vistrel/north/rooms//state",
        "vistrel/north/rooms/h/status",
        "vistrel/north/rooms/#/cmd",
        "vistrel/north/rooms/h",
        "vistrel/north/pollers",
        "vistrel/north/pollers/",
        "vistrel/north/pollers/p/x",
        "vistrel/north/consoles",
        "vistrel/north/consoles/a/b",
        "vistrel/north/consoles/+",
        "vistrel/north/history/request/x",
        "vistrel/north/history/reply",
        "vistrel/north/history/reply/a/b",
        "vistrel/north/history/reply/+",
        "vistrel/north/history/other",
        "vistrel/north/rooms/" + QString(254, 'h') + "/state",
        "vistrel/" + QString(65, 's') + "/events",
        "vistrel/north/events" + QString(400, '/'),
        QString::fromUtf8("vistrel/n\xc3\xb6rd/events"),
        QString("vistrel/north/rooms/h") + QChar(0) + "/state",
    };
    for (const QString& t : refused) {
        SCOPED_TRACE(t.left(80).toStdString());
        teamTopics::parsed p;
        p.site = "unchanged";
        EXPECT_NE(teamTopics::parse(t, p), "");
        EXPECT_EQ(p.site, "unchanged");
    }
}

} // namespace
