/*
 * Small path, folder, hexadecimal and label helpers for the file database and its dialog; apart
 * from the file-system checks, each depends only on its arguments.
 */
#include "filedb/depotrinHelpers.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace depotrin {

QString addTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString getSpecialFolderPath(int csidl)
{
    // Only the documents folder (5) is known; any other number gives an empty string.
    constexpr int csidlPersonal = 5;
    if (csidl != csidlPersonal) return QString();
    QString p = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

bool fileExists(const QString& path)
{
    if (path.isEmpty()) return false;
    const QFileInfo fi(path);
    return fi.exists() && !fi.isDir();
}

bool dirExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

quint16 hexToInt(const QString& text)
{
    quint32 v = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int d;
        if (u >= '0' && u <= '9') d = u - '0';
        else if (u >= 'a' && u <= 'f') d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F') d = u - 'A' + 10;
        else break;
        // Masking at each step keeps only the last four digits: "12345" gives 0x2345, and "1F2G"
        // stops at G, giving 0x1F2.
        v = (v * 16 + quint32(d)) & 0xFFFF;
    }
    return quint16(v);
}

// Only the low 16 bits are shown: 5 gives "05", 300 gives "12C" and -1 gives "FFFF".
QString hex2(int n) { return QString::number(quint32(n) & 0xFFFF, 16).toUpper().rightJustified(2, QLatin1Char('0')); }

QString shortenLabel(const QString& text)
{
    if (text.size() <= 32) return text;
    // 3 + 3 + 26 = 32, the length of the longest text left whole.
    return text.left(3) + QLatin1String("...") + text.right(26);
}

} // namespace depotrin
