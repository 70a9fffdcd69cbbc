// The team's audit trail on the real server, as the logins make-database.sh made: who may
// write which lines (a console in its own name only, a poller its commands' lines), that no
// line is changed, the reads' filters done by the server, the poller's local lines taken
// with their mark (once, and again after the database was away), and the owner's pruning.
#include "historyDb.h"

#include "events/eventStore.h"
#include "history/pgAudit.h"
#include "history/pgHistoryShipper.h"
#include "history/pgHistoryStore.h"
#include "tests/support/waitUntil.h"

#include <QDateTime>
#include <QSignalSpy>

using namespace historytest;
using testsupport::waitUntil;

namespace {

// Runs the statement on the server's vistrel database and gives its trimmed output, whose columns
// come joined by '|' as the expectations below show. On failure it gives the error text instead,
// so a comparison with expected output fails and shows why.
QByteArray sql(const QByteArray& statement)
{
    QByteArray out;
    const QString e = server().runSql(statement, &out, "vistrel");
    return e.isEmpty() ? out.trimmed() : e.toUtf8();
}

// Opens an audit reader or writer as one login: it writes that login's connection file into a
// temporary directory of its own, reads it, then opens for the site. The first failing step's text
// stays in error, so empty means both steps worked. dir is declared first so it exists before the
// constructor uses it, and it lives as long as audit; the copy-break test reopens from it.
struct openAudit {
    openAudit(const login& who, const QString& site)
    {
        pgConnectionFile f;
        error = f.read(connectionFile(dir, who));
        if (error.isEmpty()) error = audit.open(f, site);
    }
    QTemporaryDir dir;
    pgAudit audit;
    QString error;
};

// Builds one audit line; at defaults to now in UTC, and id is left as auditEntry sets it.
auditEntry line(const QString& author, const QString& action, const QString& rooms, const QString& outcome,
                const QDateTime& at = QDateTime::currentDateTimeUtc())
{
    auditEntry e;
    e.at = at;
    e.author = author;
    e.action = action;
    e.rooms = rooms;
    e.outcome = outcome;
    return e;
}

// Keeps just the actions, in the order the read gave them, so a case checks both which lines came
// and their order.
QStringList actions(const std::vector<auditEntry>& lines)
{
    QStringList out;
    for (const auditEntry& e : lines) out << e.action;
    return out;
}

} // namespace

TEST(teamAudit, eachLoginWritesItsOwnLinesAndNobodyChangesOne)
{
    // A console's lines: its login is their author whatever they say, and their time the
    // database's.
    openAudit op(operatorNorth, "north");
    ASSERT_EQ(op.error, "");
    EXPECT_EQ(op.audit.login(), "operator-north");
    // The line claims another author and a time long past; the query below shows the database kept
    // the login as author and writer and set its own time.
    ASSERT_EQ(op.audit.write({line("somebody-else", "rights: Acknowledge until it clears", "a.example: Lamp",
                                   "looked at", QDateTime::fromString("2001-01-01T00:00:00Z", Qt::ISODate))}),
              "");
    // The third column prints 't' only when the stored time is within the last hour, that is, the
    // database's time and not the line's.
    EXPECT_EQ(sql("SELECT author, writer, at > now() - interval '1 hour' FROM vistrel.audit WHERE action = 'rights: "
                  "Acknowledge until it clears'"),
              "operator-north|operator-north|t");
    // A poller's line names the broker user of the command; the poller's row is its own site's.
    {
        QTemporaryDir dir;
        pgConnectionFile f;
        ASSERT_EQ(f.read(connectionFile(dir, pollerNorth)), "");
        pgHistoryStore store;
        ASSERT_EQ(store.open(f, "north", "audit-rights-poller"), "");
        // The line's id is its local number, and auditDone is the mark the batch reaches, here
        // that one line.
        pgHistoryBatch b;
        b.audit = {line("alice", "rights: action 1 PowerON", "b.example", "done")};
        b.audit[0].id = 1;
        b.auditDone = 1;
        ASSERT_EQ(store.write(b), "");
    }
    EXPECT_EQ(sql("SELECT author, writer FROM vistrel.audit WHERE action = 'rights: action 1 PowerON'"),
              "alice|poller-north");

    // Subqueries pasted into the statements, so each case names its site and poller rows by name
    // and not by ids that differ from run to run.
    const QByteArray north = "(SELECT id FROM vistrel.sites WHERE name = 'north')";
    const QByteArray south = "(SELECT id FROM vistrel.sites WHERE name = 'south')";
    const QByteArray pollerRow = "(SELECT id FROM vistrel.pollers WHERE name = 'audit-rights-poller')";
    const struct {
        const char* what;
        login who;
        QByteArray statement;
        // A non-empty refused means the statement must fail with an error containing that text,
        // and rows is then unused; otherwise rows is the first column of each row read, joined by
        // ','.
        const char* refused; // "" when it runs; then the rows it reads
        const char* rows;
    } cases[] = {
        {"a console writes no line in another's name", operatorNorth,
         "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES (" + north +
             ", 'alice', 'forged', '', '')",
         "violates row-level security policy", ""},
        {"a viewer writes no line in another's name either", viewerNorth,
         "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES (" + north +
             ", 'operator-north', 'forged', '', '')",
         "violates row-level security policy", ""},
        {"a console writes no poller's line", operatorNorth,
         "INSERT INTO vistrel.audit (site, author, poller, line, action, rooms, outcome) VALUES (" + north +
             ", 'operator-north', " + pollerRow + ", 99, 'forged', '', '')",
         "violates row-level security policy", ""},
        {"a console names no writer", operatorNorth,
         "INSERT INTO vistrel.audit (site, author, writer, action, rooms, outcome) VALUES (" + north +
             ", 'operator-north', 'alice', 'forged', '', '')",
         "permission denied for table audit", ""},
        {"a console writes no line of another site", viewerSouth,
         "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES (" + north +
             ", 'viewer-south', 'forged', '', '')",
         "violates row-level security policy", ""},
        {"a poller writes no line of another site", pollerSouth,
         "INSERT INTO vistrel.audit (site, author, poller, line, action, rooms, outcome) VALUES (" + north +
             ", 'mallory', " + pollerRow + ", 98, 'forged', '', '')",
         "violates row-level security policy", ""},
        {"a poller writes no line without its poller", pollerNorth,
         "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES (" + north +
             ", 'mallory', 'forged', '', '')",
         "violates row-level security policy", ""},
        {"an operator changes no line", operatorNorth, "UPDATE vistrel.audit SET outcome = 'forged'",
         "permission denied for table audit", ""},
        {"a poller changes no line", pollerNorth, "UPDATE vistrel.audit SET author = 'forged'",
         "permission denied for table audit", ""},
        {"an operator removes no line", operatorNorth, "DELETE FROM vistrel.audit", "permission denied for table audit",
         ""},
        {"a poller removes no line", pollerNorth, "DELETE FROM vistrel.audit", "permission denied for table audit", ""},
        {"nobody but the owner prunes", operatorNorth, "SELECT vistrel.prune_audit(now(), 10)",
         "permission denied for function prune_audit", ""},
        {"an action is never empty", operatorNorth,
         "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES (" + north +
             ", 'operator-north', '', '', '')",
         "violates check constraint", ""},
        {"an outcome is bounded", operatorNorth,
         "INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES (" + north +
             ", 'operator-north', 'long', '', repeat('x', 10001))",
         "violates check constraint", ""},
        {"a viewer reads its site's lines", viewerNorth,
         "SELECT author FROM vistrel.audit WHERE action LIKE 'rights: %' ORDER BY author", "", "alice,operator-north"},
        {"another site's viewer reads none of them", viewerSouth,
         "SELECT author FROM vistrel.audit WHERE action LIKE 'rights: %'", "", ""},
        {"forged lines were none", viewerNorth, "SELECT count(*) FROM vistrel.audit WHERE action = 'forged'", "", "0"},
    };
    for (const auto& c : cases) {
        // A connection of its own for each case, so each statement runs as that case's login and
        // nothing carries over from a refused one.
        pgConnection conn;
        QString why;
        ASSERT_TRUE(connectAs(conn, c.who, why)) << why.toStdString();
        const auto r = conn.query(c.statement, {}, why);
        // The refusal text is tested for being non-empty by its first character.
        if (*c.refused) {
            EXPECT_FALSE(r.has_value()) << c.what;
            EXPECT_TRUE(why.contains(c.refused)) << c.what << ": " << why.toStdString();
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.what << ": " << why.toStdString();
        QStringList rows;
        for (int i = 0; i < r->rows(); ++i) rows << QString::fromUtf8(r->value(i, 0));
        EXPECT_EQ(rows.join(','), c.rows) << c.what;
    }
    // None of the refused UPDATEs or DELETEs reached the poller's line: its outcome is still the
    // one it was written with.
    EXPECT_EQ(sql("SELECT outcome FROM vistrel.audit WHERE action = 'rights: action 1 PowerON'"), "done");
}

TEST(teamAudit, theServerFiltersTheLinesByUserRoomAndTime)
{
    openAudit op(operatorNorth, "north");
    ASSERT_EQ(op.error, "");
    // Lines of the poller at known times, in the names of two broker users.
    const QDateTime t0 = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);
    {
        QTemporaryDir dir;
        pgConnectionFile f;
        ASSERT_EQ(f.read(connectionFile(dir, pollerNorth)), "");
        pgHistoryStore store;
        ASSERT_EQ(store.open(f, "north", "audit-filter-poller"), "");
        pgHistoryBatch b;
        const struct {
            const char* author;
            const char* action;
            const char* rooms;
            // Minutes after t0, so the five lines lie ten minutes apart within one hour.
            int minutes;
        } lines[] = {
            {"alice", "filter 1", "hall-1.example", 0},  {"bob", "filter 2", "HALL-2.example", 10},
            {"alice", "filter 3", "lab_1.example", 20},  {"alice", "filter 4", "lab%1.example", 30},
            {"carol", "filter 5", "Hall-3.example", 40},
        };
        for (const auto& l : lines) {
            b.audit.push_back(line(QString::fromLatin1(l.author), QString::fromLatin1(l.action),
                                   QString::fromLatin1(l.rooms), "done", t0.addSecs(l.minutes * 60)));
            // Local line numbers 1 to 5, in order; auditDone then marks all five as sent.
            b.audit.back().id = qint64(b.audit.size());
        }
        b.auditDone = qint64(b.audit.size());
        ASSERT_EQ(store.write(b), "");
    }
    // Both bounds are milliseconds since the epoch, as auditQuery takes them: the hour from t0.
    const qint64 from = t0.toMSecsSinceEpoch(), to = t0.addSecs(3600).toMSecsSinceEpoch();
    const struct {
        const char* what;
        auditQuery q;
        // Case notes: 'hall' matches hall-1, HALL-2 and Hall-3 ignoring case; the edge case's
        // window of 10 to 30 minutes keeps filter 2 at 10 and filter 4 at 30, so both bounds are
        // inclusive; a limit of 2 keeps the two newest, filter 5 and filter 4.
        QStringList shown; // newest first
    } cases[] = {
        {"every line of the hour",
         {"", "", from, to, 100},
         {"filter 5", "filter 4", "filter 3", "filter 2", "filter 1"}},
        {"one user exactly", {"alice", "", from, to, 100}, {"filter 4", "filter 3", "filter 1"}},
        {"a user's name is no pattern", {"ali%", "", from, to, 100}, {}},
        {"a part of the rooms without regard to case",
         {"", "hall", from, to, 100},
         {"filter 5", "filter 2", "filter 1"}},
        {"'_' is itself", {"", "lab_", from, to, 100}, {"filter 3"}},
        {"'%' is itself", {"", "b%1", from, to, 100}, {"filter 4"}},
        {"a quote in the room is a quote", {"", "x'); DROP TABLE vistrel.audit; --", from, to, 100}, {}},
        {"the time's edges, both in",
         {"", "", t0.addSecs(600).toMSecsSinceEpoch(), t0.addSecs(1800).toMSecsSinceEpoch(), 100},
         {"filter 4", "filter 3", "filter 2"}},
        {"the newest of them", {"", "", from, to, 2}, {"filter 5", "filter 4"}},
        {"never more than a read takes",
         {"", "", from, to, 1000000},
         {"filter 5", "filter 4", "filter 3", "filter 2", "filter 1"}},
    };
    for (const auto& c : cases) {
        std::vector<auditEntry> got;
        ASSERT_EQ(op.audit.read(c.q, got), "") << c.what;
        EXPECT_EQ(actions(got), c.shown) << c.what;
    }
    // One line's every field back as written: the second line of the batch, at ten minutes, so at
    // is t0 plus 600 seconds.
    std::vector<auditEntry> got;
    ASSERT_EQ(op.audit.read({"bob", "", from, to, 10}, got), "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].author, "bob");
    EXPECT_EQ(got[0].rooms, "HALL-2.example");
    EXPECT_EQ(got[0].outcome, "done");
    EXPECT_EQ(got[0].at, t0.addSecs(600));
    // Another site's viewer reads none of these.
    openAudit south(viewerSouth, "south");
    ASSERT_EQ(south.error, "");
    ASSERT_EQ(south.audit.read({"", "", from, to, 100}, got), "");
    EXPECT_TRUE(got.empty());
    // All five lines remain, so the quote-laden filter ran as data and removed nothing.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.audit WHERE action LIKE 'filter %'"), "5");
}

// A line's texts as the table keeps them: bounded in bytes, cut at a character's edge.
TEST(teamAudit, aLinesTextsAreKeptWithinTheirBounds)
{
    openAudit op(operatorNorth, "north");
    ASSERT_EQ(op.error, "");
    // Each repeat adds three bytes, so a cut that kept part of a character would show as a byte
    // count that is not a multiple of three.
    const QString euro = QString(QChar(0x20ac)); // three bytes of UTF-8
    // Every text is far past its bound: the rooms are 120000 bytes, and the outcome holds a
    // control byte after its 'a'.
    auditEntry e = line("x", "bounds " + euro.repeated(400), euro.repeated(40000), "a\x01" + euro.repeated(5000));
    ASSERT_EQ(op.audit.write({e}), "");
    std::vector<auditEntry> got;
    ASSERT_EQ(op.audit.read({"operator-north", "", 0, QDateTime::currentMSecsSinceEpoch() + 60000, 1}, got), "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].action.startsWith("bounds "));
    EXPECT_LE(got[0].action.toUtf8().size(), pgAuditRows::maxActionBytes);
    // Rooms made only of three-byte characters are cut to the largest whole number of characters
    // within the bound: for a bound of 1000 bytes that would be 999.
    EXPECT_EQ(got[0].rooms.toUtf8().size(), pgAuditRows::maxRoomsBytes / 3 * 3);
    // The control byte comes back as a space, as this check expects.
    EXPECT_TRUE(got[0].outcome.startsWith("a " + euro));
    EXPECT_LE(got[0].outcome.toUtf8().size(), pgAuditRows::maxOutcomeBytes);
}

// The poller's local lines reach the database with their mark: once, the database stopped
// and started again meanwhile, and a local file made anew sends its lines as new ones.
TEST(teamAudit, aPollersLocalLinesAreTakenPastTheirMarkOnce)
{
    QTemporaryDir dir;
    const QString local = dir.path() + "/events.db";
    eventStore store;
    ASSERT_TRUE(store.open(local)) << store.lastError().toStdString();
    const QDateTime t0 = QDateTime::fromString("2026-04-02T08:00:00Z", Qt::ISODate);
    // Adds n lines numbered from 'from': the author cycles through three users by i % 3, odd lines
    // succeed and even ones fail, and each line's time is t0 plus i seconds. Every action is
    // distinct, so a line sent twice would show as a count above the distinct count.
    auto add = [&](int n, int from) {
        std::vector<auditEntry> lines;
        for (int i = from; i < from + n; ++i)
            lines.push_back(line("user" + QString::number(i % 3), QStringLiteral("ship %1").arg(i), "s.example",
                                 i % 2 ? "done" : "failed: The transfer failed.", t0.addSecs(i)));
        return store.writeAudit(lines);
    };
    ASSERT_TRUE(add(30, 0));

    pgHistoryShipper::settings s;
    s.connectionFile = connectionFile(dir, pollerNorth);
    s.localFile = local;
    s.site = "north";
    s.poller = "audit-ship-poller";
    s.intervalMs = 100;
    // With 7 lines a batch, the first 30 lines take five rounds: four of 7 and one of 2.
    s.batchRows = 7; // a few rounds
    pgHistoryShipper shipper(s);
    qint64 done = 0;
    // done follows the mark of the last round without an error; a failed round leaves it where it
    // was.
    QObject::connect(&shipper, &pgHistoryShipper::roundDone, [&](const pgHistoryShipper::progress& p) {
        if (p.error.isEmpty()) done = p.auditDone;
    });
    shipper.start();
    // Counts all lines of this poller and its distinct actions; the two being equal means no line
    // arrived twice.
    const QByteArray count = "SELECT count(*), count(DISTINCT action) FROM vistrel.audit a JOIN vistrel.pollers p ON "
                             "p.id = a.poller WHERE p.name = 'audit-ship-poller'";
    ASSERT_TRUE(waitUntil([&] { return done == 30; }, 60000));
    EXPECT_EQ(sql(count), "30|30");
    EXPECT_EQ(sql("SELECT author, outcome, writer, (extract(epoch FROM at) * 1000)::bigint FROM vistrel.audit WHERE "
                  "action = 'ship 7'"),
              "user1|done|poller-north|" + QByteArray::number(t0.addSecs(7).toMSecsSinceEpoch()));

    // Away: the lines wait in the local file, and come once it is back.
    ASSERT_TRUE(server().stop());
    // Ten more lines, 30 to 39, written locally while the server is down.
    ASSERT_TRUE(add(10, 30));
    QSignalSpy reach(&shipper, &pgHistoryShipper::reachChanged);
    // Waits until the shipper reports that its reach changed, so it has met the stopped server
    // before the server returns.
    ASSERT_TRUE(waitUntil([&] { return !reach.isEmpty(); }, 60000));
    ASSERT_TRUE(server().start()) << server().errorText().toStdString();
    // The mark reaches 40 only after the ten waiting lines went in, and the count below shows each
    // went in once.
    ASSERT_TRUE(waitUntil([&] { return done == 40; }, 90000));
    EXPECT_EQ(sql(count), "40|40");
    shipper.stop();

    // A local file made anew numbers its lines from 1 again: new lines, none lost.
    store.close();
    QFile::remove(local);
    QFile::remove(local + "-wal");
    QFile::remove(local + "-shm");
    ASSERT_TRUE(store.open(local)) << store.lastError().toStdString();
    // Three lines with new actions, 100 to 102, which the new file numbers from 1 again.
    ASSERT_TRUE(add(3, 100));
    pgHistoryShipper again(s);
    QObject::connect(&again, &pgHistoryShipper::roundDone, [&](const pgHistoryShipper::progress& p) {
        if (p.error.isEmpty()) done = p.auditDone;
    });
    again.start();
    // The new shipper's mark counts the new file's lines: 3, not past the 40 of before.
    ASSERT_TRUE(waitUntil([&] { return done == 3; }, 60000));
    EXPECT_EQ(sql(count), "43|43");
}

TEST(teamAudit, theOwnerPrunesTheLinesPastTheirKeptDays)
{
    // Lines of a year and more ago and of today.
    ASSERT_EQ(sql("INSERT INTO vistrel.pollers (site, name) SELECT id, 'audit-prune-poller' FROM vistrel.sites WHERE "
                  "name = 'north'; INSERT INTO vistrel.audit (site, at, author, poller, line, action, rooms, outcome) "
                  "SELECT p.site, now() - (CASE WHEN g <= 12 THEN 400 ELSE 364 END) * interval '1 day', 'old', p.id, "
                  "g, CASE WHEN g <= 12 THEN 'prune old' ELSE 'prune kept' END, '', '' FROM vistrel.pollers p, "
                  "generate_series(1, 15) g WHERE p.name = 'audit-prune-poller'; SELECT 1"),
              "1");
    QByteArray out;
    // Pruning past 365 days removes the 12 older lines and keeps the 3 younger ones.
    ASSERT_EQ(historyDbTool({"prune-audit", "365", "--role", "vistrel_owner"}, &out), "");
    EXPECT_TRUE(out.startsWith("12 audit lines removed")) << out.toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.audit WHERE action = 'prune old'"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.audit WHERE action = 'prune kept'"), "3");
    // Days out of bounds are refused.
    for (const char* days : {"0", "3651", "x"}) EXPECT_NE(historyDbTool({"prune-audit", days}, &out), "") << days;
}

// A viewer's login that writes hundreds of lines with the longest room lists a line keeps
// does not blind View > Audit...: a read that would bring more than it holds ends with the
// newest lines instead of failing.
TEST(teamAudit, aReadBeyondWhatItHoldsGivesTheNewestLinesInsteadOfFailing)
{
    openAudit viewer(viewerSouth, "south");
    ASSERT_EQ(viewer.error, "");
    // One byte per character, so each line's rooms are exactly at their bound.
    const QString rooms(pgAuditRows::maxRoomsBytes, 'r');
    // Enough lines that their rooms alone exceed what one read holds, with 20 to spare.
    const int lines = int(pgAudit::maxReadBytes / pgAuditRows::maxRoomsBytes) + 20;
    for (int done = 0; done < lines;) {
        std::vector<auditEntry> batch;
        for (int k = 0; k < 50 && done < lines; ++k, ++done)
            batch.push_back(line("x", QStringLiteral("flood %1").arg(done), rooms, "done"));
        ASSERT_EQ(viewer.audit.write(batch), "");
    }
    // A reader of its own, so the read below starts on a fresh connection.
    openAudit reader(viewerSouth, "south");
    ASSERT_EQ(reader.error, "");
    std::vector<auditEntry> got;
    bool cut = false;
    // cut reports the read was ended early; it must still succeed with an empty error.
    ASSERT_EQ(reader.audit.read({"", "", 0, QDateTime::currentMSecsSinceEpoch() + 60000, pgAudit::maxRows}, got, &cut),
              "");
    EXPECT_TRUE(cut);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), size_t(lines));
    // The first line given is the newest: the last one written, numbered lines - 1.
    EXPECT_EQ(got.front().action, QStringLiteral("flood %1").arg(lines - 1));
    // The connection is still of use.
    ASSERT_EQ(reader.audit.read({"", "", 0, QDateTime::currentMSecsSinceEpoch() + 60000, 1}, got), "");
    EXPECT_EQ(got.size(), 1u);
    // These lines are not rolled back, so they are removed here; the count after the delete must
    // be zero.
    EXPECT_EQ(sql("DELETE FROM vistrel.audit WHERE action LIKE 'flood %'; SELECT count(*) FROM vistrel.audit WHERE "
                  "action LIKE 'flood %'"),
              "0");
}

// A viewer's login that writes line upon line cannot push a poller's lines out of the newest a
// reader takes: the database takes at most pgAudit::linesPerLoginADay of a login's console
// lines in a day, however it sends them, and refuses a statement beyond that whole; another
// login's lines still go in.
TEST(teamAudit, aLoginsLinesAreBoundedADaySoAPollersLinesStayAmongTheNewest)
{
    // A login of its own, made for this test, so its day's count starts at zero.
    const login flooder{"viewer-flood", "flood's secret"};
    QByteArray out;
    ASSERT_EQ(makeDatabase({"south", "viewer:viewer-flood"}, QByteArray(flooder.password) + "\n", &out), "")
        << out.data();
    // The poller's line goes in as the superuser with an explicit poller row, so it is not a
    // console line and not counted against a login.
    ASSERT_EQ(sql("INSERT INTO vistrel.pollers (site, name) SELECT id, 'audit-rate-poller' FROM vistrel.sites WHERE "
                  "name = 'south'; INSERT INTO vistrel.audit (site, author, poller, line, action, rooms, outcome) "
                  "SELECT p.site, 'alice', p.id, 1, 'rate: Lock', 'h.example', 'done' FROM vistrel.pollers p WHERE "
                  "p.name = 'audit-rate-poller'; SELECT 1"),
              "1");
    openAudit flood(flooder, "south");
    ASSERT_EQ(flood.error, "");
    QString refused;
    // Batches of 500 until one is refused. With a day's bound of 2000, as the refusal's text
    // expects, four batches fit and the fifth is refused.
    for (int done = 0; done < pgAudit::maxRows && refused.isEmpty(); done += 500) {
        std::vector<auditEntry> batch;
        for (int k = 0; k < 500; ++k) batch.push_back(line("x", QStringLiteral("rate flood %1").arg(done + k), "", ""));
        refused = flood.audit.write(batch);
    }
    EXPECT_TRUE(refused.contains("2000 is the most")) << refused.toStdString();
    // The count equals the day's bound exactly, so the refused batch left none of its lines
    // behind.
    EXPECT_EQ(sql("SELECT count(*) FROM vistrel.audit WHERE writer = 'viewer-flood'"),
              QByteArray::number(pgAudit::linesPerLoginADay));
    openAudit other(viewerSouth, "south");
    ASSERT_EQ(other.error, "");
    // The bound is per login: another login of the same site still writes.
    EXPECT_EQ(other.audit.write({line("x", "rate: another login", "", "")}), "");

    std::vector<auditEntry> got;
    // Even after the flood, the newest lines a read takes include the poller's line and the other
    // login's.
    ASSERT_EQ(other.audit.read({"", "", 0, QDateTime::currentMSecsSinceEpoch() + 60000, pgAudit::maxRows}, got), "");
    EXPECT_TRUE(actions(got).contains("rate: Lock"));
    EXPECT_TRUE(actions(got).contains("rate: another login"));
    // Removes this test's lines and the flood login's site access; the closing SELECT 1 makes
    // success print '1'.
    EXPECT_EQ(sql("DELETE FROM vistrel.audit WHERE writer = 'viewer-flood' OR action LIKE 'rate: %'; DELETE FROM "
                  "vistrel.site_access WHERE member = 'viewer-flood'; SELECT 1"),
              "1");
}

// A read that the server breaks off after its copy began (a line it refuses to read, the
// session it ends) says why and gives no lines, never the ones before the break as if they
// were all; the next read answers, after the reader is opened anew where its session ended.
TEST(teamAudit, aReadTheServerBreaksOffSaysWhyAndGivesNoLines)
{
    openAudit op(operatorNorth, "north");
    ASSERT_EQ(op.error, "");
    const QString rooms = "copy-break.example";
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    // Three lines at the same time and rooms; the middle one carries the action that the armed
    // copyBreak makes the server break on.
    ASSERT_EQ(op.audit.write({line("", "before the break", rooms, "done", t0),
                              line("", copyBreak::breakAction, rooms, "done", t0),
                              line("", "after the break", rooms, "done", t0)}),
              "");
    // Filtered by these rooms, so only the three lines match.
    const auditQuery all{"", rooms, 0, t0.addSecs(3600).toMSecsSinceEpoch(), 100};
    const struct {
        const char* how;
        const char* said;
        bool open; // the reader after the break
    } cases[] = {
        {"refuse", "the server refuses this row", true},
        {"end", "terminating connection", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Armed for each case with how the server breaks, and disarmed before the next read.
        copyBreak breaking;
        ASSERT_EQ(breaking.error, "");
        ASSERT_EQ(breaking.arm(c.how), "");
        openAudit reader(viewerNorth, "north");
        ASSERT_EQ(reader.error, "");
        // got starts non-empty, so the check below proves a broken read clears it rather than
        // keeping old or partial lines.
        std::vector<auditEntry> got{line("", "left from before", rooms, "done")};
        const QString why = reader.audit.read(all, got);
        EXPECT_TRUE(why.contains(c.said)) << why.toStdString();
        EXPECT_TRUE(got.empty());
        // A refused row leaves the reader open; an ended session closes it.
        EXPECT_EQ(reader.audit.isOpen(), c.open);
        ASSERT_EQ(breaking.arm(""), "");
        // Reopens from the same temporary directory's connection file only when the session was
        // ended.
        if (!reader.audit.isOpen()) {
            pgConnectionFile f;
            ASSERT_EQ(f.read(connectionFile(reader.dir, viewerNorth)), "");
            ASSERT_EQ(reader.audit.open(f, "north"), "");
        }
        // With the break disarmed, the same read gives all three lines.
        ASSERT_EQ(reader.audit.read(all, got), "");
        EXPECT_EQ(got.size(), 3u);
    }
    // A DELETE alone prints nothing, so an empty answer means it ran; an error would come back as
    // its text.
    EXPECT_EQ(sql("DELETE FROM vistrel.audit WHERE rooms = 'copy-break.example'"), "");
}
