// The team's topics: names checked before they become part of a topic, incoming topics
// taken apart only when they have exactly one of the team's forms.
#include "team/teamTopics.h"
#include "tests/support/allocationCount.h"

#include <gtest/gtest.h>

namespace {

using teamTopics::kind;

// Each checker returns an empty reason when it accepts, so comparing isEmpty() with a flag tests
// acceptance; each builder returns an empty topic when any part is refused, so its expectation is
// the negated flag of the rule that part follows.
TEST(teamTopics, namesOutsideTheirSetAreRefused)
{
    struct row {
        const char* what;
        QString name;
        bool site, host;  // accepted as a site (and ID), as a host
        // Rows that give only three values get user equal to site; only the mail address, refused
        // as a site but accepted as a user, spells it out.
        bool user = site; // accepted as a broker user name
    };
    // The lengths sit on the limits the table expects: 64 is the longest accepted site or ID and
    // 65 is refused, while 253 is the longest accepted host and 254 is refused.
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
        {"a mail address", "alice@campus.example", false, false, true},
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
        // An ID follows exactly the same rule as a site.
        EXPECT_EQ(teamTopics::checkId(r.name).isEmpty(), r.site);
        EXPECT_EQ(teamTopics::checkUser(r.name).isEmpty(), r.user);
        EXPECT_EQ(teamTopics::checkHost(r.name).isEmpty(), r.host);
        // The fourth argument of command is the host, so the topic is empty exactly when the host
        // check refuses the name.
        EXPECT_EQ(teamTopics::command("s", "p", "u", r.name).isEmpty(), !r.host);
        EXPECT_EQ(teamTopics::events(r.name, "p").isEmpty(), !r.site);
        // The poller part of presence is judged by the user rule, not the site rule.
        EXPECT_EQ(teamTopics::presence("s", r.name).isEmpty(), !r.user);
        // The poller in a command also follows the user rule, as do the user in the next line and
        // the user of a history request.
        EXPECT_EQ(teamTopics::command("s", r.name, "u", "h").isEmpty(), !r.user);
        EXPECT_EQ(teamTopics::command("s", "p", r.name, "h").isEmpty(), !r.user);
        EXPECT_EQ(teamTopics::closedEventsRequest("s", r.name).isEmpty(), !r.user);
    }
    // The reason is clear and does not repeat what was refused.
    const QString why = teamTopics::checkHost("a/#");
    EXPECT_TRUE(why.contains("host")) << why.toStdString();
    EXPECT_FALSE(why.contains("a/#")) << why.toStdString();
}

// Every topic that comes is taken apart, and every one published is made, through these
// checks: a good name is looked at, and the heap is asked for nothing.
TEST(teamTopics, goodNamesAreCheckedWithoutTheHeap)
{
    // A function pointer pairs each checker with a name it must accept, including the longest
    // host.
    struct row {
        QString (*check)(const QString&);
        QString name;
    };
    const row rows[] = {{teamTopics::checkSite, "Campus-North_2.b"},
                        {teamTopics::checkId, "vistrel-console-00ff"},
                        {teamTopics::checkUser, "alice@campus.example"},
                        {teamTopics::checkHost, "fd00::1"},
                        {teamTopics::checkHost, QString(253, 'h')}};
    for (const row& r : rows) {
        // The trace's std::string is built before the counter exists, so its allocation is not
        // counted.
        SCOPED_TRACE(r.name.toStdString());
        // The counter is made fresh for each row just before the check, so only blocks taken
        // during the check and its expectation are expected to be zero.
        testsupport::allocationCount count;
        EXPECT_TRUE(r.check(r.name).isEmpty());
        EXPECT_EQ(count.blocks(), 0);
    }
}

// Each row builds a topic, compares it with its literal text, then parses it back; fields a form
// does not carry must come back empty.
TEST(teamTopics, topicsAreBuiltAndTakenApartAlike)
{
    struct row {
        QString topic;
        const char* text;
        kind what;
        const char* poller;
        const char* user;
        // For outcome topics this column carries the request part ("r-1"); for room states it is
        // the room's address.
        const char* host;
    };
    const row rows[] = {
        {teamTopics::presence("north", "p1"), "vistrel/north/pollers/p1", kind::presence, "p1", "", ""},
        {teamTopics::roster("north", "p1"), "vistrel/north/pollers/p1/roster", kind::roster, "p1", "", ""},
        {teamTopics::roomState("north", "p1", "10.0.0.7"), "vistrel/north/pollers/p1/rooms/10.0.0.7/state",
         kind::roomState, "p1", "", "10.0.0.7"},
        {teamTopics::events("north", "p1"), "vistrel/north/pollers/p1/events", kind::events, "p1", "", ""},
        {teamTopics::outcome("north", "p1", "al@x", "r-1"), "vistrel/north/pollers/p1/outcome/al@x/r-1", kind::outcome,
         "p1", "al@x", "r-1"},
        {teamTopics::closedEventsAnswer("north", "p1", "al"), "vistrel/north/pollers/p1/history/al",
         kind::closedEventsAnswer, "p1", "al", ""},
        {teamTopics::command("north", "p1", "al", "fd00::7"), "vistrel/north/commands/p1/al/fd00::7", kind::command,
         "p1", "al", "fd00::7"},
        {teamTopics::closedEventsRequest("north", "al"), "vistrel/north/history/al", kind::closedEventsRequest, "",
         "al", ""},
        {teamTopics::console("north", "al"), "vistrel/north/consoles/al", kind::console, "", "al", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.topic, r.text);
        teamTopics::parsed p;
        // ASSERT_EQ returns from the whole test on failure, so no row reads fields a failed parse
        // left unset.
        ASSERT_EQ(teamTopics::parse(r.topic, p), "");
        EXPECT_EQ(p.what, r.what);
        EXPECT_EQ(p.site, "north");
        EXPECT_EQ(p.poller, r.poller);
        EXPECT_EQ(p.user, r.user);
        EXPECT_EQ(p.host, r.host);
    }
    // Filters put + at each varying level and use # only for a whole site.
    EXPECT_EQ(teamTopics::allRoomStates("north"), "vistrel/north/pollers/+/rooms/+/state");
    EXPECT_EQ(teamTopics::commandsFor("north", "p1"), "vistrel/north/commands/p1/+/+");
    EXPECT_EQ(teamTopics::closedEventsRequests("north"), "vistrel/north/history/+");
    // Only the outcome and history filters are pinned to the console's user; the rest take every
    // poller.
    EXPECT_EQ(teamTopics::consoleSubscriptions("north", "al"),
              QStringList({"vistrel/north/pollers/+", "vistrel/north/pollers/+/roster",
                           "vistrel/north/pollers/+/rooms/+/state", "vistrel/north/pollers/+/events",
                           "vistrel/north/pollers/+/outcome/al/+", "vistrel/north/pollers/+/history/al"}));
    EXPECT_EQ(teamTopics::wholeSite("north"), "vistrel/north/#");
}

// Each topic is refused for its own reason: wrong prefix or case, empty or wildcard levels,
// missing or extra levels, over-long names, non-ASCII, or a NUL.
TEST(teamTopics, foreignTopicsAreRefusedWithNothingFilled)
{
    // "vistrel/north/events" is refused because events exist only under a poller level.
    const QString refused[] = {
        "",
        "/",
        "vistrel",
        "vistrel/north",
        "other/north/events",
        "Vistrel/north/events",
        "vistrel//events",
        "vistrel/+/events",
        "vistrel/north/events",
        "vistrel/north/pollers/p/events/extra",
        "vistrel/north/pollers/p/rooms/h/state/extra",
        "vistrel/north/pollers/p/rooms//state",
        "vistrel/north/pollers/p/rooms/h/status",
        "vistrel/north/pollers/p/rooms/#/state",
        "vistrel/north/pollers/p/rooms/h",
        "vistrel/north/pollers/+/roster",
        "vistrel/north/pollers",
        "vistrel/north/pollers/",
        "vistrel/north/pollers/p/x",
        "vistrel/north/pollers/p/outcome/u",
        "vistrel/north/pollers/p/outcome/u/h/x",
        "vistrel/north/pollers/p/history/+",
        "vistrel/north/pollers/p/history/u/x",
        "vistrel/north/commands/p/u",
        "vistrel/north/commands/p/+/h",
        "vistrel/north/commands/p/u/h/x",
        "vistrel/north/history",
        "vistrel/north/history/u/x",
        "vistrel/north/history/#",
        "vistrel/north/consoles/u/x",
        "vistrel/north/other/x",
        "vistrel/north/pollers/p/rooms/" + QString(254, 'h') + "/state",
        "vistrel/" + QString(65, 's') + "/pollers/p",
        "vistrel/north/pollers/p" + QString(400, '/'),
        QString::fromUtf8("vistrel/n\xc3\xb6rd/pollers/p"),
        QString("vistrel/north/pollers/p/rooms/h") + QChar(0) + "/state",
    };
    for (const QString& t : refused) {
        // Only the first 80 characters go into the trace, since some topics run to hundreds.
        SCOPED_TRACE(t.left(80).toStdString());
        teamTopics::parsed p;
        // The site is preset so that a parse that filled fields before failing would show up as a
        // changed value.
        p.site = "unchanged";
        EXPECT_NE(teamTopics::parse(t, p), "");
        EXPECT_EQ(p.site, "unchanged");
    }
}

} // namespace
