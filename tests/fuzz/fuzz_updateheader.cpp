// The update dialog's reader of the server's reply header, fed any reply in pieces of
// any size (the first byte sets the sizes): the header ends at the first empty line and
// nowhere else, the body bytes that came with it are handed on whole and in order, a
// header is refused as too long exactly when its empty line lies past the bound, pieces
// give what one arrival gives, and the Content-length read from it is a length or -1.
#include "filedb/updateReplyHeader.h"

#include <cstdlib>

using namespace depotrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype emptyLine = reply.indexOf("\r\n\r\n");
    const bool tooLong = (emptyLine < 0 ? reply.size() : emptyLine + 4) > maxReplyHeader;

    replyHeaderReader pieces;
    pieces.start();
    replyHeaderReader::step last = replyHeaderReader::more;
    QByteArray body;
    quint32 seed = data[0];
    qsizetype at = 0;
    while (at < reply.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(reply.size() - at, 1 + (seed >> 16) % (data[0] & 0x80 ? 4096 : 7));
        QByteArray piece = reply.mid(at, n);
        at += n;
        last = pieces.take(piece);
        if (last == replyHeaderReader::tooLong) break;
        if (last == replyHeaderReader::complete) {
            body = piece;
            break;
        }
        if (!pieces.pending() || pieces.header().size() != at) std::abort();
    }
    if ((last == replyHeaderReader::tooLong) != tooLong) std::abort();
    if (last == replyHeaderReader::complete) {
        const QByteArray& header = pieces.header();
        if (pieces.pending() || tooLong || header.size() != emptyLine + 4) std::abort();
        if (header + body + reply.mid(at) != reply) std::abort();
        if (replyContentLength(header) < -1) std::abort();
    } else if (last == replyHeaderReader::more && (emptyLine >= 0 || !pieces.pending())) {
        std::abort();
    }

    // The whole reply in one arrival.
    replyHeaderReader once;
    once.start();
    QByteArray all = reply;
    const replyHeaderReader::step step = once.take(all);
    if (step != last) std::abort();
    if (step == replyHeaderReader::complete && (once.header() != pieces.header() || once.header() + all != reply))
        std::abort();
    return 0;
}
