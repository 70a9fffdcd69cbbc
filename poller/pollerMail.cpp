/*
 * Fills mail and dataDir from the words after --write-mail-settings, starting from the stored
 * settings the caller passed in, with mail turned on. Each option takes the word after it as its
 * value, and the first problem found is returned at once, leaving mail partly changed. After the
 * loop the data folder and the CA file are checked, and mailProblem() decides last whether the
 * settings can send.
 */
#include "poller/pollerMail.h"

#include "poller/pollerOptions.h"

#include <QFileInfo>

QString parsePollerMail(const QStringList& args, const QString& defaultDataDir, alertSettings& mail, QString& dataDir)
{
    dataDir = defaultDataDir;
    mail.mailOn = true;
    bool portGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // The flag itself may be among the words; it takes no value, so it is skipped.
        if (a == QLatin1String("--write-mail-settings")) continue;
        // Checked before the name is known, so an unknown option given last reads "needs a value"
        // rather than "unknown option".
        if (i + 1 >= args.size()) return a + QStringLiteral(" needs a value");
        const QString v = args[++i];
        bool ok = true;
        if (a == QLatin1String("--data-dir")) dataDir = v;
        else if (a == QLatin1String("--mail-server")) mail.server = v;
        else if (a == QLatin1String("--mail-port")) {
            mail.port = v.toInt(&ok);
            ok = ok && mail.port >= alertSettingsKeys::port.lowest && mail.port <= alertSettingsKeys::port.highest;
            portGiven = true;
        } else if (a == QLatin1String("--mail-security")) {
            qsizetype at = alertSettingsKeys::securityNames.size();
            // Searches the names from the end, case-insensitively; at ends at -1 when none
            // matches, and the index becomes the mailSecurity value.
            while (--at >= 0 && alertSettingsKeys::securityNames[at].compare(v, Qt::CaseInsensitive) != 0) {}
            if (at < 0) return QStringLiteral("--mail-security is none, starttls or tls");
            mail.security = mailSecurity(int(at));
            // The usual port of the kind, unless one is given.
            if (!portGiven)
                mail.port = mail.security == mailSecurity::tls ? 465 : mail.security == mailSecurity::none ? 25 : 587;
        } else if (a == QLatin1String("--mail-ca-file")) mail.caFile = QFileInfo(v).absoluteFilePath();
        else if (a == QLatin1String("--mail-user")) mail.user = v;
        else if (a == QLatin1String("--mail-from")) mail.from = v;
        else if (a == QLatin1String("--mail-to")) {
            // A later --mail-to replaces the recipients of an earlier one instead of adding to
            // them.
            mail.recipients.clear();
            for (const QString& r : v.split(',', Qt::SkipEmptyParts)) mail.recipients << r.trimmed();
        } else if (a == QLatin1String("--digest-minutes")) {
            mail.digestMinutes = v.toInt(&ok);
            ok = ok && mail.digestMinutes >= alertSettingsKeys::digestMinutes.lowest &&
                 mail.digestMinutes <= alertSettingsKeys::digestMinutes.highest;
        } else if (a == QLatin1String("--mail-password-file")) {
            if (const QString why = readPasswordFile(v, mail.password); !why.isEmpty()) return why;
        } else return QStringLiteral("unknown option ") + a;
        // The value is cut to 20 characters so a long word does not fill the message.
        if (!ok) return QStringLiteral("%1: \"%2\" is out of its range").arg(a, v.left(20));
    }
    if (dataDir.isEmpty()) return QStringLiteral("no data folder: give one with --data-dir");
    if (!mail.caFile.isEmpty() && !QFileInfo(mail.caFile).isFile())
        return mail.caFile + QStringLiteral(": no such file");
    return mail.mailProblem();
}
