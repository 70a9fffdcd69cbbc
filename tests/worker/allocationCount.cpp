/*
 * Replaces malloc, calloc and realloc with wrappers that forward to glibc's own entry points and,
 * while the calling thread has counting on, add one per call.
 */
#include "tests/worker/allocationCount.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
// Both are thread-local, so allocations on other threads never change a thread's count.
thread_local bool counting = false;
thread_local qint64 counted = 0;
} // namespace

extern "C" void* malloc(size_t n)
{
    if (counting) ++counted;
    return __libc_malloc(n);
}

extern "C" void* calloc(size_t n, size_t size)
{
    if (counting) ++counted;
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t n)
{
    if (counting) ++counted;
    return __libc_realloc(p, n);
}

void allocationCount::start()
{
    counted = 0;
    counting = true;
}

qint64 allocationCount::stop()
{
    counting = false;
    return counted;
}
