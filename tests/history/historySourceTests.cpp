// The team's history source over a reader of the test's own: the reading is done on its
// work thread, never on the asker's; a database that does not answer is said in the answers
// without being asked again per question, is tried again on its own and told back in use;
// open windows are told to read their rooms again; an asker gone gets no answer.
#include "history/teamHistorySource.h"

#include "tests/support/waitUntil.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using testsupport::waitUntil;

namespace {

// What the reader saw, shared with the test (the reader itself belongs to the source).
struct readerLog {
    std::atomic<bool> up{true};       // the database answers
    std::atomic<int> opens{0};        // connections tried
    std::atomic<int> reads{0};        // questions read
    std::atomic<bool> onAsker{false}; // a read ran on the asker's thread
    Qt::HANDLE asker = QThread::currentThreadId();
};

class fakeReader final : public historyReader {
public:
    explicit fakeReader(std::shared_ptr<readerLog> log) : m_log(std::move(log)) {}
    QString open(const std::function<bool()>&) override
    {
        ++m_log->opens;
        m_open = m_log->up;
        return m_open ? QString() : QStringLiteral("connection refused");
    }
    bool isOpen() const override { return m_open; }
    void close() override { m_open = false; }
    roomHistory room(const QString& host, qint64 fromMs, qint64 toMs) override
    {
        seen();
        roomHistory h;
        if (!lost(h.available, h.error)) {
            h.host = host;
            h.fromMs = fromMs;
            h.toMs = toMs;
            h.power.push_back(historyPoint{fromMs, 3, {}});
        }
        return h;
    }
    fleetCharts fleet(const fleetQuery&) override
    {
        seen();
        fleetCharts f;
        if (!lost(f.available, f.error)) f.outages.push_back({QStringLiteral("10.0.0.1"), 5});
        return f;
    }
    availabilityAnswer availability(const availabilityQuery&) override
    {
        seen();
        availabilityAnswer a;
        lost(a.available, a.error);
        return a;
    }

private:
    void seen()
    {
        ++m_log->reads;
        if (QThread::currentThreadId() == m_log->asker) m_log->onAsker = true;
    }
    // The database gone since the connection opened: the link is lost with the question.
    bool lost(bool& available, QString& error)
    {
        if (m_log->up) return false;
        m_open = false;
        available = false;
        error = QStringLiteral("server closed the connection unexpectedly");
        return true;
    }
    std::shared_ptr<readerLog> m_log;
    bool m_open = false;
};

struct sourceFixture {
    std::shared_ptr<readerLog> log = std::make_shared<readerLog>();
    teamHistorySource source{std::make_unique<fakeReader>(log)};
    QObject asker;

    std::optional<roomHistory> room(const QString& host)
    {
        std::optional<roomHistory> got;
        source.queryRoom(host, 1000, 2000, &asker, [&](const roomHistory& h) { got = h; });
        waitUntil([&] { return got.has_value(); }, 10000);
        return got;
    }
    std::optional<fleetCharts> fleet()
    {
        std::optional<fleetCharts> got;
        source.queryFleet(fleetQuery{}, &asker, [&](const fleetCharts& f) { got = f; });
        waitUntil([&] { return got.has_value(); }, 10000);
        return got;
    }
};

} // namespace

TEST(teamHistorySource, readsOffTheAskersThreadAndAnswersOnIt)
{
    sourceFixture fx;
    const std::optional<roomHistory> h = fx.room("10.0.0.1");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->available);
    EXPECT_EQ(h->host, "10.0.0.1");
    ASSERT_EQ(h->power.size(), 1u);
    const std::optional<fleetCharts> f = fx.fleet();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->available);
    ASSERT_EQ(f->outages.size(), 1u);
    EXPECT_EQ(fx.log->reads, 2);
    EXPECT_FALSE(fx.log->onAsker);
    // One connection for both questions.
    EXPECT_EQ(fx.log->opens, 1);
}

TEST(teamHistorySource, aDatabaseThatIsDownIsSaidWithoutAskingItAgainAndToldBackInUse)
{
    sourceFixture fx;
    fx.source.setRetryMs(60000);
    QSignalSpy failed(&fx.source, &teamHistorySource::failed);
    QSignalSpy inUse(&fx.source, &historySource::inUse);
    ASSERT_TRUE(fx.room("10.0.0.1")); // connected
    fx.log->up = false;

    // The link lost in a question: that answer says so, and the ones after it too, at
    // once, without a connection tried or a question read for each.
    const std::optional<roomHistory> lost = fx.room("10.0.0.1");
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->available);
    EXPECT_TRUE(lost->error.contains("cannot be used")) << lost->error.toStdString();
    EXPECT_TRUE(lost->error.contains("server closed the connection")) << lost->error.toStdString();
    EXPECT_EQ(failed.count(), 1);
    const int reads = fx.log->reads, opens = fx.log->opens;
    for (int i = 0; i < 3; ++i) {
        const std::optional<roomHistory> h = fx.room("10.0.0.2");
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->available);
        const std::optional<fleetCharts> f = fx.fleet();
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->available);
        EXPECT_EQ(f->error, lost->error);
    }
    EXPECT_EQ(fx.log->reads, reads);
    EXPECT_EQ(fx.log->opens, opens);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(fx.source.isDown());

    // Tried again on its own; in use once it answers, and read again.
    fx.source.setRetryMs(200);
    ASSERT_TRUE(waitUntil([&] { return fx.log->opens >= opens + 2; }, 10000));
    EXPECT_EQ(inUse.count(), 0);
    fx.log->up = true;
    ASSERT_TRUE(waitUntil([&] { return inUse.count() == 1; }, 10000));
    EXPECT_FALSE(fx.source.isDown());
    const std::optional<roomHistory> back = fx.room("10.0.0.1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->available);
}

TEST(teamHistorySource, aLoginRefusedAtTheFirstQuestionIsSaidInItsAnswer)
{
    sourceFixture fx;
    fx.log->up = false;
    const std::optional<fleetCharts> f = fx.fleet();
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->available);
    EXPECT_TRUE(f->error.contains("connection refused")) << f->error.toStdString();
    EXPECT_EQ(fx.log->reads, 0);
}

TEST(teamHistorySource, roomsAskedAboutAreToldToBeReadAgainWhileTheDatabaseAnswers)
{
    sourceFixture fx;
    fx.source.setRefreshMs(100);
    QSignalSpy written(&fx.source, &historySource::historyWritten);
    ASSERT_TRUE(fx.room("10.0.0.1"));
    ASSERT_TRUE(fx.room("10.0.0.2"));
    // Told in the refresh after their questions: both at once, or one each when a refresh
    // came between the two questions (on a busy machine it may).
    QSet<QString> told;
    ASSERT_TRUE(waitUntil(
        [&] {
            told.clear();
            for (const QList<QVariant>& w : written) told.unite(w.first().value<QSet<QString>>());
            return told.size() == 2;
        },
        10000));
    EXPECT_EQ(told, (QSet<QString>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_LE(written.count(), 2);
    // Nothing asked since: nothing told, though refreshes come and go.
    const qsizetype tellings = written.count();
    const qint64 refreshes = fx.source.refreshesRun();
    ASSERT_TRUE(waitUntil([&] { return fx.source.refreshesRun() >= refreshes + 2; }, 10000));
    EXPECT_EQ(written.count(), tellings);
}

TEST(teamHistorySource, anAskerGoneGetsNoAnswer)
{
    auto log = std::make_shared<readerLog>();
    teamHistorySource source(std::make_unique<fakeReader>(log));
    bool answered = false;
    {
        QObject asker;
        source.queryRoom("10.0.0.1", 0, 1, &asker, [&](const roomHistory&) { answered = true; });
    }
    // The answers come in the order of their questions: once the next question is answered,
    // the one whose asker went would have been.
    QObject next;
    bool nextAnswered = false;
    source.queryRoom("10.0.0.2", 0, 1, &next, [&](const roomHistory&) { nextAnswered = true; });
    ASSERT_TRUE(waitUntil([&] { return nextAnswered; }, 10000));
    EXPECT_EQ(log->reads, 2);
    EXPECT_FALSE(answered);
}
