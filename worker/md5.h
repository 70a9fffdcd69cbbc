#pragma once
// MD5 (RFC 1321) for Digest authentication. Our own code so the worker carries no crypto
// dependency; digests come out as 32 upper-case hexadecimal digits.
#include <QByteArray>

class md5 {
public:
    // Compares the digests of the seven inputs of the RFC 1321 test suite with the RFC's:
    // "" when all match, else one line per wrong digest.
    QByteArray md5_test_suite();

    static QByteArray MD5_string(const QByteArray& strMessage);
    // Digest of the first mLen bytes. Throws std::length_error above 268,435,454 bytes (the
    // bit count is kept in 31 bits) and std::out_of_range when mLen exceeds the array.
    static QByteArray MD5_bytes(const QByteArray& abMessage, qint64 mLen);
};

// The Digest computations use lower-case hex.
QByteArray md5HexLower(const QByteArray& text);
