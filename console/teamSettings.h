#pragma once
// How this desk reaches its team's broker, in the user's settings store under the section
// "Team". The password is sealed as the mail password is (platform/protectedStore.h) and
// never leaves this class in the clear except to the broker link, and then only to the
// broker and user it was stored for ("PasswordFor").
#include "platform/settingsSection.h"
#include "team/mqttLink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace teamSettingsKeys {
inline const QString app = QStringLiteral("Vistrel");
inline const QString section = QStringLiteral("Team");

using platform::settingKey;
// clang-format off
//                                   key
inline constexpr settingKey broker   {"Broker"};
inline constexpr settingKey user     {"User"};
inline constexpr settingKey password {"Password"};
inline constexpr settingKey certFile {"CertFile"};
inline constexpr settingKey keyFile  {"KeyFile"};
inline constexpr settingKey caFile   {"CAFile"};
inline constexpr settingKey site     {"Site"};
inline constexpr settingKey passwordFor    {"PasswordFor"};    // user@broker the password was stored for
inline constexpr settingKey allowPlaintext {"AllowPlaintext"}; // mqtt:// without TLS taken
inline constexpr settingKey historyDb      {"HistoryDb"};      // the team's history database: a connection file
inline constexpr settingKey pollers        {"Pollers"};        // the pollers new rooms are taken from, comma-separated
// clang-format on

inline platform::settingsSection store() { return {app, section}; }
} // namespace teamSettingsKeys

struct teamSettings {
    QString broker; // mqtts://host[:port], or mqtt://host[:port] with allowPlaintext
    QString user;
    QByteArray password; // plain, in memory only
    QString certFile;    // client certificate and its key, instead of a password
    QString keyFile;
    QString caFile; // "": the system's trust store
    QString site;
    bool allowPlaintext = false; // the operator's explicit choice; the window then says so
    // The team's history database the console's history windows read: a connection file
    // (history/pgConnectionFile.h: its password in a passfile of mode 0600, never here).
    // "": the console reads no history.
    QString historyDb;
    // The pollers of the site this console takes new rooms from (console/roomAssignments.h):
    // a poller not named here serves no room of this console that the operator did not move
    // to it. None: the console takes no room.
    QStringList pollers;

    static teamSettings load();
    // Whether a password stored for one broker and user may go to another: the same scheme,
    // host (without regard to case) and port, and the same user.
    static bool sameLogin(const QString& brokerA, const QString& userA, const QString& brokerB, const QString& userB);
    // False when the store could not be written or the password could not be sealed.
    bool save() const;
    // What stands in the way of connecting ("" when nothing does).
    QString problem() const;
    bool usesTls() const;
    // The pollers as the operator types them: names separated by commas or blanks.
    static QStringList pollerNames(const QString& text);
    // What the broker link is started with.
    mqttLink::options linkOptions(const QString& clientId) const;
};
