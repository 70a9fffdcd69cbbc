// The main window's paths the other window tests leave out: the Actions menu's items that
// also have a shortcut, clicked in the menu; the Help menu's Check For Updates against a real
// web server (nginx) and the release notes it brings; the usage report's preview, modal as
// for the operator, paged through and closed with its close box; a CSV export that cannot be
// written; a newer installer declined; the credentials double-click and a header dragged
// back over itself; the Alerts dialog's CA file button; the address dialog of test mode
// under the mouse and Escape. Rooms run on recording connections (windowFixture.h).
#include "tests/app/updateRepository.h"
#include "tests/app/windowFixture.h"

#include "app/dialogs/frmAlerts.h"
#include "filedb/frmUpdateDialog.h"
#include "print/engine/frmPreview.h"
#include "room/dialog/frmIpAddr.h"
#include "platform/desktopShell.h"
#include "tests/support/waitUntil.h"
#include "tests/support/webServer.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using apptest::roomKind;
using apptest::windowFixture;

// The desktop's own opener (xdg-open) started but finding no program for a room's log or
// web page: said over the window, with the opener's words and where to choose a program.
TEST(windowCoverage, aLogOrWebPageTheDesktopHasNoProgramForIsSaid)
{
    windowFixture f;
    testsupport::replacement<platform::iDesktopShell*> realShell{&platform::setDesktopShell, nullptr};
    const QString bin = f.dirs.root() + "/bin";
    QDir().mkpath(bin);
    // Fails for logs and web pages alike, as xdg-open does on a desktop without them.
    const QString opener = bin + "/xdg-open";
    apptest::writeFile(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct pathFirst {
        QByteArray was = qgetenv("PATH");
        explicit pathFirst(const QString& dir) { qputenv("PATH", QFile::encodeName(dir) + ":" + was); }
        ~pathFirst() { qputenv("PATH", was); }
    } onPath(bin);
    frmVistrel& w = f.start();
    f.addRooms({roomKind::panelOff});
    apptest::writeFile(f.dirs.root() + "/logs/127.0.11.1.log", "a line\r\n");
    f.selectRows(1, 1);

    ASSERT_TRUE(apptest::click(w, "mnuActionViewLog"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return f.boxes.boxes.size() == 1; }, 20000));
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].caption, "Nothing to Open It With");
    const QString& log = f.boxes.boxes[0].text;
    EXPECT_TRUE(log.startsWith("No program on this desktop could open " + f.dirs.root() + "/logs/127.0.11.1.log."))
        << log.toStdString();
    EXPECT_TRUE(log.contains("xdg-open: no method available")) << log.toStdString();
    EXPECT_TRUE(log.contains("Choose a program for .log files")) << log.toStdString();
    ASSERT_TRUE(apptest::click(w, "mnuActionOpenWebPage"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return f.boxes.boxes.size() == 2; }, 20000));
    ASSERT_EQ(f.boxes.boxes.size(), 2);
    EXPECT_TRUE(f.boxes.boxes[1].text.startsWith("No program on this desktop could open http://127.0.11.1"))
        << f.boxes.boxes[1].text.toStdString();
    EXPECT_TRUE(f.boxes.boxes[1].text.contains("default web browser"));
    w.roomList()->roomDeleteAll();
}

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
    apptest::repositoryFolder(web, "/products/kelvora/firmware/",
                              {{"FW01020A.fw", "firmware"}, {"FW01020A.pdf", "%PDF notes"}});
    for (const char* folder : {"/products/tqx/firmware/", "/products/ostriknet/firmware/", "/products/appfiles/"})
        apptest::repositoryFolder(web, folder, {});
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

    apptest::closeUpdateDialogAtItsEnd closer;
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
    // The preview runs modal, as for the operator; once it is up and laid out, the operator
    // pages to the end, back one, to the start, and closes it with the close box.
    struct operatorAtPreview final : QObject {
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* p = qobject_cast<frmPreview*>(o);
            if (!p || e->type() != QEvent::Show || seen) return false;
            seen = true;
            QMetaObject::invokeMethod(
                p, [this, p] { play(*p); }, Qt::QueuedConnection);
            return false;
        }
        void play(frmPreview& p)
        {
            laidOut = testsupport::waitUntil([&] { return p.PageTotal() >= 3; });
            if (!laidOut) return void(p.close());
            pages << p.CurrentPage();
            p.cmdEnd->click();
            pages << p.CurrentPage();
            p.cmdPrevious->click();
            pages << p.CurrentPage();
            p.cmdStart->click();
            pages << p.CurrentPage() << p.PageTotal();
            closed = p.close();
        }
        bool seen = false, laidOut = false, closed = false;
        QList<int> pages;
    } op;
    qApp->installEventFilter(&op);
    ASSERT_TRUE(apptest::click(w, "mnuRepUsage"));
    qApp->removeEventFilter(&op);
    ASSERT_TRUE(op.laidOut);
    ASSERT_EQ(op.pages.size(), 5);
    const int total = op.pages[4];
    EXPECT_EQ(op.pages, (QList<int>{1, total, total - 1, 1, total}));
    EXPECT_TRUE(op.closed);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
    w.roomList()->roomDeleteAll();
}

TEST(windowCoverage, aUsageExportThatCannotBeWrittenIsTold)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const QString path = f.folder + "/missing/usage.csv";
    f.saveAnswers << path;
    ASSERT_TRUE(apptest::click(w, "mnuRepUsageExport"));
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].caption, "File Write Error");
    EXPECT_TRUE(f.boxes.boxes[0].text.startsWith("There was an error writing the file " + path + ". "))
        << f.boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(f.shell.opened.isEmpty());
}

TEST(windowCoverage, aNewerInstallerDeclinedStartsNothing)
{
    windowFixture f;
    const QString root = f.dirs.root() + "/maker";
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", root);
    QDir().mkpath(root + "/appfiles");
    apptest::writeFile(root + "/appfiles/VRFF0000.exe", "installer");
    f.boxes.answers << platform::mbrNo;
    frmVistrel& w = f.start();
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].text, "There is a newer version of this application. Install?");
    EXPECT_TRUE(f.shell.started.isEmpty());
    EXPECT_TRUE(w.isVisible());
}

TEST(windowCoverage, theCredentialsDoubleClickAndAHeaderDraggedBackOverItself)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    f.addRooms({roomKind::panelOff, roomKind::panelOff});
    f.selectRows(2, 2);

    // A double-click on the credentials column asks for the user ID and password.
    int credentials = -1;
    for (int c = 1; c <= w.roomList()->colCount(); ++c)
        if (w.roomList()->ColumnDisplayRule(qint16(c)) == "17") credentials = c - 1;
    ASSERT_GE(credentials, 0);
    const QPoint at = apptest::grid(w)->visualRect(apptest::grid(w)->model()->index(1, credentials)).center();
    QTest::mouseClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(f.dialogs.shown, QStringList{"frmPassWord"});

    // A header dragged away and back over its own column loses its marker; dropped there,
    // the columns stay as they were.
    QHeaderView* h = apptest::grid(w)->horizontalHeader();
    auto point = [&](int col, int dx = 0) {
        return QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2 + dx, h->height() / 2);
    };
    QStringList before;
    for (qint16 i = 1; i <= w.roomList()->colCount(); ++i) before << w.roomList()->ColumnName(i);
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, point(2));
    QTest::mouseMove(h->viewport(), point(2, 1));
    QTest::mouseMove(h->viewport(), point(5, -3));
    EXPECT_EQ(w.gridModel()->dropMarker(), 5);
    QTest::mouseMove(h->viewport(), point(2, 2));
    EXPECT_EQ(w.gridModel()->dropMarker(), -1);
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, point(2, 2));
    QStringList after;
    for (qint16 i = 1; i <= w.roomList()->colCount(); ++i) after << w.roomList()->ColumnName(i);
    EXPECT_EQ(after, before);
    w.roomList()->roomDeleteAll();
}

TEST(windowCoverage, theAlertsDialogsCAFileButtonAsksTheFileDialogAndKeepsTheFileOnCancel)
{
    windowFixture f;
    frmVistrel& w = f.start();
    const QString certs = f.dirs.root() + "/certs";
    QDir().mkpath(certs);
    const QString ca = certs + "/site.pem";
    apptest::writeFile(ca, "-----BEGIN CERTIFICATE-----\n");
    f.openAnswers << ca << QString(); // chosen, then the second time cancelled
    QStringList texts;
    f.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        dlg->show();
        if (!QTest::qWaitForWindowExposed(dlg)) return int(QDialog::Rejected);
        QTest::mouseClick(dlg->cmdCAFile, Qt::LeftButton);
        texts << dlg->txtCAFile->text();
        QTest::mouseClick(dlg->cmdCAFile, Qt::LeftButton);
        texts << dlg->txtCAFile->text();
        dlg->accept();
        return dlg->result();
    };
    // A file dialog of Qt's own would wait for a person: one that appears is closed and counted.
    int ownDialogs = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(t); d && d->isVisible()) {
                ++ownDialogs;
                d->reject();
            }
    });
    closer.start(50);
    ASSERT_TRUE(apptest::click(w, "mnuViewAlerts"));
    EXPECT_EQ(ownDialogs, 0);
    EXPECT_EQ(f.dialogs.shown, QStringList{"frmAlerts"});
    EXPECT_EQ(texts, (QStringList{ca, ca}));
    ASSERT_EQ(f.files.opens.size(), 2);
    EXPECT_EQ(f.files.opens[0].title, "CA file");
    EXPECT_TRUE(f.files.opens[0].folder.isEmpty());
    EXPECT_TRUE(f.files.opens[0].filter.startsWith("Certificates (*.pem *.crt)"));
    // The second time the dialog starts at the file already chosen.
    EXPECT_EQ(f.files.opens[1].folder, certs);
    EXPECT_EQ(f.files.opens[1].proposed, ca);
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "CAFile"), ca);
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
}

TEST(windowCoverage, theAddressDialogOfTestModeSelectsAClickedBoxWholeAndIgnoresEscape)
{
    windowFixture f;
    platform::saveSetting("Vistrel", "octet", "1", "168");
    frmVistrel& w = f.start({"/m"});
    QString selected, afterDigits;
    bool openAfterEscape = false;
    f.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmIpAddr*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        dlg->show();
        dlg->activateWindow();
        if (!QTest::qWaitForWindowActive(dlg)) return int(QDialog::Rejected);
        // A click at the end of a box's text selects all of it once the click is through,
        // so that the digits typed next replace it.
        QLineEdit* box = dlg->txtIpAddr[1];
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
        testsupport::waitUntil([&] { return !box->selectedText().isEmpty(); }, 5000);
        selected = box->selectedText();
        QTest::keyClicks(box, "10");
        afterDigits = box->text();
        // Escape is no way out of this dialog, in a box or elsewhere: only its buttons and
        // its close box are.
        QTest::keyClick(box, Qt::Key_Escape);
        QTest::mouseClick(dlg->Option1[1], Qt::LeftButton);
        QTest::keyClick(dlg->Option1[1], Qt::Key_Escape);
        openAfterEscape = dlg->isVisible() && dlg->Option1[1]->hasFocus();
        dlg->cmdCancel->click();
        return dlg->result();
    };
    ASSERT_TRUE(apptest::click(w, "mnuFrmIpAddr"));
    EXPECT_EQ(f.dialogs.shown, QStringList{"frmIpAddr"});
    EXPECT_EQ(selected, "168");
    EXPECT_EQ(afterDigits, "10");
    EXPECT_EQ(platform::getSetting("Vistrel", "octet", "1"), "10");
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(f.boxes.boxes.isEmpty());
}
