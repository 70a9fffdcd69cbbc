#pragma once
// The topics a team's pollers and consoles share on the broker, and the names that go into
// them. Every name is checked before it becomes part of a topic: a name with a '/', a
// wildcard, a NUL or any character outside its set would reach other rooms' or sites'
// topics, so it is refused with a clear reason and never put in a topic.
//
//   vistrel/SITE/rooms/HOST/state            a room's state (retained; empty: the room left)
//   vistrel/SITE/rooms/HOST/cmd              a command for the room's poller
//   vistrel/SITE/rooms/HOST/outcome          the poller's answers to a command
//   vistrel/SITE/events                      events opened and cleared
//   vistrel/SITE/pollers/ID                  a poller's presence (retained)
//   vistrel/SITE/history/request             a console asks for closed events
//   vistrel/SITE/history/reply/CONSOLEID     the answers, to that console only
//   vistrel/SITE/consoles/USER               a console's presence (retained, with a will)
//
// SITE, ID and CONSOLEID: 1 to 64 of A-Z a-z 0-9 . _ - ; HOST: 1 to 253 of those and ':'.
#include <QString>

namespace teamTopics {

enum class kind { roomState, roomCmd, roomOutcome, events, poller, historyRequest, historyReply, console };

// "" when the name may be used, else why not.
QString checkSite(const QString& site);
QString checkHost(const QString& host);
QString checkId(const QString& id); // a poller's or a console's

// The topics. Each returns "" when a name in it does not pass its check (check first to
// tell the user why).
QString roomState(const QString& site, const QString& host);
QString roomCmd(const QString& site, const QString& host);
QString roomOutcome(const QString& site, const QString& host);
QString events(const QString& site);
QString poller(const QString& site, const QString& id);
QString historyRequest(const QString& site);
QString historyReply(const QString& site, const QString& consoleId);
QString console(const QString& site, const QString& user);

// Subscription patterns of a site: one kind of room topic for every room, every poller's
// presence, everything of the site.
QString allRooms(const QString& site, kind roomKind); // roomState, roomCmd or roomOutcome
QString allPollers(const QString& site);
QString allConsoles(const QString& site);
QString wholeSite(const QString& site);

// An incoming topic taken apart; parse returns "" and fills it only for a topic of exactly
// one of the forms above with names that pass their checks.
struct parsed {
    kind what = kind::events;
    QString site;
    QString host; // room topics
    QString id;   // poller presence: the poller's; history reply: the console's; console: its user
};
QString parse(const QString& topic, parsed& out);

} // namespace teamTopics
