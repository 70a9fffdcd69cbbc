/*
 * Brings audit lines within the bounds the table keeps, and reads lines back from it. kept blanks
 * control characters and cuts a text to a byte bound at a character edge. keep applies kept to
 * each field of an entry and says whether the table would take the entry. decode splits a COPY
 * text line into six fields and checks each one by type and bound, filling the entry only when
 * every field passes.
 */
#include "history/pgAuditRows.h"

#include "history/pgHistoryRows.h"

#include <limits>
#include <optional>

namespace pgAuditRows {

namespace {

bool refused(QString& why, const QString& what)
{
    why = what;
    return false;
}

// A text of at most maxBytes bytes of UTF-8; nullopt when null, longer or not UTF-8.
std::optional<QString> textOf(const pgCopyText::field& f, qsizetype maxBytes)
{
    // The size is checked before decoding, so a field over its bound is refused rather than cut.
    if (!f || f->size() > maxBytes) return std::nullopt;
    return pgCopyText::text(f, maxBytes);
}

// The range is half-open, firstMs included and endMs excluded, matching decode's upper bound of
// endMs - 1.
bool keptTime(qint64 ms) { return ms >= pgHistoryRows::firstMs && ms < pgHistoryRows::endMs; }

} // namespace

QString kept(const QString& text, qsizetype maxBytes)
{
    QString t = text;
    for (QChar& c : t)
        if (c.category() == QChar::Other_Control && c != '\t' && c != '\n') c = ' ';
    // Each character is at most 3 bytes of UTF-8 (a surrogate pair, 4 for two): the cut is
    // looked for only when it may be needed.
    if (t.size() * 3 <= maxBytes) return t;
    qsizetype bytes = 0, i = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        qsizetype n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        // A valid surrogate pair counts 4 bytes and the loop then skips its low half, so the cut
        // never splits a pair; a lone surrogate counts 3.
        if (QChar::isHighSurrogate(c) && i + 1 < t.size() && QChar::isLowSurrogate(t[i + 1].unicode())) n = 4;
        // Trace with maxBytes 5 and "aé€": 1 + 2 = 3, then 3 + 3 = 6 > 5, so the loop breaks at i
        // = 2 and leaves "aé".
        if (bytes + n > maxBytes) break;
        bytes += n;
        if (n == 4) ++i;
    }
    t.truncate(i);
    return t;
}

bool keep(auditEntry& e)
{
    // The author is trimmed before the cut, so an author of blanks alone becomes empty and the
    // entry is refused.
    e.author = kept(e.author.trimmed(), maxAuthorBytes);
    e.action = kept(e.action, maxActionBytes);
    e.rooms = kept(e.rooms, maxRoomsBytes);
    e.outcome = kept(e.outcome, maxOutcomeBytes);
    return !e.author.isEmpty() && !e.action.isEmpty() && e.at.isValid() && keptTime(e.at.toMSecsSinceEpoch());
}

bool decode(const QByteArray& line, auditEntry& out, QString& why)
{
    std::vector<pgCopyText::field> f;
    return pgCopyText::parseRow(line, f, why, maxRoomsBytes) && decode(f, out, why);
}

bool decode(const std::vector<pgCopyText::field>& f, auditEntry& out, QString& why)
{
    if (f.size() != 6) return refused(why, QStringLiteral("an audit row of %1 fields").arg(f.size()));
    const auto id = pgCopyText::integer(f[0], 1, std::numeric_limits<qint64>::max());
    const auto at = pgCopyText::integer(f[1], pgHistoryRows::firstMs, pgHistoryRows::endMs - 1);
    const auto author = textOf(f[2], maxAuthorBytes);
    const auto action = textOf(f[3], maxActionBytes);
    const auto rooms = textOf(f[4], maxRoomsBytes);
    const auto outcome = textOf(f[5], maxOutcomeBytes);
    // Author and action must not be empty; rooms and outcome may be.
    if (!id || !at || !author || !action || !rooms || !outcome || author->isEmpty() || action->isEmpty())
        return refused(why, QStringLiteral("an audit row with a value out of bounds"));
    // The output is touched only once every check has passed, so a refused row leaves it as it
    // was.
    out = auditEntry();
    out.id = *id;
    out.at = QDateTime::fromMSecsSinceEpoch(*at, Qt::UTC);
    out.author = *author;
    out.action = *action;
    out.rooms = *rooms;
    out.outcome = *outcome;
    return true;
}

} // namespace pgAuditRows
