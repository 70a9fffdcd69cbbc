/*
 * Builds the body of one alert message for a channel from the changes gathered for it. The title
 * counts the changes and names the escalation minutes. Webhook channels get a JSON payload in the
 * shape of Prometheus Alertmanager's webhook, one alert object per change until the byte bound.
 * Other kinds get text lines, outage groups first and then single rooms, cut to the bound with an
 * "and N more" tail and wrapped for Slack blocks, a Teams adaptive card, a Matrix m.text message
 * or an ntfy publish. test builds a one-change body for a made-up event through the same path.
 */
#include "events/alertMessage.h"

#include "events/digestBuilder.h"
#include "events/eventKinds.h"
#include "events/outageGroups.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace alertMessage {

namespace {

QString one(const QString& s) { return eventKinds::oneLine(s); }

// Local time to the minute, for reading; the webhook's times use rfc3339 in UTC instead.
QString stamp(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")); }

QString roomKind(const eventRecord& e) { return one(digestBuilder::roomLabel(e)) + ": " + one(e.kind); }

QString plural(int n, const char* one, const char* many)
{
    // Example: plural(1, "minute", "minutes") gives "1 minute", plural(15, ...) gives "15
    // minutes".
    return QString::number(n) + ' ' + QLatin1String(n == 1 ? one : many);
}

// "3 problems, 1 cleared, 1 acknowledged"
QString counts(const std::vector<alertChange>& changes)
{
    int n[3] = {};
    // The counts are indexed by the change's value, so opened, cleared and acknowledged must be 0
    // to 2.
    for (const alertChange& c : changes) ++n[c.what];
    QStringList parts;
    if (n[alertChange::opened]) parts << plural(n[alertChange::opened], "problem", "problems");
    if (n[alertChange::cleared]) parts << QString::number(n[alertChange::cleared]) + " cleared";
    if (n[alertChange::acknowledged]) parts << QString::number(n[alertChange::acknowledged]) + " acknowledged";
    // Kinds with no changes are left out: 2 opened and 1 cleared give "2 problems, 1 cleared"; no
    // changes give "".
    return parts.join(QStringLiteral(", "));
}

QString title(const alertChannel& c, const std::vector<alertChange>& changes)
{
    QString t = QStringLiteral("Vistrel: ") + counts(changes);
    // Example: afterMinutes 15 appends " - unacknowledged after 15 minutes"; 0 appends nothing.
    if (c.afterMinutes > 0) t += " - unacknowledged after " + plural(c.afterMinutes, "minute", "minutes");
    return t;
}

QString aloneLine(const alertChange& c)
{
    const eventRecord& e = c.e;
    QString s;
    switch (c.what) {
    case alertChange::opened: s = "Problem since " + stamp(e.opened) + ": " + roomKind(e); break;
    case alertChange::cleared: s = "Cleared at " + stamp(e.cleared) + ": " + roomKind(e); break;
    case alertChange::acknowledged:
        // An acknowledged change can be an acknowledgement taken away, told by the record's
        // present state.
        s = (e.isAcknowledged() ? QStringLiteral("Acknowledged: ") : QStringLiteral("No longer acknowledged: ")) +
            roomKind(e);
        break;
    }
    // Each suffix appears only when its field is set, in this order: detail, acknowledgement,
    // maintenance, poller.
    const QString detail = one(e.detail);
    if (!detail.isEmpty()) s += " (" + detail + ')';
    if (e.isAcknowledged()) s += " - " + digestBuilder::acknowledgement(e);
    if (e.inMaintenance()) s += " - in maintenance: " + one(e.maintenance);
    if (!e.poller.isEmpty()) s += " - poller " + one(e.poller);
    return s;
}

// The lines of the text kinds: outages first as one line each, then the rooms alone, in
// the order the changes came.
QStringList lines(const alertChannel& c, const std::vector<alertChange>& changes, const outageRule* rule)
{
    QStringList out;
    // Without a rule, as in test, nothing is grouped and every change gets its own line.
    const bool grouping = c.grouping && rule && rule->active();
    std::vector<eventRecord> kinds[2];
    std::vector<size_t> at[2];
    for (size_t i = 0; i < changes.size(); ++i) {
        // 0 is opened, 1 cleared, -1 acknowledged; acknowledgements are never grouped.
        const int k = changes[i].what == alertChange::opened ? 0 : changes[i].what == alertChange::cleared ? 1 : -1;
        if (!grouping || k < 0) continue;
        kinds[k].push_back(changes[i].e);
        // at maps each record's place in kinds[k] back to its index in changes.
        at[k].push_back(i);
    }
    std::vector<bool> told(changes.size(), false);
    for (int k = 0; k < 2 && grouping; ++k) {
        const outageGroups::sorting s = outageGroups::sort(*rule, kinds[k], k == 1);
        for (const outageGroups::group& g : s.groups) {
            out << outageGroups::line(g, kinds[k], k == 1);
            // Group members hold places in kinds[k]; marking them keeps them off the single lines
            // below.
            for (size_t m : g.members) told[at[k][m]] = true;
        }
    }
    for (size_t i = 0; i < changes.size(); ++i)
        if (!told[i]) out << aloneLine(changes[i]);
    return out;
}

// As many lines as fit in the bytes, the rest told as "and N more".
QStringList cut(const QStringList& all, qsizetype maxBytes, qsizetype perLine)
{
    QStringList kept;
    qsizetype used = 0;
    // 40 bytes stay free for the tail unless the line is the last, which needs no tail.
    const qsizetype reserve = 40; // the "and N more" line
    for (qsizetype i = 0; i < all.size(); ++i) {
        QString l = all[i];
        const qsizetype cost = l.toUtf8().size() + perLine;
        const bool last = i + 1 == all.size();
        // Example: maxBytes 100, perLine 1, three 30-byte lines: the first costs 31 (31 ≤ 60), the
        // second would reach 62 > 60, so one line and "and 2 more" are kept.
        if (used + cost > maxBytes - (last ? 0 : reserve)) {
            if (kept.isEmpty()) { // one line alone longer than the bound: cut within it
                // A quarter of the bytes in characters, since no UTF-16 unit takes more than three
                // bytes in UTF-8, so the cut line fits; i moves past it so it is not counted in
                // "more". Below 40 bytes only "..." is left.
                l.truncate(int(std::max<qsizetype>(0, (maxBytes - reserve) / 4)));
                kept << l + QStringLiteral("...");
                ++i;
            }
            if (i < all.size()) kept << "and " + QString::number(all.size() - i) + " more";
            return kept;
        }
        used += cost;
        kept << l;
    }
    return kept;
}

QString slackEscaped(QString s)
{
    // & goes first so the entities added after it are not escaped again.
    s.replace('&', QLatin1String("&amp;"));
    s.replace('<', QLatin1String("&lt;"));
    s.replace('>', QLatin1String("&gt;"));
    return s;
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QByteArray slack(const QString& head, const QStringList& body)
{
    // The header text is cut to 150 characters; the full title goes in the top-level text.
    QJsonArray blocks{
        QJsonObject{{"type", "header"}, {"text", QJsonObject{{"type", "plain_text"}, {"text", head.left(150)}}}},
        QJsonObject{{"type", "section"},
                    {"text", QJsonObject{{"type", "mrkdwn"}, {"text", slackEscaped(body.join('\n'))}}}}};
    return json(QJsonObject{{"text", slackEscaped(head)}, {"blocks", blocks}});
}

QByteArray teams(const QString& head, const QStringList& body)
{
    // Rich text runs: no markdown is read in them, so a room named "[x](https://...)" stays text.
    QJsonArray cardBody{
        QJsonObject{{"type", "TextBlock"}, {"text", head}, {"weight", "Bolder"}, {"size", "Medium"}, {"wrap", true}}};
    for (const QString& l : body)
        cardBody.append(QJsonObject{{"type", "RichTextBlock"},
                                    {"inlines", QJsonArray{QJsonObject{{"type", "TextRun"}, {"text", l}}}}});
    const QJsonObject card{{"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
                           {"type", "AdaptiveCard"},
                           {"version", "1.4"},
                           {"body", cardBody}};
    return json(
        QJsonObject{{"type", "message"},
                    {"attachments", QJsonArray{QJsonObject{{"contentType", "application/vnd.microsoft.card.adaptive"},
                                                           {"contentUrl", QJsonValue::Null},
                                                           {"content", card}}}}});
}

QByteArray matrix(const QString& head, const QStringList& body)
{
    // The title is the first line of the one text body.
    return json(QJsonObject{{"msgtype", "m.text"}, {"body", head + '\n' + body.join('\n')}});
}

// The topic is the last part of the channel's address; the message is posted to the rest.
QByteArray ntfy(const alertChannel& c, const QString& head, const QStringList& body,
                const std::vector<alertChange>& changes)
{
    bool problem = false;
    // Any opening in the message makes it a problem message.
    for (const alertChange& ch : changes) problem = problem || ch.what == alertChange::opened;
    // Example: a target whose path is "/a/b" posts to topic "b". Priority is 5 for an escalated
    // problem, 4 for another problem, 3 for clears and acknowledgements only.
    QJsonObject o{{"topic", QUrl(QString::fromUtf8(c.target)).path().section('/', -1)},
                  {"title", head},
                  {"message", body.join('\n')},
                  {"priority", problem ? (c.afterMinutes > 0 ? 5 : 4) : 3},
                  {"tags", QJsonArray{problem ? "rotating_light" : "white_check_mark"}}};
    // One room: a tap opens its device's own page.
    if (changes.size() == 1 && !changes[0].e.isProgramEvent() && QUrl("http://" + changes[0].e.host + '/').isValid())
        o.insert("click", "http://" + changes[0].e.host + '/');
    return json(o);
}

QJsonObject alertOf(const alertChannel& c, const alertChange& ch)
{
    const eventRecord& e = ch.e;
    QJsonObject labels{{"alertname", one(e.kind)}};
    // Program events have no room, so host and room are left out.
    if (!e.isProgramEvent()) {
        labels.insert("host", e.host);
        labels.insert("room", one(e.roomName));
    }
    if (!e.poller.isEmpty()) labels.insert("poller", one(e.poller));
    QJsonObject notes{{"summary", roomKind(e)}};
    if (!one(e.detail).isEmpty()) notes.insert("description", one(e.detail));
    if (e.isAcknowledged()) {
        notes.insert("acknowledgement", digestBuilder::acknowledgement(e));
        notes.insert("acknowledged_by", one(e.ackBy));
    }
    if (e.inMaintenance()) notes.insert("maintenance", one(e.maintenance));
    if (c.afterMinutes > 0 && e.isOpen())
        notes.insert("escalation", "unacknowledged after " + plural(c.afterMinutes, "minute", "minutes"));
    // A record not yet cleared has an invalid cleared time, which rfc3339 turns into the zero
    // time.
    return QJsonObject{{"status", e.isOpen() ? "firing" : "resolved"},
                       {"labels", labels},
                       {"annotations", notes},
                       {"startsAt", QString::fromLatin1(rfc3339(e.opened))},
                       {"endsAt", QString::fromLatin1(rfc3339(e.cleared))},
                       {"generatorURL", ""},
                       {"fingerprint", QString::fromLatin1(fingerprint(e.host, e.kind))}};
}

QByteArray webhook(const alertChannel& c, const std::vector<alertChange>& changes, const QString& head,
                   qsizetype maxBytes)
{
    QJsonArray alerts;
    // 1024 bytes are set aside for the frame around the alerts.
    qsizetype used = 1024;
    bool firing = false;
    size_t taken = 0;
    for (; taken < changes.size(); ++taken) {
        const QJsonObject a = alertOf(c, changes[taken]);
        const qsizetype cost = json(a).size() + 1;
        // The first alert is always taken, even past the bound, so a payload is never empty of
        // alerts.
        if (used + cost > maxBytes && taken > 0) break;
        used += cost;
        // Example: maxBytes 4096 and 1000-byte alerts: 2025, 3026 and 4027 fit, the fourth would
        // reach 5028, so three are taken and truncatedAlerts is the rest.
        firing = firing || changes[taken].e.isOpen();
        alerts.append(a);
    }
    const int more = int(changes.size() - taken);
    QString group = c.name;
    // Backslashes first, then quotes, so the name sits inside the quoted groupKey value without
    // its escapes being escaped again.
    group.replace('\\', QLatin1String("\\\\")).replace('"', QLatin1String("\\\""));
    return json(
        QJsonObject{{"version", "4"},
                    {"groupKey", "{}:{channel=\"" + group + "\"}"},
                    {"truncatedAlerts", more},
                    {"status", firing ? "firing" : "resolved"},
                    {"receiver", c.name},
                    {"groupLabels", QJsonObject{{"channel", c.name}}},
                    {"commonLabels", QJsonObject{}},
                    {"commonAnnotations",
                     QJsonObject{{"summary", more > 0 ? head + " and " + QString::number(more) + " more" : head}}},
                    {"externalURL", ""},
                    {"alerts", alerts}});
}

} // namespace

QByteArray fingerprint(const QString& host, const QString& kind)
{
    // The host is lowercased so its case does not change the fingerprint; the NUL keeps host and
    // kind apart. The result is 16 hex digits, from 8 bytes of the hash.
    const QByteArray key = host.toLower().toUtf8() + '\0' + kind.toUtf8();
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
}

QByteArray rfc3339(const QDateTime& t)
{
    // An invalid time becomes the zero time rather than an empty string.
    if (!t.isValid()) return "0001-01-01T00:00:00Z";
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toLatin1();
}

alertBody build(const alertChannel& c, const std::vector<alertChange>& changes, const outageRule* rule,
                const QDateTime& now, qsizetype maxBytes)
{
    Q_UNUSED(now);
    // maxBytes of 0 or less takes the bound of the channel's kind.
    if (maxBytes <= 0) maxBytes = kindRow(c.kind).maxBytes;
    const QString head = title(c, changes);
    alertBody out;
    out.what = counts(changes);
    if (c.kind == channelKind::webhook) {
        out.body = webhook(c, changes, head, maxBytes);
        return out;
    }
    // Each line costs a little more than its text in the body (JSON quoting, the card's frame).
    const qsizetype perLine = c.kind == channelKind::teams ? 100 : 1;
    // The title's bytes come off the bound before the lines are cut.
    const QStringList body = cut(lines(c, changes, rule), maxBytes - head.toUtf8().size(), perLine);
    switch (c.kind) {
    case channelKind::slack: out.body = slack(head, body); break;
    case channelKind::teams: out.body = teams(head, body); break;
    case channelKind::matrix: out.body = matrix(head, body); break;
    case channelKind::ntfy: out.body = ntfy(c, head, body, changes); break;
    case channelKind::webhook: break;
    }
    return out;
}

alertBody test(const alertChannel& c, const QDateTime& now)
{
    eventRecord e;
    e.kind = QStringLiteral("Test of the alert channel");
    e.detail = "Sent from Vistrel at " + stamp(now) + " by \"Send a test\".";
    e.opened = now;
    alertChannel quiet = c;
    // afterMinutes is zeroed so the test carries no escalation wording and, on ntfy, priority 4
    // rather than 5.
    quiet.afterMinutes = 0;
    alertBody b = build(quiet, {alertChange{alertChange::opened, e}}, nullptr, now);
    // The queue's description is "test" rather than the counts.
    b.what = QStringLiteral("test");
    return b;
}

} // namespace alertMessage
