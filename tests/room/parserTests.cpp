// Status page dispatch and both status formats.
#include "roomTestSupport.h"
#include "tests/support/tempUserDirs.h"

#include <gtest/gtest.h>

using namespace roomtest;
using A = roomObjTestAccess;

namespace {
// A room that has not polled (no requests matter here) with a given product type.
struct parserRoom {
    // No startMonitoring call is made, so no request goes out; the fixture exercises the parser
    // alone.
    fakeConn* conn = new fakeConn;
    roomObj room{std::unique_ptr<httpClientCls2>(conn)};
    explicit parserRoom(qint32 type = ptOstrikPanel) { room.setProductType(type); }
    bool parse(const QByteArray& text)
    {
        // Cleared before every parse, so each call's change flag reflects only that page.
        A::dataChanged(room) = false;
        // Returns whether the page was actually parsed. The same page, or a page where only the
        // clock changed, gives false.
        return A::parse(room, text);
    }
};
} // namespace

TEST(panelFormat, aCompletePageSetsEveryProperty)
{
    parserRoom r;
    // The default panel page is complete, so every property below is read from it.
    EXPECT_TRUE(r.parse(panelPage().text()));
    roomObj& room = r.room;
    EXPECT_TRUE(room.dataIsValid);
    EXPECT_TRUE(room.panlResponding());
    EXPECT_TRUE(room.projResponding());
    EXPECT_FALSE(room.panelLocked());
    EXPECT_EQ(room.roomName(), "Room 12");
    EXPECT_EQ(room.volumeLevel(), 3);
    EXPECT_EQ(room.projDriver(), "Proj-X");
    EXPECT_EQ(room.projectorHours(), 100);
    EXPECT_EQ(room.projectorMaxHrs(), 2000);
    EXPECT_TRUE(room.schedActive());
    EXPECT_EQ(room.lastStatsReset(), "2009/01/01");
    EXPECT_FALSE(room.auxAudioActive());
    EXPECT_TRUE(room.wevloIsPolling());
    // Four zero bytes: none of the status bits is set.
    EXPECT_EQ(room.statusBits(), QByteArray(4, '\0'));
    EXPECT_EQ(room.ostrikFWVer(), "2.10");
    EXPECT_EQ(room.timeServerData, "12:00:00");
    EXPECT_EQ(room.panelFWver(), "01.03");
    EXPECT_TRUE(room.volIsRelative()); // firmware 01.03 and bit 5 of the fourth status byte clear
    EXPECT_EQ(room.projectorPower(), eLampState::Off);
    // An input that has a name gives the number with the quoted name; one without a name gives the
    // number alone.
    EXPECT_EQ(room.inputLegend(2), "2=\"VCR Deck\"");
    EXPECT_EQ(room.inputLegend(3), "3");
    EXPECT_EQ(room.dailyOnHrs(), 2);
    EXPECT_EQ(room.weeklyOnHrs(), 10);
    EXPECT_EQ(room.hrsSinceLastReset(), "40");
    EXPECT_EQ(room.inputStatPct(1), 50);
    EXPECT_EQ(room.currentSelection(), 2);
    EXPECT_TRUE(room.alertMsgs.isEmpty());
    EXPECT_EQ(room.roomHttpStatus(), eRoomHttpStatus::OK);
    // All schedule cells empty.
    EXPECT_TRUE(room.schedInfo().startsWith("   Mon     Tue"));
    // 28 empty cells, one for each schedule key j01 to j28, laid out as four rows of seven days.
    EXPECT_EQ(room.schedInfo().count("__:__ "), 28);
    EXPECT_TRUE(room.schedInfo().endsWith("__:__    Lock\r\n"));
}

// Maps each panel lamp code, paired with a lock value, to a lamp state and the hidden-function
// flag. The test then checks how numbers that are not plain integers are converted.
TEST(panelFormat, powerCodesAndConversions)
{
    struct row {
        QByteArray code, lock;
        qint32 lamp;
        bool hidden;
    };
    // Codes 4 and 6 also set the hidden-function flag. Code 2 gives a different state when the
    // lock value is 2. Codes 5, 7, 12 and -1 are Invalid.
    const row rows[] = {
        {"0", "1", eLampState::Off, false},
        {"1", "1", eLampState::On, false},
        {"2", "1", eLampState::Warm1NoControl, false},
        {"2", "2", eLampState::PowerAttemptWhileLocked, false},
        {"3", "1", eLampState::Warm2, false},
        {"4", "1", eLampState::On, true},
        {"5", "1", eLampState::Invalid, false},
        {"6", "1", eLampState::Warm2, true},
        {"7", "1", eLampState::Invalid, false},
        {"8", "1", eLampState::LampRestrikeAfterCool, false},
        {"9", "1", eLampState::NotConfigured, false},
        {"12", "1", eLampState::Invalid, false},
        {"-1", "1", eLampState::Invalid, false},
    };
    for (const row& x : rows) {
        parserRoom r;
        // Preset to 99, so every row shows a value that the parse wrote.
        r.room.setProjectorPower(99);
        r.parse(panelPage().set("9", x.code).set("5", x.lock).text());
        EXPECT_EQ(r.room.projectorPower(), x.lamp) << x.code.constData();
        EXPECT_EQ(r.room.HiddenFunctActive(), x.hidden) << x.code.constData();
    }
    parserRoom r;
    // "6.5" reads as 6 (halves go to even), "12abc" as 12 (its leading digits) and "abc" as 0.
    r.parse(panelPage().set("8", "7.5").set("P", "6.5").set("Q", "12abc").set("T", "abc").text());
    EXPECT_EQ(r.room.volumeLevel(), 7); // 8 (halves to even), kept at 7
    EXPECT_EQ(r.room.projectorHours(), 6);
    EXPECT_EQ(r.room.projectorMaxHrs(), 12);
    EXPECT_EQ(r.room.dailyOnHrs(), 0);
}

// A page without Q stops the parse at that key. Keys read before it (E, P) take their new values,
// Q keeps the 2 from the page before, and a single alert is raised while the HTTP status stays OK.
TEST(panelFormat, aMissingKeyStopsTheParseAndLeavesOneAlert)
{
    parserRoom r;
    r.parse(panelPage().set("E", "Old").set("P", "1").set("Q", "2").text());
    r.parse(panelPage().drop("Q").set("g", "12:00:01").set("E", "New").set("P", "7").set("L", "Other").text());
    EXPECT_FALSE(r.room.dataIsValid);
    EXPECT_EQ(r.room.roomName(), "New");
    EXPECT_EQ(r.room.projectorHours(), 7);
    EXPECT_EQ(r.room.projectorMaxHrs(), 2); // not read
    EXPECT_EQ(r.room.alertMsgs,
              QList<QByteArray>{"Invalid message;The web page that serves the status is incomplete."});
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::OK);
}

TEST(panelFormat, anOverflowingNumberGivesTheInternalErrorAlert)
{
    parserRoom r;
    // 40000 does not fit the projector-hours field, so the parse stops there and Q's 777 is never
    // read.
    r.parse(panelPage().set("P", "40000").set("Q", "777").text());
    EXPECT_EQ(r.room.projectorMaxHrs(), 0); // keys after the failing one keep their values
    ASSERT_EQ(r.room.alertMsgs.size(), 1);
    EXPECT_TRUE(r.room.alertMsgs[0].startsWith("Internal Error;An error orccured while parsing the response.\r\n(6)"));
}

// For both formats, hours since reset that overflow (1e12, -3e9) keep the previous hours and input
// share, and leave one overflow alert with the exact text.
TEST(bothFormats, hoursSinceResetThatDoNotFitAreAFailedWrite)
{
    // The failed write ends the parse with the overflow alert; the shares are not worked
    // out against the hours of the previous page.
    struct row {
        qint32 type;
        page good, bad;
        const char* shareKey;
    };
    const row rows[] = {
        {ptOstrikPanel, panelPage(), panelPage().set("Z", "1e12").set("V", "80").set("g", "12:00:01"), "V"},
        {ptTQX, tqxPage(), tqxPage().set("s8", "1e12").set("s0", "16").set("tC", "12:00:01"), "s0"},
        {ptTQX, tqxPage(), tqxPage().set("s8", "-3e9").set("s0", "16").set("tC", "12:00:01"), "s0"},
    };
    for (const row& x : rows) {
        parserRoom r(x.type);
        // A good page first, so there are earlier hours and shares to compare against.
        r.parse(x.good.text());
        const QByteArray hours = r.room.hrsSinceLastReset();
        const qint16 share = r.room.inputStatPct(1);
        // The bad page also changes the share key and the clock, so it is really parsed and a
        // recomputed share would show.
        r.parse(x.bad.text());
        EXPECT_EQ(r.room.hrsSinceLastReset(), hours) << x.shareKey;
        EXPECT_EQ(r.room.inputStatPct(1), share) << x.shareKey;
        ASSERT_EQ(r.room.alertMsgs.size(), 1) << x.shareKey;
        EXPECT_EQ(r.room.alertMsgs[0], "Internal Error;An error orccured while parsing the response.\r\n(6)Overflow")
            << x.shareKey;
    }
}

TEST(panelFormat, identityVolumeModeAndAlerts)
{
    {
        parserRoom r;
        // A d_id of 3 gives the unknown-network-device status, and the room name is not read from
        // the page.
        r.parse(panelPage().set("d_id", "3").text());
        EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::UnknownNetworkDeviceID);
        EXPECT_EQ(r.room.roomName(), "Room 12");
    }
    {
        parserRoom r;
        // When both IDs are off, the product-ID status is the one reported.
        r.parse(panelPage().set("p_id", "7").set("d_id", "3").text());
        EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::UnknownProductDeviceID);
    }
    struct row {
        QByteArray fw, bits;
        bool relative;
    };
    // Volume is relative only with firmware 01.03 and four status bytes whose fourth has bit 5
    // (%20) clear. Three bytes, a bad escape, or firmware 00.00 or 01.02 all give absolute volume.
    const row rows[] = {{"01.03", "%00%00%00%20", false}, {"01.03", "%00%00%00%00", true},
                        {"01.03", "%00%00%00", false},    {"00.00", "%00%00%00%00", false},
                        {"01.02", "%00%00%00%00", false}, {"01.03", "%00%00%00%zz", false}};
    for (const row& x : rows) {
        parserRoom r;
        // Preset to the opposite value, so each row proves the parse set it.
        r.room.setVolIsRelative(!x.relative);
        r.parse(panelPage().set("G", x.fw).set("y", x.bits).text());
        EXPECT_EQ(r.room.volIsRelative(), x.relative) << x.fw.constData() << " " << x.bits.constData();
    }
    parserRoom r;
    // Bad panel and projector fields plus an empty clock give three alerts, in the order panel,
    // projector, time server.
    r.parse(panelPage().set("3", "x").set("4", "x").set("g", "").text());
    EXPECT_EQ(r.room.alertMsgs,
              (QList<QByteArray>{
                  "Panel is not responding;The panel does not seem to be\r\ncommunicating with the OstrikNet.",
                  "Projector is not responding!;The projector does not seem to be\r\ncommunicating with the Kelvora.",
                  "Timeserver is not responding;Check the configuration\r\nof the timeserver."}));
}

TEST(panelFormat, scheduleCellsAndSelectionLookups)
{
    parserRoom r;
    // Preset to 3; with M2 at 0 and no other key reporting "1", the parse leaves it as it is.
    r.room.setCurrentSelection(3);
    r.parse(panelPage().set("j01", "07:30").set("j28", "22:00").set("M2", "0").text());
    EXPECT_EQ(r.room.currentSelection(), 3); // no input reports "1"
    // Splitting on LF alone leaves each line's trailing CR, which the endsWith check below
    // includes.
    const QList<QByteArray> lines = r.room.schedInfo().split('\n');
    // j01 fills the first cell of the first schedule row, and j28 fills the last cell of the
    // fourth row, which ends with Lock.
    EXPECT_TRUE(lines[2].startsWith("  07:30  __:__ "));
    EXPECT_TRUE(lines[2].endsWith("   Unlock\r"));
    EXPECT_TRUE(lines[5].contains("  22:00   Lock"));
}

// Covers which pages the dispatcher skips or treats as unknown, and the helpers it uses to compare
// pages.
TEST(statusDispatch, clockOnlyChangesLeftOversAndUnknownFormats)
{
    parserRoom r;
    const page p = panelPage();
    EXPECT_TRUE(r.parse(p.text()));
    // Only the clock changed, same length: not parsed.
    r.room.setRoomName("changed here");
    // Only the clock changed and its length did not, so the page is skipped: false is returned and
    // the name set by hand stays.
    EXPECT_FALSE(r.parse(page(p).set("g", "12:00:01").text()));
    EXPECT_EQ(r.room.roomName(), "changed here");
    // The clock text changed its length: parsed.
    EXPECT_TRUE(r.parse(page(p).set("g", "9:59:59").text()));
    EXPECT_EQ(r.room.roomName(), "Room 12");
    // A left-over command reply is ignored whole.
    EXPECT_FALSE(r.parse("format=1.0\r\n_q0=\r\n_q6=%41\r\n"));
    EXPECT_EQ(r.room.roomData, page(p).set("g", "9:59:59").text());
    // Unknown formats.
    EXPECT_TRUE(r.parse("format=3.0\r\n"));
    EXPECT_EQ(r.room.roomHttpStatus(), eRoomHttpStatus::HTTPinfoPageNotValid);
    EXPECT_TRUE(r.parse("garbage"));
    // A first-line key other than "format" is not found.
    parserRoom r2;
    r2.parse("E=Room\r\nformat=1.0\r\n");
    EXPECT_EQ(r2.room.roomName(), "");

    // The marker starts with LF, and everything from that LF to the next CR LF is replaced by
    // spaces. In "\ng=12:00" that is 8 bytes, so the length stays the same.
    EXPECT_EQ(A::blank("\ng=", "a=1\r\ng=12:00\r\nb=2\r\n"), "a=1\r" + QByteArray(8, ' ') + "\r\nb=2\r\n");
    // With no CR LF after the value, the text is returned unchanged.
    EXPECT_EQ(A::blank("\ng=", "a=1\r\ng=12:00"), "a=1\r\ng=12:00");
    // Lamp value 5 has a highlighted name, while 8 and -1 give an empty string.
    EXPECT_EQ(A::lampName(5), "!!!PowerAttemptWhileLocked!!!");
    EXPECT_EQ(A::lampName(8), "");
    EXPECT_EQ(A::lampName(-1), "");
}

TEST(controllerFormat, aCompletePageSetsEveryProperty)
{
    // A controller page parsed by a room typed as a controller; the volume is absolute by default.
    parserRoom r(ptTQX);
    EXPECT_TRUE(r.parse(tqxPage().text()));
    roomObj& room = r.room;
    EXPECT_TRUE(room.dataIsValid);
    EXPECT_EQ(room.TQXFWVer(), "3.2.1");
    EXPECT_FALSE(room.volIsRelative());
    EXPECT_EQ(room.secLoopStatus(), "1");
    EXPECT_TRUE(room.projCableConnected());
    EXPECT_TRUE(room.projIsPolling());
    EXPECT_EQ(room.volumeLevel(), 4);
    EXPECT_EQ(room.projectorPower(), eLampState::On);
    EXPECT_EQ(room.currentSelection(), 2);
    EXPECT_EQ(room.roomName(), "Lab 3");
    EXPECT_EQ(room.RawLegend(1), "Laptop HDMI");
    EXPECT_EQ(room.lastStatsReset(), "2020-01-01 00:00:00");
    EXPECT_EQ(room.hrsSinceLastReset(), "20");
    EXPECT_EQ(room.inputStatPct(1), 50);
    EXPECT_EQ(room.tqxAlertsFlags(), 0);
    EXPECT_TRUE(room.panlResponding());
    EXPECT_TRUE(room.wevloIsPolling());
    EXPECT_TRUE(room.timeResponding());
    EXPECT_FALSE(room.schedActive());
    // A controller page with no schedule entries gives an empty schedule text and an inactive
    // schedule.
    EXPECT_EQ(room.schedInfo(), "");
    EXPECT_TRUE(room.alertMsgs.isEmpty());
}

// Maps the controller's Sd/Sp pairs to lamp states, then checks several fields and the input share
// calculation.
TEST(controllerFormat, powerStatesFlagsAndShares)
{
    struct row {
        QByteArray sd, sp;
        qint32 lamp;
    };
    // Sd 6 depends on Sp: with Sp 1 it means restrike after cooling, with Sp 0 it means off. Sd 2,
    // and Sd 3 with Sp 1, are Invalid.
    const row rows[] = {{"6", "1", eLampState::LampRestrikeAfterCool},
                        {"6", "0", eLampState::Off},
                        {"0", "0", eLampState::Off},
                        {"1", "0", eLampState::Warm1NoControl},
                        {"5", "0", eLampState::Warm2},
                        {"7", "0", eLampState::On},
                        {"2", "0", eLampState::Invalid},
                        {"3", "1", eLampState::Invalid}};
    for (const row& x : rows) {
        parserRoom r(ptTQX);
        r.parse(tqxPage().set("Sd", x.sd).set("Sp", x.sp).text());
        EXPECT_EQ(r.room.projectorPower(), x.lamp) << x.sd.constData() << "/" << x.sp.constData();
    }
    parserRoom r(ptTQX);
    // Input index 3 on the page becomes selection 4, abv 0 makes volume relative and Ss 5 turns
    // auxiliary audio on.
    r.parse(tqxPage().set("i", "3").set("abv", "0").set("Ss", "5").set("s8", "0").set("s3", "2").text());
    EXPECT_EQ(r.room.currentSelection(), 4);
    EXPECT_TRUE(r.room.volIsRelative());
    EXPECT_TRUE(r.room.auxAudioActive());
    EXPECT_FALSE(r.room.secCodeEntry());
    // Total hours of 0 are counted as 1, so 2 hours on input 4 give 2 / 1 = 200%.
    EXPECT_EQ(r.room.inputStatPct(4), 200); // hours count as at least 1
    // A controller whose first reply lacked its server header reads four legends only.
    parserRoom p(ptOstrikPanel);
    // A room still typed as a panel reads only four legends from a controller page, so dropping L5
    // to L7 leaves the data valid.
    p.parse(tqxPage().drop("L5").drop("L6").drop("L7").text());
    EXPECT_TRUE(p.room.dataIsValid);
}

// The hexadecimal Al flags and the sec, cbl and tC keys produce alerts in a fixed order, and each
// page replaces the alerts of the page before.
TEST(controllerFormat, alertsInOrderWithTheirTexts)
{
    parserRoom r(ptTQX);
    // Al 0C00 with sec 1 gives two alerts: the help button, then the security loop reconnecting.
    r.parse(tqxPage().set("Al", "0C00").set("sec", "1").text());
    EXPECT_EQ(r.room.alertMsgs,
              (QList<QByteArray>{"'Help' button Pressed;The user has pressed the 'Help' alert button.",
                                 "Security Loop reconnect;The security loop on the TQX\r\nwas reconnected."}));
    r.parse(tqxPage().set("Al", "1000").text());
    EXPECT_EQ(r.room.alertMsgs.value(0),
              "Security Button Pressed!;The user pressed the security\r\nalert button.  Send help.");
    r.parse(tqxPage().set("sec", "0").text());
    EXPECT_EQ(r.room.alertMsgs.value(0), "Security Loop is open!;The security loop on the TQX\r\nis disconnected.");
    // With sec "-", the flags 0400 raise no alert at all.
    r.parse(tqxPage().set("sec", "-").set("Al", "0400").text());
    EXPECT_TRUE(r.room.alertMsgs.isEmpty());
    r.parse(tqxPage().set("cbl", "0").text());
    EXPECT_EQ(r.room.alertMsgs.value(0),
              "RS232 cable is disconnected;The TQX does not seem to be\r\n connected to the display device.");
    // An Al that is not hexadecimal reads as no flags. The empty clock still raises the
    // time-server alert.
    r.parse(tqxPage().set("Al", "ZZ").set("tC", "").text());
    EXPECT_FALSE(r.room.tqxAlertsFlags());
    EXPECT_EQ(r.room.alertMsgs,
              QList<QByteArray>{"Timeserver is not responding;Check the configuration\r\nof the timeserver."});
    r.parse(tqxPage().set("Al", "3FFE").text());
    // 3FFE sets 13 flags, one alert each, with the configuration error last.
    EXPECT_EQ(r.room.alertMsgs.size(), 13);
    EXPECT_TRUE(r.room.alertMsgs.last().startsWith("TQX configuration error;"));
    r.parse(tqxPage().set("Al", "8000").text());
    ASSERT_EQ(r.room.alertMsgs.size(), 1);
    EXPECT_TRUE(r.room.alertMsgs[0].startsWith("Internal Error;"));
    // An empty s0 stops the parse with the internal-error alert tagged (13).
    r.parse(tqxPage().set("s0", "").text());
    ASSERT_EQ(r.room.alertMsgs.size(), 1);
    EXPECT_TRUE(r.room.alertMsgs[0].contains("(13)"));
    // A page without Hb gives a single upgrade-required alert.
    r.parse(tqxPage().drop("Hb").text());
    EXPECT_EQ(r.room.alertMsgs, QList<QByteArray>{"TQX upgrade required (data not valid);The web page that serves "
                                                  "the status is incomplete."});
}

TEST(controllerFormat, scheduleTextWithDayMasksAndEventNames)
{
    parserRoom r(ptTQX);
    // The entry holds a day mask, a range, a time and its events. Mask 3E gives "_MTWTF_", c8
    // gives EV_ON_AUTOMATION, and e6 goes on its own line indented by 52 spaces.
    r.parse(tqxPage().set("E0", "3E,D1,D2,T-c8,e6,").text());
    EXPECT_EQ(r.room.schedInfo(), " Date-Range  Time   ---DAYS---   Actions\r\n" + QByteArray(68, '-') +
                                      "\r\nD1-D2 T   _MTWTF_   EV_ON_AUTOMATION\r\n" + QByteArray(52, ' ') +
                                      "EV_PANEL_LOCK\r\n");
    EXPECT_TRUE(r.room.schedActive());
    // An entry whose range starts with a date gives no line, yet the schedule still counts as
    // active.
    r.parse(tqxPage().set("E0", "41,2020-01-01,D2,T-c8,").text());
    EXPECT_EQ(r.room.schedInfo(), " Date-Range  Time   ---DAYS---   Actions\r\n" + QByteArray(68, '-') + "\r\n");
    EXPECT_TRUE(r.room.schedActive());
    // The mask is hexadecimal with bit 0 as the first column: 41 sets bits 0 and 6, and 3E above
    // sets bits 1 to 5. Text that is not hexadecimal gives all blanks.
    EXPECT_EQ(A::dayMask("41"), "S_____S");
    EXPECT_EQ(A::dayMask("zz"), "_______");
    EXPECT_EQ(A::deviceEvent("ef"), "EV_SYSTEM_RESET");
    // "xx" gives EV_POWER_ON_BUTTON, and "07" gives an empty name.
    EXPECT_EQ(A::deviceEvent("xx"), "EV_POWER_ON_BUTTON");
    EXPECT_EQ(A::deviceEvent("07"), "");
}

// Every character a schedule key is made of (codes 48 to 79: digits, ":" to "@" and A to O),
// through the parse a poll runs: the entry of each is found, "E=" (its line reads "E==")
// included, and the schedule lists all 32 in order. Each table row is the page with
// entries 1 to n, so a key that is missed shows as the row that loses its last line.
TEST(controllerFormat, everyScheduleKeyCharacterIsFound)
{
    // Builds the line expected for entry n; its time field is the number n itself, taken from the
    // "n-c8" field.
    auto entryLine = [](int n) {
        const QByteArray t = QByteArray::number(n);
        return "D" + t + "-E" + t + " " + t + "   _MTWTF_   EV_ON_AUTOMATION\r\n";
    };
    for (int count = 1; count <= 32; ++count) {
        page p = tqxPage();
        QByteArray expected = " Date-Range  Time   ---DAYS---   Actions\r\n" + QByteArray(68, '-') + "\r\n";
        for (int n = 1; n <= count; ++n) {
            const QByteArray t = QByteArray::number(n);
            // The key is E followed by character 48+n-1: entry 1 is "E0", entry 14 is "E=", and
            // entry 32 is "EO".
            p.set(QByteArray("E") + char(48 + n - 1), "3E,D" + t + ",E" + t + "," + t + "-c8,");
            expected += entryLine(n);
        }
        parserRoom r(ptTQX);
        r.parse(p.text());
        // The last key of this row, which is the one whose line would be missing if it were not
        // found.
        const char key = char(48 + count - 1);
        EXPECT_TRUE(r.room.dataIsValid) << "E" << key;
        EXPECT_EQ(r.room.schedInfo(), expected) << "entries up to E" << key;
        EXPECT_TRUE(r.room.schedActive()) << "E" << key;
    }
}

// Daily and weekly hours are derived from the reset date and the total hours; a reset date that
// cannot be read keeps the previous values.
TEST(controllerFormat, usageFromTheResetDate)
{
    parserRoom r(ptTQX);
    // Built from the current clock, so the span is always ten days whenever the test runs.
    const QByteArray tenDaysAgo = QDateTime::currentDateTime().addDays(-10).toString("yyyy-MM-dd hh:mm:ss").toLatin1();
    // 50 hours over 10 days gives 5 a day and 35 a week.
    r.parse(tqxPage().set("tS", tenDaysAgo).set("s8", "50").text());
    EXPECT_EQ(r.room.dailyOnHrs(), 5);
    EXPECT_EQ(r.room.weeklyOnHrs(), 35);
    // The date cannot be read, so daily hours stay at 5 even though the total is now 500.
    r.parse(tqxPage().set("tS", "not a date").set("s8", "500").text());
    EXPECT_EQ(r.room.dailyOnHrs(), 5);
}

// Chg Time is the device clock of the page that showed a change, for both formats: also on
// the first page, where the changed keys come before the clock key.
TEST(bothFormats, aChangeTakesTheClockOfItsOwnPage)
{
    // Each row gives the clock key and the volume key of one format.
    struct row {
        qint32 type;
        page first;
        QByteArray clockKey, volumeKey;
    };
    const row rows[] = {{ptTQX, tqxPage(), "tC", "v"}, {ptOstrikPanel, panelPage(), "g", "8"}};
    for (const row& x : rows) {
        parserRoom r(x.type);
        page p = x.first;
        // set changes p itself, so every later page builds on the one before it; that is how the
        // volume 6 is still there on the third page.
        ASSERT_TRUE(r.parse(p.set(x.clockKey, "2026-12-14 10:00:00").text()));
        EXPECT_EQ(r.room.lastStateChgTime, "2026-12-14 10:00:00") << x.clockKey.constData();
        // A later page with a changed volume: its own clock, not the page before's.
        ASSERT_TRUE(r.parse(p.set(x.clockKey, "2026-12-14 10:00:05").set(x.volumeKey, "6").text()));
        EXPECT_EQ(r.room.lastStateChgTime, "2026-12-14 10:00:05") << x.clockKey.constData();
        // Only the clock moved (a longer text, so the page is parsed): no change, no new time.
        r.parse(p.set(x.clockKey, "2026-12-14 10:00:10 ").text());
        EXPECT_EQ(r.room.lastStateChgTime, "2026-12-14 10:00:05") << x.clockKey.constData();
    }
}
