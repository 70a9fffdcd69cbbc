/*
 * Computes MD5 digests as 32 upper-case hex digits. MD5_bytes runs md5Transform over each whole
 * 64-byte block of the message, then pads the tail with a 0x80 byte, zeros and the bit length, and
 * transforms the last one or two blocks. MD5_string and md5HexLower only wrap MD5_bytes, and
 * md5_test_suite checks it against fixed digests.
 */
#include "worker/md5.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::array<std::uint32_t, 64> sineTable = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr std::array<int, 64> shiftTable = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// n must be 1 to 31, or one of the shifts would be by 32 bits; the shift table only holds values
// from 4 to 23.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5Transform(std::uint32_t state[4], const unsigned char* block)
{
    std::uint32_t m[16];
    // The 16 message words are read little-endian, whatever the host's byte order.
    for (int i = 0; i < 16; ++i)
        m[i] = std::uint32_t(block[i * 4]) | std::uint32_t(block[i * 4 + 1]) << 8 |
               std::uint32_t(block[i * 4 + 2]) << 16 | std::uint32_t(block[i * 4 + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each quarter of the 64 steps uses its own mixing function and order of message words: for
    // example, step 17 takes word (85+1)%16 = 6, step 33 takes (99+5)%16 = 8, and step 49 takes
    // 343%16 = 7.
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + sineTable[i] + m[g], shiftTable[i]);
        a = t;
    }
    // The block's result is added to the running state, not stored in its place.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

QByteArray md5::MD5_bytes(const QByteArray& abMessage, qint64 mLen)
{
    if (mLen > 268435454) throw std::length_error("MD5_bytes: message too long");
    if (mLen < 0 || mLen > abMessage.size()) throw std::out_of_range("MD5_bytes: length beyond the array");
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* p = reinterpret_cast<const unsigned char*>(abMessage.constData());
    qint64 whole = mLen / 64;
    // Only whole blocks are read straight from the array; the tail is copied into block.
    for (qint64 i = 0; i < whole; ++i) md5Transform(state, p + i * 64);
    unsigned char block[64];
    std::memset(block, 0, sizeof block);
    const int rest = int(mLen % 64);
    if (rest) std::memcpy(block, p + whole * 64, size_t(rest));
    // The marker byte goes right after the data. With mLen 3, rest is 3: block[3] is 0x80 and the
    // length 24 goes at block[56], all in one block.
    block[rest] = 0x80;
    // At 56 or more bytes, the marker leaves no room for the length, so this block goes alone and
    // a zeroed block takes the length. With mLen 60, the first block holds 60 bytes and 0x80, and
    // the second holds 480 at byte 56. With mLen 64, rest is 0 and the extra block starts with
    // 0x80.
    if (rest >= 56) {
        md5Transform(state, block);
        std::memset(block, 0, sizeof block);
    }
    const std::uint32_t bits = std::uint32_t(mLen * 8);
    // The length is written little-endian in bytes 56 to 59; bytes 60 to 63 stay zero from the
    // memset.
    for (int i = 0; i < 4; ++i) block[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5Transform(state, block);
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(32);
    // Each state word gives its bytes lowest first, each byte as its high hex digit, then its low
    // one.
    for (std::uint32_t w : state)
        for (int i = 0; i < 4; ++i) {
            const unsigned v = (w >> (8 * i)) & 0xff;
            out += hex[v >> 4];
            out += hex[v & 15];
        }
    return out;
}

QByteArray md5::MD5_string(const QByteArray& strMessage) { return MD5_bytes(strMessage, strMessage.size()); }

QByteArray md5::md5_test_suite()
{
    // RFC 1321, appendix A.5, in upper case.
    static constexpr struct {
        const char* in;
        const char* digest;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    QByteArray wrong;
    for (const auto& row : suite) {
        // Each wrong digest adds a line, so an empty result means every row matched.
        const QByteArray got = MD5_string(row.in);
        if (got != row.digest)
            wrong += "MD5 (\"" + QByteArray(row.in) + "\") = " + got + ", expected " + row.digest + "\n";
    }
    return wrong;
}

QByteArray md5HexLower(const QByteArray& text) { return md5::MD5_string(text).toLower(); }
