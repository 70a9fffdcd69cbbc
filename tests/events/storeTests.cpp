// The store: a private WAL file with a versioned schema that migrates forward, batched
// writes, pruning, and a damaged, locked or newer file reported once without stopping.
#include "events/eventCenter.h"
#include "events/eventRecorder.h"
#include "events/eventStore.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// A second connection to the file, as another program would open it.
struct rawDb {
    explicit rawDb(const QString& path, const QString& name = "raw")
        : name(name)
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
    const eventRecorder::loaded got = rec.start(path(), 90, 100);
    ASSERT_TRUE(got.ok) << got.error.toStdString();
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

TEST_F(eventStoreTest, aDamagedOrLockedFileIsReportedOnceAndTheEventsGoOn)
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
        QSignalSpy failed(&center, &eventCenter::storeFailed);
        center.start(path());
        ASSERT_EQ(failed.count(), 1);
        EXPECT_TRUE(failed.at(0).at(0).toString().contains("damaged")) << failed.at(0).at(0).toString().toStdString();
        ASSERT_EQ(center.openCount(), 1); // the program's own event tells it
        EXPECT_EQ(center.events().back().kind, "Event store unavailable");
        // Events go on in memory.
        center.openProgramEvent("Connection worker lost", "test");
        EXPECT_EQ(center.openCount(), 2);
        testsupport::waitUntil([] { return false; }, 1500);
        EXPECT_EQ(failed.count(), 1);
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage); // never replaced
    f.close();
    QFile::remove(path());

    // Locked by another program for longer than the store waits.
    eventCenter center;
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    center.start(path());
    ASSERT_EQ(failed.count(), 0);
    rawDb raw(path(), "locker");
    ASSERT_TRUE(raw.exec("BEGIN EXCLUSIVE"));
    center.openProgramEvent("Connection worker lost", "one");
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("locked")) << failed.at(0).at(0).toString().toStdString();
    center.closeProgramEvent("Connection worker lost");
    center.openProgramEvent("E-mail could not be sent", "two");
    testsupport::waitUntil([] { return false; }, 3000);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(center.openCount(), 2); // the store's own event and the mail's
    raw.exec("ROLLBACK");
}

TEST_F(eventStoreTest, aFileWhoseEventsCannotBeReadIsDamagedNotAnEmptyHistory)
{
    // A file of the current schema whose table lacks a column: its open event cannot be read.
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
        ASSERT_EQ(failed.count(), 1);
        EXPECT_TRUE(failed.at(0).at(0).toString().contains("damaged")) << failed.at(0).at(0).toString().toStdString();
        EXPECT_EQ(center.events().back().kind, "Event store unavailable");
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}
