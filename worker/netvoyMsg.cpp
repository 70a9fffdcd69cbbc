#include "worker/netvoyMsg.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

QByteArray netvoyMsg::frame() const
{
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        s << type << id << seq << n1 << n2 << f1 << f2 << s1 << s2 << s3 << s4;
    }
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    out += payload;
    return out;
}

bool netvoyMsg::take(QByteArray& buf, netvoyMsg& out, bool& bad)
{
    bad = false;
    if (buf.size() < 4) return false;
    const quint32 len = qFromBigEndian<quint32>(buf.constData());
    if (len > maxFrameBytes) {
        bad = true;
        return false;
    }
    if (quint64(buf.size()) < 4ull + len) return false;
    {
        QDataStream s(QByteArray::fromRawData(buf.constData() + 4, len));
        s.setVersion(QDataStream::Qt_6_0);
        s >> out.type >> out.id >> out.seq >> out.n1 >> out.n2 >> out.f1 >> out.f2 >> out.s1 >> out.s2 >> out.s3 >> out.s4;
        if (s.status() != QDataStream::Ok) bad = true;
        // Detach from the raw view before the buffer moves on.
        out.s1.detach();
        out.s2.detach();
        out.s3.detach();
        out.s4.detach();
    }
    buf.remove(0, qsizetype(4 + len));
    return !bad;
}
