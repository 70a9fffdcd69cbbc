/*
 * Encodes and decodes netvoyMsg frames. appendFrame writes the big-endian length, the fixed head,
 * the four text lengths and then the texts. takeAt reads one complete frame at a position and
 * checks that its length is within bounds and that the text lengths fill the payload exactly. take
 * wraps takeAt and cuts the frame off the buffer, and peek reads the type and id without consuming
 * anything.
 */
#include "worker/netvoyMsg.h"

#include <QtEndian>

#include <cstring>

namespace {
template <typename T>
char* put(char* p, T v)
{
    qToBigEndian<T>(v, p);
    return p + sizeof(T);
}
template <typename T>
T get(const char*& p)
{
    const T v = qFromBigEndian<T>(p);
    p += sizeof(T);
    return v;
}
char* putText(char* p, const QByteArray& s)
{
    if (!s.isEmpty()) std::memcpy(p, s.constData(), size_t(s.size()));
    return p + s.size();
}
} // namespace

void netvoyMsg::appendFrame(QByteArray& out) const
{
    const qsizetype total = headBytes + s1.size() + s2.size() + s3.size() + s4.size();
    const qsizetype at = out.size();
    out.resize(at + total);
    char* p = out.data() + at;
    // The length field leaves out its own four bytes: a message with all texts empty is headBytes
    // = 46 bytes and carries 42.
    p = put<quint32>(p, quint32(total - 4));
    p = put<quint8>(p, type);
    p = put<quint8>(p, quint8((f1 ? 1 : 0) | (f2 ? 2 : 0)));
    p = put<quint32>(p, id);
    p = put<quint32>(p, seq);
    p = put<qint64>(p, n1);
    p = put<qint64>(p, n2);
    for (const QByteArray* s : {&s1, &s2, &s3, &s4}) p = put<quint32>(p, quint32(s->size()));
    for (const QByteArray* s : {&s1, &s2, &s3, &s4}) p = putText(p, *s);
}

QByteArray netvoyMsg::frame() const
{
    QByteArray out;
    appendFrame(out);
    return out;
}

bool netvoyMsg::peek(const QByteArray& buf, qsizetype pos, quint8& type, quint32& id)
{
    // Ten bytes cover the length, type, flags and id; the frame itself may still be incomplete.
    if (buf.size() - pos < 10) return false;
    const char* p = buf.constData() + pos + 4;
    type = get<quint8>(p);
    p += 1; // flags
    id = get<quint32>(p);
    return true;
}

bool netvoyMsg::takeAt(const QByteArray& buf, qsizetype* pos, netvoyMsg& out, bool& bad, const QByteArray* likelyS1)
{
    bad = false;
    const qsizetype avail = buf.size() - *pos;
    if (avail < 4) return false;
    const char* p = buf.constData() + *pos;
    const quint32 len = qFromBigEndian<quint32>(p);
    // Checked before waiting for the rest, so an impossible length is refused at once; the lower
    // bound keeps the fixed-field reads inside the frame.
    if (len > maxFrameBytes || len < quint32(headBytes - 4)) {
        bad = true;
        return false;
    }
    if (quint64(avail) < 4ull + len) return false;
    const char* end = p + 4 + len;
    p += 4;
    out.type = get<quint8>(p);
    const quint8 flags = get<quint8>(p);
    out.f1 = flags & 1;
    out.f2 = flags & 2;
    out.id = get<quint32>(p);
    out.seq = get<quint32>(p);
    out.n1 = get<qint64>(p);
    out.n2 = get<qint64>(p);
    quint32 lens[4];
    quint64 sum = 0;
    for (quint32& l : lens) {
        l = get<quint32>(p);
        sum += l;
    }
    // Summed in 64 bits so that four large lengths cannot wrap around to match.
    if (sum != quint64(end - p)) {
        bad = true;
        return false;
    }
    QByteArray* texts[] = {&out.s1, &out.s2, &out.s3, &out.s4};
    for (int i = 0; i < 4; ++i) {
        if (lens[i] == 0) texts[i]->clear();
        else if (i == 0 && likelyS1 && likelyS1->size() == qsizetype(lens[i]) &&
                 std::memcmp(likelyS1->constData(), p, lens[i]) == 0)
            *texts[i] = *likelyS1;
        else *texts[i] = QByteArray(p, qsizetype(lens[i]));
        p += lens[i];
    }
    *pos += qsizetype(4 + len);
    return true;
}

bool netvoyMsg::take(QByteArray& buf, netvoyMsg& out, bool& bad)
{
    qsizetype pos = 0;
    if (!takeAt(buf, &pos, out, bad)) return false;
    buf.remove(0, pos);
    return true;
}
