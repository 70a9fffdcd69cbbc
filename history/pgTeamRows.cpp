#include "history/pgTeamRows.h"

#include "history/pgHistoryRows.h"

#include <limits>

namespace pgTeamRows {

namespace {

// As the database's checks and the broker's user names allow.
bool isName(QByteArrayView s, qsizetype most)
{
    if (s.isEmpty() || s.size() > most) return false;
    for (const char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '@'))
            return false;
    return true;
}

QDateTime utcOf(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

} // namespace

bool ackOf(const std::vector<pgCopyText::field>& row, teamAck& into, QString& why)
{
    into = teamAck();
    if (row.size() != 6) {
        why = QStringLiteral("an acknowledgement's row of %1 fields").arg(row.size());
        return false;
    }
    if (!row[0] || !isName(*row[0], 64) || !row[2] || !isName(*row[2], maxAuthorBytes)) {
        why = QStringLiteral("an acknowledgement without a poller's or an author's name");
        return false;
    }
    const auto event = pgCopyText::integer(row[1], 0, std::numeric_limits<qint64>::max());
    const auto at = pgCopyText::integer(row[3], pgHistoryRows::firstMs, pgHistoryRows::endMs - 1);
    const auto until = row[4] ? pgCopyText::integer(row[4], pgHistoryRows::firstMs, pgHistoryRows::endMs - 1)
                              : std::optional<qint64>(-1);
    const auto comment = pgCopyText::text(row[5], maxCommentChars);
    if (!event || !at || !until || (*until >= 0 && *until <= *at) || !comment) {
        why = QStringLiteral("an acknowledgement's number, times or comment out of bounds");
        return false;
    }
    into.poller = QString::fromLatin1(*row[0]);
    into.event = *event;
    into.by = QString::fromLatin1(*row[2]);
    into.at = utcOf(*at);
    if (*until >= 0) into.until = utcOf(*until);
    into.comment = *comment;
    for (QChar& c : into.comment)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return true;
}

bool noticeOf(const QByteArray& payload, QString& site, QString& what)
{
    site.clear();
    what.clear();
    if (payload.size() > maxNoticeBytes) return false;
    const qsizetype space = payload.indexOf(' ');
    if (space <= 0 || payload.indexOf(' ', space + 1) >= 0) return false;
    const QByteArrayView s = QByteArrayView(payload).first(space), w = QByteArrayView(payload).sliced(space + 1);
    if (!isName(s, 64) || s.contains('@') || w.isEmpty() || w.size() > 32) return false;
    for (const char c : w)
        if (c < 'a' || c > 'z') return false;
    site = QString::fromLatin1(s);
    what = QString::fromLatin1(w);
    return true;
}

} // namespace pgTeamRows
