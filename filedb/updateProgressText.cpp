/*
 * Builds the status strings shown during a download: sizes in KB or MB, an estimated time left,
 * and the transfer rate.
 */
#include "filedb/updateProgressText.h"

#include <cmath>

namespace depotrin {

QString formatKB(double kb)
{
    // Sizes over 1000 KB are shown in tenths of MB with 1000 as the divisor: 1536 gives "1.5MB",
    // while 845 gives "845KB".
    if (kb > 1000) return QString::number(kb / 1000, 'f', 1) + QStringLiteral("MB");
    return QString::number(std::llround(kb)) + QStringLiteral("KB");
}

QString formatTimeLeft(long long s)
{
    long long minutes = s / 60;
    const long long seconds = s % 60;
    long long hours = 0;
    // Hours appear only past 60 minutes: 3725 s is 62 min and shows "1Hrs 2Min", while exactly
    // 3600 s shows "60 Min 0 Sec".
    if (minutes > 60) {
        hours = minutes / 60;
        minutes %= 60;
    }
    if (hours) return QStringLiteral("%1Hrs %2Min").arg(hours).arg(minutes);
    if (minutes) return QStringLiteral("%1 Min %2 Sec").arg(minutes).arg(seconds);
    return QStringLiteral("%1 Sec").arg(seconds);
}

QString transferRateText(double kbPerSecond)
{
    return QStringLiteral("Transfer Rate:          ") + QString::number(kbPerSecond, 'f', 1) + QStringLiteral("KB/sec");
}

QString progressText(double receivedKB, double totalKB, double kbPerSecond)
{
    if (totalKB <= 0)
        return QStringLiteral("Estimated Time Left: unknown (") + formatKB(receivedKB) + QStringLiteral(" received)");
    // Rates under 1 KB/s count as 1, which avoids dividing by zero; for example, 600 KB left at 50
    // KB/s gives 12 s.
    const double divisor = kbPerSecond < 1 ? 1 : kbPerSecond;
    const long long left = std::llround((totalKB - receivedKB) / divisor);
    return QStringLiteral("Estimated Time Left: ") + formatTimeLeft(left) + QStringLiteral(" remaining (") +
           formatKB(receivedKB) + QStringLiteral(" of ") + formatKB(totalKB) + QStringLiteral(")");
}

} // namespace depotrin
