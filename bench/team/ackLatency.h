#pragma once
// team_bench --acks [samples] [standing]: how long a team's acknowledgement takes from the operator's
// console to another's. A private PostgreSQL made as tools/team/make-database.sh makes it
// (durable, bench/history/benchDatabase.h), a poller's open events in it; two consoles'
// event centers, each with its records of the team's database (pgTeamRecords) as a
// console's window has them, one with an operator's login and one with a viewer's, both
// told the same events. Each sample acknowledges one event on the first and times it until
// the second shows it acknowledged (its commit, the notification, the second's read and
// its list), with `standing` acknowledgements of other events held meanwhile (every
// change makes each console read the site's whole set again). Then as many maintenance
// windows, each on one event's room: kept on the first until in force on the second (its
// commit, the notification, the second's read and its rule), then removed before the next.
// Run it in a network namespace of its own: the server listens on a fixed
// loopback address.
#include <QString>

struct ackLatency {
    int samples = 0;
    double p50 = 0, p99 = 0, max = 0;    // ms
    double removeP99 = 0;                // ms, the removals of the same
    double windowP50 = 0, windowP99 = 0; // ms, a maintenance window kept until in force on the other
    QString error;                       // "" when measured
};

ackLatency measureAckLatency(int samples, int standing);
// The mode's entry: prints the figures, 0 when measured.
int ackLatencyMain(int samples, int standing);
