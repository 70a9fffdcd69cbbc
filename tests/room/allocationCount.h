#pragma once
// Counts the heap allocations this thread makes while a scope is open: the room tests hold
// the engine to the work it does per reply by the blocks it asks for, a figure that does
// not depend on the machine's load.
#include <QtGlobal>

namespace roomtest {

class allocationCount {
public:
    allocationCount();
    ~allocationCount();
    allocationCount(const allocationCount&) = delete;
    allocationCount& operator=(const allocationCount&) = delete;
    // Blocks asked for (malloc, calloc, realloc, operator new) since the scope opened.
    qint64 blocks() const;
};

// Bytes the heap holds now, as the allocator counts them (headers included).
qint64 heapBytesInUse();

} // namespace roomtest
