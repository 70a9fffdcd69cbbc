/*
 * Helpers that check the worker's HTTP authentication against values built independently. tokenFor
 * makes a Basic token from user and password. The Digest helpers pull the fields out of a captured
 * request's Authorization line and recompute, with OpenSSL's MD5, the response the worker should
 * have sent, so a test can compare the two.
 */
#include "tests/worker/recorder.h"

#include "worker/base64.h"

#include <openssl/evp.h>

QByteArray tokenFor(const QByteArray& user, const QByteArray& password) { return base64Encode(user + ":" + password); }

QByteArray opensslMd5Hex(const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &len, EVP_md5(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex();
}

QByteArray authorizationLine(const QByteArray& request)
{
    for (const QByteArray& line : request.split('\n'))
        if (line.startsWith("Authorization: ")) return line.trimmed();
    return {};
}

QByteArray digestField(const QByteArray& authLine, const QByteArray& name)
{
    // The key is sought with a space before it, so "nonce" does not match inside "cnonce=". A
    // quoted value ends at the next quote. A bare one ends at the next comma or the end of the
    // line, so "nc=00000001, qop=auth" gives 00000001. A missing field gives an empty array.
    const QByteArray key = name + "=";
    qsizetype at = authLine.indexOf(" " + key);
    if (at < 0) return {};
    at += key.size() + 1;
    if (authLine.mid(at, 1) == "\"") {
        const qsizetype end = authLine.indexOf('"', at + 1);
        return authLine.mid(at + 1, end - at - 1);
    }
    qsizetype end = authLine.indexOf(',', at);
    if (end < 0) end = authLine.size();
    return authLine.mid(at, end - at);
}

QByteArray expectedDigestResponse(const QByteArray& authLine, const QByteArray& method, const QByteArray& password)
{
    // HA1 hashes username, realm and the hex MD5 of the password, joined by colons. The final hash
    // joins HA1, nonce, nc, cnonce, qop and HA2 in that order.
    const QByteArray ha1 = opensslMd5Hex(digestField(authLine, "username") + ":" + digestField(authLine, "realm") +
                                         ":" + opensslMd5Hex(password));
    const QByteArray ha2 = opensslMd5Hex(method + ":" + digestField(authLine, "uri"));
    return opensslMd5Hex(ha1 + ":" + digestField(authLine, "nonce") + ":" + digestField(authLine, "nc") + ":" +
                         digestField(authLine, "cnonce") + ":" + digestField(authLine, "qop") + ":" + ha2);
}
