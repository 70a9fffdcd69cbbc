#pragma once
// Texts the update dialog shows while it downloads.
#include "filedb/depotrinExport.h"

#include <QString>

namespace depotrin {

// "1.5MB" above 1000 KB, else "845KB".
DEPOTRIN_EXPORT QString formatKB(double kb);
// "2Hrs 5Min", "5 Min 30 Sec" or "45 Sec".
DEPOTRIN_EXPORT QString formatTimeLeft(long long seconds);
// "Transfer Rate:          12.3KB/sec"
DEPOTRIN_EXPORT QString transferRateText(double kbPerSecond);
// The time-left line for receivedKB of totalKB at the given rate. An unknown total (0)
// has no time left to estimate.
DEPOTRIN_EXPORT QString progressText(double receivedKB, double totalKB, double kbPerSecond);

} // namespace depotrin
