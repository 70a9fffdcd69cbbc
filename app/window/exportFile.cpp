/*
 * Writes exported bytes to a path picked in a save dialog. saveExport asks for the path, asks
 * again before replacing an existing file, then hands the bytes to writePrivateFile.
 * writePrivateFile writes a hidden temporary sibling, syncs it to disk and renames it over the
 * path. Any failure is shown to the operator and gives an empty path.
 */
#include "app/window/exportFile.h"

#include "platform/widgets/fileDialogs.h"
#include "platform/messageBox.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

using platform::messageBox;

bool writePrivateFile(const QString& path, const QByteArray& bytes, QString& error)
{
    const QFileInfo at(path);
    // Made beside the target (mode 0600, never through a link) and renamed over it: a
    // link at the path is replaced, not followed, and a reader never sees half a file.
    QTemporaryFile tmp(at.absolutePath() + "/." + at.fileName() + ".XXXXXX");
    if (!tmp.open()) {
        error = tmp.errorString();
        return false;
    }
    // A short write, a failed flush or a failed fsync all stop here; tmp still removes its file
    // when it goes out of scope.
    if (tmp.write(bytes) != bytes.size() || !tmp.flush() || ::fsync(tmp.handle()) != 0) {
        error = tmp.errorString();
        return false;
    }
    if (::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(at.absoluteFilePath()).constData()) !=
        0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // After the rename the temporary name no longer exists, so auto-removal is turned off before
    // the destructor runs.
    tmp.setAutoRemove(false);
    return true;
}

QString saveExport(QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                   const QString& defExt, const QString& proposed, const QByteArray& bytes)
{
    const QString path = platform::fileDialogs().saveFile(owner, title, folder, filter, defExt, proposed);
    if (path.isEmpty()) return QString();
    // An existing file is replaced only on an explicit Yes; No returns an empty path as a cancel
    // would.
    if (QFileInfo::exists(path) &&
        messageBox().show(owner, "The file already exists.  Do you wish to replace it?", "Overwrite File",
                          platform::mbYesNo | platform::mbInformation) != platform::mbrYes)
        return QString();
    QString error;
    if (!writePrivateFile(path, bytes, error)) {
        messageBox().show(owner, "There was an error writing the file " + path + ". " + error, "File Write Error",
                          platform::mbOKOnly | platform::mbCritical);
        return QString();
    }
    return path;
}
