// The worker's reception of a device's reply, fed any byte stream in any splits, over one
// or more requests on the same connection window. Whatever arrives: each request ends at
// most once, an end is never an upload progress or a number below 100 that is no result
// code of the worker's own, progress comes only for a PUT, no body beyond its cap is
// delivered, and a PUT body goes out no more often than its request header.
#include "worker/httpClientFrm.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// One connected TCP pair over loopback (an ephemeral port), made once: the window gets a
// copy of one end for each request that needs a connection, and the other end plays the
// device. Both ends are emptied before each input, so no input sees what an earlier one
// left behind.
int ours = -1;
int device = -1;

void drain(int fd)
{
    char buf[65536];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
}

// The device sends a piece; the window reads it from its socket as any reply, on its
// event loop. Over loopback the bytes are there at once.
void deliver(httpClientFrm& f, const std::string& piece)
{
    const qint64 target = f.work.bytesReceived + qint64(piece.size());
    for (size_t at = 0; at < piece.size();) {
        const ssize_t n = ::send(device, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        at += size_t(n);
    }
    for (int pass = 0; pass < 1000 && f.work.bytesReceived < target && f.winsockState() == 7; ++pass)
        QCoreApplication::processEvents();
    drain(device); // what the window sent (its requests and bodies)
}

struct outcome {
    int ends = 0;
    int progress = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_response";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    // The debug texts carry the time of day: spare the time zone file a look each time.
    qputenv("TZ", "UTC");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (device < 0) std::abort();
    ::close(listener);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    drain(ours);
    drain(device);
    httpClientFrm f;
    f.gDebugOn = true; // the texts tell how often a header and a body went out
    int headers = 0, bodies = 0;
    QObject::connect(&f, &httpClientFrm::httpDebug, [&](const QByteArray& t) {
        if (t.contains(")formatHttpHeader")) ++headers;
        if (t.contains(")putData")) ++bodies;
    });
    outcome now;
    int method = 0;
    QObject::connect(&f, &httpClientFrm::httpResult,
                     [&](int code, int, const QByteArray&, const QByteArray& body, bool closed) {
                         if (code == 4) {
                             if (method != 1 || closed) std::abort();
                             ++now.progress;
                             return;
                         }
                         ++now.ends;
                         if (code > 5 && code < 100) std::abort();
                         if (code >= 100 && body.size() > f.bodyLimit()) std::abort();
                     });
    const int requests = in.ConsumeIntegralInRange(1, 3);
    for (int r = 0; r < requests && in.remaining_bytes() > 0; ++r) {
        if (f.winsockState() != 7 && !f.adoptSocket(::fcntl(ours, F_DUPFD_CLOEXEC, 0))) std::abort();
        now = outcome{};
        method = in.ConsumeIntegralInRange(0, 2);
        const bool keep = in.ConsumeBool();
        static const char* const paths[] = {"/var.txt", "/x.txt?zC=R&zB=%00%07", "/web/a.htm"};
        const QByteArray path = paths[in.ConsumeIntegralInRange(0, 2)];
        const QByteArray user = in.ConsumeBool() ? QByteArray("admin") : QByteArray();
        if (method == 0) f.httpGet("device", path, keep, user, "secret");
        else if (method == 1) f.httpPut("device", path, "BODY-OF-THE-PUT", user, "secret", "", keep);
        else f.httpDelete("device", path, keep, user, "secret");
        // The reply, in pieces of any size, until the request ended or the input is used up.
        const int pieces = in.ConsumeIntegralInRange(1, 12);
        for (int p = 0; p < pieces && now.ends == 0 && in.remaining_bytes() > 0; ++p) {
            const size_t n = in.ConsumeIntegralInRange<size_t>(1, 512);
            const std::string piece = in.ConsumeBytesAsString(n);
            if (f.winsockState() != 7) break; // the window closed the connection
            deliver(f, piece);
            if (now.ends > 1 || bodies > headers) std::abort();
        }
    }
    return 0;
}
