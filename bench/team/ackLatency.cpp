/*
 * Measures how long an acknowledgement, its removal and a maintenance window take to reach a
 * second console's event center from the first, through a private PostgreSQL. The poller's open
 * events are written to the database first, then standing acknowledgements if any are asked for.
 * After that two consoleSide objects are built, one with an operator login and one with a viewer
 * login, and both are given the same events. Samples run strictly one after another: each change
 * is made on the first console, then runUntil turns the event loop until the second shows it, so
 * the timer covers exactly one change. Any failure returns at once with only error set.
 */
#include "bench/team/ackLatency.h"

#include "bench/history/benchDatabase.h"
#include "events/eventCenter.h"
#include "events/maintenanceWindow.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryStore.h"
#include "history/pgTeamRecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Must match the name the standing acknowledgements' INSERT looks up ('bench-poller'), or that
// statement finds no poller and inserts nothing.
const QString pollerName = QStringLiteral("bench-poller");

// Nearest rank by rounding: index p·(size−1)+0.5, truncated and clamped to the last element. For
// 200 samples and p 0.99 that is 197.51, so index 197, the 198th smallest. The vector is taken by
// value, so the sort leaves the caller's copy in its order. An empty vector gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Runs the event loop until done() holds or ms pass.
bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Each turn gives the event loop up to 10 ms, then looks at done() again. False once more
        // than ms have passed with done() still false.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// A console's side: its events and its records of the team's database.
struct consoleSide {
    eventCenter center;
    // Made in the constructor body, after the center has its store, so the records are built
    // around a started center.
    std::unique_ptr<pgTeamRecords> records;

    consoleSide(const QString& connectionFile, const QString& storePath)
    {
        alertSettings s;
        s.notify = false;
        s.mailOn = false;
        center.applySettings(s);
        center.start(storePath);
        // The records are given the center to serve before they start reading the team's database.
        records = std::make_unique<pgTeamRecords>(pgTeamRecords::settings{connectionFile, benchDatabase::site});
        records->serve(center);
        records->start();
    }
    // Finds the event by roomName, which benchEvent sets to the source id's decimal text; nullptr
    // when the console has not taken it. The returned pointer points into the center's list. The
    // measuring code looks it up again inside each wait rather than holding it while events run.
    const eventRecord* event(qint64 sourceId) const
    {
        for (const eventRecord& e : center.events())
            if (e.roomName == QString::number(sourceId)) return &e;
        return nullptr;
    }
};

eventRecord benchEvent(qint64 id)
{
    eventRecord e;
    e.id = id;
    e.host = QStringLiteral("10.9.%1.%2").arg(id / 250).arg(id % 250 + 1);
    e.roomName = QString::number(id);
    e.kind = QStringLiteral("HTTP Timeout");
    e.opened = QDateTime::currentDateTimeUtc().addSecs(-60);
    return e;
}

} // namespace

// Figures are filled only when every step succeeds; the first failure returns with a message
// naming its stage.
ackLatency measureAckLatency(int samples, int standing)
{
    ackLatency out;
    benchDatabase db(QStringLiteral("127.0.44.10"));
    if (QString why = db.start(); !why.isEmpty()) {
        out.error = "the database did not start: " + why;
        return out;
    }
    // The poller's open events, as its shipper writes them.
    {
        pgConnectionFile where;
        pgHistoryStore store;
        QString why = where.read(db.connectionFile(benchDatabase::pollerLogin));
        // Each step runs only if the one before gave no error, so why ends up holding the first
        // failure.
        if (why.isEmpty()) why = store.open(where, benchDatabase::site, pollerName);
        pgHistoryBatch b;
        for (qint64 id = 1; id <= samples; ++id) b.events.push_back(benchEvent(id));
        b.eventsDone = samples;
        if (why.isEmpty()) why = store.write(b);
        if (!why.isEmpty()) {
            out.error = "the poller's events: " + why;
            return out;
        }
    }
    if (standing > 0) {
        // The standing acknowledgements go on event ids 1000001 onward (standing 3 gives 1000001
        // to 1000003), apart from the sampled ids 1 to samples.
        const QString why =
            db.run("INSERT INTO vistrel.acks (site, poller, event, comment) SELECT p.site, p.id, 1000000 + g, "
                   "'standing' FROM vistrel.pollers p, generate_series(1, " +
                   QByteArray::number(standing) + ") g WHERE p.name = 'bench-poller'");
        if (!why.isEmpty()) {
            out.error = "the standing acknowledgements: " + why;
            return out;
        }
    }
    // Both consoles' local stores live in one temporary folder, which is removed when the function
    // returns.
    QTemporaryDir stores;
    consoleSide mine(db.connectionFile(benchDatabase::operatorLogin), stores.path() + "/mine.db");
    consoleSide theirs(db.connectionFile(benchDatabase::viewerLogin), stores.path() + "/theirs.db");
    for (qint64 id = 1; id <= samples; ++id) {
        mine.center.takeEvent(pollerName, id, benchEvent(id));
        theirs.center.takeEvent(pollerName, id, benchEvent(id));
    }
    // Sampling waits until both consoles have read the team's acknowledgements once, so the first
    // sample does not include that first read.
    if (!runUntil([&] { return mine.records->reads() > 0 && theirs.records->reads() > 0; }, 60000)) {
        out.error = QStringLiteral("the consoles did not read the team's acknowledgements");
        return out;
    }
    QString refused;
    // A refusal ends any wait below at once, instead of after its 10 s, and is added to the error.
    QObject::connect(mine.records.get(), &pgTeamRecords::refused, [&](const QString& why) { refused = why; });

    // Each sample on its own: the next once the last is shown.
    std::vector<double> made, removed;
    QElapsedTimer t;
    for (qint64 id = 1; id <= samples; ++id) {
        const eventRecord* e = mine.event(id);
        const eventRecord* seen = theirs.event(id);
        if (!e || !seen) {
            out.error = QStringLiteral("an event was not taken");
            return out;
        }
        // The center's own id for the event is taken before any events run; acknowledge and
        // removeAcknowledgement are given this id, not the source id.
        const qint64 localId = e->id;
        t.start();
        mine.center.acknowledge({localId}, QStringLiteral("bench"), 0);
        // The wait ends on either outcome; the second test tells a refusal from a success.
        if (!runUntil([&] { return theirs.event(id)->isAcknowledged() || !refused.isEmpty(); }, 10000) ||
            !refused.isEmpty()) {
            out.error = "an acknowledgement was not shown within 10 s " + refused;
            return out;
        }
        made.push_back(double(t.nsecsElapsed()) / 1e6);
        // Taken back likewise, before the next.
        if (!runUntil([&] { return mine.event(id)->isAcknowledged(); }, 10000)) {
            out.error = QStringLiteral("the acknowledgement did not come back to its own console");
            return out;
        }
        // The timer is restarted, so the removal is timed without the wait for the console's own
        // copy.
        t.start();
        mine.center.removeAcknowledgement({localId});
        if (!runUntil([&] { return !theirs.event(id)->isAcknowledged(); }, 10000)) {
            out.error = QStringLiteral("a removal was not shown within 10 s");
            return out;
        }
        removed.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // A maintenance window on one event's room, kept on the first until in force on the
    // second; removed before the next, so each is the only one.
    std::vector<double> windows;
    for (qint64 id = 1; id <= samples; ++id) {
        maintenanceWindow w;
        w.name = QStringLiteral("bench %1").arg(id);
        w.rooms = maintenanceWindow::choice::hosts;
        w.hosts = {benchEvent(id).host};
        w.from = QDateTime::currentDateTimeUtc().addSecs(-60);
        w.to = w.from.addSecs(3600);
        // Matched by name because each window is named after its id, so a window left from an
        // earlier sample cannot count.
        const auto inForce = [&w](const consoleSide& c) {
            const maintenanceWindow* m = c.center.maintenanceOf(w.hosts.front());
            return m && m->name == w.name;
        };
        t.start();
        // The timer starts before the window is kept, so the time includes the first console's own
        // commit.
        if (const QString why = mine.center.keepMaintenanceWindow(w); !why.isEmpty()) {
            out.error = "a maintenance window was refused: " + why;
            return out;
        }
        if (!runUntil([&] { return inForce(theirs) || !refused.isEmpty(); }, 10000) || !refused.isEmpty()) {
            out.error = "a maintenance window was not in force within 10 s " + refused;
            return out;
        }
        windows.push_back(double(t.nsecsElapsed()) / 1e6);
        // The three steps are chained so that the dereference runs only once inForce(mine) holds
        // and maintenanceOf returns the window. Waiting until the second console holds no windows
        // at all means the next sample starts with none.
        if (!runUntil([&] { return inForce(mine); }, 10000) ||
            !mine.center.removeMaintenanceWindow(mine.center.maintenanceOf(w.hosts.front())->id) ||
            !runUntil([&] { return theirs.center.maintenanceWindows().empty(); }, 10000)) {
            out.error = QStringLiteral("a maintenance window was not taken back within 10 s");
            return out;
        }
    }
    out.samples = samples;
    out.p50 = percentile(made, 0.5);
    out.p99 = percentile(made, 0.99);
    out.max = *std::max_element(made.begin(), made.end());
    out.removeP99 = percentile(removed, 0.99);
    out.windowP50 = percentile(windows, 0.5);
    out.windowP99 = percentile(windows, 0.99);
    return out;
}

// Errors go to standard error with exit 1; each ratio is the p99 over its 1000 ms target, so above
// 1 misses it.
int ackLatencyMain(int samples, int standing)
{
    const ackLatency a = measureAckLatency(samples, standing);
    if (!a.error.isEmpty()) {
        std::fprintf(stderr, "team_bench --acks: %s\n", qPrintable(a.error));
        return 1;
    }
    std::printf("team_bench --acks: an acknowledgement from one console to another through PostgreSQL, %d samples, "
                "%d standing\n",
                a.samples, standing);
    std::printf("  made to shown p50 (ms)             %8.1f\n", a.p50);
    std::printf("  made to shown p99 (ms)             %8.1f  target 1000  ratio %.2f\n", a.p99, a.p99 / 1000);
    std::printf("  made to shown max (ms)             %8.1f\n", a.max);
    std::printf("  removed to shown p99 (ms)          %8.1f  target 1000  ratio %.2f\n", a.removeP99,
                a.removeP99 / 1000);
    std::printf("  window kept to in force p50 (ms)   %8.1f\n", a.windowP50);
    std::printf("  window kept to in force p99 (ms)   %8.1f  target 1000  ratio %.2f\n", a.windowP99,
                a.windowP99 / 1000);
    return 0;
}
