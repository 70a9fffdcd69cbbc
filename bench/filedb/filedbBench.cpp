// Synchronising a repository of 200 files of 1 MB and 2,000 small files from a local nginx
// with the update dialog, against curl fetching the same files (and index pages) from the
// same server in the same run. Prints seconds for both and their ratio.
#include "filedb/fileDatabaseCls.h"
#include "filedb/frmUpdateDialog.h"
#include "platform/settingsStore.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/webServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {

QString address;
const QString bigFolder = QStringLiteral("/products/ostriknet/firmware/");
const QString smallFolder = QStringLiteral("/products/kelvora/legends/");
constexpr int bigCount = 200;
constexpr int bigSize = 1024 * 1024;
constexpr int smallCount = 2000;
constexpr int smallSize = 2048;

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Writes the repository and returns every server path curl should fetch.
QStringList buildRepository(const QString& web)
{
    QStringList paths;
    QDir().mkpath(web + bigFolder);
    QDir().mkpath(web + smallFolder);
    QByteArray bigIndex, smallIndex;
    QByteArray big(bigSize, 'F');
    for (int i = 0; i < bigCount; ++i) {
        const QString name =
            QStringLiteral("FW02%1.fw").arg(i, 4, 16, QLatin1Char('0')).toUpper().replace(".FW", ".fw");
        big[0] = char(i);
        writeFile(web + bigFolder + name, big);
        bigIndex += "<a href=\"" + name.toLatin1() + "\">" + name.toLatin1() + "</a>  14-Dec-2026 09:00  1M\n";
        paths << bigFolder + name;
    }
    QByteArray small(smallSize, 'g');
    for (int i = 0; i < smallCount; ++i) {
        const QString name = QStringLiteral("legend%1.gif").arg(i, 4, 10, QLatin1Char('0'));
        small[0] = char(i);
        writeFile(web + smallFolder + name, small);
        smallIndex += "<a href=\"" + name.toLatin1() + "\">" + name.toLatin1() + "</a>  14-Dec-2026 09:00  2K\n";
        paths << smallFolder + name;
    }
    writeFile(web + bigFolder + "index.html", bigIndex);
    writeFile(web + smallFolder + "index.html", smallIndex);
    paths.prepend(smallFolder);
    paths.prepend(bigFolder);
    return paths;
}

double runDialog(const QString& localRoot, bool& ok)
{
    QDir(localRoot).removeRecursively();
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", localRoot);
    fileDatabaseCls db;
    db.registerInterest(fcOstrikFW);
    db.registerInterest(fcLegendGIFs);
    QElapsedTimer t;
    t.start();
    frmUpdateDialog dlg(db);
    // A plain event loop, as the modal dialog runs in the program (a polling wait would
    // add its own sleeps to every socket event).
    QEventLoop loop;
    QObject::connect(&dlg, &frmUpdateDialog::runFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    dlg.show();
    loop.exec();
    ok = dlg.runOver() && dlg.lblStatus->text() == QLatin1String("Download Complete.");
    const double s = t.nsecsElapsed() / 1e9;
    if (!ok) std::fprintf(stderr, "update dialog: %s\n", qPrintable(dlg.lblStatus->text()));
    const int got = QDir(db.getPath(fcOstrikFW)).entryList(QDir::Files).size() +
                    QDir(db.getPath(fcLegendGIFs)).entryList(QDir::Files).size();
    if (got != bigCount + smallCount) {
        std::fprintf(stderr, "update dialog fetched %d files\n", got);
        ok = false;
    }
    return s;
}

double runCurl(const QString& work, const QStringList& paths, bool& ok)
{
    const QString out = work + "/curl";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QByteArray config;
    int n = 0;
    for (const QString& p : paths) {
        config += "url = \"http://" + address.toLatin1() + p.toLatin1() + "\"\n";
        config += "output = \"" + out.toLatin1() + "/" + QByteArray::number(n++) + "\"\n";
    }
    writeFile(work + "/curl.cfg", config);
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start("curl", {"-s", "-f", "-K", work + "/curl.cfg"});
    ok = curl.waitForFinished(600000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    const double s = t.nsecsElapsed() / 1e9;
    if (!ok) std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::tempUserDirs dirs;
    const QString web = dirs.root() + "/www";
    const QStringList paths = buildRepository(web);
    // An address of ours where nothing listens yet, so that the server measured is ours.
    for (int host = 1; host < 20 && address.isEmpty(); ++host) {
        const QString a = QStringLiteral("127.13.0.%1").arg(host);
        if (!testsupport::webServer::waitForPort(a, 80, 100)) address = a;
    }
    auto server = testsupport::webServer::nginx(address, web);
    if (!server->running()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server->errorText()));
        return 1;
    }
    platform::saveSetting("Vistrel", "Startup", "UpdateURL", address);

    // Three rounds, alternating, best of each: the first touches caches for both, and the
    // machine may be busy with other work.
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        bool ok1 = false, ok2 = false;
        ours = std::min(ours, runDialog(dirs.root() + "/tree", ok1));
        theirs = std::min(theirs, runCurl(dirs.root(), paths, ok2));
        if (!ok1 || !ok2) return 1;
    }
    std::printf("filedb sync of %d x 1 MB + %d x %d B (%d index pages): update dialog %.2f s, curl (one process, "
                "keep-alive) %.2f s, ratio %.2f (target <= 1.5)\n",
                bigCount, smallCount, smallSize, 2, ours, theirs, ours / theirs);
    return 0;
}
