/*
 * Converts the team database's alert rows to values and back. It packs and unpacks the plain bytes
 * of a channel's sealed address and token, builds the context a copy is sealed under, and reads a
 * channel row or a test ask's row out of COPY text fields, bounding each value. Both readers clear
 * their output first, and again on any bad field while setting why, so a false return never leaves
 * a half-filled value.
 */
#include "history/pgAlertRows.h"

#include "history/pgHistoryRows.h"
#include "history/pgTeamRows.h"

#include <limits>

namespace pgAlertRows {

namespace {

// The entries of a text one a line, trimmed, empty ones left out.
QStringList lines(const QByteArray& text)
{
    QStringList out;
    for (const QByteArray& l : text.split('\n'))
        if (const QString t = QString::fromUtf8(l).trimmed(); !t.isEmpty()) out << t;
    return out;
}

} // namespace

// The tag "v1", then the target and the token, each on its own line.
QByteArray secretsOf(const QByteArray& target, const QByteArray& token) { return "v1\n" + target + '\n' + token; }

bool secretsFrom(const QByteArray& plain, QByteArray& target, QByteArray& token)
{
    // Exactly two newlines give the three parts this needs, so a target or token that itself holds
    // a newline is refused here.
    const QList<QByteArray> parts = plain.split('\n');
    if (parts.size() != 3 || parts[0] != "v1" || parts[1].size() > alertChannel::maxTarget ||
        parts[2].size() > alertChannel::maxToken)
        return false;
    target = parts[1];
    token = parts[2];
    return true;
}

QByteArray contextOf(const QString& site, qint64 channel, const QString& poller)
{
    // The fields are joined by the 0x1f byte: channel 7 for poller "p" of site "s" gives "vistrel
    // alert channel", "s", "7" and "p" joined that way, so each poller's copy of each channel has
    // its own context.
    return "vistrel alert channel\x1f" + site.toUtf8() + '\x1f' + QByteArray::number(channel) + '\x1f' +
           poller.toUtf8();
}

bool channelOf(const std::vector<pgCopyText::field>& row, teamAlertChannel& into, QString& why)
{
    into = teamAlertChannel();
    const auto bad = [&](const char* what) {
        why = QStringLiteral("an alert channel's %1 out of bounds").arg(QLatin1String(what));
        into = teamAlertChannel();
        return false;
    };
    // Sixteen fields, read below by their column positions.
    if (row.size() != 16) return bad("row");
    alertChannel& c = into.channel;
    const auto id = pgCopyText::integer(row[0], 1, std::numeric_limits<qint64>::max());
    const auto name = pgCopyText::text(row[1], alertChannel::maxName);
    const auto room = pgCopyText::text(row[3], 300);
    const auto words = pgCopyText::text(row[5], maintenanceWindow::maxText);
    if (!id || !name || name->isEmpty() || !room || !words) return bad("number or texts");
    c.id = *id;
    c.name = *name;
    c.matrixRoom = *room;
    c.words = *words;
    bool known = false;
    // A name matching none of channelKinds leaves known false; the row is still taken, but
    // disabled further down.
    for (const channelKindRow& k : channelKinds)
        if (row[2] == QByteArray(k.name)) {
            c.kind = k.kind;
            known = true;
        }
    if (row[4] == "words") c.rooms = maintenanceWindow::choice::words;
    else if (row[4] == "hosts") c.rooms = maintenanceWindow::choice::hosts;
    else return bad("choice of rooms");
    // A null hosts or kinds field is refused, and the byte bounds are checked before the text is
    // split into lines.
    if (!row[6] || row[6]->size() > maxHostsBytes || !row[7] || row[7]->size() > maxKindsBytes)
        return bad("hosts or kinds");
    c.hosts = lines(*row[6]);
    c.kinds = lines(*row[7]);
    if (c.hosts.size() > maintenanceWindow::maxHosts) return bad("hosts");
    // Only the database's "t" and "f" are accepted; null or any other text fails.
    const auto boolean = [](const pgCopyText::field& f, bool& to) {
        if (f != "t" && f != "f") return false;
        to = f == "t";
        return true;
    };
    if (!boolean(row[8], c.clears) || !boolean(row[9], c.grouping) || !boolean(row[11], c.enabled) ||
        !boolean(row[12], into.hasToken))
        return bad("switches");
    const auto after = pgCopyText::integer(row[10], 0, alertChannel::maxMinutes);
    const auto author = pgCopyText::text(row[13], pgTeamRows::maxAuthorBytes);
    // Milliseconds within pgHistoryRows' range, with endMs itself excluded.
    const auto changed = pgCopyText::integer(row[14], pgHistoryRows::firstMs, pgHistoryRows::endMs - 1);
    const auto copies = pgCopyText::integer(row[15], 0, std::numeric_limits<int>::max());
    if (!after || !author || !changed || !copies) return bad("minutes, author or time");
    c.afterMinutes = int(*after);
    into.author = *author;
    into.changed = QDateTime::fromMSecsSinceEpoch(*changed, Qt::UTC);
    into.copies = int(*copies);
    // A kind a later version made is shown, and sends nothing here.
    if (!known) {
        c.enabled = false;
        into.sealedProblem = QStringLiteral("a kind this version does not know");
    }
    return true;
}

bool testOf(const std::vector<pgCopyText::field>& row, teamAlertAsk& into, QString& why)
{
    into = teamAlertAsk();
    const auto bad = [&](const char* what) {
        why = QStringLiteral("a test's answer %1 out of bounds").arg(QLatin1String(what));
        into = teamAlertAsk();
        return false;
    };
    if (row.size() != 6) return bad("row");
    const auto id = pgCopyText::integer(row[0], 1, std::numeric_limits<qint64>::max());
    if (!id) return bad("number");
    into.ask = *id;
    // A null poller means no poller has taken the ask yet; when present, the name must not be
    // empty.
    if (row[1]) {
        const auto poller = pgCopyText::text(row[1], 64);
        if (!poller || poller->isEmpty()) return bad("poller");
        into.poller = *poller;
    }
    if (row[5] != "t" && row[5] != "f") return bad("switch");
    into.answered = row[5] == "t";
    // An unanswered ask stops here, so code, answer and tries keep their defaults whatever those
    // fields hold.
    if (!into.answered) return true;
    const auto code = pgCopyText::integer(row[2], 0, 999);
    const auto answer = pgCopyText::text(row[3], maxAnswerBytes);
    const auto tries = pgCopyText::integer(row[4], 0, maxTries);
    // An answered row must also name the poller that took it.
    if (!code || !answer || !tries || into.poller.isEmpty()) return bad("code, text or tries");
    into.code = int(*code);
    // After the byte bound, the text is also cut to maxAnswerChars characters.
    into.answer = answer->left(maxAnswerChars);
    into.tries = int(*tries);
    return true;
}

} // namespace pgAlertRows
