#include "platform/settingsStore.h"

#include <QFile>
#include <QSettings>

namespace platform {

namespace {
QSettings openStore(const QString& app)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, app, app);
}

// The store can hold protected credentials: keep it private to the user.
void restrictToOwner(const QSettings& s)
{
    QFile::setPermissions(s.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

QString getSetting(const QString& app, const QString& section, const QString& key, const QString& defaultValue)
{
    QSettings s = openStore(app);
    s.beginGroup(section);
    const QVariant v = s.value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

void saveSetting(const QString& app, const QString& section, const QString& key, const QString& value)
{
    QSettings s = openStore(app);
    s.beginGroup(section);
    s.setValue(key, value);
    s.endGroup();
    s.sync();
    restrictToOwner(s);
}

void deleteSetting(const QString& app, const QString& section, const QString& key)
{
    QSettings s = openStore(app);
    if (key.isEmpty()) {
        s.remove(section);
    } else {
        s.beginGroup(section);
        s.remove(key);
        s.endGroup();
    }
    s.sync();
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
