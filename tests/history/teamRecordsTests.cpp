// The team's acknowledgements and maintenance windows in its database: the rules the server
// keeps whoever writes (the author is the login, a viewer writes nothing, a site sees its
// own), their news on LISTEN/NOTIFY, an acknowledgement's end with its event's clearing,
// and pgTeamRecords carrying them between two consoles' logins, across a server that goes
// away and comes back.
#include "historyDb.h"

#include "events/eventCenter.h"
#include "history/pgHistoryStore.h"
#include "history/pgTeamRecords.h"
#include "history/pgTeamRows.h"
#include "tests/support/waitUntil.h"

#include <QSignalSpy>

#include <libpq-fe.h>
#include <poll.h>

using namespace historytest;
using testsupport::waitUntil;

namespace {

// Must match the name pollerRows opens its store under, because insertAck finds the poller's row
// by this name.
const QString poller = QStringLiteral("ack-poller");

// Runs a statement against the vistrel database and returns its trimmed output, or the error text
// if it failed, so callers compare to "" for a statement that succeeds with no output.
QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// Builds an event whose host and room come from its id: id 3 gives host "ack-3.example" and room
// "Room ack-3.example". It opened ten minutes ago and is cleared now only when asked.
eventRecord openEvent(qint64 id, bool cleared = false)
{
    eventRecord e;
    e.id = id;
    e.host = QStringLiteral("ack-%1.example").arg(id);
    e.kind = QStringLiteral("Lamp failure");
    e.roomName = QStringLiteral("Room ") + e.host;
    e.opened = QDateTime::currentDateTimeUtc().addSecs(-600);
    if (cleared) e.cleared = QDateTime::currentDateTimeUtc();
    return e;
}

// The poller's rows: its events 1 to 4 open.
struct pollerRows {
    // Each step runs only if the one before left error empty, so error holds the first failure and
    // the tests assert it is "" before relying on events 1 to 4.
    pollerRows()
    {
        pgConnectionFile f;
        error = f.read(connectionFile(dir, pollerNorth));
        if (error.isEmpty()) error = store.open(f, "north", poller);
        if (!error.isEmpty()) return;
        pgHistoryBatch b;
        for (qint64 id = 1; id <= 4; ++id) b.events.push_back(openEvent(id));
        b.eventsDone = 4;
        error = store.write(b);
    }
    // Writes the event again with a clearing time, which is what should drop its acknowledgement
    // on the server; returns the store's error text, empty on success.
    QString clear(qint64 id)
    {
        pgHistoryBatch b;
        b.events = {openEvent(id, true)};
        b.events[0].opened = QDateTime::currentDateTimeUtc().addSecs(-600);
        b.eventsDone = 4;
        return store.write(b);
    }
    // Holds the connection file the constructor writes for the poller's login.
    QTemporaryDir dir;
    pgHistoryStore store;
    QString error;
};

// A notification heard on a listening connection within ms; its payload.
QByteArray heard(pgConnection& c, int ms)
{
    // Polls until the deadline: PQconsumeInput takes in what arrived and PQnotifies hands over one
    // queued notice. The payload is copied before PQfreemem, and poll waits up to 100 ms on the
    // socket so the loop does not spin. Returns empty on timeout, so a missing notice fails its
    // EXPECT rather than hanging the test.
    QDeadlineTimer dl(ms);
    while (!dl.hasExpired()) {
        PQconsumeInput(c.handle());
        if (PGnotify* n = PQnotifies(c.handle())) {
            QByteArray payload(n->extra);
            PQfreemem(n);
            return payload;
        }
        pollfd p{PQsocket(c.handle()), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
    return {};
}

// Forges both the author ('mallory') and the time (the year 2000), with $1 as the event id; site
// and poller come from the poller's row. The tests expect the server to put the login and now() in
// their place.
const QByteArray insertAck =
    "INSERT INTO vistrel.acks (site, poller, event, author, at, comment) SELECT p.site, p.id, $1::bigint, 'mallory', "
    "timestamptz '2000-01-01', 'on it' FROM vistrel.pollers p WHERE p.name = 'ack-poller'";

} // namespace

TEST(teamAcks, theServerNamesTheLoginAndKeepsViewersAndOtherSitesOut)
{
    // Emptying acks first makes every count and notice below come from this test alone.
    pollerRows rows;
    ASSERT_EQ(rows.error, "");
    ASSERT_EQ(sql("DELETE FROM vistrel.acks"), "");
    // The listener is its own viewer connection, so it hears notices for changes made on the other
    // logins.
    pgConnection op, viewer, south, listener;
    QString why;
    ASSERT_TRUE(connectAs(op, operatorNorth, why)) << why.toStdString();
    ASSERT_TRUE(connectAs(viewer, viewerNorth, why)) << why.toStdString();
    ASSERT_TRUE(connectAs(south, viewerSouth, why)) << why.toStdString();
    ASSERT_TRUE(connectAs(listener, viewerNorth, why)) << why.toStdString();
    // LISTEN comes before any write so that the first notice is not missed.
    ASSERT_TRUE(listener.exec("LISTEN vistrel_team", why)) << why.toStdString();

    // A forged author and time: the server's own stand.
    ASSERT_TRUE(op.query(insertAck, {"1"}, why)) << why.toStdString();
    // The output joins columns with '|' and prints booleans as t; the expected row shows the login
    // as author and a time within the last minute.
    EXPECT_EQ(sql("SELECT author, at > now() - interval '1 minute', comment FROM vistrel.acks WHERE event = 1"),
              "operator-north|t|on it");
    // Payloads read "<site> <what>", here north's acknowledgements.
    EXPECT_EQ(heard(listener, 10000), "north acks");
    // Nor can a change make it another's.
    ASSERT_TRUE(op.query("UPDATE vistrel.acks SET comment = 'still on it' WHERE event = 1", {}, why))
        << why.toStdString();
    // Changing the author is refused while changing the comment was taken, and the comment's
    // change is told too.
    EXPECT_FALSE(op.query("UPDATE vistrel.acks SET author = 'mallory' WHERE event = 1", {}, why));
    EXPECT_EQ(sql("SELECT author, comment FROM vistrel.acks WHERE event = 1"), "operator-north|still on it");
    EXPECT_EQ(heard(listener, 10000), "north acks");

    // A viewer reads them and changes nothing; another site's login sees none.
    const auto seen = viewer.query("SELECT count(*) FROM vistrel.acks", {}, why);
    // The viewer counts the one acknowledgement made above.
    ASSERT_TRUE(seen) << why.toStdString();
    EXPECT_EQ(seen->value(0, 0), "1");
    // A viewer's insert fails with the database's own permission message.
    EXPECT_FALSE(viewer.query(insertAck, {"2"}, why));
    EXPECT_TRUE(why.contains("permission denied")) << why.toStdString();
    EXPECT_FALSE(viewer.query("DELETE FROM vistrel.acks", {}, why));
    // South's login counts none, though north's row exists, so rows are kept to their site.
    const auto elsewhere = south.query("SELECT count(*) FROM vistrel.acks", {}, why);
    ASSERT_TRUE(elsewhere) << why.toStdString();
    EXPECT_EQ(elsewhere->value(0, 0), "0");
    // A comment longer than any the program takes, a time that ends before it began.
    EXPECT_FALSE(op.query("UPDATE vistrel.acks SET comment = repeat('x', 2001) WHERE event = 1", {}, why));
    EXPECT_FALSE(op.query("UPDATE vistrel.acks SET until = now() - interval '1 hour' WHERE event = 1", {}, why));

    // The event clears (the poller's round): its acknowledgement goes, and says so.
    ASSERT_TRUE(op.query(insertAck, {"2"}, why)) << why.toStdString();
    EXPECT_EQ(heard(listener, 10000), "north acks");
    ASSERT_EQ(rows.clear(2), "");
    EXPECT_EQ(sql("SELECT event FROM vistrel.acks ORDER BY event"), "1");
    EXPECT_EQ(heard(listener, 10000), "north acks");
}

TEST(teamAcks, recordsCarryThemBetweenConsolesAndComeBackWithTheServer)
{
    pollerRows rows;
    ASSERT_EQ(rows.error, "");
    ASSERT_EQ(sql("DELETE FROM vistrel.acks"), "");
    QTemporaryDir dir;
    // retryMs of 100 lets both records reconnect soon after the server returns.
    pgTeamRecords mine({.connectionFile = connectionFile(dir, operatorNorth), .site = "north", .retryMs = 100});
    pgTeamRecords theirs({.connectionFile = connectionFile(dir, viewerNorth), .site = "north", .retryMs = 100});
    std::vector<teamAck> shown;
    // Each acksRead carries the whole list, so shown is replaced, not appended to.
    QObject::connect(&theirs, &pgTeamRecords::acksRead, [&](const std::vector<teamAck>& a) { shown = a; });
    QSignalSpy refused(&theirs, &pgTeamRecords::refused);
    // The login's name before it is in.
    EXPECT_EQ(mine.author(), "operator-north");
    mine.start();
    theirs.start();
    // Waiting for a first read on theirs means later changes to shown come from the
    // acknowledgements below.
    ASSERT_TRUE(waitUntil([&] { return mine.isReachable() && theirs.isReachable() && theirs.reads() > 0; }, 30000));

    teamAck a;
    a.poller = poller;
    a.event = 3;
    a.comment = QStringLiteral("Facilities called\tat 9");
    // The second argument is hours: 2 gives an until 7200 s after at (checked below ±1 s), and 0
    // gives no until.
    mine.acknowledge({a}, 2);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }, 10000));
    EXPECT_EQ(shown[0].poller, poller);
    EXPECT_EQ(shown[0].event, 3);
    EXPECT_EQ(shown[0].by, "operator-north");
    // The tab sent in the comment comes back as a space.
    EXPECT_EQ(shown[0].comment, "Facilities called at 9");
    ASSERT_TRUE(shown[0].until.isValid());
    EXPECT_NEAR(shown[0].at.secsTo(shown[0].until), 2 * 3600, 1);

    // A viewer's login asks: the database refuses it, and it is said.
    theirs.acknowledge({a}, 0);
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }, 10000));
    EXPECT_TRUE(refused[0][0].toString().contains("permission denied")) << refused[0][0].toString().toStdString();
    // An event of a poller the database does not know: refused, nothing made.
    teamAck unknown = a;
    unknown.poller = QStringLiteral("no-such-poller");
    QSignalSpy mineRefused(&mine, &pgTeamRecords::refused);
    // An unknown poller's name makes nothing and is named in the refusal.
    mine.acknowledge({unknown}, 0);
    ASSERT_TRUE(waitUntil([&] { return mineRefused.size() == 1; }, 10000));
    EXPECT_TRUE(mineRefused[0][0].toString().contains("no-such-poller"));

    // The server goes and comes back; what was changed meanwhile is read once in again.
    ASSERT_TRUE(server().stop());
    ASSERT_TRUE(waitUntil([&] { return !theirs.isReachable(); }, 20000));
    ASSERT_TRUE(server().start()) << server().errorText().toStdString();
    ASSERT_EQ(sql("DELETE FROM vistrel.acks"), "");
    ASSERT_TRUE(waitUntil([&] { return theirs.isReachable() && mine.isReachable() && shown.empty(); }, 30000));
    // Zero hours leaves until invalid: an acknowledgement without an end.
    mine.acknowledge({a}, 0);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }, 10000));
    EXPECT_FALSE(shown[0].until.isValid());
    mine.removeAcknowledgements({a});
    EXPECT_TRUE(waitUntil([&] { return shown.empty(); }, 10000));
}

TEST(teamWindows, recordsCarryAWindowsChangesBetweenConsolesInTheLoginsName)
{
    ASSERT_EQ(sql("DELETE FROM vistrel.maintenance"), "");
    QTemporaryDir dir;
    // Without retryMs the records' default retry applies.
    pgTeamRecords mine({.connectionFile = connectionFile(dir, operatorNorth), .site = "north"});
    pgTeamRecords theirs({.connectionFile = connectionFile(dir, viewerNorth), .site = "north"});
    std::vector<maintenanceWindow> shown;
    QObject::connect(&theirs, &pgTeamRecords::windowsRead, [&](const std::vector<maintenanceWindow>& w) { shown = w; });
    QSignalSpy refused(&theirs, &pgTeamRecords::refused);
    mine.start();
    theirs.start();
    ASSERT_TRUE(waitUntil([&] { return mine.isReachable() && theirs.windowReads() > 0; }, 30000));
    EXPECT_TRUE(shown.empty());

    maintenanceWindow w;
    w.name = QStringLiteral("Building C works");
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = {"c-101.example", "c-102.example"};
    // A whole-millisecond UTC time, so from and to can be compared exactly after the round trip.
    w.from = QDateTime::fromMSecsSinceEpoch(1790000000000, Qt::UTC);
    w.to = w.from.addDays(3);
    w.comment = QStringLiteral("the electricians");
    w.author = QStringLiteral("mallory"); // the server names the login whatever this says
    // With no id the window is created, and the server gives it an id above zero.
    mine.keepWindow(w);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }, 10000));
    EXPECT_GT(shown[0].id, 0);
    EXPECT_EQ(shown[0].name, w.name);
    EXPECT_EQ(shown[0].hosts, w.hosts);
    EXPECT_EQ(shown[0].from, w.from);
    EXPECT_EQ(shown[0].to, w.to);
    EXPECT_EQ(shown[0].comment, w.comment);
    EXPECT_EQ(shown[0].author, "operator-north");
    // A console that reads fewer hosts' bytes in all than the window holds leaves it out.
    pgTeamRecords small(
        {.connectionFile = connectionFile(dir, viewerNorth), .site = "north", .maxWindowHostsBytes = 20});
    // Starting with one element proves that an empty list was actually emitted rather than never
    // set.
    std::vector<maintenanceWindow> smallShown{maintenanceWindow()};
    QObject::connect(&small, &pgTeamRecords::windowsRead,
                     [&](const std::vector<maintenanceWindow>& w) { smallShown = w; });
    small.start();
    ASSERT_TRUE(waitUntil([&] { return small.windowReads() > 0; }, 30000));
    EXPECT_TRUE(smallShown.empty());

    // Changed to every Saturday and Sunday by the words of the rooms, in Berlin's hours.
    maintenanceWindow weekly = shown[0];
    weekly.rooms = maintenanceWindow::choice::words;
    weekly.words = QStringLiteral("Building C");
    weekly.when = maintenanceWindow::repeat::weekly;
    // Bits 5 and 6 are set; the row checks refuse 128, so only bits 0 to 6 are days.
    weekly.days = 0x60;
    // Start 22:00 (1320) and end 06:00 (360) are taken although the end minute is below the start.
    weekly.startMinute = 22 * 60;
    weekly.endMinute = 6 * 60;
    weekly.timeZone = "Europe/Berlin";
    mine.keepWindow(weekly);
    ASSERT_TRUE(
        waitUntil([&] { return shown.size() == 1 && shown[0].when == maintenanceWindow::repeat::weekly; }, 10000));
    EXPECT_EQ(shown[0].id, weekly.id);
    EXPECT_EQ(shown[0].words, "Building C");
    EXPECT_EQ(shown[0].days, 0x60);
    EXPECT_EQ(shown[0].startMinute, 22 * 60);
    EXPECT_EQ(shown[0].endMinute, 6 * 60);
    EXPECT_EQ(shown[0].timeZone, "Europe/Berlin");

    // A viewer's login changes nothing: refused, and said in words, not the server's. The
    // database told it so at the connection.
    EXPECT_FALSE(theirs.mayChangeWindows());
    EXPECT_TRUE(mine.mayChangeWindows());
    theirs.removeWindow(weekly.id);
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }, 10000));
    // The refusal is in the program's own words, not the database's permission message.
    EXPECT_TRUE(refused[0][0].toString().contains("may only read the maintenance windows"))
        << refused[0][0].toString().toStdString();
    EXPECT_FALSE(refused[0][0].toString().contains("permission denied")) << refused[0][0].toString().toStdString();
    // One the rule does not take is refused before it goes.
    QSignalSpy mineRefused(&mine, &pgTeamRecords::refused);
    // No wait precedes the check: a nameless window is refused at once, without a round trip.
    maintenanceWindow nameless = weekly;
    nameless.name.clear();
    mine.keepWindow(nameless);
    ASSERT_EQ(mineRefused.size(), 1);

    mine.removeWindow(weekly.id);
    EXPECT_TRUE(waitUntil([&] { return shown.empty(); }, 10000));
    // The server's table is empty again, not just the shown list.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.maintenance"), "0");
}

// A poller's center takes its site's windows from the team's database: read before its
// own store has opened, they are not replaced by the store's (which hold none).
TEST(teamWindows, aPollersCenterKeepsTheTeamsWindowsOverItsStores)
{
    ASSERT_EQ(sql("DELETE FROM vistrel.maintenance"), "");
    // The setup login inserts a window for north directly; the next line checks that it took.
    sql("INSERT INTO vistrel.maintenance (site, name, rooms, hosts, repeat, from_at, to_at) SELECT id, 'works', "
        "'hosts', 'c-101.example', 'once', now(), now() + interval '1 day' FROM vistrel.sites WHERE name = 'north'");
    ASSERT_EQ(sql("SELECT count(*) FROM vistrel.maintenance"), "1");
    QTemporaryDir dir;
    eventCenter center;
    pgTeamRecords team({.connectionFile = connectionFile(dir, pollerNorth), .site = "north"});
    // Listening before start lets the first windows read reach the center.
    team.listen(center);
    team.start();
    // The windows arrive before the center's store opens; after it opens they must still be there,
    // not replaced by the store's empty set.
    ASSERT_TRUE(waitUntil([&] { return center.maintenanceWindows().size() == 1; }, 30000));
    QSignalSpy opened(&center.recorder(), &eventRecorder::opened);
    center.start(dir.path() + "/events.sqlite");
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 30000));
    ASSERT_EQ(center.maintenanceWindows().size(), 1u);
    EXPECT_EQ(center.maintenanceWindows()[0].name, "works");
    EXPECT_EQ(sql("DELETE FROM vistrel.maintenance"), "");
}

TEST(teamAcks, rowsAndNoticesOutOfBoundsAreRefused)
{
    using pgCopyText::field;
    // A default field is null, distinct from an empty one: "no author" and "a null author" are
    // separate cases.
    const field none;
    // Ack rows run poller, event, author, at in ms, until in ms or null, comment; each case breaks
    // one rule, such as a 2001-byte comment or a time of 9999999999999 ms.
    const struct {
        const char* what;
        std::vector<field> row;
        bool taken;
    } cases[] = {
        {"a row as the table holds it", {"p", "7", "alice", "1700000000000", none, "on it"}, true},
        {"timed", {"p", "7", "alice", "1700000000000", "1700003600000", ""}, true},
        {"five fields", {"p", "7", "alice", "1700000000000", none}, false},
        {"a poller that is no name", {"p/q", "7", "alice", "1700000000000", none, ""}, false},
        {"no author", {"p", "7", "", "1700000000000", none, ""}, false},
        {"a null author", {"p", "7", none, "1700000000000", none, ""}, false},
        {"an author longer than a login", {"p", "7", QByteArray(64, 'a'), "1700000000000", none, ""}, false},
        {"a negative event", {"p", "-7", "alice", "1700000000000", none, ""}, false},
        {"a time past 2100", {"p", "7", "alice", "9999999999999", none, ""}, false},
        {"until before at", {"p", "7", "alice", "1700000000000", "1600000000000", ""}, false},
        {"a comment too long", {"p", "7", "alice", "1700000000000", none, QByteArray(2001, 'x')}, false},
        {"a comment not UTF-8", {"p", "7", "alice", "1700000000000", none, "\xff\xfe"}, false},
    };
    for (const auto& c : cases) {
        teamAck a;
        QString why;
        EXPECT_EQ(pgTeamRows::ackOf(c.row, a, why), c.taken) << c.what;
        // why is filled exactly when a row is refused.
        EXPECT_EQ(why.isEmpty(), c.taken) << c.what;
    }
    // A good window row; the cases below change index 1 name, 2 choice, 4 hosts (one per line), 5
    // repeat, 7 end, 8 days, 9 a minute, 11 time zone, 13 author.
    const std::vector<field> window{
        "7", "Hall", "hosts", "",      "a.example\nb.example", "once", "1700000000000", "1700003600000", "0", "0",
        "0", "",     "",      "alice", "1700000000000"};
    const struct {
        const char* what;
        int at;
        field value;
        bool taken;
    } windows[] = {
        {"a row as the table holds it", 0, "7", true},
        {"weekly", 5, "weekly", true},
        {"no name", 1, "", false},
        {"an unknown choice", 2, "some", false},
        {"a host with a space", 4, "a.example\nb example", false},
        {"an end before the start", 7, "1600000000000", false},
        {"a day past the week", 8, "128", false},
        {"a minute past the day", 9, "1440", false},
        {"a time zone with a space", 11, "Europe/ Berlin", false},
        {"no author", 13, none, false},
    };
    for (const auto& c : windows) {
        std::vector<field> row = window;
        // Only one field differs from the good row, so a refusal comes from that field; days 128
        // and minute 1440 are each just past the allowed range.
        row[size_t(c.at)] = c.value;
        maintenanceWindow w;
        QString why;
        EXPECT_EQ(pgTeamRows::windowOf(row, w, why), c.taken) << c.what;
        EXPECT_EQ(why.isEmpty(), c.taken) << c.what;
    }
    const struct {
        QByteArray payload;
        const char* site;
        const char* what;
    } notices[] = {
        {"north acks", "north", "acks"},
        {"north", "", ""},
        {"north acks more", "", ""},
        {" acks", "", ""},
        {"no/rth acks", "", ""},
        {"north ACKS", "", ""},
        {QByteArray(300, 'n') + " acks", "", ""},
    };
    for (const auto& n : notices) {
        QString site, what;
        // Only "north acks" is taken. Extra words, a missing site, a slash, capitals and a
        // 300-byte site are refused, and site and what stay empty when a payload is refused.
        EXPECT_EQ(pgTeamRows::noticeOf(n.payload, site, what), *n.site != 0) << n.payload.toStdString();
        EXPECT_EQ(site, n.site);
        EXPECT_EQ(what, n.what);
    }
}
