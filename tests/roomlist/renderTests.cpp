// Row rendering by display rule and room state, the Info column's priorities, cell
// tooltips and the version comparison.
#include "roomlistTestSupport.h"
#include "roomlist/gridImages.h"
#include "roomlist/rowRenderer.h"

#include <functional>

using rltest::makeLivePanel;

namespace {

struct renderCase {
    const char* what;
    qint32 rule;
    std::function<void(roomObj&)> setup;
    const char* text;
    imageList list;
    const char* picture;
    qint32 back = colourDefault;
    qint32 fore = colourDefault;
};

void validOnly(roomObj& r)
{
    r.setProductType(ptOstrikPanel);
    r.dataIsValid = true;
}

class render : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    newestVersions newest;
    // Declared after newest because members are built in declaration order, so rr gets an already
    // constructed object; the version cases set newest's fields after rr exists and still expect
    // them to colour cells.
    rowRenderer rr{newest};
    // Held in a unique_ptr so each table case can swap in a fresh room built on a
    // roomtest::fakeConn.
    std::unique_ptr<roomObj> room = std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>());

    // Renders into a fresh gridCell, so no text, picture or colour is left over from an earlier
    // call.
    gridCell cellFor(qint32 rule)
    {
        gridCell c;
        rr.renderCell(rule, *room, c);
        return c;
    }
    // The cell's text alone, as the filter's key takes it: it must be the cell's text.
    QString textFor(qint32 rule)
    {
        // Gathers the pieces renderCellText sends. restart empties the text, so a renderer that
        // starts over leaves only its final text. Both append overloads build the same QString, so
        // it makes no difference whether a piece arrives as UTF-16 or Latin-1.
        struct collect final : cellTextSink {
            QString text;
            void restart() override { text.clear(); }
            void append(QStringView t) override { text += t; }
            void append(QLatin1StringView t) override { text += t; }
        } sink;
        rr.renderCellText(rule, *room, sink);
        return sink.text;
    }
};

// Each case renders one rule on a room prepared from scratch. The volume cases show the pattern:
// level 7 gives eight spaces and picture key "8", level 0 gives one space and key "1", and a level
// below 0 renders as 0. Aux audio replaces the spaces with "--AUX--" but keeps the level picture.
// A relative volume shows text and no picture.
TEST_F(render, cellsByRuleAndState)
{
    // Newest versions are stored without the dot, while rooms report dotted strings. A panel at
    // "01.04" against "0105" is older and turns red, and "01.05" or "01.10" is not. "01.0a"
    // against "0105" is not older either, since hex digits compare in upper case.
    newest.latestPanelFWVer = "0105";
    newest.latestOstrikFWVer = "0105";
    // The WVer case compares against this value, so "01.17" is older and red. An empty WVer or
    // SVer is never red, while an empty Ver is red.
    newest.latestOstrikWRVer = "0120";
    // The room-controller case reports "03.00", which equals this value, so its Ver cell keeps the
    // default colour.
    newest.latestTQXFWVer = "0300";
    // clang-format off
    const std::vector<renderCase> cases = {
        {"name needs valid data", 1, [](roomObj& r) { r.setRoomName("Hall A"); }, "", imageList::none, ""},
        {"name", 1, [](roomObj& r) { validOnly(r); r.setRoomName("Hall A"); }, "Hall A", imageList::none, ""},
        {"name, a character per byte", 1, [](roomObj& r) { validOnly(r); r.setRoomName("Salle \xC9t\xE9"); }, "Salle \xC9t\xE9", imageList::none, ""},
        {"power off", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(0); }, "     Off", imageList::powerStatus, "off"},
        {"power warm1", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(1); }, "     Warm1", imageList::powerStatus, "warm1"},
        {"power on", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(3); }, "     On", imageList::powerStatus, "on"},
        {"power restrike", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(4); }, "     Restart", imageList::powerStatus, "restrike"},
        {"power not configured", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(6); }, "     No Config", imageList::roomStatus, "error"},
        {"power invalid", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(7); }, "     Unknown", imageList::roomStatus, "error"},
        {"power out of range", 3, [](roomObj& r) { makeLivePanel(r); r.setProjectorPower(9); }, "", imageList::none, ""},
        {"power, panel silent", 3, [](roomObj& r) { makeLivePanel(r); r.setPanlResponding(false); r.setProjectorPower(3); }, "", imageList::none, ""},
        {"power, interface not polling", 3, [](roomObj& r) { makeLivePanel(r); r.setWevloIsPolling(false); r.setProjectorPower(3); }, "", imageList::none, ""},
        {"input legend", 4, [](roomObj& r) { makeLivePanel(r); r.setInputLegend(2, "Laptop"); r.setCurrentSelection(2); }, "2=\"Laptop\"", imageList::none, ""},
        {"input without a legend", 4, [](roomObj& r) { makeLivePanel(r); r.setCurrentSelection(3); }, "3", imageList::none, ""},
        {"hidden function", 4, [](roomObj& r) { makeLivePanel(r); r.setHiddenFunctActive(true); }, "!HIDDEN FUNCTION!", imageList::none, ""},
        {"volume 7", 5, [](roomObj& r) { makeLivePanel(r); r.setVolumeLevel(7); }, "        ", imageList::volumes, "8", colourDefault, colourWhite},
        {"volume 0", 5, [](roomObj& r) { makeLivePanel(r); r.setVolumeLevel(1); r.setVolumeLevel(0); }, " ", imageList::volumes, "1", colourDefault, colourWhite},
        {"volume below 0 shows as 0", 5, [](roomObj& r) { makeLivePanel(r); r.setVolumeLevel(-1); }, " ", imageList::volumes, "1", colourDefault, colourWhite},
        {"volume aux", 5, [](roomObj& r) { makeLivePanel(r); r.setVolumeLevel(3); r.setAuxAudioActive(true); }, "--AUX--", imageList::volumes, "4", colourDefault, colourWhite},
        {"volume relative", 5, [](roomObj& r) { makeLivePanel(r); r.setVolumeLevel(3); r.setVolIsRelative(true); }, "RELATIVE", imageList::none, ""},
        {"lamp 799/1000", 6, [](roomObj& r) { validOnly(r); r.setTrackLampHours(true); r.setProjectorMaxHrs(1000); r.setProjectorHours(799); }, "    80 %", imageList::lampStatus, "ok"},
        {"lamp 800/1000", 6, [](roomObj& r) { validOnly(r); r.setTrackLampHours(true); r.setProjectorMaxHrs(1000); r.setProjectorHours(800); }, "    80 %", imageList::lampStatus, "close"},
        {"lamp 1000/1000", 6, [](roomObj& r) { validOnly(r); r.setTrackLampHours(true); r.setProjectorMaxHrs(1000); r.setProjectorHours(1000); }, "    100 %", imageList::lampStatus, "over"},
        {"lamp 1200/1000", 6, [](roomObj& r) { validOnly(r); r.setTrackLampHours(true); r.setProjectorMaxHrs(1000); r.setProjectorHours(1200); }, "    120 %", imageList::lampStatus, "over"},
        {"lamp life unknown", 6, [](roomObj& r) { validOnly(r); r.setTrackLampHours(true); r.setProjectorHours(250); }, "   250 hrs", imageList::none, ""},
        {"lamp not tracked", 6, [](roomObj& r) { validOnly(r); r.setProjectorHours(250); }, "", imageList::none, ""},
        {"stats", 8, [](roomObj& r) { validOnly(r); r.setHrsSinceLastReset("120"); r.setLastStatsReset("2026/11/14"); }, " 120 hrs since 2026/11/14", imageList::none, ""},
        {"stats below zero", 8, [](roomObj& r) { validOnly(r); r.setHrsSinceLastReset("-5"); r.setLastStatsReset("2026/11/14"); }, " -5 hrs since 2026/11/14", imageList::none, ""},
        {"state changed", 14, [](roomObj& r) { validOnly(r); r.lastStateChgTime = "12/14/2026 10:00"; }, "12/14/2026 10:00", imageList::none, ""},
        {"SVer older", 9, [](roomObj& r) { makeLivePanel(r); r.setPanelFWver("01.04"); }, "01.04", imageList::none, "", colourRed},
        {"SVer same", 9, [](roomObj& r) { makeLivePanel(r); r.setPanelFWver("01.05"); }, "01.05", imageList::none, ""},
        {"SVer newer", 9, [](roomObj& r) { makeLivePanel(r); r.setPanelFWver("01.10"); }, "01.10", imageList::none, ""},
        {"SVer empty never red", 9, [](roomObj& r) { makeLivePanel(r); }, "", imageList::none, ""},
        {"SVer panel silent", 9, [](roomObj& r) { makeLivePanel(r); r.setPanlResponding(false); r.setPanelFWver("01.04"); }, "", imageList::none, ""},
        {"Ver panel room older", 10, [](roomObj& r) { validOnly(r); r.setOstrikFWVer("01.04"); }, "01.04", imageList::none, "", colourRed},
        {"Ver hex digits compare upper", 10, [](roomObj& r) { validOnly(r); r.setOstrikFWVer("01.0a"); }, "01.0a", imageList::none, ""},
        {"Ver empty is older", 10, [](roomObj& r) { validOnly(r); }, "", imageList::none, "", colourRed},
        {"Ver room controller", 10, [](roomObj& r) { validOnly(r); r.setProductType(ptTQX); r.setTQXFWVer("03.00"); }, "03.00", imageList::none, ""},
        {"Ver unknown product", 10, [](roomObj& r) { validOnly(r); r.setProductType(ptUnknown); r.setOstrikFWVer("01.04"); }, "", imageList::none, ""},
        {"lock", 11, [](roomObj& r) { makeLivePanel(r); r.setPanelLocked(true); }, " ", imageList::roomStatus, "lock"},
        {"security code", 11, [](roomObj& r) { makeLivePanel(r); r.setSecCodeEntry(true); }, "", imageList::roomStatus, "credentials"},
        {"schedule", 12, [](roomObj& r) { validOnly(r); r.setSchedActive(true); }, " ", imageList::roomStatus, "schedule"},
        {"driver", 13, [](roomObj& r) { makeLivePanel(r); r.setProjDriver("Proj-X"); }, "Proj-X", imageList::none, ""},
        {"WVer older", 15, [](roomObj& r) { validOnly(r); r.setOstrikWRVer("01.17"); }, "01.17", imageList::none, "", colourRed},
        {"WVer empty", 15, [](roomObj& r) { validOnly(r); }, "", imageList::none, ""},
        {"logging 0", 16, [](roomObj& r) { r.setLoggingLvl(0); }, " ", imageList::none, ""},
        {"logging 3", 16, [](roomObj& r) { r.setLoggingLvl(3); }, "3", imageList::none, ""},
        {"logging 5", 16, [](roomObj& r) { r.setLoggingLvl(5); }, "", imageList::none, ""},
        {"notes", 18, [](roomObj& r) { r.notes = "projector bulb ordered"; }, "", imageList::roomStatus, "notesPresent"},
        {"notes link", 18, [](roomObj& r) { r.notes = "http://wiki/room"; }, "", imageList::roomStatus, "openurl"},
    };
    // clang-format on
    for (const renderCase& c : cases) {
        // A new room for each case keeps state set by one setup, such as a legend or a lock, out
        // of the next.
        room = std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>());
        c.setup(*room);
        const gridCell cell = cellFor(c.rule);
        // The trace is placed before the expectations so that every failure below names the case.
        SCOPED_TRACE(c.what);
        // Both sides are read as Latin-1, so each byte of a name becomes one character, as the
        // name case requires. The lamp cases show that the text is rounded while the picture uses
        // the exact ratio: 799 of 1000 shows "80 %" with "ok", and 800 shows the same text with
        // "close".
        EXPECT_EQ(cell.text, QString::fromLatin1(c.text));
        // The text-only path used for filtering must agree with the full render in every case,
        // including the empty ones.
        EXPECT_EQ(textFor(c.rule), cell.text);
        // Cases that show nothing, such as power value 9 or a silent panel, expect imageList::none
        // and an empty key, so hasPicture below stays false.
        EXPECT_EQ(cell.pictureList, c.list);
        EXPECT_EQ(cell.pictureKey, QString::fromLatin1(c.picture));
        EXPECT_EQ(cell.backColour, c.back);
        EXPECT_EQ(cell.foreColour, c.fore);
        // Every picture a rule names exists in its list.
        if (cell.hasPicture()) {
            // Catches a rule naming a picture key that its list does not hold, which the fixed
            // keys above would not reveal.
            EXPECT_TRUE(gridImages::exists(cell.pictureList, cell.pictureKey));
        }
    }
}

// isNewerVersion takes the newest version first and the room's dotted string second. A leading
// zero matters: "0105" is not newer than "1.5", but "1A00" is. An empty room version counts as
// older unless the newest is empty or "0000", which never count as newer.
TEST_F(render, versionComparison)
{
    struct {
        const char* newest;
        const char* room;
        bool newer;
    } cases[] = {
        {"0105", "01.04", true}, {"0105", "01.05", false}, {"010A", "01.0a", false}, {"010B", "01.0a", true},
        {"", "01.04", false},    {"0105", "", true},       {"0105", "1.5", false},   {"1A00", "1.5", true},
        {"0000", "", false},     {"0000", "01.04", false},
    };
    // The streamed pair names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(rowRenderer::isNewerVersion(c.newest, c.room), c.newer) << c.newest << " vs " << c.room;
}

// An empty room version against "0105" turns the Ver cell red, as shown in the table. With "0000"
// the same room stays at colourDefault and has no tooltip.
TEST_F(render, noVersionKnownShowsNoUpdate)
{
    // The main window reports "0000" for a file class without any file.
    newest.latestOstrikFWVer = "0000";
    validOnly(*room);
    EXPECT_EQ(cellFor(10).backColour, colourDefault);
    EXPECT_EQ(rr.tipText(10, *room), "");
}

// One case for the Info column (rule 7). Here which and problem are what infoOf and isProblem
// report, picture and text are the rendered cell, and detail is what connStatMoreInfo and the
// tooltip must end as.
struct infoRow {
    const char* what;
    std::function<void(roomObj&)> setup;
    infoCase which;
    bool problem;
    const char* picture;
    const char* text;
    const char* detail;
};

// Cases run from highest priority down. An async failure outranks both a needed password and a
// download error. A needed password with a user id reads as invalid credentials, and without one
// as "Password required". Monitoring off counts only when the data is valid, so otherwise the
// connection status shows. A network error with TCP status unset and an HTTP put status both give
// nothing. An alert's text runs to its first ';' and its detail to the second. Two alerts add "(2)
// " and a numbered detail.
TEST_F(render, infoColumnPriorities)
{
    using namespace eRoomHttpStatus;
    // clang-format off
    const std::vector<infoRow> cases = {
        {"async failure first", [](roomObj& r) { r.setRoomHttpStatus(HTTPAsyncProcFailed); r.passwordNeeded = true; r.downloadError = true; }, infoCase::asyncFailed, true,
         "neterror", "       Async process failed", "restart the application"},
        {"refused user id", [](roomObj& r) { r.passwordNeeded = true; r.ctlUserID = "admin"; r.downloadError = true; }, infoCase::invalidCredentials, true,
         "error", "       Invalid UserID/Password", "Use the action menu to set the proper the userID/password."},
        {"password required", [](roomObj& r) { r.passwordNeeded = true; }, infoCase::passwordRequired, true,
         "error", "       Password required", "Use the action menu to enter the userID/password."},
        {"transfer failed", [](roomObj& r) { r.downloadError = true; r.setDownloadFailureMsg("Verify failed"); roomObjTestAccess::state(r) = cStateVerifyBlock; }, infoCase::transferFailed, true,
         "error", "       Verify failed", ""},
        {"transfer running", [](roomObj& r) { roomObjTestAccess::state(r) = cStateWriteBlockOstrik; r.setDownloadProgressMsg("Block 3 of 9"); r.setDownloadProgressIcon(2); }, infoCase::transferring, false,
         "dlrot2", "       Block 3 of 9", ""},
        {"command", [](roomObj& r) { roomObjTestAccess::state(r) = cStateExpectCmdResponse; }, infoCase::sendingCommand, false,
         "cmd", "       Sending command", ""},
        {"monitoring off", [](roomObj& r) { r.dataIsValid = true; r.setWevloIsPolling(false); }, infoCase::monitoringOff, true,
         "error", "       Monitoring is OFF", "Use the action menu to turn the monitoring back on."},
        {"monitoring off but invalid data: connection", [](roomObj& r) { r.setRoomHttpStatus(Opening); }, infoCase::lookingForDevice, false,
         "looking", "       Looking for device", ""},
        {"unknown network id", [](roomObj& r) { r.setRoomHttpStatus(UnknownNetworkDeviceID); }, infoCase::connectionFault, true,
         "error", "       Unknown Network Product ID", "Check for upgrades of Vistrel."},
        {"web pages", [](roomObj& r) { r.setRoomHttpStatus(HTTPinfoPageNotValid); }, infoCase::connectionFault, true,
         "error", "       Webrom upgrade required", "Check for upgrades of the OstrikNet web pages."},
        {"timeout", [](roomObj& r) { r.setRoomHttpStatus(HTTPTimeout); }, infoCase::connectionFault, true,
         "neterror", "       HTTP Timout", "Product did not repspond in a timely fashion."},
        {"old TQX", [](roomObj& r) { r.setProductType(ptTQX); r.setRoomHttpStatus(HTTPneedsAuthorization); }, infoCase::connectionFault, true,
         "neterror", "       This TQX needs to be updated.", "This TQX has older firmware.  \r\nIt must be upgraded to allow for Vistrel monitoring."},
        {"foreign device", [](roomObj& r) { r.setRoomHttpStatus(HTTPCantFindInfoPage); }, infoCase::connectionFault, true,
         "neterror", "       This is not an Orvane product.", "This device does not respond as a OstrikNet should."},
        {"host not found", [](roomObj& r) { r.setRoomHttpStatus(HTTPIsNetworkError); r.setRoomTCPStatus(TCPErrorHostNotFound); }, infoCase::connectionFault, true,
         "neterror", "       Can't resolve that hostname", "The local machine cannot find that hostname."},
        {"socket error", [](roomObj& r) { r.setRoomHttpStatus(HTTPIsNetworkError); r.setRoomTCPStatus(TCPErrorOther); r.TCPRetCode = 10061; }, infoCase::networkError, true,
         "neterror", "       Networking error (10061)", "There is a communications error\r\ntalking to the product."},
        {"network error, tcp ok", [](roomObj& r) { r.setRoomHttpStatus(HTTPIsNetworkError); }, infoCase::nothing, false, "", "", ""},
        {"status 13", [](roomObj& r) { r.setRoomHttpStatus(HTTPIsPutOK); }, infoCase::nothing, false, "", "", ""},
        {"ok, no alerts", [](roomObj& r) { r.dataIsValid = true; r.setWevloIsPolling(true); }, infoCase::nothing, false, "", "", ""},
        {"one alert, detail up to a second ;", [](roomObj& r) { r.dataIsValid = true; r.setWevloIsPolling(true); r.alertMsgs = {"Help pressed;Room 3;extra"}; }, infoCase::alerts, true,
         "error", "       Help pressed", "Room 3"},
        {"two alerts", [](roomObj& r) { r.dataIsValid = true; r.setWevloIsPolling(true); r.alertMsgs = {"T1;D1", "T2;D2"}; }, infoCase::alerts, true,
         "error", "       (2) T1", "1) T1:\r\nD1\r\n\r\n2) T2:\r\nD2"},
    };
    // clang-format on
    for (const infoRow& c : cases) {
        room = std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>());
        c.setup(*room);
        // Rendering must overwrite a stale detail, even with an empty one when there is nothing to
        // explain.
        room->connStatMoreInfo = "stale";
        const gridCell cell = cellFor(7);
        SCOPED_TRACE(c.what);
        // infoOf is static and is checked on its own, after rendering has already run.
        const infoStatus s = rowRenderer::infoOf(*room);
        EXPECT_EQ(s.which, c.which);
        EXPECT_EQ(s.isProblem(), c.problem);
        EXPECT_EQ(cell.pictureKey, QString::fromLatin1(c.picture));
        EXPECT_EQ(cell.text, QString::fromLatin1(c.text));
        EXPECT_EQ(room->connStatMoreInfo, QString::fromLatin1(c.detail));
        // Reset again so the text-only path is shown to set the detail by itself, not to rely on
        // the earlier render.
        room->connStatMoreInfo = "stale";
        EXPECT_EQ(textFor(7), cell.text);
        EXPECT_EQ(room->connStatMoreInfo, QString::fromLatin1(c.detail));
        // The tooltip explains what the cell shows.
        EXPECT_EQ(rr.tipText(7, *room), QString::fromLatin1(c.detail));
    }
}

// One live room is changed step by step, so each expectation depends on the state that earlier
// lines leave behind.
TEST_F(render, tooltips)
{
    makeLivePanel(*room);
    EXPECT_EQ(rr.tipText(3, *room), "Lamp is Off");
    // Value 5 has no cell case in the table, but it has its own tooltip.
    room->setProjectorPower(5);
    EXPECT_EQ(rr.tipText(3, *room), "User attempting to turn\r\npanel on while locked");
    EXPECT_EQ(rr.tipText(4, *room), "Inputs can be named via the configuration utility.");
    room->setInputLegend(1, "PC");
    room->setInputLegend(3, "Deck");
    // Once any legend is set, the tip lists the room's four inputs one per line, with ="name" only
    // on inputs that have a legend.
    EXPECT_EQ(rr.tipText(4, *room), "1=\"PC\"\r\n2\r\n3=\"Deck\"\r\n4");
    // Lamp hours are reported only after tracking is turned on just below.
    EXPECT_EQ(rr.tipText(6, *room), "Not Tracked");
    room->setTrackLampHours(true);
    room->setProjectorHours(500);
    room->setProjectorMaxHrs(2000);
    EXPECT_EQ(rr.tipText(6, *room), "total hrs=500\r\nmax hrs=2000");
    room->setLastStatsReset("2026/11/14");
    room->setDailyOnHrs(3);
    room->setWeeklyOnHrs(15);
    room->setInputStatPct(1, 5);
    room->setInputStatPct(2, 45);
    room->setInputStatPct(3, 100);
    // Percentages are right-aligned, and each digit fewer adds two spaces: 5% has seven spaces,
    // 45% five and 100% three. Input 4, which has no stat, shows 0%. Legends follow the same rule
    // as in the input tip.
    EXPECT_EQ(rr.tipText(8, *room), "Stats gathered since 2026/11/14\r\n\r\nAverage Daily usage:     3hrs\r\n"
                                    "Average Weekly usage: 15hrs\r\n\r\n"
                                    "       5% - 1=\"PC\"\r\n     45% - 2\r\n   100% - 3=\"Deck\"\r\n       0% - 4");
    // The lock tooltip depends on the projector's power: off says it cannot be turned on, on says
    // it will not power on again once turned off.
    room->setPanelLocked(true);
    room->setProjectorPower(0);
    EXPECT_EQ(rr.tipText(11, *room), "The panel cannot be turned on until\r\nthe panel is unlocked.");
    room->setProjectorPower(3);
    EXPECT_EQ(rr.tipText(11, *room),
              "When the projector is turned off\r\nit will not be able to power on until\r\nthe panel is unlocked.");
    EXPECT_EQ(rr.tipText(12, *room), "Scheduled events are NOT active");
    room->setProjDriver("Proj-X");
    room->setPanelConfigTimestamp("2026/01/02");
    EXPECT_EQ(rr.tipText(13, *room), "Proj-X\r\nLast configured: 2026/01/02");
    // Without valid data only Host, Info, Lock and Notes explain themselves.
    room->dataIsValid = false;
    room->notes = "n";
    // All of these rules give an empty tip once data is invalid, though each had content above.
    for (qint32 rule : {1, 3, 4, 6, 8, 9, 10, 12, 13, 15}) EXPECT_EQ(rr.tipText(rule, *room), "") << rule;
    EXPECT_NE(rr.tipText(11, *room), "");
    // The notes tip is the notes text itself.
    EXPECT_EQ(rr.tipText(18, *room), "n");
}

TEST_F(render, sortNumberParser)
{
    struct {
        const char* text;
        double value;
    } cases[] = {{"    85 %", 85}, {"", 0},       {"abc", 0},       {" 1 2 0 hrs since", 120},
                 {"-3.5x", -3.5},  {"1e3", 1000}, {"2e", 2},        {"\t7\n", 7},
                 {".5", 0.5},      {"+4", 4},     {"12.5.6", 12.5}, {"-", 0}};
    // sortNumber reads a leading number and ignores spaces and tabs, even between digits: " 1 2 0"
    // gives 120. It stops at the first character that cannot continue the number, so "12.5.6"
    // gives 12.5 and "2e" gives 2. Input with no digits, such as "", "abc" or a lone "-", gives 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(sortNumber(c.text), c.value) << c.text;
}

} // namespace
