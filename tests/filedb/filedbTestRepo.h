#pragma once
// Builds an update repository on disk: web folders, files, and each folder's index page
// in the form the updater reads (one link and one size per line).
#include <QByteArray>
#include <QList>
#include <QString>

namespace filedbtest {

struct repoEntry {
    QByteArray href;     // the link as it stands in the index page
    QByteArray content;  // written as the file named by the decoded link, unless storeAs says otherwise
    QByteArray sizeWord; // "" = no size on the line
    QString storeAs;     // file name on disk; "" = none stored when href is hostile
};

// Writes root + folder + "index.html" and the entries' files. Returns false on a write error.
bool writeRepoFolder(const QString& root, const QString& folder, const QList<repoEntry>& entries);
// entry for a plain file whose link and disk name are the same.
repoEntry plainFile(const QString& name, const QByteArray& content, const QByteArray& sizeWord);
QByteArray readAll(const QString& path);
// Every file under dir whose name ends in ".tmp".
QStringList tempFilesUnder(const QString& dir);

} // namespace filedbtest
