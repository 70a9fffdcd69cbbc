/*
 * Builds the broker topics of a team under one root and takes incoming topics apart, checking
 * every name on the way in and on the way out. check() tests a name against a nameRule and returns
 * "" when it passes, else a message built only then. The topic builders return "" as soon as any
 * name fails, else join the root and levels with '/'. parse() goes the other way: it bounds the
 * topic's length and level count before splitting, then matches the section and level count
 * against each form, checks each name level, and fills the caller's parsed only when all of it
 * matches.
 */
#include "team/teamTopics.h"

#include <algorithm>

namespace teamTopics {

namespace {

// Every topic built starts with this level, and parse refuses a topic whose first level differs.
const QString root = QStringLiteral("vistrel");

// One kind of name's limits: maxLength is an inclusive bound, and the two flags each add one
// character to the set every rule shares.
struct nameRule {
    const char* what; // as the error text names it
    qsizetype maxLength;
    bool colon; // ':' allowed (an IPv6 address as a host)
    bool at;    // '@' allowed (a broker user such as a mail address)
};
constexpr nameRule siteRule{"A site name", 64, false, false};
// Same limits as a site name, kept apart so its message names "An ID".
constexpr nameRule idRule{"An ID", 64, false, false};
constexpr nameRule userRule{"A user name", 64, false, true};
constexpr nameRule hostRule{"A room's host", 253, true, false};

// Compares single UTF-16 code units, so any character outside ASCII fails, a surrogate pair
// included, as do '/', '+', '#' and NUL under every rule.
bool allowed(QChar c, const nameRule& rule)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
           u == '-' || (rule.colon && u == ':') || (rule.at && u == '@');
}

// The value itself never goes into the text: it may hold anything. Every message's topic
// is checked as it comes and every topic published is made through these: a good name is
// looked at and nothing else is done (the text is made only when it is needed).
QString check(const QString& name, const nameRule& rule)
{
    // The first failing test gives the reason: an empty name reports "is empty" and a
    // 300-character name with a '/' reports "is too long".
    const char* wrong = nullptr;
    if (name.isEmpty()) wrong = "is empty";
    else if (name.size() > rule.maxLength) wrong = "is too long";
    else if (!std::all_of(name.cbegin(), name.cend(), [&](QChar c) { return allowed(c, rule); }))
        wrong = "holds a character it may not";
    if (!wrong) return {};
    // The colon branch comes before the '@' branch, which loses nothing because no rule sets both
    // flags.
    QString set = QStringLiteral("A-Z, a-z, 0-9, \".\", \"_\"");
    if (rule.colon) set += QStringLiteral(", \"-\" and \":\"");
    else if (rule.at) set += QStringLiteral(", \"-\" and \"@\"");
    else set += QStringLiteral(" and \"-\"");
    // For "a/b" under the user rule this yields: A user name holds a character it may not. A user
    // name is 1 to 64 characters of A-Z, a-z, 0-9, ".", "_", "-" and "@".
    const QString shape = QStringLiteral("%1 is 1 to %2 characters of %3").arg(rule.what).arg(rule.maxLength).arg(set);
    return QStringLiteral("%1 %2. %3.").arg(QLatin1String(rule.what), QLatin1String(wrong), shape);
}

// Boolean forms for the builders; a passing name returns before any text is made.
bool ok(const QString& site) { return checkSite(site).isEmpty(); }
bool okUser(const QString& user) { return checkUser(user).isEmpty(); }
bool okHost(const QString& host) { return checkHost(host).isEmpty(); }

// Checks nothing itself, so every caller checks its names first; join({"s", "pollers", "p"}) gives
// "vistrel/s/pollers/p".
QString join(std::initializer_list<QString> parts)
{
    QString out = root;
    for (const QString& p : parts) out += QLatin1Char('/') + p;
    return out;
}

// The same level strings serve both the builders and parse, so a topic built here always parses
// back to its kind.
const QString pollersLevel = QStringLiteral("pollers");
const QString commandsLevel = QStringLiteral("commands");
const QString historyLevel = QStringLiteral("history");
const QString consolesLevel = QStringLiteral("consoles");
const QString rosterLevel = QStringLiteral("roster");
const QString roomsLevel = QStringLiteral("rooms");
const QString stateLevel = QStringLiteral("state");
const QString eventsLevel = QStringLiteral("events");
const QString outcomeLevel = QStringLiteral("outcome");
// The broker's single-level wildcard, used only in the subscription patterns.
const QString any = QStringLiteral("+");

} // namespace

QString checkSite(const QString& site) { return check(site, siteRule); }
QString checkHost(const QString& host) { return check(host, hostRule); }
QString checkUser(const QString& user) { return check(user, userRule); }
QString checkId(const QString& id) { return check(id, idRule); }

QString presence(const QString& site, const QString& poller)
{
    // A poller is checked as a user name, so it may hold '@' but not ':'.
    if (!ok(site) || !okUser(poller)) return {};
    return join({site, pollersLevel, poller});
}

QString roster(const QString& site, const QString& poller)
{
    if (!ok(site) || !okUser(poller)) return {};
    return join({site, pollersLevel, poller, rosterLevel});
}

QString roomState(const QString& site, const QString& poller, const QString& host)
{
    if (!ok(site) || !okUser(poller) || !okHost(host)) return {};
    return join({site, pollersLevel, poller, roomsLevel, host, stateLevel});
}

QString events(const QString& site, const QString& poller)
{
    if (!ok(site) || !okUser(poller)) return {};
    return join({site, pollersLevel, poller, eventsLevel});
}

QString outcome(const QString& site, const QString& poller, const QString& user, const QString& host)
{
    if (!ok(site) || !okUser(poller) || !okUser(user) || !okHost(host)) return {};
    return join({site, pollersLevel, poller, outcomeLevel, user, host});
}

QString closedEventsAnswer(const QString& site, const QString& poller, const QString& user)
{
    if (!ok(site) || !okUser(poller) || !okUser(user)) return {};
    return join({site, pollersLevel, poller, historyLevel, user});
}

QString command(const QString& site, const QString& poller, const QString& user, const QString& host)
{
    if (!ok(site) || !okUser(poller) || !okUser(user) || !okHost(host)) return {};
    // The section comes right after the site here, with poller before user; parse's commands
    // branch expects exactly these six levels.
    return join({site, commandsLevel, poller, user, host});
}

QString closedEventsRequest(const QString& site, const QString& user)
{
    if (!ok(site) || !okUser(user)) return {};
    return join({site, historyLevel, user});
}

QString console(const QString& site, const QString& user)
{
    if (!ok(site) || !okUser(user)) return {};
    return join({site, consolesLevel, user});
}

// Returns an empty list when either name fails. The allRoomStates call cannot return "" here,
// because the site has already passed.
QStringList consoleSubscriptions(const QString& site, const QString& user)
{
    if (!ok(site) || !okUser(user)) return {};
    // Rosters before states: the broker sends each subscription's retained messages in
    // the order subscribed, so a console knows who serves a room before its state comes.
    return {
        join({site, pollersLevel, any}),
        join({site, pollersLevel, any, rosterLevel}),
        allRoomStates(site),
        join({site, pollersLevel, any, eventsLevel}),
        join({site, pollersLevel, any, outcomeLevel, user, any}),
        join({site, pollersLevel, any, historyLevel, user}),
    };
}

// Two wildcard levels, one for the poller and one for the host, so it matches every room's state
// from every poller of the site.
QString allRoomStates(const QString& site)
{
    if (!ok(site)) return {};
    return join({site, pollersLevel, any, roomsLevel, any, stateLevel});
}

QString allPresences(const QString& site)
{
    if (!ok(site)) return {};
    return join({site, pollersLevel, any});
}

QString commandsFor(const QString& site, const QString& poller)
{
    if (!ok(site) || !okUser(poller)) return {};
    // The two wildcards match the user and host levels, so the filter covers every command of any
    // user for any room of this poller.
    return join({site, commandsLevel, poller, any, any});
}

QString closedEventsRequests(const QString& site)
{
    if (!ok(site)) return {};
    return join({site, historyLevel, any});
}

// "#" matches every level below the site, unlike the single-level wildcard the other patterns use.
QString wholeSite(const QString& site)
{
    if (!ok(site)) return {};
    return join({site, QStringLiteral("#")});
}

QString parse(const QString& topic, parsed& out)
{
    // The longest topic has seven levels; a topic of 400 levels is not split into 400 strings.
    constexpr qsizetype maxLevels = 7;
    // The outcome form with every name at its longest: 7+1+64+1+7+1+64+1+7+1+64+1+253 = 472
    // characters.
    constexpr qsizetype maxTopic = 7 + 1 + 64 + 1 + 7 + 1 + 64 + 1 + 7 + 1 + 64 + 1 + 253;
    if (topic.size() > maxTopic) return QStringLiteral("The topic is longer than any of a team's.");
    // Seven levels have six slashes, so seven or more slashes means eight or more levels, refused
    // before split builds a list.
    if (topic.count(QLatin1Char('/')) >= maxLevels)
        return QStringLiteral("The topic has more levels than any of a team's.");
    const QStringList l = topic.split(QLatin1Char('/'));
    // From here on l[2] and l[3] exist; "vistrel/s/pollers" with three levels is refused.
    if (l.size() < 4 || l[0] != root) return QStringLiteral("The topic is not a team's.");
    if (const QString e = checkSite(l[1]); !e.isEmpty()) return e;
    // Fields are filled into a local and copied out only at the end, so a failure partway leaves
    // the caller's out as it was.
    parsed p;
    p.site = l[1];
    const QString& section = l[2];
    const qsizetype n = l.size();
    // Writes into only after the name passes, and returns the check's message so each caller can
    // pass it straight back.
    const auto user = [&](qsizetype at, QString& into) {
        if (const QString e = checkUser(l[at]); !e.isEmpty()) return e;
        into = l[at];
        return QString();
    };
    const auto host = [&](qsizetype at) {
        if (const QString e = checkHost(l[at]); !e.isEmpty()) return e;
        p.host = l[at];
        return QString();
    };
    const QString notOurs = QStringLiteral("The topic is not one a team uses.");
    QString e;
    if (section == pollersLevel) {
        // The poller level is checked before the tail is matched, so a bad poller name is reported
        // even when the rest of the topic fits no form.
        if (e = user(3, p.poller); !e.isEmpty()) return e;
        if (n == 4) {
            p.what = kind::presence;
        } else if (n == 5 && l[4] == rosterLevel) {
            p.what = kind::roster;
        } else if (n == 5 && l[4] == eventsLevel) {
            p.what = kind::events;
        } else if (n == 7 && l[4] == roomsLevel && l[6] == stateLevel) {
            if (e = host(5); !e.isEmpty()) return e;
            p.what = kind::roomState;
        } else if (n == 7 && l[4] == outcomeLevel) {
            if (e = user(5, p.user); !e.isEmpty()) return e;
            if (e = host(6); !e.isEmpty()) return e;
            p.what = kind::outcome;
        } else if (n == 6 && l[4] == historyLevel) {
            if (e = user(5, p.user); !e.isEmpty()) return e;
            p.what = kind::closedEventsAnswer;
        } else {
            return notOurs;
        }
    } else if (section == commandsLevel && n == 6) {
        if (e = user(3, p.poller); !e.isEmpty()) return e;
        if (e = user(4, p.user); !e.isEmpty()) return e;
        if (e = host(5); !e.isEmpty()) return e;
        p.what = kind::command;
    } else if (section == historyLevel && n == 4) {
        if (e = user(3, p.user); !e.isEmpty()) return e;
        p.what = kind::closedEventsRequest;
    } else if (section == consolesLevel && n == 4) {
        if (e = user(3, p.user); !e.isEmpty()) return e;
        p.what = kind::console;
    } else {
        return notOurs;
    }
    // The only place out is written.
    out = p;
    return {};
}

} // namespace teamTopics
