// Topics as they come from the broker, on any bytes: no crash; a topic taken apart is
// exactly the one the builders make from its parts, and its names pass their checks (so
// none holds a level separator or a wildcard). The input as a name: it goes into a topic
// only when its check passes, and that topic is taken apart into the same name.
#include "team/teamTopics.h"

#include <cstdlib>

namespace {

QString rebuild(const teamTopics::parsed& p)
{
    using teamTopics::kind;
    switch (p.what) {
    case kind::presence: return teamTopics::presence(p.site, p.poller);
    case kind::roster: return teamTopics::roster(p.site, p.poller);
    case kind::roomState: return teamTopics::roomState(p.site, p.poller, p.host);
    case kind::events: return teamTopics::events(p.site, p.poller);
    case kind::outcome: return teamTopics::outcome(p.site, p.poller, p.user, p.host);
    case kind::closedEventsAnswer: return teamTopics::closedEventsAnswer(p.site, p.poller, p.user);
    case kind::command: return teamTopics::command(p.site, p.poller, p.user, p.host);
    case kind::closedEventsRequest: return teamTopics::closedEventsRequest(p.site, p.user);
    case kind::console: return teamTopics::console(p.site, p.user);
    }
    return {};
}

bool plain(const QString& name)
{
    for (QChar c : name)
        if (c.unicode() > 0x7e || c.unicode() < 0x21 || c == QLatin1Char('/') || c == QLatin1Char('+') ||
            c == QLatin1Char('#'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    teamTopics::parsed p;
    if (teamTopics::parse(input, p).isEmpty()) {
        if (rebuild(p) != input) std::abort();
        if (!teamTopics::checkSite(p.site).isEmpty() || !plain(p.site) || !plain(p.host) || !plain(p.poller) ||
            !plain(p.user))
            std::abort();
    } else if (!p.site.isEmpty() || !p.host.isEmpty() || !p.poller.isEmpty() || !p.user.isEmpty()) {
        std::abort(); // a refused topic fills nothing
    }

    // The input as each name of a topic: the topic is made only when its check passes, and
    // taken apart into the same name.
    const bool host = teamTopics::checkHost(input).isEmpty(), user = teamTopics::checkUser(input).isEmpty();
    const QString asHost = teamTopics::command("site", "p", "u", input);
    const QString asPoller = teamTopics::command("site", input, "u", "h");
    const QString asUser = teamTopics::outcome("site", "p", input, "h");
    if (asHost.isEmpty() == host || asPoller.isEmpty() == user || asUser.isEmpty() == user) std::abort();
    teamTopics::parsed q;
    if (host && (!teamTopics::parse(asHost, q).isEmpty() || q.host != input)) std::abort();
    if (user && (!teamTopics::parse(asPoller, q).isEmpty() || q.poller != input)) std::abort();
    if (user && (!teamTopics::parse(asUser, q).isEmpty() || q.user != input)) std::abort();
    return 0;
}
