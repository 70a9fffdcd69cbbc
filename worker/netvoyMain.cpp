// The netvoy worker process: started by the first connection object of a program, with
// its end of a private socket pair as file descriptor; serves that program only.
#include "worker/netvoyServer.h"

#include <QCoreApplication>

#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <cstring>

namespace {
// A few pool threads share the allocator: a handful of arenas that keep their memory
// cost far less per poll than trimming them after every reply.
void tameAllocator()
{
    mallopt(M_ARENA_MAX, 16);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return std::puts("netvoy " VISTREL_VERSION) < 0;
    long fd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ipc-fd") == 0) fd = std::strtol(argv[i + 1], nullptr, 10);
    if (fd < 0) {
        std::fprintf(stderr, "netvoy is started by the programs that use it (--ipc-fd <descriptor>)\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // One socket per object: thousands of objects need more than the usual soft limit.
    netvoyServer::raiseFileLimit();
    tameAllocator();
    // The plain Unix event dispatcher is lighter per thread than the GLib one.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    netvoyServer server{qintptr(fd)};
    if (!server.failure().isEmpty()) {
        std::fprintf(stderr, "netvoy: %s\n", server.failure().constData());
        return 2;
    }
    if (!server.ok()) {
        std::fprintf(stderr, "netvoy: descriptor %ld is not a usable channel\n", fd);
        return 2;
    }
    return app.exec();
}
