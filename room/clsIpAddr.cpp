/*
 * Holds four signed octets and reads them from typed text leniently: parseDottedQuad takes the
 * leading number of each part through leadingNumber, so range errors are left for isValid. Indexed
 * access goes through checkIndex, which throws std::out_of_range outside 0 to 3.
 */
#include "room/clsIpAddr.h"

#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {
void checkIndex(int index)
{
    if (index < 0 || index > 3) throw std::out_of_range("clsIpAddr: octet index must be 0 to 3");
}
} // namespace

// Skips spaces and tabs only and accepts ASCII digits only; the number needs a digit before or
// after the point, and an exponent counts only with digits: " -12.5x" gives -12.5, "2e3" gives
// 2000, "1e" gives 1, "." gives 0.
double leadingNumber(const QString& text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    const int start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    bool digits = false;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    if (!digits) return 0.0;
    int end = i;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        int j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) ++j;
        const int expStart = j;
        while (j < n && text[j].isDigit() && text[j].unicode() < 128) ++j;
        if (j > expStart) end = j;
    }
    bool ok = false;
    const double v = text.mid(start, end - start).toDouble(&ok);
    return ok ? v : 0.0;
}

bool clsIpAddr::isEqual(const clsIpAddr& other) const { return m_octets == other.m_octets; }

bool clsIpAddr::isGreaterThan(const clsIpAddr& other) const
{
    for (int i = 0; i < 4; ++i)
        if (m_octets[i] < other.m_octets[i]) return false;
    return !isEqual(other);
}

bool clsIpAddr::isLessThan(const clsIpAddr& other) const
{
    for (int i = 0; i < 4; ++i)
        if (m_octets[i] > other.m_octets[i]) return false;
    return !isEqual(other);
}

bool clsIpAddr::isValid() const
{
    for (qint16 o : m_octets)
        if (o < 0 || o > 255) return false;
    return true;
}

bool clsIpAddr::parseDottedQuad(const QString& text)
{
    // At most four parts: a fourth part keeps any further dots.
    QStringList parts;
    qsizetype from = 0;
    while (parts.size() < 3) {
        const qsizetype dot = text.indexOf(u'.', from);
        if (dot < 0) break;
        parts.append(text.mid(from, dot - from));
        from = dot + 1;
    }
    parts.append(text.mid(from));
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const double v = std::nearbyint(leadingNumber(parts[i])); // halves to even
        // The negated test keeps the cast within qint16: "300" is stored for isValid to refuse,
        // "70000" fails here. "1.2.3.4.5" reads its last part as 4.5, rounded to 4.
        if (!(v >= -32768.0 && v <= 32767.0)) return false;
        m_octets[i] = static_cast<qint16>(v);
    }
    return true;
}

QString clsIpAddr::printDottedQuad() const
{
    if (!isValid()) return QString();
    return QStringLiteral("%1.%2.%3.%4").arg(m_octets[0]).arg(m_octets[1]).arg(m_octets[2]).arg(m_octets[3]);
}

qint16 clsIpAddr::octet(int index) const
{
    checkIndex(index);
    return m_octets[index];
}

void clsIpAddr::setOctet(int index, qint16 value)
{
    checkIndex(index);
    m_octets[index] = value;
}

qint16 clsIpAddr::octetInv(int index) const
{
    checkIndex(index);
    // The host-part complement: mask octet 0 gives 255.
    return static_cast<qint16>(255 - m_octets[index]);
}

std::shared_ptr<clsIpAddr> clsIpAddr::clone() const { return std::make_shared<clsIpAddr>(*this); }

bool clsIpAddr::isValidNetmask() const
{
    bool seenZero = false;
    for (qint16 o : m_octets) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = (o >> bit) & 1;
            if (one && seenZero) return false;
            if (!one) seenZero = true;
        }
    }
    return true;
}
