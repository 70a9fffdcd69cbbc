// A panel room's block transfers (web pages, interface firmware, panel firmware) with the
// device's replies to the block writes, read-backs and loader records taken from the
// input: each reply is either the small interface model's own or one made of a status
// (a result code of the worker's, its time-out among them, or an HTTP one) and any body:
// the worker answers every request, if only with its time-out. The first byte chooses
// the transfer and the image's length. Whatever the replies: the transfer ends once the
// replies stop (with ticks of the timer), every block written is a block of the image
// (or the completion block) at an address of its kind, every loader record a record of
// the image, and no request line carries a control byte or a blank.
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "tests/roomxfer/fakeDevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

using namespace roomxfertest;

namespace {

QTemporaryDir* scratch;

QByteArray image(int size)
{
    QByteArray d;
    for (int i = 0; i < size; ++i) d += char((i * 7 + 1) & 0xFF);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_blockreply";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    scratch = new QTemporaryDir(base + QStringLiteral("/vistrel-fuzz-blockreply-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->path() + "/data"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    static const qint32 events[] = {evStartDownloadWebrom, evStartDownloadFirmware, evStartDownloadPanlFW};
    const qint32 event = events[(data[0] & 3) % 3];
    const int blockSize = event == evStartDownloadPanlFW ? 68 : 64;
    // One to four blocks, the last one whole or not.
    const QByteArray fw = image(blockSize * (1 + ((data[0] >> 2) & 3)) - ((data[0] >> 4) % blockSize));

    panelModel panel;
    auto conn = std::make_unique<fakeConnection>();
    fakeConnection* cli = conn.get();
    bool answering = false; // the first poll gets the model's answers
    cli->device = [&](const fakeRequest& r) {
        if (!answering || in.remaining_bytes() == 0 || in.ConsumeBool()) return panel(r);
        static const int codes[] = {200,
                                    200,
                                    200,
                                    401,
                                    404,
                                    500,
                                    eHttpRetSocketError,
                                    eHttpRetBadStatusLine,
                                    eHttpRetNoHeaderLines,
                                    eHttpRetTimeout,
                                    eHttpRetDataOnClosedSocket};
        const int code = codes[in.ConsumeIntegralInRange<size_t>(0, std::size(codes) - 1)];
        const std::string body = in.ConsumeRandomLengthString(300);
        return fakeReply{code, QByteArray(body.data(), qsizetype(body.size())),
                         "HTTP/1.1 " + QByteArray::number(code) + " x\r\nServer: Ostrik/1.0\r\n"};
    };
    roomObj room(std::move(conn));
    room.startMonitoring("10.0.5.2", 5, 5, scratch->path(), 0);
    cli->pump();
    if (room.productType() != ptOstrikPanel) std::abort();
    answering = true;
    room.roomFSM(event, fw);
    // Replies until none is asked for; a silent device gets the ticks that end its wait.
    for (int round = 0; round < 400 && room.inDownload(); ++round) {
        cli->pump();
        if (room.inDownload()) cli->tick();
    }
    answering = false;
    cli->pump();
    if (room.inDownload()) {
        std::fprintf(stderr, "still in state %d\n", room.fsmStateNow());
        std::abort();
    }

    const int firstAddr = event == evStartDownloadWebrom ? 512 : 8;
    for (const fakeRequest& r : cli->all) {
        for (char c : r.url)
            if (static_cast<unsigned char>(c) <= 0x20 || c == '\x7F') std::abort();
        const QByteArray path = pathOf(r.url);
        if (path.startsWith("/x.txt?zC=W")) {
            const QByteArray addr = unescapeString(queryValue(path, "zB"));
            const QByteArray block = unescapeString(queryValue(path, "zD"));
            if (addr.size() != 2 || block.size() != 64) std::abort();
            const int a = (quint8(addr[0]) << 8) | quint8(addr[1]);
            const QByteArray expected = a == 7 && event == evStartDownloadFirmware
                                            ? QByteArray(61, '\0') + QByteArray("\xFF\x01\x12", 3)
                                            : fw.mid((a - firstAddr) * 64, 64);
            if (a != 7 && (a < firstAddr || (a - firstAddr) * 64 >= fw.size())) std::abort();
            if (!block.startsWith(expected)) std::abort();
        } else if (path.startsWith("/x.txt?zC=P")) {
            const QByteArray record = unescapeString(queryValue(path, "zD"));
            if (record == "PL\r") continue;
            bool ofTheImage = false;
            for (qsizetype at = 0; at < fw.size() && !ofTheImage; at += 68)
                ofTheImage = record.size() == 68 && record.startsWith(fw.mid(at, 68));
            if (!ofTheImage) std::abort();
        }
    }
    return 0;
}
