/*
 * Runs the failover bench. It sets up a private PostgreSQL with one login per poller, a local
 * mosquitto with matching users plus an operator that watches, a simulator with addedSamples rooms
 * beyond the list, and the pollers as separate processes. The watching mqttLink passes every room
 * state to heardStates, which keeps, for each host and poller, the time of its newest state. Every
 * phase waits through runUntil on that record and on the assignment table. The phases run in a
 * fixed order: settle, kill one poller, add rooms, start it again, stop it with SIGTERM. The loss
 * needs a settled site so that assignment() lists the victim's rooms.
 */
#include "bench/team/failoverFigure.h"

#include "bench/history/benchDatabase.h"
#include "bench/support/openFiles.h"
#include "bench/support/runLoop.h"
#include "bench/support/simulatorProcess.h"
#include "team/mqttLink.h"
#include "team/teamTopics.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using benchsupport::addressAt;
using benchsupport::runFor;
using benchsupport::runUntil;

// Sizes each host's array in heardStates; main refuses more pollers than this.
constexpr int maxPollers = 16;
// The simulator gets this many rooms beyond the list, so each room added later already answers;
// the broker's queue is sized with it too.
constexpr int addedSamples = 20;
const QString site = QString::fromLatin1(benchDatabase::site);

// From k 0: "bench-fo-1", and so on. The same name serves as database login, broker user and
// poller id, and pollerIndex maps it back to k.
QString pollerLogin(int k) { return QStringLiteral("bench-fo-%1").arg(k + 1); }
QByteArray randomPassword() { return QByteArray::number(QRandomGenerator::system()->generate64(), 36) + "x7"; }

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// What the site's consoles hear: the newest state of each room from each poller, by when.
struct heardStates {
    // Every time in heardStates is in ms since this clock started.
    QElapsedTimer clock;
    QHash<QString, std::array<qint64, maxPollers>> last; // host -> by poller: ms of its newest state, -1 none
    // Login to poller index; states from any other poller are ignored.
    QHash<QString, int> pollerIndex;
    std::array<qint64, maxPollers> statesAfter{}; // by poller: states heard since countFrom
    // Below 0 nothing is counted; lose() sets it to the moment of the loss.
    qint64 countFrom = -1;
    // The lost poller's rooms: when each was first heard from another after countFrom.
    int victim = -1;
    // Holds only the victim's rooms, each −1 until its first state from another poller after the
    // loss.
    QHash<QString, qint64> takenAt;

    qint64 now() const { return clock.elapsed(); }
    // Only room states with a payload count; an empty payload, which MQTT uses to clear a retained
    // message, is not a state.
    void take(const QString& topic, const QByteArray& payload)
    {
        teamTopics::parsed t;
        if (!teamTopics::parse(topic, t).isEmpty() || t.what != teamTopics::kind::roomState || payload.isEmpty())
            return;
        const int k = pollerIndex.value(t.poller, -1);
        if (k < 0) return;
        auto it = last.find(t.host);
        // A host heard for the first time starts with every poller at −1.
        if (it == last.end()) {
            std::array<qint64, maxPollers> none;
            none.fill(-1);
            it = last.insert(t.host, none);
        }
        (*it)[size_t(k)] = now();
        // Before a loss only the newest times are kept.
        if (countFrom < 0) return;
        // The victim's own states are counted too; its count after the loss is the number of
        // double-serves.
        ++statesAfter[size_t(k)];
        if (k == victim) return;
        const auto taken = takenAt.find(t.host);
        // Only the first state from another poller is kept; hosts that are not in takenAt are
        // skipped.
        if (taken != takenAt.end() && *taken < 0) *taken = now();
    }
    // True when any poller other than except has a state at or after from. A from of 0 means the
    // host was heard at all.
    bool servedSince(const QString& host, qint64 from, int except = -1) const
    {
        const auto it = last.constFind(host);
        if (it == last.cend()) return false;
        for (int k = 0; k < maxPollers; ++k)
            if (k != except && (*it)[size_t(k)] >= from) return true;
        return false;
    }
};

} // namespace

int failoverFigureMain(int n, int pollers, int returnMoves)
{
    // Bad arguments give exit 2, other failures exit 1.
    if (n <= 0 || pollers < 2 || pollers > maxPollers || returnMoves < 1) {
        std::fprintf(stderr, "usage: team_bench --failover [rooms] [pollers 2-%d] [return moves]\n", maxPollers);
        return 2;
    }
    if (!testsupport::pollerProcess::available()) {
        std::fprintf(stderr, "team_bench: no vistrel-poller beside the benchmark\n");
        return 1;
    }
    benchsupport::raiseOpenFileLimit();
    const auto fail = [](const char* what) {
        std::fprintf(stderr, "team_bench --failover: %s\n", what);
        return 1;
    };

    benchDatabase db;
    if (const QString why = db.start(); !why.isEmpty()) return fail(qPrintable(why));
    // The failover delay of 10 s and the site go to the database as it is made. Each poller is
    // added as a "poller:" user, and its password is written one to a line in the same order.
    QStringList users{"--failover-delay", "10", site};
    QByteArray passwords;
    std::vector<QByteArray> pollerPasswords;
    QList<testsupport::mosquittoBroker::user> brokerUsers;
    for (int k = 0; k < pollers; ++k) {
        pollerPasswords.push_back(randomPassword());
        users << "poller:" + pollerLogin(k);
        passwords += pollerPasswords.back() + "\n";
        brokerUsers.append({pollerLogin(k), pollerPasswords.back(), "poller", site});
    }
    if (const QString why = db.server().makeDatabase(users, passwords); !why.isEmpty()) return fail(qPrintable(why));
    const QByteArray watchPassword = randomPassword();
    brokerUsers.append({"bench-watch", watchPassword, "operator", site});
    testsupport::mosquittoBroker::setup bs;
    bs.users = brokerUsers;
    // Scaled with the rooms: 10,000 rooms give 4·10,020 = 40,080.
    bs.maxQueuedMessages = 4 * (n + addedSamples);
    testsupport::mosquittoBroker broker(QStringLiteral("127.0.36.1"), bs);
    if (!broker.start()) return fail(qPrintable(broker.errorText()));

    const QString first = n <= 1000 ? "127.14.0.1" : n <= 10000 ? "127.15.0.1" : "127.17.0.1";
    benchsupport::simulatorProcess sim;
    // Only the first n rooms go in the list; the rest are kept for the rooms added later.
    if (!sim.start(first, n + addedSamples)) return fail("the simulator did not start");
    QByteArray hosts;
    for (int i = 0; i < n; ++i) hosts += (i ? ",'" : "'") + addressAt(first, i).toLatin1() + "'";
    // Started together, the pollers share the rooms in one round once the first of them has
    // beaten for a beat interval; one that came later gets its share 500 a second (a round
    // moving thousands would be one long statement). The return is measured at returnMoves a
    // round of 5 s.
    if (const QString why = db.run("INSERT INTO vistrel.room_list (site, host) SELECT s.id, h FROM vistrel.sites s, "
                                   "unnest(ARRAY[" +
                                   hosts +
                                   "]) h WHERE s.name = 'bench'; INSERT INTO vistrel.site_settings (site, "
                                   "failover_delay, return_moves, round_gap) SELECT id, 10, 500, 1 FROM "
                                   "vistrel.sites WHERE name = 'bench' ON CONFLICT (site) DO UPDATE SET "
                                   "failover_delay = 10, return_moves = 500, round_gap = 1");
        !why.isEmpty())
        return fail(qPrintable(why));

    heardStates heard;
    heard.clock.start();
    for (int k = 0; k < pollers; ++k) heard.pollerIndex.insert(pollerLogin(k), k);
    mqttLink watch;
    watch.setReceiver([&heard, &watch](QString topic, QByteArray payload, bool) {
        // take() is run on watch's thread through invokeMethod, with topic and payload copied into
        // the call, so heard is changed only on the thread where the waits read it.
        QMetaObject::invokeMethod(&watch, [&heard, topic, payload] { heard.take(topic, payload); });
    });
    watch.subscribe(teamTopics::allRoomStates(site), mqttLink::atLeastOnce);
    mqttLink::options o;
    o.url = broker.url();
    o.caFile = broker.caPath();
    o.user = QStringLiteral("bench-watch");
    o.password = watchPassword;
    watch.start(o);

    QTemporaryDir dir;
    const qint64 startedAt = heard.now();
    std::vector<std::unique_ptr<testsupport::pollerProcess>> ps;
    // Also used to start the victim again. Each poller's history connection file is made in dir
    // with its own login.
    const auto startPoller = [&](int k) {
        testsupport::pollerProcess::setup s;
        s.brokerUrl = broker.url();
        s.site = site;
        s.id = s.user = pollerLogin(k);
        s.password = pollerPasswords[size_t(k)];
        s.caFile = broker.caPath();
        s.moreArguments = {"--history-db",
                           db.server().connectionFile(dir.path(), pollerLogin(k).toUtf8(), pollerPasswords[size_t(k)])};
        auto p = std::make_unique<testsupport::pollerProcess>(s);
        p->start();
        return p;
    };
    for (int k = 0; k < pollers; ++k) ps.push_back(startPoller(k));

    // One query gives "host name,host name,…". An unknown poller maps to −1, and empty output
    // gives an empty map.
    const auto assignment = [&] {
        std::map<QString, int> a;
        QByteArray out;
        db.run("SELECT string_agg(a.host || ' ' || p.name, ',') FROM vistrel.assignment a JOIN vistrel.pollers p ON "
               "p.id = a.poller",
               &out);
        for (const QByteArray& pair : out.split(',')) {
            const QList<QByteArray> f = pair.split(' ');
            if (f.size() == 2) a[QString::fromLatin1(f[0])] = heard.pollerIndex.value(QString::fromLatin1(f[1]), -1);
        }
        return a;
    };
    const auto loads = [&] {
        std::vector<int> l(size_t(pollers), 0);
        for (const auto& [host, k] : assignment())
            if (k >= 0) ++l[size_t(k)];
        return l;
    };
    // Loads may differ by at most one: 10,000 rooms on 3 pollers pass as 3334/3333/3333.
    // Unassigned rooms count for no one, so settled also requires all n to be assigned.
    const auto balanced = [&] {
        const auto l = loads();
        return *std::max_element(l.begin(), l.end()) - *std::min_element(l.begin(), l.end()) <= 1;
    };
    // Every list room must be assigned to a known poller and heard at least once.
    const auto settled = [&] {
        const auto a = assignment();
        if (int(a.size()) != n) return false;
        for (const auto& [host, k] : a)
            if (k < 0 || !heard.servedSince(host, 0)) return false;
        return true;
    };
    std::printf("team_bench --failover: %d rooms, %d pollers, failover delay 10 s\n", n, pollers);
    std::fflush(stdout);
    QElapsedTimer said;
    said.start();
    // Reports on standard error at most every 30 s while the site settles.
    const auto progress = [&] {
        if (said.elapsed() < 30000) return;
        said.restart();
        const auto a = assignment();
        int served = 0;
        for (const auto& [host, k] : a) served += heard.servedSince(host, 0) ? 1 : 0;
        std::fprintf(stderr, "  settling: %d rooms assigned, %d of them heard; loads", int(a.size()), served);
        for (int l : loads()) std::fprintf(stderr, " %d", l);
        std::fprintf(stderr, "\n");
    };
    // The site is given up to 15 minutes to settle.
    if (!runUntil(
            [&] {
                progress();
                return balanced() && settled();
            },
            900000)) {
        for (auto& p : ps) std::fprintf(stderr, "%s\n", p->output().right(3000).constData());
        return fail("the site did not settle");
    }
    {
        QByteArray rounds;
        // Each round gives its rooms one "since", so the distinct values count the rounds.
        db.run("SELECT count(DISTINCT since) FROM vistrel.assignment", &rounds);
        std::printf("  cold start (the pollers started together): every room assigned, balanced and heard after %.1f "
                    "s; the rooms' assignments made in %d rounds\n",
                    (heard.now() - startedAt) / 1000.0, rounds.trimmed().toInt());
        std::fflush(stdout);
    }
    runFor(3000);

    // ---- one poller lost: killed (kill -9), or stopped as the service manager stops it
    const int victim = pollers - 1;
    // Records the victim's rooms from the assignment before the loss. It resets takenAt and the
    // counts, then sets countFrom, all before the poller is stopped or killed, so every state
    // heard afterwards is counted.
    const auto lose = [&](bool clean) {
        QStringList its;
        for (const auto& [host, k] : assignment())
            if (k == victim) its << host;
        heard.takenAt.clear();
        for (const QString& h : std::as_const(its)) heard.takenAt.insert(h, -1);
        heard.statesAfter.fill(0);
        heard.victim = victim;
        const qint64 lostAt = heard.now();
        heard.countFrom = lostAt;
        if (clean) ps[size_t(victim)]->stop();
        else ps[size_t(victim)]->kill();
        // Ends once every one of the victim's rooms has a state from another poller since the
        // loss, or after 5 minutes.
        const bool back = runUntil(
            [&] {
                for (const QString& h : std::as_const(its))
                    if (!heard.servedSince(h, lostAt, victim)) return false;
                return true;
            },
            300000);
        const qint64 tookMs = heard.now() - lostAt;
        if (!back) {
            // What the pollers said: why nobody took them.
            for (int k = 0; k < pollers; ++k)
                if (k != victim) std::fprintf(stderr, "%s\n", ps[size_t(k)]->output().right(4000).constData());
            return false;
        }
        // A room unserved from the loss until its first state from another missed a poll every
        // refresh interval; those beyond the failover delay are the ones a faster takeover could
        // have kept.
        const qint64 refreshMs = testsupport::pollerProcess::setup().refreshSeconds * 1000, delayMs = 10000;
        qint64 missed = 0, lost = 0, longestMs = 0;
        for (const QString& h : std::as_const(its)) {
            const qint64 unserved = heard.takenAt.value(h, lostAt) - lostAt;
            longestMs = std::max(longestMs, unserved);
            missed += unserved / refreshMs;
            lost += std::max<qint64>(unserved - delayMs, 0) / refreshMs;
        }
        std::printf("  %s of one poller (%lld rooms): every one current again on another after %.1f s (goal: "
                    "delay + 5 s = 15 s); states heard from it after: %lld; loads after:",
                    clean ? "SIGTERM" : "kill -9", static_cast<long long>(its.size()), tookMs / 1000.0,
                    static_cast<long long>(heard.statesAfter[size_t(victim)]));
        for (int l : loads()) std::printf(" %d", l);
        std::printf("\n  polls its rooms missed (one every %lld s): %lld in all, %lld beyond the failover delay (%.2f "
                    "a room); the longest unserved %.1f s\n",
                    static_cast<long long>(refreshMs / 1000), static_cast<long long>(missed),
                    static_cast<long long>(lost), its.isEmpty() ? 0.0 : double(lost) / double(its.size()),
                    longestMs / 1000.0);
        std::fflush(stdout);
        return true;
    };
    if (!lose(false)) return fail("the killed poller's rooms were not taken over");

    // ---- rooms added
    std::vector<double> addedMs;
    // Rooms are added one at a time, each timed from just before its INSERT to its first state
    // from any poller.
    for (int i = 0; i < addedSamples; ++i) {
        const QString host = addressAt(first, n + i);
        const qint64 at = heard.now();
        if (const QString why = db.run("INSERT INTO vistrel.room_list (site, host) SELECT id, '" + host.toLatin1() +
                                       "' FROM vistrel.sites WHERE name = 'bench'");
            !why.isEmpty())
            return fail(qPrintable(why));
        if (!runUntil([&] { return heard.servedSince(host, at); }, 60000)) return fail("an added room was not polled");
        addedMs.push_back(double(heard.now() - at));
    }
    std::printf("  a room added to the list until its first state: p50 %.0f ms, p99 %.0f ms (%d rooms; goal p99 < "
                "5 s)\n",
                percentile(addedMs, 0.5), percentile(addedMs, 0.99), addedSamples);
    std::fflush(stdout);

    // ---- the return
    if (const QString why =
            db.run("UPDATE vistrel.site_settings SET return_moves = " + QByteArray::number(returnMoves) +
                   ", round_gap = 5 WHERE site = (SELECT id FROM vistrel.sites WHERE name = 'bench')");
        !why.isEmpty())
        return fail(qPrintable(why));
    const qint64 returnedAt = heard.now();
    ps[size_t(victim)] = startPoller(victim);
    // The restarted poller has an hour for the site to balance; its load afterwards is what moved
    // back.
    if (!runUntil(balanced, 3600000)) return fail("the site did not balance again");
    const qint64 returnMs = heard.now() - returnedAt;
    std::printf("  the killed poller started again: %d rooms moved back, balanced after %.1f s (%d a round of 5 s)\n",
                loads()[size_t(victim)], returnMs / 1000.0, returnMoves);
    // Run only after the site has balanced, so the victim holds rooms again for the clean stop to
    // hand over.
    if (!lose(true)) return fail("the stopped poller's rooms were not taken over");
    for (auto& p : ps) p->stop();
    watch.stop();
    return 0;
}
