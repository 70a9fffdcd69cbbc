/*
 * Hands a room's open events between pollers through two database functions: take calls
 * take_events for the site and host and reads each row through readRow, and close calls
 * close_taken with the event's opener, number, opening and clearing times. Each is one statement
 * on the caller's connection.
 */
#include "history/pgEventHandover.h"

#include "history/pgConnection.h"

namespace pgEventHandover {

bool take(pgConnection& c, const QString& site, const QString& host, QList<handed>& out, QString& why)
{
    out.clear();
    const auto r = c.query("SELECT opener, id, opened_ms, room_name, kind, detail FROM vistrel.take_events($1, $2)",
                           {site.toUtf8(), host.toUtf8()}, why);
    if (!r) return false;
    // A result of more rows than maxEvents, or not of six columns, is refused whole.
    if (r->rows() > maxEvents || r->columns() != 6) {
        why = QStringLiteral("the events handed over for %1 are more than can be").arg(host);
        return false;
    }
    for (int row = 0; row < r->rows(); ++row) {
        QList<QByteArray> fields;
        for (int col = 0; col < 6; ++col) fields.append(r->value(row, col));
        handed h;
        // The first row that fails ends the read; out keeps the rows taken before it.
        if (!readRow(fields, host, h, why)) return false;
        out.append(std::move(h));
    }
    return true;
}

bool close(pgConnection& c, const QString& site, const handed& h, QString& why)
{
    why.clear();
    // The event's own clearing time when set, else now.
    const qint64 cleared =
        h.event.cleared.isValid() ? h.event.cleared.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    const auto r = c.query("SELECT vistrel.close_taken($1, $2, $3, $4, $5)",
                           {site.toUtf8(), h.opener.toUtf8(), QByteArray::number(h.event.id),
                            QByteArray::number(h.event.opened.toMSecsSinceEpoch()), QByteArray::number(cleared)},
                           why);
    // True only for one row whose value is "t", the text form of true; a false answer leaves why
    // empty, as cleared at the start.
    return r && r->rows() == 1 && r->value(0, 0) == "t";
}

} // namespace pgEventHandover
