/*
 * Sets a location's folder after making each missing folder along the path, one level at a time.
 * When a folder cannot be made, it tells the user why.
 */
#include "filedb/fileLocationCls.h"

#include "filedb/depotrinHelpers.h"
#include "platform/messageBox.h"

#include <QDir>
#include <QFileInfo>

bool fileLocationCls::setLocalDirectory(const QString& path)
{
    // A network path ("//server/share/...") is the server's to create, not ours.
    if (!path.startsWith(QLatin1String("//"))) {
        // Starting at 1 skips a leading root "/", and each prefix up to a "/" is one folder: /a/b/
        // checks /a/ and then /a/b/. A last part with no "/" after it is not made.
        for (qsizetype i = path.indexOf(QLatin1Char('/'), 1); i >= 0; i = path.indexOf(QLatin1Char('/'), i + 1)) {
            const QString folder = path.left(i + 1);
            if (depotrin::dirExists(folder)) continue;
            if (!QDir().mkdir(folder)) {
                // Anything that exists at that name and is not a folder gives the first text;
                // every other failure gives the second.
                const QString why = QFileInfo(folder.chopped(1)).exists()
                                        ? QStringLiteral("a file is in the way of the folder ") + folder
                                        : QStringLiteral("cannot create the folder ") + folder;
                platform::messageBox().show(nullptr, QStringLiteral("File error - ") + why,
                                            QString::fromLatin1(depotrin::componentName), platform::mbCritical);
                return false;
            }
        }
    }
    // Reached only when every folder on the path exists.
    m_localDirectory = path;
    return true;
}
