#pragma once
// The per-user settings store: application, section, key -> text.
// Backed by one INI file per application under the user's configuration folder
// ($XDG_CONFIG_HOME/<application>/<application>.ini), private to the user (0600) from its
// creation on. Booleans are stored as "True"/"False".
// Every value is a text: one that Qt's INI format would decode into an object ("@Variant(...)",
// "@ByteArray(...)", "@Rect(...)", ...) is never written by the program and reads as its own
// text, and stays that text when the file is written again.
//
// The store is held in memory. A change is seen by every later read at once and goes to
// disk together with the other changes of the same operator gesture: when the outermost
// settingsBatch ends, or, outside a batch, shortly after (on the next pass of the event
// loop that finds no write for a short while), and at the latest when the program ends.
// Each write replaces the file as a whole (a new file, then a rename), so a crash leaves
// either the old or the new store, never a mix.
#include <QString>
#include <QStringList>

namespace platform {

// The program's name: the application its settings are kept under, its windows' title and
// its messages' caption.
inline const QString programName = QStringLiteral("Vistrel");

QString getSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue = QString());
// Both return false when the store cannot be written (the change is then not kept).
bool saveSetting(const QString& app, const QString& section, const QString& key, const QString& value);
// Removes one key, or the whole section when key is empty.
bool deleteSetting(const QString& app, const QString& section, const QString& key = QString());
// Keys present in a section, in the store's order.
QStringList getSettingKeys(const QString& app, const QString& section);
// Full path of the application's settings file (it need not exist yet).
QString settingsFilePath(const QString& app);
// Why the store at settingsFilePath is neither read nor written (a symbolic link stands
// there), for the operator; empty when it is usable.
QString settingsFileRefusal(const QString& app);

// Writes every change still held in memory; false when a store could not be written (its
// changes stay held and go with the next write).
bool flushSettings();
// How many times a settings file was written in this process (each write is one whole file).
qint64 settingsFileWrites();

// One operator gesture: the changes made while at least one batch lives go to disk together
// when the outermost one ends. Within a batch the store is not checked for changes made by
// other programs, so reads cost no file access.
class settingsBatch {
public:
    settingsBatch();
    ~settingsBatch();
    settingsBatch(const settingsBatch&) = delete;
    settingsBatch& operator=(const settingsBatch&) = delete;
};

inline QString boolSetting(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }
inline bool settingIsTrue(const QString& v) { return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0; }

} // namespace platform
