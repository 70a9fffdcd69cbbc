// The store: a private WAL file with a versioned schema that migrates forward, batched
// writes, pruning, a damaged, locked or newer file reported once without stopping and
// tried again, and what no digest has told yet kept over a restart (a room of the device
// simulator on 127.0.23.45, a real SMTP server on 127.0.23.252).
#include "eventsTestSupport.h"
#include "events/eventCenter.h"
#include "events/eventRecorder.h"
#include "events/eventStore.h"
#include "historystore/historySettings.h"
#include "room/roomCodes.h"
#include "tests/support/smtpServer.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QTemporaryDir>

#include <QDir>

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// A second connection to the file, as another program would open it.
struct rawDb {
    explicit rawDb(const QString& path, const QString& name = "raw") : name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.open();
    }
    ~rawDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    QVariant one(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }
    bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        return q.exec(sql);
    }
    QString name;
};

eventRecord record(qint64 id, const QString& host, const QString& kind, const QDateTime& opened,
                   const QDateTime& cleared = {})
{
    eventRecord e;
    e.id = id;
    e.host = host;
    e.kind = kind;
    e.opened = opened;
    e.cleared = cleared;
    e.roomName = "Room " + QString::number(id);
    e.detail = "detail " + QString::number(id);
    return e;
}

class eventStoreTest : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    QString path() const { return dirs.dataHome() + "/Vistrel/events.sqlite"; }
};

} // namespace

TEST_F(eventStoreTest, theFileIsPrivateInWalModeAtTheCurrentSchemaAndKeepsEverything)
{
    EXPECT_EQ(eventStore::defaultPath(), path());
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1765700000123, Qt::UTC);
    {
        eventStore s;
        ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
        eventRecord program = record(3, QString(), "Connection worker lost", t0.addSecs(7));
        program.roomName = QString();
        ASSERT_TRUE(s.write({{storeOp::insert, program}})) << s.lastError().toStdString();
        ASSERT_TRUE(s.write({{storeOp::insert, record(1, "10.0.0.1", "HTTP Timout", t0)},
                             {storeOp::insert, record(2, "10.0.0.2", "Password required", t0.addSecs(5))},
                             {storeOp::clear, record(1, "", "", {}, t0.addSecs(60))}}));
        EXPECT_EQ(modeOf(path()), mode_t(0600));
        EXPECT_EQ(modeOf(path() + "-wal"), mode_t(0600));
        const std::vector<eventRecord> got = s.load(100);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_TRUE(got[2].isProgramEvent());
        EXPECT_EQ(got[0].id, 1); // oldest first
        EXPECT_EQ(got[0].cleared, t0.addSecs(60));
        EXPECT_EQ(got[1].host, "10.0.0.2");
        EXPECT_EQ(got[1].roomName, "Room 2");
        EXPECT_EQ(got[1].detail, "detail 2");
        EXPECT_EQ(got[1].opened, t0.addSecs(5));
        EXPECT_TRUE(got[1].isOpen());
        EXPECT_EQ(s.maxId(), 3);
    }
    rawDb raw(path());
    EXPECT_EQ(raw.one("PRAGMA journal_mode").toString(), "wal");
    EXPECT_EQ(raw.one("PRAGMA user_version").toInt(), eventStore::schemaVersion);
}

TEST_F(eventStoreTest, anOlderFileMigratesForwardAndANewerOneIsLeftAlone)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        rawDb raw(path());
        ASSERT_TRUE(raw.exec("CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, "
                             "host TEXT NOT NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL)"));
        ASSERT_TRUE(raw.exec("INSERT INTO events (id, opened, host, room, kind) VALUES (7, 1000, '10.0.0.7', 'Hall', "
                             "'Security Loop is open!')"));
        ASSERT_TRUE(raw.exec("PRAGMA user_version=1"));
    }
    {
        eventStore s;
        ASSERT_TRUE(s.open(path())) << s.lastError().toStdString();
        EXPECT_EQ(s.fileVersion(), eventStore::schemaVersion);
        const auto got = s.load(10);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, 7);
        EXPECT_EQ(got[0].kind, "Security Loop is open!");
        EXPECT_TRUE(got[0].detail.isEmpty());
        EXPECT_TRUE(got[0].isOpen());
    }
    {
        rawDb raw(path());
        ASSERT_TRUE(raw.exec("PRAGMA user_version=99"));
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    eventStore s;
    EXPECT_FALSE(s.open(path()));
    EXPECT_TRUE(s.lastError().contains("newer version")) << s.lastError().toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(eventStoreTest, writesAreGatheredIntoOneTransactionASecondAndOldEventsArePruned)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        eventStore s;
        ASSERT_TRUE(s.open(path()));
        ASSERT_TRUE(s.write({{storeOp::insert, record(1, "a", "k", now.addDays(-120), now.addDays(-100))},
                             {storeOp::insert, record(2, "b", "k", now.addDays(-120))}, // open: kept
                             {storeOp::insert, record(3, "c", "k", now.addDays(-20), now.addDays(-10))}}));
    }
    eventRecorder rec;
    eventRecorder::loaded got;
    QObject::connect(&rec, &eventRecorder::opened, [&](const eventRecorder::loaded& g) { got = g; });
    rec.start(path(), 90, 100);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.isWorking(); }, 10000));
    ASSERT_TRUE(got.read);
    ASSERT_EQ(got.events.size(), 2u);
    EXPECT_EQ(got.events[0].id, 2); // oldest first
    EXPECT_EQ(got.events[1].id, 3);
    EXPECT_EQ(got.maxId, 3);

    const int before = rec.transactions();
    for (int i = 0; i < 500; ++i) rec.record({storeOp::insert, record(100 + i, "h", "k", now)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.transactions() == before + 1; }, 5000));
    // The next change waits for its own second.
    rec.record({storeOp::insert, record(1000, "h", "k", now)});
    EXPECT_EQ(rec.transactions(), before + 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rec.transactions() == before + 2; }, 5000));
    rawDb raw(path());
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events").toInt(), 2 + 500 + 1);
}

TEST_F(eventStoreTest, aDamagedFileIsReportedOnceTriedAgainAndNeverChanged)
{
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    const QByteArray garbage = QByteArray("this is no database, but it is somebody's file\n").repeated(200);
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    {
        eventCenter center;
        center.recorder().setRetryMs(100);
        QSignalSpy failed(&center, &eventCenter::storeFailed);
        center.start(path());
        ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
        EXPECT_TRUE(failed.at(0).at(0).toString().contains("damaged")) << failed.at(0).at(0).toString().toStdString();
        ASSERT_EQ(center.openCount(), 1); // the program's own event tells it
        EXPECT_EQ(center.events().back().kind, "Event store unavailable");
        // Events go on in memory; the file is tried again and again, and told of once.
        center.openProgramEvent("Connection worker lost", "test");
        EXPECT_EQ(center.openCount(), 2);
        const int seen = center.recorder().failuresSeen();
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().failuresSeen() >= seen + 2; }, 20000));
        EXPECT_EQ(failed.count(), 1);
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage); // never replaced
}

// Another program holds the write lock of the file in use for longer than the store
// waits: reported once as a lock, tried again, and once the lock is gone the store holds
// every event of the run, the clears made while it was locked included.
TEST_F(eventStoreTest, aStoreLockedWhileInUseIsTriedAgainAndKeepsWhatChangedMeanwhile)
{
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    ASSERT_EQ(failed.count(), 0);
    rawDb raw(path(), "locker");
    ASSERT_TRUE(raw.exec("BEGIN EXCLUSIVE"));
    center.openProgramEvent("Connection worker lost", "one");
    const qint64 lost = center.events().back().id;
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("locked by another program"))
        << failed.at(0).at(0).toString().toStdString();
    EXPECT_FALSE(failed.at(0).at(0).toString().contains("damaged"));
    center.closeProgramEvent("Connection worker lost");
    center.openProgramEvent("E-mail could not be sent", "two");
    const qint64 mail = center.events().back().id;
    testsupport::waitUntil([] { return false; }, 3000); // tried again meanwhile, in vain
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(inUse.count(), 1);
    EXPECT_EQ(center.openCount(), 2); // the store's own event and the mail's

    ASSERT_TRUE(raw.exec("ROLLBACK"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 2; }, 10000));
    EXPECT_EQ(center.openCount(), 1); // the store's own event closed
    EXPECT_EQ(failed.count(), 1);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return raw.one("SELECT COUNT(*) FROM events WHERE cleared IS NOT NULL").toInt() == 2; }, 10000));
    EXPECT_FALSE(raw.one(QString("SELECT cleared FROM events WHERE id = %1").arg(lost)).isNull());
    EXPECT_TRUE(raw.one(QString("SELECT cleared FROM events WHERE id = %1").arg(mail)).isNull());
    EXPECT_EQ(
        raw.one("SELECT kind FROM events WHERE kind = 'Event store unavailable' AND cleared IS NOT NULL").toString(),
        "Event store unavailable");
}

// A disk of its own (a small tmpfs) that fills up while the store is in use: the failure
// is told once, and once room is made the store takes what changed meanwhile.
TEST_F(eventStoreTest, aFullDiskIsTriedAgainAndOnceItHasRoomKeepsTheClearsMadeMeanwhile)
{
    const QString disk = dirs.root() + "/disk";
    QDir().mkpath(disk);
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no small disk of its own here (mount: " << strerror(errno) << ")";
    struct unmount {
        QByteArray at;
        ~unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmountLater{QFile::encodeName(disk)};
    const QString store = disk + "/events.sqlite";
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(store);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));

    {
        QFile filler(disk + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {}
    }
    const QString detail = QString(1000, 'd');
    for (int i = 0; i < 2000; ++i) center.openProgramEvent(QString("kind %1").arg(i), detail);
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("full")) << failed.at(0).at(0).toString().toStdString();
    for (int i = 0; i < 2000; ++i) center.closeProgramEvent(QString("kind %1").arg(i));
    testsupport::waitUntil([] { return false; }, 1000); // tried again meanwhile, in vain
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(inUse.count(), 1);

    ASSERT_TRUE(QFile::remove(disk + "/filler"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 2; }, 10000));
    EXPECT_EQ(center.openCount(), 0);
    center.recorder().flush();
    rawDb raw(store);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind LIKE 'kind %' AND cleared IS NOT NULL").toInt(), 2000);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE cleared IS NULL").toInt(), 0);
}

// The disk fills under a store that holds a long list, and another program keeps it full.
// The events that clear meanwhile are kept, so are those that come and go meanwhile, more
// than the list in memory holds; once room is made the store is back with them all, and
// what it writes then is what changed while it was away, not the whole list again.
TEST_F(eventStoreTest, aStoreBackFromAFullDiskWritesEveryChangeMadeMeanwhileAndOnlyThose)
{
    eventstest::smallDisk disk(dirs.root() + "/disk", "size=24m");
    if (!disk.mounted) GTEST_SKIP() << "no small disk of its own here (mount: " << disk.why << ")";
    const QString store = disk.at + "/events.sqlite";
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(store);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    const QString detail = QString(1000, 'd');
    const int listed = 6000;
    for (int i = 0; i < listed; ++i) {
        center.openProgramEvent(QString("kind %1").arg(i), detail);
        if (i % 200 == 199) center.recorder().flush();
    }
    ASSERT_EQ(failed.count(), 0);

    // Full: the store goes on while its log has room, then fails.
    disk.fill();
    int more = 0;
    for (int round = 0; round < 400 && failed.count() == 0; ++round) {
        for (int i = 0; i < 50; ++i, ++more) center.openProgramEvent(QString("more %1").arg(more), detail);
        center.recorder().flush();
        testsupport::waitUntil([&] { return failed.count() > 0; }, 50);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("full")) << failed.at(0).at(0).toString().toStdString();
    disk.fill(); // what the store let go of is taken too
    const int cleared = 10;
    for (int i = 0; i < cleared; ++i) center.closeProgramEvent(QString("kind %1").arg(i));
    for (int i = 0; i < cleared; ++i) center.closeProgramEvent(QString("more %1").arg(i));
    const int flaps = 16000; // with the list, more than it keeps in memory
    for (int i = 0; i < flaps; ++i) {
        center.openProgramEvent(QString("flap %1").arg(i), "f");
        center.closeProgramEvent(QString("flap %1").arg(i));
    }
    ASSERT_LT(center.events().size(), size_t(listed + more + flaps));
    testsupport::waitUntil([] { return false; }, 1000); // tried again meanwhile, in vain
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(inUse.count(), 1);
    const int unwritten = center.recorder().unwrittenCount();
    EXPECT_GT(unwritten, 2 * cleared + flaps);

    const qint64 writtenBefore = center.recorder().changesWritten();
    disk.makeRoom(8 * 1024 * 1024);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 2; }, 10000));
    EXPECT_EQ(center.recorder().changesWritten() - writtenBefore, unwritten);
    EXPECT_EQ(center.openCount(), listed + more - 2 * cleared);
    EXPECT_EQ(center.recorder().unwrittenCount(), 0);
    rawDb raw(store);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind LIKE 'flap %' AND cleared IS NOT NULL").toInt(), flaps);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind LIKE 'kind %' AND cleared IS NOT NULL").toInt(), cleared);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind LIKE 'kind %' AND cleared IS NULL").toInt(),
              listed - cleared);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind LIKE 'more %' AND cleared IS NOT NULL").toInt(), cleared);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind LIKE 'more %' AND cleared IS NULL").toInt(),
              more - cleared);
    EXPECT_EQ(
        raw.one("SELECT COUNT(*) FROM events WHERE kind = 'Event store unavailable' AND cleared IS NOT NULL").toInt(),
        1);
}

// The program starts on a full disk that holds its store: the store cannot even be read
// then, which is told as the disk's trouble, not as a damaged file; once there is room the
// last run's events are read and this run's, made meanwhile, are kept after them.
TEST_F(eventStoreTest, aStoreOnADiskFullAtTheStartIsNotCalledDamagedAndIsTakenUpOnceThereIsRoom)
{
    eventstest::smallDisk disk(dirs.root() + "/disk", "size=2m");
    if (!disk.mounted) GTEST_SKIP() << "no small disk of its own here (mount: " << disk.why << ")";
    const QString store = disk.at + "/events.sqlite";
    {
        eventStore s;
        ASSERT_TRUE(s.open(store)) << s.lastError().toStdString();
        ASSERT_TRUE(s.write({{storeOp::insert, record(1, "10.0.0.1", "Security Loop is open!",
                                                      QDateTime::currentDateTimeUtc().addSecs(-600))}}));
    }
    disk.fill();
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(store);
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    const QString why = failed.at(0).at(0).toString();
    EXPECT_FALSE(why.contains("damaged")) << why.toStdString();
    EXPECT_TRUE(why.contains("disk is full")) << why.toStdString();
    center.openProgramEvent("Connection worker lost", "one");
    center.closeProgramEvent("Connection worker lost");
    center.openProgramEvent("E-mail could not be sent", "two");

    disk.makeRoom(1024 * 1024);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    EXPECT_EQ(center.openCount(), 2); // the mail's and the loop's of the last run
    center.recorder().flush();
    rawDb raw(store);
    EXPECT_TRUE(raw.one("SELECT cleared FROM events WHERE id = 1").isNull());
    EXPECT_FALSE(raw.one("SELECT cleared FROM events WHERE kind = 'Connection worker lost'").isNull());
    EXPECT_TRUE(raw.one("SELECT cleared FROM events WHERE kind = 'E-mail could not be sent'").isNull());
    EXPECT_FALSE(raw.one("SELECT cleared FROM events WHERE kind = 'Event store unavailable'").isNull());
    EXPECT_EQ(raw.one("SELECT MIN(id) FROM events WHERE id > 1").toInt(), 2); // numbered after the stored one
}

// The program runs for days: each day's prune removes the events cleared longer ago than
// the Alerts' KeepDays, more of them than one batch takes, and the rooms' history older
// than its kept days by the history's clock, while the store goes on taking what the
// program records.
TEST_F(eventStoreTest, theDaysPruneRemovesOldEventsAndHistoryWhileTheProgramRuns)
{
    ASSERT_TRUE(historySettingsKeys::store().putNumber(historySettingsKeys::keepDays, 30));
    constexpr qint64 dayMs = 24 * 3600 * 1000;
    const qint64 later = QDateTime::currentMSecsSinceEpoch();
    qint64 clock = later - 100 * dayMs;
    eventCenter center;
    center.setHistoryClock([&clock] { return clock; });
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int keepDays = center.settings().pruneDays;
    const int old = 2 * eventRecorder::pruneBatch + 1;
    for (int i = 0; i < old; ++i)
        center.recorder().record({storeOp::insert, record(100000 + i, "10.0.0.1", "HTTP Timout",
                                                          now.addDays(-keepDays - 20), now.addDays(-keepDays - 10))});
    center.recorder().record(
        {storeOp::insert, record(99998, "10.0.0.2", "k", now.addDays(-keepDays - 20), now.addDays(-keepDays + 1))});
    center.recorder().record({storeOp::insert, record(99999, "10.0.0.3", "k", now.addDays(-keepDays - 20))});
    const QString a = "10.0.0.1";
    std::vector<historyChange> rows{
        {later - 90 * dayMs, a, historySeries::power, eLampState::On, {}},
        {later - 80 * dayMs, a, historySeries::power, eLampState::Off, {}}, // in force 30 days before `later`
        {later - 80 * dayMs, a, historySeries::alert, 1, "Help Button Pressed!"},
        {later - 79 * dayMs, a, historySeries::alert, 0, "Help Button Pressed!"},
        {later - 10 * dayMs, a, historySeries::power, eLampState::On, {}},
    };
    center.recorder().recordHistory(rows);
    center.recorder().flush();
    rawDb raw(path());
    ASSERT_EQ(raw.one("SELECT COUNT(*) FROM events").toInt(), old + 2);
    ASSERT_EQ(raw.one("SELECT COUNT(*) FROM history").toInt(), 5);

    // A day passes (the timer's pause shortened to seconds, then long again): its prune
    // takes the events cleared long ago, batch by batch; by the history's clock nothing of
    // it is old yet.
    center.recorder().setPruneIntervalMs(3000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().prunes() >= 1; }, 20000));
    center.recorder().setPruneIntervalMs(int(dayMs));
    ASSERT_TRUE(testsupport::waitUntil([&] { return raw.one("SELECT COUNT(*) FROM events").toInt() == 2; }, 20000));
    EXPECT_EQ(center.recorder().prunes(), 1);
    EXPECT_FALSE(raw.one("SELECT id FROM events WHERE id = 99998").isNull());
    EXPECT_FALSE(raw.one("SELECT id FROM events WHERE id = 99999").isNull());
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM history").toInt(), 5);
    center.openProgramEvent("Connection worker lost", "meanwhile");
    center.recorder().flush();
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM events WHERE kind = 'Connection worker lost'").toInt(), 1);

    // Days later by the history's clock: what is older than its kept days goes, save the
    // value in force then.
    clock = later;
    center.recorder().setPruneIntervalMs(100);
    ASSERT_TRUE(testsupport::waitUntil([&] { return raw.one("SELECT COUNT(*) FROM history").toInt() == 2; }, 20000));
    EXPECT_EQ(
        raw.one("SELECT COUNT(*) FROM history WHERE series = " + QString::number(int(historySeries::alert))).toInt(),
        0);
    EXPECT_EQ(raw.one("SELECT MIN(at) FROM history").toLongLong(), later - 80 * dayMs);
}

// A room raises its alarm while the mail server refuses every digest (a wrong password);
// the program ends. Started again on the same file, with the password mended, its first
// digest tells the alarm that opened in the last run.
TEST_F(eventStoreTest, whatNoDigestToldYetIsMailedByTheFirstDigestAfterARestart)
{
    const QString alerting = "127.0.23.45";
    roomsim::roomSimulator sim;
    const int a = sim.addRoom({alerting, 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.update(a, [](roomsim::roomState& st) { st.alerts = 0x1000; });
    testsupport::smtpServer server("127.0.23.252", 2525, "alerts", "the-right-one");
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    alertSettings s;
    s.mailOn = true;
    s.server = "127.0.23.252";
    s.port = 2525;
    s.security = mailSecurity::startTls;
    s.caFile = server.certificatePath();
    s.user = "alerts";
    s.password = "a-wrong-one";
    s.from = "vistrel@rooms.example";
    s.recipients = {"duty@example.org"};
    ASSERT_TRUE(s.save());
    QTemporaryDir logs;
    {
        eventCenter center;
        center.start(path());
        center.setDigestIntervalMs(300);
        eventstest::listedRooms rooms(logs.path());
        center.watchRooms(&rooms.list);
        QSignalSpy done(&center, &eventCenter::mailFinished);
        rooms.add(alerting);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return std::any_of(done.begin(), done.end(),
                                   [](const QList<QVariant>& d) { return !d.at(0).toString().isEmpty(); }) &&
                       std::any_of(center.events().begin(), center.events().end(),
                                   [&](const eventRecord& e) { return e.host == alerting && e.isOpen(); });
            },
            20000));
        for (const QList<QVariant>& d : done) EXPECT_FALSE(d.at(0).toString().isEmpty());
        // The alarm goes on; the program ends before another digest is tried.
        center.watchRooms(nullptr);
    }
    ASSERT_TRUE(server.messages().isEmpty());

    s.password = "the-right-one";
    ASSERT_TRUE(s.save());
    eventCenter again;
    QSignalSpy done(&again, &eventCenter::mailFinished);
    again.start(path());
    again.setDigestIntervalMs(300);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_EQ(done.at(0).at(0).toString(), QString()) << done.at(0).at(0).toString().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    const QString mail = server.messages()[0].body; // as the team reads it
    const qsizetype opened = mail.indexOf("Opened:"), cleared = mail.indexOf("Cleared:"),
                    alarm = mail.indexOf("Security Button Pressed!");
    ASSERT_GE(opened, 0) << mail.toStdString();
    EXPECT_GT(alarm, opened) << mail.toStdString();
    EXPECT_TRUE(cleared < 0 || alarm < cleared) << mail.toStdString(); // still open: told as opened only
    EXPECT_EQ(mail.count("Security Button Pressed!"), 1) << mail.toStdString();
    EXPECT_TRUE(mail.contains(alerting)) << mail.toStdString();
    // Told: a later digest does not tell it again.
    again.openProgramEvent("Connection worker lost", "x");
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 2; }, 20000));
    ASSERT_EQ(server.messages().size(), 2);
    EXPECT_FALSE(server.messages()[1].body.contains("Security Button Pressed!"))
        << server.messages()[1].body.toStdString();
}

TEST_F(eventStoreTest, aFileWhoseEventsCannotBeReadIsDamagedNotAnEmptyHistory)
{
    // A file of the current schema whose table lacks columns: its open event cannot be read.
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        rawDb raw(path());
        ASSERT_TRUE(raw.exec("CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, "
                             "host TEXT NOT NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL)"));
        ASSERT_TRUE(raw.exec("INSERT INTO events (id, opened, host, room, kind) VALUES (7, 1000, '10.0.0.7', 'Hall', "
                             "'Security Loop is open!')"));
        ASSERT_TRUE(raw.exec(QString("PRAGMA user_version=%1").arg(eventStore::schemaVersion)));
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    {
        eventCenter center;
        QSignalSpy failed(&center, &eventCenter::storeFailed);
        center.start(path());
        ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
        EXPECT_TRUE(failed.at(0).at(0).toString().contains("damaged")) << failed.at(0).at(0).toString().toStdString();
        EXPECT_EQ(center.events().back().kind, "Event store unavailable");
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// The events' database opened again in the process (after a full disk, beside the history
// shipper's own connection to it) keeps the locks SQLite holds on it there: a descriptor of
// the file closed outside SQLite drops every POSIX lock of the process on the file, and the
// next reader elsewhere, finding itself last, removes the WAL and its index under the writer.
TEST_F(eventStoreTest, openingTheFileAgainKeepsTheLocksTheProcessHoldsOnIt)
{
    eventStore first;
    ASSERT_TRUE(first.open(path())) << first.lastError().toStdString();
    const QByteArray name = QFile::encodeName(path());
    // Asked from another process: POSIX locks are a process's, and it sees them.
    const auto lockedElsewhere = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_GETLK, &fl) != 0) ::_exit(2);
            ::_exit(fl.l_type == F_UNLCK ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    ASSERT_TRUE(lockedElsewhere()) << "SQLite holds no lock on the open database";
    eventStore second;
    ASSERT_TRUE(second.open(path())) << second.lastError().toStdString();
    EXPECT_TRUE(lockedElsewhere());
}

// An event a team's poller told before the store's events joined the list (which renumbers
// this run's) is still the one its next word changes: told cleared, that one clears.
TEST_F(eventStoreTest, anEventFromElsewhereToldBeforeTheStoreWasReadIsTheOneItsClearingCloses)
{
    const QDateTime opened = QDateTime::currentDateTimeUtc().addSecs(-600);
    {
        eventCenter before;
        before.start(path());
        ASSERT_TRUE(testsupport::waitUntil([&] { return before.recorder().isWorking(); }, 10000));
        for (int i = 1; i <= 3; ++i)
            before.takeEvent("east", i, record(i, QStringLiteral("old%1.example").arg(i), "Lamp failure", opened));
    }
    eventCenter center;
    QSignalSpy read(&center, &eventCenter::storeInUse);
    center.start(path());
    center.takeEvent("west", 1, record(1, "new.example", "Networking error", opened));
    ASSERT_EQ(read.count(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return read.count() == 1; }, 10000));
    center.takeEvent("west", 1, record(1, "new.example", "Networking error", opened, opened.addSecs(60)));
    int openOfNew = 0, openOfOld = 0;
    for (const eventRecord& e : center.events()) {
        if (e.host == "new.example" && e.isOpen()) ++openOfNew;
        if (e.host.startsWith("old") && e.isOpen()) ++openOfOld;
    }
    EXPECT_EQ(openOfNew, 0);
    EXPECT_EQ(openOfOld, 3);
}
