// A message off the broker, as anyone allowed to publish on its topic may make it. Built
// once per decoder (TEAM_DECODER names it): whatever the input, no crash; a refusal has a
// reason; a message taken is made again by its encoder and read back the same. A room
// state's props are applied to a room that does not poll, and the room's state taken
// again is what a second copy takes unchanged.
#include "room/roomObj.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"

#include <QCoreApplication>
#include <QSet>

#include <cstdlib>

using namespace teamMessages;

namespace {

void check(bool cond)
{
    if (!cond) std::abort();
}

bool sameEvents(const QList<eventRecord>& a, const QList<eventRecord>& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].opened != b[i].opened || a[i].cleared != b[i].cleared ||
            a[i].host != b[i].host || a[i].roomName != b[i].roomName || a[i].kind != b[i].kind ||
            a[i].detail != b[i].detail)
            return false;
    return true;
}

// Decodes; a refusal must say why; a message taken must come back from its own encoding.
template <typename M, typename Same>
void roundTrip(const QByteArray& in, bool (*decode)(const QByteArray&, M&, QString&), QByteArray (*encode)(const M&),
               Same same, M* taken = nullptr)
{
    M out;
    QString error;
    if (!decode(in, out, error)) {
        check(!error.isEmpty());
        return;
    }
    check(error.isEmpty());
    M again;
    check(decode(encode(out), again, error));
    check(same(out, again));
    if (taken) *taken = std::move(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_teammessage";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
#if TEAM_DECODER == 1
    roomStateMsg state;
    roundTrip<roomStateMsg>(
        in, decodeRoomState, encodeRoomState,
        [](const roomStateMsg& a, const roomStateMsg& b) {
            return a.host == b.host && a.poller == b.poller && a.epoch == b.epoch && a.seq == b.seq &&
                   a.order == b.order && a.time == b.time && a.props == b.props && sameEvents(a.events, b.events);
        },
        &state);
    if (!state.host.isEmpty()) {
        const std::unique_ptr<roomObj> copy = roomObj::unpolled();
        check(copy->applyStateProps(state.props).isEmpty());
        const QJsonObject first = copy->stateProps();
        const std::unique_ptr<roomObj> second = roomObj::unpolled();
        check(second->applyStateProps(first).isEmpty());
        check(second->stateProps() == first);
    }
#elif TEAM_DECODER == 2
    roundTrip<commandMsg>(in, decodeCommand, encodeCommand, [](const commandMsg& a, const commandMsg& b) {
        return a.id == b.id && a.by == b.by && a.kind == b.kind && a.code == b.code && a.text == b.text &&
               a.user == b.user && a.password == b.password && a.sealed == b.sealed &&
               a.file.has_value() == b.file.has_value() &&
               (!a.file || (a.file->name == b.file->name && a.file->bytes == b.file->bytes));
    });
#elif TEAM_DECODER == 3
    roundTrip<outcomeMsg>(in, decodeOutcome, encodeOutcome, [](const outcomeMsg& a, const outcomeMsg& b) {
        return a.id == b.id && a.state == b.state && a.text == b.text &&
               (a.state != outcomeState::progress || a.percent == b.percent);
    });
#elif TEAM_DECODER == 4
    roundTrip<eventMsg>(in, decodeEvent, encodeEvent, [](const eventMsg& a, const eventMsg& b) {
        return a.poller == b.poller && sameEvents({a.event}, {b.event});
    });
#elif TEAM_DECODER == 5
    roundTrip<presenceMsg>(in, decodePresence, encodePresence, [](const presenceMsg& a, const presenceMsg& b) {
        return a.online == b.online && a.rooms == b.rooms && a.since == b.since && a.key == b.key && a.epoch == b.epoch;
    });
#elif TEAM_DECODER == 6
    // The first byte picks the request or the answer.
    if (in.isEmpty()) return 0;
    if (in[0] & 1)
        roundTrip<closedEventsRequestMsg>(in.mid(1), decodeClosedEventsRequest, encodeClosedEventsRequest,
                                          [](const closedEventsRequestMsg& a, const closedEventsRequestMsg& b) {
                                              return a.id == b.id && a.days == b.days;
                                          });
    else
        roundTrip<closedEventsAnswerMsg>(in.mid(1), decodeClosedEventsAnswer, encodeClosedEventsAnswer,
                                         [](const closedEventsAnswerMsg& a, const closedEventsAnswerMsg& b) {
                                             return a.id == b.id && a.poller == b.poller &&
                                                    sameEvents(a.events, b.events);
                                         });
#elif TEAM_DECODER == 7
    roundTrip<rosterMsg>(in, decodeRoster, encodeRoster,
                         [](const rosterMsg& a, const rosterMsg& b) { return a.hosts == b.hosts; });
    rosterMsg r;
    QString why;
    if (decodeRoster(in, r, why)) {
        check(r.hosts.size() <= maxRosterHosts &&
              QSet<QString>(r.hosts.begin(), r.hosts.end()).size() == r.hosts.size());
        for (const QString& h : std::as_const(r.hosts)) check(teamTopics::checkHost(h).isEmpty());
    }
#else
#error "TEAM_DECODER names no decoder"
#endif
    return 0;
}
