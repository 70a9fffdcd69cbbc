// vistrel-history-db: the administrator's tool for the team's history database.
//   vistrel-history-db migrate [--role ROLE]
//   vistrel-history-db drop-months-before YYYY-MM-DD [--role ROLE]
//   vistrel-history-db prune-audit DAYS [--role ROLE]
//   vistrel-history-db version
// It connects as libpq's environment says (PGHOST, PGPORT, PGDATABASE, PGUSER, PGSSLMODE,
// PGPASSFILE...), typically as the database's superuser over the local socket; --role
// names the role it acts as (vistrel_owner: what it makes is the owner's, not the
// superuser's).
#include "history/pgConnection.h"
#include "history/pgHistorySchema.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

constexpr char usage[] = "usage: vistrel-history-db migrate [--role ROLE]\n"
                         "       vistrel-history-db drop-months-before YYYY-MM-DD [--role ROLE]\n"
                         "       vistrel-history-db prune-audit DAYS [--role ROLE]   (DAYS: 1-3650, as AuditKeepDays)\n"
                         "       vistrel-history-db version\n"
                         "The database is the one libpq's environment names (PGHOST, PGDATABASE, PGUSER...).\n";

int fail(const QString& why)
{
    std::fprintf(stderr, "vistrel-history-db: %s\n", qPrintable(why));
    return 1;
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
