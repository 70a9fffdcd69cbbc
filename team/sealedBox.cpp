/*
 * Implements the sealed box with OpenSSL. seal makes a fresh X25519 key for each box and agrees a
 * shared secret with the recipient's public key. It derives the box key with HKDF and encrypts
 * with ChaCha20-Poly1305, using the context as additional data. open reads the ephemeral key back
 * from the box and repeats the agreement with the private key and the same derivation. It then
 * authenticates while it decrypts. Key material lives in secretBytes, which is wiped on scope
 * exit. Each library object is owned by a unique_ptr whose deleter frees it on every return.
 */
#include "team/sealedBox.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace sealedBox {

namespace {

// The first byte of every box. open refuses any other value before it does any key work.
constexpr unsigned char boxVersion = 1;
// Fixed by ChaCha20-Poly1305. With the version byte and the ephemeral key they make up
// overheadBytes: 1 + 32 + 12 + 16 = 61.
constexpr int nonceBytes = 12, tagBytes = 16;
// The start of the HKDF info. boxKey appends the context to it, so the same shared secret gives
// different keys for different purposes.
const QByteArray infoPrefix = QByteArrayLiteral("vistrel sealed box 1\0");

// Deleters for the OpenSSL handles, so each unique_ptr frees its object on every early return.
struct pkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct pkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct cipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct kdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct kdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using pkey = std::unique_ptr<EVP_PKEY, pkeyFree>;

// A key or secret that is wiped however its holder leaves.
struct secretBytes {
    // Zero-initialised. The destructor cleanses the bytes even when the holder leaves through a
    // failed check.
    std::array<unsigned char, keyBytes> b{};
    ~secretBytes() { OPENSSL_cleanse(b.data(), b.size()); }
};

// A view of the array's bytes in the unsigned form OpenSSL takes. It is valid only while the array
// lives unchanged.
const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

// Both key readers refuse any length but keyBytes before OpenSSL sees the bytes, so null means
// "not a key" to every caller.
pkey publicKey(const QByteArray& raw)
{
    if (raw.size() != keyBytes) return nullptr;
    return pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(raw), size_t(raw.size())));
}

pkey privateKey(const QByteArray& raw)
{
    if (raw.size() != keyBytes) return nullptr;
    return pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(raw), size_t(raw.size())));
}

// Returns an empty array when the library fails or reports another length; callers take that as
// "no key".
QByteArray rawPublic(EVP_PKEY* k)
{
    QByteArray out(keyBytes, '\0');
    size_t len = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != keyBytes)
        return {};
    return out;
}

// The X25519 agreement of ours with theirs; false for a peer key of low order (the
// library refuses an all-zero result).
bool agree(EVP_PKEY* ours, EVP_PKEY* theirs, secretBytes& shared)
{
    // The context is made from our key, then the peer is set. The derive writes straight into the
    // caller's secretBytes and must fill all 32 bytes.
    std::unique_ptr<EVP_PKEY_CTX, pkeyCtxFree> c(EVP_PKEY_CTX_new(ours, nullptr));
    size_t len = shared.b.size();
    return c && EVP_PKEY_derive_init(c.get()) == 1 && EVP_PKEY_derive_set_peer(c.get(), theirs) == 1 &&
           EVP_PKEY_derive(c.get(), shared.b.data(), &len) == 1 && len == shared.b.size();
}

// The box's key: HKDF-SHA256 of the shared secret, salted with both public keys, for
// this version and purpose.
bool boxKey(const secretBytes& shared, const QByteArray& ephemeral, const QByteArray& recipient,
            const QByteArray& context, secretBytes& key)
{
    std::unique_ptr<EVP_KDF, kdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return false;
    std::unique_ptr<EVP_KDF_CTX, kdfCtxFree> c(EVP_KDF_CTX_new(kdf.get()));
    if (!c) return false;
    // The salt is the ephemeral key followed by the recipient key on both sides. open passes its
    // own public key, which must equal the sealer's recipientKey; otherwise a different key
    // results and the tag check fails.
    QByteArray salt = ephemeral + recipient;
    QByteArray info = infoPrefix + context;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(shared.b.data()),
                                          shared.b.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    // Fills exactly keyBytes of key. On failure the caller drops key, whose destructor wipes it
    // either way.
    return EVP_KDF_derive(c.get(), key.b.data(), key.b.size(), params) == 1;
}

} // namespace

// Generates a pair, copies the raw private key into out and wipes the local copy. From then on
// out.privateKey is the caller's to wipe. The result also requires that the public half could be
// read.
bool makeKeyPair(keyPair& out, QString& why)
{
    pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    QByteArray priv(keyBytes, '\0');
    size_t len = size_t(priv.size());
    if (!k || EVP_PKEY_get_raw_private_key(k.get(), reinterpret_cast<unsigned char*>(priv.data()), &len) != 1 ||
        len != keyBytes) {
        why = QStringLiteral("The cryptographic library could not make a key pair.");
        return false;
    }
    out.publicKey = rawPublic(k.get());
    out.privateKey = priv;
    OPENSSL_cleanse(priv.data(), size_t(priv.size()));
    return !out.publicKey.isEmpty();
}

// Empty for a wrong length or for a key OpenSSL refuses.
QByteArray publicKeyOf(const QByteArray& raw)
{
    const pkey k = privateKey(raw);
    return k ? rawPublic(k.get()) : QByteArray();
}

bool seal(const QByteArray& recipientKey, const QByteArray& context, const QByteArray& plain, QByteArray& sealed,
          QString& why)
{
    // The size bound is checked first, so an oversized secret costs no key generation.
    if (plain.size() > maxPlainBytes) {
        why = QStringLiteral("The secret is larger than %1 bytes.").arg(maxPlainBytes);
        return false;
    }
    const pkey recipient = publicKey(recipientKey);
    if (!recipient) {
        why = QStringLiteral("The key to seal to is not an X25519 public key.");
        return false;
    }
    const auto failed = [&] {
        why = QStringLiteral("The cryptographic library could not seal the secret.");
        return false;
    };
    // A new ephemeral key for each box, so two seals of the same secret to the same recipient get
    // different box keys.
    const pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!ephemeral) return failed();
    const QByteArray ephemeralKey = rawPublic(ephemeral.get());
    secretBytes shared, key;
    if (ephemeralKey.isEmpty() || !agree(ephemeral.get(), recipient.get(), shared) ||
        !boxKey(shared, ephemeralKey, recipientKey, context, key))
        return failed();

    // For a 50-byte secret the box is 61 + 50 = 111 bytes: the version at 0, the ephemeral key at
    // 1–32, the nonce at 33–44, the ciphertext at 45–94 and the tag at 95–110.
    QByteArray box(overheadBytes + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    out[0] = boxVersion;
    std::copy(ephemeralKey.begin(), ephemeralKey.end(), box.begin() + 1);
    unsigned char* nonce = out + 1 + keyBytes;
    // The nonce is drawn straight into its place in the box, so the opener reads back exactly the
    // bytes used here.
    if (RAND_bytes(nonce, nonceBytes) != 1) return failed();
    std::unique_ptr<EVP_CIPHER_CTX, cipherCtxFree> c(EVP_CIPHER_CTX_new());
    int len = 0;
    unsigned char* cipherText = nonce + nonceBytes;
    // The first update has a null output and feeds the context as additional data. The cipher is a
    // stream cipher, so its output must equal the input length. The tag is then read into the 16
    // bytes after the ciphertext.
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_chacha20_poly1305(), nullptr, key.b.data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &len, bytes(context), int(context.size())) != 1 ||
        EVP_EncryptUpdate(c.get(), cipherText, &len, bytes(plain), int(plain.size())) != 1 || len != plain.size() ||
        EVP_EncryptFinal_ex(c.get(), cipherText + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, tagBytes, cipherText + plain.size()) != 1)
        return failed();
    // sealed is assigned only on success; on any failure it keeps what the caller passed in.
    sealed = std::move(box);
    return true;
}

bool open(const QByteArray& privateRaw, const QByteArray& context, const QByteArray& box, QByteArray& plain,
          QString& why)
{
    const auto refuse = [&](const QString& text) {
        why = text;
        return false;
    };
    // The length bounds come before any indexing, so box[0], mid and the tag copy below stay
    // inside the array.
    if (box.size() < overheadBytes || box.size() > maxBoxBytes)
        return refuse(QStringLiteral("The sealed box is not %1 to %2 bytes long.").arg(overheadBytes).arg(maxBoxBytes));
    // Checking the version before the key work gives a clearer reason than a failed tag would.
    if (quint8(box[0]) != boxVersion)
        return refuse(QStringLiteral("The sealed box is of version %1; this program opens version %2.")
                          .arg(quint8(box[0]))
                          .arg(boxVersion));
    const pkey ours = privateKey(privateRaw);
    if (!ours) return refuse(QStringLiteral("The key to open with is not an X25519 private key."));
    // Bytes 1 to 32 hold the sealer's ephemeral public key.
    const QByteArray ephemeralKey = box.mid(1, keyBytes);
    const pkey ephemeral = publicKey(ephemeralKey);
    secretBytes shared, key;
    // Our public key is recomputed from the private one so that the salt matches the recipient key
    // the sealer used.
    const QByteArray ourPublic = rawPublic(ours.get());
    if (!ephemeral || !agree(ours.get(), ephemeral.get(), shared) ||
        !boxKey(shared, ephemeralKey, ourPublic, context, key))
        return refuse(QStringLiteral("The sealed box was not made for this key."));

    const auto* nonce = bytes(box) + 1 + keyBytes;
    const auto* cipherText = nonce + nonceBytes;
    // Never negative, thanks to the length check. A box of only overhead opens to an empty secret.
    const int textBytes = int(box.size() - overheadBytes);
    QByteArray out(textBytes, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, cipherCtxFree> c(EVP_CIPHER_CTX_new());
    int len = 0;
    std::array<unsigned char, tagBytes> tag{};
    // The tag is the last 16 bytes. It is copied because the box is const and the set-tag call
    // takes a mutable buffer.
    std::copy(cipherText + textBytes, cipherText + textBytes + tagBytes, tag.begin());
    // The tag is set after the ciphertext and checked in DecryptFinal; until that succeeds, out
    // holds unauthenticated text.
    const bool ok =
        c && EVP_DecryptInit_ex(c.get(), EVP_chacha20_poly1305(), nullptr, key.b.data(), nonce) == 1 &&
        EVP_DecryptUpdate(c.get(), nullptr, &len, bytes(context), int(context.size())) == 1 &&
        EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &len, cipherText, textBytes) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, tagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
    if (!ok) {
        // The decrypted but unauthenticated bytes are wiped before out is dropped. plain keeps
        // what the caller passed in.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return refuse(QStringLiteral("The sealed box does not open: it was changed, or made for another key or "
                                     "purpose."));
    }
    plain = std::move(out);
    return true;
}

} // namespace sealedBox
