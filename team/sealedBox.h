#pragma once
// A secret sealed to one poller: only the holder of the poller's private key opens it, and
// a box that was changed, cut or made for another key or purpose does not open. The broker,
// its database, other consoles and viewers carry and keep only ciphertext.
//
// Made of OpenSSL's own parts, nothing of our own: an ephemeral X25519 key agreement with
// the poller's public key, HKDF-SHA256 over the shared secret (salted with both public keys,
// its info naming the box's version and purpose), and ChaCha20-Poly1305 with the purpose as
// additional data. A box is
//   version (1 byte, 1) | ephemeral public key (32) | nonce (12) | ciphertext | tag (16)
// The purpose ("context") binds a box to what it was made for (a command's id and room):
// the same box sent again under another id or to another room does not open.
#include <QByteArray>
#include <QString>

namespace sealedBox {

constexpr qsizetype keyBytes = 32;
constexpr qsizetype overheadBytes = 1 + keyBytes + 12 + 16;
// The largest secret sealed (a room's user ID and password are far smaller).
constexpr qsizetype maxPlainBytes = 4096;
constexpr qsizetype maxBoxBytes = maxPlainBytes + overheadBytes;

struct keyPair {
    QByteArray publicKey;  // raw, keyBytes
    QByteArray privateKey; // raw, keyBytes; wiped by its holder when done
};

// A new key pair; false with why when the library could not make one.
bool makeKeyPair(keyPair& out, QString& why);
// The public key of a raw private key; "" when it is not one.
QByteArray publicKeyOf(const QByteArray& privateKey);

// The secret sealed to the public key for this purpose; false with why when it cannot be
// (not a key, a secret too large, the library failed).
bool seal(const QByteArray& publicKey, const QByteArray& context, const QByteArray& plain, QByteArray& sealed,
          QString& why);
// Opens a box with the private key for this purpose; false with why (never holding a
// secret) when it is not a box of this key and purpose, or was changed.
bool open(const QByteArray& privateKey, const QByteArray& context, const QByteArray& box, QByteArray& plain,
          QString& why);

} // namespace sealedBox
