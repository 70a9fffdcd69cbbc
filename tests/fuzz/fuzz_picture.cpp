// Pictures as document files carry them, on any bytes: a document of one picture item
// (first byte even) or of one image bank entry and an image that shows it (first byte
// odd) is saved once; each input becomes that document's stored picture (compressed as
// the file stores it) and the file is loaded. The picture decodes, or the load refuses
// the file with zcError; it never crashes, and a loaded picture can be saved again.
// FUZZ_PICTURE_SEEDS=folder writes a few small pictures of the formats read here.
#include "platform/messageBox.h"
#include "print/document/CompressedFile.h"
#include "print/document/zcDocument.h"
#include "print/document/zcError.h"
#include "print/document/zcPageState.h"
#include "tests/print/fakeMeasureDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

class silentBox final : public platform::iMessageBox {
public:
    int show(QWidget*, const QString&, const QString&, int) override { return platform::mbrOK; }
};

QTemporaryDir* scratch;
QByteArray saved[2]; // the two documents as saved: header, text part, one picture

QImage smallPicture()
{
    QImage img(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) img.setPixel(x, y, qRgb(x * 50, y * 80, 120));
    return img;
}

// The file's fixed header: magic (7 bytes), picture count and text length (4 bytes each),
// then a length for each picture and a CR.
QByteArray withPicture(const QByteArray& file, const QByteArray& picture)
{
    const auto number = [&](qsizetype at) { return qsizetype(BytesToLong(file.mid(at, 4))); };
    if (file.size() < 20 || number(7) != 1) std::abort();
    const qsizetype text = number(11);
    const QByteArray blob = CompressBytes(picture);
    return file.left(7) + LongToBytes(1) + LongToBytes(int32_t(text)) + LongToBytes(int32_t(blob.size())) + '\r' +
           file.mid(20, text) + blob;
}

void writeSeeds(const QString& folder)
{
    QDir().mkpath(folder);
    const QImage img = smallPicture();
    for (const char* format : {"BMP", "PNG", "JPG", "PPM", "XPM", "XBM", "ICO"}) {
        const QImage shown = QByteArray(format) == "XBM" ? img.convertToFormat(QImage::Format_Mono) : img;
        shown.save(folder + QStringLiteral("/small.") + QString::fromLatin1(format).toLower(), format);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
    static silentBox box;
    platform::setMessageBox(&box);
    setMeasureDevice(std::make_shared<fakeMeasureDevice>());
    if (qEnvironmentVariableIsSet("FUZZ_PICTURE_SEEDS")) {
        writeSeeds(qEnvironmentVariable("FUZZ_PICTURE_SEEDS"));
        std::exit(0);
    }
    // Pictures are written to temporary files and read back: in memory, not on a disk.
    const QString shm = QStringLiteral("/dev/shm");
    if (QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()) qputenv("TMPDIR", shm.toLocal8Bit());
    scratch = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vistrel-fuzz-picture-XXXXXX"));
    for (int kind = 0; kind < 2; ++kind) {
        zcDocument doc;
        if (kind == 0) {
            doc.AddImage(false, smallPicture());
        } else {
            doc.AddBankImage(QStringLiteral("logo"), smallPicture());
            doc.AddImage(false, std::nullopt, {}, QStringLiteral("logo"));
        }
        const QString path = scratch->filePath(QStringLiteral("template.zpd"));
        if (!doc.Save(path)) std::abort();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) std::abort();
        saved[kind] = f.readAll();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const QByteArray picture(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString in = scratch->filePath(QStringLiteral("in.zpd"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(withPicture(saved[data[0] & 1], picture));
    }
    zcDocument doc;
    try {
        if (doc.Load(in)) doc.Save(scratch->filePath(QStringLiteral("out.zpd")));
    } catch (const zcError&) {}
    pageState().gScaleMode = eTwip;
    return 0;
}
