// A room controller's package update against a small controller model (as in the room
// tests), from a package that is either the input itself (when it starts like a zip file)
// or built from the input: members with any names, folders, contents, and now and then a
// damaged byte. Whatever the package holds: when the
// member checks refuse it nothing on the device was deleted, written or upgraded; no
// request line carries a control byte or a blank; and no written, deleted or upgraded
// name leaves its folder once the device has decoded it.
//
// The package the room opens by its path lives in memory: a file made once, whose
// standard name links to it, rewritten in place for every input. A file made, written
// and deleted on disk for every input cost more than the rest of a run.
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
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace roomxfertest;

namespace {

QTemporaryDir* scratch;
int packageFd = -1;  // the in-memory file behind the package's path
QString packagePath; // a standard package name, linked to it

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
           failure.startsWith("Error unsafe file name") || failure.startsWith("Error no files in zip file");
}

// A package of members described by the input, built in memory; empty when libzip
// refused it.
QByteArray buildPackage(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) return {};
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!za) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer); // the bytes are read from it after the close
    const int members = in.ConsumeIntegralInRange(0, 6);
    // The members' contents, read by libzip when the package is closed. Kept here rather
    // than handed over: libzip takes no ownership of an empty buffer, which then leaked.
    std::vector<std::string> contents(static_cast<size_t>(members));
    for (int i = 0; i < members; ++i) {
        std::string name = in.ConsumeRandomLengthString(40);
        const bool folder = in.ConsumeBool();
        std::string& content = contents[size_t(i)];
        content = in.ConsumeRandomLengthString(200);
        if (name.empty()) continue;
        if (folder) {
            if (name.back() != '/') name += '/';
            zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
            continue;
        }
        zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
        if (src && zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0) zip_source_free(src);
    }
    const bool damage = in.ConsumeBool();
    const size_t at = in.ConsumeIntegral<uint16_t>();
    QByteArray bytes;
    zip_stat_t st;
    if (zip_close(za) != 0) {
        zip_discard(za);
    } else if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
        bytes.resize(qsizetype(st.size));
        if (zip_source_read(buffer, bytes.data(), st.size) != zip_int64_t(st.size)) bytes.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (damage && !bytes.isEmpty()) bytes[qsizetype(at % size_t(bytes.size()))] ^= 0x5A;
    return bytes;
}

// The package file now holds exactly these bytes.
void writePackage(const char* bytes, size_t size)
{
    if (ftruncate(packageFd, 0) != 0 || pwrite(packageFd, bytes, size, 0) != ssize_t(size)) std::abort();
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
    packageFd = memfd_create("fuzz_package", 0);
    if (packageFd < 0) std::abort();
    // A standard package name: surplus device files are deleted, so a wrong early change shows.
    packagePath = scratch->path() + "/WV08FUZZ.ZIP";
    if (symlink(("/proc/self/fd/" + std::to_string(packageFd)).c_str(), QFile::encodeName(packagePath).constData()) !=
        0)
        std::abort();
    // Settings and the room log stay in the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->path() + "/data"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString& path = packagePath;
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        writePackage(reinterpret_cast<const char*>(data), size);
    } else {
        const QByteArray built = buildPackage(data, size);
        if (built.isEmpty()) return 0;
        writePackage(built.constData(), size_t(built.size()));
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
