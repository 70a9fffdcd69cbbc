#include "filedb/updateIndexPage.h"

#include "filedb/depotrinHelpers.h"

#include <QSet>
#include <QUrl>
#include <cctype>
#include <cmath>

namespace depotrin {

QByteArray stripHref(const QByteArray& line)
{
    const qsizetype h = line.toUpper().indexOf("HREF");
    if (h < 0) return QByteArray();
    const qsizetype q1 = line.indexOf('"', h);
    if (q1 < 0) return QByteArray();
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0) return QByteArray();
    return line.mid(q1 + 1, q2 - q1 - 1);
}

std::int32_t stripSize(const QByteArray& line)
{
    QByteArray l = line;
    while (l.endsWith(' ')) l.chop(1);
    const QByteArray word = l.mid(l.lastIndexOf(' ') + 1);
    // Leading decimal number, as far as it goes.
    qsizetype i = 0;
    while (i < word.size() && (std::isdigit(static_cast<unsigned char>(word[i])))) ++i;
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    }
    double n = word.left(i).toDouble();
    if (word.endsWith('M')) n *= 1024;
    // A size beyond the count (no real file comes near it) stays the largest count rather
    // than wrapping round to a negative one, which would drop the file or the total.
    if (!(n < double(INT32_MAX))) return INT32_MAX;
    return std::int32_t(std::lround(n));
}

QByteArray decodeUrlEscapes(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) break; // incomplete escape at the end
        out += char(hexToInt(QString::fromLatin1(text.mid(i + 1, 2))) & 0xFF);
        i += 2;
    }
    return out;
}

bool isSafeFileName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 255 || name.startsWith('.') || name.contains(".."))
        return false;
    if (name.startsWith(' ') || name.endsWith(' ') || name.endsWith('.')) return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return false;
        if (QByteArrayView("/\\:*?\"<>|").contains(ch)) return false;
    }
    return true;
}

QByteArray encodeUrlName(const QString& name)
{
    return QUrl::toPercentEncoding(name);
}

void parseIndexPage(const fileLocationCls& location, const QByteArray& indexText,
                    QList<fileDownloadCls>& queue, QStringList& refused)
{
    QStringList wanted = location.extension;
    if (location.canHavePDF) wanted << QStringLiteral(".pdf");

    QList<fileDownloadCls> candidates;
    if (location.syncOnlyMostRecent) {
        const bool shortVersion = location.filenamePrefix.size() == 4;
        QString version = hex2(location.currentMajor) + hex2(location.currentMinor);
        if (!shortVersion) version += hex2(location.currentRev);
        for (const QString& ext : wanted)
            candidates.append({location.LocalDirectory(), location.filenamePrefix + version + ext, location.webDirectory, 0});
    }

    // Classes that share a server folder read the same page: a name is noted once. Looked
    // up for every refused link, of which a hostile page holds hundreds of thousands.
    QSet<QString> noted(refused.cbegin(), refused.cend());

    qsizetype start = 0;
    for (qsizetype lf = indexText.indexOf('\n'); lf >= 0; start = lf + 1, lf = indexText.indexOf('\n', start)) {
        QByteArray line = indexText.mid(start, lf - start);
        if (line.endsWith('\r')) line.chop(1); // pages written with CR LF
        const QByteArray href = stripHref(line);
        if (href.isEmpty()) continue;
        const QByteArray raw = decodeUrlEscapes(href);
        const QString name = QString::fromLatin1(raw);
        const QString lower = name.toLower();
        qsizetype extIndex = -1;
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            if (wanted[i].size() < name.size() && lower.endsWith(wanted[i])) {
                extIndex = i;
                break;
            }
        }
        // Links that name no file of the class (a listing's parent folder, its sort links)
        // are not ours to judge; only a name we would fetch is refused, and noted.
        if (extIndex < 0) continue;
        if (!isSafeFileName(raw)) {
            QByteArray shown;
            for (const char ch : raw) {
                const auto c = static_cast<unsigned char>(ch);
                shown += (c < 0x20 || c > 0x7E) ? '?' : ch;
            }
            const QString note = QString::fromLatin1(shown);
            if (!noted.contains(note)) {
                noted.insert(note);
                refused << note;
            }
            continue;
        }

        if (location.syncOnlyMostRecent) {
            fileDownloadCls& c = candidates[extIndex];
            if (name.startsWith(location.filenamePrefix) && name > c.filName) {
                c.filName = name;
                c.filSize = stripSize(line);
            }
        } else if (!fileExists(location.LocalDirectory() + name)) {
            queue.append({location.LocalDirectory(), name, location.webDirectory, stripSize(line)});
        }
    }

    for (const fileDownloadCls& c : candidates)
        if (c.filSize > 0 && !fileExists(c.filDirectory + c.filName)) queue.append(c);
}

} // namespace depotrin
