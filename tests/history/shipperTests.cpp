// A poller's local store taken to the database by the shipper while the rooms go on being
// recorded: the database stopped under that load and started again, the rounds catch up
// oldest first, and the database ends holding every row of the local store once.
#include "historyDb.h"

#include "events/eventStore.h"
#include "history/pgHistoryShipper.h"
#include "room/roomCodes.h"
#include "tests/support/waitUntil.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

using namespace historytest;
using testsupport::waitUntil;

namespace {

constexpr int rooms = 40;

// The rooms' polls as the recorder stores them: every round each room's power and answer
// change, its lamp gains an hour now and then, an event opens and the one before clears.
struct recorder {
    eventStore store;
    qint64 t = QDateTime::fromString("2026-07-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
    int round = 0;
    qint64 lastEvent = 0;

    bool record()
    {
        std::vector<historyChange> rows;
        std::vector<storeOp> ops;
        for (int r = 0; r < rooms; ++r) {
            const QString host = QStringLiteral("room%1.campus.example").arg(r);
            rows.push_back({t + r, host, historySeries::power, (round + r) % 3 ? eLampState::On : eLampState::Off, {}});
            rows.push_back({t + r, host, historySeries::reach, (round + r) % 5 == 0 ? 3 : 0, {}});
            if ((round + r) % 4 == 0) rows.push_back({t + r, host, historySeries::lampHours, 1000 + round, {}});
        }
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
        if (lastEvent) {
            storeOp clear{storeOp::clear, {}};
            clear.rec.id = lastEvent;
            clear.rec.cleared = now;
            ops.push_back(clear);
        }
        storeOp open{storeOp::insert, {}};
        open.rec.id = ++lastEvent;
        open.rec.opened = now;
        open.rec.host = QStringLiteral("room%1.campus.example").arg(round % rooms);
        open.rec.kind = QStringLiteral("Not answering");
        ops.push_back(open);
        // Forty minutes a round: a day every 36 rounds.
        t += 40 * 60000;
        ++round;
        return store.write(ops, rows);
    }

    QString one(const QString& sql)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        QString out;
        {
            db.setDatabaseName(store.path());
            db.open();
            QSqlQuery q(db);
            if (q.exec(sql) && q.next()) {
                QStringList cols;
                for (int i = 0; i < q.record().count(); ++i) cols << q.value(i).toString();
                out = cols.join('|');
            }
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("check");
        return out;
    }
};

QString sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? QString::fromUtf8(out.trimmed()) : e;
}

} // namespace

TEST(historyShipper, catchesUpAfterTheDatabaseWasStoppedUnderLoad)
{
    QTemporaryDir dir;
    recorder rec;
    ASSERT_TRUE(rec.store.open(dir.path() + "/events.sqlite")) << rec.store.lastError().toStdString();
    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerNorth);
    s.localFile = rec.store.path();
    s.site = "north";
    s.poller = "catch-up";
    s.intervalMs = 20;
    // Rounds split the polls of one time (and the days they close) at every point.
    s.batchRows = 47;
    pgHistoryShipper shipper(s);
    std::vector<pgHistoryShipper::progress> rounds;
    std::vector<std::pair<bool, QString>> reach;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                     [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
    QObject::connect(&shipper, &pgHistoryShipper::reachChanged,
                     [&](bool r, const QString& why) { reach.emplace_back(r, why); });
    shipper.start();

    auto localRows = [&] { return rec.one("SELECT MAX(rowid) FROM history").toLongLong(); };
    auto caughtUp = [&] {
        return !rounds.empty() && rounds.back().error.isEmpty() && rounds.back().caughtUp &&
               rounds.back().changesDone == localRows() && rounds.back().eventsDone == rec.lastEvent;
    };
    // Each round taken as it comes, past a midnight: the first change of a day closes a
    // stretch of the day before, which was sent already and is sent again.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(rec.record());
        ASSERT_TRUE(waitUntil(caughtUp, 60000));
    }
    ASSERT_FALSE(reach.empty());
    EXPECT_TRUE(reach.back().first);

    // The database goes; the rooms go on being recorded, rounds fail and wait.
    ASSERT_TRUE(server().stop()) << server().errorText().toStdString();
    const size_t before = rounds.size();
    ASSERT_TRUE(waitUntil(
        [&] {
            rec.record();
            return !reach.back().first && rounds.size() > before + 5;
        },
        60000));
    EXPECT_FALSE(reach.back().second.isEmpty());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(rec.record());
    const qint64 doneWhileAway = rounds.back().changesDone;

    // Back: the rounds catch up while the recording goes on.
    ASSERT_TRUE(server().start()) << server().errorText().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            rec.record();
            return rounds.back().error.isEmpty() && rounds.back().changesDone > doneWhileAway;
        },
        60000));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(rec.record());
    ASSERT_TRUE(waitUntil(caughtUp, 120000)) << rounds.back().error.toStdString();
    EXPECT_TRUE(reach.back().first);

    // Oldest first: the marks of the rounds that went through only ever went forward.
    qint64 mark = 0;
    int written = 0;
    for (const pgHistoryShipper::progress& p : rounds) {
        if (!p.error.isEmpty()) continue;
        EXPECT_GE(p.changesDone, mark);
        mark = p.changesDone;
        written += p.changesWritten > 0;
    }
    EXPECT_GT(written, 3);
    // Every local row once.
    const QByteArray poller = "(SELECT id FROM vistrel.pollers WHERE name = 'catch-up')";
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE poller = " + poller),
              rec.one("SELECT count(*) FROM history"));
    EXPECT_EQ(
        sql("SELECT count(*), sum(on_ms), sum(out_ms), sum(lamp_hours) FROM vistrel.days WHERE poller = " + poller),
        rec.one("SELECT count(*), sum(onMs), sum(outMs), sum(lamp) FROM history_days"));
    EXPECT_EQ(sql("SELECT count(*), count(cleared) FROM vistrel.events WHERE poller = " + poller),
              rec.one("SELECT count(*), count(cleared) FROM events"));
    shipper.stop();
}

TEST(historyShipper, aLocalStoreMadeAnewIsSentWholeAgainWithoutDoubles)
{
    QTemporaryDir dir;
    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerSouth);
    s.localFile = dir.path() + "/events.sqlite";
    s.site = "south";
    s.poller = "made-anew";
    s.intervalMs = 20;
    auto shipAll = [&](recorder& rec) {
        pgHistoryShipper shipper(s);
        bool done = false;
        const qint64 rows = rec.one("SELECT MAX(rowid) FROM history").toLongLong();
        QObject::connect(&shipper, &pgHistoryShipper::roundDone, [&](const pgHistoryShipper::progress& p) {
            done = p.error.isEmpty() && p.caughtUp && p.changesDone == rows && p.eventsDone == rec.lastEvent;
        });
        shipper.start();
        return waitUntil([&] { return done; }, 60000);
    };
    const QByteArray poller = "(SELECT id FROM vistrel.pollers WHERE name = 'made-anew')";
    {
        recorder rec;
        ASSERT_TRUE(rec.store.open(s.localFile));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(rec.record());
        ASSERT_TRUE(shipAll(rec));
        // Sent again from the start (the marks lost, a round written twice): the same rows.
        ASSERT_EQ(sql("UPDATE vistrel.pollers SET changes_done = 0, events_done = 0 WHERE id = " + poller), "");
        ASSERT_TRUE(shipAll(rec));
        EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE poller = " + poller),
                  rec.one("SELECT count(*) FROM history"));
    }
    const QString before = sql("SELECT count(*) FROM vistrel.changes WHERE poller = " + poller);
    // The data folder lost: a new file whose numbers begin again below the marks.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(s.localFile + suffix);
    recorder rec;
    rec.t += 30LL * 24 * 3600 * 1000; // a month on
    ASSERT_TRUE(rec.store.open(s.localFile));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rec.record());
    ASSERT_TRUE(shipAll(rec));
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE poller = " + poller).toLongLong(),
              before.toLongLong() + rec.one("SELECT count(*) FROM history").toLongLong());
    EXPECT_EQ(sql("SELECT changes_done FROM vistrel.pollers WHERE id = " + poller),
              rec.one("SELECT MAX(rowid) FROM history"));
}

TEST(historyShipper, aLocalFileTheRecorderIsStillSettingUpIsNoFailure)
{
    QTemporaryDir dir;
    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerNorth);
    s.localFile = dir.path() + "/events.sqlite";
    s.site = "north";
    s.poller = "setting-up";
    s.intervalMs = 20;
    {
        // The recorder has made the file and its first table, not yet the history's.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
        db.setDatabaseName(s.localFile);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL)");
        db.close();
    }
    QSqlDatabase::removeDatabase("setup");
    pgHistoryShipper shipper(s);
    std::vector<pgHistoryShipper::progress> rounds;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                     [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
    shipper.start();
    ASSERT_TRUE(waitUntil([&] { return rounds.size() >= 3; }, 60000));
    for (const pgHistoryShipper::progress& p : rounds) {
        EXPECT_EQ(p.error, "");
        EXPECT_TRUE(p.caughtUp);
    }
}

TEST(historyShipper, aRoundWaitingOnALockIsEndedByTheStatementTimeoutAndTriedAgain)
{
    QTemporaryDir dir;
    recorder rec;
    ASSERT_TRUE(rec.store.open(dir.path() + "/events.sqlite")) << rec.store.lastError().toStdString();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rec.record());
    // Another session (a report writer's, an administrator's) holds the change rows locked.
    pgConnection holder;
    QString why;
    std::vector<std::pair<QByteArray, QByteArray>> superuser;
    for (const QString& kv : server().superuserConninfo("vistrel").split(' '))
        superuser.emplace_back(kv.section('=', 0, 0).toUtf8(), kv.section('=', 1).toUtf8());
    ASSERT_TRUE(holder.open(superuser, 20000, {}, why)) << why.toStdString();
    ASSERT_TRUE(holder.exec("BEGIN; LOCK TABLE vistrel.changes IN ACCESS EXCLUSIVE MODE", why)) << why.toStdString();

    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerNorth);
    s.localFile = rec.store.path();
    s.site = "north";
    s.poller = "locked-out";
    s.intervalMs = 20;
    s.statementTimeoutMs = 1000;
    pgHistoryShipper shipper(s);
    std::vector<pgHistoryShipper::progress> rounds;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                     [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
    shipper.start();
    // The rounds end, failed, while the lock stays: the shipper is never stalled by it.
    ASSERT_TRUE(waitUntil([&] { return rounds.size() >= 2; }, 60000));
    for (const pgHistoryShipper::progress& p : rounds) {
        EXPECT_TRUE(p.error.contains("statement timeout")) << p.error.toStdString();
        EXPECT_EQ(p.changesWritten, 0);
    }
    // The lock let go: the same rows go in, once.
    ASSERT_TRUE(holder.exec("ROLLBACK", why)) << why.toStdString();
    const qint64 local = rec.one("SELECT MAX(rowid) FROM history").toLongLong();
    ASSERT_TRUE(waitUntil(
        [&] { return rounds.back().error.isEmpty() && rounds.back().caughtUp && rounds.back().changesDone == local; },
        60000))
        << rounds.back().error.toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE poller = (SELECT id FROM vistrel.pollers WHERE name = "
                  "'locked-out')"),
              rec.one("SELECT count(*) FROM history"));
    shipper.stop();
}

// A round whose copy the server breaks off part-way, at a row it refuses or by ending the
// session, leaves nothing of the round in the database and moves no mark; once the server
// takes the rows, the rounds go in whole, each row once.
TEST(historyShipper, aCopyTheServerBreaksOffPartWayLeavesNothingAndGoesInWholeLater)
{
    const struct {
        const char* how;
        const char* poller;
        const char* said;
    } cases[] = {
        {"refuse", "copy-refused", "the server refuses this row"},
        {"end", "copy-ended", "terminating connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        copyBreak breaking;
        ASSERT_EQ(breaking.error, "");
        ASSERT_EQ(breaking.arm(c.how), "");
        QTemporaryDir dir;
        recorder rec;
        ASSERT_TRUE(rec.store.open(dir.path() + "/events.sqlite")) << rec.store.lastError().toStdString();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(rec.record());
        pgHistoryShipper::settings s;
        s.connectionFile = connectionFile(dir, pollerNorth);
        s.localFile = rec.store.path();
        s.site = "north";
        s.poller = c.poller;
        s.intervalMs = 20;
        pgHistoryShipper shipper(s);
        std::vector<pgHistoryShipper::progress> rounds;
        QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                         [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
        shipper.start();
        ASSERT_TRUE(waitUntil([&] { return rounds.size() >= 3; }, 60000));
        for (const pgHistoryShipper::progress& p : rounds) {
            EXPECT_TRUE(p.error.contains(c.said)) << p.error.toStdString();
            EXPECT_EQ(p.changesWritten + p.eventsWritten, 0);
        }
        const QByteArray poller = "(SELECT id FROM vistrel.pollers WHERE name = '" + QByteArray(c.poller) + "')";
        for (const char* table : {"changes", "days", "events"})
            EXPECT_EQ(sql("SELECT count(*) FROM vistrel." + QByteArray(table) + " WHERE poller = " + poller), "0")
                << table;
        EXPECT_EQ(sql("SELECT coalesce(max(changes_done + events_done), 0) FROM vistrel.pollers WHERE name = '" +
                      QByteArray(c.poller) + "'"),
                  "0");

        ASSERT_EQ(breaking.arm(""), "");
        const qint64 local = rec.one("SELECT MAX(rowid) FROM history").toLongLong();
        ASSERT_TRUE(waitUntil(
            [&] {
                return rounds.back().error.isEmpty() && rounds.back().caughtUp && rounds.back().changesDone == local;
            },
            60000))
            << rounds.back().error.toStdString();
        shipper.stop();
        EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE poller = " + poller),
                  rec.one("SELECT count(*) FROM history"));
        EXPECT_EQ(sql("SELECT count(*) FROM vistrel.events WHERE poller = " + poller),
                  rec.one("SELECT count(*) FROM events"));
    }
}

TEST(historyShipper, aSiteAddedWhileItWaitsIsWrittenOnceThere)
{
    // The poller starts before the administrator has made its site: each round says so,
    // and once the site is made (and the login let use it) the rounds go through.
    QTemporaryDir dir;
    recorder rec;
    ASSERT_TRUE(rec.store.open(dir.path() + "/events.sqlite")) << rec.store.lastError().toStdString();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rec.record());
    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerNorth);
    s.localFile = rec.store.path();
    s.site = "west";
    s.poller = "before-its-site";
    s.intervalMs = 20;
    pgHistoryShipper shipper(s);
    std::vector<pgHistoryShipper::progress> rounds;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                     [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
    shipper.start();
    ASSERT_TRUE(waitUntil([&] { return rounds.size() >= 3; }, 60000));
    for (const pgHistoryShipper::progress& p : rounds)
        EXPECT_TRUE(p.error.contains("the site \"west\" is not in the database")) << p.error.toStdString();
    ASSERT_EQ(sql("INSERT INTO vistrel.sites (name) VALUES ('west'); INSERT INTO vistrel.site_access (member, site, "
                  "role) SELECT 'poller-north', id, 'poller' FROM vistrel.sites WHERE name = 'west'"),
              "");
    const qint64 local = rec.one("SELECT MAX(rowid) FROM history").toLongLong();
    ASSERT_TRUE(waitUntil(
        [&] { return rounds.back().error.isEmpty() && rounds.back().caughtUp && rounds.back().changesDone == local; },
        60000))
        << rounds.back().error.toStdString();
    shipper.stop();
}

// The local file damaged (not a database at all): each round says the file and why, the
// database gets nothing, and the shipper goes on. The file made anew in its place (the
// damaged one moved aside, the recorder starting a new one) is read, not the old one the
// shipper had open.
TEST(historyShipper, aLocalFileThatCannotBeReadIsSaidEachRoundAndOneMadeAnewIsTaken)
{
    QTemporaryDir dir;
    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerNorth);
    s.localFile = dir.path() + "/events.sqlite";
    s.site = "north";
    s.poller = "damaged-local";
    s.intervalMs = 20;
    {
        QFile damaged(s.localFile);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
    }
    pgHistoryShipper shipper(s);
    std::vector<pgHistoryShipper::progress> rounds;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone,
                     [&](const pgHistoryShipper::progress& p) { rounds.push_back(p); });
    shipper.start();
    ASSERT_TRUE(waitUntil([&] { return rounds.size() >= 3; }, 60000));
    for (const pgHistoryShipper::progress& p : rounds) {
        EXPECT_TRUE(p.error.startsWith(s.localFile + ": ")) << p.error.toStdString();
        EXPECT_FALSE(p.caughtUp);
    }
    ASSERT_TRUE(QFile::rename(s.localFile, s.localFile + ".damaged"));
    recorder r;
    ASSERT_TRUE(r.store.open(s.localFile)) << r.store.lastError().toStdString();
    ASSERT_TRUE(r.record());
    const QString changes = "SELECT count(*) FROM vistrel.changes WHERE poller = (SELECT id FROM vistrel.pollers WHERE "
                            "name = 'damaged-local')";
    ASSERT_TRUE(
        waitUntil([&] { return sql(changes.toUtf8()) != "0" && !rounds.empty() && rounds.back().caughtUp; }, 60000))
        << (rounds.empty() ? std::string() : rounds.back().error.toStdString());
    EXPECT_EQ(rounds.back().error, "");
    shipper.stop();
}
