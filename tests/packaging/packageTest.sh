#!/usr/bin/env bash
# The packages as an administrator meets them: built from this tree (tools/build-packages.sh,
# lintian included), their desktop entry and metainfo validated, installed on this machine
# with apt, every program's version the project's, the unit verified by systemd, the
# installed poller run as its service would run it (its user, its data folder, /etc/vistrel)
# against the simulator and a broker set up with the installed team tools, telling a notify
# socket it is ready, feeding its watchdog and reloading its list on SIGHUP with its broker
# session kept; then upgraded to a next version (its data kept), removed and purged: nothing is left but
# what the operator made.
#   packageTest.sh SOURCE_DIR ROOMSIM
# Needs root (apt, the service's user, port 80 of the simulated rooms) and a network
# namespace of its own (tests/support/ownNetwork.sh): the addresses below are fixed.
set -euo pipefail
src=$(cd "$1" && pwd)
roomsim=$2
out=${VISTREL_PACKAGE_DIR:-$src/build-packages}
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (apt-get install)"

mkdir -p "$out"
bash "$src/tools/build-packages.sh" > "$out/build.log" 2>&1 || { tail -50 "$out/build.log"; fail "the packages were not built"; }
# lintian's report, for the log of the run.
sed -n '/^lintian:/,$p' "$out/build.log"
version=$(sed -n 's/^project(Vistrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
packages=(vistrel vistrel-worker vistrel-poller vistrel-team-tools)
debs=()
for p in "${packages[@]}"; do
  d=$(ls "$out/${p}_${version}"*_*.deb) || fail "no package $p $version in $out"
  debs+=("$d")
done

work=$(mktemp -d)
chmod 711 "$work"
pids=()
installed=no
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null || true; done
  # A failed run leaves no package on the machine, nor the operator's files it made.
  if [ "$installed" = yes ]; then dpkg --purge "${packages[@]}" > /dev/null 2>&1 || true; fi
  rm -rf "$work" /etc/vistrel/rooms.mrl /etc/vistrel/poller.password /etc/vistrel/broker-ca.pem
  rmdir /etc/vistrel 2> /dev/null || true
}
trap cleanup EXIT
# The test's own operator files must not meet an earlier install.
if dpkg -s vistrel-poller > /dev/null 2>&1 || [ -e /etc/vistrel ] || [ -e /var/lib/vistrel-poller ]; then
  fail "vistrel-poller, /etc/vistrel or /var/lib/vistrel-poller is already on this machine"
fi

# The files as packaged, checked by the tools the desktops and software centres use.
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$work/root"; done
desktop-file-validate "$work/root/usr/share/applications/org.vistrel.Vistrel.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.vistrel.Vistrel.metainfo.xml" ||
  fail "the metainfo is not valid"
for size in 16 22 24 32 48 64 128 256; do
  [ "$(file -b "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/vistrel.png" | cut -d, -f2)" = " $size x $size" ] ||
    fail "no ${size}x${size} icon"
done

# Installed as an administrator installs them: apt resolves what they need.
installed=yes
(cd "$out" && apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${debs[@]/#$out/.}") > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }
[ "$(vistrel --version)" = "vistrel $version" ] || fail "vistrel --version: $(vistrel --version)"
[ "$(vistrel-poller --version)" = "vistrel-poller $version" ] || fail "vistrel-poller --version: $(vistrel-poller --version)"
[ "$(/usr/libexec/vistrel/netvoy --version)" = "netvoy $version" ] || fail "netvoy --version"
[ "$(vistrel-history-db --version)" = "vistrel-history-db $version" ] || fail "vistrel-history-db --version"
for tool in make-users make-certs make-database; do
  [ "$(vistrel-$tool --version)" = "$tool.sh $version" ] || fail "vistrel-$tool --version: $(vistrel-$tool --version)"
done
unit=/lib/systemd/system/vistrel-poller.service
[ -f "$unit" ] || unit=/usr/lib/systemd/system/vistrel-poller.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify found faults in the unit"
systemd-analyze security --offline=true "$unit" > "$work/security.txt" 2>&1 &&
  echo "package test: $(tail -1 "$work/security.txt")" || echo "package test: systemd-analyze security cannot run here"
id vistrel-poller > /dev/null 2>&1 || fail "no user vistrel-poller"
[ -f /etc/vistrel/poller.env ] || fail "no /etc/vistrel/poller.env"
dpkg-query -W -f='${Conffiles}\n' vistrel-poller | grep -q ' /etc/vistrel/poller.env ' ||
  fail "/etc/vistrel/poller.env is not a conffile"

# A team's broker set up with the installed tools, from the installed drop-in.
b=$work/broker
mkdir -p "$b/data"
chmod 711 "$b"
vistrel-make-certs "$b" 127.0.56.1 > /dev/null
printf '%s\n' poller-pw viewer-pw | vistrel-make-users "$b" poller:poller-p:campus viewer:bob > /dev/null
if id mosquitto > /dev/null 2>&1; then chown mosquitto "$b/data"; fi
{ printf 'persistence true\npersistence_location %s/data/\n' "$b"
  sed -e "s#/etc/mosquitto/vistrel#$b#; s#^listener 8883\$#listener 8883 127.0.56.1#" \
    /usr/share/vistrel-team-tools/mosquitto.conf
} > "$b/mosquitto.conf"
/usr/sbin/mosquitto -c "$b/mosquitto.conf" > "$b/log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q running "$b/log" && break; sleep 0.1; done
grep -q running "$b/log" || { cat "$b/log"; fail "the broker did not start"; }

# Three simulated rooms, and the operator's files: the list, the password, the broker's CA.
"$roomsim" --range 127.0.56.10,4,panel > "$work/roomsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q ready "$work/roomsim.out" && break; sleep 0.1; done
grep -q ready "$work/roomsim.out" || fail "the simulator did not start: $(cat "$work/roomsim.out")"
printf '127.0.56.10;0\r\n127.0.56.11;0\r\n127.0.56.12;0\r\n' > /etc/vistrel/rooms.mrl
install -m 0400 -o vistrel-poller -g vistrel-poller /dev/null /etc/vistrel/poller.password
echo poller-pw > /etc/vistrel/poller.password
install -m 0644 "$b/ca.crt" /etc/vistrel/broker-ca.pem

# The poller as its unit starts it: its user, its state folder as StateDirectory= makes it,
# a notify socket and a watchdog of 0.4 s.
python3 "$src/tests/packaging/notifyListener.py" "$work/notify" "$work/notify.log" &
pids+=($!)
for _ in $(seq 1 100); do grep -q listening "$work/notify.log" 2> /dev/null && break; sleep 0.1; done
install -d -m 0700 -o vistrel-poller -g vistrel-poller /var/lib/vistrel-poller
# Its standard error named as the journal's stream, as systemd names it: lines carry priorities.
: > "$work/poller.out"
setpriv --reuid=vistrel-poller --regid=vistrel-poller --init-groups -- env NOTIFY_SOCKET="$work/notify" WATCHDOG_USEC=400000 \
  JOURNAL_STREAM="$(stat -c %d:%i "$work/poller.out")" \
  /usr/bin/vistrel-poller /etc/vistrel/rooms.mrl --broker mqtts://127.0.56.1:8883 --site campus --user poller-p \
  --password-file /etc/vistrel/poller.password --ca-file /etc/vistrel/broker-ca.pem \
  --data-dir /var/lib/vistrel-poller >> "$work/poller.out" 2>&1 &
poller=$!
pids+=($poller)
waitfor() { # FILE PATTERN SECONDS: the pattern's lines in the file
  for _ in $(seq 1 $(($3 * 10))); do grep -q -- "$2" "$1" && return 0; sleep 0.1; done
  return 1
}
waitfor "$work/notify.log" READY=1 60 || fail "no READY=1: $(cat "$work/notify.log" "$work/poller.out")"
grep -q "READY=1 STATUS=3 rooms; broker" "$work/notify.log" || fail "READY=1 without the list: $(cat "$work/notify.log")"
mq=(--cafile "$b/ca.crt" -h 127.0.56.1 -p 8883 -V mqttv5 -u bob -P viewer-pw -I bob:)
states() { mosquitto_sub "${mq[@]}" -t "vistrel/campus/pollers/poller-p/rooms/+/state" -W 3 -F '%t %l' 2> /dev/null | sort -u || true; }
published() { # the rooms whose retained state is on the broker now
  states | awk '$2 > 0 { split($1, t, "/"); print t[6] }' | sort -u | tr '\n' ' '; }
for _ in $(seq 1 20); do [ "$(published)" = "127.0.56.10 127.0.56.11 127.0.56.12 " ] && break; done
[ "$(published)" = "127.0.56.10 127.0.56.11 127.0.56.12 " ] || fail "the rooms were not published: $(published)"
waitfor "$work/notify.log" "^WATCHDOG=1" 10 || fail "the watchdog is not fed"

# SIGHUP: a room out, another in, the settings read; the broker session stays.
printf '127.0.56.10;0\r\n127.0.56.11;0\r\n127.0.56.13;0\r\n' > /etc/vistrel/rooms.mrl
kill -HUP "$poller"
waitfor "$work/notify.log" "READY=1 STATUS=room list and settings read again: 3 rooms (1 added, 1 removed)" 30 ||
  fail "the reload did not end: $(cat "$work/notify.log" "$work/poller.out")"
grep -q "^RELOADING=1 MONOTONIC_USEC=[0-9]*$" "$work/notify.log" || fail "no RELOADING=1 before the reload"
for _ in $(seq 1 20); do [ "$(published)" = "127.0.56.10 127.0.56.11 127.0.56.13 " ] && break; done
[ "$(published)" = "127.0.56.10 127.0.56.11 127.0.56.13 " ] || fail "after the reload the broker holds: $(published)"
[ "$(grep -c "connected to mqtts" "$work/poller.out")" = 1 ] || fail "the reload dropped the broker session: $(cat "$work/poller.out")"
grep -q "^<6>vistrel-poller: ready: 3 rooms" "$work/poller.out" && grep -q "^<5>vistrel-poller: room list and settings read again" "$work/poller.out" ||
  fail "the journal does not get the lines' priorities: $(cat "$work/poller.out")"
[ "$(grep -c "New client connected .* as poller-p:vistrel-poller " "$b/log")" = 1 ] || fail "the poller connected again"
kill -TERM "$poller"
rc=0; wait "$poller" || rc=$?
[ "$rc" = 0 ] || fail "the poller's stop ended $rc: $(cat "$work/poller.out")"
grep -q "^STOPPING=1$" "$work/notify.log" || fail "no STOPPING=1"

# What the poller keeps outlives an upgrade: the same packages as the next version (their
# maintainer scripts run as for any upgrade), installed over these.
for f in sealing-key epoch published-rooms data/Vistrel/events.sqlite config/Vistrel/Vistrel.ini; do
  [ -e "/var/lib/vistrel-poller/$f" ] || fail "the poller kept no $f"
done
before=$(cd /var/lib/vistrel-poller && find . -type f ! -path './logs/*' -exec sha256sum {} + | sort)
next=$version+upgrade1
mkdir -p "$work/next"
for d in "${debs[@]}"; do
  rm -rf "$work/unpacked"
  dpkg-deb -R "$d" "$work/unpacked"
  sed -i -e "s/^Version: .*/Version: $next/" -e "s/(= $version)/(= $next)/g" "$work/unpacked/DEBIAN/control"
  dpkg-deb -b "$work/unpacked" "$work/next/" > /dev/null
done
(cd "$work/next" && apt-get -o DPkg::Lock::Timeout=600 install -y ./*.deb) > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "the upgrade failed"; }
[ "$(dpkg-query -W -f='${Version}' vistrel-poller)" = "$next" ] || fail "vistrel-poller was not upgraded"
[ "$(cd /var/lib/vistrel-poller && find . -type f ! -path './logs/*' -exec sha256sum {} + | sort)" = "$before" ] ||
  fail "the upgrade changed the poller's data"
id vistrel-poller > /dev/null 2>&1 || fail "the upgrade lost the user"

# Removed, the data stays; purged, all the packages made is gone and the operator's files stay.
apt-get -o DPkg::Lock::Timeout=600 remove -y "${packages[@]}" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove failed"; }
[ -e /var/lib/vistrel-poller/sealing-key ] || fail "removing the package took the poller's data"
dpkg --purge "${packages[@]}" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "dpkg --purge failed"; }
installed=no
left=$({ find /etc/vistrel /var/lib/vistrel-poller /usr/share/vistrel-team-tools /usr/libexec/vistrel \
  /usr/lib/*/vistrel /usr/share/doc/vistrel* 2> /dev/null || true; } | sort | tr '\n' ' ')
[ "$left" = "/etc/vistrel /etc/vistrel/broker-ca.pem /etc/vistrel/poller.password /etc/vistrel/rooms.mrl " ] ||
  fail "left after the purge: $left"
left=$({ find /etc/systemd /var/lib/systemd -name 'vistrel-poller*' 2> /dev/null || true; } | tr '\n' ' ')
[ -z "$left" ] || fail "systemd's links are left after the purge: $left"
for d in "${debs[@]}"; do
  dpkg-deb -c "$d" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | while read -r f; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after the purge"
  done
done
echo "package test: passed"
