/*
 * Loads the poller's sealing key pair from a single base64 line in the data folder, or makes and
 * stores a new one when there is no entry. Copies of the private key are cleansed once used.
 */
#include "poller/pollerKey.h"

#include "poller/pollerLedger.h"

#include <QFile>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace pollerKey {

namespace {

// The private key as a line of base64 (the data folder's files are lines).
void wipe(QByteArray& b) { OPENSSL_cleanse(b.data(), size_t(b.size())); }

} // namespace

QString keyFile(const QString& dataDir) { return dataDir + QStringLiteral("/sealing-key"); }

bool load(const QString& dataDir, sealedBox::keyPair& out, QString& why)
{
    const QString path = keyFile(dataDir);
    struct stat sb {};
    // Any lstat failure other than ENOENT counts as existing, so a link or unreadable entry is
    // refused by readLines instead of being replaced by a new key.
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &sb) == 0 || errno != ENOENT;
    if (exists) {
        QList<QByteArray> lines;
        if (!pollerFiles::readLines(path, lines, why)) return false;
        QByteArray raw;
        // Only a file of exactly one strictly decoded line yields bytes; anything else leaves raw
        // empty for publicKeyOf to judge.
        if (lines.size() == 1) {
            const auto decoded = QByteArray::fromBase64Encoding(lines[0], QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) raw = decoded.decoded;
        }
        for (QByteArray& l : lines) wipe(l);
        out.publicKey = sealedBox::publicKeyOf(raw);
        if (out.publicKey.isEmpty()) {
            wipe(raw);
            why = path + QStringLiteral(": holds no private key of this program");
            return false;
        }
        out.privateKey = raw;
        wipe(raw);
        return true;
    }
    sealedBox::keyPair made;
    if (!sealedBox::makeKeyPair(made, why)) return false;
    QByteArray line = made.privateKey.toBase64();
    // Written whole or not at all: a new private file beside it, then renamed over.
    const bool written = pollerFiles::writeLines(path, {line}, why);
    wipe(line);
    if (!written) {
        wipe(made.privateKey);
        return false;
    }
    out = made;
    wipe(made.privateKey);
    return true;
}

} // namespace pollerKey
