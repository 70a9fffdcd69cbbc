/*
 * Keeps four recent names in the settings store under "RecentList", keys "1" to "4", and missing
 * entries are stored as "". The function used computes the new order.
 */
#include "app/window/recentList.h"

#include "platform/settingsStore.h"

namespace recentList {

QStringList load()
{
    QStringList e;
    for (int i = 1; i <= 4; ++i) e << platform::getSetting(platform::programName, "RecentList", QString::number(i), "");
    return e;
}

void store(const QStringList& entries)
{
    for (int i = 1; i <= 4; ++i)
        platform::saveSetting(platform::programName, "RecentList", QString::number(i), entries.value(i - 1));
}

QStringList used(QStringList entries, const QString& name)
{
    while (entries.size() < 4) entries << QString();
    entries = entries.mid(0, 4);
    if (name.isEmpty()) return entries;
    int pos = 0;
    for (int i = 0; i < 4; ++i)
        if (entries[i] == name) {
            pos = i + 1;
            break;
        }
    // For example, [a,b,c,d] used with c gives pos 3, which shifts two slots down, giving
    // [c,a,b,d]; a new name e gives from 4, so d drops out.
    const int from = (pos == 0) ? 4 : pos; // the entry that falls out or is taken away
    for (int i = from - 1; i >= 1; --i) entries[i] = entries[i - 1];
    entries[0] = name;
    return entries;
}

} // namespace recentList
