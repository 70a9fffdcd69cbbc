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
#include <cstdint>

namespace depotrin {

// The double-quoted value after the line's first "HREF" (any case); "" when there is none.
DEPOTRIN_EXPORT QByteArray stripHref(const QByteArray& line);
// The line's last blank-separated word read as a number of KB ("12K", "1.5M" -> 1536, "845").
DEPOTRIN_EXPORT std::int32_t stripSize(const QByteArray& line);
// "%hh" escapes replaced by their byte; an incomplete escape at the end is dropped.
DEPOTRIN_EXPORT QByteArray decodeUrlEscapes(const QByteArray& text);
// A name that may become a file in a local folder and a request path: printable ASCII, no
// folder separators or characters that file systems refuse, no leading dot, no "..".
DEPOTRIN_EXPORT bool isSafeFileName(const QByteArray& name);
// The name as it goes into a request line.
DEPOTRIN_EXPORT QByteArray encodeUrlName(const QString& name);

// Queues the files to fetch for one class from its index page. Names refused as unsafe
// are appended to refused (as printable text).
DEPOTRIN_EXPORT void parseIndexPage(const fileLocationCls& location, const QByteArray& indexText,
                                    QList<fileDownloadCls>& queue, QStringList& refused);

} // namespace depotrin
