#pragma once
// The update server's reply header as the update dialog reads it off its socket: the
// bytes come in pieces of any size, the header ends at its first empty line, and what
// came after that line in the same piece is the start of the body.
#include "filedb/depotrinExport.h"

#include <QByteArray>

namespace depotrin {

// A repository's reply headers are far below this; a server that sends more is broken or
// hostile, and every byte of a header is held in memory.
inline constexpr qsizetype maxReplyHeader = 64 * 1024;

class DEPOTRIN_EXPORT replyHeaderReader {
public:
    enum step { more, complete, tooLong };

    // A new reply begins.
    void start();
    bool pending() const { return m_pending; }
    // Takes one arrival while the header is pending. On complete, data is left holding
    // only the body bytes that followed the header; on tooLong the reply is to be dropped.
    step take(QByteArray& data);
    // The header (ending in its empty line) once complete; what has come so far before.
    const QByteArray& header() const { return m_header; }

private:
    QByteArray m_header;
    bool m_pending = false;
};

// The number after "Content-length:" at the start of a header line (any case), 0 when
// there is none; -1 for a number too large to be any body's length, which no body then
// matches. A name that merely ends in it ("X-Content-Length:") is another header.
DEPOTRIN_EXPORT qint64 replyContentLength(const QByteArray& header);

} // namespace depotrin
