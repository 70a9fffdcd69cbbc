/*
 * Typed reads and writes of one settings section, each stored as text, with the key's default and
 * range applied and secrets sealed through protectedStore.
 */
#include "platform/settingsSection.h"

#include "platform/protectedStore.h"
#include "platform/settingsStore.h"

#include <algorithm>

namespace platform {

QString settingsSection::text(const settingKey& k) const
{
    return getSetting(m_app, m_section, QString::fromLatin1(k.key));
}

int settingsSection::number(const settingKey& k) const
{
    bool ok = false;
    const int v = text(k).toInt(&ok);
    // Unparsable text gives the default, and a number out of range is clamped: 500 with a range of
    // 1..100 reads as 100.
    return ok ? std::clamp(v, k.lowest, k.highest) : k.def;
}

bool settingsSection::flag(const settingKey& k) const
{
    const QString v = text(k);
    return v.isEmpty() ? k.def != 0 : settingIsTrue(v);
}

int settingsSection::choice(const settingKey& k, const QStringList& names) const
{
    const QString v = text(k);
    for (int i = k.lowest; i <= k.highest && i < names.size(); ++i)
        if (v.compare(names[i], Qt::CaseInsensitive) == 0) return i;
    return k.def;
}

bool settingsSection::putText(const settingKey& k, const QString& value) const
{
    return saveSetting(m_app, m_section, QString::fromLatin1(k.key), value);
}

bool settingsSection::putNumber(const settingKey& k, int value) const { return putText(k, QString::number(value)); }

bool settingsSection::putFlag(const settingKey& k, bool on) const { return putText(k, boolSetting(on)); }

bool settingsSection::putChoice(const settingKey& k, const QStringList& names, int index) const
{
    // The index is clamped into range first; past the list's end, names.value gives an empty
    // string.
    return putText(k, names.value(std::clamp(index, k.lowest, k.highest)));
}

QByteArray settingsSection::secret(const settingKey& k, const QByteArray& context) const
{
    const QString sealed = text(k);
    if (sealed.isEmpty()) return {};
    // A value that does not open reads as an empty secret, the same as none stored.
    return unprotectSecret(sealed, context).value_or(QByteArray());
}

bool settingsSection::putSecret(const settingKey& k, const QByteArray& value, const QByteArray& context) const
{
    // An empty secret clears the key instead of being sealed, and nothing is written when sealing
    // fails.
    if (value.isEmpty()) return putText(k, QString());
    const std::optional<QString> sealed = protectSecret(value, context);
    return sealed && putText(k, *sealed);
}

} // namespace platform
