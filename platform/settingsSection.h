#pragma once
// The sections the program keeps in the settings store for itself ("Alerts", "Filter"):
// each key is one row {key, default, lowest, highest} of its section's table, and loading,
// saving and the dialogs' ranges all read that row. A number outside its range is taken
// at the nearest end, one that is no number (or none) at its default; a Boolean is stored
// "True"/"False" (its default 0 or 1); a text has no range and "" for its default; a choice
// is stored as one of its names, its default and range being indexes into them.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

struct settingKey {
    const char* key;
    int def = 0;
    int lowest = 0;
    int highest = 0;
};

class settingsSection {
public:
    settingsSection(const QString& app, const QString& section) : m_app(app), m_section(section) {}

    int number(const settingKey& k) const;
    bool flag(const settingKey& k) const;
    QString text(const settingKey& k) const;
    int choice(const settingKey& k, const QStringList& names) const; // names compared without case

    // False when the store cannot be written (settingsStore.h).
    bool putNumber(const settingKey& k, int value) const;
    bool putFlag(const settingKey& k, bool on) const;
    bool putText(const settingKey& k, const QString& value) const;
    bool putChoice(const settingKey& k, const QStringList& names, int index) const;

    // A secret kept sealed (platform/protectedStore.h), bound to context: "" when none is
    // kept or it does not open here.
    QByteArray secret(const settingKey& k, const QByteArray& context) const;
    // Seals and keeps it ("" removes it); false when it could not be sealed or kept. Never
    // stored in the clear.
    bool putSecret(const settingKey& k, const QByteArray& value, const QByteArray& context) const;

private:
    QString m_app, m_section;
};

} // namespace platform
