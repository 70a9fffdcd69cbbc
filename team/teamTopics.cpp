#include "team/teamTopics.h"

#include <QStringList>

namespace teamTopics {

namespace {

const QString root = QStringLiteral("vistrel");

struct nameRule {
    const char* what; // as the error text names it
    qsizetype maxLength;
    bool colon; // ':' allowed (an IPv6 address as a host)
};
constexpr nameRule siteRule{"A site name", 64, false};
constexpr nameRule idRule{"An ID", 64, false};
constexpr nameRule hostRule{"A room's host", 253, true};

bool allowed(QChar c, bool colon)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
           u == '-' || (colon && u == ':');
}

// The value itself never goes into the text: it may hold anything.
QString check(const QString& name, const nameRule& rule)
{
    const QString set = rule.colon ? QStringLiteral("A-Z, a-z, 0-9, \".\", \"_\", \"-\" and \":\"")
                                   : QStringLiteral("A-Z, a-z, 0-9, \".\", \"_\" and \"-\"");
    const QString shape = QStringLiteral("%1 is 1 to %2 characters of %3").arg(rule.what).arg(rule.maxLength).arg(set);
    if (name.isEmpty()) return QStringLiteral("%1 is empty. %2.").arg(rule.what, shape);
    if (name.size() > rule.maxLength) return QStringLiteral("%1 is too long. %2.").arg(rule.what, shape);
    for (QChar c : name)
        if (!allowed(c, rule.colon))
            return QStringLiteral("%1 holds a character it may not. %2.").arg(rule.what, shape);
    return {};
}

QString join(std::initializer_list<QString> parts)
{
    QString out = root;
    for (const QString& p : parts) out += QLatin1Char('/') + p;
    return out;
}

QString roomTopic(const QString& site, const QString& host, const char* last)
{
    if (!checkSite(site).isEmpty() || !checkHost(host).isEmpty()) return {};
    return join({site, QStringLiteral("rooms"), host, QLatin1String(last)});
}

struct roomKindName {
    kind k;
    const char* name;
};
constexpr roomKindName roomKinds[] = {
    {kind::roomState, "state"},
    {kind::roomCmd, "cmd"},
    {kind::roomOutcome, "outcome"},
};

} // namespace

QString checkSite(const QString& site) { return check(site, siteRule); }
QString checkHost(const QString& host) { return check(host, hostRule); }
QString checkId(const QString& id) { return check(id, idRule); }

QString roomState(const QString& site, const QString& host) { return roomTopic(site, host, "state"); }
QString roomCmd(const QString& site, const QString& host) { return roomTopic(site, host, "cmd"); }
QString roomOutcome(const QString& site, const QString& host) { return roomTopic(site, host, "outcome"); }

QString events(const QString& site)
{
    if (!checkSite(site).isEmpty()) return {};
    return join({site, QStringLiteral("events")});
}

QString poller(const QString& site, const QString& id)
{
    if (!checkSite(site).isEmpty() || !checkId(id).isEmpty()) return {};
    return join({site, QStringLiteral("pollers"), id});
}

QString historyRequest(const QString& site)
{
    if (!checkSite(site).isEmpty()) return {};
    return join({site, QStringLiteral("history"), QStringLiteral("request")});
}

QString historyReply(const QString& site, const QString& consoleId)
{
    if (!checkSite(site).isEmpty() || !checkId(consoleId).isEmpty()) return {};
    return join({site, QStringLiteral("history"), QStringLiteral("reply"), consoleId});
}

QString console(const QString& site, const QString& user)
{
    if (!checkSite(site).isEmpty() || !checkId(user).isEmpty()) return {};
    return join({site, QStringLiteral("consoles"), user});
}

QString allRooms(const QString& site, kind roomKind)
{
    if (!checkSite(site).isEmpty()) return {};
    for (const roomKindName& r : roomKinds)
        if (r.k == roomKind) return join({site, QStringLiteral("rooms"), QStringLiteral("+"), QLatin1String(r.name)});
    return {};
}

QString allPollers(const QString& site)
{
    if (!checkSite(site).isEmpty()) return {};
    return join({site, QStringLiteral("pollers"), QStringLiteral("+")});
}

QString allConsoles(const QString& site)
{
    if (!checkSite(site).isEmpty()) return {};
    return join({site, QStringLiteral("consoles"), QStringLiteral("+")});
}

QString wholeSite(const QString& site)
{
    if (!checkSite(site).isEmpty()) return {};
    return join({site, QStringLiteral("#")});
}

QString parse(const QString& topic, parsed& out)
{
    // The longest topic has six levels; a topic of 400 levels is not split into 400 strings.
    constexpr qsizetype maxLevels = 6;
    constexpr qsizetype maxTopic = 7 + 1 + 64 + 1 + 5 + 1 + 253 + 1 + 7;
    if (topic.size() > maxTopic) return QStringLiteral("The topic is longer than any of a team's.");
    if (topic.count(QLatin1Char('/')) >= maxLevels)
        return QStringLiteral("The topic has more levels than any of a team's.");
    const QStringList l = topic.split(QLatin1Char('/'));
    if (l.size() < 3 || l[0] != root) return QStringLiteral("The topic is not a team's.");
    if (const QString e = checkSite(l[1]); !e.isEmpty()) return e;
    parsed p;
    p.site = l[1];
    const QString& section = l[2];
    if (section == QLatin1String("events") && l.size() == 3) {
        p.what = kind::events;
    } else if (section == QLatin1String("rooms") && l.size() == 5) {
        if (const QString e = checkHost(l[3]); !e.isEmpty()) return e;
        p.host = l[3];
        bool known = false;
        for (const roomKindName& r : roomKinds) {
            if (l[4] == QLatin1String(r.name)) {
                p.what = r.k;
                known = true;
            }
        }
        if (!known) return QStringLiteral("The topic names no room message a team knows.");
    } else if (section == QLatin1String("pollers") && l.size() == 4) {
        if (const QString e = checkId(l[3]); !e.isEmpty()) return e;
        p.what = kind::poller;
        p.id = l[3];
    } else if (section == QLatin1String("consoles") && l.size() == 4) {
        if (const QString e = checkId(l[3]); !e.isEmpty()) return e;
        p.what = kind::console;
        p.id = l[3];
    } else if (section == QLatin1String("history") && l.size() == 4 && l[3] == QLatin1String("request")) {
        p.what = kind::historyRequest;
    } else if (section == QLatin1String("history") && l.size() == 5 && l[3] == QLatin1String("reply")) {
        if (const QString e = checkId(l[4]); !e.isEmpty()) return e;
        p.what = kind::historyReply;
        p.id = l[4];
    } else {
        return QStringLiteral("The topic is not one a team uses.");
    }
    out = p;
    return {};
}

} // namespace teamTopics
