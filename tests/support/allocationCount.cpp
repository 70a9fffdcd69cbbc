// The allocator's entry points of this executable count while a scope is open and hand the
// work to the C library's own allocator, which every block is freed to.
#include "tests/support/allocationCount.h"

#include <malloc.h>

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace {
thread_local int openScopes = 0;
thread_local qint64 counted = 0;
thread_local qint64 countedBytes = 0;
thread_local qint64 largeFrom = 0;
thread_local qint64 countedLarge = 0;

void countOne(std::size_t bytes)
{
    if (openScopes > 0) {
        ++counted;
        countedBytes += qint64(bytes);
        if (largeFrom > 0 && qint64(bytes) >= largeFrom) ++countedLarge;
    }
}
} // namespace

extern "C" {
void* malloc(std::size_t size)
{
    countOne(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    countOne(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    countOne(size);
    return __libc_realloc(p, size);
}
}

namespace testsupport {

allocationCount::allocationCount(qint64 large)
{
    if (openScopes++ > 0) return;
    counted = countedBytes = countedLarge = 0;
    largeFrom = large;
}

allocationCount::~allocationCount() { --openScopes; }

qint64 allocationCount::blocks() const { return counted; }

qint64 allocationCount::bytes() const { return countedBytes; }

qint64 allocationCount::largeBlocks() const { return countedLarge; }

qint64 heapBytesInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

} // namespace testsupport
