/*
 * Turns the lines of a repository index page into download entries: each line's link is decoded
 * and checked, and its size word is read as a size and an upper bound. indexPageReader walks the
 * page from m_start a line at a time and queues files that are missing locally. For classes that
 * sync only the most recent file, it instead keeps one best candidate per wanted extension, and
 * finish queues those when the page ends. parseIndexPage runs one reader to the end in a single
 * call.
 */
#include "filedb/updateIndexPage.h"

#include "filedb/depotrinHelpers.h"

#include <QUrl>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

namespace depotrin {

QByteArray stripHref(const QByteArray& line)
{
    // QByteArray::toUpper changes ASCII letters only and keeps the length, so the index found in
    // the upper-case copy is valid in line; for example, <a href="x.bin"> gives x.bin.
    const qsizetype h = line.toUpper().indexOf("HREF");
    if (h < 0) return QByteArray();
    const qsizetype q1 = line.indexOf('"', h);
    if (q1 < 0) return QByteArray();
    const qsizetype q2 = line.indexOf('"', q1 + 1);
    if (q2 < 0) return QByteArray();
    return line.mid(q1 + 1, q2 - q1 - 1);
}

namespace {

// The last blank-separated word of a line: its leading decimal number, the number of
// digits after its point, and whether it counts megabytes.
struct sizeWord {
    QByteArray number;
    int decimals = 0;
    bool mega = false;
};

sizeWord readSizeWord(const QByteArray& line)
{
    QByteArray l = line;
    while (l.endsWith(' ')) l.chop(1);
    const QByteArray word = l.mid(l.lastIndexOf(' ') + 1);
    // Leading decimal number, as far as it goes.
    qsizetype i = 0;
    while (i < word.size() && (std::isdigit(static_cast<unsigned char>(word[i])))) ++i;
    sizeWord w;
    if (i < word.size() && word[i] == '.') {
        const qsizetype point = i++;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
        // Example: "1.5M" stops at the point at index 1 and scans on to index 3, so decimals is 1,
        // number is "1.5" and mega is true.
        w.decimals = int(i - point - 1);
    }
    w.number = word.left(i);
    w.mega = word.endsWith('M');
    return w;
}

} // namespace

qint32 stripSize(const QByteArray& line)
{
    const sizeWord w = readSizeWord(line);
    double n = w.number.toDouble();
    if (w.mega) n *= 1024;
    // A size beyond the count (no real file comes near it) stays the largest count rather
    // than wrapping round to a negative one, which would drop the file or the total.
    if (!(n < double(INT32_MAX))) return INT32_MAX;
    return qint32(std::lround(n));
}

qint64 stripSizeLimit(const QByteArray& line)
{
    const sizeWord w = readSizeWord(line);
    if (!std::any_of(w.number.cbegin(), w.number.cend(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    // One unit of the last digit is added before scaling: "12K" gives (12 + 1) = 13 KB, which is
    // 13312 bytes; "1.5M" gives (1.5 + 0.1) * 1024 = 1638.4 KB, rounded up to 1677722 bytes. More
    // than six decimals count as six.
    const double kb = (w.number.toDouble() + std::pow(10.0, -std::min(w.decimals, 6))) * (w.mega ? 1024 : 1);
    // Far beyond any file (and any count of bytes): the largest a size word may say.
    constexpr double most = double(qint64(1) << 50);
    return kb * 1024 < most ? qint64(std::ceil(kb * 1024)) : qint64(most);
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
        // An escape needs two characters after the percent sign: in "ab%4" the percent at index 2
        // has only one, so decoding stops and the rest is dropped.
        if (i + 2 >= text.size()) break; // incomplete escape at the end
        out += char(hexToInt(QString::fromLatin1(text.mid(i + 1, 2))) & 0xFF);
        i += 2;
    }
    return out;
}

bool isSafeFileName(const QByteArray& name)
{
    // The checks run on decoded bytes, so a separator written as an escape such as %2F is caught
    // here too.
    if (name.isEmpty() || name.size() > 255 || name.startsWith('.') || name.contains("..")) return false;
    if (name.startsWith(' ') || name.endsWith(' ') || name.endsWith('.')) return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return false;
        if (QByteArrayView("/\\:*?\"<>|").contains(ch)) return false;
    }
    return true;
}

QByteArray encodeUrlName(const QString& name) { return QUrl::toPercentEncoding(name); }

indexPageReader::indexPageReader(const fileLocationCls& location, const QByteArray& indexText,
                                 QList<fileDownloadCls>& queue, QStringList& refused, qsizetype maxQueued)
    : m_location(location),
      m_text(indexText),
      m_queue(queue),
      m_refused(refused),
      m_maxQueued(maxQueued),
      m_noted(refused.cbegin(), refused.cend())
{
    m_wanted = location.extension;
    if (location.canHavePDF) m_wanted << QStringLiteral(".pdf");
    if (location.syncOnlyMostRecent) {
        const bool shortVersion = location.filenamePrefix.size() == 4;
        QString version = hex2(location.currentMajor) + hex2(location.currentMinor);
        if (!shortVersion) version += hex2(location.currentRev);
        // One candidate per wanted extension, in m_wanted's order, so extIndex in step picks the
        // matching one; its size of 0 keeps it out of the queue unless the page names a greater
        // file.
        for (const QString& ext : m_wanted)
            m_candidates.append(
                {location.LocalDirectory(), location.filenamePrefix + version + ext, location.webDirectory, 0});
    }
}

bool indexPageReader::append(const fileDownloadCls& f)
{
    if (m_queue.size() >= m_maxQueued) {
        m_queueFull = true;
        // Setting m_done as well ends step's loop, so nothing more is read once the limit is
        // reached.
        m_done = true;
        return false;
    }
    m_queue.append(f);
    return true;
}

void indexPageReader::finish()
{
    m_done = true;
    // A candidate still at size 0 was never replaced from the page and is skipped; the first
    // refused append stops the rest.
    for (const fileDownloadCls& c : m_candidates)
        if (c.filSize > 0 && !fileExists(c.filDirectory + c.filName) && !append(c)) return;
}

bool indexPageReader::step(int lines)
{
    const fileLocationCls& location = m_location;
    for (; !m_done && lines > 0; --lines) {
        const qsizetype lf = m_text.indexOf('\n', m_start);
        if (lf < 0) {
            finish();
            break;
        }
        QByteArray line = m_text.mid(m_start, lf - m_start);
        m_start = lf + 1;
        if (line.endsWith('\r')) line.chop(1); // pages written with CR LF
        const QByteArray href = stripHref(line);
        if (href.isEmpty()) continue;
        const QByteArray raw = decodeUrlEscapes(href);
        const QString name = QString::fromLatin1(raw);
        const QString lower = name.toLower();
        qsizetype extIndex = -1;
        for (qsizetype i = 0; i < m_wanted.size(); ++i) {
            // The name must be longer than the extension, so a bare extension is not a file;
            // matching uses the lower-cased name, and the first wanted extension that matches
            // wins.
            if (m_wanted[i].size() < name.size() && lower.endsWith(m_wanted[i])) {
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
            if (!m_noted.contains(note)) {
                m_noted.insert(note);
                m_refused << note;
            }
            continue;
        }

        if (location.syncOnlyMostRecent) {
            fileDownloadCls& c = m_candidates[extIndex];
            // The greatest name by string comparison wins, e.g. prefix + "0103.bin" replaces
            // prefix + "0102.bin"; this orders versions only while their parts keep the same
            // width.
            if (name.startsWith(location.filenamePrefix) && name > c.filName) {
                c.filName = name;
                c.filSize = stripSize(line);
                c.filMaxBytes = stripSizeLimit(line);
            }
        } else if (!fileExists(location.LocalDirectory() + name)) {
            // A refused append means the queue is full and m_done is already set.
            if (!append(
                    {location.LocalDirectory(), name, location.webDirectory, stripSize(line), stripSizeLimit(line)}))
                break;
        }
    }
    return m_done;
}

void parseIndexPage(const fileLocationCls& location, const QByteArray& indexText, QList<fileDownloadCls>& queue,
                    QStringList& refused)
{
    indexPageReader reader(location, indexText, queue, refused);
    // INT_MAX lines per step reads the page in one go; step returns true at the end of the page or
    // when the queue is full.
    while (!reader.step(INT_MAX)) {}
}

} // namespace depotrin
