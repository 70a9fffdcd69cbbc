/*
 * Seals and opens small secrets with AES-256-GCM under a per-user 32-byte key file. loadKey reads
 * the key through readKey and, only when sealing, makes it with random bytes and an exclusive
 * create. protectSecret lays out nonce, cipher text and tag in one buffer and base64s it behind
 * the sealed prefix, and unprotectSecret undoes those steps in order. The context, behind a fixed
 * label, is fed as associated data, so a value opens only with the context it was sealed under.
 */
#include "platform/protectedStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Sizes in bytes: the sealed buffer is nonceLen + plaintext + tagLen, so a five-byte secret gives
// 12 + 5 + 16 = 33 bytes.
constexpr int keyLen = 32, nonceLen = 12, tagLen = 16;
const QLatin1String sealedPrefix("vp1:");

using keyBytes = std::array<unsigned char, keyLen>;

// Wipes the key from memory however the caller leaves.
struct keyHolder {
    keyBytes key{};
    ~keyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Reads exactly len bytes and retries interrupted reads; end of file before len fails, and so does
// any byte beyond len.
bool readAll(int fd, unsigned char* buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0; // a key file of another size is not ours
}

bool writeAll(int fd, const unsigned char* buf, size_t len)
{
    size_t put = 0;
    while (put < len) {
        const ssize_t n = ::write(fd, buf + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += size_t(n);
    }
    return true;
}

bool readKey(const QByteArray& path, keyBytes& key)
{
    // O_NOFOLLOW refuses a symbolic link in place of the key file, and the fstat checks below
    // accept only a regular file of the running user.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
    // Keep the key to the user alone even if someone widened its mode.
    if (ok && (st.st_mode & 077)) ok = ::fchmod(fd, 0600) == 0;
    ok = ok && readAll(fd, key.data(), key.size());
    ::close(fd);
    return ok;
}

// Reads the user's key, making one when there is none yet.
bool loadKey(bool create, keyBytes& key)
{
    const QByteArray path = QFile::encodeName(protectKeyPath());
    if (readKey(path, key)) return true;
    // An existing file that failed readKey (wrong owner, type or size) is never replaced, and a
    // read-only caller never makes a key.
    if (!create || QFile::exists(protectKeyPath())) return false;
    const QString dir = QFileInfo(protectKeyPath()).absolutePath();
    if (!QDir().mkpath(dir)) return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    if (RAND_bytes(key.data(), keyLen) != 1) return false;
    // O_EXCL makes the creation atomic: if the file appeared since the check, open fails with
    // EEXIST instead of truncating that file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST && readKey(path, key); // another process made it first
    const bool ok = writeAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written key would fail readKey's size check on every later call, so it is removed.
    if (!ok) ::unlink(path.constData());
    return ok;
}

// The associated data is a fixed label followed by the caller's context; a different context makes
// the tag check fail.
QByteArray aad(const QByteArray& context) { return QByteArrayLiteral("Vistrel protected v1|") + context; }

} // namespace

QString protectKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vistrel/keys/protect.key");
}

bool isProtectedForm(const QString& text) { return text.startsWith(sealedPrefix); }

std::optional<QString> protectSecret(const QByteArray& plain, const QByteArray& context)
{
    keyHolder k;
    if (!loadKey(true, k.key)) return std::nullopt;
    // Holds the whole sealed form: the nonce first, the cipher text after it and the tag at the
    // end.
    QByteArray out(nonceLen + plain.size() + tagLen, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(nonce, nonceLen) != 1) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    const QByteArray ad = aad(context);
    int len = 0, total = 0;
    // The order is cipher, then nonce length, then key and nonce; the update with a null output
    // feeds the associated data, which must come before any plaintext.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceLen, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, k.key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(ad.constData()),
                                int(ad.size())) == 1;
    unsigned char* ct = nonce + nonceLen;
    if (ok && !plain.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx, ct, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                               int(plain.size())) == 1;
        total = len;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx, ct + total, &len) == 1;
    total += len;
    ok = ok && total == plain.size() && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLen, ct + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return sealedPrefix + QString::fromLatin1(out.toBase64());
}

std::optional<QByteArray> unprotectSecret(const QString& sealed, const QByteArray& context)
{
    if (!isProtectedForm(sealed)) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(sealed.mid(sealedPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Anything shorter than a nonce plus a tag is refused; exactly 28 bytes is a sealed empty
    // secret.
    if (!decoded || decoded.decoded.size() < nonceLen + tagLen) return std::nullopt;
    const QByteArray& in = decoded.decoded;
    keyHolder k;
    // create is false, so opening never makes a key; a new key could not open anything sealed
    // before.
    if (!loadKey(false, k.key)) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
    // For example, 45 decoded bytes give 45 - 12 - 16 = 17 bytes of cipher text, with the last 16
    // bytes being the tag.
    const int ctLen = int(in.size()) - nonceLen - tagLen;
    const unsigned char* ct = nonce + nonceLen;
    QByteArray plain(ctLen, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    const QByteArray ad = aad(context);
    int len = 0, total = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceLen, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, k.key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(ad.constData()),
                                int(ad.size())) == 1;
    if (ok && ctLen > 0) {
        ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, ct, ctLen) == 1;
        total = len;
    }
    // The expected tag must be set before Final, which is where it is compared; any change to the
    // key, context, nonce or data fails here.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLen, const_cast<unsigned char*>(ct + ctLen)) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        // Wipes what decryption produced before the tag failed, so the unauthenticated output does
        // not stay in freed memory.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

} // namespace platform
