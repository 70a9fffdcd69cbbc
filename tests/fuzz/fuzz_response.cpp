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
// copy of one end for each request that needs a connection. Without an event loop its
// writes stay in its own buffer and nothing is read from it, so nothing leaves this
// process and the pair stays clean.
int ours = -1;
int device = -1;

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
            f.receiveBytes(QByteArray(piece.data(), qsizetype(piece.size())));
            if (now.ends > 1 || bodies > headers) std::abort();
        }
    }
    return 0;
}
