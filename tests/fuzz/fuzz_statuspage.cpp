// A room's status page parser on any bytes a device may send, in both formats: it never
// crashes, every alert has its title and detail, and a page seen twice is parsed once.
// Input: one flag byte (bit 0: a room controller, else a panel behind a network
// interface; bit 1: debug logging), then up to four pages separated by three zero bytes,
// parsed in turn by one room.
#include "room/VistrelCommon.h"
#include "tests/room/roomTestSupport.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    roomObj room(std::make_unique<roomtest::fakeConn>());
    room.setProductType((flags & 1) ? ptTQX : ptOstrikPanel);
    room.setLoggingLvl((flags & 2) ? lmHttp : 0);

    QList<QByteArray> pages;
    for (qsizetype from = 0; pages.size() < 4;) {
        const qsizetype sep = input.indexOf(QByteArrayView("\0\0\0", 3), from);
        pages << input.mid(from, sep < 0 ? -1 : sep - from);
        if (sep < 0) break;
        from = sep + 3;
    }
    for (const QByteArray& page : pages) {
        roomObjTestAccess::dataChanged(room) = false;
        roomObjTestAccess::parse(room, page);
        for (const QByteArray& alert : room.alertMsgs)
            if (!alert.contains(';')) std::abort();
    }

    // The same page again changes nothing and asks for no redraw, unless its format is
    // unknown (the row then shows that status every time) or it is a left-over reply.
    const QByteArray& last = pages.last();
    bool found = false;
    const QByteArray format = getKeyValue("format", last, found);
    const bool leftOver = last.contains("\r\n_q0=");
    const bool known = format == "1.0" || format == "2.0";
    roomObjTestAccess::dataChanged(room) = false;
    if (roomObjTestAccess::parse(room, last) != (!leftOver && !known)) std::abort();
    return 0;
}
