#include "events/digestBuilder.h"

#include "events/eventKinds.h"

#include <QLocale>
#include <QSet>
#include <QUuid>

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
    return s;
}

} // namespace

QString roomLabel(const eventRecord& e)
{
    if (e.isProgramEvent()) return QStringLiteral("Vistrel");
    const QString name = eventKinds::oneLine(e.roomName);
    return name.isEmpty() ? e.host : name + " (" + e.host + ')';
}

QByteArray message(const QString& from, const QStringList& to, const std::vector<eventRecord>& opened,
                   const std::vector<eventRecord>& cleared, int openNow, const QDateTime& now)
{
    QStringList body;
    body << QString("Vistrel events: %1 opened, %2 cleared, %3 open now.").arg(opened.size()).arg(cleared.size()).arg(openNow);
    if (!opened.empty()) {
        body << QString() << QStringLiteral("Opened:");
        for (const eventRecord& e : opened) body << line(e, false);
    }
    if (!cleared.empty()) {
        body << QString() << QStringLiteral("Cleared:");
        for (const eventRecord& e : cleared) body << line(e, true);
    }
    body << QString();

    const QDateTime local = now.toLocalTime();
    const int off = local.offsetFromUtc() / 60;
    const QString date = QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) +
                         QString::asprintf(" %c%02d%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
    const QString domain = from.section('@', 1);
    QByteArray m;
    m += "Date: " + date.toLatin1() + "\r\n";
    m += "From: <" + from.toLatin1() + ">\r\n";
    QStringList rcpt;
    for (const QString& r : to) rcpt << '<' + r + '>';
    m += "To: " + rcpt.join(", ").toLatin1() + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain.toLatin1() + ">\r\n";
    m += QString("Subject: Vistrel: %1 events opened, %2 cleared\r\n").arg(opened.size()).arg(cleared.size()).toLatin1();
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m += body.join(QStringLiteral("\r\n")).toUtf8();
    return m;
}

std::pair<QString, QString> notification(const std::vector<eventRecord>& opened, int named)
{
    QStringList items;
    QSet<QString> rooms;
    for (const eventRecord& e : opened) {
        rooms.insert(e.host);
        if (items.size() < named) items << eventKinds::oneLine(roomLabel(e)) + ' ' + eventKinds::oneLine(e.kind);
    }
    QString body;
    if (rooms.size() == 1 && opened.size() == 1)
        body = (opened.front().isProgramEvent() ? QStringLiteral("Vistrel has a problem: ")
                                                : QStringLiteral("1 room has a problem: ")) + items.join(", ");
    else if (rooms.size() == 1)
        body = (opened.front().isProgramEvent() ? QStringLiteral("Vistrel has problems: ")
                                                : QStringLiteral("1 room has problems: ")) + items.join(", ");
    else
        body = QString("%1 rooms have problems: ").arg(rooms.size()) + items.join(", ");
    if (qsizetype(opened.size()) > items.size()) body += QStringLiteral(", \u2026");
    return {QStringLiteral("Vistrel"), body};
}

} // namespace digestBuilder
