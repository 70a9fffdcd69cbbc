#include "platform/settingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
QSettings openStore(const QString& app)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, app, app);
}

// The store can hold protected credentials: it is private to the user from the moment it
// exists. Writes replace the file with a copy that takes over the permissions of the one
// in place, so the first write must find a private file there already.
void createPrivately(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// A store written earlier by a version that left it readable to others is made private.
void restrictToOwner(const QString& path)
{
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFile::exists(path) && QFile::permissions(path) != owner) QFile::setPermissions(path, owner);
}

// Writes out what was changed on s; false when the file could not be written.
bool commit(QSettings& s)
{
    s.sync();
    return s.status() == QSettings::NoError;
}
} // namespace

QString getSetting(const QString& app, const QString& section, const QString& key, const QString& defaultValue)
{
    QSettings s = openStore(app);
    s.beginGroup(section);
    const QVariant v = s.value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

bool saveSetting(const QString& app, const QString& section, const QString& key, const QString& value)
{
    const QString path = settingsFilePath(app);
    createPrivately(path);
    restrictToOwner(path);
    QSettings s = openStore(app);
    s.beginGroup(section);
    s.setValue(key, value);
    s.endGroup();
    return commit(s);
}

bool deleteSetting(const QString& app, const QString& section, const QString& key)
{
    const QString path = settingsFilePath(app);
    createPrivately(path);
    restrictToOwner(path);
    QSettings s = openStore(app);
    if (key.isEmpty()) {
        s.remove(section);
    } else {
        s.beginGroup(section);
        s.remove(key);
        s.endGroup();
    }
    return commit(s);
}

QStringList getSettingKeys(const QString& app, const QString& section)
{
    QSettings s = openStore(app);
    s.beginGroup(section);
    return s.childKeys();
}

QString settingsFilePath(const QString& app)
{
    return openStore(app).fileName();
}

} // namespace platform
