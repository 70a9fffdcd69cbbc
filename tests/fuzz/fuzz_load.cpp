// Loading any file (zcDocument::Load, print/document/zcDocumentFileRead.cpp) either
// reads a document or refuses it with zcError or a false result; it never crashes, and
// whatever it accepts can be saved again.
#include "platform/messageBox.h"
#include "print/document/CompressedFile.h"
#include "print/document/zcDocument.h"
#include "print/document/zcPageState.h"
#include "tests/print/fakeMeasureDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class silentBox final : public platform::iMessageBox {
public:
    int show(QWidget*, const QString&, const QString&, int) override { return platform::mbrOK; }
};

} // namespace

namespace {

// The input is written to a file for every run, and the reader writes its pictures to
// temporary files: on a disk, each of these waits for the disk (a truncated file is flushed
// when it is closed), which was most of a run's time. Files in memory are read the same way.
QString memoryFolder()
{
    const QString shm = QStringLiteral("/dev/shm");
    if (QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()) {
        qputenv("TMPDIR", shm.toLocal8Bit());
        return shm + QStringLiteral("/vistrel-fuzz-load-XXXXXX");
    }
    return QDir::tempPath() + QStringLiteral("/vistrel-fuzz-load-XXXXXX");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static silentBox box;
    static QTemporaryDir dir(memoryFolder());
    static const bool installed = [] {
        setMeasureDevice(std::make_shared<fakeMeasureDevice>());
        platform::setMessageBox(&box);
        return true;
    }();
    (void)installed;
    if (size < 1) return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // An odd first byte makes the rest the text part of a well-formed container, so the
    // field reader is reached without the fuzzer first finding the header.
    if (data[0] & 1) bytes = "zPrint2" + LongToBytes(0) + LongToBytes(int32_t(bytes.size())) + '\r' + bytes;
    const QString in = dir.filePath(QStringLiteral("in.zpd"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(bytes);
    }
    zcDocument doc;
    try {
        if (doc.Load(in)) doc.Save(dir.filePath(QStringLiteral("out.zpd")));
    } catch (const zcError&) {}
    pageState().gScaleMode = eTwip;
    return 0;
}
