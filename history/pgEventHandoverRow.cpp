// A row of take_events, read as outside input (apart from the connection, so that a fuzz
// target reaches it alone).
#include "history/pgCopyText.h"
#include "history/pgEventHandover.h"
#include "history/pgHistoryRows.h"

#include <QRegularExpression>

namespace pgEventHandover {

namespace {
// As the pollers' table keeps a poller's name.
bool isPollerName(const QString& s)
{
    // Anchored at both ends, so the whole name must be 1 to 64 letters, digits, dots, underscores
    // or hyphens.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return name.match(s).hasMatch();
}
} // namespace

bool readRow(const QList<QByteArray>& fields, const QString& host, handed& out, QString& why)
{
    if (fields.size() != 6) {
        why = QStringLiteral("a handed event has %1 fields, not 6").arg(fields.size());
        return false;
    }
    // Reset so nothing of an earlier row stays in out.
    out = {};
    out.opener = QString::fromUtf8(fields[0]);
    // The number must be at least 1 and the opening time within the span the history rows may
    // hold.
    const auto id = pgCopyText::integer(fields[1], 1, INT64_MAX);
    const auto opened = pgCopyText::integer(fields[2], pgHistoryRows::firstMs, pgHistoryRows::endMs);
    if (!isPollerName(out.opener) || !id || !opened) {
        why = QStringLiteral("a handed event of %1 names no poller, number or time that can be").arg(host);
        return false;
    }
    eventRecord& e = out.event;
    e.id = *id;
    e.opened = QDateTime::fromMSecsSinceEpoch(*opened, Qt::UTC);
    e.host = host;
    // Each text is passed through keptText with the events' own bound on characters.
    e.roomName = pgHistoryRows::keptText(QString::fromUtf8(fields[3]), pgHistoryRows::maxEventTextChars);
    e.kind = pgHistoryRows::keptText(QString::fromUtf8(fields[4]), pgHistoryRows::maxEventTextChars);
    e.detail = pgHistoryRows::keptText(QString::fromUtf8(fields[5]), pgHistoryRows::maxEventTextChars);
    // The event keeps its opener's name, so its acknowledgements and history stay under that
    // poller.
    e.poller = out.opener;
    // Checked on what keptText returned, not on the raw field.
    if (e.kind.isEmpty()) {
        why = QStringLiteral("a handed event of %1 has no kind").arg(host);
        return false;
    }
    return true;
}

} // namespace pgEventHandover
