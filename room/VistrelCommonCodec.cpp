// The codec half of the shared module and the program-wide state.
#include "room/VistrelCommon.h"

#include <QStringList>
#include <QStringTokenizer>

#include <algorithm>

qint32 minLong(qint32 a, qint32 b) { return a < b ? a : b; }

// Copies out keyValueView's value, locating it by the view's offset from text's start; empty when
// the key is missing, with found telling that apart from an empty value.
QByteArray getKeyValue(const QByteArray& key, const QByteArray& text, bool& found)
{
    const QByteArrayView v = keyValueView(key, text, found);
    return found ? text.mid(v.data() - text.constData(), v.size()) : QByteArray();
}

QByteArrayView keyValueView(QByteArrayView key, QByteArrayView text, bool& found)
{
    // The first place where key stands followed by "=".
    qsizetype p = -1;
    // A hit not followed by "=" is skipped by searching again one byte on; a hit with no room left
    // for "=" ends the search.
    for (qsizetype from = 0;; from = p + 1) {
        p = text.indexOf(key, from);
        if (p < 0) break;
        if (p + key.size() >= text.size()) {
            p = -1;
            break;
        }
        if (text[p + key.size()] == '=') break;
    }
    if (p < 0) {
        found = false;
        return {};
    }
    found = true;
    // In "a=1\r\nb=2", key "b" gives start 7 and no CR LF after it, so the value runs to the end:
    // "2".
    const qsizetype start = p + key.size() + 1;
    qsizetype end = text.indexOf("\r\n", p);
    if (end < start) {
        // A CR LF inside the key itself (the callers' keys never hold one) or none at all.
        end = text.indexOf("\r\n", start);
        if (end < 0) end = text.size();
    }
    return text.sliced(start, end - start);
}

// Unsigned upper-case hex, at least two digits: 10 gives "%0A", 300 gives "%12C", -1 gives
// "%FFFF".
QByteArray escapeChar(qint16 code)
{
    const quint16 u = quint16(code);
    QByteArray digits = QByteArray::number(u, 16).toUpper();
    if (digits.size() < 2) digits.prepend('0');
    return '%' + digits;
}

// Every byte is escaped, so the result is three times as long: "A" gives "%41".
QByteArray escapeString(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() * 3);
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Empty, too long or non-hex text gives nullopt; a value past 32767, such as "8000", throws
// hexOverflow instead.
std::optional<qint16> hexStrToInt(QByteArrayView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits) return std::nullopt;
    qint32 value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return std::nullopt;
        value = value * 16 + d;
        if (value > 32767) throw hexOverflow{};
    }
    return qint16(value);
}

std::optional<qint32> unescapeTriplet(QByteArrayView triplet)
{
    // At most two digits keep the value within 0 to 255, so no overflow can be thrown here.
    if (!triplet.startsWith('%')) return std::nullopt;
    const auto v = hexStrToInt(triplet.sliced(1), 2);
    if (!v) return std::nullopt;
    return qint32(*v);
}

QByteArray unescapeString(QByteArrayView text)
{
    // The +1 lets a final two-byte step count: "%41%4" decodes to 'A' and 4, while a lone trailing
    // "%" is dropped. One failing step empties the whole result.
    const qsizetype count = (text.size() + 1) / 3;
    QByteArray out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto v = unescapeTriplet(text.sliced(i * 3, std::min<qsizetype>(3, text.size() - i * 3)));
        if (!v) return {};
        out += char(*v);
    }
    return out;
}

bool isIPv4Address(const QString& host)
{
    // Read in place: a list of 50,000 rooms checks every address as it opens.
    qsizetype parts = 0;
    for (QStringView p : QStringTokenizer(host, QLatin1Char('.'))) {
        // Empty parts are kept only to be refused: "1..2.3" and a trailing dot fail; leading zeros
        // such as "010" pass.
        if (++parts > 4 || p.isEmpty() || p.size() > 3) return false;
        qint32 value = 0;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255) return false;
    }
    return parts == 4;
}

bool isValidRoomHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253) return false;
    if (isIPv4Address(host)) return true;
    // Each label resets this, so after the loop it describes only the last label.
    bool lastAllDigits = true;
    for (QStringView l : QStringTokenizer(host, QLatin1Char('.'))) {
        if (l.isEmpty() || l.size() > 63) return false;
        if (l.front() == QLatin1Char('-') || l.back() == QLatin1Char('-')) return false;
        lastAllDigits = true;
        for (QChar c : l) {
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            const bool letter =
                (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
            if (!digit && !letter && c != QLatin1Char('-') && c != QLatin1Char('_')) return false;
            if (!digit) lastAllDigits = false;
        }
    }
    // "10.0.0.300" or "1.2.3" read as a mistyped address, not as a name.
    return !lastAllDigits;
}
