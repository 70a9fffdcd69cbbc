#pragma once
// The last four room-list files used, most recent first, kept under "RecentList" "1".."4".
#include <QStringList>

namespace recentList {
// Always four entries ("" for unused ones).
QStringList load();
void store(const QStringList& entries);
// The entries after name has been used: it moves (or comes) to the top, the others move down.
// "" changes nothing.
QStringList used(QStringList entries, const QString& name);
} // namespace recentList
