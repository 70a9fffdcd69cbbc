#pragma once
// vistrel-poller --write-mail-settings: the poller's e-mail digests set up from its command
// line, as the desktop's Alerts dialog sets the desktop's, into the [Alerts] section of the
// settings in its data folder (the password sealed there, as --mail-password-file keeps it).
#include <QString>
#include <QStringList>

#include "events/alertSettings.h"

inline constexpr char pollerMailUsage[] =
    "usage: vistrel-poller --write-mail-settings [--data-dir D] --mail-server HOST [--mail-port N]\n"
    "                      [--mail-security none|starttls|tls] [--mail-ca-file F] [--mail-user U]\n"
    "                      [--mail-password-file F] --mail-from ADDRESS --mail-to ADDRESS[,ADDRESS...]\n"
    "                      [--digest-minutes N]\n"
    "Writes the poller's e-mail settings (mail on) into its data folder and ends; the poller mails\n"
    "its site's digests with them from its next start.\n";

// Reads the options after --write-mail-settings into mail (the stored settings it starts
// from, mail turned on) and dataDir; "" when they make settings that can send, else what
// is wrong.
QString parsePollerMail(const QStringList& args, const QString& defaultDataDir, alertSettings& mail, QString& dataDir);
