// vistrel-history-db: the administrator's tool for the team's history database.
//   vistrel-history-db migrate [--role ROLE]
//   vistrel-history-db drop-months-before YYYY-MM-DD [--role ROLE]
//   vistrel-history-db prune-audit DAYS [--role ROLE]
//   vistrel-history-db version
//   vistrel-history-db connection-file FILE --host HOST --user LOGIN --ca-file CA [--port N] [--database NAME]
// connection-file writes the connection file a poller (--history-db) or a console (File >
// Connect to Team... > History database) names, and its passfile beside it (FILE.pgpass),
// both private to the user; the login's password is read from standard input (asked twice
// without echo on a terminal). The others connect as libpq's environment says (PGHOST, PGPORT, PGDATABASE, PGUSER, PGSSLMODE,
// PGPASSFILE...), typically as the database's superuser over the local socket; --role
// names the role it acts as (vistrel_owner: what it makes is the owner's, not the
// superuser's).
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char usage[] =
    "usage: vistrel-history-db migrate [--role ROLE]\n"
    "       vistrel-history-db drop-months-before YYYY-MM-DD [--role ROLE]\n"
    "       vistrel-history-db prune-audit DAYS [--role ROLE]   (DAYS: 1-3650, as AuditKeepDays)\n"
    "       vistrel-history-db version\n"
    "       vistrel-history-db connection-file FILE --host HOST --user LOGIN --ca-file CA [--port N] "
    "[--database NAME]\n"
    "         (the password on standard input; FILE.pgpass is written beside FILE)\n"
    "The database is the one libpq's environment names (PGHOST, PGDATABASE, PGUSER...).\n";

int fail(const QString& why)
{
    std::fprintf(stderr, "vistrel-history-db: %s\n", qPrintable(why));
    return 1;
}

// A file only the user reads, written beside its place and renamed over it: never through a
// link planted there, never half written. "" or why not.
QString writePrivately(const QString& path, const QByteArray& bytes)
{
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path + QStringLiteral(": cannot be written");
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return path + QStringLiteral(": cannot be written");
    }
    return QString();
}

// One line of standard input; on a terminal asked twice without echo.
bool readPassword(QByteArray& out, QString& why)
{
    const bool tty = ::isatty(STDIN_FILENO);
    termios was{};
    if (tty && ::tcgetattr(STDIN_FILENO, &was) == 0) {
        termios quiet = was;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const auto line = [](QByteArray& into) {
        char buf[1024];
        if (!std::fgets(buf, sizeof buf, stdin)) return false;
        into = QByteArray(buf);
        while (into.endsWith('\n') || into.endsWith('\r')) into.chop(1);
        return true;
    };
    QByteArray again;
    if (tty) std::fputs("Password: ", stderr);
    bool ok = line(out);
    if (tty && ok) {
        std::fputs("\nAgain: ", stderr);
        ok = line(again) && again == out;
        std::fputs("\n", stderr);
        if (!ok) why = QStringLiteral("the two passwords differ");
    }
    if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &was);
    if (ok && out.isEmpty()) ok = false, why = QStringLiteral("an empty password");
    if (!ok && why.isEmpty()) why = QStringLiteral("no password on standard input");
    return ok;
}

// vistrel-history-db connection-file FILE ...: the file, its passfile, and the file read
// back as the programs read it.
int writeConnectionFile(const QStringList& args)
{
    QString file, host, user, ca, port = QStringLiteral("5432"), database = QStringLiteral("vistrel");
    if (args.size() < 2 || args[1].startsWith('-')) return std::fputs(usage, stderr), 2;
    file = args[1];
    for (int i = 2; i < args.size(); ++i) {
        QString* into = args[i] == QLatin1String("--host")       ? &host
                        : args[i] == QLatin1String("--user")     ? &user
                        : args[i] == QLatin1String("--ca-file")  ? &ca
                        : args[i] == QLatin1String("--port")     ? &port
                        : args[i] == QLatin1String("--database") ? &database
                                                                 : nullptr;
        if (!into || i + 1 >= args.size()) return std::fputs(usage, stderr), 2;
        *into = args[++i];
    }
    if (host.isEmpty() || user.isEmpty() || ca.isEmpty()) return std::fputs(usage, stderr), 2;
    // Each value stands on a line of its own, and in the passfile between colons.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._@-]{1,255}$"));
    if (!plain.match(host).hasMatch()) return fail(QStringLiteral("--host: a host name or address"));
    if (!plain.match(user).hasMatch()) return fail(QStringLiteral("--user: a login of A-Z a-z 0-9 . _ @ -"));
    if (!QRegularExpression(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$")).match(database).hasMatch())
        return fail(QStringLiteral("--database: a database name of a-z 0-9 _"));
    bool portOk = false;
    const int portNumber = port.toInt(&portOk);
    if (!portOk || portNumber < 1 || portNumber > 65535) return fail(QStringLiteral("--port: 1-65535"));
    const QString caPath = QFileInfo(ca).absoluteFilePath();
    if (!QFileInfo(caPath).isFile() || caPath.contains('\n') || caPath.contains('\r'))
        return fail(ca + QStringLiteral(": no CA file there"));
    QByteArray password;
    QString why;
    if (!readPassword(password, why)) return fail(why);
    const QString path = QFileInfo(file).absoluteFilePath();
    const QString passfile = path + QStringLiteral(".pgpass");
    QByteArray escaped = password;
    escaped.replace("\\", "\\\\").replace(":", "\\:");
    why = writePrivately(passfile, host.toUtf8() + ':' + QByteArray::number(portNumber) + ':' + database.toUtf8() +
                                       ':' + user.toUtf8() + ':' + escaped + '\n');
    password.fill('\0');
    escaped.fill('\0');
    if (!why.isEmpty()) return fail(why);
    why = writePrivately(path, "# the team's history database, written by vistrel-history-db connection-file\n"
                               "host = " +
                                   host.toUtf8() + "\nport = " + QByteArray::number(portNumber) +
                                   "\ndbname = " + database.toUtf8() + "\nuser = " + user.toUtf8() +
                                   "\nsslrootcert = " + QFile::encodeName(caPath) +
                                   "\npassfile = " + QFile::encodeName(passfile) + "\n");
    if (!why.isEmpty()) return fail(why);
    pgConnectionFile check;
    why = check.read(path);
    if (!why.isEmpty()) return fail(why);
    std::printf("wrote %s and %s for %s at %s\n", qPrintable(path), qPrintable(passfile), qPrintable(user),
                qPrintable(host));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::puts("vistrel-history-db " VISTREL_VERSION) < 0;
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QString role, day;
    const QString command = args.value(0);
    if (command == QLatin1String("connection-file")) return writeConnectionFile(args);
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--role") && i + 1 < args.size()) role = args[++i];
        else if ((command == QLatin1String("drop-months-before") || command == QLatin1String("prune-audit")) &&
                 day.isEmpty())
            day = args[i];
        else return std::fputs(usage, stderr), 2;
    }
    bool daysOk = false;
    const int keepDays = day.toInt(&daysOk);
    if (command != QLatin1String("migrate") && command != QLatin1String("version") &&
        !(command == QLatin1String("drop-months-before") && QDate::fromString(day, Qt::ISODate).isValid()) &&
        !(command == QLatin1String("prune-audit") && daysOk && keepDays >= 1 && keepDays <= 3650))
        return std::fputs(usage, stderr), 2;
    if (!role.isEmpty() && !QRegularExpression(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$")).match(role).hasMatch())
        return fail(QStringLiteral("--role: a role name of a-z 0-9 _"));

    pgConnection c;
    QString why;
    if (!c.open({{"application_name", "vistrel-history-db"}}, 30000, {}, why)) return fail(why);
    // The name was checked above: it may stand in the statement.
    if (!role.isEmpty() && !c.exec("SET ROLE " + role.toUtf8(), why)) return fail(why);
    if (command == QLatin1String("version")) {
        const int v = pgHistorySchema::versionOf(c, why);
        if (v < 0) return fail(why);
        std::printf("%d\n", v);
        return 0;
    }
    if (command == QLatin1String("migrate")) {
        why = pgHistorySchema::migrate(c);
        if (!why.isEmpty()) return fail(why);
        std::printf("the history schema is at version %d\n", pgHistorySchema::version);
        return 0;
    }
    if (command == QLatin1String("prune-audit")) {
        const qint64 n = pgHistorySchema::pruneAudit(c, keepDays, why);
        if (n < 0) return fail(why);
        std::printf("%lld audit lines removed\n", static_cast<long long>(n));
        return 0;
    }
    const int n = pgHistorySchema::dropMonthsBefore(c, day, why);
    if (n < 0) return fail(why);
    std::printf("%d partitions dropped\n", n);
    return 0;
}
