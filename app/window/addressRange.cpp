/*
 * Checks dotted-quad IPv4 addresses part by part and splits a "from-to" range into the shared
 * prefix and two last parts.
 */
#include "app/window/addressRange.h"

#include <QStringList>

namespace {
bool isOctet(const QString& part)
{
    // One to three decimal digits, at most 255; a part with leading zeros such as "007" is
    // accepted.
    if (part.isEmpty() || part.size() > 3) return false;
    for (QChar c : part)
        if (c < '0' || c > '9') return false;
    return part.toInt() <= 255;
}
} // namespace

dottedQuad splitDottedQuad(const QString& address)
{
    dottedQuad q;
    const QStringList parts = address.split('.');
    if (parts.size() != 4) return q;
    for (const QString& p : parts)
        if (!isOctet(p)) return q;
    q.last = qint16(parts[3].toInt());
    q.prefix = parts[0] + '.' + parts[1] + '.' + parts[2] + '.';
    q.ok = true;
    return q;
}

addressRange parseAddressRange(const QString& text)
{
    addressRange r;
    const QStringList parts = text.split('-');
    // Text with no "-" or with more than one, such as "a-b-c", is not a range.
    if (parts.size() != 2) return r;
    const dottedQuad a = splitDottedQuad(parts[0]);
    const dottedQuad b = splitDottedQuad(parts[1]);
    // The range fails if either address is invalid or the first three parts differ; prefix, first
    // and last are filled in even then.
    r.ok = a.ok && b.ok && a.prefix == b.prefix;
    r.prefix = a.prefix;
    r.first = a.last;
    r.last = b.last;
    return r;
}
