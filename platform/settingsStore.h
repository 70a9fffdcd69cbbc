#pragma once
// The per-user settings store: application, section, key -> text.
// Backed by one INI file per application under the user's configuration folder
// ($XDG_CONFIG_HOME/<application>/<application>.ini), private to the user (0600) from its
// creation on. Booleans are stored as "True"/"False".
#include <QString>
#include <QStringList>

namespace platform {

QString getSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue = QString());
// Both return false when the store could not be written (the change is then lost).
bool saveSetting(const QString& app, const QString& section, const QString& key, const QString& value);
// Removes one key, or the whole section when key is empty.
bool deleteSetting(const QString& app, const QString& section, const QString& key = QString());
// Keys present in a section, in the store's order.
QStringList getSettingKeys(const QString& app, const QString& section);
// Full path of the application's settings file (it need not exist yet).
QString settingsFilePath(const QString& app);

inline QString boolSetting(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }
inline bool settingIsTrue(const QString& v) { return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0; }

} // namespace platform
