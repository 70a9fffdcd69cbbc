/*
 * Decodes rows read back from PostgreSQL's COPY text format into history records, checking every
 * field against the bounds the history keeps. Each byte-line overload splits the line with
 * pgCopyText::parseRow and passes the fields to its field-vector overload. Each decoder checks the
 * field count first, then converts each field through pgCopyText's integer, text or real with
 * explicit bounds, and on any failure sets why and returns false. Most decoders assign the output
 * only after every check passes; decodeLamp fills it as it goes, so a refused lamp row leaves it
 * partly written. isKeptHost and keptText hold the host and text limits.
 */
#include "history/pgHistoryRows.h"

#include "history/pgCopyText.h"

#include <limits>
#include <vector>

namespace pgHistoryRows {

using pgCopyText::field;

namespace {

// Bounds for fields that may take any 64-bit value.
constexpr qint64 int64Min = std::numeric_limits<qint64>::min(), int64Max = std::numeric_limits<qint64>::max();

// Sets why and returns false, so a decoder can refuse in a single return statement.
bool refused(QString& why, const QString& what)
{
    why = what;
    return false;
}

} // namespace

bool decodeChange(const QByteArray& line, historyPoint& out, historySeries& series, QString& why)
{
    std::vector<field> f;
    // Field decoding runs only if the line parsed, because && short-circuits; parseRow receives
    // the same why.
    return pgCopyText::parseRow(line, f, why) && decodeChange(f, out, series, why);
}

bool decodeEvent(const QByteArray& line, eventRecord& out, QString& why)
{
    std::vector<field> f;
    return pgCopyText::parseRow(line, f, why) && decodeEvent(f, out, why);
}

bool decodeProblem(const fields& f, qint64 buckets, problemRow& out, QString& why)
{
    if (f.size() != 3) return refused(why, QStringLiteral("a problem row of %1 fields").arg(f.size()));
    const auto kind = pgCopyText::text(f[0], maxEventTextChars);
    // The bucket must lie in 0..buckets-1: with 24 buckets, 0 to 23 pass and 24 is refused.
    const auto bucket = pgCopyText::integer(f[1], 0, buckets - 1);
    // A row counts at least one room and at most INT_MAX.
    const auto rooms = pgCopyText::integer(f[2], 1, std::numeric_limits<int>::max());
    if (!kind || !bucket || !rooms) return refused(why, QStringLiteral("a problem row with a value out of bounds"));
    out = problemRow{*kind, *bucket, *rooms};
    return true;
}

bool decodeFigure(const fields& f, figureRow& out, QString& why)
{
    if (f.size() != 4) return refused(why, QStringLiteral("a usage row of %1 fields").arg(f.size()));
    // Kind 0 is a day's usage and kind 1 is an outage; ms must not be negative.
    const auto what = pgCopyText::integer(f[0], 0, 1);
    const auto ms = pgCopyText::integer(f[3], 0, int64Max);
    if (!what || !ms) return refused(why, QStringLiteral("a usage row with a value out of bounds"));
    out = figureRow();
    out.outage = *what == 1;
    out.ms = *ms;
    if (out.outage) {
        const auto host = pgCopyText::text(f[2], maxHostBytes);
        // An outage row must have a null day field and a host that isKeptHost accepts.
        if (f[1] || !host || !isKeptHost(*host))
            return refused(why, QStringLiteral("an outage row with a value out of bounds"));
        out.host = *host;
    } else {
        const auto day = pgCopyText::integer(f[1], int64Min, int64Max);
        // A usage row must have a null host and a day that is a whole multiple of
        // historyTime::dayMs; negative multiples pass too, since the range is the full int64.
        if (!day || f[2] || *day % historyTime::dayMs != 0)
            return refused(why, QStringLiteral("a usage row with a value out of bounds"));
        out.dayMs = *day;
    }
    return true;
}

bool decodePoint(const fields& f, pointRow& out, QString& why)
{
    if (f.size() != 4) return refused(why, QStringLiteral("a change row of %1 fields").arg(f.size()));
    const auto host = pgCopyText::text(f[0], maxHostBytes);
    // The range admits series 0 to reach, but the check below keeps only power and reach.
    const auto series = pgCopyText::integer(f[1], 0, qint64(historySeries::reach));
    // Times must fall in [firstMs, endMs), the span the database keeps.
    const auto at = pgCopyText::integer(f[2], firstMs, endMs - 1);
    const auto value = pgCopyText::integer(f[3], int64Min, int64Max);
    if (!host || !isKeptHost(*host) || !series || !at || !value ||
        (*series != qint64(historySeries::power) && *series != qint64(historySeries::reach)))
        return refused(why, QStringLiteral("a change row with a value out of bounds"));
    out = pointRow{*host, historySeries(*series), *at, *value};
    return true;
}

bool decodeLamp(const fields& f, lampRow& out, QString& why)
{
    if (f.size() != 13) return refused(why, QStringLiteral("a lamp row of %1 fields").arg(f.size()));
    // A null field passes and leaves the optional empty; a non-null field must parse within
    // lo..hi.
    auto nullable = [&](size_t i, qint64 lo, qint64 hi, std::optional<qint64>& into) {
        if (!f[i]) return true;
        into = pgCopyText::integer(f[i], lo, hi);
        return into.has_value();
    };
    out = lampRow();
    const auto host = pgCopyText::text(f[0], maxHostBytes);
    const auto at = pgCopyText::integer(f[1], firstMs, endMs - 1);
    const auto current = pgCopyText::integer(f[2], int64Min, int64Max);
    const auto max = pgCopyText::integer(f[3], 1, int64Max);
    bool ok = host && isKeptHost(*host) && at && current && max;
    // No readings: the sums are null.
    if (ok && f[4]) {
        // n comes as a real and must be a whole number from 1 to 31: 3.0 passes, 2.5 and 0 are
        // refused.
        const auto n = pgCopyText::real(f[4]);
        const auto sx = pgCopyText::real(f[5]), sy = pgCopyText::real(f[6]);
        const auto sxy = pgCopyText::real(f[7]), sxx = pgCopyText::real(f[8]);
        // At most a reading a day of the 31 the rate looks at.
        ok = n && *n >= 1 && *n <= 31 && *n == double(qint64(*n)) && sx && sy && sxy && sxx;
        if (ok) out.sums = {*n, *sx, *sy, *sxy, *sxx};
    } else if (ok) {
        // With n null, the other four sums must be null too; a row that mixes null and non-null
        // sums is refused.
        ok = !f[5] && !f[6] && !f[7] && !f[8];
    }
    // firstAt and firstHours are either both null or both present.
    ok = ok && nullable(9, int64Min, int64Max, out.lastReading) && nullable(10, int64Min, int64Max, out.dailyUse) &&
         nullable(11, int64Min, int64Max, out.firstAt) && nullable(12, int64Min, int64Max, out.firstHours) &&
         out.firstAt.has_value() == out.firstHours.has_value();
    if (!ok) return refused(why, QStringLiteral("a lamp row with a value out of bounds"));
    out.host = *host;
    out.currentAt = *at;
    out.current = *current;
    out.lampMax = *max;
    return true;
}

bool decodeChange(const fields& f, historyPoint& out, historySeries& series, QString& why)
{
    if (f.size() != 4) {
        why = QStringLiteral("a change row of %1 fields").arg(f.size());
        return false;
    }
    const auto at = pgCopyText::integer(f[0], firstMs, endMs - 1);
    const auto s = pgCopyText::integer(f[1], 0, qint64(historySeries::dailyUse));
    const auto value =
        pgCopyText::integer(f[2], std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    // A null text field becomes an empty string rather than a refusal.
    const auto text = f[3] ? pgCopyText::text(f[3], maxTextChars) : std::optional<QString>(QString());
    if (!at || !s || !value || !text) {
        why = QStringLiteral("a change row with a value out of bounds");
        return false;
    }
    out = historyPoint{*at, *value, *text};
    series = historySeries(*s);
    return true;
}

bool decodeEvent(const fields& f, eventRecord& out, QString& why)
{
    if (f.size() != 7) {
        why = QStringLiteral("an event row of %1 fields").arg(f.size());
        return false;
    }
    const auto id = pgCopyText::integer(f[0], 1, std::numeric_limits<qint64>::max());
    const auto opened = pgCopyText::integer(f[1], firstMs, endMs - 1);
    // A null clearing becomes -1. The range check never yields -1, since firstMs is 0, so the
    // check below leaves cleared unset.
    const auto cleared = f[2] ? pgCopyText::integer(f[2], firstMs, endMs - 1) : std::optional<qint64>(-1);
    const auto host = pgCopyText::text(f[3], maxHostBytes);
    const auto room = pgCopyText::text(f[4], maxEventTextChars);
    const auto kind = pgCopyText::text(f[5], maxEventTextChars);
    const auto detail = pgCopyText::text(f[6], maxEventTextChars);
    // An event's host may be empty; a non-empty host must still pass isKeptHost.
    if (!id || !opened || !cleared || !host || !room || !kind || !detail || (!host->isEmpty() && !isKeptHost(*host))) {
        why = QStringLiteral("an event row with a value out of bounds");
        return false;
    }
    out = eventRecord();
    out.id = *id;
    // Stored times are milliseconds since the epoch, read as UTC.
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
    // The limit counts UTF-8 bytes, not characters: 200 two-byte characters make 400 bytes and are
    // refused.
    if (host.isEmpty() || host.toUtf8().size() > maxHostBytes) return false;
    for (const QChar c : host)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

QString keptText(const QString& text, qsizetype maxChars)
{
    // left counts UTF-16 code units, so a cut at maxChars can fall between the two halves of a
    // surrogate pair.
    QString t = text.left(maxChars);
    // A pair of surrogates is never cut in half.
    if (!t.isEmpty() && t.back().isHighSurrogate()) t.chop(1);
    // Every other control character becomes a space, so the length is kept.
    for (QChar& c : t)
        if (c.category() == QChar::Other_Control && c != '\t' && c != '\n') c = ' ';
    return t;
}

} // namespace pgHistoryRows
