// The schedules' occurrence rule: weekly and once, from and until, Europe/Berlin and
// America/New_York across both changes of daylight saving (a time the clock skips runs
// when it goes on, one it shows twice runs once), and a run missed while nothing ran: made
// up within its grace, else skipped.
#include "events/schedule.h"
#include "room/roomCodes.h"
#include "tests/events/weeklyWindow.h"

#include <gtest/gtest.h>

namespace {

// Day bits count from Monday at bit 0, so everyDay sets all seven; the first case shows monday |
// wednesday giving runs on Monday 12 and Wednesday 14 January 2026.
constexpr int monday = 1, wednesday = 1 << 2, sunday = 1 << 6, everyDay = 0x7f;

// Builds a weekly schedule that check accepts: a name, words and a power-off action are filled in,
// minute counts from local midnight in zone, and from and until are ISO dates; a null until leaves
// the field untouched, which the cases read as no last day.
schedule weeklyAt(const char* zone, int days, int minute, const char* from, const char* until = nullptr)
{
    schedule s;
    s.name = QStringLiteral("Nights");
    s.words = QStringLiteral("hall");
    s.when = schedule::repeat::weekly;
    s.days = days;
    s.minute = minute;
    s.timeZone = zone;
    s.action = evActionPowerOff;
    s.from = QDate::fromString(QString::fromLatin1(from), Qt::ISODate);
    if (until) s.until = QDate::fromString(QString::fromLatin1(until), Qt::ISODate);
    return s;
}

// Renders each epoch millisecond as a UTC ISO string, so a failing comparison prints times instead
// of raw numbers.
QStringList asText(const std::vector<qint64>& runs)
{
    QStringList out;
    for (qint64 ms : runs) out << QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
    return out;
}

} // namespace

// Berlin at 22:00 is 21:00Z in winter (UTC+1) and 20:00Z in summer (UTC+2). 02:30 on 29 March does
// not exist there, so the run comes at 03:00 CEST, 01:00Z. On 25 October 02:30 happens twice and
// only the first, still CEST, counts: 00:30Z.
TEST(scheduleRule, runsFallOnTheirLocalTimeAcrossDaylightSavingOncePerDay)
{
    struct row {
        const char* what;
        schedule s;
        const char *after, *to;
        QStringList runs; // UTC
    } const cases[] = {
        {"weekly Monday and Wednesday, winter",
         weeklyAt("Europe/Berlin", monday | wednesday, 22 * 60, "2026-01-01"),
         "2026-01-11T00:00:00Z",
         "2026-01-18T00:00:00Z",
         {"2026-01-12T21:00:00Z", "2026-01-14T21:00:00Z"}},
        {"weekly, summer time",
         weeklyAt("Europe/Berlin", monday, 22 * 60, "2026-01-01"),
         "2026-07-12T00:00:00Z",
         "2026-07-14T00:00:00Z",
         {"2026-07-13T20:00:00Z"}},
        {"not before its first day",
         weeklyAt("Europe/Berlin", everyDay, 22 * 60, "2026-01-14"),
         "2026-01-11T00:00:00Z",
         "2026-01-16T00:00:00Z",
         {"2026-01-14T21:00:00Z", "2026-01-15T21:00:00Z"}},
        {"until: its last day included, none after",
         weeklyAt("Europe/Berlin", everyDay, 22 * 60, "2026-01-01", "2026-01-12"),
         "2026-01-11T00:00:00Z",
         "2026-01-20T00:00:00Z",
         {"2026-01-11T21:00:00Z", "2026-01-12T21:00:00Z"}},
        {"Berlin, the skipped hour: when the clock goes on",
         weeklyAt("Europe/Berlin", sunday, 2 * 60 + 30, "2026-01-01"),
         "2026-03-28T00:00:00Z",
         "2026-03-30T00:00:00Z",
         {"2026-03-29T01:00:00Z"}},
        {"Berlin, the hour shown twice: once, at its first",
         weeklyAt("Europe/Berlin", sunday, 2 * 60 + 30, "2026-01-01"),
         "2026-10-24T00:00:00Z",
         "2026-10-26T00:00:00Z",
         {"2026-10-25T00:30:00Z"}},
        {"Berlin, every day across the spring change",
         weeklyAt("Europe/Berlin", everyDay, 2 * 60 + 30, "2026-01-01"),
         "2026-03-28T00:00:00Z",
         "2026-03-31T00:00:00Z",
         {"2026-03-28T01:30:00Z", "2026-03-29T01:00:00Z", "2026-03-30T00:30:00Z"}},
        {"New York, the skipped hour: when the clock goes on",
         weeklyAt("America/New_York", sunday, 2 * 60 + 15, "2026-01-01"),
         "2026-03-07T00:00:00Z",
         "2026-03-09T00:00:00Z",
         {"2026-03-08T07:00:00Z"}},
        {"New York, the hour shown twice: once, at its first",
         weeklyAt("America/New_York", everyDay, 60 + 30, "2026-01-01"),
         "2026-10-31T00:00:00Z",
         "2026-11-03T00:00:00Z",
         {"2026-10-31T05:30:00Z", "2026-11-01T05:30:00Z", "2026-11-02T06:30:00Z"}},
        {"New York, an evening run after the autumn change",
         weeklyAt("America/New_York", sunday, 20 * 60, "2026-01-01"),
         "2026-11-01T00:00:00Z",
         "2026-11-03T00:00:00Z",
         {"2026-11-02T01:00:00Z"}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // A schedule that check refuses gives no runs at all (see the last test), so the case
        // stops here rather than compare empty lists.
        ASSERT_EQ(schedules::check(c.s), QString());
        EXPECT_EQ(asText(schedules::runsBetween(c.s, utc(c.after), utc(c.to))), c.runs);
        // The next run after the range's start is its first.
        const qint64 next = schedules::nextRun(c.s, utc(c.after));
        EXPECT_EQ(asText({next}), QStringList{c.runs.first()});
    }
}

// A once schedule with days 0 passes check, so the day bits matter only for weekly ones. 07:00 New
// York on 4 May is EDT, UTC-4, giving 11:00Z. nextRun asked at the run's own instant gives -1, so
// it looks strictly after its argument, and -1 means none.
TEST(scheduleRule, aScheduleOnceRunsOnItsDayAloneAndAWeeklyOneEndsWithItsLastDay)
{
    schedule once = weeklyAt("America/New_York", 0, 7 * 60, "2026-05-04");
    once.when = schedule::repeat::once;
    ASSERT_EQ(schedules::check(once), QString());
    EXPECT_EQ(asText(schedules::runsBetween(once, utc("2026-01-01T00:00:00Z"), utc("2027-01-01T00:00:00Z"))),
              QStringList{"2026-05-04T11:00:00Z"});
    EXPECT_EQ(schedules::nextRun(once, utc("2026-01-01T00:00:00Z")), utc("2026-05-04T11:00:00Z"));
    EXPECT_EQ(schedules::nextRun(once, utc("2026-05-04T11:00:00Z")), -1);

    // The until date 2026-01-12 is a Monday: that day's 22:00 Berlin, 21:00Z, is still found, and
    // nothing after it. In the next check 1 June 2026 is a Monday, so the first Sunday is 7 June,
    // whose midnight in summer time is 22:00Z on the 6th.
    const schedule ended = weeklyAt("Europe/Berlin", monday, 22 * 60, "2026-01-01", "2026-01-12");
    EXPECT_EQ(schedules::nextRun(ended, utc("2026-01-12T20:00:00Z")), utc("2026-01-12T21:00:00Z"));
    EXPECT_EQ(schedules::nextRun(ended, utc("2026-01-12T21:00:00Z")), -1);
    // A weekly schedule whose days come after a long gap is found all the same.
    EXPECT_EQ(schedules::nextRun(weeklyAt("Europe/Berlin", sunday, 0, "2026-06-01"), utc("2026-01-01T00:00:00Z")),
              utc("2026-06-06T22:00:00Z"));
}

// due looks at the runs after its first argument up to now. The latest one runs if now is within
// graceMinutes of it; any run not made up counts as missed. Off from 10 January 12:00Z, the 21:00Z
// runs of the 10th to the 13th fall in range. 21:05 is within 15 minutes of the 13th's run, so
// that one runs and three are missed, the last on the 12th.
TEST(scheduleRule, aRunMissedWhileNothingRanIsMadeUpWithinItsGraceElseSkipped)
{
    schedule s = weeklyAt("Europe/Berlin", everyDay, 22 * 60, "2026-01-01");
    s.graceMinutes = 15;
    struct row {
        const char* what;
        const char *after, *now;
        const char* run; // nullptr: none
        int missed;
        const char* lastMissed;
    } const cases[] = {
        {"on time", "2026-01-12T20:59:00Z", "2026-01-12T21:00:00Z", "2026-01-12T21:00:00Z", 0, nullptr},
        {"late within the grace", "2026-01-12T20:00:00Z", "2026-01-12T21:15:00Z", "2026-01-12T21:00:00Z", 0, nullptr},
        {"beyond the grace: skipped", "2026-01-12T20:00:00Z", "2026-01-12T21:15:01Z", nullptr, 1,
         "2026-01-12T21:00:00Z"},
        {"off for three days: the last run within its grace, the others said", "2026-01-10T12:00:00Z",
         "2026-01-13T21:05:00Z", "2026-01-13T21:00:00Z", 3, "2026-01-12T21:00:00Z"},
        {"already handled: nothing", "2026-01-12T21:00:00Z", "2026-01-12T21:10:00Z", nullptr, 0, nullptr},
        {"before its time: nothing", "2026-01-12T12:00:00Z", "2026-01-12T20:59:59Z", nullptr, 0, nullptr},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // A run exactly at after is not due again, as the already handled case shows. 21:15:00 is
        // still within a 15-minute grace and 21:15:01 is not.
        const schedules::dueRuns d = schedules::due(s, utc(c.after), utc(c.now));
        // -1 stands for no run, and likewise for no missed run below.
        EXPECT_EQ(d.runMs, c.run ? utc(c.run) : -1);
        EXPECT_EQ(d.missed, c.missed);
        EXPECT_EQ(d.lastMissedMs, c.lastMissed ? utc(c.lastMissed) : -1);
    }
    // No grace: only the minute itself.
    s.graceMinutes = 0;
    // With no grace, one second past 21:00Z is already too late, so the run counts as missed.
    EXPECT_EQ(schedules::due(s, utc("2026-01-12T20:00:00Z"), utc("2026-01-12T21:00:01Z")).missed, 1);
}

// check returns its reason for refusing a schedule as text, and an empty string when it accepts. A
// minute of 1440 and a grace of 1441 are each refused.
TEST(scheduleRule, whatCannotBeKeptIsRefusedWithWhy)
{
    const schedule good = weeklyAt("Europe/Berlin", monday, 60, "2026-01-01");
    struct row {
        const char* what;
        std::function<void(schedule&)> change;
        const char* why;
    } const cases[] = {
        {"no name", [](schedule& s) { s.name = " "; }, "Give the schedule a name."},
        {"no words", [](schedule& s) { s.words.clear(); },
         "Give the words of the rooms' names, hosts or other columns."},
        {"no rooms", [](schedule& s) { s.rooms = maintenanceWindow::choice::hosts; }, "Name at least one room."},
        {"no day", [](schedule& s) { s.days = 0; }, "Choose at least one day of the week."},
        {"ends first", [](schedule& s) { s.until = s.from.addDays(-1); }, "The schedule ends before it starts."},
        {"a zone unknown", [](schedule& s) { s.timeZone = "Mars/Olympus"; },
         "The time zone \"Mars/Olympus\" is not known."},
        {"a time beyond the day", [](schedule& s) { s.minute = 24 * 60; }, "The time is not a time of a day."},
        {"no action", [](schedule& s) { s.action = evActionEditNotes; }, "Choose what the schedule does."},
        {"a grace beyond a day", [](schedule& s) { s.graceMinutes = 24 * 60 + 1; },
         "The grace is between 0 and 1440 minutes."},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy of good, so its one change alone causes the refusal.
        schedule s = good;
        c.change(s);
        EXPECT_EQ(schedules::check(s), QString::fromLatin1(c.why));
        // None of these refused schedules yields a run in January, whatever its days and time.
        EXPECT_TRUE(schedules::runsBetween(s, utc("2026-01-01T00:00:00Z"), utc("2026-02-01T00:00:00Z")).empty());
    }
}
