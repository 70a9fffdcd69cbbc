#pragma once
// team_bench --failover [rooms] [pollers] [return moves]: a site's list of 10,000 (or as many
// as asked) simulated rooms in a private PostgreSQL (bench/history/benchDatabase.h), shared
// by 4 (or as many as asked) real pollers taking their rooms from it, with a local mosquitto;
// the site's failover delay the least (10 s). What a console would hear is heard on the
// broker as an operator of the site:
//   - the cold start: the pollers started together, until every room is assigned, balanced
//     and heard, and in how many rounds the rooms were given (one: nobody took them all);
//   - failover: one poller killed (kill -9); from the kill to every one of its rooms current
//     again (a state from another poller), and the states heard from the killed one after it
//     (double-serves; goal: none); the polls its rooms missed meanwhile (one a refresh
//     interval, 1 s, until each room's first state from another), in all and beyond the
//     failover delay (polls lost);
//   - a room added to the list (an operator's INSERT), until its first state (p50, p99 of 20;
//     goal p99 < 5 s);
//   - the return: the killed poller started again; from its start to a balanced site, and
//     the rooms that moved back (at `return moves` per 5 s round, 250 by default; the site's
//     own default is 20);
//   - the same poller then stopped as the service manager stops it (SIGTERM): its rooms
//     handed over as it stops, measured as the kill is.
// Run it in a network namespace of its own (as root: the rooms are on port 80).
int failoverFigureMain(int rooms, int pollers, int returnMoves);
