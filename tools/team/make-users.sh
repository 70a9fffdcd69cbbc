#!/usr/bin/env bash
# Writes a Vistrel team's Mosquitto password file and ACL for the users given, each with its
# role (poller, operator or viewer: see acl.example beside this script).
#   make-users.sh [--owner USER] DIR ROLE:NAME...
#   e.g. make-users.sh /etc/mosquitto/vistrel poller:poller-a operator:alice viewer:bob
# The users given are the whole team: DIR/passwd and DIR/acl are replaced (each written beside
# the old one and renamed over it, so the broker never reads half a file). Passwords are never
# taken from the command line (every user of the machine sees it): on a terminal the script
# asks for each twice without echo; otherwise it reads one line per user from standard input,
# in the order given. The files are readable by their owner only: as root, the broker's user
# (mosquitto) when it exists, since the broker reads them after dropping to it; --owner names
# another (root, for a broker whose configuration says "user root").
set -euo pipefail
umask 077

usage() { echo "usage: make-users.sh [--owner USER] DIR ROLE:NAME... (ROLE: poller, operator, viewer)" >&2; exit 2; }
owner=""
if [ "${1:-}" = "--owner" ]; then owner=${2:?$(usage)}; shift 2; fi
[ $# -ge 2 ] || usage
dir=$1; shift
[ -d "$dir" ] || { echo "make-users.sh: no folder $dir" >&2; exit 2; }
if [ -z "$owner" ] && [ "$(id -u)" -eq 0 ] && id mosquitto >/dev/null 2>&1; then owner=mosquitto; fi

roles=(); names=()
for arg in "$@"; do
  role=${arg%%:*}; name=${arg#*:}
  case "$role" in poller|operator|viewer) ;; *) echo "make-users.sh: unknown role in '$arg'" >&2; usage ;; esac
  # A name goes into both files as it stands: nothing that could end or split a line there.
  if [[ ! "$name" =~ ^[A-Za-z0-9._@-]{1,64}$ ]]; then
    echo "make-users.sh: a user name is 1-64 of A-Z a-z 0-9 . _ @ - ('$name' is not)" >&2; exit 2
  fi
  for n in "${names[@]}"; do [ "$n" != "$name" ] || { echo "make-users.sh: $name given twice" >&2; exit 2; }; done
  roles+=("$role"); names+=("$name")
done

hashed=$(mktemp "$dir/.passwd.XXXXXX")
acl=$(mktemp "$dir/.acl.XXXXXX")
trap 'rm -f "$hashed" "$acl"' EXIT

{
  echo "# The rights of a Vistrel team, written by make-users.sh (roles: see tools/team/acl.example)."
  echo "# Lines before the first \"user\" would apply to anonymous clients: there are none."
} > "$acl"
for i in "${!names[@]}"; do
  name=${names[$i]}; role=${roles[$i]}
  if [ -t 0 ]; then
    read -r -s -p "Password for $name ($role): " pw; echo >&2
    read -r -s -p "Again: " again; echo >&2
    [ "$pw" = "$again" ] || { echo "make-users.sh: the two passwords for $name differ" >&2; exit 1; }
  else
    IFS= read -r pw || { echo "make-users.sh: no password line for $name on standard input" >&2; exit 1; }
  fi
  [ -n "$pw" ] || { echo "make-users.sh: empty password for $name" >&2; exit 1; }
  # The password reaches mosquitto_passwd on its standard input (printf is the shell's own,
  # never a process of its own): it hashes it (salted PBKDF2) into the new file.
  printf '%s\n%s\n' "$pw" "$pw" | mosquitto_passwd "$hashed" "$name" > /dev/null ||
    { echo "make-users.sh: mosquitto_passwd failed for $name" >&2; exit 1; }
  printf '\n# %s\nuser %s\n' "$role" "$name" >> "$acl"
  case "$role" in
    poller) echo "topic readwrite vistrel/#" >> "$acl" ;;
    operator) printf 'topic read vistrel/#\ntopic write vistrel/+/rooms/+/cmd\ntopic write vistrel/+/history/request\n' >> "$acl" ;;
    viewer) echo "topic read vistrel/#" >> "$acl" ;;
  esac
done
unset pw again
if [ -n "$owner" ]; then chown "$owner" "$hashed" "$acl"; fi
chmod 600 "$hashed" "$acl"
mv -f "$hashed" "$dir/passwd"
mv -f "$acl" "$dir/acl"
trap - EXIT
echo "make-users.sh: wrote $dir/passwd and $dir/acl for ${#names[@]} users"
