// A double-serve is counted each time and logged once per room and minute, with a bounded
// memory of the rooms logged, however many hosts the states name.
#include "console/teamAssignment.h"

#include <gtest/gtest.h>

TEST(teamAssignment, aDoubleServeIsCountedEachTimeAndLoggedOncePerRoomAndMinute)
{
    teamAssignment a;
    const qint64 t0 = qint64(1) << 40, minute = teamAssignment::logEveryMs;
    struct step {
        const char* host;
        qint64 at;
        bool logged;
    } steps[] = {
        {"10.0.0.1", t0, true},               // the first of a room
        {"10.0.0.1", t0 + minute - 1, false}, // within its minute
        {"10.0.0.2", t0 + 1, true},           // another room
        {"10.0.0.1", t0 + minute, true},      // a minute on
    };
    for (const step& s : steps) EXPECT_EQ(a.doubleServe(s.host, s.at), s.logged) << s.host << " at " << s.at - t0;
    EXPECT_EQ(a.doubleServes(), 4);
    // Hosts without end: the memory is forgotten rather than grown, and a room is logged again.
    for (qsizetype i = 0; i < teamAssignment::maxLogged; ++i) a.doubleServe(QString::number(i), t0 + minute + 1);
    EXPECT_TRUE(a.doubleServe("10.0.0.1", t0 + minute + 2));
}
