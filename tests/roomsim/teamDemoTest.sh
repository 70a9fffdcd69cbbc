#!/usr/bin/env bash
# The team set-up of docs/team-admin.md as a user follows it. First the broker files alone: the example
# configuration (tools/team/mosquitto.conf) with the certificates and users its scripts
# make, where an operator's command passes, a viewer's is refused ("not authorised") and a
# wrong password is turned away, and a retained state outlives a restart. Then the team
# demo (tools/run-demo.sh --team under Xvfb): a broker, the history database with a week
# of generated history, a poller on the demo rooms writing to it and a console connected to
# the broker, which opens History... on a room and leaves a screenshot.
#   teamDemoTest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
broker=""
trap 'if [ -n "$broker" ]; then kill "$broker" 2>/dev/null || true; wait "$broker" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() { echo "team demo test: $*"; exit 1; }

# The broker files, on 127.0.9.2 (the demo's addresses, so never at the same time as it).
b=$work/broker
mkdir -p "$b/data"
chmod 711 "$work" "$b"
bash "$src/tools/team/make-certs.sh" "$b" 127.0.9.2 > /dev/null
printf '%s\n' poller-pw 'operator pw:with colon' viewer-pw |
  bash "$src/tools/team/make-users.sh" "$b" poller:poller-a operator:alice viewer:bob > /dev/null
for f in passwd acl server.key ca.key; do
  [ "$(stat -c %a "$b/$f")" = 600 ] || fail "$f is not private: $(stat -c %a "$b/$f")"
done
grep -q 'operator pw' "$b/passwd" && fail "a password stands in the password file in the clear"
if [ "$(id -u)" -eq 0 ] && id mosquitto > /dev/null 2>&1; then chown mosquitto "$b/data"; fi
# Started alone, the drop-in needs the persistence Debian's main file would give it.
{ printf 'persistence true\npersistence_location %s/data/\n' "$b"
  sed -e "s#/etc/mosquitto/vistrel#$b#; s#^listener 8883\$#listener 8883 127.0.9.2#" \
    -e "s#^plugin /usr/lib/vistrel-team-tools/#plugin $build/lib/#" "$src/tools/team/mosquitto.conf"
} > "$b/mosquitto.conf"
start_broker() {
  # Emptied here, not by the background start's redirection: the wait below must not read
  # the last start's "running" before this start has even begun.
  : > "$b/log"
  mosquitto -c "$b/mosquitto.conf" >> "$b/log" 2>&1 &
  broker=$!
  for _ in $(seq 1 100); do grep -q running "$b/log" && return 0; sleep 0.1; done
  cat "$b/log"; fail "the example broker did not start"
}
start_broker
mq=(--cafile "$b/ca.crt" -h 127.0.9.2 -p 8883 -V mqttv5 -q 1)
# The broker's answer to a QoS 1 publish (MQTT 5 PUBACK reason code), as mosquitto_pub reports it.
puback() { mosquitto_pub "${mq[@]}" -d "$@" 2>&1 | sed -n 's/.*received PUBACK (Mid: [0-9]*, RC:\([0-9]*\)).*/\1/p'; }
[ "$(puback -u alice -P 'operator pw:with colon' -I alice: -t vistrel/s/commands/-/alice/- -m '{}')" = 16 ] ||
  fail "the operator's command was not taken"
[ "$(puback -u bob -P viewer-pw -I bob: -t vistrel/s/commands/-/bob/- -m '{}')" = 135 ] ||
  fail "the viewer's command was not refused"
rc=0; mosquitto_pub "${mq[@]}" -u alice -P wrong -I alice: -t vistrel/s/commands/-/alice/- -m '{}' 2> /dev/null || rc=$?
[ "$rc" -ne 0 ] || fail "a wrong password was let in"
[ "$(puback -u poller-a -P poller-pw -I poller-a: -r -t vistrel/s/pollers/poller-a/rooms/h/state -m kept)" = 16 ] || fail "the poller's state was not taken"
kill "$broker"; wait "$broker" || true; broker=""
start_broker
[ "$(mosquitto_sub "${mq[@]}" -u bob -P viewer-pw -I bob: -t vistrel/s/pollers/+/rooms/+/state -C 1 -W 5)" = kept ] ||
  fail "the retained state did not outlive the restart"
kill "$broker"; wait "$broker" || true; broker=""

# The team demo.
ln -s "$build/bin" "$work/bin"
env -u DISPLAY bash "$src/tools/run-demo.sh" "$work" --team --seconds 8 --screenshot "$work/shot.png" \
  > "$work/run.log" 2>&1 || { cat "$work/run.log"; fail "the team demo failed"; }
demo=$work/demo
[ -s "$work/shot.png" ] || fail "no screenshot"
grep -q "u'demo-poller'" "$demo/mosquitto.out" || fail "the poller did not log in: $(cat "$demo/poller.out")"
grep -q "u'demo-operator'" "$demo/mosquitto.out" || fail "the console did not log in with its certificate"
grep -q " as demo-operator (" "$demo/mosquitto.out" ||
  fail "the console's certificate login did not take its certificate's name as its client id"
grep -q "^7 days of 12 rooms' history written" "$demo/history-demo.out" ||
  fail "the demo's history did not reach the database: $(cat "$demo/history-demo.out")"
grep -q "history database: writing" "$demo/poller.out" || fail "the poller did not write to the database: $(cat "$demo/poller.out")"
grep -q "^run-demo.sh: History of .* is open" "$work/run.log" ||
  fail "the console opened no history window from the team's database: $(cat "$work/run.log")"
echo "team demo test: passed"
