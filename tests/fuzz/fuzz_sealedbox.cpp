// A sealed box as a poller takes it off the broker, made by anyone who may publish a
// command: whatever the bytes, no crash; a box refused says why; the first byte picks the
// box alone or the credentials inside one. Boxes sealed here to the target's fixed key must
// open to what was sealed, so that a refusal of everything passes for no finding.
#include "team/sealedBox.h"
#include "team/teamMessages.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

void check(bool cond)
{
    if (!cond) std::abort();
}

// A fixed private key: a run's findings replay.
const QByteArray privateKey = QByteArray::fromHex("a8abababababababababababababababababababababababababababababab6b");
const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString host = QStringLiteral("10.1.2.3");

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_sealedbox";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray in(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QByteArray publicKey = sealedBox::publicKeyOf(privateKey);
    check(publicKey.size() == sealedBox::keyBytes);
    QString why;
    switch (data[0] % 3) {
    case 0: {
        QByteArray plain = "kept";
        if (!sealedBox::open(privateKey, "fuzz", in, plain, why)) {
            check(!why.isEmpty() && plain == "kept");
            break;
        }
        check(plain.size() == in.size() - sealedBox::overheadBytes);
        break;
    }
    case 1: {
        QString user = "kept", password = "kept";
        if (!teamMessages::openCredentials(privateKey, id, host, in, user, password, why))
            check(!why.isEmpty() && password == "kept");
        break;
    }
    default: {
        // The input as a secret: sealed, it opens to itself, for its purpose only.
        QByteArray box;
        const bool sealed = sealedBox::seal(publicKey, "fuzz", in, box, why);
        if (in.size() > sealedBox::maxPlainBytes) {
            check(!sealed && box.isEmpty() && !why.isEmpty());
            break;
        }
        check(sealed);
        QByteArray plain;
        check(sealedBox::open(privateKey, "fuzz", box, plain, why) && plain == in);
        check(!sealedBox::open(privateKey, "fuzx", box, plain, why));
        break;
    }
    }
    return 0;
}
