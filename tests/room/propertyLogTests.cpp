// Status properties with their change lines, the log format and levels, the notes file,
// the notes editor and the rules.
#include "tests/support/replacement.h"
#include "app/dialogs/frmNotes.h"
#include "roomTestSupport.h"
#include "tests/support/tempUserDirs.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace roomtest;
using A = roomObjTestAccess;

namespace {
// Fixture for one monitored room that logs to <dirs root>/<host>.log. Members are built in
// declaration order and destroyed in reverse. The room therefore goes before the room list
// unregisters and before dirs is destroyed, so its destructor can still write the last log line,
// which lines() reads after room.reset().
struct logRoom {
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    // The room takes ownership of this connection on the next line. The raw pointer is kept only
    // to drive the fake, and it is usable only while room is alive.
    fakeConn* conn = new fakeConn;
    std::unique_ptr<roomObj> room = std::make_unique<roomObj>(std::unique_ptr<httpClientCls2>(conn));
    QString logFile;
    // logFile is built from dirs, which is declared first and so already exists. The default level
    // 2 writes ERROR, CHANGE, ACTION and HTTP lines but not DEBUG, as the threshold table below
    // shows.
    explicit logRoom(qint32 lvl = 2, const QString& host = "127.0.2.1") : logFile(dirs.root() + "/" + host + ".log")
    {
        room->startMonitoring(host, 1, 5, dirs.root(), lvl);
    }
    // readFile returns empty for a file that cannot be opened, so a log that was never created
    // reads as empty.
    QByteArray log() const { return readFile(logFile); }
    QList<QByteArray> lines() const
    {
        // Log lines end in "\r\n", so splitting on '\n' leaves the '\r' on each line; that is why
        // the checks below expect \r$ or a trailing "\r".
        QList<QByteArray> l = log().split('\n');
        // The final newline leaves one empty last piece, which is dropped so that last() is the
        // last real line.
        if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
        return l;
    }
};
} // namespace

TEST(roomLog, lineFormatTagsAndThresholds)
{
    logRoom r(2);
    // startMonitoring itself writes the first line of the log.
    const QList<QByteArray> first = r.lines();
    ASSERT_FALSE(first.isEmpty());
    // The header holds the date and time, the literal <lt>, the host in brackets and the ACTION
    // text padded with 46 dashes, followed by the '\r' that lines() keeps.
    const QRegularExpression head(
        R"(^\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2} <lt> \[127\.0\.2\.1\] ACTION START MONITORING-{46}\r$)");
    EXPECT_TRUE(head.match(QString::fromLatin1(first[0])).hasMatch()) << first[0].constData();
    struct row {
        qint32 threshold;
        bool error, change, action, debug, http;
    };
    // Each row gives the room level, then whether an ERROR, CHANGE, ACTION, DEBUG and HTTP line
    // appears. Reading down the rows, ERROR needs level 1, CHANGE and ACTION need 2, DEBUG needs
    // 3, and HTTP is written even at 0.
    const row rows[] = {{0, false, false, false, false, true},
                        {1, true, false, false, false, true},
                        {2, true, true, true, false, true},
                        {3, true, true, true, true, true},
                        {4, true, true, true, true, true}};
    for (const row& x : rows) {
        logRoom q(x.threshold, "127.0.2.2");
        // Measured after startMonitoring so that its header line is not counted among the added
        // lines.
        const qsizetype before = q.log().size();
        // The page clock is set so that the copy these calls make into lastStateChgTime shows even
        // at level 0, where nothing but the HTTP line is written.
        q.room->timeServerData = "10:00:00";
        A::log(*q.room, "e-line", lmError);
        A::log(*q.room, "c-line", lmChange);
        A::log(*q.room, "a-line", lmAction);
        A::log(*q.room, "d-line", lmDebug);
        A::log(*q.room, "h-line", lmHttp);
        // Level 7 is above every threshold in the table, including 4, so it is never written.
        A::log(*q.room, "x-line", 7);
        const QByteArray added = q.log().mid(before);
        // After "] " each tag fills six characters: ERROR and DEBUG get one leading space, HTTP
        // gets one space on each side, and CHANGE and ACTION fill the width; a space and the
        // message follow.
        EXPECT_EQ(added.contains("]  ERROR e-line\r\n"), x.error) << x.threshold;
        EXPECT_EQ(added.contains("] CHANGE c-line\r\n"), x.change) << x.threshold;
        EXPECT_EQ(added.contains("] ACTION a-line\r\n"), x.action) << x.threshold;
        EXPECT_EQ(added.contains("]  DEBUG d-line\r\n"), x.debug) << x.threshold;
        EXPECT_EQ(added.contains("]  HTTP  h-line\r\n"), x.http) << x.threshold;
        EXPECT_FALSE(added.contains("x-line"));
        EXPECT_EQ(q.room->lastStateChgTime, "10:00:00"); // copied even when not written
    }
    // The worker's debug text is written at every threshold; level 4 turns its traces on.
    logRoom q(0, "127.0.2.3");
    // The connection's debug text arrives by signal and is tagged HTTP, so like lmHttp it is
    // written at threshold 0.
    emit q.conn->httpDebug("keepAlive expired. ");
    EXPECT_TRUE(q.log().contains("]  HTTP  keepAlive expired. \r\n"));
    // Raising the level to 4 makes the room call the fake's debugOn(true), and dropping to 3 calls
    // debugOn(false). Each call also emits debugStatus, which the room writes as a "cliStatus - "
    // DEBUG line, visible at level 3.
    q.room->setLoggingLvl(4);
    EXPECT_TRUE(q.conn->debugState);
    q.room->setLoggingLvl(3);
    EXPECT_FALSE(q.conn->debugState);
    EXPECT_TRUE(q.log().contains("  DEBUG cliStatus - "));
}

TEST(roomLog, aMissingFolderDropsLinesQuietly)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    auto* conn = new fakeConn;
    roomObj room{std::unique_ptr<httpClientCls2>(conn)};
    // The log folder given here does not exist; the write then fails without creating it.
    room.startMonitoring("127.0.2.1", 1, 5, dirs.root() + "/missing", 3);
    A::log(room, "x", lmError);
    EXPECT_FALSE(QDir(dirs.root() + "/missing").exists());
    // The single request shows that monitoring still began even though no log line could be
    // written.
    EXPECT_EQ(conn->sent.size(), 1u);
}

// The log is made private to the user, and a link put in its place is not followed: the
// lines are dropped and the file the link points at stays as it was, inside a run of the
// state machine and outside one.
TEST(roomLog, madePrivateAndNeverThroughALink)
{
    logRoom r(3);
    // Only the group and other read and write bits are masked; the owner's bits are not checked.
    EXPECT_EQ(QFile::permissions(r.logFile) &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    const QString target = r.dirs.root() + "/elsewhere.txt";
    {
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("kept\n");
    }
    // The log is replaced by a symbolic link of the same name that points at the target.
    // QFile::link takes the existing file first and the link name second.
    ASSERT_TRUE(QFile::remove(r.logFile));
    ASSERT_TRUE(QFile::link(target, r.logFile));
    A::log(*r.room, "outside a run", lmError);
    // At level 3 this parse run writes DEBUG lines, which must also refuse to go through the link.
    r.conn->reply(200, panelPage().text(), panelHeader()); // a run that logs its debug lines
    EXPECT_EQ(readFile(target), "kept\n");
}

TEST(roomLog, destructionWritesTheLastLineAndClosesTheEditor)
{
    logRoom r(2);
    // Installs frmNotes::maker() as the notes editor maker, so that the edit action builds a real
    // frmNotes window.
    testsupport::replacement notes(&platform::setNotesEditorMaker, frmNotes::maker());
    r.room->roomFSM(evActionEditNotes);
    // QPointer clears itself when the QObject it tracks is deleted, so the check after reset can
    // see the editor's deletion without reading a dangling pointer.
    QPointer<frmNotes> editor = dynamic_cast<frmNotes*>(A::editor(*r.room));
    ASSERT_TRUE(editor);
    // Destroys the room and the connection it owns, so r.conn must not be used after this point;
    // only the log file and the room list are read afterwards.
    r.room.reset();
    EXPECT_TRUE(editor.isNull());
    // STOP MONITORING has 15 characters plus 47 dashes and START MONITORING has 16 plus 46, so
    // both lines are 62 characters past the tag.
    EXPECT_TRUE(r.lines().last().endsWith(" ACTION STOP MONITORING" + QByteArray(47, '-') + "\r"));
    // fakeRoomList adds one for each open report and takes one away for each close, so the room's
    // reports net to zero once it is destroyed.
    EXPECT_EQ(r.list.openCount, 0);
}

TEST(roomProperties, changeMarksAndLines)
{
    logRoom r(3);
    roomObj& room = *r.room;
    // Property changes are logged only while the panel answers, so this comes first, and the mark
    // it sets is cleared before measuring.
    room.setPanlResponding(true);
    A::dataChanged(room) = false;
    const qsizetype before = r.log().size();
    room.setPanelLocked(true);
    EXPECT_TRUE(A::dataChanged(room));
    A::dataChanged(room) = false;
    // Setting the same value again neither marks the data nor writes a second line, so
    // panelLocked=True appears only once below.
    room.setPanelLocked(true);
    EXPECT_FALSE(A::dataChanged(room));
    room.setProjectorPower(eLampState::On);
    room.setVolumeLevel(9);
    // Inner quotes are written as they are, with no escaping, giving roomName="Lab "3"". Emptying
    // the name afterwards writes no line.
    room.setRoomName("Lab \"3\"");
    room.setRoomName("");
    // Becoming responsive is a DEBUG line while losing the projector is an ERROR line; both show
    // at level 3.
    room.setProjResponding(true);
    room.setProjResponding(false);
    const QByteArray added = r.log().mid(before);
    EXPECT_EQ(added.count("panelLocked=True"), 1);
    EXPECT_TRUE(added.contains(" CHANGE projectorPower=3(On)\r\n"));
    EXPECT_TRUE(added.contains(" CHANGE volumeLevel=9\r\n"));
    EXPECT_EQ(room.volumeLevel(), 7);
    EXPECT_TRUE(added.contains("  DEBUG roomName=\"Lab \"3\"\"\r\n"));
    EXPECT_FALSE(added.contains("roomName=\"\""));
    EXPECT_TRUE(added.contains("  ERROR projResponding=False\r\n"));
    // Without the panel answering, changes are stored and marked but not logged.
    room.setPanlResponding(false);
    A::dataChanged(room) = false;
    // The change is stored and marked, but it is not logged.
    room.setProjectorPower(eLampState::Warm2);
    EXPECT_TRUE(A::dataChanged(room));
    EXPECT_FALSE(r.log().contains("projectorPower=2"));

    const qsizetype before2 = r.log().size();
    // The same progress text is sent three times. The icon reads 3 afterwards, but the log keeps
    // the text only once.
    for (int i = 0; i < 3; ++i) room.setDownloadProgressMsg("downloading 0%");
    EXPECT_EQ(room.downloadProgressIcon(), 3);
    EXPECT_EQ(r.log().mid(before2).count("downloading 0%"), 1);

    // No page has been parsed here, yet the room reports four inputs. These out-of-range or
    // non-numeric values are refused with false.
    EXPECT_EQ(room.inputLegend(0), "");
    EXPECT_FALSE(room.setInputLegend(9, "x"));
    EXPECT_FALSE(room.setInputStatPct(12, 1));
    EXPECT_FALSE(room.setHrsSinceLastReset("abc"));
    EXPECT_EQ(room.maxInput(), 4);
    // HTTPTimeout is written as an ERROR line that holds both its number and its name.
    room.setRoomHttpStatus(eRoomHttpStatus::HTTPTimeout);
    EXPECT_TRUE(r.log().contains("  ERROR roomHttpStatus=11(HTTPTimeout)\r\n"));
}

// Every status property's change line, the level it is written at, and whether the change
// marks the data; with logging off nothing is written and no line is even made (a room list
// of thousands polls with logging off).
TEST(roomProperties, eachChangeLineAtItsLevelAndNoneMadeWithLoggingOff)
{
    using act = void (*)(roomObj&);
    // One property change. prepare sets up a prior value, change is the call under test, line is
    // the expected tag and text after "]", and marks tells whether dataChanged must be set
    // afterwards.
    struct row {
        const char* name;
        act prepare; // run with logging off, the panel answering
        act change;
        const char* line; // tag and text; nullptr: no line
        bool marks = true;
    };
    const act nothing = [](roomObj&) {};
    // Some rows need a prior value: losing a projector or a cable is a change only from true,
    // emptying a name or clearing a selection needs one set first, and a legend must exist to
    // appear as inputSelection=2="DVD". Some line keys differ from the setter's name, such as
    // OstrikNetIsPolling, and roomTCPStatus appends TCPRetCode 7 in parentheses.
    const row rows[] = {
        {"secCodeEntry", nothing, [](roomObj& r) { r.setSecCodeEntry(true); }, nullptr},
        {"secLoopStatus", nothing, [](roomObj& r) { r.setSecLoopStatus("1"); }, nullptr},
        {"tqxAlertsFlags", nothing, [](roomObj& r) { r.setTqxAlertsFlags(5); }, nullptr},
        {"weeklyOnHrs", nothing, [](roomObj& r) { r.setWeeklyOnHrs(4); }, nullptr},
        {"dailyOnHrs", nothing, [](roomObj& r) { r.setDailyOnHrs(2); }, nullptr},
        {"projectorHours", nothing, [](roomObj& r) { r.setProjectorHours(100); }, nullptr},
        {"roomHttpStatus error", nothing, [](roomObj& r) { r.setRoomHttpStatus(eRoomHttpStatus::HTTPTimeout); },
         "  ERROR roomHttpStatus=11(HTTPTimeout)"},
        {"roomHttpStatus ok", nothing, [](roomObj& r) { r.setRoomHttpStatus(eRoomHttpStatus::OK); },
         "  DEBUG roomHttpStatus=0(OK)"},
        {"roomTCPStatus", [](roomObj& r) { r.TCPRetCode = 7; }, [](roomObj& r) { r.setRoomTCPStatus(TCPErrorOther); },
         "  ERROR roomTCPStatus=3(TCPErrorOther(7))"},
        {"projIsPolling", nothing, [](roomObj& r) { r.setProjIsPolling(true); }, "  DEBUG projIsPolling=True"},
        {"wevloIsPolling", nothing, [](roomObj& r) { r.setWevloIsPolling(true); }, "  DEBUG OstrikNetIsPolling=True"},
        {"panelLocked", nothing, [](roomObj& r) { r.setPanelLocked(true); }, " CHANGE panelLocked=True"},
        {"AFVPPresent", nothing, [](roomObj& r) { r.setAFVPPresent(true); }, "  DEBUG AFVPPresent=True"},
        {"volIsRelative", nothing, [](roomObj& r) { r.setVolIsRelative(true); }, "  DEBUG volIsRelative=True"},
        {"roomName", nothing, [](roomObj& r) { r.setRoomName("Lab 3"); }, "  DEBUG roomName=\"Lab 3\""},
        {"roomName emptied", [](roomObj& r) { r.setRoomName("Lab 3"); }, [](roomObj& r) { r.setRoomName(""); },
         nullptr},
        {"trackLampHours", nothing, [](roomObj& r) { r.setTrackLampHours(true); }, "  DEBUG trackLampHours=True"},
        {"projResponding", nothing, [](roomObj& r) { r.setProjResponding(true); }, "  DEBUG projResponding=True"},
        {"projResponding lost", [](roomObj& r) { r.setProjResponding(true); },
         [](roomObj& r) { r.setProjResponding(false); }, "  ERROR projResponding=False"},
        {"projCableConnected", nothing, [](roomObj& r) { r.setProjCableConnected(true); },
         "  DEBUG projCableConnected=True"},
        {"projCableConnected lost", [](roomObj& r) { r.setProjCableConnected(true); },
         [](roomObj& r) { r.setProjCableConnected(false); }, "  ERROR projCableConnected=False"},
        {"panlResponding lost", nothing, [](roomObj& r) { r.setPanlResponding(false); },
         "  ERROR panlResponding=False"},
        {"timeResponding", nothing, [](roomObj& r) { r.setTimeResponding(true); }, "  DEBUG timeResponding=True"},
        {"currentSelection", [](roomObj& r) { r.setInputLegend(2, "DVD"); },
         [](roomObj& r) { r.setCurrentSelection(2); }, " CHANGE inputSelection=2=\"DVD\""},
        {"currentSelection none", [](roomObj& r) { r.setCurrentSelection(2); },
         [](roomObj& r) { r.setCurrentSelection(0); }, nullptr},
        {"volumeLevel", nothing, [](roomObj& r) { r.setVolumeLevel(9); }, " CHANGE volumeLevel=9"},
        {"projectorMaxHrs", nothing, [](roomObj& r) { r.setProjectorMaxHrs(3000); }, "  DEBUG projectorMaxHrs=3000"},
        {"projectorPower", nothing, [](roomObj& r) { r.setProjectorPower(eLampState::On); },
         " CHANGE projectorPower=3(On)"},
        {"projectorPower, panel silent", [](roomObj& r) { r.setPanlResponding(false); },
         [](roomObj& r) { r.setProjectorPower(eLampState::On); }, nullptr},
        {"panelFWver", nothing, [](roomObj& r) { r.setPanelFWver("01.03"); }, "  DEBUG panelFirmwareVersion=01.03"},
        {"ostrikFWVer", nothing, [](roomObj& r) { r.setOstrikFWVer("2.1"); }, "  DEBUG ostrikNetFirmwareVersion=2.1"},
        {"TQXFWVer", nothing, [](roomObj& r) { r.setTQXFWVer("3.2"); }, "  DEBUG TQXFirmwareVersion=3.2"},
        {"ostrikWRVer", nothing, [](roomObj& r) { r.setOstrikWRVer("1.0"); }, "  DEBUG ostrikNetWebromVersion=1.0"},
        {"panelConfigTimestamp", nothing, [](roomObj& r) { r.setPanelConfigTimestamp("2020-01-01"); },
         "  DEBUG panelLastConfiguredOn=\"2020-01-01\""},
        {"schedActive", nothing, [](roomObj& r) { r.setSchedActive(true); }, "  DEBUG schedulerIsActive=True"},
        {"projDriver", nothing, [](roomObj& r) { r.setProjDriver("Disp"); }, "  DEBUG projectorDriver=\"Disp\""},
        {"lastStatsReset", nothing, [](roomObj& r) { r.setLastStatsReset("2020-01-01"); },
         "  DEBUG statisticsResetOn=\"2020-01-01\""},
        {"auxAudioActive", nothing, [](roomObj& r) { r.setAuxAudioActive(true); }, " CHANGE auxAudioActive=True"},
        {"HiddenFunctActive", nothing, [](roomObj& r) { r.setHiddenFunctActive(true); },
         " CHANGE HiddenFunctActive=True"},
        {"downloadFailureMsg", nothing, [](roomObj& r) { r.setDownloadFailureMsg("bad block"); }, "  DEBUG bad block",
         false},
        {"downloadProgressMsg", nothing, [](roomObj& r) { r.setDownloadProgressMsg("downloading 5%"); },
         "  DEBUG downloading 5%", false},
    };
    // The lowest room level that writes each tag.
    auto threshold = [](const QByteArray& line) {
        // ERROR lines need level 1, CHANGE lines need 2, and every other line here is DEBUG and
        // needs 3, as in the threshold table of the log format test.
        return line.startsWith("  ERROR") ? 1 : line.startsWith(" CHANGE") ? 2 : 3;
    };
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    // Every room below uses the same host and folder, so they all append to this one file; each
    // check measures only what its own change added.
    const QString logFile = dirs.root() + "/127.0.2.1.log";
    for (const row& x : rows) {
        const QByteArray line = x.line ? QByteArray(x.line) : QByteArray();
        for (qint32 lvl = 0; lvl <= 3; ++lvl) {
            // A fresh room for each row and level, so that no earlier change makes this one a
            // repeat.
            roomObj room{std::make_unique<fakeConn>()};
            // Started at level 0 so that the property changes made by prepare write nothing before
            // the level under test is set.
            room.startMonitoring("127.0.2.1", 1, 5, dirs.root(), 0);
            room.setPanlResponding(true);
            x.prepare(room);
            room.setLoggingLvl(lvl);
            // Only CHANGE lines copy this clock into lastStateChgTime; the earlier value is kept
            // to show that other lines leave it alone.
            room.timeServerData = "09:00:00";
            const QByteArray changeTimeBefore = room.lastStateChgTime;
            const qsizetype before = readFile(logFile).size();
            // m_changeLinesMade counts the change lines actually built. Its difference must equal
            // written, so a line below the room's level, such as a DEBUG line at level 2, is never
            // even formatted.
            const qint64 madeBefore = A::changeLinesMade(room);
            A::dataChanged(room) = false;
            x.change(room);
            const QByteArray added = readFile(logFile).mid(before);
            const bool written = x.line && lvl >= threshold(line);
            if (written) {
                EXPECT_TRUE(added.endsWith("]" + line + "\r\n"))
                    << x.name << " at " << lvl << ": " << added.constData();
                // Exactly one newline was added, so the change wrote a single line and nothing
                // else.
                EXPECT_EQ(added.count('\n'), 1) << x.name << " at " << lvl;
            } else {
                EXPECT_EQ(added, "") << x.name << " at " << lvl;
            }
            EXPECT_EQ(A::changeLinesMade(room) - madeBefore, written ? 1 : 0) << x.name << " at " << lvl;
            // The two download message rows log without marking the data. All other rows mark it
            // even when nothing is written, as with the silent panel or the emptied name.
            EXPECT_EQ(A::dataChanged(room), x.marks) << x.name;
            // A change line takes the page's clock as the change time, written or not.
            const bool changeLine = x.line && line.startsWith(" CHANGE");
            EXPECT_EQ(room.lastStateChgTime, changeLine ? QByteArray("09:00:00") : changeTimeBefore) << x.name;
        }
    }
}

TEST(roomProperties, notesThatAreWebAddresses)
{
    logRoom r;
    struct row {
        const char* notes;
        bool url;
    };
    // The scheme matches in any case, needs at least one character after "://", and must open the
    // notes; empty notes are not an address.
    const row rows[] = {{"HTTP://x", true},  {"http://", false},      {"https://", false},
                        {"https://a", true}, {"see http://x", false}, {"", false}};
    for (const row& x : rows) {
        r.room->notes = x.notes;
        EXPECT_EQ(r.room->isNotesAUrl(), x.url) << x.notes;
    }
    fakeShell shell;
    r.room->notes = "http://wiki.example/room12";
    // With notes that are an address, the open action hands that address to the shell, which
    // records it.
    r.room->roomFSM(evActionOpenNotes);
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(shell.opened[0], QUrl("http://wiki.example/room12"));
}

TEST(roomNotes, roundTripThroughTheNotesFile)
{
    // The texts test the stored form: empty, embedded CRLF, inner quotes, a lone quote, two quotes
    // and a non-ASCII letter.
    const QString texts[] = {"", "one line", "two\r\nlines\r\n", "say \"hi\" now", "\"", "\"\"", "Zürich"};
    for (const QString& t : texts) {
        // New folders for each text, so each reload reads only what its own room wrote.
        testsupport::tempUserDirs dirs;
        {
            auto* conn = new fakeConn;
            roomObj room{std::unique_ptr<httpClientCls2>(conn)};
            room.startMonitoring("127.0.2.1", 1, 5, dirs.root(), 0);
            // Calls the room's editor change handler directly, which stores the notes in
            // <root>/<host>.txt.
            A::notesChanged(room, t);
        }
        auto* conn = new fakeConn;
        roomObj again{std::unique_ptr<httpClientCls2>(conn)};
        // A second room for the same host reads the notes file when monitoring starts.
        again.startMonitoring("127.0.2.1", 1, 5, dirs.root(), 0);
        EXPECT_EQ(again.notes, t);
    }
    testsupport::tempUserDirs dirs;
    {
        auto* conn = new fakeConn;
        roomObj room{std::unique_ptr<httpClientCls2>(conn)};
        room.startMonitoring("127.0.2.1", 1, 5, dirs.root(), 0);
        A::notesChanged(room, "a\r\nb");
        A::notesChanged(room, "");
    }
    // Clearing the notes after a two-line text rewrites the file as an empty quoted value plus
    // CRLF, and none of the old lines are left.
    EXPECT_EQ(readFile(dirs.root() + "/127.0.2.1.txt"), "\"\"\r\n");
}

TEST(notesEditor, reportsEveryChangeAndTheClose)
{
    frmNotes editor;
    QStringList seen;
    // The editor passes the whole current text to this hook, not just the key that was typed.
    editor.txtChanged = [&](const QString& t) { seen.append(t); };
    // Showing empty text adds nothing to seen, as the exact list after typing shows. Showing
    // non-empty text, later on, does report it.
    editor.showNotes("Lab 3 (10.0.0.7) Notes", "", nullptr);
    EXPECT_EQ(editor.windowTitle(), "Lab 3 (10.0.0.7) Notes");
    QTest::keyClicks(editor.txtNotes, "abc");
    EXPECT_EQ(seen, (QStringList{"a", "ab", "abc"}));
    // Closing reports the current text once more, so seen grows to four entries.
    editor.close();
    EXPECT_EQ(seen.size(), 4);
    EXPECT_EQ(seen.last(), "abc");
    editor.showNotes("x", "kept notes", nullptr);
    EXPECT_EQ(seen.last(), "kept notes");
    EXPECT_EQ(editor.noteTxt(), "kept notes");
    // When asked for 50 pixels, the editor stays at least 192 wide, and the text box takes its
    // full width.
    editor.resize(50, 20);
    EXPECT_GE(editor.width(), 192);
    EXPECT_EQ(editor.txtNotes->width(), editor.width());
}

TEST(notesEditor, eachRoomHearsOnlyItsOwnEditor)
{
    testsupport::tempUserDirs dirs;
    fakeRoomList list;
    // Both rooms get real editors, so each room's link to its own window is tested.
    testsupport::replacement notes(&platform::setNotesEditorMaker, frmNotes::maker());
    auto* c1 = new fakeConn;
    auto* c2 = new fakeConn;
    roomObj a{std::unique_ptr<httpClientCls2>(c1)};
    roomObj b{std::unique_ptr<httpClientCls2>(c2)};
    a.startMonitoring("127.0.2.1", 1, 5, dirs.root(), 0);
    b.startMonitoring("127.0.2.2", 1, 5, dirs.root(), 0);
    a.roomFSM(evActionEditNotes);
    b.roomFSM(evActionOpenNotes);
    auto* ea = dynamic_cast<frmNotes*>(A::editor(a));
    ASSERT_TRUE(ea);
    // Typing into a's editor updates a's notes, asks the list to redraw a's row and saves a's
    // notes file, while b's notes stay empty.
    QTest::keyClicks(ea->txtNotes, "x");
    EXPECT_EQ(a.notes, "x");
    EXPECT_EQ(b.notes, "");
    EXPECT_TRUE(list.redraws.contains("127.0.2.1"));
    EXPECT_EQ(readFile(dirs.root() + "/127.0.2.1.txt"), "\"x\"\r\n");
}

TEST(actionRules, followTheRoomsStatus)
{
    logRoom r;
    roomObj& room = *r.room;
    // Before any page arrives, reset is allowed but power-on is not.
    EXPECT_TRUE(room.ruleCanReset());
    EXPECT_FALSE(room.ruleCanPowerOn());
    // Parsing the sample panel page enables the rules checked true below and leaves the rest off.
    r.conn->reply(200, panelPage().text(), panelHeader());
    EXPECT_TRUE(room.ruleCanPowerOn());
    EXPECT_TRUE(room.ruleCanLock());
    EXPECT_TRUE(room.ruleCanResetStats());
    EXPECT_TRUE(room.ruleCanStopMonitor());
    EXPECT_TRUE(room.ruleCanUpgradeOstrik());
    EXPECT_FALSE(room.ruleCanPowerOff());
    EXPECT_FALSE(room.ruleCanChangeInput());
    EXPECT_FALSE(room.ruleCanChangeVolume());
    EXPECT_FALSE(room.ruleCanUnlock());
    EXPECT_FALSE(room.ruleCanStartMonitor());
    EXPECT_FALSE(room.ruleCanResetFlags());
    EXPECT_FALSE(room.ruleCanUpgradeTQX());
    // With this page, auxiliary audio being on is enough to allow power-off.
    room.setAuxAudioActive(true);
    EXPECT_TRUE(room.ruleCanPowerOff());
    // Needing a password withdraws both reset and power-off, even while audio is active.
    room.passwordNeeded = true;
    EXPECT_FALSE(room.ruleCanReset());
    EXPECT_FALSE(room.ruleCanPowerOff());
}
