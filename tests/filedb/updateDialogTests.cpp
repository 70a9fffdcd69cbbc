// The update dialog against a real web server (nginx) serving a repository tree, and
// against a scripted peer for replies a real server will not give.
#include "filedb/depotrinHelpers.h"
#include "filedb/fileDatabaseCls.h"
#include "filedb/frmUpdateDialog.h"
#include "filedb/updateIndexPage.h"
#include "tests/support/scriptedServer.h"
#include "filedbTestRepo.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/webServer.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include "filedbPrint.h"
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace filedbtest;

namespace {

const QString legends = "/products/kelvora/legends/";
const QString panelFW = "/products/kelvora/firmware/";
const QString tqxFW = "/products/tqx/firmware/";
const QString ostrikFW = "/products/ostriknet/firmware/";
constexpr int hangLimitMs = 60000;
// The response time-out for tests that wait for it; only ever set once the step that must
// time out is reached, so that a slow machine cannot time out an earlier step.
constexpr int shortTimeoutMs = 300;

class updateDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt keeps the settings folder it saw first for the whole process: point it at
        // this test's own folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dirs.configHome());
        web = dirs.root() + "/www";
        QDir().mkpath(web);
        platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", dirs.root() + "/tree");
    }
    // An address of this executable's range where nobody answers. Builds that share a
    // machine may run this executable side by side: each process starts its search at a
    // place of its own in the range.
    static QString freeAddress()
    {
        constexpr int first = 10, count = 240;
        static int next = int(QCoreApplication::applicationPid() % count);
        for (int tries = 0; tries < count; ++tries) {
            const QString a = QStringLiteral("127.0.4.%1").arg(first + next);
            next = (next + 1) % count;
            if (!testsupport::webServer::waitForPort(a, 80, 1)) return a;
        }
        return QString();
    }
    // Starts nginx on an address of its own, and points the database at it.
    bool startWebServer()
    {
        for (int tries = 0; tries < 3; ++tries) {
            const QString address = freeAddress();
            server = testsupport::webServer::nginx(address, web);
            if (!server->running()) continue;
            platform::saveSetting("Vistrel", "Startup", "UpdateURL", address);
            return true;
        }
        return false;
    }
    bool startScripted()
    {
        for (int tries = 0; tries < 3; ++tries) {
            scriptedAddress = freeAddress();
            if (!scripted.listen(scriptedAddress)) continue;
            platform::saveSetting("Vistrel", "Startup", "UpdateURL", scriptedAddress);
            return true;
        }
        return false;
    }
    // Runs the dialog on a plain event loop until its run is over. The limit only ends a
    // hung run; a busy machine may be slow, so it is far above any normal run.
    static bool run(frmUpdateDialog& dlg, int ms = hangLimitMs)
    {
        QEventLoop loop;
        QObject::connect(&dlg, &frmUpdateDialog::runFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        dlg.show();
        loop.exec();
        return dlg.runOver();
    }
    QString local(const QString& classFolder) const { return dirs.root() + "/tree/" + classFolder; }
    // One run over the legends class, which must end with the error status given.
    static void expectLegendsRunFails(const QString& status)
    {
        fileDatabaseCls db;
        db.registerInterest(fcLegendGIFs);
        frmUpdateDialog dlg(db);
        ASSERT_TRUE(run(dlg));
        EXPECT_EQ(dlg.lblStatus->text(), status);
        EXPECT_EQ(dlg.pictureKey(), "error");
        EXPECT_EQ(dlg.cmdCancel->text(), "Close");
    }

    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    std::unique_ptr<testsupport::webServer> server;
    testsupport::scriptedServer scripted;
    QString scriptedAddress;
    QString web;
};

QByteArray bytes(char c, int n) { return QByteArray(n, c); }

} // namespace

TEST_F(updateDialog, nothingToSynchroniseIsUpToDateAtOnce)
{
    fileDatabaseCls db;
    db.registerInterest(fcPanelRoomFiles); // no web folder: never synchronised
    QString status, button;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<frmUpdateDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->runOver()) return;
        status = dlg->lblStatus->text();
        button = dlg->cmdCancel->text();
        dlg->cmdCancel->click();
    });
    watcher.start(20);
    EXPECT_FALSE(db.syncWithWebRepository());
    EXPECT_EQ(status, "Already Up to Date!");
    EXPECT_EQ(button, "OK");
}

TEST_F(updateDialog, severalClassesNewestAndMissingFiles)
{
    ASSERT_TRUE(writeRepoFolder(web, panelFW,
                                {plainFile("FW010109.fw", bytes('9', 3000), "3K"),
                                 plainFile("FW01010A.fw", bytes('A', 4000), "4K"),
                                 plainFile("FW01010A.pdf", bytes('P', 2000), "2K")}));
    ASSERT_TRUE(writeRepoFolder(
        web, legends, {plainFile("a.gif", bytes('a', 1500), "1K"), plainFile("b.gif", bytes('b', 1500), "1K")}));
    ASSERT_TRUE(writeRepoFolder(
        web, tqxFW,
        {plainFile("WV080101.zip", bytes('1', 5000), "5K"), plainFile("WV080102.zip", bytes('2', 300000), "293K")}));
    // Firmware and web pages share a folder: each class queues the missing release notes, so
    // they are fetched twice and the second copy replaces the first.
    ASSERT_TRUE(writeRepoFolder(web, ostrikFW,
                                {plainFile("FW020100.fw", "fw", "1K"), plainFile("FW020100.wrom", "wrom", "1K"),
                                 plainFile("FW020100.pdf", "notes", "1K")}));
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();
    {
        fileDatabaseCls db;
        QFile b(local("kelvora/legends/b.gif"));
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("kept");
        b.close();
        db.registerInterest(fcPanelFW);
        db.registerInterest(fcLegendGIFs);
        db.registerInterest(fcTQXFW);
        db.registerInterest(fcOstrikFW);
        db.registerInterest(fcOstrikWebrom);
        frmUpdateDialog dlg(db);
        ASSERT_TRUE(run(dlg));
        EXPECT_EQ(dlg.lblStatus->text(), "Download Complete.");
        EXPECT_EQ(dlg.cmdCancel->text(), "Close");
        EXPECT_EQ(dlg.pictureKey(), "download");
        EXPECT_EQ(dlg.ProgressBar1->maximum(), 4 + 2 + 1 + 293 + 1 + 1 + 2 * 1);
        EXPECT_EQ(dlg.ProgressBar1->value(), dlg.ProgressBar1->maximum());
        EXPECT_EQ(dlg.lblToLocation->text(),
                  "Download to:            " + depotrin::shortenLabel(local("kelvora/legends/")));
        EXPECT_TRUE(dlg.lblProgress->text().startsWith("Estimated Time Left: "))
            << dlg.lblProgress->text().toStdString();
    }
    EXPECT_EQ(readAll(local("kelvora/firmware/FW01010A.fw")), bytes('A', 4000));
    EXPECT_EQ(readAll(local("kelvora/firmware/FW01010A.pdf")), bytes('P', 2000));
    EXPECT_FALSE(QFileInfo::exists(local("kelvora/firmware/FW010109.fw")));
    EXPECT_EQ(readAll(local("kelvora/legends/a.gif")), bytes('a', 1500));
    EXPECT_EQ(readAll(local("kelvora/legends/b.gif")), "kept");
    EXPECT_EQ(readAll(local("tqx/firmware/WV080102.zip")), bytes('2', 300000));
    EXPECT_FALSE(QFileInfo::exists(local("tqx/firmware/WV080101.zip")));
    EXPECT_EQ(readAll(local("ostriknet/firmware/FW020100.fw")), "fw");
    EXPECT_EQ(readAll(local("ostriknet/firmware/FW020100.wrom")), "wrom");
    EXPECT_EQ(readAll(local("ostriknet/firmware/FW020100.pdf")), "notes");
    EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());

    // The same repository again: nothing left to fetch.
    fileDatabaseCls db;
    db.registerInterest(fcPanelFW);
    db.registerInterest(fcLegendGIFs);
    db.registerInterest(fcTQXFW);
    db.registerInterest(fcOstrikFW);
    db.registerInterest(fcOstrikWebrom);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Already Up to Date!");
    EXPECT_EQ(dlg.cmdCancel->text(), "OK");
}

TEST_F(updateDialog, missingIndexEndsTheRun)
{
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Error - Updates Server Index not found.");
    EXPECT_EQ(dlg.pictureKey(), "error");
    EXPECT_EQ(dlg.cmdCancel->text(), "Close");
}

TEST_F(updateDialog, escapedNamesWithoutSizesDownload)
{
    ASSERT_TRUE(writeRepoFolder(
        web, legends,
        {{"Legend%20%231%20%2850%25%29.gif", "one", "", "Legend #1 (50%).gif"}, plainFile("plain.gif", "two", "")}));
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Complete.");
    EXPECT_EQ(readAll(local("kelvora/legends/Legend #1 (50%).gif")), "one");
    EXPECT_EQ(readAll(local("kelvora/legends/plain.gif")), "two");
    // No sizes anywhere: the bar ends full and the time left is not guessed.
    EXPECT_EQ(dlg.ProgressBar1->maximum(), 1);
    EXPECT_EQ(dlg.ProgressBar1->value(), 1);
    EXPECT_TRUE(dlg.lblProgress->text().startsWith("Estimated Time Left: unknown ("))
        << dlg.lblProgress->text().toStdString();
}

TEST_F(updateDialog, hostileNamesAreRefused)
{
    const QList<repoEntry> entries = {{"..%2F..%2Fevil.gif", "", "1K", ""}, {"../evil.gif", "", "1K", ""},
                                      {"%2Ftmp%2Fevil.gif", "", "1K", ""},  {"x%0Aevil.gif", "", "1K", ""},
                                      {"sub/evil.gif", "", "1K", ""},       plainFile("ok.gif", "fine", "1K")};
    ASSERT_TRUE(writeRepoFolder(web, legends, entries));
    QDir().mkpath(web + legends + "sub");
    QFile evil(web + legends + "sub/evil.gif");
    ASSERT_TRUE(evil.open(QIODevice::WriteOnly));
    evil.close();
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();

    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Complete.\nSkipped 5 unsafe file names");
    EXPECT_EQ(dlg.refusedNames().size(), 5);
    EXPECT_EQ(readAll(local("kelvora/legends/ok.gif")), "fine");
    QDirIterator it(dirs.root(), {"*evil*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        EXPECT_TRUE(p.startsWith(web)) << p.toStdString();
    }
}

TEST_F(updateDialog, fileErrorLeavesNoTemporaryFile)
{
    ASSERT_TRUE(writeRepoFolder(web, legends, {plainFile("clash.gif", bytes('c', 2048), "2K")}));
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();
    fileDatabaseCls db;
    QDir().mkpath(local("kelvora/legends/clash.gif")); // a folder where the file must go
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_TRUE(dlg.lblStatus->text().startsWith("File error - ")) << dlg.lblStatus->text().toStdString();
    EXPECT_EQ(dlg.pictureKey(), "error");
    EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
}

TEST_F(updateDialog, shortBodyIsRefusedAndRequestsAreEncoded)
{
    ASSERT_TRUE(startScripted());
    scripted.setReply(legends.toLatin1(),
                      {"HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n<a href=\"a%20b.gif\">a b</a> 1K\n", true});
    scripted.setReply((legends + "a%20b.gif").toLatin1(),
                      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + bytes('x', 50), true});
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "File size does not match.");
    EXPECT_EQ(dlg.pictureKey(), "error");
    EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/a b.gif")));
    EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
    ASSERT_EQ(scripted.requests().size(), 2);
    const QByteArray host = scriptedAddress.toLatin1();
    EXPECT_EQ(scripted.requests()[0], "GET /products/kelvora/legends/ HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(scripted.requests()[1], "GET /products/kelvora/legends/a%20b.gif HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
}

TEST_F(updateDialog, missingFileEndsTheRunWithoutLeftovers)
{
    ASSERT_TRUE(startScripted());
    scripted.setReply(legends.toLatin1(), {"HTTP/1.0 200 OK\r\n\r\n<a href=\"gone.gif\">g</a> 1K\n", true});
    fileDatabaseCls db; // the file itself gets the scripted server's 404
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Error - Updates Server Index not found.");
    EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/gone.gif")));
    EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
}

TEST_F(updateDialog, badIndexRepliesEndTheRun)
{
    ASSERT_TRUE(startScripted());
    struct {
        QByteArray reply;
        bool close;
        const char* status;
    } rows[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", true, "Download Error - Updates Server not responding"},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", true,
         "Download Error - Updates Server HTTP unexpected response 500"},
        {"HTTP/1.0 404 Not Found\r\n\r\n", true, "Download Error - Updates Server Index not found."},
        {"", false, "Download Error - Connection Timout"}, // silence
    };
    for (const auto& r : rows) {
        scripted.setReply(legends.toLatin1(), {r.reply, r.close});
        fileDatabaseCls db;
        db.registerInterest(fcLegendGIFs);
        frmUpdateDialog dlg(db);
        // Silence is the only row that waits for the time-out.
        if (!r.close) dlg.tmrWinsock->setInterval(shortTimeoutMs);
        ASSERT_TRUE(run(dlg)) << r.status;
        EXPECT_EQ(dlg.lblStatus->text(), r.status);
        EXPECT_EQ(dlg.cmdCancel->text(), "Close");
    }
}

TEST_F(updateDialog, refusedConnectionEndsTheRun)
{
    const QString nobody = freeAddress();
    ASSERT_FALSE(nobody.isEmpty());
    platform::saveSetting("Vistrel", "Startup", "UpdateURL", nobody);
    fileDatabaseCls db;
    db.registerInterest(fcTQXFW);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Error - Connection refused");
    EXPECT_EQ(dlg.pictureKey(), "error");
}

TEST_F(updateDialog, stalledDownloadTimesOutOrClosesWithoutLeftovers)
{
    ASSERT_TRUE(startScripted());
    scripted.setReply(legends.toLatin1(), {"HTTP/1.0 200 OK\r\n\r\n<a href=\"s.gif\">s</a> 1K\n", true});
    scripted.setReply((legends + "s.gif").toLatin1(),
                      {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + bytes('s', 500), false});
    const QString tmp = local("kelvora/legends/s.gif.tmp");
    {
        fileDatabaseCls db;
        db.registerInterest(fcLegendGIFs);
        frmUpdateDialog dlg(db);
        dlg.show();
        // The first half of the body is in: from here on the server stays silent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.bytesReceived() == 500; }, hangLimitMs));
        EXPECT_EQ(dlg.state(), frmUpdateDialog::stFileRequested);
        dlg.tmrWinsock->setInterval(shortTimeoutMs);
        ASSERT_TRUE(run(dlg));
        EXPECT_EQ(dlg.lblStatus->text(), "Download Error - Connection Timout");
        EXPECT_FALSE(QFileInfo::exists(tmp));
        EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/s.gif")));
    }
    // The close box in the middle of a download cleans up like Cancel.
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.bytesReceived() == 500; }, hangLimitMs));
    EXPECT_TRUE(QFileInfo::exists(tmp));
    EXPECT_EQ(dlg.state(), frmUpdateDialog::stFileRequested);
    dlg.close();
    EXPECT_EQ(dlg.state(), frmUpdateDialog::stCancelled);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(QFileInfo::exists(tmp));
    EXPECT_EQ(dlg.Winsock1->state(), QAbstractSocket::UnconnectedState);
    EXPECT_FALSE(dlg.fileTimer->isActive());
    EXPECT_FALSE(dlg.tmrWinsock->isActive());
    // With the socket and both timers stopped, only what was already queued could end the
    // run: a call queued now comes after all of it.
    bool queuedDone = false;
    QMetaObject::invokeMethod(
        &dlg, [&] { queuedDone = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queuedDone; }, 10000));
    EXPECT_FALSE(dlg.runOver());
}

TEST_F(updateDialog, classWithoutItsFolderIsNotFetchedElsewhere)
{
    ASSERT_TRUE(startScripted());
    scripted.setReply(legends.toLatin1(), {"HTTP/1.0 200 OK\r\n\r\n<a href=\"a.gif\">a</a> 1K\n", true});
    QDir().mkpath(dirs.root() + "/tree");
    QFile inTheWay(dirs.root() + "/tree/kelvora"); // a file where the folder belongs
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    fileDatabaseCls db;
    ASSERT_EQ(db.getPath(fcLegendGIFs), "");
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "File error - no local folder for " + legends);
    EXPECT_EQ(dlg.pictureKey(), "error");
    EXPECT_TRUE(scripted.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists("a.gif"));
}

TEST_F(updateDialog, bytesThatNeverReachTheDiskAreNoCompleteFile)
{
    // The body fits the file's write buffer, so the write fails only when the file is closed.
    const QByteArray body = bytes('w', 8192);
    ASSERT_TRUE(startScripted());
    scripted.setReply(legends.toLatin1(), {"HTTP/1.0 200 OK\r\n\r\n<a href=\"w.gif\">w</a> 8K\n", true});
    scripted.setReply((legends + "w.gif").toLatin1(), {"HTTP/1.0 200 OK\r\nContent-Length: 8192\r\n\r\n" + body, true});
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);

    // A file size limit stands in for a full disk.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool over = run(dlg);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    ASSERT_TRUE(over);
    EXPECT_TRUE(dlg.lblStatus->text().startsWith("File error - ")) << dlg.lblStatus->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/w.gif")));
    EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
}

TEST_F(updateDialog, endlessHeaderOrIndexEndsTheRunEarly)
{
    ASSERT_TRUE(startScripted());
    // Lines of 1 KiB, streamed 64 Ki times (64 MiB) unless the dialog stops reading.
    const QByteArray headerLine = "X-Filler: " + QByteArray(1012, 'f') + "\r\n";
    const QByteArray link = "<a href=\"x.gif\">x</a> ";
    const QByteArray indexLine = link + QByteArray(1024 - link.size() - 3, ' ') + "1K\n";
    ASSERT_EQ(headerLine.size(), 1024);
    ASSERT_EQ(indexLine.size(), 1024);
    constexpr qint64 lines = 64 * 1024;
    const struct {
        const char* what;
        QByteArray head, line;
        const char* status;
    } rows[] = {
        {"header", "HTTP/1.0 200 OK\r\n", headerLine, "Download Error - Updates Server reply header too long"},
        {"index", "HTTP/1.0 200 OK\r\n\r\n", indexLine, "Download Error - Updates Server Index too large"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scripted.setReply(legends.toLatin1(), {r.head, true, r.line, lines});
        const qint64 before = scripted.bytesSent();
        expectLegendsRunFails(r.status);
        // It stopped at its limit, not at the end of the stream.
        EXPECT_LT(scripted.bytesSent() - before, 32 * 1024 * 1024);
    }
    EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/x.gif")));
}

TEST_F(updateDialog, replyWithoutItsWholeHeaderIsNoFile)
{
    ASSERT_TRUE(startScripted());
    const QByteArray index = "HTTP/1.0 200 OK\r\n\r\n<a href=\"e.gif\">e</a> 1K\n";
    const char* incomplete = "Download Error - Updates Server reply incomplete";
    const struct {
        const char* what;
        QByteArray indexReply, fileReply;
        const char* status;
    } rows[] = {
        {"file reply of a status line only", index, "HTTP/1.0 200 OK\r\n", incomplete},
        {"file header cut inside a line", index, "HTTP/1.0 200 OK\r\nContent-Le", incomplete},
        {"file header without its empty line", index, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n", incomplete},
        {"index header without its empty line", "HTTP/1.0 200 OK\r\n<a href=\"e.gif\">e</a> 1K\n", "", incomplete},
        {"file length beyond any number", index, "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "File size does not match."},
        {"file length only in a header of another name", index, "HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\nhello",
         "File size does not match."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scripted.setReply(legends.toLatin1(), {r.indexReply, true});
        scripted.setReply((legends + "e.gif").toLatin1(), {r.fileReply, true});
        expectLegendsRunFails(r.status);
        EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/e.gif")));
        EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
    }
}

TEST_F(updateDialog, longIndexPageIsReadInSlicesAndItsFilesBounded)
{
    // Thousands of links to other files, then more wanted files than one update may fetch.
    QByteArray page = "HTTP/1.0 200 OK\r\n\r\n";
    for (int i = 0; i < 30000; ++i) page += "<a href=\"n" + QByteArray::number(i) + ".txt\">n</a> 1K\n";
    for (qsizetype i = 0; i <= depotrin::maxFilesPerUpdate; ++i)
        page += "<a href=\"g" + QByteArray::number(i) + ".gif\">g</a> 1K\n";
    ASSERT_TRUE(startScripted());
    scripted.setReply(legends.toLatin1(), {page, true});
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    // Turns of the event loop while the page is being read: none when it is read in one call.
    int turnsWhileReading = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (dlg.state() == frmUpdateDialog::stIndexReceived) ++turnsWhileReading;
    });
    turn.start(0);
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Error - Updates Server lists more than 5000 files to fetch");
    EXPECT_EQ(dlg.pictureKey(), "error");
    EXPECT_GE(turnsWhileReading, 10);
    EXPECT_EQ(scripted.requests().size(), 1); // the index page only: no file was fetched
}

TEST_F(updateDialog, downloadsStopAtTheSizeTheIndexGives)
{
    // A real server's honest lengths: a file within the index's rounding is taken, one far
    // larger than its line says is not, and nothing of it stays behind.
    ASSERT_TRUE(writeRepoFolder(
        web, legends,
        {plainFile("a.gif", bytes('a', 2000), "1K"), plainFile("b.gif", bytes('b', 3 * 1024 * 1024), "1K")}));
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();
    expectLegendsRunFails("File size does not match.");
    EXPECT_EQ(readAll(local("kelvora/legends/a.gif")), bytes('a', 2000));
    EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/b.gif")));
    EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
}

TEST_F(updateDialog, downloadsPastTheirLengthStopAsSoonAsTheyPassIt)
{
    ASSERT_TRUE(startScripted());
    const QByteArray chunk(64 * 1024, 'z');
    constexpr qint64 chunks = 1024; // 64 MiB unless the dialog stops reading
    const struct {
        const char* what;
        QByteArray sizeWord, head;
    } rows[] = {
        {"index 1K, a length of 4 GiB", "1K", "HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n"},
        {"index 1K, a length of 1000 and more", "1K", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n"},
        {"no size, no length", "", "HTTP/1.0 200 OK\r\n\r\n"},
        {"no size, a length of 1 GiB", "", "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scripted.setReply(legends.toLatin1(),
                          {"HTTP/1.0 200 OK\r\n\r\n<a href=\"x.gif\">x</a> " + r.sizeWord + "\n", true});
        scripted.setReply((legends + "x.gif").toLatin1(), {r.head, true, chunk, chunks});
        const qint64 before = scripted.bytesSent();
        expectLegendsRunFails("File size does not match.");
        EXPECT_LT(scripted.bytesSent() - before, 16 * 1024 * 1024);
        EXPECT_FALSE(QFileInfo::exists(local("kelvora/legends/x.gif")));
        EXPECT_TRUE(tempFilesUnder(dirs.root() + "/tree").isEmpty());
    }
}

TEST_F(updateDialog, theTransferRateIsTheKilobytesReceivedOverTheSecondsOfTheDownloads)
{
    // Two files of 1000 KB: when the second is asked for, exactly 1000 KB have arrived.
    ASSERT_TRUE(writeRepoFolder(
        web, legends,
        {plainFile("a.gif", bytes('a', 1000 * 1024), "1000K"), plainFile("b.gif", bytes('b', 1000 * 1024), "1000K")}));
    ASSERT_TRUE(startWebServer()) << server->errorText().toStdString();
    fileDatabaseCls db;
    db.registerInterest(fcLegendGIFs);
    frmUpdateDialog dlg(db);
    // The seconds are the timer's own ticks: two are delivered when the second file is asked
    // for, rather than waited for; any the timer gave before are counted with them.
    int ticks = 0, downloads = 0;
    QObject::connect(dlg.secTimer, &QTimer::timeout, &dlg, [&] { ++ticks; });
    QList<QPair<int, QString>> rates; // seconds so far, the rate shown
    QObject::connect(dlg.Winsock1, &QTcpSocket::connected, &dlg, [&] {
        if (dlg.state() != frmUpdateDialog::stFileRequested || ++downloads != 2 || !dlg.secTimer->isActive()) return;
        for (int tick = 0; tick < 2; ++tick) {
            QTimerEvent second(dlg.secTimer->timerId());
            QCoreApplication::sendEvent(dlg.secTimer, &second);
            rates.append({ticks, dlg.lblTransferRate->text()});
        }
    });
    ASSERT_TRUE(run(dlg));
    EXPECT_EQ(dlg.lblStatus->text(), "Download Complete.");
    EXPECT_EQ(downloads, 2);
    ASSERT_EQ(rates.size(), 2);
    for (const auto& [seconds, shown] : rates)
        EXPECT_EQ(shown.toStdString(),
                  ("Transfer Rate:          " + QString::number(1000.0 / seconds, 'f', 1) + "KB/sec").toStdString());
    EXPECT_NE(rates[0].second, rates[1].second);
    EXPECT_EQ(readAll(local("kelvora/legends/b.gif")), bytes('b', 1000 * 1024));
}
