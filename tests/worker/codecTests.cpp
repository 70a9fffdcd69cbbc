// MD5 and base64 against the RFC vectors and against OpenSSL on random inputs.
#include "tests/worker/recorder.h"
#include "worker/base64.h"
#include "worker/md5.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Every byte is overwritten, so the array is left uninitialized; each byte is drawn uniformly from
// 0 to 255.
QByteArray randomBytes(QRandomGenerator& g, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b) c = char(g.bounded(256));
    return b;
}

TEST(md5Codec, Rfc1321SuiteInUpperCase)
{
    const struct {
        const char* in;
        const char* digest;
    } rows[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // MD5_string gives the digest in upper-case hex; md5HexLower is checked for the lower-case
    // form.
    for (const auto& r : rows) EXPECT_EQ(md5::MD5_string(r.in), QByteArray(r.digest)) << r.in;
    EXPECT_EQ(md5HexLower("abc"), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(md5Codec, PaddingBoundariesAndAMillionAMatchOpenssl)
{
    const QByteArray digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    // MD5 pads with one byte and an 8-byte length up to a multiple of 64: up to 55 bytes fit one
    // block, 56 to 63 need a second, and 64 fills one exactly.
    for (int n : {65, 64, 63, 62, 57, 56, 55, 0, 1})
        EXPECT_EQ(md5HexLower(digits.left(n)), opensslMd5Hex(digits.left(n))) << n;
    const QByteArray a(1000000, 'a');
    // A million bytes run the compression over 15625 full blocks before the padding block.
    EXPECT_EQ(md5::MD5_bytes(a, a.size()), QByteArray("7707D6AE4E027C70EEA2A935C2296F21"));
    // Only the first mLen bytes count.
    EXPECT_EQ(md5::MD5_bytes("abcdef", 3), md5::MD5_string("abc"));
    // A length past the 3-byte input throws out_of_range, while this far larger one is expected to
    // throw length_error instead.
    EXPECT_THROW(md5::MD5_bytes("abc", 4), std::out_of_range);
    EXPECT_THROW(md5::MD5_bytes("abc", 268435455), std::length_error);
}

TEST(md5Codec, SelfTestChecksTheRfc1321Suite)
{
    md5 m;
    // The self-test is expected to return an empty array when every vector matches.
    EXPECT_EQ(m.md5_test_suite(), QByteArray());
}

TEST(md5Codec, RandomInputsMatchOpenssl)
{
    // The fixed seed repeats the same inputs on every run: the first 300 are under 200 bytes, the
    // last 100 up to 4999.
    QRandomGenerator g(12345);
    for (int i = 0; i < 400; ++i) {
        const QByteArray in = randomBytes(g, int(g.bounded(i < 300 ? 200 : 5000)));
        // ASSERT stops at the first mismatch, printing that input in hex.
        ASSERT_EQ(md5HexLower(in), opensslMd5Hex(in)) << in.toHex().constData();
    }
}

TEST(base64Codec, Rfc4648Vectors)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"}};
    for (const auto& r : rows) {
        EXPECT_EQ(base64Encode(r.in), QByteArray(r.out)) << r.in;
        EXPECT_EQ(base64Decode(r.out), QByteArray(r.in)) << r.out;
    }
}

TEST(base64Codec, LineBreaksOnlyWhenMoreFollows)
{
    // 57 bytes are 19 groups of 3, giving exactly 76 characters: one full line and no break; 58
    // bytes add CR LF and one more group padded with "==".
    const QByteArray e57 = base64Encode(QByteArray(57, 'x'));
    EXPECT_EQ(e57.size(), 76);
    EXPECT_FALSE(e57.contains('\r'));
    const QByteArray e58 = base64Encode(QByteArray(58, 'x'));
    EXPECT_EQ(e58.indexOf("\r\n"), 76);
    EXPECT_EQ(e58.size(), 76 + 2 + 4);
    const QByteArray e114 = base64Encode(QByteArray(114, 'x'));
    // 114 bytes make two full lines of 76, with one break between them and none at the end.
    EXPECT_EQ(e114.size(), 152 + 2);
    EXPECT_FALSE(e114.endsWith("\r\n"));
}

TEST(base64Codec, DecodeIgnoresBreaksAndPaddingAndReadsForeignAsA)
{
    const QByteArray long58(58, 'y');
    EXPECT_EQ(base64Decode(base64Encode(long58)), long58);
    EXPECT_EQ(base64Decode("dXNl\r\ncjpw\r\nYXNz"), QByteArray("user:pass"));
    EXPECT_EQ(base64Decode("\r\n==\r\n"), QByteArray());
    // A character outside the alphabet decodes as index 0, the same as 'A'.
    EXPECT_EQ(base64Decode("Zm9v*g=="), base64Decode("Zm9vAg=="));
    EXPECT_EQ(base64Decode("Q"), QByteArray()); // a lone final index gives nothing
    EXPECT_EQ(base64Index('*'), 0);
    EXPECT_EQ(base64Char(63), '/');
}

TEST(base64Codec, RandomInputsMatchOpenssl)
{
    QRandomGenerator g(777);
    for (int i = 0; i < 300; ++i) {
        const QByteArray in = randomBytes(g, int(g.bounded(400)));
        // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL: 5
        // bytes need 2 groups, so 9 bytes of room.
        QByteArray ref(int((in.size() + 2) / 3 * 4 + 1), '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()),
                                      reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
        // The returned count excludes the NUL.
        ref.truncate(n);
        QByteArray ours = base64Encode(in);
        ASSERT_EQ(base64Decode(ours), in);
        // OpenSSL's block encoding has no line breaks, so ours are removed before comparing.
        ours.replace("\r\n", "");
        ASSERT_EQ(ours, ref);
    }
}

} // namespace
