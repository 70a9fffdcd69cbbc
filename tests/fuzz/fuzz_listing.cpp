// A room controller's directory listing (the reply to "/listddir") on any bytes, read by
// a room that updates the controller from a standard package (whose surplus device files
// are deleted). Whatever the listing holds: the update ends, every file deleted is one the
// listing named (its first twelve characters, upper case), never a file of the package
// or the kept configuration, never a name that leaves its folder, and at most as many
// as a device can hold.
#include "room/roomObj.h"
#include "tests/roomxfer/fakeDevices.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdio>
#include <cstdlib>

using namespace roomxfertest;

namespace {

QTemporaryDir* scratch;
QString packagePath;
const QList<QByteArray> members = {"INDEX.HTM", "LOGO.GIF", "web/A.HTM"};

void writePackage()
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(packagePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) std::abort();
    for (const QByteArray& name : members) {
        static const char content[] = "<html>page</html>";
        zip_source_t* src = zip_source_buffer(za, content, sizeof content - 1, 0);
        if (!src || zip_file_add(za, name.constData(), src, ZIP_FL_ENC_RAW) < 0) std::abort();
    }
    if (zip_close(za) != 0) std::abort();
}

// The names a listing gives, as the room reads them (every line's first twelve
// characters, blanks around them dropped, upper case).
QSet<QByteArray> listedNames(const QByteArray& listing)
{
    QSet<QByteArray> names;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        names.insert(line.left(12).trimmed().toUpper());
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_listing";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    scratch = new QTemporaryDir(base + QStringLiteral("/vistrel-fuzz-listing-XXXXXX"));
    // Settings and the room log stay in the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->path() + "/data"));
    packagePath = scratch->path() + "/WV08FUZZ.ZIP"; // a standard name: surplus files go
    writePackage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray listing(reinterpret_cast<const char*>(data), qsizetype(size));
    controllerModel tqx;
    tqx.put("TQX_CFG.ZIP", "kept");
    auto conn = std::make_unique<fakeConnection>();
    fakeConnection* cli = conn.get();
    cli->device = [&tqx, &listing](const fakeRequest& r) {
        if (r.method == "GET" && pathOf(r.url) == "/listddir")
            return fakeReply{200, listing, "HTTP/1.1 200 OK\r\nServer: TQX/2.10\r\n"};
        return tqx(r);
    };
    roomObj room(std::move(conn));
    room.startMonitoring("10.0.5.1", 5, 5, scratch->path(), 0);
    cli->pump(); // the first poll learns that this is a room controller
    room.startPackageUpdate(packagePath);
    while (room.packageCheckRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The reboot that ends an update goes out with the next tick.
    for (int round = 0; round < 4 && room.inDownload(); ++round) {
        cli->pump();
        cli->tick();
    }
    cli->pump();
    if (room.inDownload()) {
        std::fprintf(stderr, "still in state %d\n", room.fsmStateNow());
        std::abort();
    } // every request was answered: the update is over

    const QSet<QByteArray> listed = listedNames(listing);
    QSet<QByteArray> inPackage;
    for (const QByteArray& m : members) inPackage.insert(m.toUpper());
    qsizetype deleted = 0;
    for (const fakeRequest& r : cli->all) {
        for (char c : r.url)
            if (static_cast<unsigned char>(c) <= 0x20 || c == '\x7F') std::abort();
        if (r.method != "DELETE") continue;
        ++deleted;
        const QByteArray name = QByteArray::fromPercentEncoding(pathOf(r.url).mid(1));
        if (!listed.contains(name) || inPackage.contains(name) || name == "TQX_CFG.ZIP") std::abort();
        if (name.isEmpty() || name.contains('\\')) std::abort();
        for (const QByteArray& part : name.split('/'))
            if (part.trimmed().isEmpty() || part.trimmed() == "." || part.trimmed() == "..") std::abort();
    }
    if (deleted > roomObj::maxDeviceFiles) std::abort();
    return 0;
}
