/*
 * Writes one folder of a fake update repository, with the stored files first and then an index
 * page of link lines, plus small helpers that read files back and find leftover ".tmp" files.
 */
#include "filedbTestRepo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace filedbtest {

// The first failed write returns false at once, so the index page is written only when every file
// has been stored.
bool writeRepoFolder(const QString& root, const QString& folder, const QList<repoEntry>& entries)
{
    const QString dir = root + folder;
    if (!QDir().mkpath(dir)) return false;
    QByteArray index = "<html><body><pre>\n";
    for (const repoEntry& e : entries) {
        // A line without a size has no date either: its last word would be read as one.
        index += "<a href=\"" + e.href + "\">" + e.href + "</a>";
        // The size is preceded by a fixed date, which keeps the size as the line's last word.
        if (!e.sizeWord.isEmpty()) index += "  14-Dec-2026 09:00  " + e.sizeWord;
        index += "\n";
        // An empty storeAs lists the link without storing any file.
        if (e.storeAs.isEmpty()) continue;
        QFile f(dir + e.storeAs);
        if (!f.open(QIODevice::WriteOnly) || f.write(e.content) != e.content.size()) return false;
    }
    index += "</pre></body></html>\n";
    QFile f(dir + "index.html");
    return f.open(QIODevice::WriteOnly) && f.write(index) == index.size();
}

repoEntry plainFile(const QString& name, const QByteArray& content, const QByteArray& sizeWord)
{
    return {name.toLatin1(), content, sizeWord, name};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives "<missing>", so comparing it with empty content does not pass.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList tempFilesUnder(const QString& dir)
{
    QStringList found;
    // QDir::Hidden also finds temporary files whose names begin with a dot.
    QDirIterator it(dir, {"*.tmp"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

} // namespace filedbtest
