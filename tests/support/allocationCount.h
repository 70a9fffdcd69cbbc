#pragma once
// Counts the heap allocations this thread makes while a scope is open: tests hold a poll or
// a reply to the work it does by the blocks it asks for, a figure that does not depend on
// the machine's load. Its source is compiled into each test executable that counts (it
// takes the place of the C library's allocator entry points there).
#include <QtGlobal>

namespace testsupport {

class allocationCount {
public:
    // largeFrom: blocks of at least this many bytes are counted apart as well (largeBlocks).
    explicit allocationCount(qint64 largeFrom = 0);
    ~allocationCount();
    allocationCount(const allocationCount&) = delete;
    allocationCount& operator=(const allocationCount&) = delete;
    // Blocks asked for (malloc, calloc, realloc, operator new) since the scope opened.
    qint64 blocks() const;
    // Bytes those blocks asked for (a block grown by realloc counts its new size).
    qint64 bytes() const;
    // Of those, the blocks of at least largeFrom bytes: a container that grows with a list
    // asks for one each time it moves, where the list's items ask for small ones.
    qint64 largeBlocks() const;
};

// Bytes the heap holds now, as the allocator counts them (headers included).
qint64 heapBytesInUse();

} // namespace testsupport
