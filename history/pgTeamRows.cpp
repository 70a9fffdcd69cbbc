/*
 * Turns rows and notification payloads from the team's database into checked values. Each parser
 * validates every field before filling its output, using pgCopyText's bounded integer and text
 * readers, which yield an empty optional when a field is null or out of range. On any failure the
 * output is left as a default value (or cleared), and the reason goes to why. The name check in
 * isName is shared by the poller, author and site fields.
 */
#include "history/pgTeamRows.h"

#include "history/pgHistoryRows.h"

#include <limits>

namespace pgTeamRows {

namespace {

// As the database's checks and the broker's user names allow.
bool isName(QByteArrayView s, qsizetype most)
{
    // Only a non-empty name of at most most bytes, made of ASCII letters, digits, '.', '_', '-'
    // and '@', passes.
    if (s.isEmpty() || s.size() > most) return false;
    for (const char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '@'))
            return false;
    return true;
}

// Times in the rows are milliseconds since the epoch; they are read as UTC.
QDateTime utcOf(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

} // namespace

bool ackOf(const std::vector<pgCopyText::field>& row, teamAck& into, QString& why)
{
    // The fields are only filled after every check has passed, so a rejected row leaves into as a
    // default acknowledgement.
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
    // A null until becomes -1, which stands for no end. A present until must lie within the same
    // bounds as at.
    const auto until = row[4] ? pgCopyText::integer(row[4], pgHistoryRows::firstMs, pgHistoryRows::endMs - 1)
                              : std::optional<qint64>(-1);
    const auto comment = pgCopyText::text(row[5], maxCommentChars);
    // A given until must come after at: at 1000 with until 1000 is refused, and at 1000 with until
    // 1001 passes.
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
    // Control characters and line or paragraph separators become spaces, so the comment stays on
    // one line.
    for (QChar& c : into.comment)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return true;
}

bool windowOf(const std::vector<pgCopyText::field>& row, maintenanceWindow& into, QString& why)
{
    into = maintenanceWindow();
    // The fields are filled as the checks go, so each failure resets into and leaves no
    // half-filled window.
    const auto bad = [&](const char* what) {
        why = QStringLiteral("a maintenance window's %1 out of bounds").arg(QLatin1String(what));
        into = maintenanceWindow();
        return false;
    };
    if (row.size() != 15) return bad("row");
    const auto id = pgCopyText::integer(row[0], 1, std::numeric_limits<qint64>::max());
    const auto name = pgCopyText::text(row[1], maintenanceWindow::maxName);
    const auto words = pgCopyText::text(row[3], maintenanceWindow::maxText);
    const auto comment = pgCopyText::text(row[12], maintenanceWindow::maxText);
    if (!id || !name || name->isEmpty() || !words || !comment) return bad("number or texts");
    into.id = *id;
    into.name = *name;
    into.words = *words;
    into.comment = *comment;
    // A null field matches neither word, so it is refused as a bad choice.
    if (row[2] == "words") into.rooms = maintenanceWindow::choice::words;
    else if (row[2] == "hosts") into.rooms = maintenanceWindow::choice::hosts;
    else return bad("choice of rooms");
    if (!row[4] || row[4]->size() > maxHostsBytes) return bad("hosts");
    // Hosts are split one per line and empty lines are skipped, so "a\n\nb\n" gives two hosts.
    // Each host must be at most 255 printable ASCII bytes with no spaces, and the count must stay
    // under maintenanceWindow::maxHosts.
    for (const QByteArray& h : row[4]->split('\n')) {
        if (h.isEmpty()) continue;
        if (h.size() > 255 || into.hosts.size() >= maintenanceWindow::maxHosts) return bad("hosts");
        for (const char c : h)
            if (uchar(c) <= ' ' || uchar(c) >= 0x7f) return bad("hosts");
        into.hosts << QString::fromLatin1(h);
    }
    const auto time = [&](const pgCopyText::field& f) {
        return pgCopyText::integer(f, pgHistoryRows::firstMs, pgHistoryRows::endMs - 1);
    };
    // Only a once window reads from and to, and from must come before to. A weekly window never
    // looks at these fields.
    if (row[5] == "once") {
        const auto from = time(row[6]), to = time(row[7]);
        if (!from || !to || *to <= *from) return bad("times");
        into.when = maintenanceWindow::repeat::once;
        into.from = utcOf(*from);
        into.to = utcOf(*to);
    } else if (row[5] == "weekly") {
        into.when = maintenanceWindow::repeat::weekly;
    } else {
        return bad("repeat");
    }
    // Only the ranges are checked here; whether end comes after start is left to
    // maintenance::check.
    const auto days = pgCopyText::integer(row[8], 0, 127), start = pgCopyText::integer(row[9], 0, 1439),
               end = pgCopyText::integer(row[10], 0, 1439);
    if (!days || !start || !end) return bad("days or hours");
    into.days = int(*days);
    into.startMinute = int(*start);
    into.endMinute = int(*end);
    // A non-null empty time zone passes. A non-empty one must be at most 64 printable ASCII bytes
    // without spaces.
    if (!row[11] || row[11]->size() > 64) return bad("time zone");
    for (const char c : *row[11])
        if (uchar(c) <= ' ' || uchar(c) >= 0x7f) return bad("time zone");
    into.timeZone = *row[11];
    const auto changed = time(row[14]);
    if (!row[13] || !isName(*row[13], maxAuthorBytes) || !changed) return bad("author or time changed");
    into.author = QString::fromLatin1(*row[13]);
    into.changed = utcOf(*changed);
    // Unlike an acknowledgement's comment, these texts keep their line separators; only
    // Other_Control characters become spaces.
    for (QString* t : {&into.name, &into.words, &into.comment})
        for (QChar& c : *t)
            if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    return true;
}

bool noticeOf(const QByteArray& payload, QString& site, QString& what)
{
    // Both outputs are cleared first, so a false return leaves them empty.
    site.clear();
    what.clear();
    if (payload.size() > maxNoticeBytes) return false;
    const qsizetype space = payload.indexOf(' ');
    // There must be exactly one space, and not at the start: "north acks" splits into site "north"
    // and what "acks". No space (-1) or a second space is refused.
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
