#!/usr/bin/env bash
# Starts the device simulator with a demo set of rooms of both kinds on loopback addresses
# (127.0.9.x, port 80: run as root), writes a demo room list and opens it in vistrel.
# Some rooms are faulty on purpose, so that every state of the Info column shows: one
# silent, one slow, one asking for credentials (user "admin", password "demo"), one
# switched off, a room controller whose security button was pressed (only the controller's
# status page carries alerts) and one too old to be monitored (it needs an update). The
# maker's repository of the demo (127.0.9.1) holds newer firmware than the rooms run, so
# updates are known for the panels, their network interfaces and the controllers.
# Without a display the program runs under Xvfb; after the rooms have polled a screenshot
# of the screen is saved and its path printed, and the program is ended.
# With --team the same rooms are watched as a team does: a broker (Mosquitto, as
# tools/team/mosquitto.conf sets one up, TLS on 127.0.9.1:8883) with a throw-away CA,
# certificates and users in a temporary folder, a poller (vistrel-poller) on the demo list
# and the program as a console connected to the broker (File > Connect to Team...) as an
# operator who logs in with a client certificate. Beside the broker a private PostgreSQL
# (initdb in the temporary folder, TLS on 127.0.9.1:5432 with the broker's certificate,
# the database made by tools/team/make-database.sh) keeps the team's history: a week of
# generated history of the demo's rooms is written to it first (vistrel-history-demo, as a
# poller writes), the poller writes what it records with --history-db, and the console,
# given the database with --history-db when it takes it, opens History... on a room.
#   run-demo.sh BUILD_DIR [--team] [--seconds N] [--screenshot FILE]
set -euo pipefail
build=$(cd "${1:?usage: run-demo.sh BUILD_DIR [--team] [--seconds N] [--screenshot FILE]}" && pwd)
shift
bin="$build/bin"
seconds=8
shot=""
inner=""
team=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --screenshot) shot=$2; shift 2 ;;
    --grab-on-this-display) inner=1; shift ;;
    --team) team=1; shift ;;
    *) echo "run-demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# The database server's programs run as its owner: the postgres user when started as root.
as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The console connects as its operator would: File > Connect to Team..., and OK on the
# dialog, which shows the connection the settings keep.
connect_console() {
  # A busy machine may take a while to show a window: wait as long as the program lives,
  # up to a minute, and say which step did not come.
  local win="" dialog=""
  for _ in $(seq 1 600); do
    kill -0 "$1" 2> /dev/null || { echo "run-demo.sh: the console ended before its window showed" >&2; return 1; }
    win=$(xdotool search --onlyvisible --pid "$1" --name '^Vistrel' 2> /dev/null | head -1) || true
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "run-demo.sh: the console's window did not show" >&2; return 1; }
  xdotool windowfocus --sync "$win" key --clearmodifiers alt+f t
  for _ in $(seq 1 600); do
    dialog=$(xdotool search --onlyvisible --name '^Connect to Team$' 2> /dev/null | head -1) || true
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { echo "run-demo.sh: the Connect to Team dialog did not show" >&2; return 1; }
  xdotool windowfocus --sync "$dialog" key --clearmodifiers Return
}

# The console reads the team's history database named by its connection file.
console_args() {
  if [ -n "${VISTREL_DEMO_HISTORY_DB:-}" ]; then
    printf '%s\n' --history-db "$VISTREL_DEMO_HISTORY_DB"
  fi
}

# History... on the first room of the list once the poller's rooms show: the room's
# history from the team's database. The rooms come with the team's states, later on a busy
# machine: the click and the menu are tried again until the window shows (as long as the
# program lives, up to a minute), never after a fixed wait alone.
open_history() {
  [ -n "$(console_args)" ] || return 0
  local win shown=""
  win=$(xdotool search --onlyvisible --pid "$1" --name '^Vistrel' 2> /dev/null | head -1) || true
  [ -n "$win" ] || return 0
  for _ in $(seq 1 20); do
    kill -0 "$1" 2> /dev/null || break
    # A click on the grid's first row (below the menu, the tool bar and the header) selects
    # it; Escape first closes the menu a try on a list still empty left open.
    xdotool windowfocus --sync "$win" key --clearmodifiers Escape mousemove --window "$win" 60 88 click 1 \
      key --clearmodifiers Home alt+v h
    for _ in $(seq 1 30); do
      shown=$(xdotool search --onlyvisible --name '^History of ' 2> /dev/null | head -1) || true
      [ -n "$shown" ] && break 2
      sleep 0.1
    done
  done
  if [ -n "$shown" ]; then echo "run-demo.sh: $(xdotool getwindowname "$shown") is open"
  else echo "run-demo.sh: no history window opened"; fi
}

# Run on the display in force, keep a picture after the rooms have polled, end the program.
run_and_grab() {
  local args=()
  mapfile -t args < <(console_args)
  if [ -n "$team" ]; then "$bin/vistrel" "${args[@]}" & else "$bin/vistrel" "$build/demo/demo.mrl" & fi
  local app=$!
  if [ -n "$team" ]; then connect_console "$app" && open_history "$app"; fi
  sleep "$seconds"
  "$bin/vistrel_screengrab" "$shot"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}
if [ -n "$inner" ]; then
  # On the virtual display the program draws there, whatever the caller's platform was
  # (the test command runs everything else offscreen).
  export QT_QPA_PLATFORM=xcb
  run_and_grab
  exit 0
fi

# The demo keeps its own settings, logs and room list, apart from the user's (a console's
# apart from the desktop demo's, so that neither finds the other's mode at start).
demo="$build/demo"
if [ -n "$team" ]; then
  mkdir -p "$demo"
  team_home="$demo/team"
  mkdir -p "$team_home/config" "$team_home/data" "$team_home/runtime" "$team_home/home"
  chmod 700 "$team_home/runtime"
fi
mkdir -p "$demo/config" "$demo/data" "$demo/runtime" "$demo/home"
chmod 700 "$demo/runtime"
export XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_RUNTIME_DIR="$demo/runtime" HOME="$demo/home"
if [ -n "$team" ]; then
  export XDG_CONFIG_HOME="$team_home/config" XDG_DATA_HOME="$team_home/data" XDG_RUNTIME_DIR="$team_home/runtime" \
    HOME="$team_home/home"
fi

cat > "$demo/rooms.txt" <<'ROOMS'
# address,kind[,auth,user,password]
127.0.9.11,panel
127.0.9.12,panel
127.0.9.13,panel
127.0.9.14,panel
127.0.9.21,controller
127.0.9.22,controller
127.0.9.23,controller
127.0.9.24,controller
127.0.9.31,controller,digest,admin,demo
127.0.9.32,panel
127.0.9.33,controller
127.0.9.34,panel
ROOMS
: > "$demo/demo.mrl"
for a in 11 12 13 14 21 22 23 24 31 32 33 34; do printf '127.0.9.%s;2\r\n' "$a" >> "$demo/demo.mrl"; done
# Logging levels and log folder of the demo list. The program keeps its "General" keys in
# the section "[%General]" ("[General]" would be read as keys outside any section). A file
# from an earlier run keeps what the operator changed (column widths and the like) as long
# as it points the logs at the demo's folder; otherwise it is written afresh.
mkdir -p "$demo/logs"
cfg="$XDG_CONFIG_HOME/Vistrel"
mkdir -p "$cfg"
ini="$cfg/Vistrel.ini"
if ! { [ -f "$ini" ] && grep -qxF '[%General]' "$ini" && grep -qxF "LogPath=$demo/logs" "$ini"; }; then
  printf '[%%General]\nLogPath=%s\nTCPRefreshInt=1\nTCPTimeoutInt=2\n\n[Geometry]\nWidth=27000\nHeight=12000\n' \
    "$demo/logs" > "$ini"
fi
# A window of the earlier demo size keeps the Info texts cut: it takes the present one.
sed -i 's/^Width=19500$/Width=27000/; s/^Height=7500$/Height=12000/' "$ini"
# The demo opens with the event list under the grid (View > Events).
grep -qxF '[Alerts]' "$ini" || printf '\n[Alerts]\nEventList=True\n' >> "$ini"

# The maker's repository of the demo, served on 127.0.9.1 (Help > Check For Updates): newer
# firmware than the simulated devices report for the panel (01.03), its network interface
# (01.42) and the room controller (02.10). The demo's local tree starts with what a check of
# it brings, so the version cells of those rooms are red and the Update filter keeps them.
repo="$demo/repository"
files="$demo/files"
grep -qxF '[Startup]' "$ini" ||
  printf '\n[Startup]\nUpdateURL=127.0.9.1\nDefaultDirectory=%s/\n' "$files" >> "$ini"
repo_folder() { # web folder, then the files to list in its index page
  local folder="$repo/products/$1"; shift
  mkdir -p "$folder"
  { echo "<html><body><pre>"
    for f in "$@"; do
      printf '<a href="%s">%s</a>  14-Dec-2026 09:00  %sK\n' "$f" "$f" $(( ($(stat -c %s "$folder/$f") + 1023) / 1024 ))
    done
    echo "</pre></body></html>"; } > "$folder/index.html"
}
rm -rf "$repo"
mkdir -p "$repo/products/kelvora/firmware" "$repo/products/ostriknet/firmware" "$repo/products/tqx/firmware"
head -c 680 /dev/zero | tr '\0' '\132' > "$repo/products/kelvora/firmware/FW010110.fw"     # ten 68-byte records
head -c 2048 /dev/zero | tr '\0' '\117' > "$repo/products/ostriknet/firmware/FW020150.fw"
printf '<html>TQX 02.20</html>' > "$demo/index.htm"
rm -f "$repo/products/tqx/firmware/WV080220.zip"
(cd "$demo" && zip -q "$repo/products/tqx/firmware/WV080220.zip" index.htm)
repo_folder kelvora/firmware FW010110.fw
repo_folder ostriknet/firmware FW020150.fw
repo_folder tqx/firmware WV080220.zip
repo_folder appfiles
for f in kelvora/firmware/FW010110.fw ostriknet/firmware/FW020150.fw tqx/firmware/WV080220.zip; do
  mkdir -p "$files/$(dirname "$f")"
  [ -e "$files/$f" ] || cp "$repo/products/$f" "$files/$f"
done
cat > "$demo/lighttpd.conf" <<CONF
server.document-root = "$repo"
server.bind = "127.0.9.1"
server.port = 80
server.errorlog = "$demo/lighttpd.log"
mimetype.assign = (".html" => "text/html", "" => "application/octet-stream")
index-file.names = ("index.html")
CONF

sim_in="$demo/roomsim.in"
rm -f "$sim_in"; mkfifo "$sim_in"
"$bin/roomsim" --config "$demo/rooms.txt" --commands --exit-with-parent --warmup 3000 --cooldown 2000 \
  < "$sim_in" > "$demo/roomsim.out" 2>&1 &
sim=$!
exec 7> "$sim_in"
web=""
broker=""
poller=""
database=""
cleanup() {
  for p in "$poller" "$broker" "$web"; do
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
  done
  if [ -n "$database" ]; then as_postgres "$database/pg_ctl" -D "$team_dir/db/data" -m fast -w stop > /dev/null 2>&1 || true; fi
  if [ -n "${team_dir:-}" ]; then rm -rf "$team_dir"; fi
  echo quit >&7 2>/dev/null || true
  exec 7>&- || true
  wait "$sim" 2>/dev/null || true
  rm -f "$sim_in"
}
trap cleanup EXIT
lighttpd -D -f "$demo/lighttpd.conf" > "$demo/lighttpd.out" 2>&1 &
web=$!
for _ in $(seq 1 100); do grep -q ready "$demo/roomsim.out" 2>/dev/null && break; sleep 0.1; done
if ! grep -q ready "$demo/roomsim.out"; then
  echo "run-demo.sh: the simulator did not start:" >&2; cat "$demo/roomsim.out" >&2; exit 1
fi
{
  echo "fault 127.0.9.32 noReply"          # silent: connects, never answers
  echo "fault 127.0.9.33 slowReply 1500"   # slow
  echo "offline 127.0.9.34"                # switched off
  echo "set 127.0.9.22 alerts 1000"        # a pressed security button (alert bit 12)
  echo "set 127.0.9.22 volume 5"
  echo "fault 127.0.9.24 httpStatus 404"   # firmware too old to serve the status page
} >&7

# A team: the broker, a poller on the demo list, and the program as a console of it.
if [ -n "$team" ]; then
  tools=$(cd "$(dirname "$0")" && pwd)/team
  team_dir=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-team.XXXXXX")
  chmod 711 "$team_dir" # the broker drops to its own user, which must reach its files
  mkdir -p "$team_dir/data" "$team_dir/poller"
  bash "$tools/make-certs.sh" --days 2 --client demo-operator "$team_dir" 127.0.9.1 > /dev/null
  # Passwords of this run only; the console logs in with its certificate instead.
  poller_pw=$(openssl rand -hex 16)
  printf '%s\n' "$poller_pw" "$(openssl rand -hex 16)" |
    bash "$tools/make-users.sh" "$team_dir" poller:demo-poller operator:demo-operator > /dev/null
  ( umask 077; printf '%s\n' "$poller_pw" > "$team_dir/poller/password" )
  unset poller_pw
  # The example configuration, its paths in the temporary folder, listening on the demo's
  # address only, with its second listener taken where a client certificate's name is the
  # user (and the client id); started alone, it needs the persistence Debian's main file
  # would give it.
  { printf 'persistence true\npersistence_location %s/data/\n' "$team_dir"
    sed -e "s#/etc/mosquitto/vistrel#$team_dir#" -e "s#^listener 8883\$#listener 8883 127.0.9.1#" \
      -e "s#^\#listener 8884\$#listener 8884 127.0.9.1#" \
      -e "s#^\#\(cafile\|certfile\|keyfile\|tls_version\|require_certificate\|use_identity_as_username\|use_username_as_clientid\) #\1 #" \
      -e "s#^plugin /usr/lib/vistrel-team-tools/#plugin $(readlink -f "$bin/../lib")/#" \
      "$tools/mosquitto.conf"; } > "$team_dir/mosquitto.conf"
  if [ "$(id -u)" -eq 0 ] && id mosquitto > /dev/null 2>&1; then chown mosquitto "$team_dir/data"; fi
  mosquitto -c "$team_dir/mosquitto.conf" > "$demo/mosquitto.out" 2>&1 &
  broker=$!
  for _ in $(seq 1 50); do grep -q "running" "$demo/mosquitto.out" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q "running" "$demo/mosquitto.out"; then
    echo "run-demo.sh: the broker did not start:" >&2; cat "$demo/mosquitto.out" >&2; exit 1
  fi
  # The team's history database: a cluster of the run's own, run as the postgres user when
  # started as root (the server refuses root), reached over TLS by password only; the
  # superuser over the socket in its folder alone.
  pgbin=$(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V | tail -1)
  if [ -z "$pgbin" ] || [ ! -x "$pgbin/initdb" ]; then
    echo "run-demo.sh: PostgreSQL is not installed (apt-get install postgresql)" >&2; exit 1
  fi
  db="$team_dir/db"
  mkdir -p "$db/sock"
  cp "$team_dir/server.crt" "$team_dir/server.key" "$db/"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres "$db"; fi
  as_postgres "$pgbin/initdb" -D "$db/data" -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust \
    --auth-host=scram-sha-256 > "$demo/postgres-init.out" 2>&1 ||
    { echo "run-demo.sh: initdb failed:" >&2; cat "$demo/postgres-init.out" >&2; exit 1; }
  # (a connection to 127.0.9.1 comes from 127.0.0.1, the loopback's own source address)
  printf 'local all postgres trust\nhostssl all all 127.0.9.1/32 scram-sha-256\nhostssl all all 127.0.0.1/32 scram-sha-256\n' \
    > "$db/data/pg_hba.conf"
  printf "\nlisten_addresses = '127.0.9.1'\nport = 5432\nunix_socket_directories = '%s'\nssl = on\nssl_cert_file = '%s'\nssl_key_file = '%s'\n" \
    "$db/sock" "$db/server.crt" "$db/server.key" >> "$db/data/postgresql.conf"
  as_postgres "$pgbin/pg_ctl" -D "$db/data" -l "$db/postgres.log" -w -t 60 start > /dev/null ||
    { echo "run-demo.sh: PostgreSQL did not start:" >&2; cat "$db/postgres.log" >&2; exit 1; }
  database=$pgbin
  # Its database, roles and the site, the poller's and the operator's logins (passwords of
  # this run, on make-database.sh's standard input), and each one's connection file.
  mkdir -p "$team_dir/console"
  poller_db_pw=$(openssl rand -hex 16)
  console_db_pw=$(openssl rand -hex 16)
  printf '%s\n' "$poller_db_pw" "$console_db_pw" |
    PGHOST="$db/sock" PGPORT=5432 PGUSER=postgres VISTREL_HISTORY_DB="$bin/vistrel-history-db" \
      bash "$tools/make-database.sh" demo poller:demo-poller operator:demo-operator > "$demo/database.out" 2>&1 ||
    { echo "run-demo.sh: make-database.sh failed:" >&2; cat "$demo/database.out" >&2; exit 1; }
  for who in poller:demo-poller:"$poller_db_pw" console:demo-operator:"$console_db_pw"; do
    folder=$team_dir/${who%%:*}; rest=${who#*:}; login=${rest%%:*}
    ( umask 077
      printf '127.0.9.1:5432:vistrel:%s:%s\n' "$login" "${rest#*:}" > "$folder/history-db.pgpass"
      printf 'host = 127.0.9.1\nport = 5432\ndbname = vistrel\nuser = %s\nsslrootcert = %s\npassfile = %s\n' \
        "$login" "$team_dir/ca.crt" "$folder/history-db.pgpass" > "$folder/history-db.conf" )
  done
  unset poller_db_pw console_db_pw
  # A week of the rooms' past, written as a poller writes (the live poller records today).
  hosts=()
  for a in 11 12 13 14 21 22 23 24 31 32 33 34; do hosts+=("127.0.9.$a"); done
  "$bin/vistrel-history-demo" "$team_dir/poller/history-db.conf" demo demo-past 7 "${hosts[@]}" \
    > "$demo/history-demo.out" 2>&1 ||
    { echo "run-demo.sh: the demo's history was not written:" >&2; cat "$demo/history-demo.out" >&2; exit 1; }
  export VISTREL_DEMO_HISTORY_DB="$team_dir/console/history-db.conf"
  # The poller keeps its settings (the demo's refresh), events and command ledger in a
  # folder of its own.
  mkdir -p "$team_dir/poller/data/config/Vistrel"
  printf '[%%General]\nTCPRefreshInt=1\nTCPTimeoutInt=2\n' > "$team_dir/poller/data/config/Vistrel/Vistrel.ini"
  "$bin/vistrel-poller" "$demo/demo.mrl" --broker mqtts://127.0.9.1:8883 --site demo \
    --user demo-poller --password-file "$team_dir/poller/password" --ca-file "$team_dir/ca.crt" \
    --data-dir "$team_dir/poller/data" --history-db "$team_dir/poller/history-db.conf" > "$demo/poller.out" 2>&1 &
  poller=$!
  for _ in $(seq 1 100); do grep -q "u'demo-poller'" "$demo/mosquitto.out" && break; sleep 0.1; done
  if ! kill -0 "$poller" 2> /dev/null || ! grep -q "u'demo-poller'" "$demo/mosquitto.out"; then
    echo "run-demo.sh: the poller did not reach the broker:" >&2; cat "$demo/poller.out" >&2; exit 1
  fi
  # The console's connection, as File > Connect to Team... keeps it.
  sed -i '/^\[Team\]$/,/^$/d' "$ini"
  printf '\n[Team]\nBroker=mqtts://127.0.9.1:8884\nUser=demo-operator\nCertFile=%s\nKeyFile=%s\nCAFile=%s\nSite=demo\nPollers=demo-poller\n' \
    "$team_dir/demo-operator.crt" "$team_dir/demo-operator.key" "$team_dir/ca.crt" >> "$ini"
fi

run_vistrel() {
  if [ -z "$team" ]; then
    "$bin/vistrel" "$demo/demo.mrl"
    return
  fi
  local args=()
  mapfile -t args < <(console_args)
  "$bin/vistrel" "${args[@]}" &
  local app=$!
  connect_console "$app" && open_history "$app" || true
  wait "$app"
}

if [ -n "${DISPLAY:-}" ] && [ -z "$shot" ]; then
  run_vistrel
  exit 0
fi

# No display (or a screenshot wanted): run on a virtual one and keep a picture of it.
shot=${shot:-$demo/vistrel-demo.png}
if [ -n "${DISPLAY:-}" ]; then
  run_and_grab
else
  xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$build" ${team:+--team} --seconds "$seconds" --screenshot "$shot" \
    --grab-on-this-display
fi
echo "Screenshot of the main window: $shot"
