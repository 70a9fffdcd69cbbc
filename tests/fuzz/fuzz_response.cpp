// The worker's reception of a device's reply, fed any byte stream in any splits, over one
// or more requests on the same connection window. Whatever arrives: each request ends at
// most once, an end is never an upload progress or a number below 100 that is no result
// code of the worker's own, progress comes only for a PUT, no body beyond its cap is
// delivered, and a PUT body goes out no more often than its request header, as the device
// reads them.
#include "worker/httpClientFrm.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A connected TCP pair over loopback (an ephemeral port) for each input: the window gets a
// copy of one end for each request that needs a connection, and the other end plays the
// device. Each input has a pair of its own, so nothing an earlier one sent, still on its way
// on a busy machine, reaches it.
int listener = -1;
sockaddr_in listening{};

struct connection {
    int ours = -1;
    int device = -1;
    connection()
    {
        ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(ours, reinterpret_cast<const sockaddr*>(&listening), sizeof listening) != 0) std::abort();
        device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (device < 0) std::abort();
    }
    ~connection()
    {
        // Reset, not closed: a close would leave a port waiting for minutes, and a run makes
        // thousands of pairs a second.
        const linger reset{1, 0};
        for (int fd : {ours, device}) {
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
};

// Bytes waiting to be read at a socket.
int waiting(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) std::abort();
    return n;
}

void drain(int fd, std::string& into)
{
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) into.append(buf, size_t(n));
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The device sends a piece; the window reads it from its socket as any reply, on its event
// loop. Loopback hands the bytes over at once on a quiet machine and a moment later on a busy
// one: the window's loop runs once the whole piece waits at its socket, so the same input
// always meets the same reads. What the window sent meanwhile (its requests and bodies) is
// added to sent.
void deliver(httpClientFrm& f, const connection& c, const std::string& piece, std::string& sent)
{
    const qint64 target = f.work.bytesReceived + qint64(piece.size());
    const int before = waiting(c.ours);
    for (size_t at = 0; at < piece.size();) {
        const ssize_t n = ::send(c.device, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        at += size_t(n);
    }
    while (waiting(c.ours) < before + int(piece.size())) ::sched_yield();
    for (int pass = 0; pass < 1000 && f.work.bytesReceived < target && f.winsockState() == 7; ++pass)
        QCoreApplication::processEvents();
    drain(c.device, sent);
}

const char* const putBody = "BODY-OF-THE-PUT";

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
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listening.sin_family = AF_INET;
    listening.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof listening;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&listening), sizeof listening) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&listening), &len) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const connection c; // outlives the window, whose copy of its end goes first
    std::string sent;   // what the device got
    httpClientFrm f;
    f.gDebugOn = true; // its texts are made as well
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
        if (f.winsockState() != 7 && !f.adoptSocket(::fcntl(c.ours, F_DUPFD_CLOEXEC, 0))) std::abort();
        now = outcome{};
        method = in.ConsumeIntegralInRange(0, 2);
        const bool keep = in.ConsumeBool();
        static const char* const paths[] = {"/var.txt", "/x.txt?zC=R&zB=%00%07", "/web/a.htm"};
        const QByteArray path = paths[in.ConsumeIntegralInRange(0, 2)];
        const QByteArray user = in.ConsumeBool() ? QByteArray("admin") : QByteArray();
        if (method == 0) f.httpGet("device", path, keep, user, "secret");
        else if (method == 1) f.httpPut("device", path, putBody, user, "secret", "", keep);
        else f.httpDelete("device", path, keep, user, "secret");
        // The reply, in pieces of any size, until the request ended or the input is used up.
        const int pieces = in.ConsumeIntegralInRange(1, 12);
        for (int p = 0; p < pieces && now.ends == 0 && in.remaining_bytes() > 0; ++p) {
            const size_t n = in.ConsumeIntegralInRange<size_t>(1, 512);
            const std::string piece = in.ConsumeBytesAsString(n);
            if (f.winsockState() != 7) break; // the window closed the connection
            deliver(f, c, piece, sent);
            // A request's header is made once and sent again as it stands while its texts
            // are the same: what counts is what the device got.
            if (now.ends > 1 || occurrences(sent, putBody) > occurrences(sent, "PUT /")) std::abort();
        }
    }
    return 0;
}
