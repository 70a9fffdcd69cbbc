#include "history/pgHistoryRows.h"

#include "history/pgCopyText.h"

#include <limits>
#include <vector>

namespace pgHistoryRows {

using pgCopyText::field;

bool decodeChange(const QByteArray& line, historyPoint& out, historySeries& series, QString& why)
{
    std::vector<field> f;
    if (!pgCopyText::parseRow(line, f, why)) return false;
    if (f.size() != 4) {
        why = QStringLiteral("a change row of %1 fields").arg(f.size());
        return false;
    }
    const auto at = pgCopyText::integer(f[0], firstMs, endMs - 1);
    const auto s = pgCopyText::integer(f[1], 0, qint64(historySeries::alert));
    const auto value =
        pgCopyText::integer(f[2], std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    const auto text = f[3] ? pgCopyText::text(f[3], maxTextChars) : std::optional<QString>(QString());
    if (!at || !s || !value || !text) {
        why = QStringLiteral("a change row with a value out of bounds");
        return false;
    }
    out = historyPoint{*at, *value, *text};
    series = historySeries(*s);
    return true;
}

bool decodeEvent(const QByteArray& line, eventRecord& out, QString& why)
{
    std::vector<field> f;
    if (!pgCopyText::parseRow(line, f, why)) return false;
    if (f.size() != 7) {
        why = QStringLiteral("an event row of %1 fields").arg(f.size());
        return false;
    }
    const auto id = pgCopyText::integer(f[0], 1, std::numeric_limits<qint64>::max());
    const auto opened = pgCopyText::integer(f[1], firstMs, endMs - 1);
    const auto cleared = f[2] ? pgCopyText::integer(f[2], firstMs, endMs - 1) : std::optional<qint64>(-1);
    const auto host = pgCopyText::text(f[3], maxHostBytes);
    const auto room = pgCopyText::text(f[4], maxEventTextChars);
    const auto kind = pgCopyText::text(f[5], maxEventTextChars);
    const auto detail = pgCopyText::text(f[6], maxEventTextChars);
    if (!id || !opened || !cleared || !host || !room || !kind || !detail || (!host->isEmpty() && !isKeptHost(*host))) {
        why = QStringLiteral("an event row with a value out of bounds");
        return false;
    }
    out = eventRecord();
    out.id = *id;
    out.opened = QDateTime::fromMSecsSinceEpoch(*opened, Qt::UTC);
    if (*cleared >= 0) out.cleared = QDateTime::fromMSecsSinceEpoch(*cleared, Qt::UTC);
    out.host = *host;
    out.roomName = *room;
    out.kind = *kind;
    out.detail = *detail;
    return true;
}

bool isKeptHost(const QString& host)
{
    if (host.isEmpty() || host.toUtf8().size() > maxHostBytes) return false;
    for (const QChar c : host)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

QString keptText(const QString& text, qsizetype maxChars)
{
    QString t = text.left(maxChars);
    // A pair of surrogates is never cut in half.
    if (!t.isEmpty() && t.back().isHighSurrogate()) t.chop(1);
    for (QChar& c : t)
        if (c.category() == QChar::Other_Control && c != '\t' && c != '\n') c = ' ';
    return t;
}

} // namespace pgHistoryRows
