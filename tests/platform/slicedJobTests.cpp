// Work done a slice at a time on the event loop: the order, where slices end, an item that
// holds the queue until woken, the end told once, and the thread getting its turns between.
#include "platform/slicedJob.h"
#include "tests/support/waitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

struct jobRun {
    QList<int> taken;
    QList<bool> ends;     // one per slice: done or not
    QList<int> turnsSeen; // the thread's other work run before each slice, counted
    int otherTurns = 0;   // the marker timer's runs
    int otherTurnsInSlice = 0;
};

TEST(slicedJob, takesItemsInOrderASliceAtATimeAndTellsTheEndOnce)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    struct testCase {
        const char* what;
        int items;
        qint64 itemMs;                // each item keeps the thread this long
        int holdAt;                   // -1: none; else this item waits for a wake
        int addAt;                    // -1: none; else taking it adds two items behind the rest
        int clearAt;                  // -1: none; else taking it drops the rest
        QList<int> taken;             // in this order
        std::optional<qint32> slices; // exactly, where a busy machine cannot change it
        bool done;                    // the end told (once)
        qint64 perSlice = 0;          // the job's bound on the items of a slice (0: none)
    } cases[] = {
        {"nothing to do: the end is told all the same", 0, 0, -1, -1, -1, {}, 1, true},
        {"a few quick items", 3, 0, -1, -1, -1, {0, 1, 2}, {}, true},
        // An item that outlasts the slice ends it: the next waits for the loop's next turn.
        {"items longer than a slice: one slice each", 4, platform::sliceMs, -1, -1, -1, {0, 1, 2, 3}, 4, true},
        {"an item not ready holds it and those behind it", 4, 0, 2, -1, -1, {0, 1, 2, 3}, {}, true},
        {"items added while one is taken come after the rest", 3, 0, -1, 0, -1, {0, 1, 2, 100, 101}, {}, true},
        {"cleared: the rest stay untaken, the end does not tell done", 5, 0, -1, -1, 1, {0, 1}, {}, false},
        // However quick, a slice takes no more than its bound.
        {"quick items bounded by count: the bound each", 10, 0, -1, -1, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, true, 4},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.what);
        jobRun run;
        bool held = c.holdAt >= 0;
        std::optional<platform::slicedJob<int>> job;
        job.emplace(platform::slicedJob<int>::steps{[&](int& v) {
                                                        run.taken << v;
                                                        EXPECT_TRUE(job->inSlice());
                                                        EXPECT_EQ(platform::slicesUnderWayHere, 1);
                                                        QElapsedTimer busy;
                                                        busy.start();
                                                        while (busy.elapsed() < c.itemMs) {}
                                                        if (v == c.addAt) {
                                                            std::vector<int> more{100, 101};
                                                            job->add(more);
                                                        }
                                                        if (v == c.clearAt) job->clear();
                                                    },
                                                    [&](const int& v) { return !(held && v == c.holdAt); },
                                                    [&] { run.turnsSeen << run.otherTurns; },
                                                    [&](bool done) { run.ends << done; }, c.perSlice});
        // The thread's other work: it must get its turns between slices, never inside one.
        QTimer other;
        other.setInterval(0);
        QObject::connect(&other, &QTimer::timeout, [&] {
            ++run.otherTurns;
            if (platform::slicesUnderWayHere > 0) ++run.otherTurnsInSlice;
        });
        other.start();
        std::vector<int> batch;
        for (int i = 0; i < c.items; ++i) batch.push_back(i);
        job->add(batch);
        EXPECT_TRUE(batch.empty());
        EXPECT_TRUE(run.taken.isEmpty()) << "nothing is taken before the event loop's turn";
        if (held) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return run.taken.size() == c.holdAt; }, 10000));
            // Held: turns of the loop pass, no slice runs until the wake.
            const int slices = int(job->slicesRun()), seen = run.otherTurns;
            ASSERT_TRUE(testsupport::waitUntil([&] { return run.otherTurns >= seen + 3; }, 10000));
            EXPECT_EQ(job->slicesRun(), slices);
            EXPECT_EQ(job->size(), size_t(c.items - c.holdAt));
            held = false;
            job->wake();
        }
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return run.ends.contains(true) || (c.clearAt >= 0 && !job->inSlice() && job->isEmpty()); }, 10000));
        // Nothing more comes once it is done.
        const int seen = run.otherTurns;
        ASSERT_TRUE(testsupport::waitUntil([&] { return run.otherTurns >= seen + 3; }, 10000));
        EXPECT_EQ(run.taken, c.taken);
        EXPECT_EQ(run.ends.count(true), c.done ? 1 : 0);
        EXPECT_EQ(run.ends.size(), job->slicesRun());
        if (c.slices) {
            EXPECT_EQ(job->slicesRun(), *c.slices);
        }
        // Between two slices the thread ran its other work.
        for (qsizetype i = 1; i < run.turnsSeen.size(); ++i) EXPECT_GT(run.turnsSeen[i], run.turnsSeen[i - 1]);
        EXPECT_EQ(run.otherTurnsInSlice, 0);
        EXPECT_EQ(platform::slicesUnderWayHere, 0);
    }
}

} // namespace
