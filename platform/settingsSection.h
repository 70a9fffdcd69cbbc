#pragma once
// The sections the program keeps in the settings store for itself ("Alerts", "Filter"):
// each key is one row {key, default, lowest, highest} of its section's table, and loading,
// saving and the dialogs' ranges all read that row. A number outside its range is taken
// at the nearest end, one that is no number (or none) at its default; a Boolean is stored
// "True"/"False" (its default 0 or 1); a text has no range and "" for its default; a choice
// is stored as one of its names, its default and range being indexes into them.
//
// A struct of settings lists its fields once, each a key's row and the member it is kept
// in (settingField); its load and save loop over that list (loadFields, saveFields).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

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

// One field of a struct of settings S: how it is read from its section and written to it.
template <class S>
struct settingField {
    std::function<void(const settingsSection&, S&)> load;
    std::function<bool(const settingsSection&, const S&)> save;
};

template <class S>
settingField<S> numberField(const settingKey& k, int S::*m)
{
    return {[&k, m](const settingsSection& s, S& to) { to.*m = s.number(k); },
            [&k, m](const settingsSection& s, const S& from) { return s.putNumber(k, from.*m); }};
}

template <class S>
settingField<S> flagField(const settingKey& k, bool S::*m)
{
    return {[&k, m](const settingsSection& s, S& to) { to.*m = s.flag(k); },
            [&k, m](const settingsSection& s, const S& from) { return s.putFlag(k, from.*m); }};
}

// trimmed: blanks around the text are dropped when it is read.
template <class S>
settingField<S> textField(const settingKey& k, QString S::*m, bool trimmed = false)
{
    return {[&k, m, trimmed](const settingsSection& s, S& to) { to.*m = trimmed ? s.text(k).trimmed() : s.text(k); },
            [&k, m](const settingsSection& s, const S& from) { return s.putText(k, from.*m); }};
}

// A list kept as one text, its entries separated by ", "; read back trimmed, empty ones left out.
template <class S>
settingField<S> listField(const settingKey& k, QStringList S::*m)
{
    return {[&k, m](const settingsSection& s, S& to) {
                QStringList list;
                for (const QString& e : s.text(k).split(',', Qt::SkipEmptyParts))
                    if (!e.trimmed().isEmpty()) list << e.trimmed();
                to.*m = list;
            },
            [&k, m](const settingsSection& s, const S& from) { return s.putText(k, (from.*m).join(", ")); }};
}

// An enumeration kept as one of its names (names outlives the field).
template <class S, class E>
settingField<S> choiceField(const settingKey& k, const QStringList& names, E S::*m)
{
    return {[&k, &names, m](const settingsSection& s, S& to) { to.*m = E(s.choice(k, names)); },
            [&k, &names, m](const settingsSection& s, const S& from) { return s.putChoice(k, names, int(from.*m)); }};
}

template <class S>
settingField<S> secretField(const settingKey& k, QByteArray S::*m, const QByteArray& context)
{
    return {[&k, m, context](const settingsSection& s, S& to) { to.*m = s.secret(k, context); },
            [&k, m, context](const settingsSection& s, const S& from) { return s.putSecret(k, from.*m, context); }};
}

template <class S>
void loadFields(const settingsSection& section, const std::vector<settingField<S>>& fields, S& to)
{
    for (const settingField<S>& f : fields) f.load(section, to);
}

// Every field is written, whatever failed before it; false when any could not be.
template <class S>
bool saveFields(const settingsSection& section, const std::vector<settingField<S>>& fields, const S& from)
{
    bool ok = true;
    for (const settingField<S>& f : fields) ok = f.save(section, from) && ok;
    return ok;
}

} // namespace platform
