#pragma once
// Records the permissions a file has at the moment it appears under a watched name: the
// test program itself provides rename, renameat, renameat2 and linkat, which the Qt
// library then calls, passes each call on to the C library, and looks at the result.
// (A file written in place through a temporary file shows up only through these calls.)
#include <QList>
#include <QString>

#include <sys/stat.h>

namespace appearanceWatch {

// Starts recording for files whose path ends in suffix; clears earlier records.
void watch(const QString& suffix);
void stop();
// The modes (permission bits) of each appearance recorded since watch().
QList<mode_t> modesSeen();

} // namespace appearanceWatch
