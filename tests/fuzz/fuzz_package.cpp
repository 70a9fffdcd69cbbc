// A room controller's package update against a small controller model (as in the room
// tests), from a package that is either the input itself (when it starts like a zip file)
// or built from the input: members with any names, folders, contents, and now and then a
// damaged byte. Whatever the package holds: when the
// member checks refuse it nothing on the device was deleted, written or upgraded; no
// request line carries a control byte or a blank; and no written, deleted or upgraded
// name leaves its folder once the device has decoded it.
#include "room/roomObj.h"
#include "tests/roomxfer/fakeDevices.h"

#include <QApplication>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>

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

// Writes a package of members described by the input; false when libzip refused it.
bool buildPackage(const QString& path, const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    const int members = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < members; ++i) {
        std::string name = in.ConsumeRandomLengthString(40);
        const bool folder = in.ConsumeBool();
        const std::string content = in.ConsumeRandomLengthString(200);
        if (name.empty()) continue;
        if (folder) {
            if (name.back() != '/') name += '/';
            zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
            continue;
        }
        void* copy = std::malloc(content.size() + 1);
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(za, copy, content.size(), 1);
        if (src && zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0) zip_source_free(src);
    }
    const bool damage = in.ConsumeBool();
    const size_t at = in.ConsumeIntegral<uint16_t>();
    if (zip_close(za) != 0) {
        zip_discard(za);
        return false;
    }
    if (damage) {
        QFile f(path);
        if (f.open(QIODevice::ReadWrite) && f.size() > 0) {
            QByteArray bytes = f.readAll();
            bytes[qsizetype(at % size_t(bytes.size()))] ^= 0x5A;
            f.seek(0);
            f.write(bytes);
        }
    }
    return true;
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
    QFile::remove(path);
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    } else if (!buildPackage(path, data, size)) {
        return 0;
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
        room.startPackageUpdate(path);
        // The members are checked on a thread of their own; its verdict comes as an event.
        while (room.packageCheckRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
