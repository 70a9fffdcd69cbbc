#pragma once
// Small helpers shared by the file database and its update dialog.
#include "filedb/depotrinExport.h"

#include <QString>
#include <QtGlobal>

namespace depotrin {

// Caption of every message box the library shows.
inline constexpr char componentName[] = "Depotrin";

// path with "/" appended unless it already ends in one; "" gives "/".
DEPOTRIN_EXPORT QString addTrailingSlash(const QString& path);
// Path of a desktop folder by its classic number (5 = the user's documents), without a
// trailing "/"; "" when there is none.
DEPOTRIN_EXPORT QString getSpecialFolderPath(int csidl);
// True when path is not "" and names an existing file (not a folder).
DEPOTRIN_EXPORT bool fileExists(const QString& path);
DEPOTRIN_EXPORT bool dirExists(const QString& path);
// Hexadecimal digits (either case) from the start of text up to the first other character.
DEPOTRIN_EXPORT quint16 hexToInt(const QString& text);
// n in upper-case hexadecimal, at least two digits.
DEPOTRIN_EXPORT QString hex2(int n);
// text itself up to 32 characters, else its first 3, "..." and its last 26.
DEPOTRIN_EXPORT QString shortenLabel(const QString& text);

} // namespace depotrin
