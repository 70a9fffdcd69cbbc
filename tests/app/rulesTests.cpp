// The plain rules behind the main window: command line, address ranges, recently-used
// list, confirmation kinds, preference clamping and the Actions menu's enabling matrix.
#include "roomlist/actionMenuRules.h"
#include "app/window/addressRange.h"
#include "app/window/cmdLine.h"
#include "app/window/confirmTable.h"
#include "app/dialogs/frmPreferences.h"
#include "app/window/recentList.h"

#include "tests/support/tempUserDirs.h"

#include <gtest/gtest.h>

#include <set>

// Each row is a raw command-line string and the switch and list path expected from it.
TEST(commandLine, switchAndQuotedPathTable)
{
    struct row {
        const char* line;
        bool testMode;
        const char* list;
    };
    // The /m switch is read in either case and in any position. Only a quoted path is taken as the
    // list, and its .mrl ending is matched without regard to case ("x.MRL" passes).
    const row rows[] = {
        {"", false, ""},
        {"\"/home/a/north.mrl\" /m", true, "/home/a/north.mrl"},
        {"/M \"/home/a/north.mrl\"", true, "/home/a/north.mrl"},
        {"/m", true, ""},
        {"  /M  \"x.MRL\"  /m ", true, "x.MRL"},
        {"\"/home/a/north.txt\"", false, ""},
        {"/home/a/north.mrl", false, ""}, // unquoted: ignored
        {"\"mrl\"", false, ""},           // 6 characters needed in all
        {"\"a.mrl\"", false, "a.mrl"},
        // Two quoted paths would make one path holding quotes.
        {"\"/a/one.mrl\" \"/b/two.mrl\"", false, ""},
    };
    // Every row is parsed on its own, and the line is attached to any failure.
    for (const row& r : rows) {
        const cmdLineInfo info = parseCommandLine(QString::fromUtf8(r.line));
        EXPECT_EQ(info.testMode, r.testMode) << r.line;
        EXPECT_EQ(info.roomList, QString::fromUtf8(r.list)) << r.line;
    }
}

// Each argument is quoted when the line is rebuilt. A path that starts with /m, such as one under
// /media, therefore stays a path, while a lone "/M" still acts as the switch.
TEST(commandLine, splitArgumentsAreQuotedSoPathsUnderMediaAreNoSwitch)
{
    struct row {
        QStringList args;
        bool testMode;
        const char* list;
    };
    const row rows[] = {
        {{"/media/lists/north.mrl"}, false, "/media/lists/north.mrl"},
        {{"/mnt/x/M"}, false, ""},
        {{"/mnt/rooms.mrl", "/M"}, true, "/mnt/rooms.mrl"},
        {{"/m", "/home/a b/north.mrl"}, true, "/home/a b/north.mrl"},
        {{"/a/one.mrl", "/b/two.mrl"}, false, ""},
        {{"/home/a/\"odd\".mrl"}, false, ""},
    };
    for (const row& r : rows) {
        // Each row goes through rebuild then parse, the same round trip the window's startup is
        // given.
        const cmdLineInfo info = parseCommandLine(rebuildCommandLine(r.args));
        EXPECT_EQ(info.testMode, r.testMode) << r.args.join('|').toStdString();
        EXPECT_EQ(info.roomList, QString::fromUtf8(r.list)) << r.args.join('|').toStdString();
    }
}

// A console's --history-db and its file are taken out wherever they stand; the rest is read
// as before. Without its file the option is dropped, never taken for a room list.
TEST(commandLine, historyDbIsTakenOutWhereverItStands)
{
    struct row {
        QStringList args;
        const char* db;
        const char* list;
        bool testMode;
    };
    // When the option is repeated, the file after the last one counts. When it ends the list with
    // no file, it yields an empty database path while the room list is still read.
    const row rows[] = {
        {{"--history-db", "/etc/vistrel/db.conf"}, "/etc/vistrel/db.conf", "", false},
        {{"/home/a/north.mrl", "--history-db", "/a b/db.conf"}, "/a b/db.conf", "/home/a/north.mrl", false},
        {{"--history-db", "db.conf", "/M"}, "db.conf", "", true},
        {{"/home/a/north.mrl", "--history-db"}, "", "/home/a/north.mrl", false},
        {{"--history-db", "--history-db", "x.conf"}, "x.conf", "", false},
        {{"/home/a/north.mrl"}, "", "/home/a/north.mrl", false},
    };
    for (const row& r : rows) {
        // parseArguments takes the split arguments directly, with no rebuilt string in between.
        const cmdLineInfo info = parseArguments(r.args);
        EXPECT_EQ(info.historyDb, QString::fromUtf8(r.db)) << r.args.join('|').toStdString();
        EXPECT_EQ(info.roomList, QString::fromUtf8(r.list)) << r.args.join('|').toStdString();
        EXPECT_EQ(info.testMode, r.testMode) << r.args.join('|').toStdString();
    }
}

TEST(addressRange, rangesAndSingleHostsTable)
{
    struct row {
        const char* text;
        bool ok;
        const char* prefix;
        int first, last;
    };
    // A range needs two endpoints sharing their first three octets, with every octet at most 255.
    // Reversed endpoints are kept as given (first 20, last 1), and a single host, a three-part
    // address or three endpoints give ok false.
    const row rows[] = {
        {"192.168.1.1-192.168.1.20", true, "192.168.1.", 1, 20},
        {"192.168.1.20-192.168.1.1", true, "192.168.1.", 20, 1},
        {"192.168.1.1-192.168.2.5", false, "", 0, 0},
        {"192.168.300.1-192.168.300.9", false, "", 0, 0},
        {"192.168.1-192.168.1.9", false, "", 0, 0},
        {"10.0.0.1", false, "", 0, 0},
        {"a.b.c.d-a.b.c.e", false, "", 0, 0},
        {"10.0.0.1-10.0.0.2-10.0.0.3", false, "", 0, 0},
    };
    for (const row& r : rows) {
        const addressRange a = parseAddressRange(r.text);
        EXPECT_EQ(a.ok, r.ok) << r.text;
        // Prefix and bounds are compared only for accepted rows, since their values on refusal are
        // not defined here.
        if (r.ok) {
            EXPECT_EQ(a.prefix, r.prefix);
            EXPECT_EQ(a.first, r.first);
            EXPECT_EQ(a.last, r.last);
        }
    }
    // A quad needs four non-empty parts, each from 0 to 255.
    EXPECT_TRUE(splitDottedQuad("0.0.0.255").ok);
    EXPECT_FALSE(splitDottedQuad("0.0.0.256").ok);
    EXPECT_FALSE(splitDottedQuad("1.2.3.").ok);
}

TEST(recentList, movesAndDropsEntries)
{
    const QStringList four{"/a.mrl", "/b.mrl", "/c.mrl", "/d.mrl"};
    // used moves a known path to the front and keeps the others in order. A new path goes in front
    // and pushes out the fourth. Names are compared case-sensitively, so "/A.mrl" counts as new.
    // An empty path changes nothing, and an empty list is padded with empty strings to four
    // entries.
    EXPECT_EQ(recentList::used(four, "/c.mrl"), (QStringList{"/c.mrl", "/a.mrl", "/b.mrl", "/d.mrl"}));
    EXPECT_EQ(recentList::used(four, "/a.mrl"), four);
    EXPECT_EQ(recentList::used(four, "/d.mrl"), (QStringList{"/d.mrl", "/a.mrl", "/b.mrl", "/c.mrl"}));
    EXPECT_EQ(recentList::used(four, "/e.mrl"), (QStringList{"/e.mrl", "/a.mrl", "/b.mrl", "/c.mrl"}));
    EXPECT_EQ(recentList::used(four, "/A.mrl"), (QStringList{"/A.mrl", "/a.mrl", "/b.mrl", "/c.mrl"}));
    EXPECT_EQ(recentList::used(four, ""), four);
    EXPECT_EQ(recentList::used({}, "/x.mrl"), (QStringList{"/x.mrl", "", "", ""}));

    // With fresh user directories, load gives four empty entries, and store then load returns the
    // same list.
    testsupport::tempUserDirs dirs;
    EXPECT_EQ(recentList::load(), (QStringList{"", "", "", ""}));
    recentList::store(four);
    EXPECT_EQ(recentList::load(), four);
}

TEST(confirmTable, kindsAndTheirKeys)
{
    struct row {
        int code;
        const char* key;
        const char* start;
    };
    // The shared keys follow the code ranges: inputs 10 and 17, volumes 22 and 29, and updates 2
    // and 5. Unknown codes such as 0, 1 and 33 map to "Huh". Their start is empty, and since every
    // text starts with the empty string, their text goes unchecked.
    const row rows[] = {
        {8, "CheckPowOn", "This will turn off"},
        {9, "CheckPowOff", "This will turn on"},
        {10, "CheckInpChg", "This will change inputs."},
        {17, "CheckInpChg", "This will change inputs."},
        {18, "CheckLock", "This will prevent"},
        {19, "CheckUnLock", "This will allow"},
        {20, "CheckClearFlags", "This clear"},
        {21, "CheckResetStats", "This will reset"},
        {22, "CheckChgVol", "This will change the room volume."},
        {29, "CheckChgVol", "This will change the room"},
        {2, "CheckFWDnld", "This will change the product's firmware or web pages.  WARNING"},
        {5, "CheckFWDnld", "This will change"},
        {30, "CheckReboot", "This will re-boot"},
        {31, "CheckStartMon", "The ostrikNet will start"},
        {32, "CheckStopMon", "This will prevent the ostrikNet"},
        {33, "Huh", ""},
        {0, "Huh", ""},
        {1, "Huh", ""},
    };
    for (const row& r : rows) {
        const confirmKind k = confirmKindFor(r.code);
        EXPECT_STREQ(k.key, r.key) << r.code;
        EXPECT_TRUE(QString::fromLatin1(k.text).startsWith(QString::fromLatin1(r.start))) << r.code;
    }
}

TEST(preferences, clampingTable)
{
    struct row {
        const char* text;
        int lo, hi, stored;
    };
    // Leading digits are read (" 4xyz" gives 4). Text with none stores the low bound. Results are
    // clamped to lo..hi ("25" becomes 20, "-3" becomes 1). Per the table, halves go to the even
    // neighbour: 7.5 gives 8 and 2.5 gives 2.
    const row rows[] = {
        {"0", 1, 10, 1},     {"25", 1, 20, 20}, {"7.5", 1, 10, 8}, {"2.5", 1, 10, 2},   {"abc", 1, 10, 1},
        {" 4xyz", 1, 10, 4}, {"10", 1, 10, 10}, {"-3", 1, 20, 1},  {"19.5", 1, 20, 20}, {"", 1, 20, 1},
    };
    for (const row& r : rows) EXPECT_EQ(clampPreference(r.text, r.lo, r.hi), r.stored) << r.text;
}

namespace {
// canPerformAction is true only for a row of at least 1 and a code in allowed. isProductType
// answers type1 for 1 and type2 for any other type.
struct fakeSelection : iActionSelection {
    std::set<int> allowed;
    bool type1 = true, type2 = false;
    int maxInput = 4, row = 1;
    bool canPerformAction(int code) const override { return row >= 1 && allowed.count(code) > 0; }
    bool isProductType(int t) const override { return t == 1 ? type1 : type2; }
    int getMaxInputSelection() const override { return maxInput; }
    int currentRow() const override { return row; }
};
} // namespace

TEST(actionMenu, nothingSelectedDisablesEveryCodedAndRowBoundItem)
{
    fakeSelection sel;
    // All codes from 2 to 32 are allowed, so only row 0 can switch items off.
    for (int c = 2; c <= 32; ++c) sel.allowed.insert(c);
    sel.row = 0;
    sel.type1 = true; // with the header row current the type test answers True
    const actionMenuState s = computeActionMenu(sel, true);
    // Every item listed is off, even though type1 answers true, so row 0 also overrides the
    // product-type gates.
    for (bool b : {s.powerOff,    s.powerOn,       s.selectInput, s.volume,    s.lock,      s.unlock,    s.resetStats,
                   s.reboot,      s.clearWarnings, s.update[0],   s.update[1], s.update[2], s.update[3], s.startMonitor,
                   s.stopMonitor, s.launchConfig,  s.openWebPage, s.enterPass, s.viewLog,   s.logging,   s.notes})
        EXPECT_FALSE(b);
}

TEST(actionMenu, productTypesGateUpdatesMonitoringInputsAndTheUtility)
{
    fakeSelection sel;
    for (int c = 2; c <= 32; ++c) sel.allowed.insert(c);
    // A mix of both kinds: every update item and both monitoring items off.
    sel.type1 = false;
    sel.type2 = false;
    actionMenuState s = computeActionMenu(sel, true);
    EXPECT_FALSE(s.update[0] || s.update[1] || s.update[2] || s.update[3] || s.startMonitor || s.stopMonitor);
    EXPECT_FALSE(s.launchConfig);
    EXPECT_TRUE(s.powerOff && s.viewLog && s.notes);
    // Panels: only inputs 1-4.
    sel.type1 = true;
    sel.maxInput = 4;
    s = computeActionMenu(sel, true);
    // The input item i is on only while i is below maxInput, so 4 leaves items 0 to 3 on.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.input[i], i < 4) << i;
    EXPECT_TRUE(s.update[0] && s.update[1] && s.update[2] && !s.update[3] && s.launchConfig);
    // The second argument alone decides launchConfig here, with everything else unchanged.
    EXPECT_FALSE(computeActionMenu(sel, false).launchConfig);
    // Room controllers: all eight inputs and only the controller update.
    sel.type1 = false;
    sel.type2 = true;
    sel.maxInput = 8;
    s = computeActionMenu(sel, true);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(s.input[i]);
    EXPECT_TRUE(s.update[3] && !s.update[0] && !s.launchConfig);
    // Each coded item follows its own rule.
    sel.allowed = {9, 19};
    s = computeActionMenu(sel, false);
    EXPECT_TRUE(s.powerOn && s.unlock);
    EXPECT_FALSE(s.powerOff || s.lock || s.selectInput || s.volume || s.reboot || s.resetStats || s.clearWarnings);
}

TEST(actionMenu, codesByItem)
{
    // Volume codes run downward (item 0 gives 29, item 7 gives 22) and input codes upward (input 1
    // gives 10, input 8 gives 17). The update items are ordered 3, 2, 4, 5, not by code.
    EXPECT_EQ(volumeCode(0), 29);
    EXPECT_EQ(volumeCode(7), 22);
    EXPECT_EQ(inputCode(1), 10);
    EXPECT_EQ(inputCode(8), 17);
    EXPECT_EQ(updateCodes[0], 3);
    EXPECT_EQ(updateCodes[1], 2);
    EXPECT_EQ(updateCodes[2], 4);
    EXPECT_EQ(updateCodes[3], 5);
}
