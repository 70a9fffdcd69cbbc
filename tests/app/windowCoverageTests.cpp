// The main window's remaining operator paths: the Actions menu's items that also have a
// shortcut, clicked in the menu; the Help menu's Check For Updates against a real web
// server (nginx) and the release notes it brings; the usage report's preview paged through
// and closed with its close box. Rooms run on recording connections (windowFixture.h).
#include "tests/app/windowFixture.h"

#include "filedb/frmUpdateDialog.h"
#include "print/engine/frmPreview.h"
#include "tests/support/webServer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using apptest::roomKind;
using apptest::windowFixture;

namespace {

// Writes a repository folder's index page (one link and one size per line) and its files.
void repoFolder(const QString& root, const QString& folder, const QList<QPair<QString, QByteArray>>& files)
{
    QDir().mkpath(root + folder);
    QByteArray index = "<html><body><pre>\n";
    for (const auto& [name, content] : files) {
        index += "<a href=\"" + name.toLatin1() + "\">" + name.toLatin1() + "</a>  14-Dec-2026 09:00  1K\n";
        apptest::writeFile(root + folder + name, content);
    }
    index += "</pre></body></html>\n";
    apptest::writeFile(root + folder + "index.html", index);
}

// Closes the update dialog as the operator does once its run is over: its Close/OK button.
struct closeUpdateDialogWhenDone final : QObject {
    closeUpdateDialogWhenDone() { qApp->installEventFilter(this); }
    ~closeUpdateDialogWhenDone() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* dlg = qobject_cast<frmUpdateDialog*>(o);
        if (!dlg || e->type() != QEvent::Show) return false;
        shown = true;
        auto close = [this, d = QPointer<frmUpdateDialog>(dlg)] {
            if (!d) return;
            status = d->lblStatus->text();
            d->cmdCancel->click();
        };
        if (dlg->runOver())
            QMetaObject::invokeMethod(dlg, close, Qt::QueuedConnection);
        else
            connect(dlg, &frmUpdateDialog::runFinished, dlg, close, Qt::QueuedConnection);
        return false;
    }
    bool shown = false;
    QString status;
};

} // namespace

TEST(windowCoverage, viewLogWebPageAndConfigUtilityFromTheActionsMenu)
{
    windowFixture f;
    // The configuration utility where the program looks for it.
    const QString utilFolder = f.dirs.root() + "/ovn/";
    QDir().mkpath(utilFolder);
    const QString util = utilFolder + "OVN Product Configuration Utility.exe";
    apptest::writeFile(util, "utility");
    platform::saveSetting("Quimbrel", "Startup", "DefaultDirectory", utilFolder);
    frmVistrel& w = f.start();
    f.addRooms({roomKind::panelOff, roomKind::panelOff});
    apptest::writeFile(f.dirs.root() + "/logs/127.0.11.2.log", "a line\r\n");
    f.selectRows(2, 2);

    ASSERT_TRUE(apptest::click(w, "mnuActionViewLog"));
    ASSERT_EQ(f.shell.opened.size(), 1);
    EXPECT_EQ(f.shell.openedText()[0], f.dirs.root() + "/logs/127.0.11.2.log");
    ASSERT_TRUE(apptest::click(w, "mnuActionOpenWebPage"));
    ASSERT_EQ(f.shell.opened.size(), 2);
    EXPECT_TRUE(f.shell.openedText()[1].contains("127.0.11.2")) << f.shell.openedText()[1].toStdString();
    EXPECT_FALSE(f.shell.openedText()[1].contains("127.0.11.1"));
    ASSERT_TRUE(apptest::click(w, "mnuActionLaunchConfig"));
    ASSERT_EQ(f.shell.started.size(), 1);
    EXPECT_EQ(f.shell.started[0].program, util);
    EXPECT_EQ(f.shell.started[0].args, QStringList{"127.0.11.2"});
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
    w.roomList()->roomDeleteAll();
}

TEST(windowCoverage, checkForUpdatesBringsReleaseNotesToTheHelpMenu)
{
    windowFixture f;
    const QString web = f.dirs.root() + "/www";
    repoFolder(web, "/products/kelvora/firmware/", {{"FW01020A.fw", "firmware"}, {"FW01020A.pdf", "%PDF notes"}});
    for (const char* folder : {"/products/tqx/firmware/", "/products/ostriknet/firmware/", "/products/appfiles/"})
        repoFolder(web, folder, {});
    const QString address = "127.0.11.250";
    auto server = testsupport::webServer::nginx(address, web);
    ASSERT_TRUE(server->running()) << server->errorText().toStdString();
    platform::saveSetting("Vistrel", "Startup", "UpdateURL", address);
    const QString maker = f.dirs.root() + "/maker";
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", maker);
    frmVistrel& w = f.start();

    // Nothing local yet: no release notes in the Help menu.
    apptest::openMenu(w, "mnuHelp");
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(apptest::item(w, QString("mnuFileReleaseNotes(%1)").arg(i))->isVisible()) << i;

    closeUpdateDialogWhenDone closer;
    ASSERT_TRUE(apptest::click(w, "mnuHelpUpdates"));
    EXPECT_TRUE(closer.shown);
    EXPECT_EQ(closer.status, "Download Complete.");
    const QString notes = maker + "/kelvora/firmware/FW01020A.pdf";
    EXPECT_EQ(apptest::readAll(notes), "%PDF notes");
    EXPECT_TRUE(w.isVisible()); // no newer installer: the program goes on

    // The notes of the newest firmware are now an item of the Help menu; it opens them.
    QAction* item = apptest::item(w, "mnuFileReleaseNotes(0)");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->text(), "Kelvora v02.0A Firmware Release Notes");
    EXPECT_FALSE(apptest::item(w, "mnuFileReleaseNotes(1)")->isVisible());
    ASSERT_TRUE(apptest::click(w, "mnuFileReleaseNotes(0)"));
    ASSERT_EQ(f.shell.opened.size(), 1);
    EXPECT_EQ(f.shell.openedText()[0], notes);
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
}

TEST(windowCoverage, theUsageReportPreviewPagesBothWaysAndClosesWithItsCloseBox)
{
    windowFixture f;
    frmVistrel& w = f.start();
    f.addRooms(std::vector<roomKind>(150, roomKind::panelOff));
    bool shown = false;
    frmPreview::setShowHook([&](frmPreview& p) {
        shown = true;
        ASSERT_GE(p.PageTotal(), 3);
        EXPECT_EQ(p.CurrentPage(), 1);
        p.cmdEnd->click();
        EXPECT_EQ(p.CurrentPage(), p.PageTotal());
        p.cmdPrevious->click();
        EXPECT_EQ(p.CurrentPage(), p.PageTotal() - 1);
        p.cmdStart->click();
        EXPECT_EQ(p.CurrentPage(), 1);
        EXPECT_FALSE(p.cmdStart->isEnabled());
        // The close box hides the preview; the program goes on.
        EXPECT_TRUE(p.close());
        EXPECT_FALSE(p.isVisible());
    });
    ASSERT_TRUE(apptest::click(w, "mnuRepUsage"));
    frmPreview::setShowHook({});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
    w.roomList()->roomDeleteAll();
}
