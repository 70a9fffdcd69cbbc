#pragma once
// How long the rooms' history is kept, in the user's settings store under the section
// "History"; apart from the events' own "KeepDays" in "Alerts", since a year of history
// is what the charts compare with while old events are of little use.
#include "platform/settingsSection.h"
#include "platform/settingsStore.h"

#include <QString>

namespace historySettingsKeys {
inline const QString& app = platform::programName;
inline const QString section = QStringLiteral("History");

using platform::settingKey;
// clang-format off
//                                   key         default  lowest  highest
inline constexpr settingKey keepDays {"KeepDays", 400,     1,      3650};
// clang-format on

inline platform::settingsSection store() { return {app, section}; }
} // namespace historySettingsKeys
