#!/bin/bash
# What an entry killed at its time limit leaves behind: runs a suite that starts PostgreSQL
# servers through tests/support/ownNamespaces.sh as ctest does, kills what ctest started
# (SIGKILL, the worst case) once a server is up, and fails when any process the suite
# started is still running afterwards or the suite left anything in the temporary directory.
#
#   killedEntryTest.sh WRAPPER SUITE [ARGS...]
# Run in an entry of its own (so its process list and /tmp hold nothing else).
set -u
wrapper=$1
shift
before=$(ls -A /tmp)

bash "$wrapper" "$@" >/tmp/.killed-entry.log 2>&1 &
entry=$!
servers=""
for _ in $(seq 600); do
  # The server proper (pg_ctl's "postgres -D"), not initdb's bootstrap run.
  servers=$(pgrep -f "bin/postgres -D" | tr '\n' ' ')
  [ -n "$servers" ] && break
  kill -0 $entry 2>/dev/null || break
  sleep 0.1
done
if [ -z "$servers" ]; then
  echo "killedEntry: the suite never started a PostgreSQL server:"
  tail -n 30 /tmp/.killed-entry.log
  exit 1
fi
echo "killedEntry: killing the entry (pid $entry) with PostgreSQL running (pids $servers)"
kill -KILL $entry
wait $entry 2>/dev/null

# The kernel ends a process namespace's processes when its first one dies; give it a moment.
left=""
for _ in $(seq 100); do
  left=$( (pgrep -f "bin/postgres"; pgrep -f "^$1") | sort -u | tr '\n' ' ')
  [ -z "${left// /}" ] && break
  sleep 0.1
done
status=0
if [ -n "${left// /}" ]; then
  echo "killedEntry: still running after the entry was killed:"
  for pid in $left; do ps -o pid=,ppid=,args= -p "$pid"; done
  status=1
fi
after=$(ls -A /tmp | grep -vx '.killed-entry.log')
leftover=$(comm -13 <(echo "$before" | sort) <(echo "$after" | sort))
if [ -n "$leftover" ]; then
  echo "killedEntry: left in the temporary directory:" $leftover
  status=1
fi
[ $status = 0 ] && echo "killedEntry: nothing the killed entry started is left"
exit $status
