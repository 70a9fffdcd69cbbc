// The dialogs offscreen; a modal dialog is always answered by a timer, never waited on.
#include "app/window/cTooltip.h"
#include "app/dialogs/frmAbout.h"
#include "app/dialogs/frmAlerts.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmPassWord.h"
#include "app/dialogs/frmPreferences.h"
#include "app/team/frmTeamConnect.h"

#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {
// Runs what once the dialog is up (the modal loop has started).
void whenShown(QDialog& dlg, std::function<void()> what)
{
    // Parented to the dialog, so it is deleted with it. It is armed before ask() or exec() starts
    // the modal loop and polls every 10 ms until the dialog is visible.
    auto* t = new QTimer(&dlg);
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, &dlg, [&dlg, t, what] {
        // Ticks before the dialog shows do nothing. Stopping first keeps the action to one run
        // even if what() lets events run.
        if (!dlg.isVisible()) return;
        t->stop();
        what();
    });
    t->start();
}
} // namespace

TEST(frmDoubleCheck, answersByButtonAndTheCloseBoxIsCancel)
{
    testsupport::tempUserDirs dirs;
    frmDoubleCheck dlg;
    // Type 8 carries the projector-off warning, as the label checked below shows.
    dlg.msgType = 8;
    whenShown(dlg, [&] {
        EXPECT_EQ(dlg.lblWarnText->text(), "This will turn off the projector. Are you sure?");
        EXPECT_TRUE(dlg.chkShowAgain->isChecked());
        dlg.cmdOK->click();
    });
    // ask() runs the modal loop. Each call needs its own whenShown, because the timer stops after
    // acting once.
    EXPECT_TRUE(dlg.ask());

    whenShown(dlg, [&] { dlg.cmdCancel->click(); });
    EXPECT_FALSE(dlg.ask());

    // The close box and Esc: Cancel, not the OK that was set when the dialog loaded.
    whenShown(dlg, [&] { dlg.close(); });
    // Closing the window counts as Cancel.
    EXPECT_FALSE(dlg.ask());
    whenShown(dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_FALSE(dlg.ask());

    dlg.msgType = 99;
    whenShown(dlg, [&] {
        // A type with no warning of its own shows only the question, with its leading space.
        EXPECT_EQ(dlg.lblWarnText->text(), " Are you sure?");
        dlg.cmdOK->click();
    });
    EXPECT_TRUE(dlg.ask());
}

TEST(frmDoubleCheck, untickingTurnsTheWholeKindOffAtOnce)
{
    testsupport::tempUserDirs dirs;
    frmDoubleCheck dlg;
    dlg.msgType = 12;
    whenShown(dlg, [&] {
        dlg.chkShowAgain->setChecked(false);
        dlg.cmdCancel->click();
    });
    EXPECT_FALSE(dlg.ask());
    // Unticking under type 12 writes CheckInpChg as "False", even though the answer was Cancel.
    EXPECT_EQ(platform::getSetting("Vistrel", "General", "CheckInpChg"), "False");
    // Another input code goes ahead without being shown.
    dlg.msgType = 16;
    bool shown = false;
    whenShown(dlg, [&] {
        shown = true;
        dlg.cmdCancel->click();
    });
    // Type 16 is governed by the same key, so ask() returns true without showing. The timer armed
    // just above stays polling, and would set shown if the dialog ever appeared.
    EXPECT_TRUE(dlg.ask());
    EXPECT_FALSE(shown);
    // Power off still asks under its own key; power on is another kind.
    platform::saveSetting("Vistrel", "General", "CheckPowOn", "False");
    dlg.msgType = 8;
    // With CheckPowOn at "False", type 8 goes ahead unshown: the still-armed timer would have
    // cancelled it had it shown.
    EXPECT_TRUE(dlg.ask());
    dlg.msgType = 9;
    whenShown(dlg, [&] {
        shown = true;
        dlg.cmdCancel->click();
    });
    // Type 9 is still shown, and is cancelled by whichever armed timer fires first.
    EXPECT_FALSE(dlg.ask());
    EXPECT_TRUE(shown);
}

TEST(frmPassWord, okCancelCloseBoxAndTheSaveChoice)
{
    testsupport::tempUserDirs dirs;
    frmPassWord dlg;
    whenShown(dlg, [&] {
        EXPECT_TRUE(dlg.txtUserID->text().isEmpty());
        EXPECT_FALSE(dlg.chkSavePass->isChecked());
        EXPECT_EQ(dlg.txtPaswd->echoMode(), QLineEdit::Password);
        dlg.txtUserID->setText("admin");
        dlg.txtPaswd->setText("secret");
        QTest::keyClick(dlg.txtPaswd, Qt::Key_Return); // Enter acts as OK
    });
    // exec() is used here, and the outcome is read from isCanceled.
    dlg.exec();
    EXPECT_FALSE(dlg.isCanceled);
    EXPECT_EQ(dlg.txtUserID->text(), "admin");

    // Opening again starts clean; ticking saves the choice even when Cancel follows.
    whenShown(dlg, [&] {
        EXPECT_TRUE(dlg.txtUserID->text().isEmpty());
        EXPECT_TRUE(dlg.txtPaswd->text().isEmpty());
        dlg.chkSavePass->setChecked(true);
        dlg.cmdCancel->click();
    });
    dlg.exec();
    EXPECT_TRUE(dlg.isCanceled);
    // The save choice is written when the box is ticked, not only on OK.
    EXPECT_EQ(platform::getSetting("Vistrel", "General", "SavePass"), "True");

    // After an OK, the close box must not leave "not cancelled" standing.
    whenShown(dlg, [&] { dlg.cmdOK->click(); });
    dlg.exec();
    ASSERT_FALSE(dlg.isCanceled);
    whenShown(dlg, [&] { dlg.close(); });
    dlg.exec();
    // Closing sets isCanceled again after the OK before it.
    EXPECT_TRUE(dlg.isCanceled);
    setSavePass(false);
}

namespace {
// Counts every setter call, so a test can tell that OK wrote each value and that Cancel wrote
// none. The starting values fill the dialog's boxes.
struct fakePrefs : iPreferenceValues {
    qint16 refresh = 1, timeout = 5;
    QString path = "/var/log/rooms";
    int writes = 0;
    qint16 refreshIntVal() const override { return refresh; }
    void setRefreshIntVal(qint16 s) override
    {
        refresh = s;
        ++writes;
    }
    qint16 timeoutIntval() const override { return timeout; }
    void setTimeoutIntval(qint16 s) override
    {
        timeout = s;
        ++writes;
    }
    QString LoggingPath() const override { return path; }
    void setLoggingPath(const QString& p) override
    {
        path = p;
        ++writes;
    }
};
} // namespace

TEST(frmPreferences, enterClampsAndOkWritesAllThree)
{
    testsupport::tempUserDirs dirs;
    fakePrefs prefs;
    frmPreferences dlg(prefs);
    whenShown(dlg, [&] {
        EXPECT_EQ(dlg.txtRefresh->text(), "1");
        EXPECT_EQ(dlg.txtTimeout->text(), "5");
        EXPECT_EQ(dlg.txtLogFolder->text(), "/var/log/rooms");
        dlg.txtRefresh->setText("0");
        dlg.txtTimeout->setText("25");
        dlg.txtRefresh->setFocus();
        // Enter in the refresh box acts as OK.
        QTest::keyClick(dlg.txtRefresh, Qt::Key_Return);
    });
    dlg.exec();
    // Out-of-range values are clamped: refresh 0 becomes 1 and timeout 25 becomes 20.
    EXPECT_EQ(prefs.refresh, 1);
    EXPECT_EQ(prefs.timeout, 20);
    // All three setters run on OK, including the unchanged log path.
    EXPECT_EQ(prefs.writes, 3);
}

TEST(frmPreferences, leavingAnInvalidBoxWarnsAndKeepsTheFocusCancelThenWritesNothing)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    fakePrefs prefs;
    testsupport::fakeFolderBrowser browser;
    browser.answer = "/chosen";
    frmPreferences dlg(prefs);
    dlg.show();
    dlg.activateWindow();
    // Shown as a real window and waited on until active, because the focus-out check needs focus
    // moves.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.txtRefresh->setFocus();
    dlg.txtRefresh->setText("abc");
    // Clicking the timeout box takes focus from the invalid refresh box. The message box comes
    // through the event loop, hence the QTRY wait.
    QTest::mouseClick(dlg.txtTimeout, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "must be a number between 1 and 10");
    EXPECT_EQ(boxes.boxes[0].caption, "Invalid Range");
    QTRY_VERIFY(dlg.txtRefresh->hasFocus());
    // Cancel with the value still invalid: the message again, the dialog stays.
    QTest::mouseClick(dlg.cmdCancel, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 2);
    EXPECT_TRUE(dlg.isVisible());
    dlg.txtRefresh->setText("3");
    // The fake browser answers "/chosen", so only the text box changes.
    dlg.cmdSelFolder->click();
    EXPECT_EQ(dlg.txtLogFolder->text(), "/chosen");
    QTest::mouseClick(dlg.cmdCancel, Qt::LeftButton);
    QTRY_VERIFY(!dlg.isVisible());
    // Cancel writes nothing, not even the chosen folder.
    EXPECT_EQ(prefs.writes, 0);
}

TEST(frmAbout, versionAndYear)
{
    // Each part is printed as uppercase hex of at least two digits: 10 gives 0A, 255 gives FF and
    // 256 gives 100.
    EXPECT_EQ(frmAbout::versionLine(1, 5, 0), "Version: 01.05.00");
    EXPECT_EQ(frmAbout::versionLine(1, 10, 255), "Version: 01.0A.FF");
    EXPECT_EQ(frmAbout::versionLine(1, 256, 0), "Version: 01.100.00");
    // The date is passed in, so the year shown can be asserted.
    frmAbout a(nullptr, QDate(2031, 3, 1));
    EXPECT_TRUE(a.Label2->text().endsWith("2031"));
    EXPECT_EQ(a.windowTitle(), "About Vistrel");
    EXPECT_EQ(a.Label1->text(), "Vistrel Room Monitor");
}

TEST(cTooltip, toolsTextsAndSettings)
{
    QWidget form;
    QWidget grid(&form), other(&form);
    cTooltip tip;
    // Adding a tool fails before Create, and nothing is counted.
    EXPECT_FALSE(tip.AddTool(&grid)); // no tip window yet
    EXPECT_EQ(tip.ToolCount(), 0);
    ASSERT_TRUE(tip.Create(&form));
    QWidget* first = tip.hWnd();
    // A second Create keeps the first tip window.
    EXPECT_TRUE(tip.Create(&form));
    EXPECT_EQ(tip.hWnd(), first);
    // An empty text is replaced by the default "Tool1".
    EXPECT_TRUE(tip.AddTool(&grid, ""));
    EXPECT_EQ(tip.ToolText(&grid), "Tool1");
    // A tool already added is refused, and the count stays at 1.
    EXPECT_FALSE(tip.AddTool(&grid, "again"));
    EXPECT_EQ(tip.ToolCount(), 1);
    EXPECT_EQ(tip.ToolText(&other), "");
    // Setting text on a tool never added is ignored.
    tip.setToolText(&other, "nothing");
    EXPECT_EQ(tip.ToolText(&other), "");
    const QString longText(500, 'x');
    tip.setToolText(&grid, longText);
    EXPECT_EQ(tip.ToolText(&grid), longText);
    tip.setMaxTipWidth(0);
    // A width of 0 or less reads back as -1.
    EXPECT_EQ(tip.MaxTipWidth(), -1);
    tip.setMaxTipWidth(-5);
    EXPECT_EQ(tip.MaxTipWidth(), -1);
    tip.setMaxTipWidth(350);
    EXPECT_EQ(tip.MaxTipWidth(), 350);
    tip.setDelayTime(6, 10000);
    EXPECT_EQ(tip.DelayTime(2), 10000);
    tip.setMargin(1, 7);
    EXPECT_EQ(tip.Margin(1), 7);
    EXPECT_EQ(tip.Margin(4), 0);
    tip.setMargin(4, 9);
    EXPECT_EQ(tip.Margin(0), 2);
    tip.setBackColor(65535);
    EXPECT_EQ(tip.BackColor(), 65535);
    EXPECT_TRUE(tip.RemoveTool(&grid));
    EXPECT_FALSE(tip.RemoveTool(&grid));
    EXPECT_EQ(minLong(9, 7), 7);
    EXPECT_EQ(minLong(-3, 7), -3);
    EXPECT_EQ(maxLong(-3, 7), 7);
    EXPECT_EQ(maxLong(9, -7), 9);
    // stripNull cuts at the first NUL: "ab\0cd" gives "ab".
    EXPECT_EQ(stripNull(QString("ab") + QChar(0) + "cd"), "ab");
}

TEST(cTooltip, showsTheToolTextOnHelpEvents)
{
    QWidget form;
    form.resize(200, 100);
    QWidget grid(&form);
    grid.resize(200, 100);
    form.show();
    cTooltip tip;
    tip.Create(&form);
    tip.AddTool(&grid, "first cell");
    // A tooltip help event at (5, 5) on the grid makes the tip show that tool's text.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), grid.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&grid, &help);
    EXPECT_TRUE(tip.tipVisible());
    EXPECT_EQ(tip.tipText(), "first cell");
    tip.setToolText(&grid, "second cell");
    // Changing the text updates the tip already showing.
    EXPECT_EQ(tip.tipText(), "second cell");
}

// A label that names a shortcut ("C&A file:") must lead to its box; without a buddy Qt draws
// the "&" itself and the shortcut goes nowhere.
TEST(dialogLabels, everyShortcutOfALabelReachesItsBox)
{
    testsupport::tempUserDirs dirs;
    std::vector<std::pair<const char*, std::unique_ptr<QDialog>>> dialogs;
    dialogs.emplace_back("Connect to Team", std::make_unique<frmTeamConnect>());
    dialogs.emplace_back("Alerts", std::make_unique<frmAlerts>());
    for (auto& [name, dlg] : dialogs) {
        int withShortcut = 0;
        for (QLabel* l : dlg->findChildren<QLabel*>()) {
            const QString t = l->text();
            // Only labels with exactly one '&' that is not last count, so "&&" and a trailing '&'
            // are skipped.
            if (t.count(QLatin1Char('&')) != 1 || t.endsWith(QLatin1Char('&'))) continue;
            ++withShortcut;
            EXPECT_NE(l->buddy(), nullptr) << name << ": " << t.toStdString();
        }
        // Each dialog must have at least one such label, so the test cannot pass by finding none.
        EXPECT_GT(withShortcut, 0) << name;
    }
}
