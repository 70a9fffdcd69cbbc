#pragma once
// Where one file class lives: its local folder, its folder on the update server, its
// extensions and name prefix, and the version the caller registered for it.
#include "filedb/depotrinExport.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class DEPOTRIN_EXPORT fileLocationCls {
public:
    qint32 locationID = 0;
    QString webDirectory;  // "/a/b/"; "" = never synchronised
    QStringList extension; // lower case with the dot, in order
    bool syncOnlyMostRecent = false;
    qint16 currentMajor = 0, currentMinor = 0, currentRev = 0;
    bool canHavePDF = false;
    QString filenamePrefix;
    bool interested = false;

    const QString& LocalDirectory() const { return m_localDirectory; }
    // Stores path after creating every missing folder on it. A failure shows
    // "File error - ..." and keeps the old value (returns false).
    bool setLocalDirectory(const QString& path);
    // Stores path as it is, creating nothing.
    void setLocalDirectoryOnly(const QString& path) { m_localDirectory = path; }

private:
    QString m_localDirectory;
};
