// The detector alone: N polls in a row open an event, N polls without close it, one open
// event per kind and room, polls that could not see a kind, events restored from the last
// run.
#include "events/eventDetector.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct detectorRun {
    eventDetector det;
    qint64 nextId = 1;
    std::vector<std::pair<int, qint64>> opens, closes; // (poll, id)
    int poll = 0;
    explicit detectorRun(int n) : det(n)
    {
        det.opened = [this](const QString&, const roomCondition&) {
            opens.push_back({poll, nextId});
            return nextId++;
        };
        det.closed = [this](qint64 id) { closes.push_back({poll, id}); };
    }
    // '1' the kind (one of the device's alerts) shows in that poll, '0' it does not, '?'
    // the poll could not see the alerts (the room did not answer with its page).
    void feed(const char* pattern, const QString& kind = "RS232 cable is disconnected")
    {
        for (const char* p = pattern; *p; ++p) {
            ++poll;
            std::vector<roomCondition> now;
            if (*p == '1') now.push_back({kind, "detail", conditionSource::alert});
            det.observe("127.0.0.1", now, roomSight{*p != '?', *p != '?'});
        }
    }
};

struct sequenceCase {
    int n;
    const char* pattern;
    std::vector<int> openPolls;  // polls at which an event opened
    std::vector<int> closePolls; // polls at which it closed
};

} // namespace

TEST(eventDetector, opensAfterNPollsInARowAndClosesAfterNPollsGone)
{
    const sequenceCase cases[] = {
        {3, "11", {}, {}},             // too short
        {3, "110110110", {}, {}},      // a single good reply in between resets the count
        {3, "111", {3}, {}},           // opens at the third poll
        {3, "1111111", {3}, {}},       // and only once
        {3, "11100", {3}, {}},         // two good polls close nothing
        {3, "111000", {3}, {6}},       // three do
        {3, "111001000", {3}, {9}},    // a bad poll in between restarts the count to close
        {3, "111000111", {3, 9}, {6}}, // a new event after it closed
        {1, "1010", {1, 3}, {2, 4}},   // N = 1: every change counts
        {5, "1111011111", {10}, {}},   // N = 5
        // Polls that could not see the kind count neither for nor against it.
        {3, "11??1", {5}, {}},
        {3, "111???000", {3}, {9}},
        {3, "11100????????0", {3}, {14}},
        {3, "111??????", {3}, {}},
    };
    for (const sequenceCase& c : cases) {
        detectorRun run(c.n);
        run.feed(c.pattern);
        std::vector<int> opens, closes;
        for (auto [poll, id] : run.opens) opens.push_back(poll);
        for (auto [poll, id] : run.closes) closes.push_back(poll);
        EXPECT_EQ(opens, c.openPolls) << c.pattern << " N=" << c.n;
        EXPECT_EQ(closes, c.closePolls) << c.pattern << " N=" << c.n;
        EXPECT_EQ(run.det.openCount(), int(c.openPolls.size() - c.closePolls.size())) << c.pattern;
    }
}

TEST(eventDetector, kindsAndRoomsAreCountedApartAndRestoredEventsCloseOnlyAfterNPolls)
{
    detectorRun run(3);
    // Two kinds in the same room, one of them only twice: one event.
    for (int i = 0; i < 3; ++i) {
        ++run.poll;
        std::vector<roomCondition> now{{"Security Button Pressed!", ""}};
        if (i < 2) now.push_back({"Power cycled", ""});
        run.det.observe("10.0.0.1", now);
        run.det.observe("10.0.0.2", {}); // another room, healthy
    }
    ASSERT_EQ(run.opens.size(), 1u);
    EXPECT_FALSE(run.det.tracks("10.0.0.2"));

    // An event open when the program last ended: the kind showing again opens nothing new,
    // and it closes after three polls without it.
    detectorRun restored(3);
    restored.det.restoreOpen("10.0.0.9", "HTTP Timout", 41);
    EXPECT_EQ(restored.det.openCount(), 1);
    restored.feed("", "HTTP Timout");
    for (int i = 0; i < 4; ++i) restored.det.observe("10.0.0.9", {{"HTTP Timout", ""}});
    EXPECT_TRUE(restored.opens.empty());
    for (int i = 0; i < 3; ++i) restored.det.observe("10.0.0.9", {});
    ASSERT_EQ(restored.closes.size(), 1u);
    EXPECT_EQ(restored.closes[0].second, 41);
    EXPECT_EQ(restored.det.openCount(), 0);

    // Restored, its kind not seen since: whether it is one of the device's alerts or a
    // status of the room is not known, so polls that could not see everything leave it open.
    detectorRun unseen(3);
    unseen.det.restoreOpen("10.0.0.9", "Security Loop is open!", 42);
    for (int i = 0; i < 5; ++i) unseen.det.observe("10.0.0.9", {{"Password required", ""}}, roomSight{false, false});
    EXPECT_TRUE(unseen.closes.empty());
    for (int i = 0; i < 3; ++i) unseen.det.observe("10.0.0.9", {});
    EXPECT_EQ(std::count_if(unseen.closes.begin(), unseen.closes.end(), [](auto c) { return c.second == 42; }), 1);
}
