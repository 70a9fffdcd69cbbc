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
    case kind::roomState: return teamTopics::roomState(p.site, p.host);
    case kind::roomCmd: return teamTopics::roomCmd(p.site, p.host);
    case kind::roomOutcome: return teamTopics::roomOutcome(p.site, p.host);
    case kind::events: return teamTopics::events(p.site);
    case kind::poller: return teamTopics::poller(p.site, p.id);
    case kind::historyRequest: return teamTopics::historyRequest(p.site);
    case kind::historyReply: return teamTopics::historyReply(p.site, p.id);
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
        if (!teamTopics::checkSite(p.site).isEmpty() || !plain(p.site) || !plain(p.host) || !plain(p.id)) std::abort();
    } else if (!p.site.isEmpty() || !p.host.isEmpty() || !p.id.isEmpty()) {
        std::abort(); // a refused topic fills nothing
    }

    const bool host = teamTopics::checkHost(input).isEmpty(), id = teamTopics::checkId(input).isEmpty();
    if (teamTopics::roomCmd("site", input).isEmpty() == host) std::abort();
    if (teamTopics::historyReply("site", input).isEmpty() == id) std::abort();
    if (host) {
        teamTopics::parsed q;
        if (!teamTopics::parse(teamTopics::roomCmd("site", input), q).isEmpty() || q.host != input) std::abort();
    }
    if (id) {
        teamTopics::parsed q;
        if (!teamTopics::parse(teamTopics::historyReply("site", input), q).isEmpty() || q.id != input) std::abort();
    }
    return 0;
}
