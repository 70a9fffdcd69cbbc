#pragma once
// The topics a team's pollers and consoles share on the broker, and the names that go into
// them. Every name is checked before it becomes part of a topic: a name with a '/', a
// wildcard, a NUL or any character outside its set would reach other rooms' or sites'
// topics, so it is refused with a clear reason and never put in a topic.
//
// Who wrote a message is what its topic says, never what its payload claims: the broker's
// ACL lets each user write only under its own name (tools/team/roles.acl), so the POLLER
// and USER levels below are the broker's authenticated user names.
//
//   vistrel/SITE/pollers/POLLER                    a poller's presence (retained, last will)
//   vistrel/SITE/pollers/POLLER/roster             the hosts POLLER serves (retained)
//   vistrel/SITE/pollers/POLLER/rooms/HOST/state   a room's state (retained; empty: the room left)
//   vistrel/SITE/pollers/POLLER/events             events opened and cleared
//   vistrel/SITE/pollers/POLLER/outcome/USER/HOST  POLLER's answers to USER's commands
//   vistrel/SITE/pollers/POLLER/history/USER       the closed events of the days before, for USER
//   vistrel/SITE/commands/POLLER/USER/HOST         a command of USER for POLLER's room
//   vistrel/SITE/history/USER                      USER asks the pollers for closed events
//   vistrel/SITE/consoles/USER                     a console's presence (retained)
//
// SITE: 1 to 64 of A-Z a-z 0-9 . _ - ; POLLER and USER (broker user names): 1 to 64 of those
// and '@'; HOST: 1 to 253 of A-Z a-z 0-9 . _ - and ':'.
#include <QString>
#include <QStringList>

namespace teamTopics {

enum class kind {
    presence,
    roster,
    roomState,
    events,
    outcome,
    closedEventsAnswer,
    command,
    closedEventsRequest,
    console
};

// "" when the name may be used, else why not.
QString checkSite(const QString& site);
QString checkHost(const QString& host);
QString checkUser(const QString& user); // a broker user: a poller's id, an operator's name
QString checkId(const QString& id);     // an id a message carries (a console's)

// The topics. Each returns "" when a name in it does not pass its check (check first to
// tell the user why).
QString presence(const QString& site, const QString& poller);
QString roster(const QString& site, const QString& poller);
QString roomState(const QString& site, const QString& poller, const QString& host);
QString events(const QString& site, const QString& poller);
QString outcome(const QString& site, const QString& poller, const QString& user, const QString& host);
QString closedEventsAnswer(const QString& site, const QString& poller, const QString& user);
QString command(const QString& site, const QString& poller, const QString& user, const QString& host);
QString closedEventsRequest(const QString& site, const QString& user);
QString console(const QString& site, const QString& user);

// Subscription patterns. A console's: every poller's presence, roster, room states and
// events of the site, the outcomes of and answers to its own user, every console's
// presence (each within one line of the ACL, so the broker grants it as a whole). A
// poller's: the commands for it, every closed-events request of the site, every poller's
// presence (a poller of the database's list learns there who else reaches it).
QStringList consoleSubscriptions(const QString& site, const QString& user);
QString allRoomStates(const QString& site); // every poller's room states
QString allPresences(const QString& site);  // every poller's presence
QString commandsFor(const QString& site, const QString& poller);
QString closedEventsRequests(const QString& site);
QString wholeSite(const QString& site);

// An incoming topic taken apart; parse returns "" and fills it only for a topic of exactly
// one of the forms above with names that pass their checks.
struct parsed {
    kind what = kind::presence;
    QString site;
    QString poller; // the poller's topics and commands
    QString user;   // outcomes, history, commands, consoles
    QString host;   // room states, outcomes, commands
};
QString parse(const QString& topic, parsed& out);

} // namespace teamTopics
