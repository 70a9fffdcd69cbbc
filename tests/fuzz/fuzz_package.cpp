// A room controller's package update from any bytes taken as the zip package, against a
// small controller model (as in the room tests). Whatever the package holds: when the
// member checks refuse it nothing on the device was deleted, written or upgraded; no
// request line carries a control byte or a blank; and no written, deleted or upgraded
// name leaves its folder once the device has decoded it.
#include "room/roomObj.h"
#include "tests/roomxfer/fakeDevices.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace roomxfertest;

namespace {

QTemporaryDir* scratch;

bool leavesFolder(const QByteArray& encodedPath)
{
    const QByteArray name = QByteArray::fromPercentEncoding(encodedPath.mid(1));
    if (name.isEmpty() || name.contains('\\')) return true;
    for (const QByteArray& part : name.split('/')) {
        const QByteArray bare = part.trimmed();
        if (bare.isEmpty() || bare == "." || bare == "..") return true;
    }
    return false;
}

bool refusedByTheChecks(const QByteArray& failure)
{
    return failure.startsWith("Error unpacking zip idx") || failure.startsWith("Error unpacking zip member") ||
           failure.startsWith("Error unsafe file name") ||
           failure.startsWith("Error no files in zip file");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_package";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    scratch = new QTemporaryDir;
    // Settings and the room log stay in the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->path() + "/data"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A standard package name: surplus device files are deleted, so a wrong early change shows.
    const QString path = scratch->path() + "/WV08FUZZ.ZIP";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    controllerModel tqx;
    tqx.put("STALE.HTM", "old");
    tqx.put("TQX_CFG.ZIP", "kept");
    auto conn = std::make_unique<fakeConnection>();
    fakeConnection* cli = conn.get();
    cli->device = [&tqx](const fakeRequest& r) { return tqx(r); };
    {
        roomObj room(std::move(conn));
        room.startMonitoring("10.0.5.1", 5, 5, scratch->path(), 0);
        cli->pump(); // the first poll learns that this is a room controller
        room.roomFSM(evStartDownloadTQXpages, QFile::encodeName(path));
        cli->pump();
        cli->tick();
        cli->pump();

        bool changed = false;
        for (const fakeRequest& r : cli->all) {
            for (char c : r.url)
                if (static_cast<unsigned char>(c) <= 0x20 || c == '\x7F') std::abort();
            const QByteArray p = pathOf(r.url);
            if (r.method == "PUT" || r.method == "DELETE") {
                changed = true;
                if (leavesFolder(p)) std::abort();
            }
            if (r.method == "GET" && p.startsWith("/tqxMain")) {
                changed = true;
                if (leavesFolder("/" + p.mid(p.indexOf("file=") + 5))) std::abort();
            }
        }
        if (refusedByTheChecks(room.downloadFailureMsg()) && changed) std::abort();
        if (!tqx.files.contains("TQX_CFG.ZIP")) std::abort();
    }
    return 0;
}
