#pragma once
// The settings of the events and alerts, in the user's settings store under the section
// "Alerts" (Booleans "True"/"False"). The mail password is sealed as the rooms'
// credentials are (platform/protectedStore.h) and never leaves this class in the clear
// except to the mailer.
#include "platform/settingsSection.h"
#include "platform/settingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

enum class mailSecurity { none = 0, startTls = 1, tls = 2 };

// What rooms that stop answering together are told as one outage by: nothing (each room
// alone), the words of the room's name or of its host before the separator.
enum class outageGrouping { none = 0, name = 1, host = 2 };

namespace alertSettingsKeys {
inline const QString& app = platform::programName;
inline const QString section = QStringLiteral("Alerts");

using platform::settingKey;
// One row per key; a Boolean's default is 0 or 1, a text's is "", the security's is an
// index into securityNames.
// clang-format off
//                                        key              default                      lowest  highest
inline constexpr settingKey polls         {"Polls",         3,                           1,      20};
inline constexpr settingKey lampPercent   {"LampPercent",   90,                          1,      100};
inline constexpr settingKey pruneDays     {"KeepDays",      90,                          1,      3650};
inline constexpr settingKey notify        {"Notify",        1};
inline constexpr settingKey mailOn        {"Mail",          0};
inline constexpr settingKey server        {"Server"};
inline constexpr settingKey port          {"Port",          587,                         1,      65535};
inline constexpr settingKey security      {"Security",      int(mailSecurity::startTls), 0,      2};
inline constexpr settingKey caFile        {"CAFile"};
inline constexpr settingKey user          {"User"};
inline constexpr settingKey password      {"Password"};
inline constexpr settingKey from          {"From"};
inline constexpr settingKey recipients    {"Recipients"};
inline constexpr settingKey digestMinutes {"DigestMinutes", 5,                           1,      1440};
inline constexpr settingKey auditDays     {"AuditKeepDays", 365,                         1,      3650};
// One alert per outage: the rooms of a group that stop answering within the minutes, at
// least that many, are told once. Written only once they are set.
inline constexpr settingKey groupBy       {"GroupBy",       int(outageGrouping::none),   0,      2};
inline constexpr settingKey groupSeparator{"GroupSeparator"};
inline constexpr settingKey groupPoller   {"GroupPoller",   0};
inline constexpr settingKey groupRooms    {"GroupRooms",    5,                           2,      100000};
inline constexpr settingKey groupMinutes  {"GroupMinutes",  2,                           1,      1440};
// Whether the event list was open when the program last ended.
inline constexpr settingKey eventList     {"EventList",     0};
// clang-format on

// The stored names of mailSecurity, in its order; the Alerts dialog shows them too.
inline const QStringList securityNames{QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")};
// The stored names of outageGrouping, in its order ("" : none).
inline const QStringList groupByNames{QString(), QStringLiteral("Name"), QStringLiteral("Host")};
inline const QString defaultSeparator = QStringLiteral("-");

inline platform::settingsSection store() { return {app, section}; }
} // namespace alertSettingsKeys

struct alertSettings {
    // Events.
    int polls = alertSettingsKeys::polls.def;             // polls in a row before an event opens or closes
    int lampPercent = alertSettingsKeys::lampPercent.def; // lamp life used that makes an event
    int pruneDays = alertSettingsKeys::pruneDays.def;     // closed events older than this are removed
    bool notify = alertSettingsKeys::notify.def != 0;     // desktop notifications
    // E-mail digests.
    bool mailOn = alertSettingsKeys::mailOn.def != 0;
    QString server;
    int port = alertSettingsKeys::port.def;
    mailSecurity security = mailSecurity(alertSettingsKeys::security.def);
    QString caFile; // "" : the system's trust store
    QString user;
    QByteArray password; // plain, in memory only
    QString from;
    QStringList recipients;
    int digestMinutes = alertSettingsKeys::digestMinutes.def; // one e-mail per interval at most
    int auditDays = alertSettingsKeys::auditDays.def;         // the audit trail's lines older than this are removed
    // One alert per outage (events/outageGroups.h).
    outageGrouping groupBy = outageGrouping(alertSettingsKeys::groupBy.def);
    QString groupSeparator = alertSettingsKeys::defaultSeparator; // never "": read back as the default
    bool groupPoller = alertSettingsKeys::groupPoller.def != 0;   // in a team, the poller is part of the group
    int groupRooms = alertSettingsKeys::groupRooms.def;           // rooms at least that make an outage
    int groupMinutes = alertSettingsKeys::groupMinutes.def;       // within this span of each other

    static alertSettings load();
    // False when the store could not be written or the password could not be sealed.
    bool save() const;

    // What stands in the way of sending mail ("" when nothing does).
    QString mailProblem() const;
};

// An address fit for an SMTP envelope and header: one local part "@" domain, no blanks,
// controls, angle brackets, commas or quotes.
bool isPlainMailAddress(const QString& address);
