#include "events/digestBuilder.h"
#include "platform/settingsStore.h"

#include "events/eventKinds.h"
#include "events/outageGroups.h"

#include <QLocale>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace digestBuilder {

namespace {

QString stamp(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

QString line(const eventRecord& e, bool withCleared)
{
    QString s = "  " + stamp(e.opened);
    if (withCleared) s += " - " + stamp(e.cleared);
    s += "  " + eventKinds::oneLine(roomLabel(e)) + ": " + eventKinds::oneLine(e.kind);
    const QString detail = eventKinds::oneLine(e.detail);
    if (!detail.isEmpty()) s += " (" + detail + ')';
    if (e.isAcknowledged()) s += " - " + acknowledgement(e);
    return s;
}

// The events by room, as the event list sorts them; a room's own events stay in the order
// they happened.
std::vector<eventRecord> byRoom(std::vector<eventRecord> events)
{
    std::vector<std::pair<QString, size_t>> keys;
    keys.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) keys.emplace_back(roomLabel(events[i]).toLower(), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<eventRecord> out;
    out.reserve(events.size());
    for (const auto& k : keys) out.push_back(std::move(events[k.second]));
    return out;
}

// Quoted-printable (RFC 2045): a device may name a room with thousands of characters, and
// an SMTP server refuses a line of more than 998; encoded, no line of the body passes 76,
// whatever the texts, and the body is plain ASCII for servers without 8BITMIME.
QByteArray quotedPrintable(const QByteArray& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr int maxLine = 76;
    QByteArray out;
    out.reserve(text.size() + text.size() / 8 + 16);
    int column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\r';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        const int width = literal ? 1 : 3;
        // Room for the soft break's "=" unless this is the line's last character.
        if (column + width > (atLineEnd ? maxLine : maxLine - 1)) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += char(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        column += width;
    }
    return out;
}

// "To: <a>, <b>", folded before a line would pass 78 characters.
QByteArray toHeader(const QStringList& to)
{
    QByteArray out = "To:";
    qsizetype column = out.size();
    for (qsizetype i = 0; i < to.size(); ++i) {
        const QByteArray item = '<' + to[i].toLatin1() + '>' + (i + 1 < to.size() ? "," : "");
        if (i > 0 && column + 1 + item.size() > 78) {
            out += "\r\n";
            column = 0;
        }
        out += ' ' + item;
        column += 1 + item.size();
    }
    return out + "\r\n";
}

// Date, From, To and Message-ID, from the settings' plain addresses and the clock alone.
QByteArray headerLines(const QString& from, const QStringList& to, const QDateTime& now)
{
    const QDateTime local = now.toLocalTime();
    const int off = local.offsetFromUtc() / 60;
    const QString date = QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) +
                         QString::asprintf(" %c%02d%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
    const QString domain = from.section('@', 1);
    QByteArray m;
    m += "Date: " + date.toLatin1() + "\r\n";
    m += "From: <" + from.toLatin1() + ">\r\n";
    m += toHeader(to);
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain.toLatin1() +
         ">\r\n";
    return m;
}

// Base64 in lines of 76 characters (RFC 2045).
QByteArray base64Lines(const QByteArray& data)
{
    const QByteArray all = data.toBase64();
    QByteArray out;
    out.reserve(all.size() + all.size() / 38 + 2);
    for (qsizetype i = 0; i < all.size(); i += 76) out += all.mid(i, 76) + "\r\n";
    return out;
}

} // namespace

QByteArray reportMessage(const QString& from, const QStringList& to, const QString& subject, const QString& text,
                         const std::vector<attachment>& files, const QDateTime& now)
{
    // The subject holds the operator's words: as an encoded word (RFC 2047) no line break
    // or character of theirs reaches the header as it stands. Folded into words of at most
    // 45 bytes each, so that no header line passes 78 characters.
    const QByteArray words = eventKinds::oneLine(subject).toUtf8();
    QByteArray m = headerLines(from, to, now) + "Subject:";
    for (qsizetype i = 0; i < words.size();) {
        qsizetype n = std::min<qsizetype>(45, words.size() - i);
        // Never split a character's bytes between two encoded words.
        while (n > 1 && i + n < words.size() && (uchar(words[i + n]) & 0xC0) == 0x80) --n;
        m += (i > 0 ? "\r\n " : " ") + QByteArray("=?UTF-8?B?") + words.mid(i, n).toBase64() + "?=";
        i += n;
    }
    m += "\r\n";
    const QByteArray boundary = "vistrel-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n";
    m += quotedPrintable(text.toUtf8()) + "\r\n";
    for (const attachment& f : files) {
        m += "--" + boundary + "\r\nContent-Type: " + f.type + "\r\nContent-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; filename=\"" + f.name + "\"\r\n\r\n";
        m += base64Lines(f.data);
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

QString acknowledgement(const eventRecord& e)
{
    if (!e.isAcknowledged()) return QString();
    QString s = "acknowledged by " + eventKinds::oneLine(e.ackBy) + " at " + stamp(e.ackAt);
    if (e.ackUntil.isValid()) s += " until " + stamp(e.ackUntil);
    const QString comment = eventKinds::oneLine(e.ackComment);
    if (!comment.isEmpty()) s += ": " + comment;
    return s;
}

QString roomLabel(const eventRecord& e)
{
    if (e.isProgramEvent()) return platform::programName;
    const QString name = eventKinds::oneLine(e.roomName);
    return name.isEmpty() ? e.host : name + " (" + e.host + ')';
}

QByteArray message(const QString& from, const QStringList& to, const std::vector<eventRecord>& opened,
                   const std::vector<eventRecord>& cleared, int openNow, const QDateTime& now,
                   const outageRule* outages)
{
    // The outages first, each in one line, then every other event as it is told alone.
    const auto section = [outages](QStringList& body, const std::vector<eventRecord>& events, bool cleared) {
        if (!outages || !outages->active()) {
            for (const eventRecord& e : byRoom(events)) body << line(e, cleared);
            return;
        }
        const outageGroups::sorting s = outageGroups::sort(*outages, events, cleared);
        for (const outageGroups::group& g : s.groups) {
            const eventRecord& first = events[g.members.front()];
            QString l = "  " + stamp(first.opened);
            if (cleared) l += " - " + stamp(first.cleared);
            body << l + "  " + outageGroups::line(g, events, cleared);
        }
        std::vector<eventRecord> alone;
        alone.reserve(s.alone.size());
        for (size_t i : s.alone) alone.push_back(events[i]);
        for (const eventRecord& e : byRoom(std::move(alone))) body << line(e, cleared);
    };
    QStringList body;
    body << QString("Vistrel events: %1 opened, %2 cleared, %3 open now.")
                .arg(opened.size())
                .arg(cleared.size())
                .arg(openNow);
    if (!opened.empty()) {
        body << QString() << QStringLiteral("Opened:");
        section(body, opened, false);
    }
    if (!cleared.empty()) {
        body << QString() << QStringLiteral("Cleared:");
        section(body, cleared, true);
    }
    body << QString();

    QByteArray m = headerLines(from, to, now);
    m += QString("Subject: Vistrel: %1 %2 opened, %3 cleared\r\n")
             .arg(opened.size())
             .arg(opened.size() == 1 ? QStringLiteral("event") : QStringLiteral("events"))
             .arg(cleared.size())
             .toLatin1();
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n";
    m += quotedPrintable(body.join(QStringLiteral("\r\n")).toUtf8());
    return m;
}

std::pair<QString, QString> notification(const std::vector<eventRecord>& opened, int named)
{
    QStringList items;
    QSet<QString> rooms;
    for (const eventRecord& e : opened) {
        rooms.insert(e.host);
        if (items.size() >= named) continue;
        // The program's own trouble says what it holds up (a poller offline: its rooms).
        const QString detail = e.isProgramEvent() ? eventKinds::oneLine(e.detail) : QString();
        items << eventKinds::oneLine(roomLabel(e)) + ' ' + eventKinds::oneLine(e.kind) +
                     (detail.isEmpty() ? QString() : " - " + detail) +
                     (e.isAcknowledged() ? " (acknowledged by " + eventKinds::oneLine(e.ackBy) + ')' : QString());
    }
    const bool more = qsizetype(opened.size()) > items.size();
    // A text that ends a sentence ("... needs to be updated.") loses its full stop before
    // the comma of the next.
    for (qsizetype i = 0; i < items.size(); ++i)
        if ((i + 1 < items.size() || more) && items[i].endsWith(QLatin1Char('.'))) items[i].chop(1);
    QString body;
    if (rooms.size() == 1 && opened.size() == 1)
        body = (opened.front().isProgramEvent() ? QStringLiteral("Vistrel has a problem: ")
                                                : QStringLiteral("1 room has a problem: ")) +
               items.join(", ");
    else if (rooms.size() == 1)
        body = (opened.front().isProgramEvent() ? QStringLiteral("Vistrel has problems: ")
                                                : QStringLiteral("1 room has problems: ")) +
               items.join(", ");
    else body = QString("%1 rooms have problems: ").arg(rooms.size()) + items.join(", ");
    if (more) body += QStringLiteral(", \u2026");
    return {platform::programName, body};
}

} // namespace digestBuilder
