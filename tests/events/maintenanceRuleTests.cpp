// The maintenance window's rule: when a window is in force, in two time zones across the
// changes of daylight saving (a skipped hour, an hour shown twice, an overnight window),
// which rooms it chooses and what it refuses to keep.
#include "events/maintenanceWindow.h"
#include "tests/events/weeklyWindow.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Day bits: Monday is bit 0, Saturday bit 5 and Sunday bit 6, so the 0x1f used below covers Monday
// to Friday and 0x7f covers every day.
constexpr int monday = 1, saturday = 1 << 5, sunday = 1 << 6;

} // namespace

TEST(maintenanceRule, aWeeklyWindowKeepsItsLocalHoursAcrossDaylightSaving)
{
    // Each row holds one window in local minutes from midnight, a query range, and the single UTC
    // span it must yield. Winter Berlin is UTC+1, so 08:00 to 12:00 local becomes 07:00Z to
    // 11:00Z. In summer it is UTC+2, giving 06:00Z. On the spring night, 01:00 to 04:00 local
    // loses the skipped hour and becomes 00:00Z to 02:00Z. In New York, Saturday 22:00 at UTC−5 is
    // 03:00Z, and 06:00 the next day at UTC−4 is 10:00Z, seven hours.
    struct row {
        const char* what;
        const char* zone;
        int days, start, end;            // local minutes
        const char *from, *to;           // the range asked
        const char *spanStart, *spanEnd; // the one span expected, UTC
    } const cases[] = {
        {"winter Monday morning", "Europe/Berlin", monday, 8 * 60, 12 * 60, "2026-01-12T00:00:00Z",
         "2026-01-13T00:00:00Z", "2026-01-12T07:00:00Z", "2026-01-12T11:00:00Z"},
        {"summer Monday morning", "Europe/Berlin", monday, 8 * 60, 12 * 60, "2026-07-13T00:00:00Z",
         "2026-07-14T00:00:00Z", "2026-07-13T06:00:00Z", "2026-07-13T10:00:00Z"},
        {"over the skipped hour: two hours long", "Europe/Berlin", sunday, 60, 4 * 60, "2026-03-28T12:00:00Z",
         "2026-03-29T12:00:00Z", "2026-03-29T00:00:00Z", "2026-03-29T02:00:00Z"},
        {"starting in the skipped hour: from when the clock goes on", "Europe/Berlin", sunday, 2 * 60 + 30, 5 * 60,
         "2026-03-28T12:00:00Z", "2026-03-29T12:00:00Z", "2026-03-29T01:00:00Z", "2026-03-29T03:00:00Z"},
        {"over the hour shown twice: four hours long", "Europe/Berlin", sunday, 60, 4 * 60, "2026-10-24T12:00:00Z",
         "2026-10-25T12:00:00Z", "2026-10-24T23:00:00Z", "2026-10-25T03:00:00Z"},
        {"starting in the hour shown twice: from its first", "Europe/Berlin", sunday, 2 * 60 + 30, 5 * 60,
         "2026-10-24T12:00:00Z", "2026-10-25T12:00:00Z", "2026-10-25T00:30:00Z", "2026-10-25T04:00:00Z"},
        {"ending in the hour shown twice: until its last", "Europe/Berlin", sunday, 0, 2 * 60 + 30,
         "2026-10-24T12:00:00Z", "2026-10-25T12:00:00Z", "2026-10-24T22:00:00Z", "2026-10-25T01:30:00Z"},
        {"overnight into the spring change: seven hours", "America/New_York", saturday, 22 * 60, 6 * 60,
         "2026-03-07T12:00:00Z", "2026-03-08T23:00:00Z", "2026-03-08T03:00:00Z", "2026-03-08T10:00:00Z"},
        {"overnight into the autumn change: nine hours", "America/New_York", saturday, 22 * 60, 6 * 60,
         "2026-10-31T12:00:00Z", "2026-11-01T23:00:00Z", "2026-11-01T02:00:00Z", "2026-11-01T11:00:00Z"},
        {"cut to the range asked", "America/New_York", monday, 9 * 60, 17 * 60, "2026-06-15T15:00:00Z",
         "2026-06-15T18:00:00Z", "2026-06-15T15:00:00Z", "2026-06-15T18:00:00Z"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        const maintenanceWindow w = weekly(c.zone, c.days, c.start, c.end);
        // An empty string from check means the window is valid; the spans below are only
        // meaningful for a valid window.
        ASSERT_EQ(maintenance::check(w), QString());
        const auto got = maintenance::spans(w, utc(c.from), utc(c.to));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(got[0].first, Qt::UTC),
                  QDateTime::fromMSecsSinceEpoch(utc(c.spanStart), Qt::UTC));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(got[0].second, Qt::UTC),
                  QDateTime::fromMSecsSinceEpoch(utc(c.spanEnd), Qt::UTC));
        // In force from its start, not at its end (where the range did not cut it).
        EXPECT_TRUE(maintenance::inForce(w, QDateTime::fromMSecsSinceEpoch(got[0].first, Qt::UTC)));
        // A span cut by the range ends at the range's end while the window goes on, as in the last
        // row (cut at 18:00Z, window until 21:00Z). So the end is only checked as out of force
        // when the range did not cut it.
        if (utc(c.spanEnd) < utc(c.to)) {
            EXPECT_FALSE(maintenance::inForce(w, QDateTime::fromMSecsSinceEpoch(utc(c.spanEnd), Qt::UTC)));
        }
    }
}

TEST(maintenanceRule, spansOfAWeekAndTheNextChange)
{
    // Every working day 18:00 to 07:00 the next morning, Berlin, in a week of January.
    maintenanceWindow w = weekly("Europe/Berlin", 0x1f, 18 * 60, 7 * 60);
    // The five evening spans each run overnight. Monday's starts at 17:00Z (18:00 at UTC+1), and
    // Friday's runs into Saturday and ends at 06:00Z. The range's end at Monday midnight adds no
    // sixth span.
    const auto week = maintenance::spans(w, utc("2026-01-12T00:00:00Z"), utc("2026-01-19T00:00:00Z"));
    ASSERT_EQ(week.size(), 5u);
    EXPECT_EQ(week.front().first, utc("2026-01-12T17:00:00Z"));
    EXPECT_EQ(week.back().second, utc("2026-01-17T06:00:00Z"));

    auto at = [](const char* text) { return QDateTime::fromMSecsSinceEpoch(utc(text), Qt::UTC); };
    // nextChange gives the next start or end after the given moment. Noon gives that evening's
    // start. 20:00Z is inside a span, so it gives that span's end the next morning. Saturday
    // 07:00Z is after Friday night's span, so it skips the weekend to Monday's start.
    EXPECT_EQ(maintenance::nextChange(w, at("2026-01-12T12:00:00Z")), at("2026-01-12T17:00:00Z"));
    EXPECT_EQ(maintenance::nextChange(w, at("2026-01-12T20:00:00Z")), at("2026-01-13T06:00:00Z"));
    EXPECT_EQ(maintenance::nextChange(w, at("2026-01-17T07:00:00Z")), at("2026-01-19T17:00:00Z"));

    // Every day all day: one span without a change.
    const maintenanceWindow always = weekly("Europe/Berlin", 0x7f, 0, 0);
    // A start and end of 0 on every day covers the whole day, and the month comes back as one
    // joined span, so nextChange has nothing to return.
    EXPECT_EQ(maintenance::spans(always, utc("2026-03-01T00:00:00Z"), utc("2026-04-01T00:00:00Z")).size(), 1u);
    EXPECT_FALSE(maintenance::nextChange(always, at("2026-03-15T00:00:00Z")).isValid());

    // A window bounded by from and to: before it the next change is from, inside it is to, and
    // after it there is none.
    maintenanceWindow once;
    once.name = QStringLiteral("Holidays");
    once.words = QStringLiteral("hall");
    once.from = at("2026-12-23T00:00:00Z");
    once.to = at("2027-01-04T00:00:00Z");
    EXPECT_EQ(maintenance::nextChange(once, at("2026-12-01T00:00:00Z")), once.from);
    EXPECT_EQ(maintenance::nextChange(once, at("2026-12-24T00:00:00Z")), once.to);
    EXPECT_FALSE(maintenance::nextChange(once, at("2027-01-05T00:00:00Z")).isValid());
    EXPECT_TRUE(maintenance::inForce(once, at("2026-12-31T23:59:00Z")));
}

TEST(maintenanceRule, choosesRoomsByWordsOrByHostsAndRefusesWhatCannotBeKept)
{
    maintenanceWindow w = weekly("Europe/Berlin", monday, 0, 60);
    // A leading minus excludes: "Hall C-101" is chosen, "Hall annex" is not.
    w.words = QStringLiteral("hall -annex");
    const QString cells[] = {QStringLiteral("Hall C-101"), QStringLiteral("10.1.1.5")};
    const QString key = roomFilter::keyOf(cells, 2);
    const QString annex[] = {QStringLiteral("Hall annex"), QStringLiteral("10.1.1.6")};
    EXPECT_TRUE(maintenance::chooses(w, QStringLiteral("10.1.1.5"), key));
    EXPECT_FALSE(maintenance::chooses(w, QStringLiteral("10.1.1.6"), roomFilter::keyOf(annex, 2)));

    // Choosing by hosts ignores the words, and the host comparison ignores case.
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = {QStringLiteral("Room-7.example.org")};
    EXPECT_TRUE(maintenance::chooses(w, QStringLiteral("room-7.EXAMPLE.org"), key));
    EXPECT_FALSE(maintenance::chooses(w, QStringLiteral("10.1.1.5"), key));

    // Each row spoils one field of w, which at this point chooses by hosts. That is why "no words"
    // switches back to words first, and "no hosts" only needs to clear the list. A refused window
    // must get a message from check and yield no span from epoch 0 to far ahead.
    struct row {
        const char* what;
        void (*spoil)(maintenanceWindow&);
    } const refused[] = {
        {"no name", [](maintenanceWindow& m) { m.name = QStringLiteral("  "); }},
        {"no words: it would take every room",
         [](maintenanceWindow& m) {
             m.rooms = maintenanceWindow::choice::words;
             m.words.clear();
         }},
        {"no hosts", [](maintenanceWindow& m) { m.hosts.clear(); }},
        {"no day", [](maintenanceWindow& m) { m.days = 0; }},
        {"a minute past the day", [](maintenanceWindow& m) { m.endMinute = 24 * 60; }},
        {"an unknown zone", [](maintenanceWindow& m) { m.timeZone = "Mars/Olympus"; }},
        {"once, ending before it starts",
         [](maintenanceWindow& m) {
             m.when = maintenanceWindow::repeat::once;
             m.from = QDateTime::currentDateTimeUtc();
             m.to = m.from.addSecs(-1);
         }},
    };
    for (const row& c : refused) {
        SCOPED_TRACE(c.what);
        maintenanceWindow spoilt = w;
        c.spoil(spoilt);
        EXPECT_NE(maintenance::check(spoilt), QString());
        EXPECT_TRUE(maintenance::spans(spoilt, 0, utc("2030-01-01T00:00:00Z")).empty());
    }
    // With no words, a window chooses no room rather than every room.
    w.words.clear();
    w.rooms = maintenanceWindow::choice::words;
    EXPECT_FALSE(maintenance::chooses(w, QStringLiteral("10.1.1.5"), key));
}
