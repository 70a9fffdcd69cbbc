#pragma once
// The settings of the events and alerts, in the user's settings store under the section
// "Alerts" (Booleans "True"/"False"). The mail password is sealed as the rooms'
// credentials are (platform/protectedStore.h) and never leaves this class in the clear
// except to the mailer.
#include <QByteArray>
#include <QString>
#include <QStringList>

enum class mailSecurity { none = 0, startTls = 1, tls = 2 };

struct alertSettings {
    // Events.
    int polls = 3;          // polls in a row before an event opens or closes (1 to 20)
    int lampPercent = 90;   // lamp life used that makes an event (1 to 100)
    int pruneDays = 90;     // closed events older than this are removed (1 to 3650)
    bool notify = true;     // desktop notifications
    // E-mail digests.
    bool mailOn = false;
    QString server;
    int port = 587;
    mailSecurity security = mailSecurity::startTls;
    QString caFile;         // "" : the system's trust store
    QString user;
    QByteArray password;    // plain, in memory only
    QString from;
    QStringList recipients;
    int digestMinutes = 5;  // one e-mail per interval at most (1 to 1440)

    static alertSettings load();
    // False when the store could not be written or the password could not be sealed.
    bool save() const;

    // What stands in the way of sending mail ("" when nothing does).
    QString mailProblem() const;
};

namespace alertSettingsKeys {
inline const QString app = QStringLiteral("Vistrel");
inline const QString section = QStringLiteral("Alerts");
} // namespace alertSettingsKeys

// An address fit for an SMTP envelope and header: one local part "@" domain, no blanks,
// controls, angle brackets, commas or quotes.
bool isPlainMailAddress(const QString& address);
