/*
 * Checks the assignment and lease rows read from the team's database before any of their values
 * are used. roomOf takes a two-field row of host and poller and checks each byte by byte; leaseOf
 * takes a six-field lease row, where the flags must be exactly "t" or "f" and the numbers must
 * fall within fixed bounds. Both functions clear their outputs first, so a refused row leaves them
 * empty or default and says why.
 */
#include "history/pgAssignmentRows.h"

#include <limits>

namespace pgAssignmentRows {

namespace {

// As the pollers table's check and the broker's user names allow.
bool isPollerId(QByteArrayView s)
{
    // Only ASCII letters, digits, '.', '_' and '-' pass, in 1 to maxPollerBytes bytes: "poller-1"
    // is taken, while "poller 1" and "" are refused.
    if (s.isEmpty() || s.size() > maxPollerBytes) return false;
    for (const char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

bool isHost(QByteArrayView s)
{
    if (s.isEmpty() || s.size() > maxHostBytes) return false;
    for (const char c : s)
        if (c <= ' ' || c == 0x7f || c == '/' || c == '+' || c == '#') return false;
    return true;
}

// A null field or any text other than exactly "t" or "f" gives nullopt, which leaseOf treats as
// out of bounds.
std::optional<bool> flag(const pgCopyText::field& f)
{
    if (f == QByteArray("t")) return true;
    if (f == QByteArray("f")) return false;
    return std::nullopt;
}

} // namespace

bool roomOf(const std::vector<pgCopyText::field>& row, QString& host, QString& poller, QString& why)
{
    host.clear();
    poller.clear();
    // A null field counts the same as a missing one.
    if (row.size() != 2 || !row[0] || !row[1]) {
        why = QStringLiteral("an assignment's row that is not a host and a poller");
        return false;
    }
    if (!isHost(*row[0]) || !isPollerId(*row[1])) {
        why = QStringLiteral("an assignment's row with a host or poller no room or poller has");
        return false;
    }
    host = QString::fromLatin1(*row[0]);
    // isPollerId admits only ASCII, so reading the poller as Latin-1 keeps it unchanged.
    poller = QString::fromLatin1(*row[1]);
    return true;
}

bool leaseOf(const std::vector<pgCopyText::field>& row, siteAssignment::poller& into, qint32& delay, QString& why)
{
    // The output is reset here, and bad resets it again, so a refusal never leaves a half-filled
    // poller behind; delay is written only on success.
    into = siteAssignment::poller();
    const auto bad = [&](const char* what) {
        into = siteAssignment::poller();
        why = QStringLiteral("a poller's lease with %1 out of bounds").arg(QLatin1String(what));
        return false;
    };
    if (row.size() != 6) return bad("its number of fields");
    if (!row[0] || !isPollerId(*row[0])) return bad("its poller");
    const auto alive = flag(row[1]), brokerUp = flag(row[2]);
    if (!alive || !brokerUp) return bad("its state");
    // 1970 to 2100, as every time the console takes from the database.
    const auto beat = pgCopyText::integer(row[3], 0, 4102444800000LL);
    const auto rooms = pgCopyText::integer(row[4], 0, std::numeric_limits<qint32>::max());
    // The failover delay is taken only from 10 to 3600 seconds.
    const auto d = pgCopyText::integer(row[5], 10, 3600);
    if (!beat || !rooms || !d) return bad("its beat, rooms or delay");
    into.id = QString::fromLatin1(*row[0]);
    into.alive = *alive;
    into.brokerUp = *brokerUp;
    into.beat = QDateTime::fromMSecsSinceEpoch(*beat, Qt::UTC);
    // The bounds checked above keep both narrowing casts within qint32.
    into.rooms = qint32(*rooms);
    delay = qint32(*d);
    return true;
}

} // namespace pgAssignmentRows
