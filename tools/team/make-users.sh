#!/usr/bin/env bash
# Writes a Vistrel team's Mosquitto password file and ACL, each user with its role (poller,
# operator or viewer) and, optionally, the one site it is kept to. What each role may do is
# in roles.acl beside this script, the one source of the ACL's lines.
#   make-users.sh [--owner USER] DIR ROLE:NAME[:SITE]...      the whole team
#   make-users.sh [--owner USER] DIR add ROLE:NAME[:SITE]...  adds users to the team in DIR
#   make-users.sh [--owner USER] DIR remove NAME...           takes users off it
#   make-users.sh --acl ROLE:NAME[:SITE]...                   prints the ACL of these users
#   e.g. make-users.sh /etc/mosquitto/vistrel poller:poller-a:north operator:alice viewer:bob
# A poller's name is its id on the site (the poller's --user). A user given no site may use
# every site. Written whole, DIR/passwd and DIR/acl are replaced; add and remove keep every
# other user as it is (its password included) and ask only for the new users' passwords.
# Each file is written beside the old one and renamed over it, so the broker never reads
# half a file. Passwords are never taken from the command line (every user of the machine
# sees it): on a terminal the script asks for each twice without echo; otherwise it reads
# one line per new user from standard input, in the order given. The files are readable by
# their owner only: as root, the broker's user (mosquitto) when it exists, since the broker
# reads them after dropping to it; --owner names another (root, for a broker whose
# configuration says "user root").
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/version.sh" make-users.sh "$@"
umask 077

usage() {
  echo "usage: make-users.sh [--owner USER] DIR [add] ROLE:NAME[:SITE]... | [--owner USER] DIR remove NAME..." >&2
  echo "       make-users.sh --acl ROLE:NAME[:SITE]...   (ROLE: poller, operator, viewer)" >&2
  exit 2
}
# Through the link on the PATH an installed copy is called by, to the folder that holds it.
rules="$(cd "$(dirname "$(readlink -f "$0")")" && pwd)/roles.acl"
[ -r "$rules" ] || { echo "make-users.sh: no $rules beside the script" >&2; exit 2; }

# Checks one ROLE:NAME[:SITE] and sets role, name and site ('+' for every site).
take_user() {
  local arg=$1
  role=${arg%%:*}; local rest=${arg#*:}
  [ "$rest" != "$arg" ] || { echo "make-users.sh: '$arg' is not ROLE:NAME[:SITE]" >&2; exit 2; }
  name=${rest%%:*}; site=+
  [ "$name" = "$rest" ] || site=${rest#*:}
  case "$role" in poller|operator|viewer) ;; *) echo "make-users.sh: unknown role in '$arg'" >&2; usage ;; esac
  # A name goes into both files and into topics as it stands: nothing that could end or split
  # a line there, or reach another level of a topic. Nor ':', which ends the name in a client
  # id (the broker's plugin takes only ids that begin with the user's name and ':').
  if [[ ! "$name" =~ ^[A-Za-z0-9._@-]{1,64}$ ]]; then
    echo "make-users.sh: a user name is 1-64 of A-Z a-z 0-9 . _ @ - ('$name' is not)" >&2; exit 2
  fi
  if [ "$site" != + ] && [[ ! "$site" =~ ^[A-Za-z0-9._-]{1,64}$ ]]; then
    echo "make-users.sh: a site is 1-64 of A-Z a-z 0-9 . _ - ('$site' is not)" >&2; exit 2
  fi
}

# The ACL block of one user: the lines of its role in roles.acl, NAME and SITE put in.
acl_block() {
  local role=$1 name=$2 site=$3 r access topic level out
  printf '\n# user %s: %s, site %s\nuser %s\n' "$name" "$role" "$site" "$name"
  while read -r r access topic _; do
    [[ -z "$r" || "$r" == \#* || "$r" != "$role" ]] && continue
    out=""
    IFS=/ read -ra levels <<< "$topic"
    for level in "${levels[@]}"; do
      case "$level" in SITE) level=$site ;; NAME) level=$name ;; esac
      out+="${out:+/}$level"
    done
    echo "topic $access $out"
  done < "$rules"
}

acl_text() { # the whole ACL for the users in roles[], names[], sites[]
  echo "# The rights of a Vistrel team, written by make-users.sh from roles.acl."
  echo "# Lines before the first \"user\" would apply to anonymous clients: there are none."
  local i
  for i in "${!names[@]}"; do acl_block "${roles[$i]}" "${names[$i]}" "${sites[$i]}"; done
}

roles=(); names=(); sites=()
add_user() { # role name site, refusing a name given twice
  local n
  for n in "${names[@]}"; do [ "$n" != "$2" ] || { echo "make-users.sh: $2 is in the team already" >&2; exit 2; }; done
  roles+=("$1"); names+=("$2"); sites+=("$3")
}

if [ "${1:-}" = "--acl" ]; then
  shift; [ $# -ge 1 ] || usage
  for arg in "$@"; do take_user "$arg"; add_user "$role" "$name" "$site"; done
  acl_text
  exit 0
fi

owner=""
if [ "${1:-}" = "--owner" ]; then owner=${2:?$(usage)}; shift 2; fi
[ $# -ge 2 ] || usage
dir=$1; shift
[ -d "$dir" ] || { echo "make-users.sh: no folder $dir" >&2; exit 2; }
if [ -z "$owner" ] && [ "$(id -u)" -eq 0 ] && id mosquitto >/dev/null 2>&1; then owner=mosquitto; fi
mode=team
case "$1" in add|remove) mode=$1; shift; [ $# -ge 1 ] || usage ;; esac

# One change at a time: a second run waits for the first.
exec 9> "$dir/.make-users.lock"
flock 9

hashed=$(mktemp "$dir/.passwd.XXXXXX")
acl=$(mktemp "$dir/.acl.XXXXXX")
trap 'rm -f "$hashed" "$acl"' EXIT

if [ "$mode" != team ]; then
  # The team as the ACL in DIR names it (each user's block starts with its line).
  [ -f "$dir/acl" ] && [ -f "$dir/passwd" ] || { echo "make-users.sh: no team in $dir (write it whole first)" >&2; exit 2; }
  re='^# user ([A-Za-z0-9._@-]{1,64}): (poller|operator|viewer), site ([A-Za-z0-9._+-]{1,64})$'
  blocks=0
  while IFS= read -r line; do
    [[ "$line" =~ ^user\  ]] && blocks=$((blocks + 1))
    [[ "$line" =~ $re ]] && add_user "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]}" "${BASH_REMATCH[3]}"
  done < "$dir/acl"
  # An ACL of an older script names users without their role: rewritten from what could be
  # read, it would take the others' rights away.
  [ "$blocks" -eq "${#names[@]}" ] ||
    { echo "make-users.sh: $dir/acl names users without their role line; write the whole team once" >&2; exit 2; }
  cat "$dir/passwd" > "$hashed"
fi

new=()
if [ "$mode" = remove ]; then
  for gone in "$@"; do
    found=""
    for i in "${!names[@]}"; do
      if [ "${names[$i]}" = "$gone" ]; then found=$i; fi
    done
    [ -n "$found" ] || { echo "make-users.sh: $gone is not in the team" >&2; exit 2; }
    unset "roles[$found]" "names[$found]" "sites[$found]"
    roles=("${roles[@]}"); names=("${names[@]}"); sites=("${sites[@]}")
    mosquitto_passwd -D "$hashed" "$gone" > /dev/null 2>&1 || true
  done
else
  for arg in "$@"; do take_user "$arg"; add_user "$role" "$name" "$site"; new+=("$name:$role"); done
fi

for entry in "${new[@]}"; do
  name=${entry%%:*}; role=${entry#*:}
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
done
unset pw again

acl_text > "$acl"
if [ -n "$owner" ]; then chown "$owner" "$hashed" "$acl"; fi
chmod 600 "$hashed" "$acl"
# A user taken off loses its rights before its password; one added has its password before
# its rights: between the two renames nobody holds more than both files give.
if [ "$mode" = remove ]; then mv -f "$acl" "$dir/acl"; mv -f "$hashed" "$dir/passwd"
else mv -f "$hashed" "$dir/passwd"; mv -f "$acl" "$dir/acl"; fi
trap - EXIT
users() { if [ "$1" -eq 1 ]; then echo "1 user"; else echo "$1 users"; fi; }
case "$mode" in
  team) echo "make-users.sh: wrote $dir/passwd and $dir/acl for $(users ${#names[@]})" ;;
  add) echo "make-users.sh: added $(users ${#new[@]}) to $dir/passwd and $dir/acl (${#names[@]} in all)" ;;
  remove) echo "make-users.sh: took $(users $#) off $dir/passwd and $dir/acl (${#names[@]} left)" ;;
esac
