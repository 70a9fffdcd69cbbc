/*
 * Tests the free helpers shared by the room code. It covers the text helpers and the message-box
 * wrapper, and it checks that the save-password switch is written to the settings store but read
 * only once. It checks the error text shellOpen gives for each kind of failure. Last come browser,
 * configuration-utility and help launching, which all go through a fake desktop shell.
 */
#include "room/VistrelCommon.h"

#include "tests/support/fakeDesktopShell.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"

#include <QFile>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::fakeDesktopShell;

TEST(VistrelCommon, textHelpers)
{
    // Paths up to 32 characters stay whole. Longer ones keep their first 3 characters, then "...",
    // then their last 26: 33 characters lose four in the middle.
    const QString p32(32, 'a');
    EXPECT_EQ(shortenPath(p32), p32);
    const QString p33 = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456");
    EXPECT_EQ(shortenPath(p33), "abc...hijklmnopqrstuvwxyz0123456");
    EXPECT_EQ(shortenPath(p33).size(), 32);

    // At least two uppercase hex digits, with no cut at two: 4096 gives four digits and -1 gives
    // FFFF.
    EXPECT_EQ(hex2(5), "05");
    EXPECT_EQ(hex2(255), "FF");
    EXPECT_EQ(hex2(4096), "1000");
    EXPECT_EQ(hex2(-1), "FFFF");

    // These pin the edge cases: a name without a dot, or ending in one, comes back whole, while
    // "a.b." gives "b.".
    EXPECT_EQ(fileExtension("report.csv"), "csv");
    EXPECT_EQ(fileExtension("report"), "report");
    EXPECT_EQ(fileExtension("report."), "report.");
    EXPECT_EQ(fileExtension(""), "");
    EXPECT_EQ(fileExtension("."), ".");
    EXPECT_EQ(fileExtension("a.b."), "b.");

    // With equal values minVar returns its second argument, which the Double type shows.
    EXPECT_EQ(minVar(3, 3.0).typeId(), QMetaType::Double); // equal: the second
    EXPECT_EQ(minVar(2, 7).toInt(), 2);
    EXPECT_EQ(maxVar(2, 10).toInt(), 10);
    EXPECT_EQ(maxVar(QString("b"), QString("a")).toString(), "b");
}

TEST(VistrelCommon, apiMsgBoxAndSavePass)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox fake;
    // The fake answers 6, and the style flags 4+32 reach the box unchanged as 36.
    fake.answers = {6};
    EXPECT_EQ(apiMsgBox(nullptr, "Sure?", 4 + 32, "Vistrel"), 6);
    ASSERT_EQ(fake.boxes.size(), 1);
    EXPECT_EQ(fake.boxes[0].style, 36);

    setSavePass(true);
    EXPECT_EQ(platform::getSetting("Vistrel", "General", "SavePass"), "True");
    EXPECT_TRUE(getSavePass());
    setSavePass(false);
    EXPECT_EQ(platform::getSetting("Vistrel", "General", "SavePass"), "False");
    // The switch is read once and then kept: a change behind its back is not seen.
    platform::saveSetting("Vistrel", "General", "SavePass", "True");
    EXPECT_FALSE(getSavePass());
}

TEST(VistrelCommon, shellOpenReportsWhyItFailed)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    fakeDesktopShell shell;

    const QString missing = dirs.root() + "/nothing.log";
    // A missing file and a missing directory give different texts, each with style 48. Passing
    // true suppresses the box.
    EXPECT_FALSE(shellOpen(missing, false));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, missing + " - File not found");
    EXPECT_EQ(boxes.boxes[0].caption, "Association Error");
    EXPECT_EQ(boxes.boxes[0].style, 48);
    EXPECT_FALSE(shellOpen(dirs.root() + "/no/such/dir/x.log", false));
    EXPECT_TRUE(boxes.boxes[1].text.endsWith(" - Path not found"));
    EXPECT_FALSE(shellOpen(missing, true));
    EXPECT_EQ(boxes.boxes.size(), 2); // quiet

    const QString existing = dirs.root() + "/room.xyz";
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(shellOpen(existing, false));
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(existing));
    // When the shell cannot open the file, the message names the file's extension.
    shell.openResult = false;
    EXPECT_FALSE(shellOpen(existing, false));
    EXPECT_EQ(boxes.boxes.last().text, "No association for file extension - \"xyz\"");
}

TEST(VistrelCommon, browserUtilityAndHelpGoThroughTheShellOnly)
{
    fakeDesktopShell shell;
    // An empty return means the shell opened the address.
    EXPECT_EQ(browseUrl("http://10.1.2.3", "/nonexistent"), "");
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(shell.opened[0].toString(), "http://10.1.2.3");
    // Nothing but a web address leaves the program.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "--new-window http://x", "http://", ""})
        EXPECT_FALSE(browseUrl(bad, "").isEmpty()) << bad;
    EXPECT_EQ(shell.opened.size(), 1);
    shell.openResult = false;
    EXPECT_EQ(browseUrl("https://example.org/notes", ""), "can't find default browser application");

    gConfigUtilPath.clear();
    // With no utility path set, nothing is started.
    launchConfigUtil("10.0.0.9");
    EXPECT_TRUE(shell.started.isEmpty());
    gConfigUtilPath = "/opt/maker/cfgutil";
    launchConfigUtil("10.0.0.9; rm -rf /");
    ASSERT_EQ(shell.started.size(), 1);
    EXPECT_EQ(shell.started[0].program, "/opt/maker/cfgutil");
    EXPECT_EQ(shell.started[0].args, QStringList{"10.0.0.9; rm -rf /"}); // one argument, no shell
    gConfigUtilPath.clear();

    // The help file is opened as a local file URL through the shell.
    showHtmlHelp(nullptr, "/opt/maker/help.chm", 12);
    EXPECT_EQ(shell.opened.last(), QUrl::fromLocalFile("/opt/maker/help.chm"));
}
