/*
 * Turns the poller's command line into a pollerOptions and reads one-line secret files. Plain
 * options map to a QString member through the table below, so one branch sets them all; password
 * files, the plaintext flag and the single room list are handled by hand. After the loop the
 * fields are checked and filled in a fixed order: site, the database login as id when there is no
 * list, id against broker user, the password's source, the user a password needs, then the data
 * folder. Each function returns "" on success, else the first problem.
 */
#include "poller/pollerOptions.h"

#include <QFile>
#include <QFileInfo>

#include "history/pgConnectionFile.h"
#include "team/teamTopics.h"

namespace {

// What one option sets; a value follows each.
struct optionRow {
    const char* name;
    // A pointer to member, so parsing writes out.*field without a branch per option.
    QString pollerOptions::*field;
};
constexpr optionRow optionRows[] = {
    {"--broker", &pollerOptions::broker},
    {"--site", &pollerOptions::site},
    {"--id", &pollerOptions::id},
    {"--user", &pollerOptions::user},
    {"--ca-file", &pollerOptions::caFile},
    {"--cert", &pollerOptions::certFile},
    {"--key", &pollerOptions::keyFile},
    {"--data-dir", &pollerOptions::dataDir},
    {"--history-db", &pollerOptions::historyDb},
};

// A password file holds one line; anything beyond a short secret is not one.
constexpr qint64 maxPasswordFileBytes = 4096;

} // namespace

QString readPasswordFile(const QString& path, QByteArray& out)
{
    QFile f(path);
    // Checked before opening, so a directory or a missing path is refused with "not a file".
    if (!QFileInfo(path).isFile()) return path + QStringLiteral(": not a file");
    if (!f.open(QIODevice::ReadOnly)) return path + ": " + f.errorString();
    if (f.size() > maxPasswordFileBytes) return path + QStringLiteral(": too large for a password file");
    out = f.read(maxPasswordFileBytes);
    while (out.endsWith('\n') || out.endsWith('\r')) out.chop(1);
    if (out.contains('\n')) return path + QStringLiteral(": holds more than one line");
    return QString();
}

QString parsePollerOptions(const QStringList& args, const QProcessEnvironment& env, const QString& hostName,
                           const QString& defaultDataDir, pollerOptions& out)
{
    // Resets out so nothing the caller held survives into the result.
    out = pollerOptions();
    QString passwordFile;
    bool passwordFileGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Refused outright, so a secret given on the command line always stops the start.
        if (a == QLatin1String("--password"))
            return QStringLiteral("--password is not taken: use --password-file or ") + pollerPasswordVariable;
        const optionRow* row = nullptr;
        for (const optionRow& r : optionRows)
            if (a == QLatin1String(r.name)) row = &r;
        if (a == QLatin1String("--mail-password-file")) {
            if (i + 1 >= args.size()) return a + QStringLiteral(" needs a value");
            const QString why = readPasswordFile(args[++i], out.mailPassword);
            if (!why.isEmpty()) return why;
            // Set only after a successful read.
            out.mailPasswordGiven = true;
            continue;
        }
        if (a == QLatin1String("--allow-plaintext")) {
            out.allowPlaintext = true;
            continue;
        }
        if (a == QLatin1String("--password-file")) {
            if (i + 1 >= args.size()) return a + QStringLiteral(" needs a value");
            // Only the path is kept; the file is read after the loop, and a later --password-file
            // replaces an earlier one.
            passwordFile = args[++i];
            passwordFileGiven = true;
            continue;
        }
        if (row) {
            if (i + 1 >= args.size()) return a + QStringLiteral(" needs a value");
            out.*(row->field) = args[++i];
            continue;
        }
        // An empty word is no list: the service passes its VISTREL_POLLER_LIST so when the
        // settings leave it empty (the site's list in the team's database).
        if (a.isEmpty()) continue;
        if (a.startsWith('-')) return QStringLiteral("unknown option ") + a;
        // A second word that is not an option is refused, since one list is served.
        if (!out.listFile.isEmpty()) return QStringLiteral("only one room list is taken");
        out.listFile = a;
    }
    if (out.listFile.isEmpty() && out.historyDb.isEmpty())
        return QStringLiteral("no room list given (nor --history-db, whose site's list the poller would take)");
    if (out.broker.isEmpty()) return QStringLiteral("--broker is needed");
    if (out.site.isEmpty()) return QStringLiteral("--site is needed");
    if (!teamTopics::checkSite(out.site).isEmpty()) return QStringLiteral("the site must be 1-64 of A-Z a-z 0-9 . _ -");
    // No list means database mode, where the id is forced to the login of the connection file.
    if (out.listFile.isEmpty()) {
        // The site's list in the team's database: the poller is its login there, so that its
        // lease, its history and its broker user name one poller, and no login beats for another.
        pgConnectionFile where;
        if (const QString why = where.read(out.historyDb); !why.isEmpty()) return why;
        const QString login = where.user;
        // Both --id and --user, when given, must equal the login.
        for (const QString* given : {&out.id, &out.user})
            if (!given->isEmpty() && *given != login)
                return QStringLiteral("the poller id \"%1\" is not its database login \"%2\": a poller that takes "
                                      "its rooms from the team's database is its login there, so leave --id and "
                                      "--user out or give the same name")
                    .arg(given->left(64), login.left(64));
        if (!teamTopics::checkUser(login).isEmpty())
            return QStringLiteral("the database login \"%1\" cannot be a poller's id (1-64 of A-Z a-z 0-9 . _ - @)")
                .arg(login.left(64));
        out.id = login;
    }
    // The broker lets a poller write only under its own user name: that name is its id.
    if (!out.user.isEmpty() && !out.id.isEmpty() && out.id != out.user)
        return QStringLiteral("the poller id \"%1\" is not its broker user \"%2\": a poller publishes under its "
                              "user name, so leave --id out or give the same name")
            .arg(out.id.left(64), out.user.left(64));
    // Default id: the broker user if any, else hostName; e.g. no --id with --user u1 gives id
    // "u1".
    if (out.id.isEmpty()) out.id = out.user.isEmpty() ? hostName : out.user;
    if (!teamTopics::checkUser(out.id).isEmpty())
        return QStringLiteral("the poller id \"%1\" must be 1-64 of A-Z a-z 0-9 . _ - @ (give one with --id)")
            .arg(out.id.left(64));
    // True when exactly one of the two is given.
    if (out.certFile.isEmpty() != out.keyFile.isEmpty()) return QStringLiteral("--cert and --key go together");
    if (passwordFileGiven) {
        const QString why = readPasswordFile(passwordFile, out.password);
        if (!why.isEmpty()) return why;
    } else {
        // Used only without --password-file; an unset variable leaves the password empty.
        out.password = env.value(QString::fromLatin1(pollerPasswordVariable)).toUtf8();
    }
    // In database mode the broker user is the login too.
    if (!out.password.isEmpty() && out.user.isEmpty() && out.listFile.isEmpty()) out.user = out.id;
    if (!out.password.isEmpty() && out.user.isEmpty()) return QStringLiteral("a password needs --user");
    // defaultDataDir may be empty as well, hence the check that follows.
    if (out.dataDir.isEmpty()) out.dataDir = defaultDataDir;
    if (out.dataDir.isEmpty()) return QStringLiteral("no data folder: give one with --data-dir");
    return QString();
}
