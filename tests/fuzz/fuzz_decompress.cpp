// Expanding any bytes either gives a result or a clear error, and compressing any bytes
// expands back to exactly them.
#include "print/document/CompressedFile.h"
#include "print/document/zcError.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        DecompressBytes(in);
    } catch (const zcError&) {}
    if (DecompressBytes(CompressBytes(in)) != in) std::abort();
    return 0;
}
