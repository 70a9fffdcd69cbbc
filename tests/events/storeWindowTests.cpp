// The main window and its events store as the operator meets them: a store another
// program locks does not hold the window up, is called locked, and is taken up once the
// lock is gone; a store the program refuses (damaged, newer, a link planted in its place)
// is told in the status bar and as an event and left exactly as it was; the events of
// rooms no longer listed close in one pass over the list.
#include "eventsTestSupport.h"
#include "app/window/frmVistrel.h"
#include "app/events/vistrelEvents.h"
#include "events/eventStore.h"
#include "platform/settingsStore.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"
#include "tests/app/menuItems.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>

#include <algorithm>
#include <optional>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace eventstest;

namespace {

// What a file is on disk, to tell whether anything touched it.
struct fileState {
    bool exists = false, link = false;
    mode_t mode = 0;
    timespec mtime{}, ctime{};
    QByteArray content;
    bool operator==(const fileState& o) const
    {
        return exists == o.exists && link == o.link && mode == o.mode && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
               content == o.content;
    }
};

fileState stateOf(const QString& path)
{
    fileState s;
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0) return s;
    s.exists = true;
    s.link = S_ISLNK(st.st_mode);
    s.mode = st.st_mode & 07777;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    if (!s.link) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) s.content = f.readAll();
    }
    return s;
}

// A second connection to the file, as another program would hold it.
struct otherProgram {
    explicit otherProgram(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.open();
    }
    ~otherProgram()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        return q.exec(sql);
    }
    QVariant one(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    QString name = "otherProgram";
};

eventRecord roomEvent(qint64 id, const QString& host, const QString& kind)
{
    eventRecord e;
    e.id = id;
    e.host = host;
    e.roomName = "Room " + host;
    e.kind = kind;
    e.opened = QDateTime::currentDateTimeUtc().addSecs(-3600);
    return e;
}

struct storeWindow : ::testing::Test {
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    testsupport::fakeModalDialogs modal;
    std::unique_ptr<frmVistrel> w;
    QString store = dirs.dataHome() + "/Vistrel/events.sqlite";

    void SetUp() override
    {
        QDir().mkpath(dirs.root() + "/logs");
        QDir().mkpath(dirs.dataHome() + "/Vistrel");
        platform::saveSetting("Vistrel", "General", "LogPath", dirs.root() + "/logs");
    }
    void TearDown() override { w.reset(); }
    // The events of an earlier run in the store.
    void storeEvents(const std::vector<eventRecord>& events)
    {
        eventStore s;
        ASSERT_TRUE(s.open(store)) << s.lastError().toStdString();
        std::vector<storeOp> ops;
        for (const eventRecord& e : events) ops.push_back({storeOp::insert, e});
        ASSERT_TRUE(s.write(ops)) << s.lastError().toStdString();
    }
    vistrelEvents& start()
    {
        w = std::make_unique<frmVistrel>();
        EXPECT_TRUE(w->startup(cmdLineInfo{}));
        w->show();
        return *vistrelEvents::of(*w);
    }
    QString statusText() const { return w->statusBar()->currentMessage(); }
    static const eventRecord* storeEvent(const eventCenter& c)
    {
        for (auto it = c.events().rbegin(); it != c.events().rend(); ++it)
            if (it->kind == "Event store unavailable") return &*it;
        return nullptr;
    }
};

} // namespace

TEST_F(storeWindow, aStoreAnotherProgramLocksHoldsNothingUpIsCalledLockedAndIsTakenUpOnceReleased)
{
    storeEvents({roomEvent(41, "127.0.23.60", "RS232 cable is disconnected")});
    {
        otherProgram p(store);
        ASSERT_TRUE(p.exec("PRAGMA journal_mode=DELETE")); // a rollback journal: the lock keeps readers out
    }
    ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0644), 0);
    otherProgram locker(store);
    ASSERT_TRUE(locker.exec("BEGIN EXCLUSIVE"));
    const fileState before = stateOf(store);

    w = std::make_unique<frmVistrel>();
    ASSERT_TRUE(w->startup(cmdLineInfo{}));
    // Started while the store still waits for the lock (2 s at least): nothing is told yet.
    EXPECT_TRUE(statusText().isEmpty()) << statusText().toStdString();
    w->show();
    vistrelEvents& ev = *vistrelEvents::of(*w);
    EXPECT_FALSE(ev.center().recorder().isWorking());
    ev.center().recorder().setRetryMs(200);
    QSignalSpy inUse(&ev.center(), &eventCenter::storeInUse);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !statusText().isEmpty(); }, 15000));
    EXPECT_TRUE(
        statusText().startsWith("Events are not kept: " + store + ": the database is locked by another program"))
        << statusText().toStdString();
    EXPECT_FALSE(statusText().contains("damaged"));
    const eventRecord* told = storeEvent(ev.center());
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isOpen());
    EXPECT_TRUE(told->detail.contains("locked by another program")) << told->detail.toStdString();
    EXPECT_EQ(apptest::named<QLabel>(*w, "lblOpenEvents")->text(), "1 open event");
    // Tried again while it is locked: still left exactly as it is.
    const int seen = ev.center().recorder().failuresSeen();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ev.center().recorder().failuresSeen() > seen; }, 20000));
    EXPECT_EQ(inUse.count(), 0);
    EXPECT_TRUE(stateOf(store) == before);

    ASSERT_TRUE(locker.exec("ROLLBACK"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 15000));
    const eventCenter& c = ev.center();
    // The last run's event joined the list (and closed: its room is not listed), this
    // run's events follow it, and the store's own event is closed.
    ASSERT_GE(c.indexOf(41), 0);
    EXPECT_EQ(c.events()[size_t(c.indexOf(41))].host, "127.0.23.60");
    told = storeEvent(c);
    ASSERT_NE(told, nullptr);
    EXPECT_GT(told->id, 41);
    EXPECT_FALSE(told->isOpen());
    EXPECT_EQ(c.openCount(), 0);
    EXPECT_FALSE(apptest::named<QLabel>(*w, "lblOpenEvents")->isVisible());
    // Kept: the store now holds this run's event, and is private to the user.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return locker
                       .one(
                           "SELECT COUNT(*) FROM events WHERE kind = 'Event store unavailable' AND cleared IS NOT NULL")
                       .toInt() == 1;
        },
        10000));
    EXPECT_FALSE(locker.one("SELECT cleared FROM events WHERE id = 41").isNull());
    EXPECT_EQ(stateOf(store).mode, mode_t(0600));
}

// A file the program will not use is told and left as it was: mode, content and times;
// a link is neither followed nor replaced, and a dangling one makes no file.
TEST_F(storeWindow, aStoreTheProgramRefusesIsToldAndLeftExactlyAsItWas)
{
    const QString elsewhere = dirs.root() + "/someone-elses-file";
    const struct {
        const char* name;
        std::function<void(const QString& store, const QString& elsewhere)> make;
        const char* told;
        bool viaLink;
    } cases[] = {
        {"damaged",
         [](const QString& store, const QString&) {
             QFile f(store);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray("SQLite format 3").append('\0').append(QByteArray(4000, 'x')));
         },
         "the database is damaged", false},
        {"newer",
         [](const QString& store, const QString&) {
             otherProgram p(store);
             p.exec("CREATE TABLE events (id INTEGER PRIMARY KEY)");
             p.exec("PRAGMA user_version=99");
         },
         "written by a newer version", false},
        {"link to a file",
         [](const QString& store, const QString& elsewhere) {
             QFile f(elsewhere);
             f.open(QIODevice::WriteOnly);
             f.write("precious lines of another user\n");
             f.close();
             QFile::link(elsewhere, store);
         },
         "a symbolic link", true},
        {"link to an empty file", // SQLite would make a database of it
         [](const QString& store, const QString& elsewhere) {
             QFile f(elsewhere);
             f.open(QIODevice::WriteOnly);
             f.close();
             QFile::link(elsewhere, store);
         },
         "a symbolic link", true},
        {"link to nothing", [](const QString& store, const QString& elsewhere) { QFile::link(elsewhere, store); },
         "a symbolic link", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(store);
        QFile::remove(elsewhere);
        c.make(store, elsewhere);
        ::chmod(QFile::encodeName(c.viaLink ? elsewhere : store).constData(), 0644);
        const fileState atStore = stateOf(store), atTarget = stateOf(elsewhere);
        ASSERT_TRUE(atStore.exists);
        ASSERT_EQ(atStore.link, c.viaLink);

        vistrelEvents& ev = start();
        ev.center().recorder().setRetryMs(100);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !statusText().isEmpty(); }, 15000));
        EXPECT_TRUE(statusText().startsWith("Events are not kept: " + store + ": " + c.told))
            << statusText().toStdString();
        const eventRecord* told = storeEvent(ev.center());
        ASSERT_NE(told, nullptr);
        EXPECT_TRUE(told->isOpen());
        EXPECT_TRUE(apptest::named<QLabel>(*w, "lblOpenEvents")->isVisible());
        EXPECT_EQ(apptest::named<QLabel>(*w, "lblOpenEvents")->text(), "1 open event");
        // Tried again and again meanwhile; the program ends.
        ev.center().openProgramEvent("Connection worker lost", "x");
        const int seen = ev.center().recorder().failuresSeen();
        ASSERT_TRUE(testsupport::waitUntil([&] { return ev.center().recorder().failuresSeen() >= seen + 2; }, 20000));
        w.reset();

        EXPECT_TRUE(stateOf(store) == atStore);
        EXPECT_TRUE(stateOf(elsewhere) == atTarget);
        EXPECT_FALSE(QFile::exists(store + "-wal"));
        EXPECT_FALSE(QFile::exists(store + "-journal"));
        EXPECT_FALSE(QFile::exists(elsewhere + "-wal"));
    }
}

// Ten thousand events of rooms no longer in the list close in one pass at start: the
// window's thread spends a fraction of what one comparison of every event with every
// room gone costs (several seconds).
TEST_F(storeWindow, theEventsOfRoomsNoLongerListedCloseInOnePass)
{
    constexpr int gone = 10000;
    std::vector<eventRecord> events;
    for (int i = 0; i < gone; ++i)
        events.push_back(roomEvent(i + 1, QString("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256),
                                   "Networking error"));
    storeEvents(events);

    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    vistrelEvents& ev = start();
    QSignalSpy inUse(&ev.center(), &eventCenter::storeInUse);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 30000));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_EQ(ev.center().openCount(), 0);
    EXPECT_EQ(int(ev.center().events().size()), gone);
    const double cpu = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 2.0) << "window thread CPU " << cpu << " s";
    std::printf("window thread CPU from start to the store taken up: %.3f s\n", cpu);

    // Kept: every one of them is closed in the store, written off the window's thread.
    w.reset();
    otherProgram p(store);
    EXPECT_EQ(p.one("SELECT COUNT(*) FROM events WHERE cleared IS NULL").toInt(), 0);
}

// Open events survive File > Exit and a start, whichever comes first at the start: the
// store, read first as on a slow start (the list of the last run comes back a slice at a
// time), closes nothing of a room that is merely not in yet; the rooms' first failed polls,
// when another program holds the store until they are in, open events that are the stored
// ones going on. Either way the events go on as they were, the acknowledged one still
// acknowledged (and one acknowledged meanwhile too), and the rooms' polls open no second event.
TEST_F(storeWindow, theOpenEventsOfTheListedRoomsGoOnAfterExitAndAStart)
{
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    platform::saveSetting("Vistrel", "Alerts", "Polls", "1");
    platform::saveSetting("Vistrel", "Alerts", "Notify", "False");
    const QStringList hosts = {"127.0.11.1", "127.0.11.2"}; // nobody answers there
    QDir().mkpath(dirs.root() + "/lists");
    cmdLineInfo cmd;
    cmd.roomList = dirs.root() + "/lists/rooms.mrl";
    {
        QFile f(cmd.roomList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((hosts.join(";0\r\n") + ";0\r\n").toLatin1());
    }
    // Each room's open event, by its number and when it opened.
    const auto openIds = [](const eventCenter& c) {
        QHash<QString, QPair<qint64, QDateTime>> ids;
        for (const eventRecord& e : c.events())
            if (e.isOpen()) ids.insert(e.host, {e.id, e.opened});
        return ids;
    };
    const auto roomEvents = [](const eventCenter& c) {
        return std::count_if(c.events().begin(), c.events().end(),
                             [](const eventRecord& e) { return !e.isProgramEvent(); });
    };

    for (const bool storeFirst : {true, false}) {
        SCOPED_TRACE(storeFirst ? "the store read first" : "the rooms' failed polls first");
        for (const QString& f : QDir(dirs.dataHome() + "/Vistrel").entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(dirs.dataHome() + "/Vistrel/" + f));
        w = std::make_unique<frmVistrel>();
        ASSERT_TRUE(w->startup(cmd));
        w->show();
        eventCenter& first = vistrelEvents::of(*w)->center();
        QSignalSpy firstInUse(&first, &eventCenter::storeInUse);
        ASSERT_TRUE(testsupport::waitUntil([&] { return first.openCount() == 2 && firstInUse.count() == 1; }, 30000))
            << first.openCount();
        const auto before = openIds(first);
        ASSERT_EQ(first.acknowledge({before.value(hosts[0]).first}, "on it", 0), 1);
        ASSERT_TRUE(apptest::click(*w, "mnuExit"));
        w.reset();

        std::optional<otherProgram> locker;
        if (!storeFirst) {
            {
                otherProgram p(store);
                ASSERT_TRUE(p.exec("PRAGMA journal_mode=DELETE")); // a rollback journal: the lock keeps readers out
            }
            locker.emplace(store);
            ASSERT_TRUE(locker->exec("BEGIN EXCLUSIVE"));
        }
        w = std::make_unique<frmVistrel>();
        ASSERT_TRUE(w->startup(cmd));
        eventCenter& again = vistrelEvents::of(*w)->center();
        again.recorder().setRetryMs(200);
        QSignalSpy inUse(&again, &eventCenter::storeInUse);
        pollCounter polls(*w->roomList());
        // The store's events are read before the window's loop has added any room.
        if (storeFirst) again.recorder().flush();
        w->show();
        ASSERT_TRUE(testsupport::waitUntilOpened(*w->roomList()));
        if (!storeFirst) {
            // Each room's failed poll opened an event of this run; one is acknowledged.
            ASSERT_TRUE(testsupport::waitUntil([&] { return roomEvents(again) == 2; }, 30000));
            EXPECT_EQ(inUse.count(), 0);
            const auto mine = openIds(again);
            ASSERT_EQ(again.acknowledge({mine.value(hosts[1]).first}, "meanwhile", 0), 1);
            ASSERT_TRUE(locker->exec("ROLLBACK"));
            locker.reset();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 30000));
        // Two polls of each room since the store was taken up: time for a closed event to open again.
        polls.polls.clear();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return polls.polls.value(hosts[0]) >= 2 && polls.polls.value(hosts[1]) >= 2; }, 30000));
        EXPECT_EQ(openIds(again), before);
        EXPECT_EQ(roomEvents(again), 2);
        EXPECT_EQ(again.openCount(), 2);
        const int acked = again.indexOf(before.value(hosts[0]).first);
        ASSERT_GE(acked, 0);
        EXPECT_TRUE(again.events()[size_t(acked)].isAcknowledged());
        EXPECT_TRUE(again.isHandled(hosts[0]));
        EXPECT_EQ(again.isHandled(hosts[1]), !storeFirst);
        w.reset();
        // Kept so: the store holds the two events open, and nothing of this run's duplicates.
        otherProgram p(store);
        EXPECT_EQ(p.one("SELECT COUNT(*) FROM events WHERE cleared IS NULL AND host <> ''").toInt(), 2);
        EXPECT_EQ(p.one("SELECT COUNT(*) FROM events WHERE host <> ''").toInt(), 2);
        EXPECT_EQ(p.one("SELECT COUNT(*) FROM event_acks").toInt(), storeFirst ? 1 : 2);
    }
}
