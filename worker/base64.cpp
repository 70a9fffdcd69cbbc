/*
 * Turns bytes into base64 text and back. base64Char and base64Index map between six-bit values and
 * characters, and the encoder and decoder build on them. The encoder packs each three bytes into
 * one 24-bit value and reads it as four six-bit indices. The decoder strips breaks and '=' signs
 * first, then turns each four indices back into three bytes.
 */
#include "worker/base64.h"

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Only the low six bits count, so callers pass a shifted 24-bit value as it is.
char base64Char(int index) { return alphabet[index & 63]; }

int base64Index(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

QByteArray base64Encode(const QByteArray& text)
{
    QByteArray raw;
    const auto* p = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype n = text.size();
    raw.reserve((n + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
        raw += base64Char(v >> 18);
        raw += base64Char(v >> 12);
        raw += base64Char(v >> 6);
        raw += base64Char(v);
    }
    // One or two bytes left: "Ma" gives v = 0x4D6100, indices 19, 22, 16, so "TWE=".
    if (n - i == 1) {
        const unsigned v = unsigned(p[i]) << 16;
        raw += base64Char(v >> 18);
        raw += base64Char(v >> 12);
        raw += "==";
    } else if (n - i == 2) {
        const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8;
        raw += base64Char(v >> 18);
        raw += base64Char(v >> 12);
        raw += base64Char(v >> 6);
        raw += '=';
    }
    if (raw.size() <= 76) return raw;
    QByteArray out;
    // One CR LF per full 76 characters: 200 characters take 2 breaks, 4 bytes.
    out.reserve(raw.size() + raw.size() / 76 * 2);
    for (qsizetype at = 0; at < raw.size(); at += 76) {
        if (at) out += "\r\n";
        out += raw.mid(at, 76);
    }
    return out;
}

QByteArray base64Decode(const QByteArray& text)
{
    if (text.isEmpty()) return {};
    QByteArray s = text;
    s.replace("\r\n", "");
    s.replace("=", "");
    QByteArray out;
    out.reserve(s.size() / 4 * 3 + 2);
    int idx[4];
    int k = 0;
    for (char c : s) {
        idx[k++] = base64Index(c);
        if (k == 4) {
            out += char(idx[0] * 4 + idx[1] / 16);
            out += char(idx[1] % 16 * 16 + idx[2] / 4);
            out += char(idx[2] % 4 * 64 + idx[3]);
            k = 0;
        }
    }
    // A leftover single index yields nothing; two give one byte, three give two.
    if (k >= 2) out += char(idx[0] * 4 + idx[1] / 16);
    if (k == 3) out += char(idx[1] % 16 * 16 + idx[2] / 4);
    return out;
}
