/*
 * Gathers a reply header from arrivals of any size. start() clears it, take() appends each arrival
 * until the empty line and hands back the body bytes that followed it, and a header longer than
 * maxReplyHeader is refused. replyContentLength() then reads the body's length from the finished
 * header.
 */
#include "filedb/updateReplyHeader.h"

namespace depotrin {

void replyHeaderReader::start()
{
    m_header.clear();
    m_pending = true;
}

replyHeaderReader::step replyHeaderReader::take(QByteArray& data)
{
    // The empty line may straddle two arrivals; what came before was searched already.
    const qsizetype from = qMax<qsizetype>(0, m_header.size() - 3);
    // Appending before the search lets a "\r\n\r\n" split across arrivals be found. With 10 bytes
    // held that end in "\r\n\r", the search starts at 7.
    m_header += data;
    const qsizetype end = m_header.indexOf("\r\n\r\n", from);
    // Until the end is found, the whole held size counts, so a header that never ends is refused
    // once it passes the limit.
    if ((end < 0 ? m_header.size() : end + 4) > maxReplyHeader) return tooLong;
    if (end < 0) return more;
    data = m_header.mid(end + 4);
    m_header.truncate(end + 4);
    m_pending = false;
    return complete;
}

qint64 replyContentLength(const QByteArray& header)
{
    const qsizetype at = header.toLower().indexOf("\ncontent-length:");
    if (at < 0) return 0;
    qsizetype i = at + qsizetype(sizeof("\ncontent-length:") - 1);
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    qsizetype j = i;
    while (j < header.size() && header[j] >= '0' && header[j] <= '9') ++j;
    if (i == j) return 0;
    bool ok = false;
    const qint64 n = header.mid(i, j - i).toLongLong(&ok);
    // toLongLong fails only on digits that overflow qint64, and that is the case reported as -1.
    return ok ? n : -1;
}

} // namespace depotrin
