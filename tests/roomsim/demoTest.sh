#!/usr/bin/env bash
# The demo of the README as a user starts it (tools/run-demo.sh under Xvfb), in a folder of its
# own beside the built programs: its settings are the ones the program reads, so every
# room's log lands in the demo's log folder and none in a documents folder; the rooms it
# sets up go wrong as it says; its maker's repository is served; and it leaves a screenshot.
#   demoTest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build/bin" "$work/bin"
env -u DISPLAY bash "$src/tools/run-demo.sh" "$work" --seconds 6 --screenshot "$work/shot.png" >"$work/run.log" 2>&1 || {
  cat "$work/run.log"; exit 1; }
fail() { echo "demo test: $*"; exit 1; }
demo=$work/demo
[ -s "$work/shot.png" ] || fail "no screenshot"
grep -qxF '[%General]' "$demo/config/Vistrel/Vistrel.ini" || fail "no [%General] section"
for a in 11 12 13 14 21 22 23 24 31 32 33 34; do
  grep -q "START MONITORING" "$demo/logs/127.0.9.$a.log" 2>/dev/null || fail "no log of 127.0.9.$a in the demo's log folder"
done
if find "$demo/home" -name '*.log' | grep -q .; then fail "logs in the documents folder: $(find "$demo/home" -name '*.log' | head -3)"; fi
# Every command the demo gave the simulator was taken.
if grep -q '^error' "$demo/roomsim.out"; then fail "the simulator refused: $(grep '^error' "$demo/roomsim.out")"; fi
grep -q 'roomHttpStatus=1(HTTPCantFindInfoPage)' "$demo/logs/127.0.9.24.log" || fail "127.0.9.24 does not ask for an update"
grep -q 'roomHttpStatus=14(HTTPIsNetworkError)' "$demo/logs/127.0.9.34.log" || fail "127.0.9.34 is not switched off"
grep -q 'server started' "$demo/lighttpd.log" 2>/dev/null || fail "the demo's repository was not served: $(cat "$demo/lighttpd.out" 2>/dev/null)"
echo "demo test: passed"
