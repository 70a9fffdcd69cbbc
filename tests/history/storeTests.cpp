// The store's writes and reads on the real server, as the logins make-database.sh made:
// rows written twice are the same rows, each login keeps to its site and its rights, and
// retention drops whole months.
#include "historyDb.h"

#include "history/pgHistoryReader.h"
#include "history/pgHistoryStore.h"

#include <QDateTime>

#include <memory>
#include <thread>
#include <vector>

using namespace historytest;

namespace {

qint64 ms(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }

historyChange change(const char* host, const char* iso, historySeries s, qint64 value, const QString& text = {})
{
    return historyChange{ms(iso), QString::fromLatin1(host), s, value, text};
}

eventRecord event(qint64 id, const char* host, const char* opened, const char* cleared = nullptr)
{
    eventRecord e;
    e.id = id;
    e.host = QString::fromLatin1(host);
    e.kind = QStringLiteral("Lamp failure");
    e.roomName = QStringLiteral("Room ") + e.host;
    e.detail = QStringLiteral("detail\twith\\tabs\nand lines");
    e.opened = QDateTime::fromMSecsSinceEpoch(ms(opened), Qt::UTC);
    if (cleared) e.cleared = QDateTime::fromMSecsSinceEpoch(ms(cleared), Qt::UTC);
    return e;
}

// A store opened as the login for its site and a poller of a name of the test's own.
struct openStore {
    openStore(const login& who, const QString& site, const QString& poller)
    {
        pgConnectionFile f;
        error = f.read(connectionFile(dir, who));
        if (error.isEmpty()) error = store.open(f, site, poller);
    }
    QTemporaryDir dir;
    pgHistoryStore store;
    QString error;
};

// A room's history as a console's window is handed it: read by a viewer's login of the
// site through the console's reader.
roomHistory asAConsoleReads(const login& who, const QString& site, const QString& host, qint64 fromMs, qint64 toMs)
{
    QTemporaryDir dir;
    pgConnectionFile f;
    pgHistoryReader reader;
    QString error = f.read(connectionFile(dir, who));
    if (error.isEmpty()) error = reader.open(f, site);
    if (!error.isEmpty()) {
        roomHistory h;
        h.available = false;
        h.error = error;
        return h;
    }
    return reader.room(host, fromMs, toMs);
}

QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

} // namespace

// The same batch goes through write twice, and the rows and marks are then counted by this
// poller's name. A second round that changes an event and a day must update the existing rows
// rather than add new ones.
TEST(historyStore, aRoundWrittenTwiceIsTheSameRows)
{
    openStore s(pollerNorth, "north", "idem");
    ASSERT_EQ(s.error, "");
    pgHistoryBatch b;
    // Five changes go in, but the two b.example reach changes share a time and series, so four
    // rows are expected; the a.example power and input at 11:00 are different series and both
    // stay.
    b.changes = {change("a.example", "2026-05-01T10:00:00Z", historySeries::power, 0),
                 change("a.example", "2026-05-01T11:00:00Z", historySeries::power, 4),
                 change("a.example", "2026-05-01T11:00:00Z", historySeries::input, 0, "HDMI 1\twith a tab"),
                 // Of two changes at one time the one recorded last holds, as in the local store.
                 change("b.example", "2026-05-02T08:00:00Z", historySeries::reach, 2),
                 change("b.example", "2026-05-02T08:00:00Z", historySeries::reach, 3)};
    // The fields run host, the day's start, on_ms, out_ms and lamp_hours, the order the later read
    // compares as "7200000|60000|1201".
    b.days = {{"a.example", ms("2026-05-01T00:00:00Z"), 3600000, 0, 1200}};
    b.events = {event(1, "a.example", "2026-05-01T10:30:00Z")};
    // These counts end up in the poller's own row (changes_done, events_done), whatever rows were
    // kept.
    b.changesDone = 5;
    b.eventsDone = 1;
    ASSERT_EQ(s.store.write(b), "");
    // The second identical write must leave every count below as it was after the first.
    ASSERT_EQ(s.store.write(b), "");
    // This subquery text is spliced into each statement, so the checks see only the rows written
    // under the poller name "idem".
    const QByteArray poller = "(SELECT id FROM vistrel.pollers WHERE name = 'idem')";
    // The expected 4 is five changes minus the duplicate at 08:00.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE poller = " + poller), "4");
    // The later of the two duplicates (value 3) is the one kept, not the first (2).
    EXPECT_EQ(sql("SELECT value FROM vistrel.changes c JOIN vistrel.rooms r ON r.id = c.room WHERE r.host = "
                  "'b.example' AND poller = " +
                  poller),
              "3");
    // Columns come back joined by "|", so this reads as one day row whose on_ms sums to 3600000.
    EXPECT_EQ(sql("SELECT count(*), sum(on_ms) FROM vistrel.days WHERE poller = " + poller), "1|3600000");
    EXPECT_EQ(sql("SELECT count(*), count(cleared) FROM vistrel.events WHERE poller = " + poller), "1|0");
    EXPECT_EQ(sql("SELECT changes_done, events_done FROM vistrel.pollers WHERE name = 'idem'"), "5|1");
    // Event 1 has no cleared time yet, so the store reports it as open.
    EXPECT_TRUE(s.store.openEvents().contains(1));

    // The event clears, a day grows: the rows change in place.
    pgHistoryBatch later;
    // Same id, now with a cleared time: the event row must be updated, so the counts become "1|1",
    // not two rows.
    later.events = {event(1, "a.example", "2026-05-01T10:30:00Z", "2026-05-01T12:00:00Z")};
    later.days = {{"a.example", ms("2026-05-01T00:00:00Z"), 7200000, 60000, 1201}};
    later.changesDone = 5;
    later.eventsDone = 1;
    // This batch has no changes and repeats the done marks 5 and 1.
    ASSERT_EQ(s.store.write(later), "");
    EXPECT_EQ(sql("SELECT count(*), count(cleared) FROM vistrel.events WHERE poller = " + poller), "1|1");
    EXPECT_EQ(sql("SELECT on_ms, out_ms, lamp_hours FROM vistrel.days WHERE poller = " + poller), "7200000|60000|1201");
    EXPECT_FALSE(s.store.openEvents().contains(1));
    // The text is compared byte for byte: the tab, the literal backslash-t and the newline must
    // all come back unchanged.
    EXPECT_EQ(sql("SELECT detail FROM vistrel.events WHERE poller = " + poller + " AND id = 1"),
              "detail\twith\\tabs\nand lines");

    // Read back as a console will: the room's points in time order, texts as written.
    const roomHistory a =
        asAConsoleReads(viewerNorth, "north", "a.example", ms("2026-05-01T00:00:00Z"), ms("2026-05-02T00:00:00Z"));
    // The window runs from 2026-05-01 00:00 to 2026-05-02 00:00. Both power points fall inside it
    // and must come back in time order.
    ASSERT_TRUE(a.available) << a.error.toStdString();
    ASSERT_EQ(a.power.size(), 2u);
    EXPECT_EQ(a.power[0].atMs, ms("2026-05-01T10:00:00Z"));
    EXPECT_EQ(a.power[1].atMs, ms("2026-05-01T11:00:00Z"));
    EXPECT_EQ(a.power[1].value, 4);
    ASSERT_EQ(a.input.size(), 1u);
    EXPECT_EQ(a.input[0].text, "HDMI 1\twith a tab");
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0].detail, "detail\twith\\tabs\nand lines");
    // A host the database has never seen is still available, just empty; absence is not an error.
    const roomHistory never = asAConsoleReads(viewerNorth, "north", "never.example", 0, ms("2030-01-01T00:00:00Z"));
    ASSERT_TRUE(never.available) << never.error.toStdString();
    EXPECT_TRUE(never.power.empty() && never.events.empty());
}

TEST(historyStore, aViewerOpensItToReadItsSitesRoomsOnly)
{
    {
        // The writer lives in its own block, so its store is gone before the viewer reads.
        openStore poller(pollerNorth, "north", "for-viewer");
        ASSERT_EQ(poller.error, "");
        pgHistoryBatch b;
        b.changes = {change("seen.example", "2026-08-01T10:00:00Z", historySeries::power, 3)};
        // Of these four events, only 1 and 2 should be read back: 3 belongs to other.example, and
        // 4 cleared in July, before the August range starts.
        b.events = {event(1, "seen.example", "2026-08-01T09:00:00Z", "2026-08-01T09:30:00Z"),
                    event(2, "seen.example", "2026-08-02T09:00:00Z"), event(3, "other.example", "2026-08-01T09:00:00Z"),
                    event(4, "seen.example", "2026-07-01T09:00:00Z", "2026-07-01T10:00:00Z")};
        ASSERT_EQ(poller.store.write(b), "");
    }
    const roomHistory seen =
        asAConsoleReads(viewerNorth, "north", "seen.example", ms("2026-08-01T00:00:00Z"), ms("2026-09-01T00:00:00Z"));
    ASSERT_TRUE(seen.available) << seen.error.toStdString();
    ASSERT_EQ(seen.power.size(), 1u);
    EXPECT_EQ(seen.power[0].value, 3);
    // The room's events overlapping the range, oldest first, their texts as written.
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].id, 1);
    EXPECT_EQ(seen.events[0].cleared.toMSecsSinceEpoch(), ms("2026-08-01T09:30:00Z"));
    EXPECT_EQ(seen.events[0].detail, "detail\twith\\tabs\nand lines");
    EXPECT_TRUE(seen.events[1].isOpen());
    // A name that would end a literal is only a name no room has.
    const roomHistory odd =
        asAConsoleReads(viewerNorth, "north", "seen.example'; DROP TABLE x; --", 0, ms("2030-01-01T00:00:00Z"));
    // The quote-laden host is matched as an ordinary value, so the read succeeds and finds
    // nothing.
    ASSERT_TRUE(odd.available) << odd.error.toStdString();
    EXPECT_TRUE(odd.events.empty() && odd.power.empty());
    // A viewer login with an empty poller name opens without error, but any write is then refused
    // with the message checked below.
    openStore viewer(viewerNorth, "north", "");
    ASSERT_EQ(viewer.error, "");
    pgHistoryBatch b;
    b.changes = {change("seen.example", "2026-08-01T11:00:00Z", historySeries::power, 0)};
    EXPECT_EQ(viewer.store.write(b), "opened to read: it writes nothing");
    // Another site's viewer reads nothing of north, and may not open it.
    openStore south(viewerSouth, "north", "");
    EXPECT_TRUE(south.error.contains("may not use it")) << south.error.toStdString();
}

TEST(historyStore, rowsTheDatabaseCannotKeepArePassedByNotStalled)
{
    openStore s(pollerNorth, "north", "odd-rows");
    ASSERT_EQ(s.error, "");
    pgHistoryBatch b;
    // Five of these seven are passed by: the time before 1970, the empty host, the 300-character
    // host, series 9 and the 2100 time. The 5000-character alert is kept, cut to 1000 characters.
    b.changes = {change("ok.example", "2026-05-01T10:00:00Z", historySeries::power, 1),
                 historyChange{-5, "ok.example", historySeries::power, 1, {}},               // before 1970
                 historyChange{ms("2026-05-01T10:00:00Z"), "", historySeries::power, 1, {}}, // no host
                 historyChange{ms("2026-05-01T10:00:00Z"), QString(300, 'h'), historySeries::power, 1, {}},
                 historyChange{ms("2026-05-01T10:00:00Z"), "ok.example", historySeries(9), 1, {}},
                 change("ok.example", "2026-05-01T10:00:00Z", historySeries::alert, 1, QString(5000, 'x')),
                 // A clock past the kept time: 2100 and after.
                 historyChange{ms("2100-01-01T00:00:00Z"), "ok.example", historySeries::power, 1, {}}};
    // The first day is kept but held to one day: on_ms -5 becomes 0, and out_ms becomes 86400000.
    // The 1969 and 2100 days are passed by.
    b.days = {{"ok.example", ms("2026-05-01T00:00:00Z"), -5, 999999999999, std::nullopt},
              {"ok.example", ms("1969-12-31T00:00:00Z"), 1000, 0, std::nullopt},
              {"ok.example", ms("2100-01-01T00:00:00Z"), 1000, 0, std::nullopt}};
    // Event 1 is kept; events 2 and 3 fall outside the kept time and are passed by.
    b.events = {event(1, "ok.example", "2026-05-01T10:00:00Z"), event(2, "ok.example", "1969-12-31T23:59:59Z"),
                event(3, "ok.example", "2100-01-01T00:00:00Z")};
    // The audit entry sits in 2100, so it is passed by as well.
    auditEntry late;
    late.id = 1;
    late.at = QDateTime::fromMSecsSinceEpoch(ms("2100-01-01T00:00:00Z"), Qt::UTC);
    late.author = "lead";
    late.action = "Power On";
    b.audit = {late};
    b.changesDone = 7;
    b.eventsDone = 3;
    b.auditDone = 1;
    qint64 skipped = 0;
    ASSERT_EQ(s.store.write(b, &skipped), "");
    // The expected 10 adds up as five changes, two days, two events and the one audit entry.
    EXPECT_EQ(skipped, 10);
    // Passed by, not waited for: the marks go past them.
    EXPECT_EQ(sql("SELECT changes_done, events_done, audit_done FROM vistrel.pollers WHERE name = 'odd-rows'"),
              "7|3|1");
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.events WHERE poller = (SELECT id FROM vistrel.pollers WHERE name = "
                  "'odd-rows')"),
              "1");
    EXPECT_EQ(sql("SELECT count(*), max(length(text)) FROM vistrel.changes WHERE poller = (SELECT id FROM "
                  "vistrel.pollers WHERE name = 'odd-rows')"),
              "2|1000");
    // No more than a day holds.
    EXPECT_EQ(sql("SELECT on_ms, out_ms FROM vistrel.days WHERE poller = (SELECT id FROM vistrel.pollers WHERE name = "
                  "'odd-rows')"),
              "0|86400000");
}

TEST(historyRoles, eachLoginKeepsToItsSiteAndItsRights)
{
    // Rows of both sites, written by their own pollers.
    {
        // Both stores are closed at the end of the block, before the checks connect as other
        // logins.
        openStore north(pollerNorth, "north", "roles-n"), south(pollerSouth, "south", "roles-s");
        ASSERT_EQ(north.error, "");
        ASSERT_EQ(south.error, "");
        pgHistoryBatch b;
        b.changes = {change("n-roles.example", "2026-06-01T10:00:00Z", historySeries::power, 4)};
        ASSERT_EQ(north.store.write(b), "");
        b.changes = {change("s-roles.example", "2026-06-01T10:00:00Z", historySeries::power, 4)};
        ASSERT_EQ(south.store.write(b), "");
        // A poller opening another site's store is refused.
        openStore wrong(pollerNorth, "south", "roles-n");
        EXPECT_TRUE(wrong.error.contains("the site \"south\" is not in the database, or the login poller-north may not "
                                         "use it"))
            << wrong.error.toStdString();
    }
    // The south room and north poller ids are fetched as text and spliced into statements as
    // literals, so the north poller can aim a row at the south site.
    const QByteArray southSite = "(SELECT id FROM vistrel.sites WHERE name = 'south')";
    const QByteArray southRoom = sql("SELECT id FROM vistrel.rooms WHERE host = 's-roles.example'");
    const QByteArray northPoller = sql("SELECT id FROM vistrel.pollers WHERE name = 'roles-n'");
    // A non-empty refused means the statement must fail with an error containing that fragment. An
    // empty refused means it must run, and rows is the first column of its result joined by
    // commas.
    const struct {
        const char* what;
        login who;
        QByteArray statement;
        const char* refused; // "" when it runs; then the rows it reads
        const char* rows;
    } cases[] = {
        {"a viewer reads its site", viewerNorth,
         "SELECT r.host FROM vistrel.changes c JOIN vistrel.rooms r ON r.id = "
         "c.room WHERE r.host LIKE '%-roles.example'",
         "", "n-roles.example"},
        {"an operator reads its site", operatorNorth,
         "SELECT host FROM vistrel.rooms WHERE host LIKE '%-roles.example'", "", "n-roles.example"},
        {"a south viewer reads south only", viewerSouth,
         "SELECT host FROM vistrel.rooms WHERE host LIKE '%-roles.example'", "", "s-roles.example"},
        {"a viewer knows its own sites", viewerNorth, "SELECT name FROM vistrel.sites", "", "north"},
        {"a viewer writes no change", viewerNorth,
         "INSERT INTO vistrel.changes (site, poller, room, series, at, value) SELECT site, id, 1, 0, now(), 1 FROM "
         "vistrel.pollers LIMIT 1",
         "permission denied for table changes", ""},
        {"a viewer numbers no room", viewerNorth,
         "INSERT INTO vistrel.rooms (site, host) VALUES ((SELECT id FROM vistrel.sites), 'v.example')",
         "permission denied for table rooms", ""},
        {"an operator changes no event", operatorNorth, "UPDATE vistrel.events SET detail = ''",
         "permission denied for table events", ""},
        {"a viewer makes no month", viewerNorth, "SELECT vistrel.make_months(ARRAY[date '2026-01-01'])",
         "permission denied for function make_months", ""},
        {"a viewer does not read who may use which site", viewerNorth, "SELECT * FROM vistrel.site_access",
         "permission denied for table site_access", ""},
        {"a poller writes no row of another site", pollerNorth,
         "INSERT INTO vistrel.changes (site, poller, room, series, at, value) VALUES (" + southSite + ", " +
             northPoller + ", " + southRoom + ", 0, '2026-06-01T12:00:00Z', 1)",
         "violates row-level security policy", ""},
        {"a poller numbers no room of another site", pollerNorth,
         "INSERT INTO vistrel.rooms (site, host) VALUES (" + southSite + ", 'x.example')",
         "violates row-level security policy", ""},
        {"a poller does not see another site's rows", pollerNorth,
         "UPDATE vistrel.changes SET value = 0 WHERE room = " + southRoom + " RETURNING value", "", ""},
        {"a poller deletes nothing", pollerNorth, "DELETE FROM vistrel.changes", "permission denied for table changes",
         ""},
        {"a poller drops no month", pollerNorth, "SELECT vistrel.drop_months_before(date '2100-01-01')",
         "permission denied for function drop_months_before", ""},
        {"a poller does not reach the partitions", pollerNorth, "SELECT count(*) FROM vistrel_part.changes_2026_06",
         "permission denied for schema vistrel_part", ""},
        {"a poller gives itself no site", pollerNorth, "INSERT INTO vistrel.site_access VALUES ('poller-north', 2)",
         "permission denied for table site_access", ""},
    };
    // Each case gets a fresh connection as its login. The update of the south room by the north
    // poller runs but returns no rows, and the south value must still read 4 afterwards.
    for (const auto& c : cases) {
        pgConnection conn;
        QString why;
        ASSERT_TRUE(connectAs(conn, c.who, why)) << why.toStdString();
        const auto r = conn.query(c.statement, {}, why);
        // Only the first character is tested, to tell an empty fragment from a real one.
        if (*c.refused) {
            EXPECT_FALSE(r.has_value()) << c.what;
            EXPECT_TRUE(why.contains(c.refused)) << c.what << ": " << why.toStdString();
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.what << ": " << why.toStdString();
        QStringList rows;
        // Only column 0 of each row is collected, matching the one-column statements above.
        for (int i = 0; i < r->rows(); ++i) rows << QString::fromUtf8(r->value(i, 0));
        EXPECT_EQ(rows.join(','), c.rows) << c.what;
    }
    // The south row is as the south poller wrote it.
    EXPECT_EQ(sql("SELECT value FROM vistrel.changes WHERE room = " + southRoom), "4");
}

TEST(historyRetention, dropsWholeMonthsAndKeepsTheRest)
{
    openStore s(pollerSouth, "south", "retention");
    ASSERT_EQ(s.error, "");
    pgHistoryBatch b;
    // These three changes fall in January, February and March 2021, the day in February and the
    // event in January.
    b.changes = {change("r.example", "2021-01-31T23:59:59Z", historySeries::power, 1),
                 change("r.example", "2021-02-15T00:00:00Z", historySeries::power, 4),
                 change("r.example", "2021-03-01T00:00:00Z", historySeries::power, 1)};
    b.days = {{"r.example", ms("2021-02-15T00:00:00Z"), 1000, 0, std::nullopt}};
    b.events = {event(7, "r.example", "2021-01-20T00:00:00Z", "2021-01-21T00:00:00Z")};
    ASSERT_EQ(s.store.write(b), "");
    // The expected 9 matches three tables (changes, days, events) times three months. The one
    // write made each of the three tables' partitions for January, February and March.
    EXPECT_EQ(sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'vistrel_part' AND tablename LIKE '%2021%'"), "9");
    QByteArray out;
    // With a cutoff of 2021-03-10, January and February go whole; March stays even though part of
    // it lies before the cutoff.
    ASSERT_EQ(historyDbTool({"drop-months-before", "2021-03-10", "--role", "vistrel_owner"}, &out), "");
    EXPECT_EQ(out.trimmed(), "6 partitions dropped");
    EXPECT_EQ(sql("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = "
                  "'vistrel_part' AND tablename LIKE '%2021%'"),
              "changes_2021_03,days_2021_03,events_2021_03");
    // Only the March change is left; the January and February rows went with their partitions.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes c JOIN vistrel.rooms r ON r.id = c.room WHERE r.host = "
                  "'r.example'"),
              "1");
    // The store writes on into months it made before (it makes them again when gone).
    b.changes = {change("r.example", "2021-02-16T00:00:00Z", historySeries::power, 0)};
    // With days and events cleared, the batch holds just one February change, aimed at a month
    // whose partitions were dropped.
    b.days.clear();
    b.events.clear();
    // The next write goes through a newly opened store under the same poller name.
    s.store.close();
    openStore again(pollerSouth, "south", "retention");
    ASSERT_EQ(again.store.write(b), "");
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes c JOIN vistrel.rooms r ON r.id = c.room WHERE r.host = "
                  "'r.example'"),
              "2");
}

TEST(historyStore, pollersWritingIntoNewMonthsAtOnceNeverDeadlock)
{
    // Five pollers' rounds at the same time, each bringing rooms new to the database and a
    // month no partition holds yet: one poller makes the month while another, its rooms
    // numbered, waits to write into it.
    constexpr int pollers = 5, rounds = 12;
    // Each store sits behind a pointer, so it stays in place while its thread writes through it.
    std::vector<std::unique_ptr<openStore>> stores;
    for (int p = 0; p < pollers; ++p) {
        stores.push_back(std::make_unique<openStore>(pollerNorth, "north", QStringLiteral("at-once-%1").arg(p)));
        ASSERT_EQ(stores.back()->error, "");
    }
    // Each thread writes only its own slot, and the slots are read only after every join.
    std::vector<QString> errors(pollers);
    std::vector<std::thread> threads;
    for (int p = 0; p < pollers; ++p)
        threads.emplace_back([&, p] {
            // A poller stops at its first failed write, so the error reported is the first one.
            for (int r = 0; r < rounds && errors[size_t(p)].isEmpty(); ++r) {
                // Months no other test writes, within the ten years a poller keeps.
                const QDateTime month(QDate(2022, 1, 1).addMonths(r), QTime(12, 0), Qt::UTC);
                pgHistoryBatch b;
                // Each change has its own host name, so every round brings twenty rooms new to the
                // database, their times one millisecond apart.
                for (int k = 0; k < 20; ++k)
                    b.changes.push_back({month.toMSecsSinceEpoch() + k,
                                         QStringLiteral("at-once-%1-%2-%3.example").arg(p).arg(r).arg(k),
                                         historySeries::power,
                                         4,
                                         {}});
                b.days.push_back({b.changes.front().host,
                                  QDateTime(month.date(), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(), 3600000, 0,
                                  std::nullopt});
                // The mark grows by 20 per round: 20, 40, … up to 240 after the twelfth.
                b.changesDone = (r + 1) * 20;
                errors[size_t(p)] = stores[size_t(p)]->store.write(b);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int p = 0; p < pollers; ++p) EXPECT_EQ(errors[size_t(p)], "") << "poller " << p;
    // The expected total is 5 × 12 × 20 = 1200 rows, all dated within 2022.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.changes WHERE at >= '2022-01-01' AND at < '2023-01-01'"),
              QByteArray::number(pollers * rounds * 20));
}
