#pragma once
// Reading the repository's index pages: one link and one size per line. Names taken from a
// page become local paths and request paths, so only plain safe names get through.
#include "filedb/depotrinExport.h"
#include "filedb/fileDownloadCls.h"
#include "filedb/fileLocationCls.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QSet>
#include <QtGlobal>

namespace depotrin {

// The most files one update may fetch, all classes together. A repository holds a few
// hundred; a page that lists more is broken or hostile, and every queued file costs memory.
inline constexpr qsizetype maxFilesPerUpdate = 5000;

// The double-quoted value after the line's first "HREF" (any case); "" when there is none.
DEPOTRIN_EXPORT QByteArray stripHref(const QByteArray& line);
// The line's last blank-separated word read as a number of KB ("12K", "1.5M" -> 1536, "845").
DEPOTRIN_EXPORT qint32 stripSize(const QByteArray& line);
// The most bytes a file may hold whose line gives that size word: one more unit of the
// word's last digit ("12K" -> 13 KB, "1.5M" -> 1.6 MB, "845" -> 846 KB), as the listing
// rounds; 0 when the line gives no size.
DEPOTRIN_EXPORT qint64 stripSizeLimit(const QByteArray& line);
// "%hh" escapes replaced by their byte; an incomplete escape at the end is dropped.
DEPOTRIN_EXPORT QByteArray decodeUrlEscapes(const QByteArray& text);
// A name that may become a file in a local folder and a request path: printable ASCII, no
// folder separators or characters that file systems refuse, no leading dot, no "..".
DEPOTRIN_EXPORT bool isSafeFileName(const QByteArray& name);
// The name as it goes into a request line.
DEPOTRIN_EXPORT QByteArray encodeUrlName(const QString& name);

// Queues the files to fetch for one class from its index page, a number of lines at a
// time, so that a long page never holds the caller's thread for long. Names refused as
// unsafe are appended to refused (as printable text). The queue never grows past
// maxQueued: the reader stops there and says so. All three objects it is given must
// outlive it.
class DEPOTRIN_EXPORT indexPageReader {
public:
    indexPageReader(const fileLocationCls& location, const QByteArray& indexText, QList<fileDownloadCls>& queue,
                    QStringList& refused, qsizetype maxQueued = maxFilesPerUpdate);
    // Reads up to lines more lines; true once the page is read (or the queue is full).
    bool step(int lines);
    // The page names more files than the queue may take; nothing was queued past the limit.
    bool queueFull() const { return m_queueFull; }

private:
    bool append(const fileDownloadCls& f);
    void finish();

    const fileLocationCls& m_location;
    const QByteArray& m_text;
    QList<fileDownloadCls>& m_queue;
    QStringList& m_refused;
    qsizetype m_maxQueued;
    QStringList m_wanted;
    QList<fileDownloadCls> m_candidates;
    // Classes that share a server folder read the same page: a name is noted once. Looked
    // up for every refused link, of which a hostile page holds hundreds of thousands.
    QSet<QString> m_noted;
    qsizetype m_start = 0;
    bool m_done = false;
    bool m_queueFull = false;
};

// The whole page in one call (see indexPageReader).
DEPOTRIN_EXPORT void parseIndexPage(const fileLocationCls& location, const QByteArray& indexText,
                                    QList<fileDownloadCls>& queue, QStringList& refused);

} // namespace depotrin
