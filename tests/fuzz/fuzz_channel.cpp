// The local channel between the program and its worker, read as both ends read it: the
// frames of any byte stream taken off a growing buffer in pieces of any size, then what
// the receiving end does with each message. From the worker (first byte odd) the events
// are raised on a connection object as the program's delivery raises them; to the worker
// the request's address and credentials token are split as the worker splits them.
// Whatever the stream: pieces give the messages and the verdict that the whole stream
// gives, each message re-encodes to the bytes it was read from (the flags byte's unused
// bits aside), a stream that breaks is reported broken and nothing after the break is
// read, and every event reaches the object as the one signal of its kind.
#include "worker/httpClientCls2.h"
#include "worker/httpClientSrv.h"
#include "worker/netvoyChannel.h"
#include "worker/netvoyMsg.h"

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

namespace {

// A connection object that talks to no worker: the events it is given are only counted.
class probe final : public httpClientCls2 {
public:
    probe() : httpClientCls2(noWorker{})
    {
        connect(this, &httpClientCls2::httpReturn, [this] { ++raised; });
        connect(this, &httpClientCls2::httpDebug, [this] { ++raised; });
        connect(this, &httpClientCls2::timerExpiry, [this] { ++raised; });
        connect(this, &httpClientCls2::debugStatus, [this] { ++raised; });
        connect(this, &httpClientCls2::workerLost, [this] { ++raised; });
    }
    int raised = 0;
};

struct reading {
    std::vector<netvoyMsg> messages;
    bool bad = false;
};

bool same(const netvoyMsg& a, const netvoyMsg& b)
{
    return a.type == b.type && a.id == b.id && a.seq == b.seq && a.n1 == b.n1 && a.n2 == b.n2 && a.f1 == b.f1 &&
           a.f2 == b.f2 && a.s1 == b.s1 && a.s2 == b.s2 && a.s3 == b.s3 && a.s4 == b.s4;
}

// The stream in pieces, each appended to the buffer and the complete frames taken off
// its front, as the channel's and the worker's readers do.
reading readInPieces(const QByteArray& stream, quint32 seed)
{
    reading out;
    QByteArray rx;
    for (qsizetype at = 0; at < stream.size() && !out.bad;) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(stream.size() - at, 1 + (seed >> 16) % 97);
        rx += stream.mid(at, n);
        at += n;
        qsizetype pos = 0;
        netvoyMsg m;
        // Each message read with the last one's first text as the likely one, as the worker
        // reads a room's URL: the same messages as without.
        QByteArray last = out.messages.empty() ? QByteArray() : out.messages.back().s1;
        while (netvoyMsg::takeAt(rx, &pos, m, out.bad, &last)) {
            out.messages.push_back(m);
            last = m.s1;
        }
        rx.remove(0, pos);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_channel";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool fromWorker = data[0] & 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // The whole stream at once, with the bytes of each frame.
    reading whole;
    std::vector<QByteArray> frames; // the bytes each message was read from
    qsizetype pos = 0;
    netvoyMsg m;
    for (qsizetype from = 0; netvoyMsg::takeAt(stream, &pos, m, whole.bad); from = pos) {
        if (pos <= from || pos > stream.size()) std::abort();
        quint8 type = 0;
        quint32 id = 0;
        if (!netvoyMsg::peek(stream, from, type, id) || type != m.type || id != m.id) std::abort();
        whole.messages.push_back(m);
        frames.push_back(stream.mid(from, pos - from));
    }
    // Re-encoded, a message gives its bytes back; of the flags byte only the two flags count.
    for (size_t i = 0; i < whole.messages.size(); ++i) {
        QByteArray again = whole.messages[i].frame();
        if (again.size() != frames[i].size() || (again[5] ^ frames[i][5]) & 3) std::abort();
        again[5] = frames[i][5];
        if (again != frames[i]) std::abort();
    }

    const reading pieces = readInPieces(stream, data[0]);
    if (pieces.bad != whole.bad || pieces.messages.size() != whole.messages.size()) std::abort();
    for (size_t i = 0; i < whole.messages.size(); ++i)
        if (!same(pieces.messages[i], whole.messages[i])) std::abort();

    for (netvoyMsg& msg : whole.messages) {
        if (fromWorker) {
            probe object;
            netvoyChannel::deliver(&object, msg);
            const bool event = msg.type >= netvoyMsg::mHttpReturn && msg.type <= netvoyMsg::mDebugReply;
            if (event && object.raised != 1) std::abort();
        } else {
            const QByteArray host = httpClientSrv::urlHost(msg.s1);
            const QByteArray path = httpClientSrv::urlPath(msg.s1);
            const QByteArray user = httpClientSrv::credentialUser(msg.s2);
            const QByteArray password = httpClientSrv::credentialPassword(msg.s2);
            if (host.size() > msg.s1.size() || path.size() > msg.s1.size() + 1) std::abort();
            if (user.contains(':') || user.size() + password.size() > msg.s2.size()) std::abort();
        }
    }
    return 0;
}
