#pragma once
// Heap allocations made by the calling thread while counting is on: every malloc, calloc
// and realloc of the test executable and the libraries it uses (operator new and
// QByteArray included) passes here.
#include <QtGlobal>

namespace allocationCount {
void start();
// Stops and returns the number counted since start().
qint64 stop();
} // namespace allocationCount
